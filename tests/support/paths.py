"""Every path through each of the fourteen functions, as small worlds on the fake host.

`PATHS[function][path]` is `(build, error)`: `build(world)` stores the records of one path and
answers the call's arguments, `error` is the exception type the path ends in (its name for a
record class's own DoesNotExist; None when the call returns). The worlds come from the builders
and tables the per-function tests use (support.cases), so a path named here is one those tests
pin down value by value.

A `Replay` puts its world back as it was built before every call, so one world runs the same
path call after call: the leak checks, the soak and the thread test repeat calls that way.
"""

import decimal
import threading
from decimal import Decimal

import sender_control
from support.cases import numbering, pricing, purchase_settlement, sales_settlement, voiding
from support.fakehost import FakeCursor, FakeDateTimeModule, FakeTimezone, InjectedFault, World, exact, shop

D = Decimal


class WorldConnection(threading.local):
    """The host's connection for whatever world the calling thread is running."""

    world = None

    def cursor(self):
        return FakeCursor(self.world)


CONNECTION = WorldConnection()
# Bound once in the module's namespace (differential.namespace) around a run of replays.
FAKE_NAMES = dict(connection=CONNECTION, timezone=FakeTimezone, datetime=FakeDateTimeModule)


def failing(build, *fault, **options):
    """`build` with a host operation made to fail."""

    def with_fault(world):
        arguments = build(world)
        world.fail(*fault, **options)
        return arguments

    return with_fault


# --- invoice numbering --------------------------------------------------------------------

def numbered(company=None, lines=2, others=True, with_company=True, **sale):
    def build(world):
        classes = shop(world, with_company=with_company, **{**numbering.COMPANY, **(company or {})})
        if others:
            numbering.new_sale(classes, serie_factura="A", corr_factura=123, corr_nota_entrega=12,
                               serie_nota_credito="NC", corr_nota_credito=41, corr_devolucion=41)
            classes["VentaAnulada"].create(serie_factura="A", corr_factura=120, corr_nota_entrega=10)
        record = numbering.new_sale(classes, **sale)
        numbering.add_lines(classes, record, *[D(n + 1) for n in range(lines)])
        return record, classes["Empresa"], classes["Venta"], classes["VentaAnulada"], classes["DetalleVenta"]

    return build


INVOICE = numbered(generar_factura=True)
BOTH = numbered(generar_factura=True, generar_nota_entrega=True)
FACTURA_N = {
    "invoice": (INVOICE, None),
    "first-invoice-of-series": (numbered(others=False, generar_factura=True), None),
    "invoice-without-series": (numbered(dict(serie_factura=None), generar_factura=True), None),
    "invoice-and-delivery-note": (BOTH, None),
    "delivery-note": (numbered(generar_nota_entrega=True), None),
    "credit-note": (numbered(documento="Nota_Credito", generar_factura=True, nota_credito="", corr_factura=0,
                             serie_factura="0"), None),
    "return": (numbered(documento="Devolucion", devolucion=""), None),
    "nothing-asked": (numbered(), None),
    "already-invoiced": (numbered(generar_factura=True, documento="Factura", factura="A-000007"), None),
    "by-hand-number": (numbered(dict(nro_factura_manual=True), generar_factura=True, factura="0001234"), None),
    "by-hand-without-number": (numbered(dict(nro_factura_manual=True), generar_factura=True), None),
    "without-lines": (numbered(lines=0, generar_factura=True, generar_nota_entrega=True), None),
    "no-company": (numbered(with_company=False, generar_factura=True), IndexError),
    "series-not-text": (numbered(dict(serie_factura=5), generar_factura=True), TypeError),
    "first-counter-as-text": (numbered(dict(inicio_factura="500"), others=False, generar_factura=True), None),
    "counter-query-fails": (failing(INVOICE, "aggregate", "VentaAnulada"), InjectedFault),
    "series-filter-fails": (failing(INVOICE, "filter", "Venta"), InjectedFault),
    "voided-series-filter-fails": (failing(INVOICE, "filter", "VentaAnulada"), InjectedFault),
    "sale-save-fails": (failing(BOTH, "save", "Venta", 2), InjectedFault),
    "line-save-fails": (failing(INVOICE, "save", "DetalleVenta", 2), InjectedFault),
    "line-query-fails": (failing(INVOICE, "filter", "DetalleVenta"), InjectedFault),
    "line-iteration-fails": (failing(INVOICE, "yield", "DetalleVenta", 2), InjectedFault),
}


# --- sale payments and completion ---------------------------------------------------------

def unlinked(build, link):
    """`build` with the called record's `link` emptied."""

    def without_link(world):
        arguments = build(world)
        setattr(arguments[0], link, None)
        return arguments

    return without_link


def line_and_company(builder):
    """Setups for a builder that answers (classes, record, line): the call takes the line and the company."""

    def with_setup(**setup):
        def build(world):
            classes, _, line = builder(world, **setup)
            return line, classes["Empresa"]

        return build

    return with_setup


paying = line_and_company(sales_settlement.world_with_sale)


PAGOS_VENTAS = {case.id: (paying(**case.setup), None) for case in sales_settlement.CASES}
PAGOS_VENTAS.update({case.id: (paying(**case.setup), case.error) for case in sales_settlement.ERRORS})
PAGOS_VENTAS.update({
    "sale-save-fails": (failing(paying(tendered=D("120")), "save", "Venta"), InjectedFault),
    "tendered-as-text": (paying(tendered="100"), TypeError),
    "no-sale": (unlinked(paying(), "venta"), AttributeError),
})


def completing(debt=D("0"), document="Factura", **company):
    def build(world):
        classes = shop(world, **company)
        sale = classes["Venta"].create(deuda=debt, documento=document, concretada=False)
        return classes["DetallePago"].create(venta=sale), classes["Empresa"]

    return build


CONCRETAR_VENTAS = {
    "completed": (completing(D("0.00")), None),
    "still-owes": (completing(D("0.01")), None),
    "credit-note": (completing(document="Nota_Credito"), None),
    "completed-by-hand": (completing(concretar_venta_manual=True), None),
    "no-debt-value": (completing(None), None),
    "debt-as-text": (completing("0"), None),
    "no-company": (completing(with_company=False), IndexError),
    "no-sale": (unlinked(completing(), "venta"), AttributeError),
    "save-fails": (failing(completing(), "save", "Venta"), InjectedFault),
}


# --- stock given back on a deleted line ---------------------------------------------------

def deleted(origin, **line):
    return lambda world: voiding.deleted_line(world, origin, **line)


def stock_paths(origin):
    line = deleted(origin)
    return {
        "stock-moved-back": (line, None),
        "below-zero": (deleted(origin, stock=D("3")), None),
        "nothing-moved": (deleted(origin, quantity=D("0")), None),
        "stock-not-tracked": (deleted(origin, moves_stock=False), None),
        "no-product": (deleted(origin, producto=None), AttributeError),
        "quantity-not-a-number": (deleted(origin, quantity="5"), TypeError),
        "stock-as-text": (deleted(origin, stock="12"), TypeError),
        "first-adjustment-save-fails": (failing(line, "save", "DetalleAjusteEspecial"), InjectedFault),
        "reversal-save-fails": (failing(line, "save", "DetalleAjusteEspecial", 2), InjectedFault),
        "product-save-fails": (failing(line, "save", "Producto"), InjectedFault),
        "adjustment-create-fails": (failing(line, "create", "DetalleAjusteEspecial"), InjectedFault),
    }


UPDATE_STOCKS_DEL = stock_paths("venta")
UPDATE_STOCKS_DEL["credit-note-line"] = (deleted("venta", document="Nota_Credito"), None)
UPDATE_STOCKS_COMPRA_DEL = stock_paths("compra")


# --- voiding ------------------------------------------------------------------------------

def voided(lines=2, **sale):
    return lambda world: voiding.build_sale(world, lines, **sale)


def missing_sale(world):
    arguments = voiding.build_sale(world)
    world.records["Venta"].clear()
    return arguments


VOIDED = voided()
VENTAS_ANULADA_DEL = {
    "invoice-credited": (VOIDED, None),
    "invoice-without-lines": (voided(lines=0), None),
    "other-document": (voided(documento="Nota_Entrega"), None),
    "return-kept": (voided(documento="Devolucion"), None),
    "credit-note-kept": (voided(documento="Nota_Credito"), None),
    "undated-sale": (voided(fecha_venta=None, fecha_factura=None), None),
    "sale-date-as-text": (voided(fecha_venta="2026-01-01"), AttributeError),
    "missing-sale": (missing_sale, "DoesNotExist"),
    "voided-create-fails": (failing(VOIDED, "create", "VentaAnulada"), InjectedFault),
    "voided-save-fails": (failing(VOIDED, "save", "VentaAnulada"), InjectedFault),
    "credit-note-create-fails": (failing(VOIDED, "create", "Venta"), InjectedFault),
    "copy-statement-fails": (failing(VOIDED, "execute", None, 1), InjectedFault),
    "second-copy-statement-fails": (failing(VOIDED, "execute", None, 2), InjectedFault),
    "cursor-fails": (failing(VOIDED, "cursor-enter"), InjectedFault),
    "credit-note-save-fails": (failing(VOIDED, "save", "Venta"), InjectedFault),
    "line-query-fails": (failing(VOIDED, "filter", "DetalleVenta"), InjectedFault),
    "credit-line-save-fails": (failing(VOIDED, "save", "IngresoVenta", 2), InjectedFault),
    "credit-line-create-fails": (failing(VOIDED, "create", "IngresoVenta"), InjectedFault),
}


# --- purchases ----------------------------------------------------------------------------

def purchase_paying(flag=False, paid=D("200"), unit_rate=D("1"), debt=D("300"), **company):
    def build(world):
        classes = shop(world, **{"valor_cambiario": D("40"), **company})
        return purchase_settlement.purchase_payment(world, classes, flag, paid, unit_rate, debt), classes["Empresa"]

    return build


PAGOS_COMPRAS = {case.id: (purchase_paying(case.flag, case.paid, case.unit_rate, case.debt), None)
                 for case in purchase_settlement.PAYMENTS}
PAGOS_COMPRAS.update({
    "exchange-without-company": (purchase_paying(True, D("-1"), D("40"), with_company=False), None),
    "no-company": (purchase_paying(with_company=False), IndexError),
    "company-rate-zero": (purchase_paying(valor_cambiario=D("0")), decimal.DivisionByZero),
    "company-rate-empty": (purchase_paying(valor_cambiario=None), TypeError),
    "no-payment-type": (unlinked(purchase_paying(), "tipo_pago"), AttributeError),
    "no-purchase": (unlinked(purchase_paying(paid=D("-1")), "compra"), AttributeError),
    "paid-as-text": (purchase_paying(paid="200"), TypeError),
})


def purchase_owing(debt=D("0")):
    def build(world):
        _, line = purchase_settlement.owing(world, debt)
        return (line,)

    return build


CONCRETAR_COMPRAS = {case.id: (purchase_owing(case.debt), None) for case in purchase_settlement.COMPLETIONS}
CONCRETAR_COMPRAS.update({
    "no-purchase": (unlinked(purchase_owing(), "compra"), AttributeError),
    "debt-as-text": (purchase_owing("0"), None),
    "save-fails": (failing(purchase_owing(), "save", "Compra"), InjectedFault),
})


costed = line_and_company(pricing.purchase_line)


MONEDA_CAMBIARIA_COMPRAS = {case.id: (costed(**case.setup), None) for case in pricing.COSTINGS}
MONEDA_CAMBIARIA_COMPRAS.update({
    "no-company": (costed(with_company=False, **pricing.PURCHASE_IN_EXCHANGE), IndexError),
    "exchange-empty-iva": (costed(**{**pricing.PURCHASE_IN_EXCHANGE, "iva": None}), TypeError),
    "exchange-empty-rate": (costed(**{**pricing.PURCHASE_IN_EXCHANGE, "tasa": None}), TypeError),
    "local-empty-iva": (costed(**{**pricing.PURCHASE_IN_LOCAL, "iva": None}), TypeError),
    "no-product": (unlinked(costed(**pricing.PURCHASE_IN_EXCHANGE), "producto"), AttributeError),
    "no-purchase": (unlinked(costed(**pricing.PURCHASE_IN_EXCHANGE), "compra"), AttributeError),
    "product-save-fails": (failing(costed(**pricing.PURCHASE_IN_EXCHANGE), "save", "Producto"), InjectedFault),
})


# --- pricing ------------------------------------------------------------------------------

def places(*payment_types, error=None):
    def build(world):
        classes = shop(world)
        for flagged, decimals in payment_types:
            classes["Tipo_Pago"].create(moneda_cambio=flagged, decimales=decimals)
        if error is not None:
            world.fail("filter", "Tipo_Pago", error=error(classes))
        return (classes["Tipo_Pago"],)

    return build


DECIMALES_MC = {
    "no-payment-types": (places(), None),
    "none-flagged": (places((False, 5)), None),
    "flagged": (places((False, 5), (True, 3), (True, 4)), None),
    "vanished-payment-type": (places((True, 4), error=lambda c: c["Tipo_Pago"].DoesNotExist("gone")), None),
    "query-fails": (places((True, 4), error=lambda c: InjectedFault("database down")), InjectedFault),
    "other-class-missing-record": (places(error=lambda c: c["Producto"].DoesNotExist("other")), "DoesNotExist"),
}


def product_priced(company=None, with_company=True, payment_type=None, **product):
    def build(world):
        classes = pricing.pricing_shop(world, **(company or {})) if with_company else shop(world, with_company=False)
        if payment_type is not None:
            classes["Tipo_Pago"].create(moneda_cambio=True, decimales=payment_type)
        record = classes["Producto"].create(**dict(pricing.PRODUCT, **product))
        return record, classes["Empresa"], classes["Tipo_Pago"]

    return build


MONEDAS_CAMBIARIA = {case.id: (product_priced(case.company, **case.entered), None) for case in pricing.PRODUCT_CASES}
MONEDAS_CAMBIARIA.update({
    "margin-at-currency-places": (product_priced(dict(pricing.COST_EXCHANGE, **pricing.MARGIN), payment_type=3,
                                                 costo_moneda_cambio=D("1.00"), ganancia=D("30")), None),
    "no-company": (product_priced(with_company=False), IndexError),
    "absent-rate": (product_priced(dict(valor_cambiario=None)), TypeError),
    "empty-rate": (product_priced(dict(valor_cambiario="")), TypeError),
    "places-query-fails": (failing(product_priced(), "filter", "Tipo_Pago", error=InjectedFault("down")),
                           InjectedFault),
})


def entry_priced(company=None, product=None, with_company=True, **entry):
    def build(world):
        if with_company:
            classes = pricing.pricing_shop(world, **dict(dict(precio_otra_moneda=True), **(company or {})))
        else:
            classes = shop(world, with_company=False)
        item = classes["Producto"].create(**{**pricing.PRODUCT, "precio": D("100.00"),
                                             "precio_moneda_cambio": D("2.50"), **(product or {})})
        fields = dict(producto=item, porcentaje=D("10"), accion=1, precio=D("1"),
                      precio_moneda_cambio=D("1"))
        return classes["Precios"].create(**dict(fields, **entry)), classes["Empresa"]

    return build


PRECIOS_PRODUCTOS = {case.id: (entry_priced(case.company, case.product, case.entry), None) for case in pricing.ENTRY_CASES}
PRECIOS_PRODUCTOS.update({
    "no-company": (entry_priced(with_company=False), IndexError),
    "no-product": (unlinked(entry_priced(), "producto"), AttributeError),
    "percentage-not-a-number": (entry_priced(porcentaje="10"), TypeError),
})


def posted(entries=3):
    def build(world):
        classes = shop(world)
        product, other = classes["Producto"].create(), classes["Producto"].create()
        for n in range(entries):
            classes["Precios"].create(producto=product if n % 2 == 0 else other)
            classes["Precios"].create(producto=product)
        return product, classes["Precios"]

    return build


POSTED = posted()
POST_PRODUCTOS = {
    "entries-stored-again": (POSTED, None),
    "no-entries": (posted(0), None),
    "query-fails": (failing(POSTED, "filter", "Precios"), InjectedFault),
    "first-save-fails": (failing(POSTED, "save", "Precios"), InjectedFault),
    "later-save-fails": (failing(POSTED, "save", "Precios", 2), InjectedFault),
    "iteration-fails": (failing(POSTED, "yield", "Precios", 3), InjectedFault),
}


def quoted(with_company=True, **product):
    def build(world):
        classes = shop(world, with_company=with_company, valor_cambiario=D("40.00"))
        item = classes["Producto"].create(**dict(pricing.QUOTED, **product))
        return classes["DetallePago"].create(producto=item, **pricing.LINE), classes["Empresa"]

    return build


PRECIO_COTIZAS = {case.id: (quoted(**case.product), None) for case in pricing.QUOTATION_CASES}
PRECIO_COTIZAS.update({
    "blocked-without-company": (quoted(with_company=False, bloqueado=True), None),
    "no-company": (quoted(with_company=False), IndexError),
    "no-product": (unlinked(quoted(), "producto"), AttributeError),
    "stock-not-a-number": (quoted(stock="10"), TypeError),
})


# Every function that reads the company record fails with the query that reads it.
for table, build in [
    (FACTURA_N, INVOICE), (PAGOS_VENTAS, paying()), (CONCRETAR_VENTAS, completing()), (PAGOS_COMPRAS, purchase_paying()),
    (PRECIO_COTIZAS, quoted()), (MONEDAS_CAMBIARIA, product_priced()), (MONEDA_CAMBIARIA_COMPRAS, costed()),
    (PRECIOS_PRODUCTOS, entry_priced()),
]:
    table["company-query-fails"] = (failing(build, "all", "Empresa"), InjectedFault)

PATHS = {
    "facturaN": FACTURA_N,
    "pagos_ventas": PAGOS_VENTAS,
    "concretar_ventas": CONCRETAR_VENTAS,
    "update_stocks_del": UPDATE_STOCKS_DEL,
    "ventas_anulada_del": VENTAS_ANULADA_DEL,
    "pagos_compras": PAGOS_COMPRAS,
    "concretar_compras": CONCRETAR_COMPRAS,
    "update_stocks_compra_del": UPDATE_STOCKS_COMPRA_DEL,
    "precio_cotizas": PRECIO_COTIZAS,
    "decimales_mc": DECIMALES_MC,
    "monedas_cambiaria": MONEDAS_CAMBIARIA,
    "moneda_cambiaria_compras": MONEDA_CAMBIARIA_COMPRAS,
    "precios_productos": PRECIOS_PRODUCTOS,
    "post_productos": POST_PRODUCTOS,
}

ALL_PATHS = [(function, path) for function, paths in PATHS.items() for path in paths]


class Replay:
    """One path on a world of its own, put back as it was built before every call."""

    def __init__(self, function, path):
        build, self.error = PATHS[function][path]
        self.path = path
        self.function = getattr(sender_control, function)
        self.world = World()
        self.arguments = build(self.world)
        world = self.world
        self.stored = {name: list(records) for name, records in world.records.items()}
        self.fields = [(record, dict(record.__dict__)) for records in self.stored.values() for record in records]
        self.next_id = dict(world.next_id)

    def reset(self):
        world = self.world
        for name, records in self.stored.items():
            world.records[name][:] = records
        for record, fields in self.fields:
            record.__dict__.clear()
            record.__dict__.update(fields)
        world.next_id.clear()
        world.next_id.update(self.next_id)
        world.log.clear()
        for fault in world.faults:
            fault.seen = 0
            fault.error.__traceback__ = fault.error.__context__ = None

    def call(self):
        """One call on the world as built; the error a path ends in is caught and checked."""
        self.reset()
        CONNECTION.world = self.world
        try:
            self.function(*self.arguments)
        except Exception as error:
            if not self.ends_in(error):
                raise
        else:
            assert self.error is None, f"returned where it should raise {self.error}"

    def ends_in(self, error):
        expected = self.error
        return expected is not None and (type(error).__name__ == expected if isinstance(expected, str)
                                         else type(error) is expected)

    def outcome(self):
        """What one call answers and leaves: its result or error, every record and the host log."""
        self.reset()
        CONNECTION.world = self.world
        try:
            result = ("result", exact(self.function(*self.arguments)))
        except Exception as error:
            result = ("error", type(error).__name__, str(error))
        return result, self.world.snapshot(), list(self.world.log)

    def involved(self):
        """The records, their classes and managers, their field values and the arguments."""
        objects = [*self.arguments, *self.world.faults, *(fault.error for fault in self.world.faults)]
        for record, fields in self.fields:
            objects += [record, type(record), type(record).objects, type(record).DoesNotExist, *fields.values()]
        unique = {id(o): o for o in objects if not isinstance(o, (bool, type(None))) and not _small_int(o)}
        return list(unique.values())


def _small_int(value):
    return type(value) is int and -5 <= value <= 256
