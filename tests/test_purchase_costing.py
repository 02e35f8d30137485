"""Pricing a purchase line in both currencies and recording what the goods cost."""

from decimal import Decimal

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import sender_control
from conftest import assert_traced
from differential import compare
from fakehost import InjectedFault, shop

D = Decimal


def purchase_line(world, exchange_prices=True, in_exchange_currency=True, exempt=False, iva=D("12.00"),
                  company_rate=D("40.00"), with_company=True, **line):
    """A company, a purchase, a product and one line of it; the line's fields default to empty."""
    classes = shop(world, with_company=with_company, precio_otra_moneda=exchange_prices,
                   valor_cambiario=company_rate)
    purchase = classes["Compra"].create(uso_moneda_cambio=in_exchange_currency, iva=iva)
    product = classes["Producto"].create(exento_iva=exempt, costo=D("1"), costo_moneda_cambio=D("1"))
    fields = dict(tasa=None, precio=None, precio_moneda_cambio=None, exento_iva=None)
    fields.update(line)
    line_class = world.model("DetalleCompra")
    return classes, product, line_class.create(compra=purchase, producto=product, **fields)


EXCHANGE = dict(precio_moneda_cambio=D("11.20"), tasa=D("40.00"))
LOCAL = dict(in_exchange_currency=False, precio=D("400.00"))

COSTINGS = [
    # id, world -> line precio, precio_moneda_cambio, tasa; product costo, costo_moneda_cambio
    ("exchange-at-the-lines-rate", EXCHANGE,
     D("400"), D("11.20"), D("40.00"), D("448.00"), D("11.20")),
    ("exchange-line-without-rate-takes-the-companys", {**EXCHANGE, "tasa": D("0"), "company_rate": D("35.00")},
     D("350"), D("11.20"), D("35.00"), D("392.00"), D("11.20")),
    ("exchange-negative-line-rate-takes-the-companys", {**EXCHANGE, "tasa": D("-1")},
     D("400"), D("11.20"), D("40.00"), D("448.00"), D("11.20")),
    ("exchange-exempt-product-keeps-the-gross-price", {**EXCHANGE, "exempt": True},
     D("448.00"), D("11.20"), D("40.00"), D("448.00"), D("11.20")),
    ("exchange-exemption-stored-as-one", {**EXCHANGE, "exempt": 1},
     D("448.00"), D("11.20"), D("40.00"), D("448.00"), D("11.20")),
    ("exchange-integer-iva-divides-as-a-double", {**EXCHANGE, "iva": 12},
     D("399.9999999999999619352105843"), D("11.20"), D("40.00"), D("448.00"), D("11.20")),
    ("exchange-flags-stored-as-one", {**EXCHANGE, "exchange_prices": 1, "in_exchange_currency": 1},
     D("400"), D("11.20"), D("40.00"), D("448.00"), D("11.20")),
    ("local", LOCAL,
     D("400.00"), D("11.2"), D("40.00"), D("448.00"), D("11.2")),
    ("local-exempt-product-has-no-tax", {**LOCAL, "exempt": True},
     D("400.00"), D("10"), D("40.00"), D("400.00"), D("10")),
    ("local-integer-iva", {**LOCAL, "iva": 12},
     D("400.00"), D("11.20000000000000106581410364"), D("40.00"), D("448.0000000000000426325641456"),
     D("11.20000000000000106581410364")),
    ("local-company-rate-zero-keeps-the-exchange-price",
     {**LOCAL, "company_rate": D("0"), "precio_moneda_cambio": D("7.00"), "tasa": D("3.00")},
     D("400.00"), D("7.00"), D("3.00"), D("448.00"), D("7.00")),
    ("local-when-the-company-keeps-local-prices", {**EXCHANGE, "exchange_prices": False, "precio": D("400.00")},
     D("400.00"), D("11.2"), D("40.00"), D("448.00"), D("11.2")),
]


@pytest.mark.parametrize("setup, precio, precio_mc, tasa, costo, costo_mc",
                         [c[1:] for c in COSTINGS], ids=[c[0] for c in COSTINGS])
def test_prices_a_purchase_line_and_costs_its_product(world, setup, precio, precio_mc, tasa, costo, costo_mc):
    classes, product, line = purchase_line(world, **setup)

    assert sender_control.moneda_cambiaria_compras(line, classes["Empresa"]) is line

    assert (line.precio, line.precio_moneda_cambio, line.tasa) == (precio, precio_mc, tasa)
    assert line.exento_iva is product.exento_iva
    assert (product.costo, product.costo_moneda_cambio) == (costo, costo_mc)
    # the product is saved once, with the costs just set
    assert world.log == [("all", "Empresa"), ("save", "Producto", product.id, product.fields())]


def test_no_company_changes_nothing(world):
    classes, product, line = purchase_line(world, with_company=False, **EXCHANGE)
    with pytest.raises(IndexError) as caught:
        sender_control.moneda_cambiaria_compras(line, classes["Empresa"])
    assert_traced(caught.value, "moneda_cambiaria_compras")
    assert (line.precio, line.tasa, product.costo) == (None, D("40.00"), D("1"))


@pytest.mark.parametrize("setup", [{**EXCHANGE, "iva": None}, {**EXCHANGE, "tasa": None}, {**LOCAL, "iva": None}],
                         ids=["exchange-empty-iva", "exchange-empty-rate", "local-empty-iva"])
def test_an_empty_rate_fails_before_the_product_is_saved(world, setup):
    classes, product, line = purchase_line(world, **setup)
    with pytest.raises(TypeError) as caught:
        sender_control.moneda_cambiaria_compras(line, classes["Empresa"])
    assert_traced(caught.value, "moneda_cambiaria_compras")
    assert world.saves() == [] and product.costo == D("1")


def test_a_failing_product_save_leaves_the_new_costs_in_memory(world):
    classes, product, line = purchase_line(world, **EXCHANGE)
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
