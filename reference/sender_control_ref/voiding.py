"""Voiding a sale and restoring stock."""

from django.db import connection  # noqa: F401
from django.utils import timezone  # noqa: F401


def ventas_anulada_del(instance, Venta, VentaAnulada, Empresa, IngresoVenta, DetalleVenta, DetallePago):
    raise NotImplementedError("sender_control.ventas_anulada_del is not available in this build")


def update_stocks_del(instance, DetalleAjusteEspecial):
    raise NotImplementedError("sender_control.update_stocks_del is not available in this build")


def update_stocks_compra_del(instance, DetalleAjusteEspecial):
    raise NotImplementedError("sender_control.update_stocks_compra_del is not available in this build")
