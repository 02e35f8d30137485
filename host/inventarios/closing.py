"""The day's close: what the tills took in one day, as the page and the `close_day` command show it.

Everything is read from the stored documents of that day (the shop's wall-clock day): the
payments by document kind and payment type, each in its own currency and in both; the documents
by kind; the first and last number of each series, with every number missing in between named
(a voided invoice or delivery note keeps its number, so it is not a gap); the change given; and
the sales per hour, drawn as an SVG chart on the server.
"""

import datetime
from collections import defaultdict
from dataclasses import dataclass, field
from decimal import Decimal
from xml.sax.saxutils import escape

from django.db.models import Count, Sum
from django.utils import timezone

from .models import DetallePago, Documento, Empresa, Venta, VentaAnulada

KINDS = {Documento.FACTURA: "Ventas", Documento.NOTA_ENTREGA: "Ventas", Documento.VENTA: "Ventas",
         Documento.NOTA_CREDITO: "Notas de crédito", Documento.DEVOLUCION: "Devoluciones"}
SALES = (Documento.FACTURA, Documento.NOTA_ENTREGA, Documento.VENTA)
ZERO = Decimal(0)


@dataclass
class PaymentRow:
    kind: str
    payment_type: str
    in_exchange: bool
    count: int
    tendered: Decimal
    local: Decimal
    exchange: Decimal


@dataclass
class DocumentRow:
    kind: str
    count: int
    local: Decimal
    exchange: Decimal


@dataclass
class SeriesRow:
    document: str
    series: str
    first: int
    last: int
    count: int
    voided: list = field(default_factory=list)
    gaps: list = field(default_factory=list)


@dataclass
class DayClose:
    day: datetime.date
    rate: Decimal
    payments: list
    documents: list
    series: list
    change: Decimal
    hours: list  # (hour, sales count, total Bs) for each of the day's 24 hours


def day_bounds(day):
    start = timezone.make_aware(datetime.datetime.combine(day, datetime.time.min))
    return start, start + datetime.timedelta(days=1)


def close_day(day):
    start, end = day_bounds(day)
    of_the_day = Venta.objects.filter(fecha_venta__gte=start, fecha_venta__lt=end)
    company = Empresa.objects.all().first()
    return DayClose(
        day=day,
        rate=company.valor_cambiario if company is not None else ZERO,
        payments=_payments(of_the_day),
        documents=_documents(of_the_day),
        series=_series(day, start, end),
        change=of_the_day.filter(documento__in=SALES).aggregate(change=Sum("vuelto"))["change"] or ZERO,
        hours=_hours(of_the_day.filter(documento__in=SALES)),
    )


def _payments(sales):
    rows = (DetallePago.objects.filter(venta__in=sales)
            .values("venta__documento", "tipo_pago__nombre", "tipo_pago__moneda_cambio", "tipo_pago_id")
            .annotate(count=Count("pk"), tendered=Sum("monto_recibido"), local=Sum("monto"),
                      exchange=Sum("monto_moneda_cambio")))
    merged = {}
    for row in rows:
        key = (KINDS.get(row["venta__documento"], "Ventas"), row["tipo_pago_id"])
        if key not in merged:
            merged[key] = PaymentRow(key[0], row["tipo_pago__nombre"], row["tipo_pago__moneda_cambio"], 0, ZERO,
                                     ZERO, ZERO)
        total = merged[key]
        total.count += row["count"]
        total.tendered += row["tendered"] or ZERO
        total.local += row["local"] or ZERO
        total.exchange += row["exchange"] or ZERO
    return sorted(merged.values(), key=lambda row: (list(KINDS.values()).index(row.kind), row.payment_type))


def _documents(sales):
    merged = {}
    for row in sales.values("documento").annotate(count=Count("pk"), local=Sum("total"), exchange=Sum("total_mc")):
        kind = KINDS.get(row["documento"], "Ventas")
        total = merged.setdefault(kind, DocumentRow(kind, 0, ZERO, ZERO))
        total.count += row["count"]
        total.local += row["local"] or ZERO
        total.exchange += row["exchange"] or ZERO
    return [merged[kind] for kind in dict.fromkeys(KINDS.values()) if kind in merged]


def _series(day, start, end):
    """Each series' numbers given out this day: live documents by their own date, voided ones by
    the date they kept; the gaps are the numbers between the first and the last that no document,
    live or voided, holds."""
    local_day = day.isoformat()
    rows = []

    def add(document, numbers_today, numbers_held, voided):
        for series, today in sorted(numbers_today.items()):
            first, last = min(today), max(today)
            held = numbers_held[series]
            rows.append(SeriesRow(document, series, first, last, len(today),
                                  voided=sorted(n for n in voided[series] if first <= n <= last),
                                  gaps=[n for n in range(first, last + 1) if n not in held]))

    # Invoices.
    today, held, voided = defaultdict(set), defaultdict(set), defaultdict(set)
    for series, counter, date in Venta.objects.filter(documento=Documento.FACTURA, corr_factura__isnull=False).values_list(
            "serie_factura", "corr_factura", "fecha_factura"):
        held[series or ""].add(counter)
        if date is not None and start <= date < end:
            today[series or ""].add(counter)
    for series, counter, date in VentaAnulada.objects.filter(corr_factura__isnull=False).exclude(
            factura__isnull=True).exclude(factura="").values_list("serie_factura", "corr_factura", "fecha_factura"):
        held[series or ""].add(counter)
        voided[series or ""].add(counter)
        if (date or "")[:10] == local_day:
            today[series or ""].add(counter)
    add("Factura", today, held, voided)

    # Delivery notes: one counter, no series.
    today, held, voided = defaultdict(set), defaultdict(set), defaultdict(set)
    for counter, date in Venta.objects.filter(corr_nota_entrega__isnull=False).values_list(
            "corr_nota_entrega", "fecha_nota_entrega"):
        held[""].add(counter)
        if date is not None and start <= date < end:
            today[""].add(counter)
    for counter, date in VentaAnulada.objects.filter(corr_nota_entrega__isnull=False).values_list(
            "corr_nota_entrega", "fecha_nota_entrega"):
        held[""].add(counter)
        voided[""].add(counter)
        if date is not None and start <= date < end:
            today[""].add(counter)
    add("Nota de entrega", today, held, voided)

    # Credit notes and returns, dated by the document itself; they are never voided.
    for document, kind, series_field, counter_field in (
            ("Nota de crédito", Documento.NOTA_CREDITO, "serie_nota_credito", "corr_nota_credito"),
            ("Devolución", Documento.DEVOLUCION, None, "corr_devolucion")):
        today, held = defaultdict(set), defaultdict(set)
        stored = Venta.objects.filter(documento=kind, **{f"{counter_field}__isnull": False})
        for record in stored.only(counter_field, "fecha_venta", *([series_field] if series_field else [])):
            series = (getattr(record, series_field) or "") if series_field else ""
            counter = getattr(record, counter_field)
            held[series].add(counter)
            if start <= record.fecha_venta < end:
                today[series].add(counter)
        add(document, today, held, defaultdict(set))
    return rows


def _hours(sales):
    hours = [[hour, 0, ZERO] for hour in range(24)]
    for moment, total in sales.values_list("fecha_venta", "total"):
        hour = timezone.localtime(moment).hour
        hours[hour][1] += 1
        hours[hour][2] += total
    return [tuple(hour) for hour in hours]


def hours_chart(hours, amounts, width=720, height=220):
    """The sales per hour as an SVG bar chart (amounts in Bs), each bar titled with its figures."""
    top = max((total for _, _, total in hours), default=ZERO)
    left, bottom, plot_height = 84, 28, height - 48
    step = (width - left - 8) / 24
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" class="hours-chart" viewBox="0 0 {width} {height}" '
             f'width="{width}" height="{height}" role="img" aria-label="Ventas por hora">',
             f'<line x1="{left}" y1="{height - bottom}" x2="{width - 8}" y2="{height - bottom}" stroke="#555"/>',
             f'<text x="{left - 6}" y="24" text-anchor="end" font-size="11">{escape(amounts.local(top))}</text>']
    for hour, count, total in hours:
        x = left + hour * step
        bar = float(total / top) * plot_height if top > 0 else 0.0
        y = height - bottom - bar
        label = escape(f"{hour:02d}:00 – {plural(count, 'venta')}, {amounts.local(total)}")
        parts.append(f'<rect class="bar" data-hour="{hour}" x="{x + 2:.1f}" y="{y:.1f}" width="{step - 4:.1f}" '
                     f'height="{bar:.1f}" fill="#417690"><title>{label}</title></rect>')
        if hour % 3 == 0:
            parts.append(f'<text x="{x + step / 2:.1f}" y="{height - 10}" text-anchor="middle" '
                         f'font-size="11">{hour:02d}</text>')
    parts.append("</svg>")
    return "".join(parts)


def as_text(close, amounts):
    """The close as the command prints it."""
    lines = [f"Cierre del día {close.day:%d/%m/%Y}, tasa {amounts.local(close.rate)} por $"]
    lines.append("")
    lines.append("Pagos por tipo de pago")
    for row in close.payments:
        lines.append(f"  {row.kind:<18} {row.payment_type:<16} {plural(row.count, 'pago'):>9}, recibido "
                     f"{amounts.in_unit(row.tendered, row.in_exchange)}, vale {amounts.local(row.local)} = "
                     f"{amounts.exchange(row.exchange)}")
    if not close.payments:
        lines.append("  ninguno")
    lines.append("")
    lines.append("Documentos")
    for row in close.documents:
        lines.append(f"  {row.kind:<18} {row.count:>3}, total {amounts.local(row.local)} = "
                     f"{amounts.exchange(row.exchange)}")
    if not close.documents:
        lines.append("  ninguno")
    lines.append("")
    lines.append("Numeración")
    for row in close.series:
        lines.append("  " + series_text(row))
    if not close.series:
        lines.append("  ningún número")
    lines.append("")
    lines.append(f"Vuelto entregado  {amounts.local(close.change)}")
    lines.append("")
    lines.append("Ventas por hora")
    for hour, count, total in close.hours:
        if count:
            lines.append(f"  {hour:02d}:00  {plural(count, 'venta'):>10}  {amounts.local(total)}")
    return "\n".join(lines) + "\n"


def plural(count, word):
    return f"{count} {word}" + ("" if count == 1 else "s")


def series_text(row):
    name = f"{row.document} serie {row.series}" if row.series else row.document
    text = f"{name}: del {row.first} al {row.last} ({plural(row.count, 'emitido')})"
    if row.voided:
        text += "; anulados " + ", ".join(map(str, row.voided))
    text += "; faltan " + ", ".join(map(str, row.gaps)) if row.gaps else "; sin saltos"
    return text
