"""Completing a sale once nothing is owed on it."""

from decimal import Decimal
from typing import Any, NamedTuple

import pytest
from hypothesis import given
from hypothesis import strategies as st

import sender_control
from support.checks import assert_traced
from support.differential import compare
from support.fakehost import InjectedFault, shop
from support.tables import parametrized

class Completion(NamedTuple):
    id: str
    debt: Any  # what the sale owes
    document: Any  # its documento
    manual: Any  # the company's concretar_venta_manual
    completed: bool  # whether the sale is completed


CASES = [
    Completion("paid-invoice", Decimal("0.00"), "Factura", False, True),
    Completion("integer-zero-debt", 0, "Venta", False, True),
    Completion("still-owes", Decimal("0.01"), "Factura", False, False),
    Completion("negative-debt", Decimal("-5"), "Factura", False, False),
    Completion("completed-by-hand", Decimal("0.00"), "Factura", True, False),
    Completion("credit-note", Decimal("0"), "Nota_Credito", False, False),
    Completion("return", Decimal("0"), "Devolucion", False, False),
    Completion("empty-document", Decimal("0"), "", False, True),
    Completion("no-document", Decimal("0"), None, False, True),
    Completion("no-debt-value", None, "Factura", False, False),
    Completion("manual-flag-none", Decimal("0"), "Factura", None, True),
    Completion("manual-flag-zero", Decimal("0"), "Factura", 0, True),
    Completion("manual-flag-one", Decimal("0"), "Factura", 1, False),
]


@parametrized(CASES)
def test_completes_paid_sales(world, debt, document, manual, completed):
    classes = shop(world, concretar_venta_manual=manual)
    sale = classes["Venta"].create(deuda=debt, documento=document, concretada=False)
    line = classes["DetallePago"].create(venta=sale)

    assert sender_control.concretar_ventas(line, classes["Empresa"]) == 1

    assert sale.concretada is completed
    assert [(e[1], e[2]) for e in world.saves()] == ([("Venta", sale.id)] if completed else [])


def test_a_completed_sale_is_completed_and_saved_again(world):
    classes = shop(world)
    sale = classes["Venta"].create(deuda=Decimal("0"), documento="Factura", concretada=True)
    sender_control.concretar_ventas(classes["DetallePago"].create(venta=sale), classes["Empresa"])
    assert len(world.saves()) == 1


def test_the_company_is_read_before_any_test(world):
    classes = shop(world, with_company=False)
    sale = classes["Venta"].create(deuda=Decimal("1"), documento="Factura")
    with pytest.raises(IndexError) as caught:
        sender_control.concretar_ventas(classes["DetallePago"].create(venta=sale), classes["Empresa"])
    assert_traced(caught.value, "concretar_ventas")
    assert world.log == [("all", "Empresa")]


def test_a_record_without_a_sale_fails_at_the_first_sale_field(world):
    classes = shop(world)
    with pytest.raises(AttributeError) as caught:
        sender_control.concretar_ventas(classes["DetallePago"].create(venta=None), classes["Empresa"])
    assert_traced(caught.value, "concretar_ventas")


def test_a_failing_save_leaves_the_sale_completed_in_memory_only(world):
    classes = shop(world)
    sale = classes["Venta"].create(deuda=Decimal("0"), documento="Factura", concretada=False)
    world.fail("save", "Venta")
    with pytest.raises(InjectedFault) as caught:
        sender_control.concretar_ventas(classes["DetallePago"].create(venta=sale), classes["Empresa"])
    assert_traced(caught.value, "concretar_ventas")
    assert sale.concretada is True
    assert world.saves() == []


ODD_VALUES = st.sampled_from(
    [None, True, False, 0, 1, 0.0, -0.0, float("nan"), Decimal("0"), Decimal("0.00"), Decimal("-0"), Decimal("0.01"),
     Decimal("NaN"), Decimal("Infinity"), "", "0", "Factura", "Nota_Credito", "Devolucion", "Venta"]
)


@given(
    debt=ODD_VALUES, document=ODD_VALUES, manual=ODD_VALUES, completed=ODD_VALUES,
    has_company=st.booleans(), save_fails=st.booleans(),
)
def test_agrees_with_the_plain_rendering(debt, document, manual, completed, has_company, save_fails):
    def build(world):
        classes = shop(world, with_company=has_company, concretar_venta_manual=manual)
        sale = classes["Venta"].create(deuda=debt, documento=document, concretada=completed)
        if save_fails:
            world.fail("save", "Venta")
        return classes["DetallePago"].create(venta=sale), classes["Empresa"]

    compare("concretar_ventas", build)
