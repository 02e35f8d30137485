"""Hooks of the sales records: payments applied and sales completed, lines taken out of stock.

Before a payment or a line is stored, the hook locks what it will change, in the shop's order
(inventarios.locks): the sale, and for a line its product. The payment is then settled
against the debt as the stored payments leave it, not as the sale object in hand says.
"""

import copy

from django.db.models.signals import post_save

import sender_control

from .. import ledger, services
from ..locks import company, take
from ..models import DetalleVenta, Empresa, Venta, worth_changed
from .numbering import numbering_in_progress


def totals_as_the_lines_stand(sender, instance, raw=False, **kwargs):
    """A sale stored whole keeps the totals its stored lines give and the debt its stored payments
    leave, whatever totals the object in hand carries (typed, or read before another till added a
    line or a payment). Runs after the numbering hook has locked the sale; a sale without lines
    keeps the totals it was given."""
    if raw or instance._state.adding or instance.pk is None:
        return
    totals = services.sale_lines_totals(instance)
    if totals is not None:
        instance.total, instance.total_mc = totals.local, totals.exchange
    services.refresh_sale_debt(instance)


def numbered_document_kept(sender, instance, raw=False, **kwargs):
    """Runs after the sale is locked and its debt worked out: a document's kind and numbers, a
    numbered document's totals, and completion. The numbering's own saves of the sale, and a
    void's of its credit note, write only what they number."""
    if raw:
        return
    if instance.pk is not None and not numbering_in_progress(instance.pk):
        # Also a record made afresh under a stored sale's key, which stores over that sale.
        stored = ledger.sale_as_stored(instance.pk)
        if stored is not None:
            ledger.sale_kept(instance, stored)
    ledger.completion_kept(instance)


def numbered_document_stored(sender, instance, raw=False, **kwargs):
    if not raw:
        ledger.remember_as_stored(instance)


def payment_applied(sender, instance, raw=False, **kwargs):
    if raw:
        return
    # What the sale owes as its stored payments leave it (a payment being changed without its old amount).
    # The sale is locked and linked as stored; one voided by another till meanwhile is refused
    # with Venta.DoesNotExist.
    instance.venta = take(sale=instance.venta_id).sale
    ledger.remember_as_stored(instance.venta)
    services.refresh_sale_debt(instance.venta, leaving_out=instance if instance.pk is not None else None)
    services.keep_tendered(instance)
    # An exchange-currency payment type converts at the company's rate of the moment, unless it keeps
    # its own. The line is handed a copy, so that the payment type in hand is never stored with that rate.
    if instance.tipo_pago.follows_company_rate:
        payment_type = copy.copy(instance.tipo_pago)
        payment_type.tasa_recibo = payment_type.rate(company())  # the company as this transaction read it
        instance.tipo_pago = payment_type
    # Converts the tendered amount into both currencies and settles it against the sale; a
    # settling payment marks the sale for invoicing and saves it.
    with ledger.converted_at_a_rate():
        sender_control.pagos_ventas(instance, Empresa)


def payment_stored(sender, instance, created=False, raw=False, **kwargs):
    if raw:
        return
    # The sale object the line links to holds what the payment wrote on it in memory (the change
    # among it) and, from here, the debts the payment leaves. A payment that settles the sale has
    # already had it saved whole, with its hooks, by pagos_ventas; concretar_ventas saves it whole
    # once more when it completes it. Only when that save does not come are the debts and the
    # change written here, as an update of those columns: the sale is written once for them.
    sale = instance.venta
    if not created:
        services.forget_worked_out(Venta, sale.pk, "paid")
    else:
        services.count_as_paid(sale, instance)
    services.refresh_sale_debt(sale)
    saves = sale.__dict__.get("_saves", 0)
    sender_control.concretar_ventas(instance, Empresa)
    if sale.__dict__.get("_saves", 0) == saves:
        Venta.objects.filter(pk=sale.pk).update(deuda=sale.deuda, deuda_mc=sale.deuda_mc, pagado_mc=sale.pagado_mc,
                                                vuelto=sale.vuelto)


def payment_deleting(sender, instance, **kwargs):
    if services.sale_being_voided(instance.venta_id) is not None:
        return  # deleted with its whole sale, which this transaction voids
    sale = take(sale=instance.venta_id, gone=True).sale
    if sale is not None:
        instance.venta = sale


def payment_deleted(sender, instance, **kwargs):
    # Also runs while a whole sale is deleted, so only the debt columns are written here (and
    # nothing while this transaction voids it).
    if services.sale_being_voided(instance.venta_id) is not None:
        return
    sale = instance.venta
    services.forget_worked_out(Venta, sale.pk, "paid")
    services.refresh_sale_debt(sale)
    Venta.objects.filter(pk=sale.pk).update(deuda=sale.deuda, deuda_mc=sale.deuda_mc, pagado_mc=sale.pagado_mc)


def moves_stock(line, sale, product=None):
    """Whether a line takes its quantity out of (its) `product`'s stock: exactly what deleting it
    gives back (update_stocks_del), so every line but a credit note's. The lines of a credit note
    carry the goods of a voided invoice, which the invoice's own deleted lines have already given back."""
    product = line.producto if product is None else product
    return line.cantidad > 0 and sale.documento != "Nota_Credito" and product.mueve_stock is True


def line_locking(sender, instance, raw=False, **kwargs):
    """A new line takes its stock from the product as it stands, and nobody else's movement is lost:
    the sale and the product are locked, and the stock the line leaves is recorded on it.

    A stored line being edited locks its sale, its product as stored and the one it now names (in
    key order), and keeps the line as stored (`_as_stored`) for the rules and the stock movement.
    The numbering's own saves of a sale's lines write only what it invoiced and are left alone."""
    instance._as_stored = None
    if raw:
        return
    if instance.pk is not None:
        if not numbering_in_progress(instance.venta_id):
            line_edited(instance)
        return
    taken = take(sale=instance.venta_id, product=instance.producto_id)
    instance.venta = taken.sale
    if taken.product is not None:  # else the line keeps its link, and its INSERT is refused
        instance.producto = taken.product
        if moves_stock(instance, taken.sale):
            ledger.stock_fits(instance.producto, -instance.cantidad)
            services.stock_left(instance, -instance.cantidad)


def line_edited(line):
    stored = DetalleVenta.objects.filter(pk=line.pk).first()
    if stored is None:
        return
    if stored.venta_id != line.venta_id:
        ledger.refuse("una línea no se pasa a otra venta", "venta")
    line.venta = take(sale=line.venta_id, products=[stored.producto_id, line.producto_id]).sale
    product = take(product=line.producto_id).product
    if product is not None:
        line.producto = product
    line._as_stored = stored


def line_stocked(sender, instance, created, raw=False, **kwargs):
    """A new line takes out of stock what it recorded it leaves (line_locking); an edited one moves
    the stock by what the edit changed (its old product given back what the line took from it)."""
    if raw:
        return
    stored = getattr(instance, "_as_stored", None)
    if created:
        if moves_stock(instance, instance.venta):
            services.move_stock(instance, -instance.cantidad)
        return
    if stored is None:
        return
    change = ledger.stock_change(
        instance, stored, lambda line, product: -line.cantidad if moves_stock(line, instance.venta, product) else 0)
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


def line_totalled(sender, instance, raw=False, created=False, **kwargs):
    """The sale's totals follow its stored lines; a line stored again with the same worth (the
    quantities an invoice or a delivery note records) leaves them as they are, and so does a line
    deleted with its whole sale."""
    if raw or services.sale_being_voided(instance.venta_id) is not None:
        return
    if kwargs.get("signal") is post_save and not created and not worth_changed(instance):
        return
    services.store_sale_totals(instance.venta)
    ledger.totals_fit(instance.venta)
    ledger.payments_within_total(instance.venta)
