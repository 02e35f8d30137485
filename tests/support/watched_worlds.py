"""Small worlds on the fake host whose chosen fields are watched (tests/module/test_host_operation_order.py):
a watched field logs every read and write of it into the world's log, in place among the host's
queries, creations and saves, and an untouchable one also raises when it is read. Each world
builder takes what to watch and answers `build(world)`, which returns the call's arguments."""

import datetime
import decimal
from decimal import Decimal

from support.fakehost import shop

D = Decimal


class Touched(Exception):
    """A field that the call must leave alone was read."""


class Watched:
    """A field descriptor that logs the reads and writes of the records it watches, and raises on
    reading the untouchable ones; other records of the class read and set the stored value."""

    def __init__(self, name):
        self.name, self.watched = name, []  # (record, untouchable)

    def _entry(self, record):
        return next((entry for entry in self.watched if entry[0] is record), None)

    def __get__(self, record, owner=None):
        if record is None:
            return self
        entry = self._entry(record)
        if entry is not None:
            record._world.log.append(("read", type(record).__name__, self.name))
            if entry[1]:
                raise Touched(f"{type(record).__name__}.{self.name}")
        try:
            return record.__dict__[self.name]
        except KeyError:
            raise AttributeError(f"'{type(record).__name__}' object has no attribute '{self.name}'") from None

    def __set__(self, record, value):
        if self._entry(record) is not None:
            record._world.log.append(("write", type(record).__name__, self.name))
        record.__dict__[self.name] = value


def watch(record, *names, untouchable=False):
    for name in names:
        cls = type(record)
        field = cls.__dict__.get(name)
        if not isinstance(field, Watched):
            field = Watched(name)
            setattr(cls, name, field)
        field.watched.append((record, untouchable))
    return record


def untouchable(record, *names):
    return watch(record, *names, untouchable=True)


class LoggedDecimal:
    """The module's `decimal`, logging each conversion to a decimal."""

    def __init__(self, world):
        self.world = world

    def Decimal(self, value):
        self.world.log.append(("decimal",))
        return decimal.Decimal(value)



# --- the watched worlds of each function ----------------------------------------------------

NUMBERING = dict(nro_factura_manual=False, serie_factura="A", inicio_factura=500, serie_nota_credito="NC",
                 inicio_nota_credito=1)
SALE = dict(documento="Venta", documento1="Venta", generar_factura=False, generar_nota_entrega=False,
            factura=None, serie_factura=None, corr_factura=None, nota_entrega=None, corr_nota_entrega=None,
            nota_credito=None, serie_nota_credito=None, corr_nota_credito=None, devolucion=None, corr_devolucion=None)


def numbering(company_fields=(), untouched=(), sale_fields=(), untouched_sale=(), lines=0, **sale):
    """facturaN for one sale, beside a sale and a voided sale of series A that hold counters."""

    def build(world):
        classes = shop(world, **NUMBERING)
        company = classes["Empresa"].objects.all()[0]
        world.log.clear()
        watch(company, *company_fields)
        untouchable(company, *untouched)
        classes["Venta"].create(**dict(SALE, serie_factura="A", corr_factura=123, serie_nota_credito="NC",
                                       corr_nota_credito=41, corr_nota_entrega=12, corr_devolucion=41))
        classes["VentaAnulada"].create(serie_factura="A", corr_factura=120, corr_nota_entrega=10)
        record = untouchable(classes["Venta"].create(**dict(SALE, **sale)), *untouched_sale)
        watch(record, *sale_fields)
        for n in range(lines):
            classes["DetalleVenta"].create(venta=record, cantidad_real=D(n + 1), cantidad_fact=D(0))
        return record, classes["Empresa"], classes["Venta"], classes["VentaAnulada"], classes["DetalleVenta"]

    return build


def sale_payment(payment_type=(False, D("1")), tendered=D("100"), with_company=True, watched=(), untouched=(),
                 watched_sale=(), **sale_fields):
    def build(world):
        classes = shop(world, with_company=with_company, valor_cambiario=D("40"), generar_factura_pospago=True)
        sale = classes["Venta"].create(**dict(dict(deuda=D("100.00"), deuda_mc=D("2.50"), total_mc=D("2.50"),
                                                   pagado_mc=D("0"), generar_factura=False), **sale_fields))
        moneda_cambio, tasa_recibo = payment_type
        kind = classes["Tipo_Pago"].create(moneda_cambio=moneda_cambio, tasa_recibo=tasa_recibo)
        line = world.model("PagoVenta").create(venta=sale, tipo_pago=kind, variante=None, monto_tipo_pago=tendered)
        watch(line, *watched)
        untouchable(line, *untouched)
        watch(sale, *watched_sale)
        return line, classes["Empresa"]

    return build


def completion(with_company=True, deuda=D("0.00"), documento="Factura", watched=False, untouched_sale=(),
               untouched_company=()):
    def build(world):
        classes = shop(world, with_company=with_company, concretar_venta_manual=False)
        sale = untouchable(classes["Venta"].create(deuda=deuda, documento=documento, concretada=False),
                           *untouched_sale)
        line = world.model("PagoVenta").create(venta=sale)
        if not with_company:
            untouchable(line, "venta")
            return line, classes["Empresa"]
        company = untouchable(classes["Empresa"].objects.all()[0], *untouched_company)
        world.log.clear()
        if watched:
            watch(line, "venta")
            watch(sale, "deuda", "documento")
            watch(company, "concretar_venta_manual")
        return line, classes["Empresa"]

    return build


def purchase_completion(world):
    purchase = shop(world)["Compra"].create(deuda=D("0.00"), concretada=False)
    return (watch(world.model("PagoCompra").create(compra=purchase), "compra"),)


def stock_line(origin, documento="Factura", cantidad=D("5"), watched_product=(), untouched=()):
    def build(world):
        classes = shop(world)
        product = classes["Producto"].create(stock=D("12"), mueve_stock=True)
        fields = dict(producto=product, cantidad=cantidad, precio=D("10.50"), precio_moneda_cambio=D("0.30"),
                      tasa=D("35.00"), rcv="rcv-1", exento_iva=False, descuento=D("1.00"), stock_actual=D("20"),
                      fecha_ajuste=datetime.datetime(2026, 3, 1, 10, 0, tzinfo=datetime.timezone.utc))
        if origin == "venta":
            fields["venta"] = classes["Venta"].create(documento=documento)
        else:
            fields["compra"] = classes["Compra"].create()
        line = untouchable(classes["DetalleVenta"].create(**fields), *untouched)
        watch(product, *watched_product)
        return line, classes["DetalleAjusteEspecial"]

    return build


SOLD_AT = datetime.datetime(2026, 3, 2, 13, 30, 45, tzinfo=datetime.timezone.utc)


def voiding(documento="Factura", lines=2, dates=(), untouched_dates=False, handed_over=False):
    """The sale being deleted, stored with its lines; `handed_over` passes a copy of it of which
    only the id may be read."""

    def build(world):
        classes = shop(world)
        sale = classes["Venta"].create(
            id=41, documento=documento, documento1="Venta", fecha_venta=SOLD_AT, fecha_modificado=SOLD_AT,
            fecha_factura=SOLD_AT, modalidad="contado", cedula="V-1", iva=D("16.00"), concretada=True,
            creado_por="ana", modificado_por="luis", corr_factura=124, serie_factura="A", factura="A-000124",
            eliminado_por_id=7, vuelto=D("0"), retencion_iva=D("0"), comprobante="C-9", corr_control=55,
            serie_control="00", nro_control="00-000055", fecha_comprobante=SOLD_AT, generar_factura=True,
            generar_nota_entrega=False, fecha_nota_entrega=None, nota_entrega=None, corr_nota_entrega=None)
        for n in range(lines):
            classes["DetalleVenta"].create(venta=sale, categoria="bebidas", producto=f"producto-{n}",
                                           cantidad=D("2"), precio=D("10.50"), precio_moneda_cambio=D("0.30"),
                                           rcv="rcv-1", exento_iva=False, descuento=D("1.00"), cantidad_fact=D("2"))
        watch(sale, *dates, untouchable=untouched_dates)
        if handed_over:
            copy = dict(sale.__dict__)
            sale = untouchable(world.model("VentaEnMano").create(**copy), *(name for name in copy if name != "id"))
        return [sale, *(classes[name] for name in
                        ("Venta", "VentaAnulada", "Empresa", "IngresoVenta", "DetalleVenta", "DetallePago"))]

    return build


def purchase_payment(flag=False, paid=D("200"), with_company=True, watched=(), untouched=()):
    def build(world):
        classes = shop(world, with_company=with_company, valor_cambiario=D("40"))
        purchase = classes["Compra"].create(deuda=D("300"), concretada=False)
        line = world.model("PagoCompra").create(compra=purchase, tipo_pago=classes["Tipo_Pago"].create(moneda_cambio=flag),
                                                monto_tipo_pago=paid, valor_tipo_pago=D("1"), monto=None,
                                                monto_moneda_cambio=None)
        watch(line, *watched)
        untouchable(line, *untouched)
        return line, classes["Empresa"]

    return build


QUOTED = dict(bloqueado=False, precio=D("100.00"), precio_moneda_cambio=D("2.50"), descuento=D("5.00"),
              exento_iva=False, stock=D("10"), mueve_stock=True)
QUOTATION_LINE = ("cantidad", "precio", "precio_moneda_cambio", "tasa", "descuento", "exento_iva")


def quotation(with_company=True, watched_line=False, untouched_product=(), **product):
    def build(world):
        classes = shop(world, with_company=with_company)
        item = untouchable(classes["Producto"].create(**dict(QUOTED, **product)), *untouched_product)
        line = world.model("DetalleCotiza").create(producto=item, cantidad=D("3"), precio=D("1"),
                                                   precio_moneda_cambio=D("1"), tasa=D("1"), descuento=D("1"),
                                                   exento_iva=True)
        if watched_line:
            watch(line, *QUOTATION_LINE)
        return line, classes["Empresa"]

    return build


def places(flagged=(), without_missing_record_error=False, failing_index=False):
    def build(world):
        classes = shop(world)
        for decimals in flagged:
            classes["Tipo_Pago"].create(moneda_cambio=True, decimales=decimals)
        if without_missing_record_error:
            del classes["Tipo_Pago"].DoesNotExist
        if failing_index:
            world.fail("index", "Tipo_Pago")
        return (classes["Tipo_Pago"],)

    return build


FLAGS_OFF = dict(ganancia_por_porcentaje=False, ganancia_por_precio=False, precio_otra_moneda=False,
                 descuento_por_porcentaje=False)
PRODUCT = dict(precio=D("100.00"), precio_moneda_cambio=D("2.50"), costo=D("80.00"), costo_moneda_cambio=D("2.00"),
               ganancia=D("25"), descuento_porcentaje=D("10"), descuento=D("0"), omitir_moneda_cambio=False)
COMPANY_SETTINGS = ("ganancia_por_porcentaje", "precio_otra_moneda", "ganancia_por_precio", "descuento_por_porcentaje")


def product_pricing(company=(), product=(), watched_company=(), untouched_company=(), watched_product=(),
                    untouched_product=()):
    def build(world):
        classes = shop(world, **dict(FLAGS_OFF, valor_cambiario=D("40.00"), **dict(company)))
        classes["Tipo_Pago"].create(moneda_cambio=True, decimales=2)
        settings = classes["Empresa"].objects.all()[0]
        world.log.clear()
        watch(settings, *watched_company)
        untouchable(settings, *untouched_company)
        item = classes["Producto"].create(**dict(PRODUCT, **dict(product)))
        watch(item, *watched_product)
        untouchable(item, *untouched_product)
        return item, classes["Empresa"], classes["Tipo_Pago"]

    return build


def purchase_costing(exchange=True, tasa=D("40.00"), exempt=False, watched_line=(), watched_purchase=(),
                     untouched_purchase=(), watched_product=()):
    def build(world):
        classes = shop(world, precio_otra_moneda=exchange, valor_cambiario=D("40.00"))
        purchase = classes["Compra"].create(uso_moneda_cambio=True, iva=D("12.00"))
        item = classes["Producto"].create(exento_iva=exempt, costo=D("1"), costo_moneda_cambio=D("1"))
        line = world.model("DetalleCompra").create(compra=purchase, producto=item, tasa=tasa, precio=D("400.00"),
                                                   precio_moneda_cambio=D("11.20"), exento_iva=None)
        watch(line, *watched_line)
        watch(purchase, *watched_purchase)
        untouchable(purchase, *untouched_purchase)
        watch(item, *watched_product)
        return line, classes["Empresa"]

    return build


def entry_pricing(exchange=True, porcentaje=D("10"), watched_entry=(), untouched_entry=(), watched_product=(),
                  untouched_product=()):
    def build(world):
        classes = shop(world, precio_otra_moneda=exchange, valor_cambiario=D("40.00"))
        item = classes["Producto"].create(precio=D("100.00"), precio_moneda_cambio=D("2.50"),
                                          omitir_moneda_cambio=False)
        watch(item, *watched_product)
        untouchable(item, *untouched_product)
        entry = classes["Precios"].create(producto=item, porcentaje=porcentaje, accion=1, precio=D("80.00"),
                                          precio_moneda_cambio=D("2.00"))
        watch(entry, *watched_entry)
        untouchable(entry, *untouched_entry)
        return entry, classes["Empresa"]

    return build


def posting(world):
    classes = shop(world)
    item = classes["Producto"].create()
    for _ in range(2):
        classes["Precios"].create(producto=item)
    return item, classes["Precios"]
