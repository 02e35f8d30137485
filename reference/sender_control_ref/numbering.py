"""Sales document numbering."""

import datetime  # noqa: F401

from django.db.models import Max  # noqa: F401


def facturaN(instance, Empresa, Venta, VentaAnulada, DetalleVenta):
    raise NotImplementedError("sender_control.facturaN is not available in this build")
