"""A stored sale about to be voided, and a sale or purchase line about to be deleted, on the fake host."""

import datetime
from decimal import Decimal

from support.fakehost import shop


INVOICED_AT = datetime.datetime(2026, 3, 2, 13, 30, 45, tzinfo=datetime.timezone.utc)


def sale_fields(**changes):
    fields = dict(
        id=41, documento="Factura", documento1="Venta", fecha_venta=INVOICED_AT, fecha_modificado=INVOICED_AT,
        fecha_factura=INVOICED_AT, modalidad="contado", cedula="V-12345678", iva=Decimal("16.00"), concretada=True,
        creado_por="ana", modificado_por="luis", corr_factura=124, serie_factura="A", factura="A-000124",
        eliminado_por_id=7, vuelto=Decimal("2.50"), retencion_iva=Decimal("75.00"), comprobante="C-9",
        corr_control=55, serie_control="00", nro_control="00-000055", fecha_comprobante=INVOICED_AT,
        generar_factura=True, generar_nota_entrega=False, fecha_nota_entrega=None, nota_entrega=None,
        corr_nota_entrega=None,
    )
    fields.update(changes)
    return fields


def line_fields(**changes):
    fields = dict(
        categoria="bebidas", producto="malta", cantidad=Decimal("2"), precio=Decimal("10.50"),
        precio_moneda_cambio=Decimal("0.30"), rcv="rcv-1", exento_iva=False, descuento=Decimal("1.00"),
        cantidad_fact=Decimal("2"),
    )
    fields.update(changes)
    return fields


def build_sale(world, lines=1, line_changes=None, **changes):
    """A stored sale with `lines` lines; answers the call's arguments."""
    classes = shop(world)
    sale = classes["Venta"].create(**sale_fields(**changes))
    for n in range(lines):
        classes["DetalleVenta"].create(venta=sale, **line_fields(producto=f"producto-{n}", **(line_changes or {})))
    return [sale, *(classes[name] for name in
                    ("Venta", "VentaAnulada", "Empresa", "IngresoVenta", "DetalleVenta", "DetallePago"))]


# Stock given back on a deleted sale or purchase line.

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
