"""Purchase payments and completion."""


def _set_exchange_amount(instance, in_exchange_currency, empresa):
    if in_exchange_currency:
        instance.monto_moneda_cambio = instance.monto_tipo_pago
    else:
        instance.monto_moneda_cambio = instance.monto / empresa.valor_cambiario


def pagos_compras(instance, Empresa):
    instance.monto = instance.monto_tipo_pago * instance.valor_tipo_pago
    in_exchange_currency = instance.tipo_pago.moneda_cambio is True
    empresa = None
    if not in_exchange_currency:
        empresa = Empresa.objects.all()[0]
    _set_exchange_amount(instance, in_exchange_currency, empresa)
    if instance.monto < 0:
        instance.monto = instance.compra.deuda
        instance.monto_tipo_pago = instance.monto / instance.valor_tipo_pago
        _set_exchange_amount(instance, in_exchange_currency, empresa)
    return instance


def concretar_compras(instance, /):
    if instance.compra.deuda == 0:
        instance.compra.concretada = True
        instance.compra.save()
    return 1
