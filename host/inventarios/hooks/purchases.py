"""Hooks of the purchases records: a purchase's lines are costed and stocked, its payments
converted, and the purchase completed once they cover it.

Each hook first locks the purchase, and a line's hook its product (the shop's lock order,
hooks.locks), and links the record to them as they stand: costing a line stores its product's
cost, and a payment's debt is worked out from the stored payments, so neither may start from a
row another till is changing.
"""

from decimal import Decimal

from django.db.models import Sum
from django.db.models.signals import post_delete, post_save, pre_delete, pre_save
from django.dispatch import receiver

import sender_control

from .. import services
from ..models import Compra, DetalleCompra, Empresa, PagoCompra
from .locks import locked_product, locked_purchase
from .stock import move_stock


def lock_the_purchase(record):
    """Locks the record's purchase and links the record to it as stored; a purchase deleted
    meanwhile is refused with Compra.DoesNotExist."""
    purchase = locked_purchase(record.compra_id)
    if purchase is None:
        raise Compra.DoesNotExist(f"purchase {record.compra_id} is no longer stored: it was deleted meanwhile")
    record.compra = purchase
    return purchase


def refresh_purchase_debt(purchase):
    """What the purchase still owes, from its stored payment lines."""
    paid = purchase.pagos.aggregate(local=Sum("monto"))["local"]
    purchase.deuda = purchase.total - (paid or Decimal(0))
    Compra.objects.filter(pk=purchase.pk).update(deuda=purchase.deuda)


@receiver(pre_save, sender=PagoCompra)
def payment_converted(sender, instance, raw=False, **kwargs):
    if raw:
        return
    lock_the_purchase(instance)
    sender_control.pagos_compras(instance, Empresa)


@receiver(post_save, sender=PagoCompra)
def payment_stored(sender, instance, raw=False, **kwargs):
    if raw:
        return
    refresh_purchase_debt(instance.compra)
    sender_control.concretar_compras(instance)


@receiver(pre_delete, sender=PagoCompra)
def payment_deleting(sender, instance, **kwargs):
    purchase = locked_purchase(instance.compra_id)
    if purchase is not None:
        instance.compra = purchase


@receiver(post_delete, sender=PagoCompra)
def payment_deleted(sender, instance, **kwargs):
    refresh_purchase_debt(instance.compra)


@receiver(pre_save, sender=DetalleCompra)
def line_costed(sender, instance, raw=False, **kwargs):
    if raw:
        return
    # Costing stores the product whole: it must be the product as it stands, locked.
    lock_the_purchase(instance)
    product = locked_product(instance.producto_id)
    if product is not None:
        instance.producto = product
    sender_control.moneda_cambiaria_compras(instance, Empresa)


@receiver(post_save, sender=DetalleCompra)
def line_stocked(sender, instance, created, raw=False, **kwargs):
    """A new line brings its quantity into stock and records the stock it leaves behind.

    Both are written as updates, so neither the product's nor the line's save hooks run again.
    """
    if created and not raw and instance.producto.mueve_stock:
        move_stock(instance, instance.cantidad)


@receiver(post_save, sender=DetalleCompra)
@receiver(post_delete, sender=DetalleCompra)
def line_totalled(sender, instance, raw=False, **kwargs):
    if not raw:
        services.store_purchase_totals(instance.compra)
