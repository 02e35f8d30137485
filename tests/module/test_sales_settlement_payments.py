"""Applying a payment line to its sale, in the local or the exchange currency, with change and variations."""

from decimal import Decimal

import pytest
from hypothesis import given
from hypothesis import strategies as st

import sender_control
from support.cases.sales_settlement import CASES, CASH, DOLLARS, ERRORS, NOT_WRITTEN, world_with_sale
from support.checks import assert_traced
from support.differential import compare
from support.fakehost import InjectedFault
from support.tables import parametrized

D = Decimal


def written(record, field):
    return record.__dict__.get(field, NOT_WRITTEN)


def assert_amount(actual, expected):
    if expected == NOT_WRITTEN:
        assert actual == NOT_WRITTEN
    else:
        assert isinstance(actual, Decimal) and actual == expected, (actual, expected)


@parametrized(CASES)
def test_applies_the_payment_to_the_sale(world, setup, line_after, sale_after):
    classes, sale, line = world_with_sale(world, **setup)

    assert sender_control.pagos_ventas(line, classes["Empresa"]) is line

    for field, expected in line_after._asdict().items():
        assert_amount(written(line, field), expected)
    assert_amount(written(sale, "vuelto"), sale_after.vuelto)
    assert sale.generar_factura is sale_after.generar_factura
    # The sale is stored once, with everything this call wrote on it; the line never is.
    assert world.saves() == ([("save", "Venta", sale.id, sale.fields())] if sale_after.saved else [])


@parametrized(ERRORS)
def test_a_failing_host_operation_propagates_and_saves_nothing(world, setup, error, line_after):
    classes, sale, line = world_with_sale(world, **setup)
    before = dict(line.__dict__)

    with pytest.raises(error) as caught:
        sender_control.pagos_ventas(line, classes["Empresa"])

    assert_traced(caught.value, "pagos_ventas")
    changed = {field: value for field, value in line.__dict__.items() if before.get(field, NOT_WRITTEN) is not value}
    assert changed.keys() == line_after.keys()
    for field, expected in line_after.items():
        assert_amount(changed[field], expected)
    assert world.saves() == []
    assert written(sale, "vuelto") == NOT_WRITTEN and sale.generar_factura is False


def test_a_failing_save_of_the_settled_sale_propagates(world):
    classes, sale, line = world_with_sale(world, tendered=D("120"))
    world.fail("save", "Venta")
    with pytest.raises(InjectedFault) as caught:
        sender_control.pagos_ventas(line, classes["Empresa"])
    assert_traced(caught.value, "pagos_ventas")
    assert world.saves() == []


# Amounts chosen to hit the edges: zero, negative, the debts themselves and round rates.
AMOUNTS = st.one_of(
    st.sampled_from([D("0"), D("-1"), D("100.00"), D("2.50"), D("110"), D("2.75"), D("50"), D("120"), D("0.01")]),
    st.decimals(min_value=-200, max_value=300, places=2),
)
RATES = st.one_of(st.sampled_from([D("0"), D("1"), D("2"), D("40"), D("40.00")]),
                  st.decimals(min_value=0, max_value=80, places=3))
PERCENTAGES = st.one_of(st.none(), st.sampled_from([D("0"), 0.0, D("10"), D("-5"), D("100")]),
                        st.decimals(min_value=-50, max_value=50, places=2))


@given(
    tendered=AMOUNTS, deuda=AMOUNTS, deuda_mc=AMOUNTS, total_mc=AMOUNTS, pagado_mc=AMOUNTS,
    type_rate=RATES, company_rate=RATES, porcentaje=PERCENTAGES,
    moneda_cambio=st.sampled_from([True, False, 1, 0, None]), invoicing=st.sampled_from([True, False, None]),
)
def test_agrees_with_the_plain_rendering(tendered, deuda, deuda_mc, total_mc, pagado_mc, type_rate, company_rate,
                                         porcentaje, moneda_cambio, invoicing):
    def build(world):
        classes, sale, line = world_with_sale(
            world, payment_type=(moneda_cambio, type_rate), porcentaje=porcentaje, tendered=tendered,
            invoicing=invoicing, rate=company_rate, deuda=deuda, deuda_mc=deuda_mc, total_mc=total_mc,
            pagado_mc=pagado_mc,
        )
        return line, classes["Empresa"]

    compare("pagos_ventas", build)


@pytest.mark.parametrize("porcentaje", [None, D("10")], ids=["plain", "variation"])
@pytest.mark.parametrize("payment_type, owed", [(CASH, D("100.00")), (DOLLARS, D("2.50"))], ids=["cash", "dollars"])
def test_tendering_exactly_the_debt_settles_the_sale_as_the_rendering_does(payment_type, owed, porcentaje):
    tendered = owed if porcentaje is None else owed * D("1.1")

    def build(world):
        classes, sale, line = world_with_sale(world, payment_type=payment_type, porcentaje=porcentaje,
                                              tendered=tendered)
        return line, classes["Empresa"]

    native = compare("pagos_ventas", build)
    assert [event[:2] for event in native["log"] if event[0] == "save"] == [("save", "Venta")]


@pytest.mark.parametrize("setup", [dict(porcentaje=D("10"), tendered=D("120")), dict(rate=D("0"))],
                         ids=["settled-with-variation", "failed"])
def test_holds_no_reference_to_the_records_after_a_call(world, setup):
    import gc
    import sys

    classes, sale, line = world_with_sale(world, **setup)
    records = [line, sale, line.tipo_pago, line.variante, classes["Empresa"].objects.all()[0]]
    # None is shared by the whole interpreter, whose own count of it moves on its own.
    records = [record for record in records if record is not None]

    def call():
        try:
            sender_control.pagos_ventas(line, classes["Empresa"])
        except ArithmeticError:
            pass

    call()
    # Garbage of earlier tests that a collection frees in between would move the counts (of
    # None above all) for reasons of its own.
    gc.collect()
    before = [sys.getrefcount(record) for record in records]
    for _ in range(50):
        call()
    gc.collect()
    assert [sys.getrefcount(record) for record in records] == before
