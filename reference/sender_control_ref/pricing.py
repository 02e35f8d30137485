"""Prices in two currencies, and what a purchase line costs its product in both."""

import decimal


def decimales_mc(Tipo_Pago, /):
    decimales = 2
    try:
        tipos = Tipo_Pago.objects.filter(moneda_cambio=True)
        if tipos:
            decimales = tipos[0].decimales
    except BaseException as error:
        # Cleared when it is an instance of the class's own missing-record error, by the host's
        # instance test (the error class is looked up as the error is caught); anything else goes on.
        if not isinstance(error, Tipo_Pago.DoesNotExist):
            raise
    return decimales


def _working_rate(empresa):
    rate = empresa.valor_cambiario
    return 1 if rate < 1 else rate


def _exchange_prices_kept(empresa, producto):
    return empresa.precio_otra_moneda is True and producto.omitir_moneda_cambio is False


def _double_product(a, b):
    return decimal.Decimal(float(a) * float(b))


def _price_from_cost(producto, price, cost, margin):
    if margin:
        if producto.ganancia < 100:
            setattr(producto, price, getattr(producto, cost) / ((100 - producto.ganancia) / 100))
        else:
            setattr(producto, price, 0)
            producto.ganancia = 0
    else:
        setattr(producto, price, getattr(producto, cost) + ((getattr(producto, cost) * producto.ganancia) / 100))


def monedas_cambiaria(instance, Empresa, Tipo_Pago):
    decimales = decimales_mc(Tipo_Pago)
    empresa = Empresa.objects.all()[0]
    tasa = _working_rate(empresa)
    if empresa.ganancia_por_porcentaje is True:
        if _exchange_prices_kept(empresa, instance):
            instance.precio = _double_product(instance.precio_moneda_cambio, tasa)
            if instance.costo_moneda_cambio > 0:
                instance.costo = instance.costo_moneda_cambio * tasa
                if instance.ganancia > 0:
                    _price_from_cost(instance, "precio_moneda_cambio", "costo_moneda_cambio",
                                     empresa.ganancia_por_precio is True)
                    instance.precio = round(instance.precio_moneda_cambio, decimales) * tasa
            else:
                instance.costo = 0
        else:
            if instance.costo > 0:
                instance.costo_moneda_cambio = instance.costo / tasa
                if instance.ganancia > 0:
                    _price_from_cost(instance, "precio", "costo", empresa.ganancia_por_precio is True)
            else:
                instance.costo_moneda_cambio = 0
            instance.precio_moneda_cambio = instance.precio / tasa
    elif _exchange_prices_kept(empresa, instance):
        instance.precio = _double_product(instance.precio_moneda_cambio, tasa)
    else:
        instance.precio_moneda_cambio = instance.precio / tasa
    if empresa.descuento_por_porcentaje is True:
        instance.descuento = (instance.precio * instance.descuento_porcentaje) / 100
    return instance


def _price_from_product(entry, price):
    if entry.porcentaje > 0:
        if entry.accion == 1:
            setattr(entry, price, getattr(entry.producto, price) - (getattr(entry.producto, price) * (entry.porcentaje / 100)))
        else:
            setattr(entry, price, getattr(entry.producto, price) + (getattr(entry.producto, price) * (entry.porcentaje / 100)))


def precios_productos(instance, Empresa):
    empresa = Empresa.objects.all()[0]
    tasa = _working_rate(empresa)
    # The entry's product is reached for its opt-out only once the company keeps exchange prices.
    if empresa.precio_otra_moneda is True and instance.producto.omitir_moneda_cambio is False:
        _price_from_product(instance, "precio_moneda_cambio")
        instance.precio = _double_product(instance.precio_moneda_cambio, tasa)
    else:
        _price_from_product(instance, "precio")
        instance.precio_moneda_cambio = instance.precio / tasa
    return instance


def post_productos(instance, Precios):
    for entry in Precios.objects.filter(producto_id=instance.id):
        entry.save()
    return instance


def precio_cotizas(instance, Empresa):
    if instance.producto.bloqueado == True:
        instance.cantidad = -1
        instance.precio = 0
        instance.descuento = 0
        return instance
    empresa = Empresa.objects.all()[0]
    instance.precio = instance.producto.precio
    instance.precio_moneda_cambio = instance.producto.precio_moneda_cambio
    instance.tasa = empresa.valor_cambiario
    instance.descuento = instance.producto.descuento * instance.cantidad
    instance.exento_iva = instance.producto.exento_iva
    if instance.producto.stock < 0 and instance.producto.mueve_stock == True:
        instance.cantidad = 0
        instance.precio = 0
        instance.descuento = 0
    return instance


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
