"""Stock given back on a deleted sale or purchase line, on the fake host."""

import datetime
from decimal import Decimal

from support.fakehost import shop


RECORDED_AT = datetime.datetime(2026, 3, 1, 10, 0, tzinfo=datetime.timezone.utc)


def deleted_line(world, origin, quantity=Decimal("5"), stock=Decimal("12"), moves_stock=True,
                 document="Factura", **changes):
    """A line of `origin` ("venta" or "compra") about to be deleted; answers it and the adjustment class."""
    classes = shop(world)
    product = classes["Producto"].create(stock=stock, mueve_stock=moves_stock)
    fields = dict(
        producto=product, cantidad=quantity, precio=Decimal("10.50"), precio_moneda_cambio=Decimal("0.30"),
        tasa=Decimal("35.00"), rcv="rcv-1", exento_iva=True, descuento=Decimal("1.00"),
        stock_actual=Decimal("20"), fecha_ajuste=RECORDED_AT,
    )
    fields.update(changes)
    if origin == "venta":
        line = classes["DetalleVenta"].create(venta=classes["Venta"].create(documento=document), **fields)
    else:
        line = classes["DetalleVenta"].create(compra=classes["Compra"].create(), **fields)
    return line, classes["DetalleAjusteEspecial"]
