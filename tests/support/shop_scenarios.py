"""Shops left by a day of work, on the test database, through the records and their hooks only."""

from decimal import Decimal

D = Decimal


def shop_day():
    from inventarios.shop_day import run_shop_day

    run_shop_day()


def busy_shop(sales=8):
    """Sales paid in two currencies with change, delivered and invoiced; voids, returns, a line put
    back, and purchases costed, with a line deleted, paid in two."""
    from django.contrib.auth import get_user_model
    from inventarios.models import (
        Compra, DetalleCompra, DetallePago, DetalleVenta, Empresa, PagoCompra, Producto, Tipo_Pago, Venta,
    )
    from inventarios.services import void_sale

    Empresa.objects.create(nombre="Bodega", valor_cambiario=D("40.00"), serie_factura="B", serie_nota_credito="NC",
                           generar_factura_pospago=True, ganancia_por_porcentaje=True, precio_otra_moneda=True)
    cash = Tipo_Pago.objects.create(nombre="Efectivo", tasa_recibo=D("1"))
    dollars = Tipo_Pago.objects.create(nombre="Dólares", moneda_cambio=True, tasa_recibo=D("40.00"), decimales=2)
    clerk = get_user_model().objects.create(username="cajero")
    products = [Producto.objects.create(nombre=f"Producto {n}", costo_moneda_cambio=D(n), ganancia=D("25"),
                                        stock=D("100")) for n in (1, 2, 3)]

    def sale(document="Venta", items=((0, "2"), (1, "1")), delivered=True):
        record = Venta.objects.create(documento=document, creado_por=clerk, modificado_por=clerk,
                                      generar_nota_entrega=delivered and document == "Venta")
        for index, quantity in items:
            product = Producto.objects.get(pk=products[index].pk)
            DetalleVenta.objects.create(venta=record, producto=product, cantidad=D(quantity),
                                        cantidad_real=D(quantity), precio=product.precio,
                                        precio_moneda_cambio=product.precio_moneda_cambio, tasa=D("40.00"))
        return Venta.objects.get(pk=record.pk)

    for n in range(sales):
        record = sale(items=((n % 3, "2"), ((n + 1) % 3, "1")))
        DetallePago.objects.create(venta=record, tipo_pago=cash, monto_tipo_pago=D("50.00"))
        DetallePago.objects.create(venta=Venta.objects.get(pk=record.pk), tipo_pago=dollars, monto_tipo_pago=D("9"))
        if n % 3 == 2:
            void_sale(Venta.objects.get(pk=record.pk), clerk)
    sale(document="Devolucion", items=((2, "1"),))
    # A line is put back before the sale is numbered: a delivery note keeps its lines.
    put_back = sale(items=((0, "3"), (2, "1")), delivered=False)
    DetalleVenta.objects.filter(venta=put_back).first().delete()

    for in_dollars in (True, False):
        order = Compra.objects.create(proveedor="Distribuidora", uso_moneda_cambio=in_dollars, iva=D("16.00"))
        for product, quantity in zip(products, ("10", "5", "2")):
            DetalleCompra.objects.create(compra=order, producto=Producto.objects.get(pk=product.pk),
                                         cantidad=D(quantity), precio=D("50.00"), precio_moneda_cambio=D("1.16"),
                                         tasa=D("40.00"))
        DetalleCompra.objects.filter(compra=order).last().delete()
        PagoCompra.objects.create(compra=order, tipo_pago=dollars, monto_tipo_pago=D("5"), valor_tipo_pago=D("40"))
        PagoCompra.objects.create(compra=Compra.objects.get(pk=order.pk), tipo_pago=cash, monto_tipo_pago=D("-1"),
                                  valor_tipo_pago=D("1"))
