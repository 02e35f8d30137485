"""Hooks of the voiding records: a deleted sale is kept aside, deleted lines give back their stock."""

from django.db.models.signals import pre_delete
from django.dispatch import receiver

import sender_control

from ..models import (
    DetalleAjusteEspecial, DetalleCompra, DetallePago, DetalleVenta, Empresa, IngresoVenta, Venta, VentaAnulada,
)


@receiver(pre_delete, sender=Venta)
def sale_deleting(sender, instance, **kwargs):
    """While the sale and its lines are still stored: the voided sale, its lines and the credit note."""
    sender_control.ventas_anulada_del(instance, Venta, VentaAnulada, Empresa, IngresoVenta, DetalleVenta, DetallePago)


# Only the sale line's own class: a stock-moving line (IngresoVenta) is deleted together with the
# sale line it extends, which comes through here once; hooking both would give the stock back twice.
@receiver(pre_delete, sender=DetalleVenta)
def sale_line_deleting(sender, instance, **kwargs):
    sender_control.update_stocks_del(instance, DetalleAjusteEspecial)


@receiver(pre_delete, sender=DetalleCompra)
def purchase_line_deleting(sender, instance, **kwargs):
    sender_control.update_stocks_compra_del(instance, DetalleAjusteEspecial)
