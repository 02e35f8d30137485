"""The hooks through which the shop calls sender_control as its records are saved or deleted."""

from decimal import Decimal

from django.db.models import Sum
from django.db.models.signals import post_delete, post_save
from django.dispatch import receiver

import sender_control

from ..models import DetallePago, Empresa, Venta


def refresh_sale_debt(sale):
    """What the sale still owes, in both currencies, from its stored payment lines."""
    paid = sale.pagos.aggregate(local=Sum("monto"), exchange=Sum("monto_moneda_cambio"))
    sale.deuda = sale.total - (paid["local"] or Decimal(0))
    sale.pagado_mc = paid["exchange"] or Decimal(0)
    sale.deuda_mc = sale.total_mc - sale.pagado_mc
    Venta.objects.filter(pk=sale.pk).update(deuda=sale.deuda, deuda_mc=sale.deuda_mc, pagado_mc=sale.pagado_mc)


@receiver(post_save, sender=DetallePago)
def payment_stored(sender, instance, **kwargs):
    refresh_sale_debt(instance.venta)
    sender_control.concretar_ventas(instance, Empresa)


@receiver(post_delete, sender=DetallePago)
def payment_deleted(sender, instance, **kwargs):
    refresh_sale_debt(instance.venta)
