"""Hooks that keep the products' stock: a sale line takes its quantity out of stock, a purchase line
brings it in, and an edited line moves the stock by what the edit changed.

Before a line is stored its hook locks what it will change, in the shop's order
(inventarios.locks): the sale, then the product. Every movement is the product's own
(`Producto.move_stock`: refused when the stock cannot keep it, written as an update, so neither the
product's nor the line's save hooks run again). A deleted line gives its stock back through the
module (hooks.voiding), whose save of the product moves it the same way.
"""

from .. import ledger
from ..locks import take
from ..models import DetalleVenta, Documento
from .numbering import numbering_in_progress


def moves_stock(line, sale, product=None):
    """Whether a line takes its quantity out of (its) `product`'s stock: exactly what deleting it
    gives back (update_stocks_del), so every line but a credit note's. The lines of a credit note
    carry the goods of a voided invoice, which the invoice's own deleted lines have already given back."""
    product = line.producto if product is None else product
    return line.cantidad > 0 and sale.documento != Documento.NOTA_CREDITO and product.mueve_stock is True


def lock_sale_line(sender, instance, raw=False, **kwargs):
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
            lock_edited_line(instance)
        return
    taken = take(sale=instance.venta_id, product=instance.producto_id)
    instance.venta = taken.sale
    if taken.product is not None:  # else the line keeps its link, and its INSERT is refused
        instance.producto = taken.product
        if moves_stock(instance, taken.sale):
            instance.producto.move_stock(-instance.cantidad, instance)  # the stock it leaves, on its INSERT


def lock_edited_line(line):
    stored = DetalleVenta.objects.filter(pk=line.pk).first()
    if stored is None:
        return
    if stored.venta_id != line.venta_id:
        ledger.refuse("ledger.line_moved", "venta", document="venta")
    taken = take(sale=line.venta_id, products=[stored.producto_id, line.producto_id], product=line.producto_id)
    line.venta = taken.sale
    if taken.product is not None:
        line.producto = taken.product
    line._as_stored = stored


def move_sale_line_stock(sender, instance, created, raw=False, **kwargs):
    """A new line takes out of stock what it recorded it leaves (lock_sale_line); an edited one moves
    the stock by what the edit changed (its old product given back what the line took from it)."""
    if raw:
        return
    stored = getattr(instance, "_as_stored", None)
    if created:
        if moves_stock(instance, instance.venta):
            instance.producto.move_stock(-instance.cantidad, instance)
        return
    if stored is None:
        return
    move_all(instance, ledger.stock_changes(
        instance, stored, lambda line, product: -line.cantidad if moves_stock(line, instance.venta, product) else 0))


def move_all(line, changes):
    """Moves each product by its change, the line's own last, recording on the line the stock it leaves."""
    for product, change in changes:
        if change:
            product.move_stock(change, line if product.pk == line.producto_id else None)


def brought_into_stock(line, product):
    return line.cantidad if product.mueve_stock else 0


def move_purchase_line_stock(sender, instance, created, raw=False, **kwargs):
    """A new line brings its quantity into stock and records the stock it leaves behind; an edited
    one moves the stock by what the edit changed (its old product losing what the line brought).
    The line was locked with its purchase and product, and kept as stored, by its costing
    (pricing.cost_purchase_line)."""
    if raw:
        return
    stored = getattr(instance, "_as_stored", None)
    if created:
        changes = [(instance.producto, brought_into_stock(instance, instance.producto))]
    elif stored is not None:
        changes = ledger.stock_changes(instance, stored, brought_into_stock)
    else:
        return
    move_all(instance, changes)
