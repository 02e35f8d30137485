"""Pricing on the fake host: the company settings, products, price-list entries, quotation lines and
purchase lines priced, and the tables of what each comes to."""

from decimal import Decimal
from typing import NamedTuple

from support.fakehost import shop


D = Decimal

FLAGS_OFF = dict(ganancia_por_porcentaje=False, ganancia_por_precio=False, precio_otra_moneda=False,
                 descuento_por_porcentaje=False)

PRODUCT = dict(precio=D("0"), precio_moneda_cambio=D("0"), costo=D("0"), costo_moneda_cambio=D("0"),
               ganancia=D("0"), descuento_porcentaje=D("0"), descuento=D("7.77"), omitir_moneda_cambio=False)


def pricing_shop(world, **company):
    settings = dict(FLAGS_OFF, valor_cambiario=D("40.00"))
    settings.update(company)
    return shop(world, **settings)


COST_EXCHANGE = dict(ganancia_por_porcentaje=True, precio_otra_moneda=True)
COST_LOCAL = dict(ganancia_por_porcentaje=True)
MARGIN = dict(ganancia_por_precio=True)

class ProductCase(NamedTuple):
    id: str
    company: dict  # the company settings
    entered: dict  # the product as it is saved
    changes: dict  # the fields that change; all others must stay


PRODUCT_CASES = [
    ProductCase("exchange-markup", COST_EXCHANGE, dict(costo_moneda_cambio=D("2.00"), ganancia=D("25")),
                dict(costo=D("80"), precio_moneda_cambio=D("2.5"), precio=D("100"))),
    ProductCase("exchange-margin", dict(COST_EXCHANGE, **MARGIN), dict(costo_moneda_cambio=D("2.00"), ganancia=D("20")),
                dict(costo=D("80"), precio_moneda_cambio=D("2.5"), precio=D("100"))),
    ProductCase("exchange-margin-rounded-price", dict(COST_EXCHANGE, **MARGIN),
                dict(costo_moneda_cambio=D("1.00"), ganancia=D("30")),
                dict(costo=D("40"), precio_moneda_cambio=D("1.428571428571428571428571429"), precio=D("57.20"))),
    ProductCase("exchange-margin-100", dict(COST_EXCHANGE, **MARGIN), dict(costo_moneda_cambio=D("2.00"), ganancia=D("100")),
                dict(costo=D("80"), precio_moneda_cambio=0, ganancia=0, precio=0)),
    ProductCase("exchange-margin-over-100", dict(COST_EXCHANGE, **MARGIN), dict(costo_moneda_cambio=D("2.00"), ganancia=D("150")),
                dict(costo=D("80"), precio_moneda_cambio=0, ganancia=0, precio=0)),
    ProductCase("exchange-no-profit-double-product", dict(COST_EXCHANGE, valor_cambiario=D("3.00")),
                dict(costo_moneda_cambio=D("2.00"), precio_moneda_cambio=D("1.10")),
                dict(costo=D("6"), precio=D("3.300000000000000266453525910037569701671600341796875"))),
    ProductCase("exchange-no-cost", COST_EXCHANGE, dict(precio_moneda_cambio=D("2.50"), ganancia=D("25")),
                dict(precio=D("100"), costo=0)),
    ProductCase("local-markup", COST_LOCAL, dict(costo=D("80.00"), ganancia=D("25")),
                dict(precio=D("100"), costo_moneda_cambio=D("2"), precio_moneda_cambio=D("2.5"))),
    ProductCase("local-margin", dict(COST_LOCAL, **MARGIN), dict(costo=D("80.00"), ganancia=D("20")),
                dict(precio=D("100"), costo_moneda_cambio=D("2"), precio_moneda_cambio=D("2.5"))),
    ProductCase("local-margin-100", dict(COST_LOCAL, **MARGIN), dict(costo=D("80.00"), ganancia=D("100"), precio=D("90")),
                dict(precio=0, ganancia=0, costo_moneda_cambio=D("2"), precio_moneda_cambio=0)),
    ProductCase("local-no-profit", COST_LOCAL, dict(costo=D("80.00"), precio=D("90.00")),
                dict(costo_moneda_cambio=D("2"), precio_moneda_cambio=D("2.25"))),
    ProductCase("local-no-cost", COST_LOCAL, dict(precio=D("50.00"), costo_moneda_cambio=D("9")),
                dict(costo_moneda_cambio=0, precio_moneda_cambio=D("1.25"))),
    ProductCase("opted-out-product-uses-local-costs", COST_EXCHANGE,
                dict(costo=D("80.00"), ganancia=D("25"), costo_moneda_cambio=D("5"), omitir_moneda_cambio=True),
                dict(precio=D("100"), costo_moneda_cambio=D("2"), precio_moneda_cambio=D("2.5"))),
    ProductCase("convert-exchange-price", dict(precio_otra_moneda=True),
                dict(precio_moneda_cambio=D("2.50"), costo=D("1"), costo_moneda_cambio=D("1"), ganancia=D("5")),
                dict(precio=D("100"))),
    ProductCase("convert-local-price", {}, dict(precio=D("100.00")), dict(precio_moneda_cambio=D("2.5"))),
    ProductCase("rate-below-1-works-as-1", dict(valor_cambiario=D("0.50")), dict(precio=D("100.00")),
                dict(precio_moneda_cambio=D("100.00"))),
    ProductCase("rate-0-works-as-1", dict(valor_cambiario=D("0")), dict(precio=D("100.00")),
                dict(precio_moneda_cambio=D("100.00"))),
    ProductCase("discount-from-percentage", dict(descuento_por_porcentaje=True),
                dict(precio=D("100.00"), descuento_porcentaje=D("15")), dict(precio_moneda_cambio=D("2.5"), descuento=D("15"))),
    ProductCase("discount-from-unrounded-price",
                dict(precio_otra_moneda=True, descuento_por_porcentaje=True, valor_cambiario=D("3.00")),
                dict(precio_moneda_cambio=D("1.10"), descuento_porcentaje=D("10")),
                dict(precio=D("3.300000000000000266453525910037569701671600341796875"),
                     descuento=D("0.3300000000000000266453525910"))),
    ProductCase("settings-holding-1-are-off", dict(ganancia_por_porcentaje=1, precio_otra_moneda=1, descuento_por_porcentaje=1),
                dict(precio=D("100.00"), costo=D("80"), ganancia=D("25"), precio_moneda_cambio=D("9")),
                dict(precio_moneda_cambio=D("2.5"))),
    ProductCase("empty-opt-out-counts-as-left-out", dict(precio_otra_moneda=True),
                dict(precio=D("100.00"), precio_moneda_cambio=D("9"), omitir_moneda_cambio=None),
                dict(precio_moneda_cambio=D("2.5"))),
]

class EntryCase(NamedTuple):
    id: str
    company: dict  # the company settings
    product: dict  # the entry's product
    entry: dict  # the price-list entry as it is saved
    price: Decimal  # the entry's precio afterwards
    exchange_price: Decimal  # ... and its precio_moneda_cambio


ENTRY_CASES = [
    EntryCase("exchange-lowers", {}, {}, dict(accion=1), D("90"), D("2.25")),
    EntryCase("exchange-raises", {}, {}, dict(accion=2), D("110"), D("2.75")),
    EntryCase("exchange-any-other-action-raises", {}, {}, dict(accion=7), D("110"), D("2.75")),
    EntryCase("exchange-no-percentage-keeps-price", {}, {}, dict(porcentaje=D("0"), precio_moneda_cambio=D("3.10")),
              D("124"), D("3.10")),
    EntryCase("exchange-double-product", dict(valor_cambiario=D("3.00")), dict(precio_moneda_cambio=D("2.20")), dict(accion=1),
              D("5.9399999999999995026200849679298698902130126953125"), D("1.98")),
    EntryCase("local-lowers", dict(precio_otra_moneda=False), {}, dict(accion=1), D("90"), D("2.25")),
    EntryCase("local-raises", dict(precio_otra_moneda=False), {}, dict(accion=2), D("110"), D("2.75")),
    EntryCase("opted-out-product-lowers-locally", {}, dict(omitir_moneda_cambio=True), dict(accion=1), D("90"), D("2.25")),
    EntryCase("opted-out-product-raises-locally", {}, dict(omitir_moneda_cambio=True), dict(accion=2), D("110"), D("2.75")),
    EntryCase("local-no-percentage-keeps-price", dict(precio_otra_moneda=False), {},
              dict(porcentaje=D("0"), precio=D("80.00")), D("80.00"), D("2")),
    EntryCase("local-rate-0-works-as-1", dict(precio_otra_moneda=False, valor_cambiario=D("0")), {}, dict(accion=1),
              D("90"), D("90")),
    EntryCase("setting-holding-1-is-off", dict(precio_otra_moneda=1), {}, dict(accion=1), D("90"), D("2.25")),
]

QUOTED = dict(bloqueado=False, precio=D("100.00"), precio_moneda_cambio=D("2.50"), descuento=D("5.00"),
              exento_iva=False, stock=D("10"), mueve_stock=True)
LINE = dict(cantidad=D("3"), precio=D("1"), precio_moneda_cambio=D("1"), tasa=D("1"), descuento=D("1"),
            exento_iva=True)
PRICED = dict(cantidad=D("3"), precio=D("100.00"), precio_moneda_cambio=D("2.50"), tasa=D("40.00"),
              descuento=D("15.00"), exento_iva=False)
BLOCKED = dict(LINE, cantidad=-1, precio=0, descuento=0)

class QuotationCase(NamedTuple):
    id: str
    product: dict  # the quoted product, over QUOTED
    expected: dict  # the quotation line afterwards


QUOTATION_CASES = [
    QuotationCase("priced", {}, PRICED),
    QuotationCase("out-of-stock", dict(stock=D("-1")), dict(PRICED, cantidad=0, precio=0, descuento=0)),
    QuotationCase("negative-stock-not-tracked", dict(stock=D("-1"), mueve_stock=False), PRICED),
    QuotationCase("stock-exactly-0", dict(stock=D("0")), PRICED),
    QuotationCase("tracked-as-1", dict(stock=D("-1"), mueve_stock=1), dict(PRICED, cantidad=0, precio=0, descuento=0)),
    QuotationCase("blocked", dict(bloqueado=True), BLOCKED),
    QuotationCase("blocked-as-1", dict(bloqueado=1), BLOCKED),
    QuotationCase("blocked-and-out-of-stock", dict(bloqueado=True, stock=D("-1")), BLOCKED),
    QuotationCase("exempt-product", dict(exento_iva=True), dict(PRICED, exento_iva=True)),
]


# Costing a product from a purchase line: the line and the table of what it costs.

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


PURCHASE_IN_EXCHANGE = dict(precio_moneda_cambio=D("11.20"), tasa=D("40.00"))
PURCHASE_IN_LOCAL = dict(in_exchange_currency=False, precio=D("400.00"))

class Costing(NamedTuple):
    id: str
    setup: dict  # purchase_line's arguments
    precio: Decimal  # the line afterwards
    precio_mc: Decimal
    tasa: Decimal
    costo: Decimal  # the product afterwards
    costo_mc: Decimal


COSTINGS = [
    Costing("exchange-at-the-lines-rate", PURCHASE_IN_EXCHANGE,
            D("400"), D("11.20"), D("40.00"), D("448.00"), D("11.20")),
    Costing("exchange-line-without-rate-takes-the-companys", {**PURCHASE_IN_EXCHANGE, "tasa": D("0"), "company_rate": D("35.00")},
            D("350"), D("11.20"), D("35.00"), D("392.00"), D("11.20")),
    Costing("exchange-negative-line-rate-takes-the-companys", {**PURCHASE_IN_EXCHANGE, "tasa": D("-1")},
            D("400"), D("11.20"), D("40.00"), D("448.00"), D("11.20")),
    Costing("exchange-exempt-product-keeps-the-gross-price", {**PURCHASE_IN_EXCHANGE, "exempt": True},
            D("448.00"), D("11.20"), D("40.00"), D("448.00"), D("11.20")),
    Costing("exchange-exemption-stored-as-one", {**PURCHASE_IN_EXCHANGE, "exempt": 1},
            D("448.00"), D("11.20"), D("40.00"), D("448.00"), D("11.20")),
    Costing("exchange-integer-iva-divides-as-a-double", {**PURCHASE_IN_EXCHANGE, "iva": 12},
            D("399.9999999999999619352105843"), D("11.20"), D("40.00"), D("448.00"), D("11.20")),
    Costing("exchange-flags-stored-as-one", {**PURCHASE_IN_EXCHANGE, "exchange_prices": 1, "in_exchange_currency": 1},
            D("400"), D("11.20"), D("40.00"), D("448.00"), D("11.20")),
    Costing("local", PURCHASE_IN_LOCAL,
            D("400.00"), D("11.2"), D("40.00"), D("448.00"), D("11.2")),
    Costing("local-exempt-product-has-no-tax", {**PURCHASE_IN_LOCAL, "exempt": True},
            D("400.00"), D("10"), D("40.00"), D("400.00"), D("10")),
    Costing("local-integer-iva", {**PURCHASE_IN_LOCAL, "iva": 12},
            D("400.00"), D("11.20000000000000106581410364"), D("40.00"), D("448.0000000000000426325641456"),
            D("11.20000000000000106581410364")),
    Costing("local-company-rate-zero-keeps-the-exchange-price",
            {**PURCHASE_IN_LOCAL, "company_rate": D("0"), "precio_moneda_cambio": D("7.00"), "tasa": D("3.00")},
            D("400.00"), D("7.00"), D("3.00"), D("448.00"), D("7.00")),
    Costing("local-when-the-company-keeps-local-prices", {**PURCHASE_IN_EXCHANGE, "exchange_prices": False, "precio": D("400.00")},
            D("400.00"), D("11.2"), D("40.00"), D("448.00"), D("11.2")),
]
