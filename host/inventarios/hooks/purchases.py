"""Hooks of the purchases records: a purchase's lines are costed and stocked, its payments
converted, and the purchase completed once they cover it.

Each hook first locks the purchase, and a line's hook its product (the shop's lock order,
inventarios.locks), and links the record to them as they stand: costing a line stores its product's
cost, and a payment's debt is worked out from the stored payments, so neither may start from a
row another till is changing.
"""

import sender_control

from .. import services
from ..locks import take
from ..models import Empresa


def lock_the_purchase(record):
    """Locks the record's purchase and links the record to it as stored; a purchase deleted
    meanwhile is refused with Compra.DoesNotExist."""
    record.compra = take(purchase=record.compra_id).purchase
    return record.compra


def payment_converted(sender, instance, raw=False, **kwargs):
    if raw:
        return
    lock_the_purchase(instance)
    sender_control.pagos_compras(instance, Empresa)


def payment_stored(sender, instance, raw=False, **kwargs):
    if raw:
        return
    services.refresh_purchase_debt(instance.compra)
    sender_control.concretar_compras(instance)


def payment_deleting(sender, instance, **kwargs):
    purchase = take(purchase=instance.compra_id, gone=True).purchase
    if purchase is not None:
        instance.compra = purchase


def payment_deleted(sender, instance, **kwargs):
    services.refresh_purchase_debt(instance.compra)


def line_costed(sender, instance, raw=False, **kwargs):
    if raw:
        return
    # Costing stores the product whole: it must be the product as it stands, locked.
    taken = take(purchase=instance.compra_id, product=instance.producto_id)
    instance.compra = taken.purchase
    if taken.product is not None:
        instance.producto = taken.product
    sender_control.moneda_cambiaria_compras(instance, Empresa)


def line_stocked(sender, instance, created, raw=False, **kwargs):
    """A new line brings its quantity into stock and records the stock it leaves behind.

    Both are written as updates, so neither the product's nor the line's save hooks run again.
    """
    if created and not raw and instance.producto.mueve_stock:
        services.move_stock(instance, instance.cantidad)


def line_totalled(sender, instance, raw=False, **kwargs):
    if not raw:
        services.store_purchase_totals(instance.compra)
