"""The drawer: a cashier's session at a till, from its float to the cash counted at closing.

A cashier opens a session at a till with a float in each currency; every sale and payment the
till takes while it is open belongs to it (inventarios.till). Cash put in or taken out is recorded
with its reason, by whom and when. At closing the cashier types the cash counted in each currency;
every other payment type is read from the records. The cash expected in each currency is

    float + cash received − change given + cash in − cash out − cash given back by voids

and the difference between what was counted and what was expected (short below zero, over above)
is stored with the session, never refused. The X report is these figures at any moment; the Z
report is issued when the session closes, numbered per till, and kept as it was issued.

Locks, in the shop's one order (inventarios.locks), before everything else a sale takes: the till's
row (opening a session, drawing a Z number), then the session's row (a till sale, a cash movement,
a void giving money back, the closing), so a session never takes a sale, a movement or a refund
after its Z report was issued.
"""

from dataclasses import dataclass, field
from decimal import Decimal, InvalidOperation

from django.db import IntegrityError
from django.db.models import Count, Max, Sum
from django.utils import timezone

from .locks import here, retried, session_or_none, till_or_none
from .models import (
    AnulacionCaja, DetallePago, MovimientoCaja, PagoDevuelto, ReporteZ, SesionCaja, Venta,
)
from .refusals import Refusal

ZERO = Decimal(0)
LOCAL, EXCHANGE = "Bs", "$"
CURRENCIES = (LOCAL, EXCHANGE)
# What a drawer amount may be: the fields keep 18 whole digits; no till holds 10^12 of anything.
LARGEST = Decimal(10) ** 12
SUPERVISE = "inventarios.supervise_drawers"


class Refused(Refusal):
    """An operation on the drawer that is not done: its `code` (inventarios.refusals), and the one
    line the cashier reads as its message."""


def supervises(user):
    return user.has_perm(SUPERVISE)


def typed_amount(text, what, allow_zero=True):
    """An amount typed at the drawer: a plain decimal, not negative, with at most 6 places."""
    text = str(text if text is not None else "").strip()
    try:
        value = Decimal(text.replace(",", "."))
    except (InvalidOperation, ValueError):
        raise Refused("amount.not_a_number", what=what, text=text[:40]) from None
    if not value.is_finite() or value < 0 or (value == 0 and not allow_zero) or value >= LARGEST \
            or value.as_tuple().exponent < -6:
        raise Refused("amount.zero_or_more" if allow_zero else "amount.above_zero", what=what, text=text[:40])
    return value


def open_session(user):
    """The user's open session, or None."""
    if user is None or not user.is_authenticated:
        return None
    return SesionCaja.objects.filter(cajero=user, cerrada__isnull=True).select_related("caja").first()


def session_still_open(pk):
    """The session, locked, while it is open; Refused once it was closed."""
    session = session_or_none(pk)
    if session is None or session.cerrada is not None:
        raise Refused("drawer.session_closed")
    return session


# Opening, cash in and out.

def open_till(till_pk, user, float_local, float_exchange):
    """Opens a session at the till for the user with the float counted in; Refused with one line."""
    return retried(_open, till_pk, user, float_local, float_exchange)


def _open(till_pk, user, float_local, float_exchange):
    till = till_or_none(till_pk)
    if till is None or not till.activa:
        raise Refused("drawer.till_unavailable")
    busy = SesionCaja.objects.filter(caja=till, cerrada__isnull=True).select_related("cajero").first()
    if busy is not None:
        raise Refused("drawer.till_busy", till=till, cashier=busy.cajero)
    if open_session(user) is not None:
        raise Refused("drawer.cashier_busy")
    try:
        return SesionCaja.objects.create(caja=till, cajero=user, fondo=float_local, fondo_mc=float_exchange)
    except IntegrityError:
        raise Refused("drawer.till_just_opened", till=till) from None


def move_cash(session_pk, user, kind, reason, in_exchange, amount, note=""):
    """Records cash put into (`kind` "entrada") or taken out of the drawer, with its reason."""
    if kind not in MovimientoCaja.Tipo.values:
        raise Refused("drawer.movement_kind")
    if reason not in MovimientoCaja.Motivo.values:
        raise Refused("drawer.movement_reason")
    return retried(_move, session_pk, user, kind, reason, in_exchange, amount, str(note or "")[:200])


def _move(session_pk, user, kind, reason, in_exchange, amount, note):
    session = session_still_open(session_pk)
    return MovimientoCaja.objects.create(sesion=session, tipo=kind, motivo=reason, moneda_cambio=bool(in_exchange),
                                         monto=amount, nota=note, usuario=user)


# What a void gives back.

def lock_refund_session(sale_pk, sale_session_pk, user):
    """Before a sale is voided (first in the lock order): the session whose drawer gives its money
    back, locked, remembered for the void's hook. The voiding cashier's open session; else the
    sale's own while it is open (a sale keeps the session it was taken in); else none (the money
    left no drawer the shop is counting)."""
    candidates = []
    mine = open_session(user)
    if mine is not None:
        candidates.append(mine.pk)
    if sale_session_pk is not None and sale_session_pk not in candidates:
        candidates.append(sale_session_pk)
    chosen = None
    for pk in candidates:
        session = session_or_none(pk)
        if session is not None and session.cerrada is None:
            chosen = session
            break
    held = here()
    if held is not None:
        held.remember(("refund session", sale_pk), chosen)
    return chosen


def record_refund(sale, voided_by_id):
    """While a voided sale and its payments are still stored (after the voided sale was kept aside
    under the sale's id): what it gives back, payment by payment, and the change it had given."""
    held = here()
    remembered = held.recall(("refund session", sale.pk)) if held is not None else None
    if remembered is not None:
        session = remembered[1]
    else:
        session = SesionCaja.objects.filter(pk=sale.sesion_id, cerrada__isnull=True).first() if sale.sesion_id else None
    refund = AnulacionCaja.objects.create(
        venta_anulada_id=sale.pk, documento=document_label(sale), sesion=session, sesion_venta_id=sale.sesion_id,
        fecha_venta=sale.fecha_venta, usuario_id=voided_by_id, total=sale.total, total_mc=sale.total_mc,
        vuelto=sale.vuelto or ZERO)
    PagoDevuelto.objects.bulk_create(
        PagoDevuelto(anulacion=refund, tipo_pago_id=payment.tipo_pago_id, fecha_pago=payment.fecha,
                     sesion_pago_id=payment.sesion_id,
                     monto_recibido=payment.monto_recibido, monto=payment.monto,
                     monto_moneda_cambio=payment.monto_moneda_cambio)
        for payment in DetallePago.objects.filter(venta_id=sale.pk).order_by("pk"))
    return refund


def document_label(sale):
    if sale.factura:
        return f"Factura {sale.factura}"
    if sale.nota_entrega:
        return f"Nota de entrega {sale.nota_entrega}"
    return f"Venta {sale.pk}"


# The figures.

@dataclass
class PaymentTotal:
    payment_type: str
    cash: bool
    in_exchange: bool
    count: int = 0
    tendered: Decimal = ZERO
    local: Decimal = ZERO
    exchange: Decimal = ZERO

    @property
    def unit(self):
        return EXCHANGE if self.in_exchange else LOCAL


@dataclass
class Drawer:
    """The cash of one currency in a drawer."""

    currency: str
    opening: Decimal = ZERO
    received: Decimal = ZERO
    change: Decimal = ZERO
    cash_in: Decimal = ZERO
    cash_out: Decimal = ZERO
    given_back: Decimal = ZERO
    counted: Decimal | None = None

    @property
    def expected(self):
        return self.opening + self.received - self.change + self.cash_in - self.cash_out - self.given_back

    @property
    def difference(self):
        return None if self.counted is None else self.counted - self.expected


@dataclass
class SessionFigures:
    session: SesionCaja
    drawers: dict  # currency -> Drawer
    payments: list  # PaymentTotal, every payment type the session took
    sales: int = 0
    sales_local: Decimal = ZERO
    sales_exchange: Decimal = ZERO
    voided: list = field(default_factory=list)  # (document, given back Bs in cash, given back $ in cash)
    movements: list = field(default_factory=list)

    @property
    def other_payments(self):
        return [row for row in self.payments if not row.cash]


def _payment_totals(rows, totals):
    for row in rows:
        key = row["tipo_pago_id"]
        total = totals.setdefault(key, PaymentTotal(row["tipo_pago__nombre"], row["tipo_pago__efectivo"],
                                                    row["tipo_pago__moneda_cambio"]))
        total.count += row["count"]
        total.tendered += row["tendered"] or ZERO
        total.local += row["local"] or ZERO
        total.exchange += row["exchange"] or ZERO


PAYMENT_GROUP = ("tipo_pago_id", "tipo_pago__nombre", "tipo_pago__efectivo", "tipo_pago__moneda_cambio")


def _grouped(payments):
    return payments.values(*PAYMENT_GROUP).annotate(count=Count("pk"), tendered=Sum("monto_recibido"),
                                                     local=Sum("monto"), exchange=Sum("monto_moneda_cambio"))


def figures(session):
    """The session's figures as the records give them now (the X report)."""
    drawers = {LOCAL: Drawer(LOCAL, opening=session.fondo), EXCHANGE: Drawer(EXCHANGE, opening=session.fondo_mc)}
    taken = {}
    # What the session took: its payments still stored, and those of its sales voided since.
    _payment_totals(_grouped(DetallePago.objects.filter(sesion=session)), taken)
    _payment_totals(_grouped(PagoDevuelto.objects.filter(sesion_pago=session)), taken)
    for total in taken.values():
        if total.cash:
            drawers[total.unit].received += total.tendered
    sales = Venta.objects.filter(sesion=session).aggregate(count=Count("pk"), change=Sum("vuelto"), local=Sum("total"),
                                                           exchange=Sum("total_mc"))
    voided_sales = AnulacionCaja.objects.filter(sesion_venta=session).aggregate(count=Count("pk"), change=Sum("vuelto"))
    drawers[LOCAL].change = (sales["change"] or ZERO) + (voided_sales["change"] or ZERO)

    # What the session's drawer gave back for sales voided while it was open.
    voided = []
    for refund in AnulacionCaja.objects.filter(sesion=session).prefetch_related("pagos__tipo_pago").order_by("pk"):
        back = {LOCAL: -refund.vuelto, EXCHANGE: ZERO}
        for payment in refund.pagos.all():
            if payment.tipo_pago.efectivo:
                back[EXCHANGE if payment.tipo_pago.moneda_cambio else LOCAL] += payment.monto_recibido
        for currency in CURRENCIES:
            drawers[currency].given_back += back[currency]
        voided.append((refund.documento, back[LOCAL], back[EXCHANGE]))

    movements = list(MovimientoCaja.objects.filter(sesion=session).select_related("usuario"))
    for movement in movements:
        drawer = drawers[EXCHANGE if movement.moneda_cambio else LOCAL]
        if movement.tipo == MovimientoCaja.Tipo.ENTRADA:
            drawer.cash_in += movement.monto
        else:
            drawer.cash_out += movement.monto
    if session.cerrada is not None:
        drawers[LOCAL].counted, drawers[EXCHANGE].counted = session.contado, session.contado_mc
    return SessionFigures(session, drawers, sorted(taken.values(), key=lambda row: (not row.cash, row.payment_type)),
                          sales=(sales["count"] or 0) + (voided_sales["count"] or 0),
                          sales_local=sales["local"] or ZERO, sales_exchange=sales["exchange"] or ZERO,
                          voided=voided, movements=movements)


# The closing and its Z report.

def close_till(session_pk, user, counted_local, counted_exchange):
    """Closes the session with the cash counted and issues its Z report; returns the report."""
    return retried(_close, session_pk, user, counted_local, counted_exchange)


def _close(session_pk, user, counted_local, counted_exchange):
    till_pk = SesionCaja.objects.filter(pk=session_pk).values_list("caja_id", flat=True).first()
    if till_pk is None:
        raise Refused("drawer.no_such_session")
    till = till_or_none(till_pk)
    if till is None:
        raise Refused("drawer.till_unavailable")
    session = session_still_open(session_pk)
    session.cerrada = timezone.now()
    session.cerrada_por = user
    report = figures(session)
    report.drawers[LOCAL].counted, report.drawers[EXCHANGE].counted = counted_local, counted_exchange
    local, exchange = report.drawers[LOCAL], report.drawers[EXCHANGE]
    # Stored as one update of an open session's row: what a closed session holds is written once.
    SesionCaja.objects.filter(pk=session.pk, cerrada__isnull=True).update(
        cerrada=session.cerrada, cerrada_por=user, contado=local.counted, contado_mc=exchange.counted,
        esperado=local.expected, esperado_mc=exchange.expected, diferencia=local.difference,
        diferencia_mc=exchange.difference)
    session.refresh_from_db()
    number = (ReporteZ.objects.filter(caja=till).aggregate(last=Max("numero"))["last"] or 0) + 1
    return ReporteZ.objects.create(caja=till, numero=number, sesion=session, emitido=session.cerrada,
                                   emitido_por=user, cifras=as_record(report))


def as_record(report):
    """The figures as a Z report keeps them: plain text and numbers, exact to the stored places."""
    session = report.session

    def amounts(drawer):
        return {"fondo": str(drawer.opening), "recibido": str(drawer.received), "vuelto": str(drawer.change),
                "entradas": str(drawer.cash_in), "salidas": str(drawer.cash_out), "devuelto": str(drawer.given_back),
                "esperado": str(drawer.expected), "contado": str(drawer.counted),
                "diferencia": str(drawer.difference)}

    return {
        "caja": str(session.caja), "cajero": session.cajero.get_username(),
        "abierta": timezone.localtime(session.abierta).isoformat(),
        "cerrada": timezone.localtime(session.cerrada).isoformat() if session.cerrada else None,
        "efectivo": {currency: amounts(report.drawers[currency]) for currency in CURRENCIES},
        "pagos": [{"tipo": row.payment_type, "efectivo": row.cash, "moneda": row.unit, "pagos": row.count,
                   "recibido": str(row.tendered), "bs": str(row.local), "mc": str(row.exchange)}
                  for row in report.payments],
        "ventas": report.sales, "ventas_bs": str(report.sales_local), "ventas_mc": str(report.sales_exchange),
        "anuladas": [{"documento": document, "bs": str(local), "mc": str(exchange)}
                     for document, local, exchange in report.voided],
        "movimientos": [{"tipo": movement.get_tipo_display(), "motivo": movement.get_motivo_display(),
                         "moneda": EXCHANGE if movement.moneda_cambio else LOCAL, "monto": str(movement.monto),
                         "nota": movement.nota, "usuario": movement.usuario.get_username(),
                         "fecha": timezone.localtime(movement.fecha).isoformat()} for movement in report.movements],
    }


def sessions_of_day(day_start, day_end):
    """The sessions that were open at some moment of the day."""
    return (SesionCaja.objects.filter(abierta__lt=day_end)
            .exclude(cerrada__lt=day_start).select_related("caja", "cajero").order_by("caja__nombre", "abierta"))


__all__ = ["Drawer", "Refused", "SessionFigures", "close_till", "figures", "move_cash", "open_session", "open_till",
           "record_refund", "lock_refund_session", "typed_amount", "supervises", "sessions_of_day"]
