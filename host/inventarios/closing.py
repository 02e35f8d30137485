"""The day's close: what the tills took in one day, as the page and the `close_day` command show it.

Everything is read from the records of that day alone (the shop's wall-clock day), each by its own
date: a payment on the day it was taken, whatever day its sale was entered; an invoice on its
invoice date, a delivery note on its own, any other document on the day it was entered; a void on
the day it was done. The close shows the payments by document kind and payment type, in the
payment type's currency and in both; what each voided sale gave back; the documents by kind, each
set against the payments that settle it; every rate the day's sales were priced at, with its
hours; the figures of each till and each cashier; the first and last number of each series, with
the voided ones counted and named and every number missing in between named; the change given;
and the sales per hour, drawn as an SVG chart on the server.
"""

import datetime
from collections import defaultdict
from dataclasses import dataclass, field
from decimal import Decimal
from xml.sax.saxutils import escape

from django.db.models import Count, Max, Min, Q, Sum
from django.utils import timezone

from .models import AnulacionCaja, DetallePago, DetalleVenta, Documento, Empresa, PagoDevuelto, ReporteZ, Venta
from .models import SesionCaja, TasaCambio, VentaAnulada
from .refusals import Refusal

KINDS = {Documento.FACTURA: "Ventas", Documento.NOTA_ENTREGA: "Ventas", Documento.VENTA: "Ventas",
         Documento.NOTA_CREDITO: "Notas de crédito", Documento.DEVOLUCION: "Devoluciones"}
VOIDED = "Ventas anuladas"
ORDER = ["Ventas", VOIDED, "Notas de crédito", "Devoluciones"]
SALES = (Documento.FACTURA, Documento.NOTA_ENTREGA, Documento.VENTA)
ZERO = Decimal(0)
# The days a close can be asked for: every database keeps their dates, and the day after is a day too.
FIRST_DAY, LAST_DAY = datetime.date(1900, 1, 1), datetime.date(9999, 12, 30)
NO_TILL = "sin caja (administración)"


class OutOfRange(Refusal, ValueError):
    """A day no close can be made for: its `code` (inventarios.refusals), and one line as its message."""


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
    paid: Decimal = ZERO  # what the day's payments of this kind settled, in Bs

    @property
    def net(self):
        return self.paid - self.local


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
class VoidRow:
    document: str
    credit_note: str
    when: datetime.datetime
    total: Decimal
    given_back: list  # (payment type, in exchange currency, tendered, worth in Bs)


@dataclass
class RateRow:
    rate: Decimal
    first: datetime.datetime
    last: datetime.datetime
    lines: int


@dataclass
class TillRow:
    name: str
    count: int
    local: Decimal
    cash_local: Decimal
    cash_exchange: Decimal
    sessions: list = field(default_factory=list)  # (cashier, Z number or None, difference Bs, difference $)


@dataclass
class DayClose:
    day: datetime.date
    rate: Decimal
    payments: list
    documents: list
    series: list
    change: Decimal
    hours: list  # (hour, sales count, total Bs) for each of the day's 24 hours
    voids: list = field(default_factory=list)
    rates: list = field(default_factory=list)
    rate_changes: list = field(default_factory=list)  # (since, rate): in force as the day began (None), then each change
    tills: list = field(default_factory=list)
    cashiers: list = field(default_factory=list)

    @property
    def documents_total(self):
        return sum((row.local for row in self.documents), ZERO)

    @property
    def paid_total(self):
        return sum((row.paid for row in self.documents), ZERO)


def checked_day(day):
    if not FIRST_DAY <= day <= LAST_DAY:
        raise OutOfRange("close.out_of_range", day=day.isoformat(), first=FIRST_DAY, last=LAST_DAY)
    return day


def day_bounds(day):
    start = timezone.make_aware(datetime.datetime.combine(checked_day(day), datetime.time.min))
    return start, timezone.make_aware(datetime.datetime.combine(day + datetime.timedelta(days=1), datetime.time.min))


def within(name, start, end):
    return Q(**{f"{name}__gte": start, f"{name}__lt": end})


def documents_of_the_day(start, end):
    """The day's documents, each by its own date."""
    return Venta.objects.filter(
        (Q(documento=Documento.FACTURA) & within("fecha_factura", start, end))
        | (Q(documento=Documento.NOTA_ENTREGA) & within("fecha_nota_entrega", start, end))
        | (~Q(documento__in=(Documento.FACTURA, Documento.NOTA_ENTREGA)) & within("fecha_venta", start, end)))


def close_day(day):
    start, end = day_bounds(day)
    documents = documents_of_the_day(start, end)
    entered = Venta.objects.filter(within("fecha_venta", start, end), documento__in=SALES)
    company = Empresa.objects.all().first()
    payments = DetallePago.objects.filter(within("fecha", start, end))
    voided_payments = PagoDevuelto.objects.filter(within("fecha_pago", start, end))
    refunds = AnulacionCaja.objects.filter(within("fecha", start, end))
    return DayClose(
        day=day,
        rate=company.valor_cambiario if company is not None else ZERO,
        payments=_payments(payments, voided_payments, refunds),
        documents=_documents(documents, payments, voided_payments, refunds, start, end),
        series=_series(day, start, end),
        change=entered.aggregate(change=Sum("vuelto"))["change"] or ZERO,
        hours=_hours(entered),
        voids=_voids(refunds),
        rates=_rates(start, end),
        rate_changes=_rate_changes(start, end),
        tills=_tills(payments, start, end),
        cashiers=_cashiers(payments),
    )


PAYMENT_GROUP = ("tipo_pago__nombre", "tipo_pago__moneda_cambio", "tipo_pago_id")
PAYMENT_SUMS = {"count": Count("pk"), "tendered": Sum("monto_recibido"), "local": Sum("monto"),
                "exchange": Sum("monto_moneda_cambio")}


def _payments(payments, voided_payments, refunds):
    merged = {}

    def add(kind, row, sign=1):
        key = (kind, row["tipo_pago_id"])
        if key not in merged:
            merged[key] = PaymentRow(kind, row["tipo_pago__nombre"], row["tipo_pago__moneda_cambio"], 0, ZERO, ZERO, ZERO)
        total = merged[key]
        total.count += row["count"]
        total.tendered += sign * (row["tendered"] or ZERO)
        total.local += sign * (row["local"] or ZERO)
        total.exchange += sign * (row["exchange"] or ZERO)

    for row in payments.values("venta__documento", *PAYMENT_GROUP).annotate(**PAYMENT_SUMS):
        add(KINDS.get(row["venta__documento"], "Ventas"), row)
    # A voided sale's payments taken this day, and what voids gave back this day (negative).
    for row in voided_payments.values(*PAYMENT_GROUP).annotate(**PAYMENT_SUMS):
        add(VOIDED, row)
    for row in PagoDevuelto.objects.filter(anulacion__in=refunds).values(*PAYMENT_GROUP).annotate(**PAYMENT_SUMS):
        add("Devuelto por anulaciones", row, -1)
    order = ORDER + ["Devuelto por anulaciones"]
    return sorted(merged.values(), key=lambda row: (order.index(row.kind), row.payment_type))


def _documents(documents, payments, voided_payments, refunds, start, end):
    merged = {}
    for row in documents.values("documento").annotate(count=Count("pk"), local=Sum("total"), exchange=Sum("total_mc")):
        kind = KINDS.get(row["documento"], "Ventas")
        total = merged.setdefault(kind, DocumentRow(kind, 0, ZERO, ZERO))
        total.count += row["count"]
        total.local += row["local"] or ZERO
        total.exchange += row["exchange"] or ZERO
    # A sale voided since it was entered this day: its worth as it was voided.
    voided = AnulacionCaja.objects.filter(within("fecha_venta", start, end)).aggregate(
        count=Count("pk"), local=Sum("total"), exchange=Sum("total_mc"))
    if voided["count"]:
        merged[VOIDED] = DocumentRow(VOIDED, voided["count"], voided["local"] or ZERO, voided["exchange"] or ZERO)
    for row in payments.values("venta__documento").annotate(paid=Sum("monto")):
        kind = KINDS.get(row["venta__documento"], "Ventas")
        merged.setdefault(kind, DocumentRow(kind, 0, ZERO, ZERO)).paid += row["paid"] or ZERO
    paid_before_void = voided_payments.aggregate(paid=Sum("monto"))["paid"]
    if paid_before_void:
        merged.setdefault(VOIDED, DocumentRow(VOIDED, 0, ZERO, ZERO)).paid += paid_before_void
    # What a void gave back settles its credit note (or, for a sale without an invoice, the voided sale).
    for credited, given_back in (PagoDevuelto.objects.filter(anulacion__in=refunds)
                                 .values("anulacion__documento").annotate(back=Sum("monto"))
                                 .values_list("anulacion__documento", "back")):
        kind = "Notas de crédito" if credited.startswith("Factura") else VOIDED
        merged.setdefault(kind, DocumentRow(kind, 0, ZERO, ZERO)).paid -= given_back or ZERO
    return [merged[kind] for kind in ORDER if kind in merged]


def _voids(refunds):
    rows = list(refunds.select_related("venta_anulada").prefetch_related("pagos__tipo_pago").order_by("fecha", "pk"))
    invoices = [row.venta_anulada.factura for row in rows if row.venta_anulada.factura]
    credit_notes = dict(Venta.objects.filter(documento=Documento.NOTA_CREDITO, factura_anulada__in=invoices)
                        .values_list("factura_anulada", "nota_credito")) if invoices else {}
    return [VoidRow(row.documento, credit_notes.get(row.venta_anulada.factura) or "", timezone.localtime(row.fecha),
                    row.total, [(payment.tipo_pago.nombre, payment.tipo_pago.moneda_cambio, payment.monto_recibido,
                                 payment.monto) for payment in row.pagos.all()])
            for row in rows]


def _rates(start, end):
    """Each rate the day's sales were priced at, with the first and last time a sale used it."""
    rows = (DetalleVenta.objects.filter(within("venta__fecha_venta", start, end), venta__documento__in=SALES)
            .values("tasa").annotate(first=Min("venta__fecha_venta"), last=Max("venta__fecha_venta"), lines=Count("pk"))
            .order_by("first"))
    return [RateRow(row["tasa"], timezone.localtime(row["first"]), timezone.localtime(row["last"]), row["lines"])
            for row in rows]


def _rate_changes(start, end):
    """The rate in force as the day began, then each rate stored during the day, with its time."""
    before = TasaCambio.objects.filter(desde__lt=start).order_by("-desde", "-pk").values_list("tasa", flat=True)[:1]
    changes = [(None, rate) for rate in before]
    changes += [(timezone.localtime(moment), rate) for moment, rate in
                TasaCambio.objects.filter(within("desde", start, end)).order_by("desde", "pk").values_list("desde", "tasa")]
    return changes


def _tills(payments, start, end):
    """The day's payments by till, cash apart in each currency, with each session of the day."""
    rows = {}
    for row in payments.values("sesion__caja__nombre", "tipo_pago__efectivo", "tipo_pago__moneda_cambio").annotate(
            count=Count("pk"), local=Sum("monto"), tendered=Sum("monto_recibido")):
        name = row["sesion__caja__nombre"] or NO_TILL
        till = rows.setdefault(name, TillRow(name, 0, ZERO, ZERO, ZERO))
        till.count += row["count"]
        till.local += row["local"] or ZERO
        if row["tipo_pago__efectivo"]:
            if row["tipo_pago__moneda_cambio"]:
                till.cash_exchange += row["tendered"] or ZERO
            else:
                till.cash_local += row["tendered"] or ZERO
    sessions = (SesionCaja.objects.filter(abierta__lt=end).exclude(cerrada__lt=start)
                .select_related("caja", "cajero").order_by("caja__nombre", "abierta"))
    numbers = dict(ReporteZ.objects.filter(sesion__in=sessions).values_list("sesion_id", "numero"))
    for session in sessions:
        till = rows.setdefault(session.caja.nombre, TillRow(session.caja.nombre, 0, ZERO, ZERO, ZERO))
        till.sessions.append((session.cajero.get_username(), numbers.get(session.pk), session.diferencia,
                              session.diferencia_mc))
    return sorted(rows.values(), key=lambda row: (row.name == NO_TILL, row.name))


def _cashiers(payments):
    """The day's payments by the cashier whose session took them (the sale's author otherwise)."""
    rows = defaultdict(lambda: [0, ZERO])
    for row in payments.values("sesion__cajero__username", "venta__creado_por__username").annotate(
            count=Count("pk"), local=Sum("monto")):
        name = row["sesion__cajero__username"] or row["venta__creado_por__username"] or "—"
        rows[name][0] += row["count"]
        rows[name][1] += row["local"] or ZERO
    return sorted((name, count, local) for name, (count, local) in rows.items())


def _series(day, start, end):
    """Each series' numbers given out this day: live documents by their own date, voided ones by
    the date they kept; the gaps are the numbers between the first and the last that no document,
    live or voided, holds. Only the day's numbers and those between them are read."""
    local_day, next_day = day.isoformat(), (day + datetime.timedelta(days=1)).isoformat()
    rows = []

    def add(document, numbers_today, voided, held_between):
        for series, today in sorted(numbers_today.items()):
            first, last = min(today), max(today)
            held = held_between(series, first, last)
            rows.append(SeriesRow(document, series, first, last, len(today),
                                  voided=sorted(n for n in voided[series] if first <= n <= last),
                                  gaps=[n for n in range(first, last + 1) if n not in held]))

    # Invoices.
    today, voided = defaultdict(set), defaultdict(set)
    for series, counter in Venta.objects.filter(within("fecha_factura", start, end), documento=Documento.FACTURA,
                                                corr_factura__isnull=False).values_list("serie_factura", "corr_factura"):
        today[series or ""].add(counter)
    for series, counter in VentaAnulada.objects.filter(
            corr_factura__isnull=False, fecha_factura__gte=local_day, fecha_factura__lt=next_day).exclude(
            factura__isnull=True).exclude(factura="").values_list("serie_factura", "corr_factura"):
        today[series or ""].add(counter)
        voided[series or ""].add(counter)

    def invoices_between(series, first, last):
        same = Q(serie_factura=series) | Q(serie_factura__isnull=True) if series == "" else Q(serie_factura=series)
        live = Venta.objects.filter(same, documento=Documento.FACTURA, corr_factura__range=(first, last))
        gone = VentaAnulada.objects.filter(same, corr_factura__range=(first, last)).exclude(factura__isnull=True)
        return set(live.values_list("corr_factura", flat=True)) | set(gone.values_list("corr_factura", flat=True))

    add("Factura", today, voided, invoices_between)

    # Delivery notes: one counter, no series.
    today, voided = defaultdict(set), defaultdict(set)
    for counter in Venta.objects.filter(within("fecha_nota_entrega", start, end),
                                        corr_nota_entrega__isnull=False).values_list("corr_nota_entrega", flat=True):
        today[""].add(counter)
    for counter in VentaAnulada.objects.filter(within("fecha_nota_entrega", start, end),
                                               corr_nota_entrega__isnull=False).values_list("corr_nota_entrega",
                                                                                            flat=True):
        today[""].add(counter)
        voided[""].add(counter)

    def notes_between(series, first, last):
        return (set(Venta.objects.filter(corr_nota_entrega__range=(first, last)).values_list("corr_nota_entrega",
                                                                                            flat=True))
                | set(VentaAnulada.objects.filter(corr_nota_entrega__range=(first, last))
                      .values_list("corr_nota_entrega", flat=True)))

    add("Nota de entrega", today, voided, notes_between)

    # Credit notes and returns, dated by the document itself; they are never voided.
    for document, kind, series_field, counter_field in (
            ("Nota de crédito", Documento.NOTA_CREDITO, "serie_nota_credito", "corr_nota_credito"),
            ("Devolución", Documento.DEVOLUCION, None, "corr_devolucion")):
        today = defaultdict(set)
        stored = Venta.objects.filter(within("fecha_venta", start, end), documento=kind,
                                      **{f"{counter_field}__isnull": False})
        for series, counter in stored.values_list(series_field or counter_field, counter_field):
            today[(series or "") if series_field else ""].add(counter)

        def held_between(series, first, last, kind=kind, series_field=series_field, counter_field=counter_field):
            query = Venta.objects.filter(documento=kind, **{f"{counter_field}__range": (first, last)})
            if series_field:
                query = query.filter(Q(**{series_field: series}) | Q(**{f"{series_field}__isnull": True})
                                     if series == "" else Q(**{series_field: series}))
            return set(query.values_list(counter_field, flat=True))

        add(document, today, defaultdict(set), held_between)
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
        lines.append(f"  {row.kind:<24} {row.payment_type:<16} {plural(row.count, 'pago'):>9}, recibido "
                     f"{amounts.in_unit(row.tendered, row.in_exchange)}, vale {amounts.local(row.local)} = "
                     f"{amounts.exchange(row.exchange)}")
    if not close.payments:
        lines.append("  ninguno")
    lines.append("")
    lines.append("Documentos y pagos")
    for row in close.documents:
        lines.append(f"  {row.kind:<18} {row.count:>3}, total {amounts.local(row.local)} = "
                     f"{amounts.exchange(row.exchange)}; pagado {amounts.local(row.paid)}; neto "
                     f"{amounts.local(row.net)}")
    if close.documents:
        lines.append(f"  {'Total':<18}      {amounts.local(close.documents_total)}; pagado "
                     f"{amounts.local(close.paid_total)}; neto {amounts.local(close.paid_total - close.documents_total)}")
    else:
        lines.append("  ninguno")
    lines.append("")
    lines.append("Anulaciones")
    for row in close.voids:
        lines.append("  " + void_text(row, amounts))
    if not close.voids:
        lines.append("  ninguna")
    lines.append("")
    lines.append("Tasas del día")
    for since, rate in close.rate_changes:
        lines.append(f"  {rate_change_text(since, rate, amounts)}")
    for row in close.rates:
        lines.append(f"  {rate_text(row, amounts)}")
    if not close.rates:
        lines.append("  ninguna venta")
    lines.append("")
    lines.append("Por caja")
    for row in close.tills:
        lines.append(f"  {row.name:<18} {plural(row.count, 'pago'):>9}, vale {amounts.local(row.local)}; efectivo "
                     f"{amounts.local(row.cash_local)} y {amounts.exchange(row.cash_exchange)}")
        for cashier, number, local, exchange in row.sessions:
            lines.append(f"    {session_text(cashier, number, local, exchange, amounts)}")
    if not close.tills:
        lines.append("  ninguna")
    lines.append("")
    lines.append("Por cajero")
    for name, count, local in close.cashiers:
        lines.append(f"  {name:<18} {plural(count, 'pago'):>9}, vale {amounts.local(local)}")
    if not close.cashiers:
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


def void_text(row, amounts):
    back = ", ".join(f"{name} {amounts.in_unit(tendered, in_exchange)}" for name, in_exchange, tendered, _ in
                     row.given_back) or "ningún pago"
    credit = f", nota de crédito {row.credit_note}" if row.credit_note else ""
    return f"{row.when:%H:%M} {row.document} ({amounts.local(row.total)}{credit}): devuelto {back}"


def rate_text(row, amounts):
    return (f"ventas a {amounts.local(row.rate)} por $ de {row.first:%H:%M} a {row.last:%H:%M} "
            f"({plural(row.lines, 'línea')})")


def rate_change_text(since, rate, amounts):
    return f"{amounts.local(rate)} por $ " + ("al empezar el día" if since is None else f"desde las {since:%H:%M}")


def session_text(cashier, number, local, exchange, amounts):
    if number is None:
        return f"{cashier}: sesión abierta"
    return f"{cashier}: Z {number}, diferencia {amounts.local(local)} y {amounts.exchange(exchange)}"


def document_number(row, counter):
    """A counter as the document shows it: the series, "-" and six digits for an invoice."""
    if row.document == "Factura":
        return f"{row.series}-{counter:06d}" if row.series else f"{counter:06d}"
    return str(counter)


def plural(count, word):
    return f"{count} {word}" + ("" if count == 1 else "s")


def series_text(row):
    name = f"{row.document} serie {row.series}" if row.series else row.document
    text = f"{name}: del {row.first} al {row.last} ({plural(row.count, 'emitido')})"
    if row.voided:
        numbers = ", ".join(document_number(row, number) for number in row.voided)
        text += f"; {len(row.voided)} " + ("anulado" if len(row.voided) == 1 else "anulados") + f": {numbers}"
    text += "; faltan " + ", ".join(map(str, row.gaps)) if row.gaps else "; sin saltos"
    return text
