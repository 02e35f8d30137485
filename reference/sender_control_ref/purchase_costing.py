"""Purchase-line costing in two currencies."""

import decimal


def _vat_factor(instance):
    return decimal.Decimal(instance.compra.iva / 100 + 1)


def moneda_cambiaria_compras(instance, Empresa):
    empresa = Empresa.objects.all()[0]
    if empresa.precio_otra_moneda and instance.compra.uso_moneda_cambio:
        if instance.tasa > 0:
            gross = instance.precio_moneda_cambio * instance.tasa
        else:
            instance.tasa = empresa.valor_cambiario
            gross = instance.precio_moneda_cambio * empresa.valor_cambiario
        gross_decimal = decimal.Decimal(gross)
        net = gross_decimal / _vat_factor(instance)
        instance.precio = gross if instance.producto.exento_iva == True else net
    else:
        gross = decimal.Decimal(instance.precio) * _vat_factor(instance)
        if instance.producto.exento_iva == True:
            gross = instance.precio
        if empresa.valor_cambiario > 0:
            instance.precio_moneda_cambio = gross / empresa.valor_cambiario
            instance.tasa = empresa.valor_cambiario
    instance.exento_iva = instance.producto.exento_iva
    instance.producto.costo = gross
    instance.producto.costo_moneda_cambio = instance.precio_moneda_cambio
    instance.producto.save()
    return instance
