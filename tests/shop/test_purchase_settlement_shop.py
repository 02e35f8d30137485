"""Purchases through the reference shop's hooks: payments converted, the purchase completed by
its last payment."""

from decimal import Decimal
from typing import NamedTuple

import pytest

from support.shop_fixtures import product, purchase, stored
from support.tables import parametrized

pytestmark = pytest.mark.django_db

D = Decimal


def pay(compra, payment_type, amount, unit_rate):
    from inventarios.models import PagoCompra

    return stored(PagoCompra.objects.create(compra=compra, tipo_pago=payment_type, monto_tipo_pago=amount,
                                            valor_tipo_pago=unit_rate))


class StoredPayment(NamedTuple):
    id: str
    in_exchange_currency: bool  # paid in the exchange currency
    paid: Decimal  # the amount tendered
    unit_rate: Decimal  # the payment's valor_tipo_pago
    monto: Decimal  # the payment as stored
    monto_tipo_pago: Decimal
    monto_mc: Decimal
    debt: Decimal  # what the purchase owes afterwards
    completed: bool  # whether it is completed


PAYMENTS = [
    StoredPayment("local-partial", False, D("200"), D("1"), D("200"), D("200"), D("5"), D("100"), False),
    StoredPayment("local-exact", False, D("300"), D("1"), D("300"), D("300"), D("7.5"), D("0"), True),
    StoredPayment("negative-pays-the-debt", False, D("-1"), D("1"), D("300"), D("300"), D("7.5"), D("0"), True),
    StoredPayment("negative-in-exchange-currency", True, D("-1"), D("40"), D("300"), D("7.5"), D("7.5"), D("0"), True),
]


@parametrized(PAYMENTS)
def test_a_stored_payment_is_converted_and_completes_a_paid_purchase(company, cash, dollars, in_exchange_currency,
                                                                     paid, unit_rate, monto, monto_tipo_pago,
                                                                     monto_mc, debt, completed):
    owed = purchase(total=D("300.00"))
    payment = pay(owed, dollars if in_exchange_currency else cash, paid, unit_rate)

    assert (payment.monto, payment.monto_tipo_pago, payment.monto_moneda_cambio) == (monto, monto_tipo_pago, monto_mc)
    owed = stored(owed)
    assert (owed.deuda, owed.concretada) == (debt, completed)


def test_a_purchase_in_the_exchange_currency_is_costed_paid_in_two_and_completed(exchange_prices, dollars):
    from inventarios.models import DetalleCompra

    harina, aceite = product("Harina", stock=D("10")), product("Aceite", exempt=True)
    order = purchase(total=D("1568.00"))
    first = DetalleCompra.objects.create(compra=order, producto=harina, cantidad=D("2"),
                                         precio_moneda_cambio=D("11.20"), tasa=D("40.00"))
    second = DetalleCompra.objects.create(compra=order, producto=aceite, cantidad=D("3"),
                                          precio_moneda_cambio=D("5.60"), tasa=D("0"))

    first, second, harina, aceite = map(stored, (first, second, harina, aceite))
    assert (first.precio, first.tasa, first.stock_actual) == (D("400"), D("40"), D("12"))
    assert (second.precio, second.tasa, second.exento_iva, second.stock_actual) == (D("224"), D("40"), True, D("3"))
    assert (harina.costo, harina.costo_moneda_cambio, harina.stock) == (D("448"), D("11.20"), D("12"))
    assert (aceite.costo, aceite.costo_moneda_cambio, aceite.stock) == (D("224"), D("5.60"), D("3"))

    down = pay(order, dollars, D("5"), D("40"))
    assert (down.monto, down.monto_moneda_cambio) == (D("200"), D("5"))
    assert (stored(order).deuda, order.concretada) == (D("1368"), False)

    rest = pay(order, dollars, D("-1"), D("40"))  # "pay the rest"
    assert (rest.monto, rest.monto_tipo_pago, rest.monto_moneda_cambio) == (D("1368"), D("34.2"), D("34.2"))
    assert (stored(order).deuda, order.concretada) == (D("0"), True)
