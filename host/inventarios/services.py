"""The shop's own operations, which the hooks, the admin and the commands share: voiding a sale,
moving stock, a sale's and a purchase's totals and debts; and the retry that keeps them whole.

Several tills, the back office and the daily jobs work on the same rows at once. Each operation
takes its row locks in the shop's one order (see inventarios.locks); when the database still
breaks a deadlock or refuses a transaction it could not order, or the connection is lost, the
operation is rolled back whole and run again (`retried`, from inventarios.locks), a few times,
each after a longer random pause. Only after the last try does the caller see the error, and then
nothing of the operation is stored. Each operation is stored under a key of its own
(inventarios.once): a COMMIT whose answer was lost is looked up by it, and never run twice.
"""

from collections import namedtuple
from dataclasses import dataclass
from decimal import Decimal

from django.db import connection
from django.db.models import F, Sum

from . import ledger
from .drawer import lock_refund_session
from .locks import ATTEMPTS, RETRIES, already_locked, company, conflict, forget, here, lock_products, retried, retrying
from .locks import retried_once, retried_without_key
from .locks import take
from .statements import Statement
from .money import keeper, rounded
from .operation import current
from .refusals import validation_error
from .models import LINE_WORTH, STOCK_MOVED, Compra, DetalleCompra, DetallePago, DetalleVenta, Producto, Venta

__all__ = ["ATTEMPTS", "RETRIES", "Totals", "conflict", "discount_rate", "keep_tendered", "lock_products",
           "price_from_catalogue", "purchase_line_worth", "purchase_totals", "refresh_purchase_debt", "refresh_sale_debt",
           "STOCK_MOVED", "retried", "retried_once", "retried_without_key", "retrying", "sale_line_net", "sale_totals",
           "store_purchase_totals", "store_sale_totals", "void_sale"]


def remembered(model, pk, what, compute):
    """`compute()`, worked out once while this transaction holds the row `pk` of `model` locked
    (nobody else can add a line or a payment to it meanwhile); the hooks that change what it was
    worked out from forget it (`forget_worked_out`)."""
    held = here()
    if held is None or not already_locked(model, pk):
        return compute()
    entry = held.recall((what, model, pk))
    if entry is not None:
        return entry[1]
    value = compute()
    held.remember((what, model, pk), value)
    return value


def forget_worked_out(model, pk, what):
    forget((what, model, pk))


def void_sale(sale, user):
    """Deletes a sale on behalf of `user`, keeping it as a voided sale (and a credit note for an invoice).

    The whole deletion is one transaction: the voided sale, its copied lines, the credit note and the
    restored stock are stored together or not at all, and the sale stays when any step fails. A sale
    that another till voided meanwhile is refused with Venta.DoesNotExist.
    """
    retried(_void, sale, sale.pk, user)


def sale_being_voided(pk):
    """The sale the operation is voiding, while it deletes it and its lines; None otherwise."""
    running = current()
    return running.voiding.get(pk) if running is not None and pk is not None else None


def _void(sale, pk, user):
    lock_refund_session(pk, sale.sesion_id, user)  # the drawer that gives the money back, first in the lock order
    stored = take(sale=pk).sale
    take(products=stored.detalles.values_list("producto_id", flat=True))  # the products its lines give back to
    # Stored without the sale's save processing: voiding re-reads the sale and records who
    # deleted it as the one who voided it.
    Venta.objects.filter(pk=pk).update(eliminado_por=user)
    sale.pk = pk  # a try that was rolled back may have cleared it
    sale.eliminado_por = user
    # The sale is locked and its lines are read after the lock: the hooks of its lines and payments,
    # deleted with it, need neither lock it nor look again whether they are still stored, and leave
    # its totals and debts alone.
    running = current()
    running.voiding[pk] = stored
    try:
        sale.delete()
    finally:
        del running.voiding[pk]


def _paid(sale, *leaving_out):
    payments = DetallePago.objects.filter(venta_id=sale)
    if leaving_out:
        payments = payments.exclude(pk=leaving_out[0])
    return payments.values("venta_id").annotate(
        local=Sum(F("monto") - F("pagovariante")), exchange=Sum(F("monto_moneda_cambio") - F("pagovariante_mc")),
    ).values_list("local", "exchange")


PAID = Statement(_paid, 1)  # what a sale's stored payments paid, in both currencies
PAID_BUT_ONE = Statement(_paid, 2)  # the same, leaving one payment out


def refresh_sale_debt(sale, leaving_out=None):
    """Sets on the sale in memory what it still owes, in both currencies, from its stored payment
    lines (all of them, or all but `leaving_out`).

    A payment variation's share of a line is a surcharge on top of the debt, so it pays none of it.
    """
    def paid_so_far():
        paid = PAID.rows(sale.pk) if leaving_out is None else PAID_BUT_ONE.rows(sale.pk, leaving_out.pk)
        local, exchange = paid[0] if paid else (None, None)
        return local or Decimal(0), exchange or Decimal(0)

    if leaving_out is None:
        # The payments a locked sale holds are read once a transaction; storing or deleting one forgets them.
        local, exchange = remembered(Venta, sale.pk, "paid", paid_so_far)
    else:
        local, exchange = paid_so_far()
    sale.deuda = _stored(sale.total - local, Venta, "deuda")
    sale.pagado_mc = _stored(exchange, Venta, "pagado_mc")
    sale.deuda_mc = _stored(sale.total_mc - sale.pagado_mc, Venta, "deuda_mc")


def _sale_columns(*names):
    def build(pk, *values):
        return Venta.objects.filter(pk=pk), dict(zip(names, values))

    return build


SALE_TOTALS = Statement(_sale_columns("total", "total_mc", "deuda", "deuda_mc", "pagado_mc"), 6)
SALE_DEBTS = Statement(_sale_columns("deuda", "deuda_mc", "pagado_mc"), 4)
SALE_DEBTS_AND_CHANGE = Statement(_sale_columns("deuda", "deuda_mc", "pagado_mc", "vuelto"), 5)


def store_sale_debts(sale, change=False):
    """Writes the debts the sale in memory holds (and, with `change`, the change it gives) as an
    update of those columns alone, which runs no hook."""
    if change:
        SALE_DEBTS_AND_CHANGE.run(sale.pk, sale.deuda, sale.deuda_mc, sale.pagado_mc, sale.vuelto)
    else:
        SALE_DEBTS.run(sale.pk, sale.deuda, sale.deuda_mc, sale.pagado_mc)


def count_as_paid(sale, payment):
    """Adds a payment just stored to what this transaction read the locked sale's payments to hold,
    each amount as the database keeps it, so that the sale's new debt needs no second read of them.
    False when there is nothing read to add to (or on SQLite, which sums its decimals as doubles):
    the payments are read afresh then."""
    held = here()
    entry = held.recall(("paid", Venta, sale.pk)) if held is not None else None
    if entry is None or connection.vendor == "sqlite":
        forget_worked_out(Venta, sale.pk, "paid")
        return False
    def kept(name):
        return keeper(payment._meta.get_field(name))(Decimal(getattr(payment, name)))

    local, exchange = entry[1]
    held.remember(("paid", Venta, sale.pk), (local + kept("monto") - kept("pagovariante"),
                                            exchange + kept("monto_moneda_cambio") - kept("pagovariante_mc")))
    return True


def keep_tendered(payment):
    """Records on a payment line what the customer handed over, before the payment is settled
    (a payment beyond the debt is stored as the debt). A payment stored again with the amount it
    already holds keeps the tendered amount it was stored with."""
    if payment.pk is not None:
        stored = DetallePago.objects.filter(pk=payment.pk).values_list("monto_tipo_pago", flat=True).first()
        if stored is not None and stored == payment.monto_tipo_pago:
            return
    payment.monto_recibido = payment.monto_tipo_pago


def price_from_catalogue(line, source, company_record):
    """Prices a sale line left without prices from the catalogue: `source` is its product or one of
    the product's price-list entries; the rate is the company's when the line has none."""
    if not line.precio and not line.precio_moneda_cambio:
        line.precio, line.precio_moneda_cambio = source.precio, source.precio_moneda_cambio
    if not line.tasa and company_record is not None:
        line.tasa = company_record.valor_cambiario


def refresh_purchase_debt(purchase):
    """Stores what the purchase still owes, from its stored payment lines; the purchase in memory gets it too."""
    paid = purchase.pagos.aggregate(local=Sum("monto"))["local"]
    debt = _stored(purchase.total - (paid or 0), Compra, "deuda")
    ledger.purchase_paid_within_total(purchase, debt)
    purchase.deuda = debt
    Compra.objects.filter(pk=purchase.pk).update(deuda=purchase.deuda)


# Totals from lines (docs/ledger-rules.md, "Totals from lines"). A sale's and a purchase's totals are never
# typed in: they follow from the stored lines, in both currencies, whether the lines come from
# the admin, a command or code. Each line is worth its
# quantity × unit price less its discount (the discount is the whole line's, in the local
# currency, as a quotation line carries it; in the exchange currency it is taken at the line's
# rate). VAT:
#  - a sale's prices are before VAT: the sale's `iva` (a percentage, 0 by default) is added on
#    every line that is not `exento_iva`, after the discount;
#  - a purchase line's prices already hold the purchase's VAT (its costing splits the net price
#    out), so a purchase line is worth quantity × the price with VAT, less its discount. The local
#    price with VAT is the one the line was entered from: the exchange price × the line's rate for
#    a purchase entered in the exchange currency, the net price × (1 + `iva`/100) otherwise (the
#    net price alone for an exempt line).
# The totals are rounded to the places of the fields that hold them, so that what the shop
# settles payments against in memory is what it stores.


# A stored sale line as its totals read it: the columns its worth follows from (models.LINE_WORTH,
# its sale aside) and its product, which names it in a refusal.
LINE_WORTH_READ = tuple(name for name in LINE_WORTH if name != "venta_id") + ("producto_id",)


class LineWorth(namedtuple("LineWorth", LINE_WORTH_READ)):
    __slots__ = ()

    def __str__(self):
        return str(Producto.objects.get(pk=self.producto_id))  # as the line itself is named


@dataclass(frozen=True)
class Totals:
    local: Decimal
    exchange: Decimal


def _stored(value, model, field):
    """`value` as the field keeps it: rounded to its places (ties to even), and zero without a sign.

    Every database but SQLite rounds what it stores to the field's places; SQLite keeps the
    payments as floating-point numbers with all their places, so its sum of three dollar payments
    worth 0.6 can come back as 0.600000000000001. Rounded here, the debt such a sum leaves is the
    one the other databases store, and a debt, total or change that works out to zero is stored
    as 0: a rounded −0.000000000000001 is −0, which only SQLite keeps and a restored backup turns
    into 0.
    """
    value = rounded(value, model._meta.get_field(field).decimal_places)
    return value.copy_abs() if value.is_zero() else value


def _company_rate():
    settings = company()
    return settings.valor_cambiario if settings is not None else Decimal(0)


def discount_rate(line):
    """The rate a discounted line's discount is taken at in the exchange currency: the line's own, or
    the company's when the line has none. A line that has neither is refused before it is stored."""
    rate = Decimal(line.tasa or 0)
    if rate > 0 or not line.descuento:  # an undiscounted line needs no rate: the company is not read for it
        return rate
    rate = _company_rate()
    if line.descuento and rate <= 0:
        raise validation_error("ledger.discount_without_rate", line=line)
    return rate


def _exchange_discount(line):
    return line.descuento / discount_rate(line) if line.descuento else Decimal(0)


def _vat_factor(percentage):
    # A record made in code and not read back holds the field's default, the integer 0.
    return 1 + Decimal(percentage or 0) / 100


def sale_line_net(line):
    """A sale line's worth in the local currency before VAT: quantity × price less its discount."""
    return line.cantidad * line.precio - line.descuento


def sale_totals(sale):
    """The sale's totals in both currencies, from its stored lines (see above)."""
    totals = sale_lines_totals(sale)
    return totals if totals is not None else Totals(Decimal(0), Decimal(0))


def _line_worths(sale):
    return DetalleVenta.objects.filter(venta_id=sale).order_by("pk").values_list(*LINE_WORTH_READ)


LINE_WORTHS = Statement(_line_worths, 1)


def sale_lines_totals(sale):
    """The sale's totals from its stored lines; None for a sale without lines. The lines of a
    locked sale are totalled once a transaction; storing or deleting a line forgets it."""

    def from_the_lines():
        lines = [LineWorth(*row) for row in LINE_WORTHS.rows(sale.pk)]
        if not lines:
            return None
        local = exchange = Decimal(0)
        vat = _vat_factor(sale.iva)
        for line in lines:
            factor = 1 if line.exento_iva else vat
            local += sale_line_net(line) * factor
            exchange += (line.cantidad * line.precio_moneda_cambio - _exchange_discount(line)) * factor
        return Totals(_stored(local, Venta, "total"), _stored(exchange, Venta, "total_mc")), sale.iva

    worked_out = remembered(Venta, sale.pk, "totals", from_the_lines)
    if worked_out is None:
        return None
    totals, vat = worked_out
    if vat != sale.iva:  # the sale in hand carries another VAT than the one they were worked out at
        forget_worked_out(Venta, sale.pk, "totals")
        return sale_lines_totals(sale)
    return totals


def store_sale_totals(sale):
    """Stores the sale's totals and what it still owes against them; the sale in memory gets them too.

    Written as an update, so that the sale's own save processing (its numbering) does not run for it.
    """
    forget_worked_out(Venta, sale.pk, "totals")  # a line was stored or deleted
    totals = sale_totals(sale)
    sale.total, sale.total_mc = totals.local, totals.exchange
    refresh_sale_debt(sale)
    SALE_TOTALS.run(sale.pk, sale.total, sale.total_mc, sale.deuda, sale.deuda_mc, sale.pagado_mc)
    return totals


def entered_in_exchange_currency(purchase, company):
    """Whether the purchase's lines were entered at their exchange price (the costing's own test)."""
    return bool(company is not None and company.precio_otra_moneda and purchase.uso_moneda_cambio)


def purchase_totals(purchase):
    """The purchase's totals in both currencies, from its stored lines (see above)."""
    in_exchange = entered_in_exchange_currency(purchase, company())
    local = exchange = Decimal(0)
    for line in DetalleCompra.objects.filter(compra_id=purchase.pk).order_by("pk"):
        local += purchase_line_worth(line, purchase.iva, in_exchange)
        exchange += line.cantidad * line.precio_moneda_cambio - _exchange_discount(line)
    return Totals(_stored(local, Compra, "total"), _stored(exchange, Compra, "total"))


def purchase_line_worth(line, vat, in_exchange):
    """A purchase line's worth in the local currency, VAT included (see above); `vat` is its
    purchase's percentage, `in_exchange` whether its purchase was entered in the exchange currency."""
    if in_exchange:
        price = line.precio_moneda_cambio * line.tasa
    else:
        price = line.precio if line.exento_iva else line.precio * _vat_factor(vat)
    return line.cantidad * price - line.descuento


def store_purchase_totals(purchase):
    """Stores the purchase's total and what it still owes against it; the purchase in memory gets them too."""
    totals = purchase_totals(purchase)
    purchase.total = totals.local
    Compra.objects.filter(pk=purchase.pk).update(total=purchase.total)
    refresh_purchase_debt(purchase)
    return totals
