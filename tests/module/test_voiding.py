"""Voiding a sale that is being deleted: the voided sale, its copied lines and the credit note."""

import datetime
from decimal import Decimal
from typing import Any, NamedTuple

import pytest
from hypothesis import given
from hypothesis import strategies as st

import sender_control
from sender_control_ref.voiding import COPY_CHILDREN, COPY_LINES
from support.cases.voiding import INVOICED_AT, build_sale, sale_fields
from support.checks import assert_traced
from support.differential import compare, namespace
from support.fakehost import FakeConnection, FakeCursor, InjectedFault, exact
from support.tables import parametrized

CARACAS = datetime.timezone(datetime.timedelta(hours=-4))  # the fake host's local zone

VOIDED_SALE_FIELDS = (
    "id", "fecha_venta", "fecha_modificado", "fecha_factura", "modalidad", "cedula", "iva", "concretada",
    "creado_por", "modificado_por", "corr_factura", "serie_factura", "factura", "anulado_por_id", "vuelto",
    "retencion_iva", "comprobante", "corr_control", "serie_control", "nro_control", "fecha_comprobante",
    "generar_factura", "generar_nota_entrega", "fecha_nota_entrega", "nota_entrega", "corr_nota_entrega",
    "documento1",
)
CREDIT_NOTE_FIELDS = (
    "modalidad", "cedula", "iva", "concretada", "creado_por", "modificado_por", "corr_factura", "serie_factura",
    "factura_anulada", "fecha_factura", "eliminado_por_id", "documento", "comprobante", "fecha_comprobante",
    "retencion_iva", "vuelto", "generar_factura",
)
CREDIT_LINE_FIELDS = (
    "venta_id", "categoria", "producto", "cantidad", "precio", "precio_moneda_cambio", "rcv", "exento_iva",
    "descuento", "cantidad_fact",
)


def void(world, lines=1, **changes):
    arguments = build_sale(world, lines, **changes)
    with namespace(connection=FakeConnection(world)):
        return sender_control.ventas_anulada_del(*arguments)


def created(world, model):
    return [dict(event[2]) for event in world.log if event[0] == "create" and event[1] == model]


def kinds(world):
    return [event[0] if event[0] != "create" and event[0] != "save" else f"{event[0]} {event[1]}"
            for event in world.log]


@pytest.mark.parametrize("document", ["Devolucion", "Nota_Credito"], ids=["return", "credit-note"])
def test_returns_and_credit_notes_are_never_voided(world, fixed_clock, document):
    assert void(world, lines=2, documento=document) == 0
    assert world.log == [("get", "Venta", (("pk", 41),))]


def test_an_invoice_is_voided_then_credited_line_by_line(world, fixed_clock):
    assert void(world, lines=3) == 1

    assert kinds(world) == [
        "get", "create VentaAnulada", "save VentaAnulada",
        "cursor-enter", "execute", "execute", "cursor-exit",
        "create Venta", "save Venta", "filter",
        *["yield", "create IngresoVenta", "save IngresoVenta"] * 3,
    ]
    statements = [event[1:] for event in world.log if event[0] == "execute"]
    assert statements == [(" ".join(COPY_LINES.split()), [41]), (" ".join(COPY_CHILDREN.split()), [41])]
    assert ("filter", "DetalleVenta", (("venta_id", 41),)) in world.log

    (voided,) = created(world, "VentaAnulada")
    assert tuple(voided) == VOIDED_SALE_FIELDS
    sale = sale_fields()
    assert voided["id"] == exact(41)
    assert voided["fecha_venta"] == voided["fecha_factura"] == exact("2026-03-02 09:30")
    assert voided["anulado_por_id"] == exact(7)
    assert voided["fecha_comprobante"] == exact(INVOICED_AT)  # kept as a date, not as text
    for field in VOIDED_SALE_FIELDS[4:]:
        if field != "anulado_por_id":
            assert voided[field] == exact(sale[field]), field

    (note,) = created(world, "Venta")
    assert tuple(note) == CREDIT_NOTE_FIELDS
    assert note["documento"] == exact("Nota_Credito")
    assert note["factura_anulada"] == exact("A-000124")
    assert note["fecha_factura"] == exact(INVOICED_AT)
    assert note["eliminado_por_id"] == exact(7)
    assert [note[f] for f in ("concretada", "corr_factura", "serie_factura", "vuelto")] == [
        exact(False), exact(0), exact(0), exact(0)]
    note_id = world.records["Venta"][-1].id
    assert note_id != 41

    lines = created(world, "IngresoVenta")
    assert [tuple(line) for line in lines] == [CREDIT_LINE_FIELDS] * 3
    assert [line["producto"] for line in lines] == [exact(f"producto-{n}") for n in range(3)]
    assert lines[0] == dict(
        venta_id=exact(note_id), categoria=exact("bebidas"), producto=exact("producto-0"),
        cantidad=exact(Decimal("2")), precio=exact(Decimal("-10.50")), precio_moneda_cambio=exact(Decimal("-0.30")),
        rcv=exact("rcv-1"), exento_iva=exact(False), descuento=exact(Decimal("-1.00")),
        cantidad_fact=exact(Decimal("2")),
    )


@pytest.mark.parametrize(
    "document", ["Nota_Entrega", "Venta", "", None, "factura"],
    ids=["delivery-note", "plain-sale", "empty", "no-document", "lower-case-invoice"],
)
def test_other_documents_are_voided_without_a_credit_note(world, fixed_clock, document):
    assert void(world, lines=2, documento=document) == 1
    assert kinds(world) == [
        "get", "create VentaAnulada", "save VentaAnulada", "cursor-enter", "execute", "execute", "cursor-exit"]


def test_an_invoice_without_lines_gets_a_credit_note_without_lines(world, fixed_clock):
    assert void(world, lines=0) == 1
    assert kinds(world)[-3:] == ["create Venta", "save Venta", "filter"]


LOCAL = dict(tzinfo=CARACAS)
class DateCase(NamedTuple):
    id: str
    moment: Any  # the sale's date
    text: Any  # what the voided sale keeps of it


DATE_CASES = [
    DateCase("seconds-dropped-not-rounded", datetime.datetime(2026, 3, 2, 14, 7, 59, **LOCAL), "2026-03-02 14:07"),
    DateCase("last-minute-of-the-day", datetime.datetime(2026, 3, 2, 23, 59, 59, **LOCAL), "2026-03-02 23:59"),
    DateCase("utc-after-local-midnight", datetime.datetime(2026, 3, 3, 2, 30, tzinfo=datetime.timezone.utc),
             "2026-03-02 22:30"),
    DateCase("no-date", None, None),
]


@parametrized(DATE_CASES)
def test_sale_dates_are_kept_as_local_minute_text(world, fixed_clock, moment, text):
    # The fake host's clock answers the current time for a missing date: a sale never invoiced
    # must not come out with an invoice date.
    void(world, documento="Nota_Entrega", fecha_venta=moment, fecha_modificado=moment, fecha_factura=moment)
    (voided,) = created(world, "VentaAnulada")
    assert [voided[f] for f in ("fecha_venta", "fecha_modificado", "fecha_factura")] == [exact(text)] * 3


def test_a_sale_id_carrying_sql_reaches_the_statements_only_as_a_parameter(world, fixed_clock):
    hostile = "41); DELETE FROM inventarios_venta; --"
    void(world, id=hostile, documento="Nota_Entrega")
    assert [event[1:] for event in world.log if event[0] == "execute"] == [
        (" ".join(COPY_LINES.split()), [hostile]), (" ".join(COPY_CHILDREN.split()), [hostile])]


def test_a_missing_sale_fails_before_anything_is_written(world, fixed_clock):
    arguments = build_sale(world)
    world.records["Venta"].clear()
    with pytest.raises(Exception) as caught:
        sender_control.ventas_anulada_del(*arguments)
    assert type(caught.value).__name__ == "DoesNotExist"
    assert_traced(caught.value, "ventas_anulada_del")
    assert kinds(world) == ["get"]


@pytest.mark.parametrize(
    "kind, model, nth, written",
    [
        ("execute", None, 2, ["save VentaAnulada"]),
        ("save", "IngresoVenta", 2, ["save VentaAnulada", "save Venta", "save IngresoVenta"]),
    ],
    ids=["second-copy-statement", "second-credit-line"],
)
def test_a_failing_step_stops_the_voiding_and_keeps_what_was_saved(world, fixed_clock, kind, model, nth, written):
    arguments = build_sale(world, lines=3)
    world.fail(kind, model, nth)
    with namespace(connection=FakeConnection(world)), pytest.raises(InjectedFault) as caught:
        sender_control.ventas_anulada_del(*arguments)
    assert_traced(caught.value, "ventas_anulada_del")
    assert [k for k in kinds(world) if k.startswith("save")] == written
    if kind == "execute":
        assert ("cursor-exit", "InjectedFault") in world.log


class ForgivingCursor(FakeCursor):
    def __exit__(self, *exc_info):
        super().__exit__(*exc_info)
        return True


def test_an_error_the_cursor_reports_as_handled_lets_the_credit_note_follow(world, fixed_clock):
    arguments = build_sale(world, lines=1)
    world.fail("execute", nth=1)
    connection = FakeConnection(world)
    connection.cursor = lambda: ForgivingCursor(world)
    with namespace(connection=connection):
        assert sender_control.ventas_anulada_del(*arguments) == 1
    assert [k for k in kinds(world) if k.startswith("save")] == ["save VentaAnulada", "save Venta", "save IngresoVenta"]


class FailingExitCursor(FakeCursor):
    """A cursor whose exit fails after the copy statement failed: with an error of its own, or by
    raising the statement's error once more."""

    def __init__(self, world, own_error):
        super().__init__(world)
        self.own_error = own_error

    def __exit__(self, *exc_info):
        super().__exit__(*exc_info)
        raise self.own_error or exc_info[1]


@pytest.mark.parametrize("own_error", [ConnectionError("connection lost"), None], ids=["own-error", "same-error"])
def test_an_exit_that_fails_hands_on_its_error_with_the_statements_error_as_context(world, fixed_clock, own_error):
    arguments = build_sale(world, lines=1)
    statement_error = InjectedFault("copy failed")
    world.fail("execute", nth=1, error=statement_error)
    connection = FakeConnection(world)
    connection.cursor = lambda: FailingExitCursor(world, own_error)
    with namespace(connection=connection), pytest.raises(Exception) as caught:
        sender_control.ventas_anulada_del(*arguments)
    assert_traced(caught.value, "ventas_anulada_del")
    if own_error is None:
        # as in a with block: the error raised again is not its own context
        assert caught.value is statement_error and caught.value.__context__ is None
    else:
        assert caught.value is own_error and caught.value.__context__ is statement_error


ODD = st.sampled_from([None, 0, -1, Decimal("0"), Decimal("-3.25"), Decimal("10.50"), True, "", "x"])
DOCUMENTS = st.sampled_from(["Factura", "Nota_Credito", "Devolucion", "Nota_Entrega", "Venta", "", None, 1])
MOMENTS = st.sampled_from([None, INVOICED_AT, datetime.datetime(2026, 1, 1, 0, 0, 30, tzinfo=CARACAS), "2026-01-01"])


@given(
    document=DOCUMENTS, lines=st.integers(0, 3), price=ODD, discount=ODD, sold_at=MOMENTS, invoiced_at=MOMENTS,
    fault=st.sampled_from([None, ("execute", None, 1), ("execute", None, 2), ("save", "VentaAnulada", 1),
                           ("save", "Venta", 1), ("save", "IngresoVenta", 2), ("filter", "DetalleVenta", 1),
                           ("cursor-enter", None, 1)]),
)
def test_agrees_with_the_plain_rendering(document, lines, price, discount, sold_at, invoiced_at, fault):
    def build(world):
        arguments = build_sale(world, lines, dict(precio=price, descuento=discount),
                               documento=document, fecha_venta=sold_at, fecha_factura=invoiced_at)
        if fault:
            world.fail(*fault)
        return arguments

    compare("ventas_anulada_del", build)
