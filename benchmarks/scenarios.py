"""In-memory shop scenarios for timing each function: the module against its plain rendering.

Each scenario builds a small fake world once and returns a call that can be repeated. The
records are chosen so that a call leaves them as it found them (a settling payment that pays
exactly the debt, a product already priced at the rate); where a function creates records or
moves counters, the call itself puts the world back with a few assignments, the same few for
both implementations.
"""

import datetime
import os
import sys
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tests"), os.path.join(HERE, "..", "reference")]

from support.fakehost import FakeConnection, FakeDateTimeModule, FakeTimezone, Record, World, shop  # noqa: E402  (importable once the path above is set)

D = Decimal
SOLD_AT = datetime.datetime(2026, 3, 2, 13, 30, 45, tzinfo=datetime.timezone.utc)


class QuietRecord(Record):
    """A fake record that builds no log entry: taking a copy of every field on each creation and
    save is the test log's cost, not the host's, and would drown what is being measured."""

    def __init__(self, **fields):
        self.__dict__.update(self._defaults)
        self.__dict__.setdefault("id", None)
        self.__dict__.update(fields)

    def save(self):
        self._store()


class QuietWorld(World):
    """A fake world that keeps no log: the log would grow with every timed call."""

    record_base = QuietRecord

    def record(self, *event):
        pass


def quiet_shop(**company):
    world = QuietWorld()
    return world, shop(world, **company)


def _with_company(function, record, classes):
    """A call of a function that takes the record and the company class."""
    empresa = classes["Empresa"]
    return lambda: function(record, empresa)


def facturaN(implementation):
    world, classes = quiet_shop(serie_factura="A", inicio_factura=1, nro_factura_manual=False)
    for n in range(1, 4):
        classes["Venta"].create(serie_factura="A", corr_factura=n, corr_nota_entrega=n, documento="Factura")
    classes["VentaAnulada"].create(serie_factura="A", corr_factura=2, corr_nota_entrega=2)
    sale = classes["Venta"].create(generar_factura=True, documento="Venta", generar_nota_entrega=True,
                                   documento1="Venta", serie_factura=None, corr_factura=None,
                                   corr_nota_entrega=None, nota_credito=None, devolucion=None)
    for n in range(2):
        classes["DetalleVenta"].create(venta=sale, cantidad_real=D(n + 1))
    arguments = (sale, classes["Empresa"], classes["Venta"], classes["VentaAnulada"], classes["DetalleVenta"])
    function = implementation.facturaN

    def call():
        # The sale asks for both documents again, with no counter of its own yet.
        sale.documento = sale.documento1 = "Venta"
        sale.corr_factura = sale.corr_nota_entrega = None
        return function(*arguments)

    return call


def pagos_ventas(implementation):
    world, classes = quiet_shop(generar_factura_pospago=True)
    cash = classes["Tipo_Pago"].create(moneda_cambio=False, tasa_recibo=D("1"))
    sale = classes["Venta"].create(deuda=D("100.00"), deuda_mc=D("2.50"), total_mc=D("2.50"), pagado_mc=D("0"),
                                   generar_factura=True, vuelto=D("0"))
    line = classes["DetallePago"].create(venta=sale, tipo_pago=cash, variante=None, monto_tipo_pago=D("100.00"))
    return _with_company(implementation.pagos_ventas, line, classes)


def concretar_ventas(implementation):
    world, classes = quiet_shop()
    sale = classes["Venta"].create(deuda=D("0.00"), documento="Factura", concretada=False)
    line = classes["DetallePago"].create(venta=sale)
    return _with_company(implementation.concretar_ventas, line, classes)


def _deleted_line(classes, **link):
    product = classes["Producto"].create(stock=D("12"), mueve_stock=True)
    return classes["DetalleVenta"].create(
        producto=product, cantidad=D("5"), precio=D("10.50"), precio_moneda_cambio=D("0.30"), tasa=D("35.00"),
        rcv="rcv-1", exento_iva=True, descuento=D("1.00"), stock_actual=D("20"), fecha_ajuste=SOLD_AT, **link)


def _restoring(implementation, name, **link):
    world, classes = quiet_shop()
    line = _deleted_line(classes, **{key: classes[model].create(**fields) for key, (model, fields) in link.items()})
    adjustments = classes["DetalleAjusteEspecial"]
    stored = world.records["DetalleAjusteEspecial"]
    product = line.producto
    function = getattr(implementation, name)

    def call():
        result = function(line, adjustments)
        stored.clear()
        product.stock = D("12")
        return result

    return call


def update_stocks_del(implementation):
    return _restoring(implementation, "update_stocks_del", venta=("Venta", dict(documento="Factura")))


def update_stocks_compra_del(implementation):
    return _restoring(implementation, "update_stocks_compra_del", compra=("Compra", {}))


def ventas_anulada_del(implementation):
    world, classes = quiet_shop()
    sale = classes["Venta"].create(
        id=41, documento="Factura", documento1="Venta", fecha_venta=SOLD_AT, fecha_modificado=SOLD_AT,
        fecha_factura=SOLD_AT, modalidad="contado", cedula="V-12345678", iva=D("16.00"), concretada=True,
        creado_por="ana", modificado_por="luis", corr_factura=124, serie_factura="A", factura="A-000124",
        eliminado_por_id=7, vuelto=D("2.50"), retencion_iva=D("75.00"), comprobante="C-9", corr_control=55,
        serie_control="00", nro_control="00-000055", fecha_comprobante=SOLD_AT, generar_factura=True,
        generar_nota_entrega=False, fecha_nota_entrega=None, nota_entrega=None, corr_nota_entrega=None)
    for n in range(2):
        classes["DetalleVenta"].create(
            venta=sale, categoria="bebidas", producto=f"producto-{n}", cantidad=D("2"), precio=D("10.50"),
            precio_moneda_cambio=D("0.30"), rcv="rcv-1", exento_iva=False, descuento=D("1.00"),
            cantidad_fact=D("2"))
    arguments = (sale, *(classes[name] for name in
                         ("Venta", "VentaAnulada", "Empresa", "IngresoVenta", "DetalleVenta", "DetallePago")))
    sales, voided, credit_lines = (world.records[name] for name in ("Venta", "VentaAnulada", "IngresoVenta"))
    function = implementation.ventas_anulada_del

    def call():
        result = function(*arguments)
        # The credit note, the voided sale and the credit lines of this call are taken away again.
        del sales[1:]
        voided.clear()
        credit_lines.clear()
        return result

    return call


def pagos_compras(implementation):
    world, classes = quiet_shop()
    local = classes["Tipo_Pago"].create(moneda_cambio=False)
    purchase = classes["Compra"].create(deuda=D("500.00"))
    line = world.model("PagoCompra").create(compra=purchase, tipo_pago=local, monto_tipo_pago=D("100.00"),
                                            valor_tipo_pago=D("1"))
    return _with_company(implementation.pagos_compras, line, classes)


def concretar_compras(implementation):
    world, classes = quiet_shop()
    purchase = classes["Compra"].create(deuda=D("0"), concretada=False)
    line = world.model("PagoCompra").create(compra=purchase)
    function = implementation.concretar_compras
    return lambda: function(line)


def precio_cotizas(implementation):
    world, classes = quiet_shop()
    product = classes["Producto"].create(bloqueado=False, precio=D("120.00"), precio_moneda_cambio=D("3.00"),
                                         descuento=D("1.20"), exento_iva=False, stock=D("8"), mueve_stock=True)
    line = world.model("DetalleCotizacion").create(producto=product, cantidad=D("2"))
    return _with_company(implementation.precio_cotizas, line, classes)


def _payment_types(classes):
    classes["Tipo_Pago"].create(moneda_cambio=False, decimales=2)
    classes["Tipo_Pago"].create(moneda_cambio=True, decimales=2)


def decimales_mc(implementation):
    world, classes = quiet_shop()
    _payment_types(classes)
    types = classes["Tipo_Pago"]
    function = implementation.decimales_mc
    return lambda: function(types)


def monedas_cambiaria(implementation):
    world, classes = quiet_shop(ganancia_por_porcentaje=True, precio_otra_moneda=True, ganancia_por_precio=False,
                                descuento_por_porcentaje=True)
    _payment_types(classes)
    product = classes["Producto"].create(
        omitir_moneda_cambio=False, precio=D("0"), precio_moneda_cambio=D("0"), costo=D("0"),
        costo_moneda_cambio=D("2.00"), ganancia=D("25"), descuento_porcentaje=D("10"), descuento=D("0"))
    arguments = (product, classes["Empresa"], classes["Tipo_Pago"])
    function = implementation.monedas_cambiaria
    return lambda: function(*arguments)


def moneda_cambiaria_compras(implementation):
    world, classes = quiet_shop(precio_otra_moneda=True)
    purchase = classes["Compra"].create(uso_moneda_cambio=True, iva=D("12.00"))
    product = classes["Producto"].create(exento_iva=False, costo=D("1"), costo_moneda_cambio=D("1"))
    line = world.model("DetalleCompra").create(compra=purchase, producto=product, tasa=D("40.00"), precio=None,
                                               precio_moneda_cambio=D("11.20"), exento_iva=None)
    return _with_company(implementation.moneda_cambiaria_compras, line, classes)


def precios_productos(implementation):
    world, classes = quiet_shop(precio_otra_moneda=True)
    product = classes["Producto"].create(omitir_moneda_cambio=False, precio=D("100.00"),
                                         precio_moneda_cambio=D("2.50"))
    entry = classes["Precios"].create(producto=product, porcentaje=D("10"), accion=1, precio=D("1"),
                                      precio_moneda_cambio=D("1"))
    return _with_company(implementation.precios_productos, entry, classes)


def post_productos(implementation):
    world, classes = quiet_shop()
    product = classes["Producto"].create()
    for k in (1, 2, 3):
        classes["Precios"].create(producto=product, porcentaje=D(5 * k), accion=k)
    prices = classes["Precios"]
    function = implementation.post_productos
    return lambda: function(product, prices)


SCENARIOS = {
    scenario.__name__: scenario
    for scenario in (
        facturaN, pagos_ventas, concretar_ventas, update_stocks_del, ventas_anulada_del, pagos_compras,
        concretar_compras, update_stocks_compra_del, precio_cotizas, decimales_mc, monedas_cambiaria,
        moneda_cambiaria_compras, precios_productos, post_productos,
    )
}

# The module's clock and connection names, bound to fakes for every scenario: the connection's
# cursor records into a world that keeps no log.
NAMESPACE_FAKES = dict(connection=FakeConnection(QuietWorld()), timezone=FakeTimezone, datetime=FakeDateTimeModule)
__all__ = ["SCENARIOS", "NAMESPACE_FAKES", "FakeConnection", "QuietWorld"]
