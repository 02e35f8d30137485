"""Applying a payment to a purchase, and completing purchases once nothing is owed."""

from decimal import Decimal

import pytest
from hypothesis import given
from hypothesis import strategies as st

import sender_control
from support.cases.purchase_settlement import COMPLETIONS, PAYMENTS, owing, purchase_payment
from support.checks import assert_traced
from support.differential import compare
from support.fakehost import InjectedFault, shop
from support.tables import parametrized


D = Decimal


@parametrized(PAYMENTS)
def test_converts_a_purchase_payment_into_both_currencies(world, flag, paid, unit_rate, debt, monto,
                                                          monto_tipo_pago, monto_mc):
    classes = shop(world, valor_cambiario=Decimal("40"))
    line = purchase_payment(world, classes, flag, paid, unit_rate, debt)

    assert sender_control.pagos_compras(line, classes["Empresa"]) is line

    assert (line.monto, line.monto_tipo_pago, line.monto_moneda_cambio) == (monto, monto_tipo_pago, monto_mc)
    assert all(isinstance(v, Decimal) for v in (line.monto, line.monto_tipo_pago, line.monto_moneda_cambio))
    # the company is read once, and only for a payment outside the exchange currency
    assert world.log == ([] if flag is True else [("all", "Empresa")])
    assert line.compra.deuda == debt and line.compra.concretada is False


def test_an_exchange_currency_payment_needs_no_company(world):
    classes = shop(world, with_company=False)
    line = purchase_payment(world, classes, True, Decimal("-1"), Decimal("40"), Decimal("300"))
    sender_control.pagos_compras(instance=line, Empresa=classes["Empresa"])
    assert (line.monto, line.monto_tipo_pago, line.monto_moneda_cambio) == (Decimal("300"), Decimal("7.5"),
                                                                            Decimal("7.5"))


@pytest.mark.parametrize(
    "with_company, rate, error",
    [(False, Decimal("40"), IndexError), (True, Decimal("0"), ZeroDivisionError)],
    ids=["no-company", "company-rate-zero"],
)
def test_a_local_payment_fails_without_a_usable_company_rate(world, with_company, rate, error):
    classes = shop(world, with_company=with_company, valor_cambiario=rate)
    line = purchase_payment(world, classes, False, Decimal("200"), Decimal("1"), Decimal("300"))
    with pytest.raises(error) as caught:
        sender_control.pagos_compras(line, classes["Empresa"])
    assert_traced(caught.value, "pagos_compras")
    assert line.monto == Decimal("200") and line.monto_moneda_cambio is None


AMOUNTS = st.sampled_from([Decimal("200"), Decimal("-1"), Decimal("0"), Decimal("-0"), Decimal("0.01"), 5, -2, 2.5,
                           None, Decimal("NaN")])
RATES = st.sampled_from([Decimal("40"), Decimal("1"), Decimal("0"), Decimal("-2"), 3, 0.5, None])


@given(flag=st.sampled_from([True, False, 1, 0, None, 1.0, "true"]), paid=AMOUNTS, unit_rate=RATES, debt=AMOUNTS,
       company_rate=RATES, has_company=st.booleans())
def test_payments_agree_with_the_plain_rendering(flag, paid, unit_rate, debt, company_rate, has_company):
    def build(world):
        classes = shop(world, with_company=has_company, valor_cambiario=company_rate)
        return purchase_payment(world, classes, flag, paid, unit_rate, debt), classes["Empresa"]

    compare("pagos_compras", build)


@parametrized(COMPLETIONS)
def test_completes_a_purchase_that_owes_nothing(world, debt, completed):
    purchase, line = owing(world, debt)

    assert sender_control.concretar_compras(line) == 1

    assert purchase.concretada is completed
    assert [(e[1], e[2]) for e in world.saves()] == ([("Compra", purchase.id)] if completed else [])
    assert world.log == world.saves()  # no company, no query: the debt is the only condition


def test_a_completed_purchase_is_saved_again(world):
    purchase, line = owing(world, Decimal("0"), completed=True)
    sender_control.concretar_compras(line)
    assert len(world.saves()) == 1


def test_a_failing_save_leaves_the_purchase_completed_in_memory_only(world):
    purchase, line = owing(world, Decimal("0"))
    world.fail("save", "Compra")
    with pytest.raises(InjectedFault) as caught:
        sender_control.concretar_compras(line)
    assert_traced(caught.value, "concretar_compras")
    assert purchase.concretada is True and world.saves() == []


@given(debt=st.sampled_from([None, True, False, 0, 1, 0.0, -0.0, float("nan"), Decimal("0"), Decimal("-0"),
                             Decimal("0.01"), Decimal("NaN"), "", "0"]),
       completed=st.sampled_from([True, False, None]), save_fails=st.booleans())
def test_completion_agrees_with_the_plain_rendering(debt, completed, save_fails):
    def build(world):
        _, line = owing(world, debt, completed)
        if save_fails:
            world.fail("save", "Compra")
        return (line,)

    compare("concretar_compras", build)
