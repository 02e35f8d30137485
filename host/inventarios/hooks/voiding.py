"""Hooks of the voiding records: a deleted sale is kept aside, deleted lines give back their stock.

Giving stock back reads the product, adds and stores it: the hook hands the module the product as
it stands, locked, after the line's sale or purchase (the shop's lock order, inventarios.locks). A line
that another till deleted meanwhile gives nothing back a second time.
"""

import sender_control

from .. import ledger
from ..models import (
    DetalleAjusteEspecial, DetallePago, DetalleVenta, Empresa, IngresoVenta, Venta, VentaAnulada,
)
from ..locks import link_locked_product, locked_purchase, locked_sale


def still_stored(line, locked_parent):
    """Locks the line's product, and links the line to the records as they stand; False when the
    line (or its sale or purchase) was deleted by another till before the lock was ours."""
    if locked_parent is None or not type(line).objects.filter(pk=line.pk).exists():
        return False
    return link_locked_product(line)


def sale_deleting(sender, instance, **kwargs):
    """While the sale and its lines are still stored: the voided sale, its lines and the credit note.

    A credit note or a return is never voided, and so never deleted: it would take its number
    and, for a credit note, the stock its lines never took, with it."""
    ledger.deletion_allowed(locked_sale(instance.pk))
    with ledger.voiding():
        sender_control.ventas_anulada_del(instance, Venta, VentaAnulada, Empresa, IngresoVenta, DetalleVenta,
                                          DetallePago)


def sale_line_deleting(sender, instance, origin=None, **kwargs):
    sale = locked_sale(instance.venta_id)
    ledger.sale_line_deletion_allowed(sale, origin)
    if still_stored(instance, sale):
        instance.venta = sale
        sender_control.update_stocks_del(instance, DetalleAjusteEspecial)


def purchase_line_deleting(sender, instance, **kwargs):
    purchase = locked_purchase(instance.compra_id)
    if still_stored(instance, purchase):
        instance.compra = purchase
        sender_control.update_stocks_compra_del(instance, DetalleAjusteEspecial)
