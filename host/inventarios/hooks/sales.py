"""Hooks of the sales records: payments applied and sales completed, lines taken out of stock.

Before a payment or a line is stored, the hook locks what it will change, in the shop's order
(inventarios.locks): the company row, the sale, and for a line its product. The payment is then settled
against the debt as the stored payments leave it, not as the sale object in hand says.
"""

import copy

import sender_control

from .. import services
from ..locks import link_locked_product, locked_sale, stored_sale
from ..models import DetalleVenta, Empresa, Venta


def lock_the_sale(line):
    """Locks the company and the line's sale, and links the line to the sale as stored.

    A sale voided by another till meanwhile is refused with Venta.DoesNotExist.
    """
    line.venta = stored_sale(line.venta_id)
    return line.venta


def totals_as_the_lines_stand(sender, instance, raw=False, **kwargs):
    """A sale stored whole keeps the totals its stored lines give and the debt its stored payments
    leave, whatever totals the object in hand carries (typed, or read before another till added a
    line or a payment). Runs after the numbering hook has locked the company and the sale; a sale
    without lines keeps the totals it was given."""
    if raw or instance._state.adding or instance.pk is None:
        return
    if DetalleVenta.objects.filter(venta_id=instance.pk).exists():
        totals = services.sale_totals(instance)
        instance.total, instance.total_mc = totals.local, totals.exchange
    services.refresh_sale_debt(instance)


def payment_applied(sender, instance, raw=False, **kwargs):
    if raw:
        return
    # What the sale owes as its stored payments leave it (a payment being changed without its old amount).
    services.refresh_sale_debt(lock_the_sale(instance), leaving_out=instance if instance.pk is not None else None)
    services.keep_tendered(instance)
    # An exchange-currency payment type converts at the company's rate of the moment, unless it keeps
    # its own. The line is handed a copy, so that the payment type in hand is never stored with that rate.
    if instance.tipo_pago.follows_company_rate:
        payment_type = copy.copy(instance.tipo_pago)
        payment_type.tasa_recibo = payment_type.rate(Empresa.objects.all().first())
        instance.tipo_pago = payment_type
    # Converts the tendered amount into both currencies and settles it against the sale; a
    # settling payment marks the sale for invoicing and saves it.
    sender_control.pagos_ventas(instance, Empresa)


def payment_stored(sender, instance, raw=False, **kwargs):
    if raw:
        return
    # The sale object the line links to holds what the payment wrote on it in memory (the change
    # among it); a real save stores that with the new debts and runs the sale's own hooks.
    sale = instance.venta
    services.refresh_sale_debt(sale)
    sale.save()
    sender_control.concretar_ventas(instance, Empresa)


def payment_deleting(sender, instance, **kwargs):
    sale = locked_sale(instance.venta_id)
    if sale is not None:
        instance.venta = sale


def payment_deleted(sender, instance, **kwargs):
    # Also runs while a whole sale is deleted, so only the debt columns are written here.
    sale = instance.venta
    services.refresh_sale_debt(sale)
    Venta.objects.filter(pk=sale.pk).update(deuda=sale.deuda, deuda_mc=sale.deuda_mc, pagado_mc=sale.pagado_mc)


def line_locking(sender, instance, raw=False, **kwargs):
    """A new line takes its stock from the product as it stands, and nobody else's movement is lost."""
    if raw or instance.pk is not None:
        return
    lock_the_sale(instance)
    link_locked_product(instance)


def line_stocked(sender, instance, created, raw=False, **kwargs):
    """A new line takes out of stock exactly what deleting it gives back (update_stocks_del).

    So every line but a credit note's: the lines of a credit note carry the goods of a voided
    invoice, which the invoice's own deleted lines have already given back.
    """
    if not created or raw or instance.cantidad <= 0 or instance.venta.documento == "Nota_Credito":
        return
    if instance.producto.mueve_stock is True:
        services.move_stock(instance, -instance.cantidad)


def line_checked(sender, instance, raw=False, **kwargs):
    # Refused before anything is stored: a discounted line that no rate can total.
    if not raw:
        services.discount_rate(instance)


def line_totalled(sender, instance, raw=False, **kwargs):
    if not raw:
        services.store_sale_totals(instance.venta)
