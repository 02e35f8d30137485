"""Applying a payment line to its sale, in the local or the exchange currency, with change and variations."""

import decimal
from decimal import Decimal

import pytest
from hypothesis import given
from hypothesis import strategies as st

import sender_control
from conftest import assert_traced
from differential import compare
from fakehost import InjectedFault, shop

D = Decimal
NOT_WRITTEN = "not written"

# Payment types: (moneda_cambio, tasa_recibo).
CASH = (False, D("1"))
DOLLARS = (True, D("40"))
CARD = (False, D("2"))  # a local payment type quoted at 2 local units per unit


def world_with_sale(world, payment_type=CASH, porcentaje=None, tendered=D("100"), invoicing=True,
                    rate=D("40"), with_company=True, **sale_fields):
    """A company at `rate`, a sale owing 100.00 (2.50 in the exchange currency) and one payment line."""
    classes = shop(world, with_company=with_company, valor_cambiario=rate, generar_factura_pospago=invoicing)
    sale_values = dict(deuda=D("100.00"), deuda_mc=D("2.50"), total_mc=D("2.50"), pagado_mc=D("0"),
                       generar_factura=False)
    sale_values.update(sale_fields)
    sale = classes["Venta"].create(**sale_values)
    kind = None
    if payment_type is not None:
        moneda_cambio, tasa_recibo = payment_type
        kind = classes["Tipo_Pago"].create(moneda_cambio=moneda_cambio, tasa_recibo=tasa_recibo)
    variation = None if porcentaje is None else world.model("Variante").create(porcentaje=porcentaje)
    line = classes["DetallePago"].create(venta=sale, tipo_pago=kind, variante=variation, monto_tipo_pago=tendered)
    return classes, sale, line


def written(record, field):
    return record.__dict__.get(field, NOT_WRITTEN)


def assert_amount(actual, expected):
    if expected == NOT_WRITTEN:
        assert actual == NOT_WRITTEN
    else:
        assert isinstance(actual, Decimal) and actual == expected, (actual, expected)


CASES = [
    # id, setup, expected line (monto, monto_tipo_pago, monto_moneda_cambio, pagovariante, pagovariante_mc),
    # expected sale (vuelto, generar_factura, saved)
    ("local-full", dict(tendered=D("100")),
     (D("100"), D("100"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), (NOT_WRITTEN, True, True)),
    ("local-overpaid-gives-change", dict(tendered=D("120")),
     (D("100"), D("100"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), (D("20"), True, True)),
    ("negative-pays-everything", dict(tendered=D("-1")),
     (D("100"), D("100"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), (NOT_WRITTEN, True, True)),
    ("local-partial", dict(tendered=D("30")),
     (D("30"), D("30"), D("0.75"), NOT_WRITTEN, NOT_WRITTEN), (NOT_WRITTEN, False, False)),
    ("overpaid-without-invoicing", dict(tendered=D("120"), invoicing=False),
     (D("100"), D("100"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), (D("20"), False, False)),
    ("quoted-type-full", dict(payment_type=CARD, tendered=D("50")),
     (D("100"), D("50"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), (NOT_WRITTEN, True, True)),
    ("exchange-full", dict(payment_type=DOLLARS, tendered=D("2.5")),
     (D("100"), D("2.50"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), (NOT_WRITTEN, True, True)),
    ("exchange-overpaid", dict(payment_type=DOLLARS, tendered=D("3")),
     (D("100"), D("2.50"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), (D("20"), True, True)),
    ("exchange-equal-to-exchange-debt", dict(payment_type=DOLLARS, tendered=D("2.50"), deuda=D("100.01")),
     (D("100.01"), D("2.50"), D("2.5"), NOT_WRITTEN, NOT_WRITTEN), (NOT_WRITTEN, False, False)),
    ("exchange-flag-stored-as-one", dict(payment_type=(1, D("40")), tendered=D("2.50"), deuda=D("100.01")),
     (D("100.01"), D("2.50"), D("2.5"), NOT_WRITTEN, NOT_WRITTEN), (NOT_WRITTEN, False, False)),
    ("local-equal-to-exchange-debt", dict(payment_type=(None, D("40")), tendered=D("2.50"), deuda=D("100.01")),
     (D("100.00"), D("2.50"), D("2.5"), NOT_WRITTEN, NOT_WRITTEN), (NOT_WRITTEN, False, False)),
    ("no-exchange-debt", dict(deuda_mc=D("0")),
     (D("100"), D("100"), D("0"), NOT_WRITTEN, NOT_WRITTEN), (NOT_WRITTEN, True, True)),
    ("rate-changed-since-sale", dict(deuda_mc=D("2.00"), total_mc=D("3.00"), pagado_mc=D("0.50")),
     (D("100"), D("100"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), (NOT_WRITTEN, True, True)),
    ("zero-variation-is-plain", dict(porcentaje=D("0.00")),
     (D("100"), D("100"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), (NOT_WRITTEN, True, True)),
    ("variation-full", dict(porcentaje=D("10"), tendered=D("110")),
     (D("110"), D("110"), D("2.75"), D("10"), D("0.25")), (NOT_WRITTEN, True, True)),
    ("variation-overpaid", dict(porcentaje=D("10"), tendered=D("120")),
     (D("110"), D("110"), D("2.75"), D("10"), D("0.25")), (D("10"), True, True)),
    ("variation-negative-pays-everything", dict(porcentaje=D("10"), tendered=D("-5")),
     (D("110"), D("110"), D("2.75"), D("10"), D("0.25")), (NOT_WRITTEN, True, True)),
    # The full payment implies 100 / 2.75 (not the company's 40): what is left of the exchange total
    # is settled. The overpayment implies 110 / 2.75 = 40: the exchange debt is settled.
    ("variation-full-settles-exchange-total",
     dict(porcentaje=D("10"), tendered=D("110"), total_mc=D("3.00"), pagado_mc=D("0.25")),
     (D("110"), D("110"), D("3.00"), D("10"), D("0.25")), (NOT_WRITTEN, True, True)),
    ("variation-overpaid-settles-exchange-debt",
     dict(porcentaje=D("10"), tendered=D("120"), total_mc=D("3.00"), pagado_mc=D("0.25")),
     (D("110"), D("110"), D("2.75"), D("10"), D("0.25")), (D("10"), True, True)),
    ("variation-exchange-full", dict(porcentaje=D("10"), payment_type=DOLLARS, tendered=D("2.75")),
     (D("110"), D("2.75"), D("2.75"), D("10"), D("0.25")), (NOT_WRITTEN, True, True)),
    ("variation-partial-unit-rate", dict(porcentaje=D("10"), tendered=D("55")),
     (D("55"), D("55"), D("1.375"), D("5.5"), D("0.1375")), (NOT_WRITTEN, False, False)),
    ("variation-partial-quoted-type", dict(porcentaje=D("10"), payment_type=CARD, tendered=D("10")),
     (D("18"), D("10"), D("0.5"), D("2"), D("0.05")), (NOT_WRITTEN, False, False)),
    ("variation-partial-exchange", dict(porcentaje=D("10"), payment_type=DOLLARS, tendered=D("1")),
     (D("40"), D("1"), D("1.0"), D("4"), D("0.1")), (NOT_WRITTEN, False, False)),
    ("variation-exchange-equal-to-surcharged-exchange-debt",
     dict(porcentaje=D("10"), payment_type=DOLLARS, tendered=D("2.75"), deuda=D("100.01")),
     (D("110.011"), D("2.75"), D("2.75"), D("11"), D("0.275")), (NOT_WRITTEN, False, False)),
]


@pytest.mark.parametrize("setup, line_after, sale_after", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_applies_the_payment_to_the_sale(world, setup, line_after, sale_after):
    classes, sale, line = world_with_sale(world, **setup)

    assert sender_control.pagos_ventas(line, classes["Empresa"]) is line

    fields = ("monto", "monto_tipo_pago", "monto_moneda_cambio", "pagovariante", "pagovariante_mc")
    for field, expected in zip(fields, line_after):
        assert_amount(written(line, field), expected)
    vuelto, marked, saved = sale_after
    assert_amount(written(sale, "vuelto"), vuelto)
    assert sale.generar_factura is marked
    # The sale is stored once, with everything this call wrote on it; the line never is.
    assert world.saves() == ([("save", "Venta", sale.id, sale.fields())] if saved else [])


ERRORS = [
    # id, setup, error, what the line holds afterwards
    ("no-company", dict(with_company=False), IndexError, {}),
    ("no-payment-type", dict(payment_type=None), AttributeError, {}),
    ("zero-company-rate", dict(rate=D("0")), decimal.DivisionByZero, {"monto": D("100")}),
    ("zero-company-rate-with-variation", dict(rate=D("0"), porcentaje=D("10")), decimal.DivisionByZero,
     {"monto": D("100")}),
    # A zero rate gives a zero local amount, which settles a sale owing nothing; then the debt
    # is divided by the rate to rewrite the tendered amount.
    ("zero-type-rate-rewriting-tendered", dict(payment_type=(False, D("0")), deuda=D("0"), deuda_mc=D("0")),
     decimal.InvalidOperation, {"monto": D("0"), "monto_moneda_cambio": D("0")}),
    ("zero-exchange-rate-variation-share", dict(payment_type=(True, D("0")), porcentaje=D("10"), tendered=D("1")),
     decimal.InvalidOperation, {"monto": D("0"), "monto_moneda_cambio": D("0"), "pagovariante": D("0")}),
]


@pytest.mark.parametrize("setup, error, line_after", [c[1:] for c in ERRORS], ids=[c[0] for c in ERRORS])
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
