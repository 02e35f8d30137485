"""Hooks that void: a deleted sale kept aside as voided (ventas_anulada_del), and deleted lines
giving back their stock (update_stocks_del, update_stocks_compra_del).

Giving stock back reads the product, adds and stores it: the hook hands the module the product as
it stands, locked, after the line's sale or purchase (the shop's lock order, inventarios.locks). A line
that another till deleted meanwhile gives nothing back a second time.
"""

import sender_control

from .. import drawer, ledger, services
from ..models import (
    DetalleAjusteEspecial, DetallePago, DetalleVenta, IngresoVenta, Venta, VentaAnulada,
)
from ..locks import forget, take
from ..stand_ins import company_records


def still_stored(line, taken):
    """Links the line to its sale or purchase and product as they stand, locked; False when the line
    (or its sale, purchase or product) was deleted by another till before the locks were ours."""
    parent = taken.sale if taken.sale is not None else taken.purchase
    if parent is None or taken.product is None or not type(line).objects.filter(pk=line.pk).exists():
        return False
    line.producto = taken.product
    return True


def void_deleted_sale(sender, instance, **kwargs):
    """While the sale and its lines are still stored: the voided sale, its lines and the credit note.

    A credit note or a return is never voided, and so never deleted: it would take its number
    and, for a credit note, the stock its lines never took, with it."""
    ledger.deletion_allowed(services.sale_being_voided(instance.pk) or take(sale=instance.pk, gone=True).sale)
    forget((Venta, instance.pk))  # no longer stored once this deletion commits: never locked again as stored
    with ledger.voiding():
        voided = sender_control.ventas_anulada_del(instance, Venta, VentaAnulada, company_records, IngresoVenta,
                                                   DetalleVenta, DetallePago)
    if voided:
        # Its payments go with the sale: what they gave back from the drawer is recorded first.
        drawer.record_refund(services.sale_being_voided(instance.pk) or Venta.objects.get(pk=instance.pk),
                            instance.eliminado_por_id)


def undo_sale_line_stock(sender, instance, origin=None, **kwargs):
    voided = services.sale_being_voided(instance.venta_id)
    if voided is not None:
        # Deleted with its whole sale, which this transaction voids: read after the sale was locked.
        instance.venta = voided
        product = take(product=instance.producto_id).product
        if product is not None:
            instance.producto = product
            sender_control.update_stocks_del(instance, DetalleAjusteEspecial)
        return
    taken = take(sale=instance.venta_id, product=instance.producto_id, gone=True)
    ledger.sale_line_deletion_allowed(taken.sale, origin)
    if still_stored(instance, taken):
        instance.venta = taken.sale
        sender_control.update_stocks_del(instance, DetalleAjusteEspecial)


def undo_purchase_line_stock(sender, instance, **kwargs):
    taken = take(purchase=instance.compra_id, product=instance.producto_id, gone=True)
    if still_stored(instance, taken):
        instance.compra = taken.purchase
        sender_control.update_stocks_compra_del(instance, DetalleAjusteEspecial)
