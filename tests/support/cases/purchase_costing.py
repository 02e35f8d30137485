"""Costing a product from a purchase line on the fake host: the line and the table of what it costs."""

from decimal import Decimal

from support.fakehost import shop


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
