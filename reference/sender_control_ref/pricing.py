"""Prices in two currencies."""

import decimal  # noqa: F401


def decimales_mc(Tipo_Pago, /):
    raise NotImplementedError("sender_control.decimales_mc is not available in this build")


def monedas_cambiaria(instance, Empresa, Tipo_Pago):
    raise NotImplementedError("sender_control.monedas_cambiaria is not available in this build")


def precios_productos(instance, Empresa):
    raise NotImplementedError("sender_control.precios_productos is not available in this build")


def post_productos(instance, Precios):
    raise NotImplementedError("sender_control.post_productos is not available in this build")


def precio_cotizas(instance, Empresa):
    raise NotImplementedError("sender_control.precio_cotizas is not available in this build")
