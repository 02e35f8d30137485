"""Purchase lines through the reference shop's hooks: each line priced in both currencies, costing its
product, and its goods brought into stock."""

from decimal import Decimal
from typing import NamedTuple

import pytest

from support.shop_fixtures import product, purchase, stored
from support.tables import parametrized

pytestmark = pytest.mark.django_db

D = Decimal


class StoredLine(NamedTuple):
    id: str
    in_exchange_currency: bool  # the purchase is in the exchange currency
    exempt: bool  # the product is exempt from VAT
    fields: dict  # the line's fields as entered
    precio: Decimal  # the line as stored
    precio_mc: Decimal
    tasa: Decimal
    costo: Decimal  # the product's costs as stored
    costo_mc: Decimal


LINES = [
    StoredLine("exchange-at-the-lines-rate", True, False, dict(precio_moneda_cambio=D("11.20"), tasa=D("40.00")),
               D("400"), D("11.20"), D("40"), D("448"), D("11.20")),
    StoredLine("exchange-line-without-rate", True, False, dict(precio_moneda_cambio=D("11.20"), tasa=D("0")),
               D("400"), D("11.20"), D("40"), D("448"), D("11.20")),
    StoredLine("exchange-exempt", True, True, dict(precio_moneda_cambio=D("11.20"), tasa=D("40.00")),
               D("448"), D("11.20"), D("40"), D("448"), D("11.20")),
    StoredLine("local", False, False, dict(precio=D("400.00")), D("400"), D("11.2"), D("40"), D("448"), D("11.2")),
    StoredLine("local-exempt", False, True, dict(precio=D("400.00")), D("400"), D("10"), D("40"), D("400"), D("10")),
]


@parametrized(LINES)
def test_a_stored_purchase_line_is_priced_and_costs_its_product(exchange_prices, in_exchange_currency, exempt, fields,
                                                                precio, precio_mc, tasa, costo, costo_mc):
    from inventarios.models import DetalleCompra

    goods = product("Harina", exempt=exempt, stock=D("10"))
    line = DetalleCompra.objects.create(compra=purchase(in_exchange_currency=in_exchange_currency), producto=goods,
                                        cantidad=D("2"), **fields)

    line = stored(line)
    assert (line.precio, line.precio_moneda_cambio, line.tasa, line.exento_iva) == (precio, precio_mc, tasa, exempt)
    goods = stored(goods)
    assert (goods.costo, goods.costo_moneda_cambio) == (costo, costo_mc)
    assert (goods.stock, line.stock_actual) == (D("12"), D("12"))


def test_a_product_that_does_not_move_stock_keeps_it(exchange_prices):
    from inventarios.models import DetalleCompra, Producto

    service = Producto.objects.create(nombre="Flete", mueve_stock=False, stock=D("0"))
    line = DetalleCompra.objects.create(compra=purchase(), producto=service, cantidad=D("1"),
                                        precio_moneda_cambio=D("5.60"), tasa=D("40"))
    line.precio_moneda_cambio = D("6.00")
    line.save()  # a stored line that changes is costed again but brings nothing into stock
    assert (stored(service).stock, stored(service).costo) == (D("0"), D("240"))
