"""Pricing in two currencies on the fake host: places, products, price lists, quotations."""

from decimal import Decimal

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import sender_control
from support.cases.pricing import (
    BLOCKED, COST_EXCHANGE, ENTRY_CASES, LINE, MARGIN, PRODUCT, PRODUCT_CASES, QUOTATION_CASES, QUOTED, pricing_shop,
)
from support.checks import assert_traced
from support.differential import compare, namespace
from support.fakehost import InjectedFault, shop
from support.tables import parametrized

D = Decimal


def fields(record, names):
    return {name: getattr(record, name) for name in names}


# --- exchange-currency places -------------------------------------------------------------

@pytest.mark.parametrize(
    "payment_types, places",
    [
        ([], 2),
        ([(False, 5)], 2),
        ([(True, 4)], 4),
        ([(True, 0)], 0),
        ([(False, 5), (True, 3), (True, 4)], 3),
    ],
    ids=["no-payment-types", "none-flagged", "flagged-4", "flagged-0-is-not-the-default", "first-flagged-wins"],
)
def test_places_of_the_exchange_currency(world, payment_types, places):
    classes = shop(world)
    for flagged, decimals in payment_types:
        classes["Tipo_Pago"].create(moneda_cambio=flagged, decimales=decimals)
    assert sender_control.decimales_mc(classes["Tipo_Pago"]) == places
    assert world.log == [("filter", "Tipo_Pago", (("moneda_cambio", True),))]


def test_places_are_the_stored_value_itself(world):
    classes = shop(world)
    stored = D("3")
    classes["Tipo_Pago"].create(moneda_cambio=True, decimales=stored)
    assert sender_control.decimales_mc(classes["Tipo_Pago"]) is stored


def test_a_vanished_payment_type_leaves_the_default(world):
    classes = shop(world)
    classes["Tipo_Pago"].create(moneda_cambio=True, decimales=4)
    world.fail("filter", "Tipo_Pago", error=classes["Tipo_Pago"].DoesNotExist("gone"))
    assert sender_control.decimales_mc(classes["Tipo_Pago"]) == 2


def test_the_missing_record_error_is_looked_up_when_caught(world):
    classes = shop(world)
    payment_type = classes["Tipo_Pago"]
    replacement = type("DoesNotExist", (Exception,), {})

    def filter_that_rebinds(**keywords):
        payment_type.DoesNotExist = replacement
        raise replacement("gone")

    payment_type.objects.filter = filter_that_rebinds
    assert sender_control.decimales_mc(payment_type) == 2


@pytest.mark.parametrize(
    "error",
    [InjectedFault("database down"), LookupError("another record class's missing record")],
    ids=["database-failure", "other-error"],
)
def test_other_errors_of_the_query_propagate(world, error):
    classes = shop(world)
    world.fail("filter", "Tipo_Pago", error=error)
    with pytest.raises(type(error)) as caught:
        sender_control.decimales_mc(classes["Tipo_Pago"])
    assert caught.value is error
    assert_traced(caught.value, "decimales_mc")


def test_another_class_missing_record_error_propagates(world):
    classes = shop(world)
    error = classes["Producto"].DoesNotExist("not a payment type")
    world.fail("filter", "Tipo_Pago", error=error)
    with pytest.raises(type(error)):
        sender_control.decimales_mc(classes["Tipo_Pago"])


def test_a_class_without_a_missing_record_error_fails_with_the_query_error_as_context(world):
    classes = shop(world)
    del classes["Tipo_Pago"].DoesNotExist
    error = InjectedFault("database down")
    world.fail("filter", "Tipo_Pago", error=error)
    with pytest.raises(AttributeError) as caught:
        sender_control.decimales_mc(classes["Tipo_Pago"])
    assert caught.value.__context__ is error


# --- product pricing ----------------------------------------------------------------------


@parametrized(PRODUCT_CASES)
def test_prices_a_product(world, company, entered, changes):
    classes = pricing_shop(world, **company)
    product = classes["Producto"].create(**dict(PRODUCT, **entered))
    expected = fields(product, PRODUCT)
    expected.update(changes)

    assert sender_control.monedas_cambiaria(product, classes["Empresa"], classes["Tipo_Pago"]) is product

    assert fields(product, PRODUCT) == expected
    assert world.saves() == []


@pytest.mark.parametrize("places, price", [(0, D("40")), (2, D("57.20")), (3, D("57.160"))], ids=["0", "2", "3"])
def test_the_local_price_follows_the_exchange_price_at_the_currency_places(world, places, price):
    classes = pricing_shop(world, **COST_EXCHANGE, **MARGIN)
    classes["Tipo_Pago"].create(moneda_cambio=True, decimales=places)
    product = classes["Producto"].create(**dict(PRODUCT, costo_moneda_cambio=D("1.00"), ganancia=D("30")))
    sender_control.monedas_cambiaria(product, classes["Empresa"], classes["Tipo_Pago"])
    assert product.precio == price
    assert product.precio_moneda_cambio == D("1.428571428571428571428571429")


def test_the_double_product_keeps_every_binary_digit(world):
    classes = pricing_shop(world, precio_otra_moneda=True, valor_cambiario=D("3.00"))
    product = classes["Producto"].create(**dict(PRODUCT, precio_moneda_cambio=D("1.10")))
    sender_control.monedas_cambiaria(product, classes["Empresa"], classes["Tipo_Pago"])
    assert product.precio.as_tuple() == D("3.300000000000000266453525910037569701671600341796875").as_tuple()


def test_places_come_through_the_module_namespace(world):
    classes = pricing_shop(world, **COST_EXCHANGE, **MARGIN)
    asked = []
    product = classes["Producto"].create(**dict(PRODUCT, costo_moneda_cambio=D("1.00"), ganancia=D("30")))
    with namespace(decimales_mc=lambda payment_type: asked.append(payment_type) or 0):
        sender_control.monedas_cambiaria(product, classes["Empresa"], classes["Tipo_Pago"])
    assert asked == [classes["Tipo_Pago"]]
    assert product.precio == D("40")


def test_places_are_asked_before_the_company_is_read(world):
    classes = shop(world, with_company=False)
    product = classes["Producto"].create(**PRODUCT)
    before = fields(product, PRODUCT)
    with pytest.raises(IndexError) as caught:
        sender_control.monedas_cambiaria(product, classes["Empresa"], classes["Tipo_Pago"])
    assert_traced(caught.value, "monedas_cambiaria")
    assert [event[:2] for event in world.log] == [("filter", "Tipo_Pago"), ("all", "Empresa")]
    assert fields(product, PRODUCT) == before


@pytest.mark.parametrize("rate", [None, ""], ids=["absent-rate", "empty-rate"])
def test_a_rate_that_is_not_a_number_fails(world, rate):
    classes = pricing_shop(world, valor_cambiario=rate)
    with pytest.raises(TypeError) as caught:
        sender_control.monedas_cambiaria(classes["Producto"].create(**PRODUCT), classes["Empresa"], classes["Tipo_Pago"])
    assert_traced(caught.value, "monedas_cambiaria")


# --- price-list entries -------------------------------------------------------------------


@parametrized(ENTRY_CASES)
def test_prices_a_price_list_entry(world, company, product, entry, price, exchange_price):
    classes = pricing_shop(world, **dict(dict(precio_otra_moneda=True), **company))
    item = classes["Producto"].create(**dict(dict(PRODUCT, precio=D("100.00"), precio_moneda_cambio=D("2.50")), **product))
    record = classes["Precios"].create(**dict(dict(producto=item, porcentaje=D("10"), accion=1, precio=D("1"),
                                                   precio_moneda_cambio=D("1")), **entry))
    product_before = fields(item, PRODUCT)

    assert sender_control.precios_productos(record, classes["Empresa"]) is record

    assert (record.precio, record.precio_moneda_cambio) == (price, exchange_price)
    assert fields(item, PRODUCT) == product_before
    assert world.saves() == []


def test_an_entry_double_product_keeps_every_binary_digit(world):
    classes = pricing_shop(world, precio_otra_moneda=True, valor_cambiario=D("3.00"))
    item = classes["Producto"].create(**dict(PRODUCT, precio_moneda_cambio=D("2.20")))
    record = classes["Precios"].create(producto=item, porcentaje=D("10"), accion=1)
    sender_control.precios_productos(record, classes["Empresa"])
    assert record.precio.as_tuple() == D("5.9399999999999995026200849679298698902130126953125").as_tuple()


def test_an_entry_without_a_company_is_left_unchanged(world):
    classes = shop(world, with_company=False)
    record = classes["Precios"].create(producto=classes["Producto"].create(**PRODUCT), porcentaje=D("10"), accion=1,
                                       precio=D("5"), precio_moneda_cambio=D("6"))
    with pytest.raises(IndexError) as caught:
        sender_control.precios_productos(record, classes["Empresa"])
    assert_traced(caught.value, "precios_productos")
    assert (record.precio, record.precio_moneda_cambio) == (D("5"), D("6"))


def test_an_entry_without_a_product_fails(world):
    classes = pricing_shop(world, precio_otra_moneda=True)
    with pytest.raises(AttributeError) as caught:
        sender_control.precios_productos(classes["Precios"].create(producto=None, porcentaje=D("10")),
                                         classes["Empresa"])
    assert_traced(caught.value, "precios_productos")


# --- price-list posting -------------------------------------------------------------------

@pytest.fixture
def catalogue(world):
    classes = shop(world)
    product, other = classes["Producto"].create(), classes["Producto"].create()
    entries = [classes["Precios"].create(producto=p) for p in (product, other, product, product)]
    return classes, product, [entries[0], entries[2], entries[3]]


def test_stores_every_entry_of_the_product_again_in_order(world, catalogue):
    classes, product, entries = catalogue
    assert sender_control.post_productos(product, classes["Precios"]) is product
    assert world.log[0] == ("filter", "Precios", (("producto_id", product.id),))
    assert [(e[1], e[2]) for e in world.saves()] == [("Precios", e.id) for e in entries]


def test_a_product_without_entries_saves_nothing(world):
    classes = shop(world)
    product = classes["Producto"].create()
    assert sender_control.post_productos(product, classes["Precios"]) is product
    assert world.saves() == []


def test_a_failing_save_stops_the_posting(world, catalogue):
    classes, product, entries = catalogue
    world.fail("save", "Precios", nth=2)
    with pytest.raises(InjectedFault) as caught:
        sender_control.post_productos(product, classes["Precios"])
    assert_traced(caught.value, "post_productos")
    assert [(e[1], e[2]) for e in world.saves()] == [("Precios", entries[0].id)]
    assert ("yield", "Precios", entries[2].id) not in world.log


# --- quotation lines ----------------------------------------------------------------------


@parametrized(QUOTATION_CASES)
def test_prices_a_quotation_line(world, product, expected):
    classes = shop(world, valor_cambiario=D("40.00"))
    line = classes["DetallePago"].create(producto=classes["Producto"].create(**dict(QUOTED, **product)), **LINE)
    assert sender_control.precio_cotizas(line, classes["Empresa"]) is line
    assert fields(line, LINE) == expected
    assert world.saves() == []


def test_a_blocked_product_needs_no_company(world):
    classes = shop(world, with_company=False)
    line = classes["DetallePago"].create(producto=classes["Producto"].create(**dict(QUOTED, bloqueado=True)), **LINE)
    sender_control.precio_cotizas(line, classes["Empresa"])
    assert fields(line, LINE) == BLOCKED
    assert world.log == []


def test_quoting_without_a_company_sets_nothing(world):
    classes = shop(world, with_company=False)
    line = classes["DetallePago"].create(producto=classes["Producto"].create(**QUOTED), **LINE)
    with pytest.raises(IndexError) as caught:
        sender_control.precio_cotizas(line, classes["Empresa"])
    assert_traced(caught.value, "precio_cotizas")
    assert fields(line, LINE) == LINE


# --- agreement with the plain rendering ---------------------------------------------------

AMOUNTS = st.sampled_from([D("0"), D("-1"), D("0.50"), D("1"), D("1.10"), D("2.20"), D("3.00"), D("40.00"),
                           D("99.99"), D("100"), D("150"), 0, 3, 100])
ODD = st.sampled_from([None, True, False, 0, 1, "", D("NaN"), 0.1, float("inf")])
FLAG = st.one_of(st.booleans(), st.booleans(), st.sampled_from([1, 0, None]))
MAYBE_ODD = st.one_of(AMOUNTS, AMOUNTS, AMOUNTS, ODD)


@given(
    company=st.fixed_dictionaries({
        "valor_cambiario": MAYBE_ODD, "ganancia_por_porcentaje": FLAG, "ganancia_por_precio": FLAG,
        "precio_otra_moneda": FLAG, "descuento_por_porcentaje": FLAG,
    }),
    product=st.fixed_dictionaries({name: MAYBE_ODD for name in PRODUCT if name != "omitir_moneda_cambio"}
                                  | {"omitir_moneda_cambio": FLAG}),
    places=st.sampled_from([None, 0, 2, 4, D("3")]),
    has_company=st.booleans(),
)
@settings(max_examples=400)
def test_product_pricing_agrees_with_the_plain_rendering(company, product, places, has_company):
    def build(world):
        classes = shop(world, with_company=has_company, **company)
        if places is not None:
            classes["Tipo_Pago"].create(moneda_cambio=True, decimales=places)
        return classes["Producto"].create(**product), classes["Empresa"], classes["Tipo_Pago"]

    compare("monedas_cambiaria", build)


@given(flagged=st.lists(st.tuples(FLAG, st.sampled_from([0, 2, 4])), max_size=3),
       fault=st.sampled_from([None, "own", "other"]))
def test_places_agree_with_the_plain_rendering(flagged, fault):
    def build(world):
        classes = shop(world)
        for flag, decimals in flagged:
            classes["Tipo_Pago"].create(moneda_cambio=flag, decimales=decimals)
        if fault:
            owner = classes["Tipo_Pago"] if fault == "own" else classes["Producto"]
            world.fail("filter", "Tipo_Pago", error=owner.DoesNotExist())
        return (classes["Tipo_Pago"],)

    compare("decimales_mc", build)


@given(
    company=st.fixed_dictionaries({"valor_cambiario": MAYBE_ODD, "precio_otra_moneda": FLAG}),
    product=st.fixed_dictionaries({"precio": MAYBE_ODD, "precio_moneda_cambio": MAYBE_ODD,
                                   "omitir_moneda_cambio": FLAG}),
    entry=st.fixed_dictionaries({"porcentaje": MAYBE_ODD, "accion": st.sampled_from([1, 2, 0, D("1"), True, "1"]),
                                 "precio": MAYBE_ODD, "precio_moneda_cambio": MAYBE_ODD}),
    has_company=st.booleans(),
)
def test_entry_pricing_agrees_with_the_plain_rendering(company, product, entry, has_company):
    def build(world):
        classes = shop(world, with_company=has_company, **company)
        return classes["Precios"].create(producto=classes["Producto"].create(**product), **entry), classes["Empresa"]

    compare("precios_productos", build)


@given(entries=st.lists(st.booleans(), max_size=4), failing_save=st.sampled_from([None, 1, 2]))
def test_posting_agrees_with_the_plain_rendering(entries, failing_save):
    def build(world):
        classes = shop(world)
        product, other = classes["Producto"].create(), classes["Producto"].create()
        for ours in entries:
            classes["Precios"].create(producto=product if ours else other)
        if failing_save:
            world.fail("save", "Precios", nth=failing_save)
        return product, classes["Precios"]

    compare("post_productos", build)


@given(
    product=st.fixed_dictionaries({"bloqueado": FLAG, "precio": MAYBE_ODD, "precio_moneda_cambio": MAYBE_ODD,
                                   "descuento": MAYBE_ODD, "exento_iva": FLAG, "stock": MAYBE_ODD,
                                   "mueve_stock": FLAG}),
    quantity=MAYBE_ODD, rate=MAYBE_ODD, has_company=st.booleans(),
)
def test_quotation_pricing_agrees_with_the_plain_rendering(product, quantity, rate, has_company):
    def build(world):
        classes = shop(world, with_company=has_company, valor_cambiario=rate)
        line = classes["DetallePago"].create(producto=classes["Producto"].create(**product), cantidad=quantity)
        return line, classes["Empresa"]

    compare("precio_cotizas", build)


def test_repeated_calls_hold_no_references(world):
    import gc
    import sys

    classes = pricing_shop(world, **COST_EXCHANGE, **MARGIN, descuento_por_porcentaje=True)
    classes["Tipo_Pago"].create(moneda_cambio=True, decimales=2)
    product = classes["Producto"].create(**dict(PRODUCT, **QUOTED, costo_moneda_cambio=D("1.00"), ganancia=D("30")))
    entry = classes["Precios"].create(producto=product, porcentaje=D("10"), accion=1)
    line = classes["DetallePago"].create(producto=product, **LINE)
    missing = classes["Tipo_Pago"].DoesNotExist

    def run():
        sender_control.monedas_cambiaria(product, classes["Empresa"], classes["Tipo_Pago"])
        sender_control.precios_productos(entry, classes["Empresa"])
        sender_control.post_productos(product, classes["Precios"])
        sender_control.precio_cotizas(line, classes["Empresa"])
        world.fail("filter", "Tipo_Pago", error=missing())
        assert sender_control.decimales_mc(classes["Tipo_Pago"]) == 2
        world.faults.clear()
        world.log.clear()

    watched = [product, entry, line, missing, *classes.values()]
    run()
    gc.collect()  # an injected error and the fake's frame in its traceback hold each other
    before = [sys.getrefcount(record) for record in watched]
    for _ in range(50):
        run()
    gc.collect()
    assert [sys.getrefcount(record) for record in watched] == before
