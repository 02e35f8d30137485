"""Giving back the stock of a deleted sale line or purchase line, with its two special adjustments."""

from decimal import Decimal
from typing import NamedTuple

import pytest
from hypothesis import given
from hypothesis import strategies as st

import sender_control
from support.cases.voiding import RECORDED_AT, deleted_line
from support.checks import assert_traced
from support.differential import compare
from support.fakehost import FIXED_NOW, LOCAL_ZONE, InjectedFault, exact
from support.tables import parametrized

ADJUSTMENT_FIELDS = (
    "producto", "cantidad", "precio", "precio_moneda_cambio", "tasa", "rcv", "exento_iva", "descuento",
    "stock_actual", "fecha_ajuste", "procedente",
)
FUNCTION = {"venta": "update_stocks_del", "compra": "update_stocks_compra_del"}


def restore(world, origin, **line):
    arguments = deleted_line(world, origin, **line)
    assert getattr(sender_control, FUNCTION[origin])(*arguments) == 1
    return arguments[0].producto


def adjustments(world):
    return [dict(event[2]) for event in world.log if event[0] == "create"]


@pytest.mark.parametrize(
    "origin, stock, restored",
    [
        ("venta", Decimal("12"), Decimal("17")),
        ("compra", Decimal("12"), Decimal("7")),
        ("compra", Decimal("3"), Decimal("-2")),
    ],
    ids=["sale-line-gives-back", "purchase-line-takes-out", "purchase-line-below-zero"],
)
def test_a_deleted_line_is_traced_and_its_stock_moved_back(world, fixed_clock, origin, stock, restored):
    product = restore(world, origin, stock=stock)

    recorded, reversing = adjustments(world)
    assert tuple(recorded) == tuple(reversing) == ADJUSTMENT_FIELDS
    assert recorded == dict(
        producto=exact(product), cantidad=exact(Decimal("5")), precio=exact(Decimal("10.50")),
        precio_moneda_cambio=exact(Decimal("0.30")), tasa=exact(Decimal("35.00")), rcv=exact("rcv-1"),
        exento_iva=exact(True), descuento=exact(Decimal("1.00")), stock_actual=exact(Decimal("20")),
        fecha_ajuste=exact(RECORDED_AT), procedente=exact(origin),
    )
    assert reversing == dict(
        recorded, cantidad=exact(Decimal("-5")), stock_actual=exact(stock),
        fecha_ajuste=exact(FIXED_NOW.astimezone(LOCAL_ZONE)),
    )
    assert product.stock == restored
    assert [(e[0], e[1]) for e in world.log] == [
        ("create", "DetalleAjusteEspecial"), ("save", "DetalleAjusteEspecial"),
        ("create", "DetalleAjusteEspecial"), ("save", "DetalleAjusteEspecial"), ("save", "Producto"),
    ]


class NothingMoved(NamedTuple):
    id: str
    origin: str  # "venta" or "compra"
    line: dict  # deleted_line's arguments


NOTHING_CASES = [
    NothingMoved("sale-nothing-taken", "venta", dict(quantity=Decimal("0"))),
    NothingMoved("purchase-negative", "compra", dict(quantity=Decimal("-2"))),
    NothingMoved("stock-not-tracked", "venta", dict(moves_stock=False)),
    NothingMoved("tracked-flag-only-truthy", "compra", dict(moves_stock="si")),
    NothingMoved("credit-note-line", "venta", dict(document="Nota_Credito")),
]


@parametrized(NOTHING_CASES)
def test_lines_that_moved_no_stock_change_nothing(world, fixed_clock, origin, line):
    product = restore(world, origin, **line)
    assert world.log == []
    assert product.stock == Decimal("12")


@pytest.mark.parametrize(
    "document, moves_stock", [("Devolucion", True), (None, True), ("Factura", 1)],
    ids=["return-line", "no-document", "tracked-flag-equal-to-true"],
)
def test_other_sale_lines_give_back_their_stock(world, fixed_clock, document, moves_stock):
    product = restore(world, "venta", document=document, moves_stock=moves_stock)
    assert product.stock == Decimal("17")


def test_a_failing_reversal_keeps_the_first_adjustment_and_the_stock(world, fixed_clock):
    arguments = deleted_line(world, "venta")
    world.fail("save", "DetalleAjusteEspecial", nth=2)
    with pytest.raises(InjectedFault) as caught:
        sender_control.update_stocks_del(*arguments)
    assert_traced(caught.value, "update_stocks_del")
    assert len(world.saves()) == 1
    assert arguments[0].producto.stock == Decimal("12")


ODD = st.sampled_from([None, 0, 1, -1, True, False, Decimal("0"), Decimal("2.5"), Decimal("-0.01"), "", "si"])


@given(
    origin=st.sampled_from(["venta", "compra"]), quantity=ODD, stock=ODD, moves_stock=ODD,
    document=st.sampled_from(["Factura", "Nota_Credito", "Devolucion", None]),
    fault=st.sampled_from([None, 1, 2, 3]),
)
def test_agrees_with_the_plain_rendering(origin, quantity, stock, moves_stock, document, fault):
    def build(world):
        arguments = deleted_line(world, origin, quantity=quantity, stock=stock, moves_stock=moves_stock,
                                 document=document)
        if fault:
            world.fail("save", nth=fault)
        return arguments

    compare(FUNCTION[origin], build)
