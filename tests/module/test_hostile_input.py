"""Every function on records that hold anything, lack fields, lose links or fail half-way.

Each example draws a plan: sensible field values for the records a call reads, a few fields
spoiled with hostile values (odd numbers, text, objects and host texts and numbers whose
comparisons, truth, conversions, arithmetic or length raise) or left out, and at most one of
each of these: a failing host operation (a query, its truth test, indexing or iteration half-way,
a creation, a save, a statement), a link that raises when read, a field that refuses to be set,
an argument that is not what the host passes, an odd missing-record error on the payment-type
class, a database cursor whose exit swallows an error or answers oddly, and decimal arithmetic
at another precision with other signals raising. The same plan is built twice and run through
the native module and its plain-Python rendering, which must agree on the result or the error
type, on every record left behind and on the host operations asked for; an error that leaves
the module carries one trace entry naming the function.
"""

import datetime
import decimal
import os
from decimal import Decimal

import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

from support.checks import assert_traced, trace_entries
from support.differential import compare
from support.fakehost import InjectedFault, Record, exact

D = Decimal
# A short run in every test run; `make fuzz` asks for the long one.
EXAMPLES = int(os.environ.get("SHOP_FUZZ_EXAMPLES", "100"))


class HostileError(Exception):
    """What a hostile field value raises."""


FORWARD = ("__add__", "__sub__", "__mul__", "__truediv__", "__neg__")
REFLECTED = ("__radd__", "__rsub__", "__rmul__", "__rtruediv__")


class Hostile:
    """A field value one of whose operations raises (equality, truth, conversion, order, arithmetic,
    length) or whose comparisons answer neither true nor false. Operations come apart (equal and
    unequal, less and less-or-equal, forward and reflected arithmetic), so that an operation asked
    in another form or order shows."""

    RAISING = {
        "eq": ("__eq__",),
        "ne": ("__ne__",),
        "bool": ("__bool__",),
        "float": ("__float__", "__int__", "__index__"),
        "str": ("__str__", "__format__"),
        "lt": ("__lt__", "__gt__"),
        "le": ("__le__", "__ge__"),
        "arith": FORWARD,
        "rarith": REFLECTED,
        "len": ("__len__",),
        "vague": ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__"),
    }

    def __new__(cls, kind, base=object, value=None):
        hostile = _HOSTILE_KINDS[kind, base]
        return object.__new__(hostile) if base is object else base.__new__(hostile, value)

    def __init__(self, kind, base=object, value=None):
        self.kind = kind

    def __repr__(self):
        if type(self).__mro__[2] is object:
            return f"Hostile({self.kind!r})"
        return f"Hostile({self.kind!r}, {type(self).__mro__[2].__repr__(self)})"


def _raiser(operation):
    def method(self, *args):
        raise HostileError(f"{operation} of a hostile {self.kind} value")
    return method


def _vague(operation):
    # A comparison that answers neither true nor false: its truth raises when it is asked.
    def method(self, *args):
        return Hostile("bool")
    return method


# Plain objects, and texts and numbers of the host's own types whose one operation raises: the
# module must ask the operation of the value itself, as the host does, never a shortcut of its type.
BASES = {object: None, str: "Venta", int: 5, float: 2.5, Decimal: D("40.00")}
_HOSTILE_KINDS = {
    (kind, base): type(f"Hostile_{kind}_{base.__name__}", (Hostile, base) if base is not object else (Hostile,),
                       {"__hash__": base.__hash__,
                        **{op: (_vague if kind == "vague" else _raiser)(op) for op in operations}})
    for kind, operations in Hostile.RAISING.items()
    for base in BASES
}


class UnprintableError(Exception):
    """A host error whose text cannot be made."""

    def __str__(self):
        raise HostileError("the error's own text")


class AnswersForEveryError(type):
    def __instancecheck__(cls, value):
        return True


class EveryError(Exception, metaclass=AnswersForEveryError):
    """A missing-record error class that claims every error as its own."""


# What a payment-type class may hold as its missing-record error: not an error class, a class
# that claims every error, a tuple of classes, not a class at all.
MISSING_ERRORS = [(int,), (EveryError,), ((KeyError, InjectedFault),), (None,), ("DoesNotExist",)]
MISSING = type("Missing", (), {"__repr__": lambda self: "<missing>"})()  # a field the record lacks
WHEN = datetime.datetime(2026, 3, 2, 13, 30, 45, tzinfo=datetime.timezone.utc)

ODD = st.sampled_from([
    None, True, False, 0, 1, -1, 2**80, 0.1, -0.0, float("nan"), float("inf"), float("-inf"),
    D("NaN"), D("-NaN"), D("sNaN"), D("-sNaN"), D("Infinity"), D("-Infinity"), D("-0"), D("1E+999999"),
    D("1E-999999"), D("0E-30"), "", "texto", "None", "Venta", b"\x00", (), [], {}, object,
    datetime.datetime(2026, 3, 2, 13, 30), WHEN, datetime.date(2026, 3, 2),
    datetime.timedelta(0),
])
HOSTILE_OBJECTS = st.sampled_from([Hostile(kind) for kind in Hostile.RAISING])
HOSTILE_SUBCLASSES = st.sampled_from([Hostile(kind, base, value) for kind in Hostile.RAISING
                                      for base, value in BASES.items() if base is not object])
HOSTILE = st.one_of(ODD, HOSTILE_OBJECTS, HOSTILE_SUBCLASSES)
SPOILED = st.one_of(HOSTILE, st.just(MISSING))

AMOUNT = st.sampled_from([D("0"), D("-1"), D("0.50"), D("1"), D("2.20"), D("2.50"), D("40.00"), D("99.99"),
                          D("100"), D("100.00"), D("150"), 0, 3, 100])
RATE = st.sampled_from([D("0"), D("1"), D("0.5"), D("2"), D("35.00"), D("40.00"), 40])
PERCENT = st.sampled_from([D("0"), D("10"), D("16.00"), D("50"), D("100"), D("120"), D("-5"), 12])
FLAG = st.sampled_from([True, True, False, 1, 0])
KIND = st.sampled_from(["Venta", "Venta", "Factura", "Nota_Entrega", "Nota_Credito", "Devolucion"])
SERIES = st.sampled_from([None, "", "A", "-X"])
NUMBER = st.sampled_from([None, "", "A-000007"])
COUNTER = st.sampled_from([None, 0, 1, 5, 123, 999999])
TEXT = st.sampled_from(["ana", "V-12345678", "rcv-1", ""])
DATE = st.sampled_from([None, WHEN])
PLACES = st.sampled_from([0, 2, 4])


def role(model, count=1, links=None, **fields):
    """A record kind of a call: its class, how many copies, its links (to other roles) and fields."""
    return dict(model=model, count=(count, count) if isinstance(count, int) else count, links=links or {},
                fields=fields)


# Each call's records, built in this order, and its arguments from them.
LAYOUTS = {
    "facturaN": dict(
        roles=dict(
            company=role("Empresa", nro_factura_manual=FLAG, serie_factura=SERIES, inicio_factura=COUNTER,
                         serie_nota_credito=SERIES, inicio_nota_credito=COUNTER),
            other=role("Venta", (0, 3), serie_factura=SERIES, corr_factura=COUNTER, corr_nota_entrega=COUNTER,
                       serie_nota_credito=SERIES, corr_nota_credito=COUNTER, corr_devolucion=COUNTER),
            voided=role("VentaAnulada", (0, 2), serie_factura=SERIES, corr_factura=COUNTER,
                        corr_nota_entrega=COUNTER),
            sale=role("Venta", documento=KIND, documento1=KIND, generar_factura=FLAG, generar_nota_entrega=FLAG,
                      factura=NUMBER, nota_credito=NUMBER, devolucion=NUMBER),
            line=role("DetalleVenta", (0, 3), links=dict(venta="sale"), cantidad_real=AMOUNT),
        ),
        arguments=("sale", "Empresa", "Venta", "VentaAnulada", "DetalleVenta"),
    ),
    "pagos_ventas": dict(
        roles=dict(
            company=role("Empresa", valor_cambiario=RATE, generar_factura_pospago=FLAG),
            sale=role("Venta", deuda=AMOUNT, deuda_mc=AMOUNT, total_mc=AMOUNT, pagado_mc=AMOUNT,
                      generar_factura=FLAG),
            kind=role("Tipo_Pago", moneda_cambio=FLAG, tasa_recibo=RATE),
            variation=role("Variante", (0, 1), porcentaje=PERCENT),
            line=role("DetallePago", links=dict(venta="sale", tipo_pago="kind", variante="variation"),
                      monto_tipo_pago=AMOUNT),
        ),
        arguments=("line", "Empresa"),
    ),
    "concretar_ventas": dict(
        roles=dict(
            company=role("Empresa", concretar_venta_manual=FLAG),
            sale=role("Venta", deuda=AMOUNT, documento=KIND, concretada=FLAG),
            line=role("DetallePago", links=dict(venta="sale")),
        ),
        arguments=("line", "Empresa"),
    ),
    "ventas_anulada_del": dict(
        roles=dict(
            sale=role("Venta", documento=KIND, documento1=KIND, fecha_venta=DATE, fecha_modificado=DATE,
                      fecha_factura=DATE, modalidad=TEXT, cedula=TEXT, iva=PERCENT, concretada=FLAG,
                      creado_por=TEXT, modificado_por=TEXT, corr_factura=COUNTER, serie_factura=SERIES,
                      factura=NUMBER, eliminado_por_id=COUNTER, vuelto=AMOUNT, retencion_iva=PERCENT,
                      comprobante=TEXT, corr_control=COUNTER, serie_control=SERIES, nro_control=NUMBER,
                      fecha_comprobante=DATE, generar_factura=FLAG, generar_nota_entrega=FLAG,
                      fecha_nota_entrega=DATE, nota_entrega=COUNTER, corr_nota_entrega=COUNTER),
            line=role("DetalleVenta", (0, 3), links=dict(venta="sale"), categoria=TEXT, producto=TEXT,
                      cantidad=AMOUNT, precio=AMOUNT, precio_moneda_cambio=AMOUNT, rcv=TEXT, exento_iva=FLAG,
                      descuento=AMOUNT, cantidad_fact=AMOUNT),
        ),
        arguments=("sale", "Venta", "VentaAnulada", "Empresa", "IngresoVenta", "DetalleVenta", "DetallePago"),
    ),
    "pagos_compras": dict(
        roles=dict(
            company=role("Empresa", valor_cambiario=RATE),
            purchase=role("Compra", deuda=AMOUNT),
            kind=role("Tipo_Pago", moneda_cambio=FLAG),
            line=role("DetallePagoCompra", links=dict(compra="purchase", tipo_pago="kind"),
                      monto_tipo_pago=AMOUNT, valor_tipo_pago=RATE),
        ),
        arguments=("line", "Empresa"),
    ),
    "concretar_compras": dict(
        roles=dict(
            purchase=role("Compra", deuda=AMOUNT, concretada=FLAG),
            line=role("DetallePagoCompra", links=dict(compra="purchase")),
        ),
        arguments=("line",),
    ),
    "precio_cotizas": dict(
        roles=dict(
            company=role("Empresa", valor_cambiario=RATE),
            product=role("Producto", bloqueado=FLAG, precio=AMOUNT, precio_moneda_cambio=AMOUNT, descuento=AMOUNT,
                         exento_iva=FLAG, stock=AMOUNT, mueve_stock=FLAG),
            line=role("DetalleCotiza", links=dict(producto="product"), cantidad=AMOUNT),
        ),
        arguments=("line", "Empresa"),
    ),
    "decimales_mc": dict(
        roles=dict(kind=role("Tipo_Pago", (0, 3), moneda_cambio=FLAG, decimales=PLACES)),
        arguments=("Tipo_Pago",),
    ),
    "monedas_cambiaria": dict(
        roles=dict(
            company=role("Empresa", valor_cambiario=RATE, ganancia_por_porcentaje=FLAG, ganancia_por_precio=FLAG,
                         precio_otra_moneda=FLAG, descuento_por_porcentaje=FLAG),
            kind=role("Tipo_Pago", (0, 2), moneda_cambio=FLAG, decimales=PLACES),
            product=role("Producto", precio=AMOUNT, precio_moneda_cambio=AMOUNT, costo=AMOUNT,
                         costo_moneda_cambio=AMOUNT, ganancia=PERCENT, descuento_porcentaje=PERCENT,
                         omitir_moneda_cambio=FLAG),
        ),
        arguments=("product", "Empresa", "Tipo_Pago"),
    ),
    "moneda_cambiaria_compras": dict(
        roles=dict(
            company=role("Empresa", precio_otra_moneda=FLAG, valor_cambiario=RATE),
            purchase=role("Compra", uso_moneda_cambio=FLAG, iva=PERCENT),
            product=role("Producto", exento_iva=FLAG, costo=AMOUNT, costo_moneda_cambio=AMOUNT),
            line=role("DetalleCompra", links=dict(compra="purchase", producto="product"), tasa=RATE,
                      precio=AMOUNT, precio_moneda_cambio=AMOUNT),
        ),
        arguments=("line", "Empresa"),
    ),
    "precios_productos": dict(
        roles=dict(
            company=role("Empresa", valor_cambiario=RATE, precio_otra_moneda=FLAG),
            product=role("Producto", precio=AMOUNT, precio_moneda_cambio=AMOUNT, omitir_moneda_cambio=FLAG),
            entry=role("Precios", links=dict(producto="product"), porcentaje=PERCENT,
                       accion=st.sampled_from([1, 2, 0]), precio=AMOUNT, precio_moneda_cambio=AMOUNT),
        ),
        arguments=("entry", "Empresa"),
    ),
    "post_productos": dict(
        roles=dict(
            product=role("Producto"),
            stranger=role("Producto"),
            entry=role("Precios", (0, 3), links=dict(producto="product"), porcentaje=PERCENT),
            other=role("Precios", (0, 2), links=dict(producto="stranger"), porcentaje=PERCENT),
        ),
        arguments=("product", "Precios"),
    ),
}
STOCK_LINE = dict(cantidad=AMOUNT, precio=AMOUNT, precio_moneda_cambio=AMOUNT, tasa=RATE, rcv=TEXT,
                  exento_iva=FLAG, descuento=AMOUNT, stock_actual=AMOUNT, fecha_ajuste=DATE)
LAYOUTS["update_stocks_del"] = dict(
    roles=dict(
        product=role("Producto", mueve_stock=FLAG, stock=AMOUNT),
        sale=role("Venta", documento=KIND),
        line=role("DetalleVenta", links=dict(venta="sale", producto="product"), **STOCK_LINE),
    ),
    arguments=("line", "DetalleAjusteEspecial"),
)
LAYOUTS["update_stocks_compra_del"] = dict(
    roles=dict(
        product=role("Producto", mueve_stock=FLAG, stock=AMOUNT),
        purchase=role("Compra"),
        line=role("DetalleCompra", links=dict(compra="purchase", producto="product"), **STOCK_LINE),
    ),
    arguments=("line", "DetalleAjusteEspecial"),
)

# Host errors a failing operation or link may raise: by name, made afresh for each world.
ERRORS = ("injected", "attribute", "type", "lookup", "unprintable", "missing Tipo_Pago", "missing Venta",
          "missing Producto")
SIGNALS = (decimal.InvalidOperation, decimal.DivisionByZero, decimal.Overflow, decimal.Underflow, decimal.Inexact,
           decimal.Rounded, decimal.Subnormal, decimal.Clamped, decimal.FloatOperation)
# Fields that some function writes: one of them may refuse to be set.
WRITTEN = ("documento", "documento1", "generar_factura", "factura", "serie_factura", "corr_factura", "fecha_factura",
           "cantidad_fact", "cantidad_nota", "nota_entrega", "corr_nota_entrega", "fecha_nota_entrega",
           "nota_credito", "serie_nota_credito", "corr_nota_credito", "devolucion", "corr_devolucion", "monto",
           "monto_tipo_pago", "monto_moneda_cambio", "pagovariante", "pagovariante_mc", "vuelto", "concretada",
           "stock", "precio", "precio_moneda_cambio", "costo", "costo_moneda_cambio", "ganancia", "descuento",
           "tasa", "exento_iva", "cantidad")
OPERATIONS = ("all", "get", "filter", "aggregate", "yield", "create", "save", "cursor-enter", "execute",
              "cursor-exit", "truth", "index")


def make_error(name, classes):
    if name.startswith("missing "):
        model = name.split()[1]
        return classes[model].DoesNotExist(f"{model} matching query does not exist.")
    return {"injected": InjectedFault, "attribute": AttributeError, "type": TypeError, "lookup": LookupError,
            "unprintable": UnprintableError}[name](f"{name} error of the host")


@st.composite
def plans(draw, layout, spoiling=True):
    """Field values per record, the spoiled fields, the failing operation and the broken link;
    without `spoiling`, only the field values."""
    records, spoilable, links = {}, [], []
    for name, spec in layout["roles"].items():
        low, high = spec["count"]
        copies = draw(st.integers(low, high))
        records[name] = [{field: draw(values) for field, values in spec["fields"].items()} for _ in range(copies)]
        spoilable += [(name, field) for field in (*spec["fields"], *spec["links"])]
        links += [(name, link) for link in spec["links"]]
        if spec["count"] == (1, 1):
            spoilable.append((name, "id"))
    if not spoiling:
        return dict(records=records, spoils=[], fault=None, broken=None, frozen=None, argument=None, context=None,
                    missing_error=None, exit_answer=False)
    spoils = draw(st.lists(st.tuples(st.sampled_from(spoilable), st.integers(0, 2), SPOILED), max_size=3))
    fault = draw(st.none() | st.tuples(st.sampled_from(OPERATIONS), st.integers(1, 4), st.sampled_from(ERRORS)))
    broken = draw(st.none() | st.tuples(st.sampled_from(links), st.sampled_from(ERRORS))) if links else None
    frozen = draw(st.none() | st.tuples(st.sampled_from(list(layout["roles"])), st.sampled_from(WRITTEN),
                                         st.sampled_from(ERRORS)))
    argument = draw(st.none() | st.tuples(st.integers(0, len(layout["arguments"]) - 1), HOSTILE))
    missing_error = draw(st.none() | st.sampled_from(MISSING_ERRORS))
    exit_answer = draw(st.sampled_from([False, True, 1, "", None, Hostile("bool")]))
    context = draw(st.none() | st.tuples(st.sampled_from([1, 3, 28, 100]), st.sets(st.sampled_from(SIGNALS))))
    return dict(records=records, spoils=spoils, fault=fault, broken=broken, frozen=frozen, argument=argument,
                context=context, missing_error=missing_error, exit_answer=exit_answer)


def build(world, layout, plan):
    """Builds the plan's records in `world`; answers the call's arguments."""
    classes = {}
    for spec in layout["roles"].values():
        classes.setdefault(spec["model"], world.model(spec["model"]))
    for model in ("Empresa", "Venta", "VentaAnulada", "DetalleVenta", "IngresoVenta", "DetallePago",
                  "DetalleAjusteEspecial", "Tipo_Pago", "Precios", "Producto", "Compra"):
        classes.setdefault(model, world.model(model))
    built = {}
    for name, spec in layout["roles"].items():
        built[name] = []
        for fields in plan["records"][name]:
            linked = {link: (built[target] or [None])[0] for link, target in spec["links"].items()}
            built[name].append(classes[spec["model"]].create(**linked, **fields))
    for (name, field), copy, value in plan["spoils"]:
        if built[name]:
            record = built[name][copy % len(built[name])]
            if value is MISSING:
                record.__dict__.pop(field, None)
            else:
                record.__dict__[field] = value
    if plan["broken"]:
        (name, link), error = plan["broken"]
        for record in built[name]:
            world.break_link(record, link, make_error(error, classes))
    if plan["frozen"]:
        name, field, error = plan["frozen"]
        for record in built[name]:
            world.freeze(record, field, make_error(error, classes))
    if plan["fault"]:
        operation, nth, error = plan["fault"]
        world.fail(operation, nth=nth, error=make_error(error, classes))
    world.exit_answer = plan["exit_answer"]
    if plan["missing_error"]:
        classes["Tipo_Pago"].DoesNotExist = plan["missing_error"][0]
    arguments = [built[name][0] if name in built else classes[name] for name in layout["arguments"]]
    if plan["argument"]:
        index, value = plan["argument"]
        arguments[index] = value
    return arguments


def module_entries(error):
    return [name for name, _, _ in trace_entries(error) if name.startswith("sender_control.")]


def agree(function, layout, plan):
    """Both implementations agree on the plan, and an error leaves the module traced once."""
    with decimal.localcontext() as context:
        if plan["context"]:
            # The host's decimal arithmetic at another precision, with other signals raising.
            context.prec, trapped = plan["context"]
            context.traps = {signal: signal in trapped for signal in SIGNALS}
        native = compare(function, lambda world: build(world, layout, plan))
    error = native["error"]
    event(f"{native['result'][0]} {native['result'][1] if error else ''}".strip())
    if error is None:
        return
    if function == "monedas_cambiaria" and module_entries(error) == [
            "sender_control.monedas_cambiaria", "sender_control.decimales_mc"]:
        return  # the places are asked through the module's namespace, a call with its own entry
    assert_traced(error, function)


@pytest.mark.parametrize("function", sorted(LAYOUTS))
@settings(max_examples=EXAMPLES, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data())
def test_hostile_records_never_part_the_module_from_its_rendering(function, data):
    layout = LAYOUTS[function]
    agree(function, layout, data.draw(plans(layout), label="plan"))


FIELDS = [(function, name, field) for function, layout in sorted(LAYOUTS.items())
          for name, spec in layout["roles"].items() for field in (*spec["fields"], *spec["links"])]


# Every field in turn holds each hostile value, over sensible records, so that no field is left
# to the chance of being drawn.
@pytest.mark.parametrize("function, name, field", FIELDS, ids=[f"{f}-{n}.{x}" for f, n, x in FIELDS])
@settings(max_examples=max(10, EXAMPLES // 10), suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data())
def test_each_field_may_hold_anything(function, name, field, data):
    layout = LAYOUTS[function]
    plan = data.draw(plans(layout, spoiling=False), label="records")
    value = data.draw(SPOILED, label="value")
    plan["spoils"] = [((name, field), data.draw(st.integers(0, 2), label="copy"), value)]
    agree(function, layout, plan)


@pytest.mark.parametrize("value, operation, raised", [
    (Hostile("eq"), lambda v: v == 0, HostileError),
    (Hostile("eq"), lambda v: v * D("2"), TypeError),
    (Hostile("lt"), lambda v: 1 > v, HostileError),
    (Hostile("lt"), lambda v: v <= 1, TypeError),
    (Hostile("bool"), bool, HostileError),
    (Hostile("float"), float, HostileError),
    (Hostile("str"), str, HostileError),
    (Hostile("arith"), lambda v: v * D("2"), HostileError),
    (Hostile("arith"), lambda v: D("2") * v, TypeError),
    (Hostile("rarith"), lambda v: D("2") * v, HostileError),
    (Hostile("ne", str, "Venta"), lambda v: v != "Venta", HostileError),
    (Hostile("len", str, "Venta"), len, HostileError),
    (Hostile("float", float, 2.5), float, HostileError),
    (Hostile("vague"), lambda v: v == 0, None),
    (Hostile("vague"), lambda v: bool(v < 0), HostileError),
    (Hostile("arith", Decimal, D("40.00")), lambda v: v * 2, HostileError),
], ids=lambda case: repr(case) if isinstance(case, Hostile) else None)
def test_a_hostile_value_raises_only_where_it_is_hostile(value, operation, raised):
    if raised is None:
        assert isinstance(operation(value), Hostile)
        return
    with pytest.raises(raised):
        operation(value)


def test_a_hostile_text_or_number_is_still_the_host_value_elsewhere():
    text, amount = Hostile("eq", str, "Venta"), Hostile("lt", Decimal, D("40.00"))
    assert isinstance(text, str) and text.upper() == "VENTA" and repr(text) == "Hostile('eq', 'Venta')"
    assert amount * 2 == D("80.00") and str(amount) == "40.00" and hash(text) == hash("Venta")


def test_a_broken_field_raises_for_its_record_only(world):
    cls = world.model("DetalleVenta")
    sale = world.model("Venta").create()
    broken, whole = cls.create(venta=sale, cantidad=D("1")), cls.create(venta=sale, cantidad=D("2"))
    world.break_link(broken, "venta", KeyError("gone"))
    world.freeze(broken, "cantidad", TypeError("read-only"))
    with pytest.raises(KeyError):
        broken.venta
    with pytest.raises(TypeError):
        broken.cantidad = D("3")
    whole.cantidad = D("4")
    assert whole.venta is sale and broken.cantidad == D("1") and isinstance(whole, Record)
    assert broken.fields()["venta"] == ("record", "Venta", sale.id) and whole.fields()["cantidad"] == exact(D("4"))
