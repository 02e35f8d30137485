"""Hooks of the sales records: payments applied and sales completed, lines taken out of stock.

Before a payment or a line is stored, the hook locks what it will change, in the shop's order
(inventarios.locks): the company row, the sale, and for a line its product. The payment is then settled
against the debt as the stored payments leave it, not as the sale object in hand says.
"""

import sender_control

from .. import ledger, services
from ..locks import link_locked_product, lock_products, locked_sale, stored_sale
from ..models import DetalleVenta, Empresa, Venta
from .numbering import numbering_in_progress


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
    if raw or getattr(instance, "_as_stored", None) is None:
        return
    if DetalleVenta.objects.filter(venta_id=instance.pk).exists():
        totals = services.sale_totals(instance)
        instance.total, instance.total_mc = totals.local, totals.exchange
    services.refresh_sale_debt(instance)


def numbered_document_kept(sender, instance, raw=False, **kwargs):
    """Runs after the sale is locked (numbering.company_first keeps the stored row) and its debt
    worked out: what only the numbering writes, a numbered document's totals, and completion."""
    if raw:
        return
    stored = getattr(instance, "_as_stored", None)
    if stored is not None:
        ledger.sale_kept(instance, stored, numbering_in_progress(instance.pk))
    ledger.completion_kept(instance)


def payment_applied(sender, instance, raw=False, **kwargs):
    if raw:
        return
    # What the sale owes as its stored payments leave it (a payment being changed without its old amount).
    services.refresh_sale_debt(lock_the_sale(instance), leaving_out=instance if instance.pk is not None else None)
    # Converts the tendered amount into both currencies and settles it against the sale; a
    # settling payment marks the sale for invoicing and saves it.
    with ledger.converted_at_a_rate():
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
    """A new line takes its stock from the product as it stands, and nobody else's movement is lost.

    A stored line being edited locks its product as stored and the one it now names (in key
    order), and keeps the line as stored (`_as_stored`) for the rules and the stock movement. The
    numbering's own saves of a sale's lines write only what it invoiced and are left alone."""
    instance._as_stored = None
    if raw or (instance.pk is not None and numbering_in_progress(instance.venta_id)):
        return
    if instance.pk is not None:
        stored = DetalleVenta.objects.filter(pk=instance.pk).first()
        if stored is not None:
            if stored.venta_id != instance.venta_id:
                ledger.refuse("una línea no se pasa a otra venta", "venta")
            lock_the_sale(instance)
            lock_products([stored.producto_id, instance.producto_id])
            instance._as_stored = stored
            link_locked_product(instance)
            return
    lock_the_sale(instance)
    link_locked_product(instance)


def taken_from_stock(line, product):
    """What a line takes out of stock: exactly what deleting it gives back (update_stocks_del).

    So every line but a credit note's: the lines of a credit note carry the goods of a voided
    invoice, which the invoice's own deleted lines have already given back.
    """
    if line.cantidad <= 0 or line.venta.documento == "Nota_Credito" or product.mueve_stock is not True:
        return 0
    return -line.cantidad


def line_stocked(sender, instance, created, raw=False, **kwargs):
    """A new line takes its quantity out of stock; an edited one moves the stock by what the edit
    changed (its old product given back what the line took from it)."""
    if raw:
        return
    stored = getattr(instance, "_as_stored", None)
    if created:
        change = taken_from_stock(instance, instance.producto)
    elif stored is not None:
        change = ledger.stock_change(instance, stored, taken_from_stock)
    else:
        return
    if change:
        ledger.stock_fits(instance.producto, change)
        services.move_stock(instance, change)


def line_checked(sender, instance, raw=False, **kwargs):
    """Refused before anything is stored: a line a numbered document may not take, a quantity,
    discount or worth the ledger cannot hold, a price not from the catalogue, and a discounted
    line that no rate can total."""
    if raw or (instance.pk is not None and numbering_in_progress(instance.venta_id)):
        return
    stored = getattr(instance, "_as_stored", None)
    ledger.sale_line_kept(instance, instance.venta, stored)
    # A credit note's lines are its invoice's, negated by the void that stores them.
    if instance.venta.documento != "Nota_Credito":
        ledger.line_rules(instance)
        ledger.catalogue_price(instance, stored)
    services.discount_rate(instance)


def line_totalled(sender, instance, raw=False, origin=None, **kwargs):
    if raw:
        return
    services.store_sale_totals(instance.venta)
    if not ledger.goes_with_its_sale(origin):
        ledger.totals_fit(instance.venta)
        ledger.payments_within_total(instance.venta)
