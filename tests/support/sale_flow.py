"""A till's sale, step by step, as the tills' benchmark and the statement count run it.

Create a sale, add two lines of two products, pay it in two payments, one in each currency, the
second of which settles it (so it is completed and invoiced); and, apart, void it. Each step is
one transaction of its own, as a till posts it.
"""

from decimal import Decimal as D

RATE = D("40")


def open_shop(products=1000):
    """A company that invoices a settled sale, the two payment types, and `products` products
    with plenty of stock."""
    from inventarios.models import Empresa, Producto, Tipo_Pago

    Empresa.objects.create(nombre="Bodega", valor_cambiario=RATE, serie_factura="A", serie_nota_credito="NC",
                           generar_factura_pospago=True)
    Tipo_Pago.objects.create(nombre="Bolívares", tasa_recibo=1)
    Tipo_Pago.objects.create(nombre="Dólares", moneda_cambio=True, tasa_recibo=RATE, decimales=2)
    Producto.objects.bulk_create(Producto(nombre=f"Producto {n}", precio=D(10 + n % 7), precio_moneda_cambio=D(10 + n % 7) / RATE,
                                          costo=D(8), stock=D(10) ** 9) for n in range(products))


def payment_types():
    from inventarios.models import Tipo_Pago

    local, exchange = Tipo_Pago.objects.order_by("pk")
    return local, exchange


def create_sale():
    from inventarios.models import Venta

    return Venta.objects.create(documento="Venta")


def add_line(sale, product, quantity=D(2)):
    from inventarios.models import IngresoVenta

    return IngresoVenta.objects.create(venta=sale, producto=product, cantidad=quantity, cantidad_real=quantity,
                                       precio=product.precio, precio_moneda_cambio=product.precio_moneda_cambio,
                                       tasa=RATE)


def pay(sale, payment_type, tendered):
    from inventarios.models import DetallePago

    return DetallePago.objects.create(venta=sale, tipo_pago=payment_type, monto_tipo_pago=tendered)


def void(sale):
    from inventarios.services import void_sale

    void_sale(sale, None)


def steps(products, types):
    """The sale flow's steps as (name, callable), each run as its own transaction; `products` the
    two products the lines take, `types` the local and the exchange payment types. The first
    payment is half the sale in the local currency, the second the rest in the exchange currency."""
    from inventarios.models import Venta

    local, exchange = types
    held = {}

    def sale():
        held["sale"] = create_sale()

    def line(product):
        return lambda: add_line(held["sale"], product)

    def first_payment():
        sale = Venta.objects.get(pk=held["sale"].pk)
        held["sale"] = sale
        pay(sale, local, (sale.total / 2).quantize(D("0.01")))

    def settling_payment():
        sale = Venta.objects.get(pk=held["sale"].pk)
        held["sale"] = sale
        pay(sale, exchange, (sale.deuda_mc + D(1)).quantize(D("0.01")))

    return held, [("sale", sale), ("line", line(products[0])), ("line", line(products[1])),
                  ("payment", first_payment), ("settling payment", settling_payment)]
