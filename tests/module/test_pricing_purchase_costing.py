"""Pricing a purchase line in both currencies and recording what the goods cost."""

from decimal import Decimal

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import sender_control
from support.cases.pricing import COSTINGS, PURCHASE_IN_EXCHANGE, PURCHASE_IN_LOCAL, purchase_line
from support.checks import assert_traced
from support.differential import compare
from support.fakehost import InjectedFault
from support.tables import parametrized

D = Decimal


@parametrized(COSTINGS)
def test_prices_a_purchase_line_and_costs_its_product(world, setup, precio, precio_mc, tasa, costo, costo_mc):
    classes, product, line = purchase_line(world, **setup)

    assert sender_control.moneda_cambiaria_compras(line, classes["Empresa"]) is line

    assert (line.precio, line.precio_moneda_cambio, line.tasa) == (precio, precio_mc, tasa)
    assert line.exento_iva is product.exento_iva
    assert (product.costo, product.costo_moneda_cambio) == (costo, costo_mc)
    # the product is saved once, with the costs just set
    assert world.log == [("all", "Empresa"), ("save", "Producto", product.id, product.fields())]


def test_no_company_changes_nothing(world):
    classes, product, line = purchase_line(world, with_company=False, **PURCHASE_IN_EXCHANGE)
    with pytest.raises(IndexError) as caught:
        sender_control.moneda_cambiaria_compras(line, classes["Empresa"])
    assert_traced(caught.value, "moneda_cambiaria_compras")
    assert (line.precio, line.tasa, product.costo) == (None, D("40.00"), D("1"))


@pytest.mark.parametrize("setup", [{**PURCHASE_IN_EXCHANGE, "iva": None}, {**PURCHASE_IN_EXCHANGE, "tasa": None},
                                   {**PURCHASE_IN_LOCAL, "iva": None}],
                         ids=["exchange-empty-iva", "exchange-empty-rate", "local-empty-iva"])
def test_an_empty_rate_fails_before_the_product_is_saved(world, setup):
    classes, product, line = purchase_line(world, **setup)
    with pytest.raises(TypeError) as caught:
        sender_control.moneda_cambiaria_compras(line, classes["Empresa"])
    assert_traced(caught.value, "moneda_cambiaria_compras")
    assert world.saves() == [] and product.costo == D("1")


def test_a_failing_product_save_leaves_the_new_costs_in_memory(world):
    classes, product, line = purchase_line(world, **PURCHASE_IN_EXCHANGE)
    world.fail("save", "Producto")
    with pytest.raises(InjectedFault) as caught:
        sender_control.moneda_cambiaria_compras(line, classes["Empresa"])
    assert_traced(caught.value, "moneda_cambiaria_compras")
    assert (line.precio, product.costo, product.costo_moneda_cambio) == (D("400"), D("448.00"), D("11.20"))


FLAGS = st.sampled_from([True, False, 1, 0, None])
AMOUNTS = st.sampled_from([D("11.20"), D("400.00"), D("0"), D("-3"), 7, 2.5, None, D("NaN")])
PERCENTS = st.sampled_from([D("12.00"), 12, 0, 16.5, D("-100"), -100, None])


# Most combinations stop at an empty value; enough examples reach every branch with odd flags.
@settings(max_examples=500)
@given(exchange_prices=FLAGS, in_exchange_currency=FLAGS, exempt=FLAGS, iva=PERCENTS, company_rate=AMOUNTS,
       tasa=AMOUNTS, precio=AMOUNTS, precio_mc=AMOUNTS, has_company=st.booleans(), save_fails=st.booleans())
def test_costing_agrees_with_the_plain_rendering(exchange_prices, in_exchange_currency, exempt, iva, company_rate,
                                                 tasa, precio, precio_mc, has_company, save_fails):
    def build(world):
        classes, _, line = purchase_line(world, exchange_prices, in_exchange_currency, exempt, iva, company_rate,
                                         has_company, tasa=tasa, precio=precio, precio_moneda_cambio=precio_mc)
        if save_fails:
            world.fail("save", "Producto")
        return line, classes["Empresa"]

    compare("moneda_cambiaria_compras", build)
