"""Numbering a sale's invoice, delivery note, credit note and return, on the fake host."""

from decimal import Decimal
from typing import Any, NamedTuple

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import sender_control
from support.cases.numbering import COMPANY, CREDIT_NOTES, DELIVERY_NOTES, INVOICES, RETURNS, add_lines, new_sale
from support.checks import assert_traced
from support.differential import compare, namespace
from support.fakehost import InjectedFault, shop
from support.tables import parametrized

TODAY = ("datetime", "datetime.datetime(2026, 3, 14, 11, 9, 26)")


def number(classes, sale):
    return sender_control.facturaN(sale, classes["Empresa"], classes["Venta"], classes["VentaAnulada"],
                                   classes["DetalleVenta"])


def steps(world):
    """The log with each save reduced to the record it stored."""
    return [event[:3] if event[0] == "save" else event for event in world.log]


def line_steps(sale, lines):
    return [("filter", "DetalleVenta", (("venta_id", sale.id),))] + [
        step for line in lines for step in (("yield", "DetalleVenta", line.id), ("save", "DetalleVenta", line.id))
    ]


@parametrized(INVOICES)
def test_numbers_invoices_per_series(world, fixed_clock, series, live, voided, counter, stored, text):
    classes = shop(world, **{**COMPANY, "serie_factura": series})
    # Another series' high counters must not count, and records without a counter neither.
    new_sale(classes, serie_factura="Z", corr_factura=900000)
    classes["VentaAnulada"].create(serie_factura="Z", corr_factura=900001)
    if live is not None:
        new_sale(classes, serie_factura=stored, corr_factura=live)
    if voided is not None:
        classes["VentaAnulada"].create(serie_factura=stored, corr_factura=voided)
    sale = new_sale(classes, generar_factura=True)
    lines = add_lines(classes, sale, Decimal("2.500"), Decimal("1"))

    assert number(classes, sale) == 1

    assert (sale.documento, sale.corr_factura, sale.serie_factura, sale.factura) == ("Factura", counter, stored, text)
    assert world.saves()[0][3]["fecha_factura"] == TODAY
    assert [line.cantidad_fact for line in lines] == [Decimal("2.500"), Decimal("1")]
    assert steps(world) == [
        ("all", "Empresa"),
        ("filter", "Venta", (("serie_factura", stored),)),
        ("aggregate", "Venta", "n_fv", "Max", "corr_factura"),
        ("filter", "VentaAnulada", (("serie_factura", stored),)),
        ("aggregate", "VentaAnulada", "n_fa", "Max", "corr_factura"),
        ("save", "Venta", sale.id),
        *line_steps(sale, lines),
    ]


@parametrized(DELIVERY_NOTES)
def test_numbers_delivery_notes_across_all_sales(world, fixed_clock, live, voided, counter):
    classes = shop(world, **COMPANY)
    if live is not None:
        new_sale(classes, serie_factura="Z", corr_nota_entrega=live)
    if voided is not None:
        classes["VentaAnulada"].create(serie_factura="Q", corr_nota_entrega=voided)
    sale = new_sale(classes, generar_nota_entrega=True)
    lines = add_lines(classes, sale, Decimal("3"))

    number(classes, sale)

    assert (sale.documento1, sale.corr_nota_entrega, sale.nota_entrega) == ("Nota_Entrega", counter, counter)
    assert type(sale.nota_entrega) is int
    assert world.saves()[0][3]["fecha_nota_entrega"] == TODAY
    assert lines[0].cantidad_nota == Decimal("3") and lines[0].cantidad_fact == Decimal(0)
    assert steps(world) == [
        ("all", "Empresa"),
        ("all", "Venta"),
        ("aggregate", "Venta", "n_nev", "Max", "corr_nota_entrega"),
        ("all", "VentaAnulada"),
        ("aggregate", "VentaAnulada", "n_nea", "Max", "corr_nota_entrega"),
        ("save", "Venta", sale.id),
        *line_steps(sale, lines),
    ]


@parametrized(CREDIT_NOTES)
def test_numbers_credit_notes_per_series(world, series, first, greatest, blank, counter, stored, text):
    classes = shop(world, **{**COMPANY, "serie_nota_credito": series, "inicio_nota_credito": first})
    new_sale(classes, serie_nota_credito="Z", corr_nota_credito=700)
    if greatest is not None:
        new_sale(classes, serie_nota_credito=stored, corr_nota_credito=greatest)
    # A credit note issued for a voided invoice: no invoice number of its own, "0" as its series.
    sale = new_sale(classes, documento="Nota_Credito", generar_factura=True, nota_credito=blank,
                    corr_factura=0, serie_factura="0")
    add_lines(classes, sale, Decimal("1"))

    number(classes, sale)

    assert (sale.corr_nota_credito, sale.serie_nota_credito, sale.nota_credito) == (counter, stored, text)
    assert (sale.documento, sale.corr_factura, sale.factura) == ("Nota_Credito", 0, None)
    assert steps(world) == [
        ("all", "Empresa"),
        ("filter", "Venta", (("serie_nota_credito", stored),)),
        ("aggregate", "Venta", "n_fv", "Max", "corr_nota_credito"),
        ("save", "Venta", sale.id),
    ]


@parametrized(RETURNS)
def test_numbers_returns_across_all_sales(world, greatest, counter, text):
    classes = shop(world, **COMPANY)
    if greatest is not None:
        new_sale(classes, serie_factura="Z", corr_devolucion=greatest)
    # No flag is tested for a return: it is numbered even without an invoice request.
    sale = new_sale(classes, documento="Devolucion", devolucion="")

    number(classes, sale)

    assert (sale.corr_devolucion, sale.devolucion) == (counter, text)
    assert type(sale.devolucion) is type(text)
    assert steps(world) == [
        ("all", "Empresa"),
        ("all", "Venta"),
        ("aggregate", "Venta", "n_fv", "Max", "corr_devolucion"),
        ("save", "Venta", sale.id),
    ]


class NothingToDo(NamedTuple):
    id: str
    company: dict  # the company's settings changed
    fields: dict  # the sale's fields


NOTHING_TO_DO = [
    NothingToDo("invoice-not-wanted", {}, dict(generar_factura=False)),
    NothingToDo("already-invoiced", {}, dict(generar_factura=True, documento="Factura", factura="A-000007")),
    NothingToDo("invoice-flag-on-a-return-numbered", {}, dict(generar_factura=True, documento="Devolucion", devolucion="000003")),
    NothingToDo("delivery-note-already-numbered", {}, dict(generar_nota_entrega=True, documento1="Nota_Entrega")),
    NothingToDo("credit-note-already-numbered", {}, dict(generar_factura=True, documento="Nota_Credito", nota_credito="NC-000007")),
    NothingToDo("credit-note-without-invoice-request", {}, dict(documento="Nota_Credito", nota_credito="")),
    NothingToDo("return-already-numbered", {}, dict(documento="Devolucion", devolucion="000003")),
    NothingToDo("by-hand-already-invoiced", dict(nro_factura_manual=True), dict(generar_factura=True, documento="Factura")),
]


@parametrized(NOTHING_TO_DO)
def test_a_sale_that_asks_for_nothing_is_left_alone(world, company, fields):
    classes = shop(world, **{**COMPANY, **company})
    sale = new_sale(classes, **fields)
    add_lines(classes, sale, Decimal("1"))
    before = world.snapshot()

    assert number(classes, sale) == 1

    assert world.snapshot() == before
    assert world.log == [("all", "Empresa")]


def test_a_second_call_finds_every_document_numbered(world, fixed_clock):
    classes = shop(world, **COMPANY)
    sale = new_sale(classes, generar_factura=True, generar_nota_entrega=True)
    lines = add_lines(classes, sale, Decimal("4"), Decimal("5"))

    number(classes, sale)
    # Invoice and delivery note in one call: the sale is saved twice and every line twice.
    assert [(e[1], e[2]) for e in world.saves()] == [("Venta", sale.id), *[("DetalleVenta", line.id) for line in lines]] * 2
    assert (sale.factura, sale.nota_entrega) == ("A-000500", 1)
    done = world.snapshot()
    del world.log[:]

    number(classes, sale)
    assert world.snapshot() == done
    assert world.log == [("all", "Empresa")]


class ByHand(NamedTuple):
    id: str
    manual: Any  # the company's nro_factura_manual
    entered: Any  # the invoice number entered by hand
    invoiced: bool  # whether the sale becomes an invoice


BY_HAND = [
    ByHand("number-entered", True, "0001234", True),
    ByHand("flag-none-counts-as-by-hand", None, "B-77", True),
    ByHand("no-number", True, None, False),
    ByHand("empty-number", 1, "", False),
]


@parametrized(BY_HAND)
def test_numbers_entered_by_hand_are_confirmed(world, manual, entered, invoiced):
    classes = shop(world, **{**COMPANY, "nro_factura_manual": manual})
    sale = new_sale(classes, generar_factura=True, factura=entered, corr_factura=3, serie_factura="S")
    lines = add_lines(classes, sale, Decimal("7"))

    number(classes, sale)

    assert (sale.factura, sale.corr_factura, sale.serie_factura, sale.fecha_factura) == (entered, 3, "S", None)
    if invoiced:
        assert (sale.documento, sale.generar_factura, lines[0].cantidad_fact) == ("Factura", True, Decimal("7"))
        assert steps(world) == [("all", "Empresa"), ("save", "Venta", sale.id), *line_steps(sale, lines)]
    else:
        assert (sale.documento, sale.generar_factura, lines[0].cantidad_fact) == ("Venta", False, Decimal(0))
        assert steps(world) == [("all", "Empresa"), ("save", "Venta", sale.id)]


def test_a_sale_without_lines_is_numbered(world, fixed_clock):
    classes = shop(world, **COMPANY)
    sale = new_sale(classes, generar_factura=True, generar_nota_entrega=True)
    number(classes, sale)
    assert (sale.factura, sale.nota_entrega) == ("A-000500", 1)
    assert [e[1] for e in world.saves()] == ["Venta", "Venta"]


def test_without_a_company_nothing_is_written(world):
    classes = shop(world, with_company=False)
    sale = new_sale(classes, generar_factura=True)
    with pytest.raises(IndexError) as caught:
        number(classes, sale)
    assert_traced(caught.value, "facturaN")
    assert world.log == [("all", "Empresa")]
    assert sale.documento == "Venta"


def test_a_failing_line_save_stops_numbering_where_it_failed(world, fixed_clock):
    classes = shop(world, **COMPANY)
    sale = new_sale(classes, generar_factura=True, generar_nota_entrega=True)
    lines = add_lines(classes, sale, Decimal("1"), Decimal("2"), Decimal("3"))
    world.fail("save", "DetalleVenta", nth=2)

    with pytest.raises(InjectedFault) as caught:
        number(classes, sale)

    assert_traced(caught.value, "facturaN")
    assert [line.cantidad_fact for line in lines] == [Decimal("1"), Decimal("2"), Decimal(0)]
    assert [(e[1], e[2]) for e in world.saves()] == [("Venta", sale.id), ("DetalleVenta", lines[0].id)]
    # The delivery-note section never ran.
    assert (sale.documento1, sale.nota_entrega) == ("Venta", None)


# A series that is not text cannot be joined with "-", also when its text form begins with "-".
@pytest.mark.parametrize("series", [5, -5, Decimal("-1")], ids=["integer", "negative-integer", "negative-decimal"])
def test_a_series_that_is_not_text_fails_in_the_number(world, fixed_clock, series):
    classes = shop(world, **{**COMPANY, "serie_factura": series})
    sale = new_sale(classes, generar_factura=True)
    with pytest.raises(TypeError) as caught:
        number(classes, sale)
    assert_traced(caught.value, "facturaN")
    assert world.saves() == []


# A counter whose text holds "-" is printed whole, padded like any other.
@pytest.mark.parametrize("series, first, text", [
    ("", -5, "0000-5"), (None, -12345, "-12345"), ("", "12-3", "0012-3"), ("A", -5, "A-0000-5"),
], ids=["negative-without-series", "six-characters-without-series", "text-with-dash", "negative-with-series"])
def test_a_counter_holding_a_dash_is_kept_whole(world, fixed_clock, series, first, text):
    def build(world):
        classes = shop(world, **{**COMPANY, "serie_factura": series, "inicio_factura": first})
        return new_sale(classes, generar_factura=True), *(classes[name] for name in
                                                          ("Empresa", "Venta", "VentaAnulada", "DetalleVenta"))

    arguments = build(world)
    sender_control.facturaN(*arguments)
    assert (arguments[0].corr_factura, arguments[0].factura) == (first, text)
    compare("facturaN", build)


def test_max_and_datetime_are_looked_up_at_each_call(world):
    class Clock:
        class datetime:
            @staticmethod
            def today():
                return "rebound clock"

    classes = shop(world, **COMPANY)
    sale = new_sale(classes, generar_factura=True)
    with namespace(datetime=Clock):
        number(classes, sale)
    assert sale.fecha_factura == "rebound clock"

    def no_max(field):
        raise LookupError(field)

    sale = new_sale(classes, generar_factura=True)
    with namespace(Max=no_max), pytest.raises(LookupError, match="corr_factura"):
        number(classes, sale)


FLAG = st.sampled_from([True, False, None, 0, 1, ""])
MANUAL = st.sampled_from([False, False, False, 0, True, None, 1])
KIND = st.sampled_from(["Venta", "Factura", "Nota_Entrega", "Nota_Credito", "Devolucion", None, ""])
SERIES = st.sampled_from([None, "", "A", "-X", "None", "F-22", 5])
NUMBER = st.sampled_from([None, "", "A-000007", 0])
COUNTER = st.one_of(st.none(), st.sampled_from([0, 1, 5, 999999]), st.integers(min_value=-2, max_value=1_200_000))
# What the sale asks for, laid over odd field values so that every section is reached often.
WANTS = st.sampled_from([
    {}, dict(documento="Venta", generar_factura=True), dict(documento1="Venta", generar_nota_entrega=True),
    dict(documento="Venta", documento1="Venta", generar_factura=True, generar_nota_entrega=True),
    dict(documento="Nota_Credito", generar_factura=True, nota_credito=""), dict(documento="Devolucion", devolucion=None),
])


@settings(max_examples=300)
@given(
    company=st.fixed_dictionaries(dict(nro_factura_manual=MANUAL, serie_factura=SERIES, inicio_factura=COUNTER,
                                       serie_nota_credito=SERIES, inicio_nota_credito=COUNTER)),
    sale=st.tuples(st.fixed_dictionaries(dict(documento=KIND, documento1=KIND, generar_factura=FLAG,
                                              generar_nota_entrega=FLAG, factura=NUMBER, nota_credito=NUMBER,
                                              devolucion=NUMBER)), WANTS).map(lambda pair: {**pair[0], **pair[1]}),
    others=st.lists(st.tuples(st.sampled_from(["Venta", "VentaAnulada"]), SERIES, COUNTER, COUNTER, COUNTER),
                    max_size=4),
    lines=st.integers(min_value=0, max_value=2),
    has_company=st.booleans(),
    fault=st.sampled_from([None, None, ("save", "Venta", 1), ("save", "Venta", 2), ("save", "DetalleVenta", 1),
                           ("aggregate", None, 2), ("yield", "DetalleVenta", 2)]),
)
def test_agrees_with_the_plain_rendering(company, sale, others, lines, has_company, fault):
    def build(world):
        classes = shop(world, with_company=has_company, **company)
        for model, series, first, second, third in others:
            fields = dict(serie_factura=series, corr_factura=first, corr_nota_entrega=second)
            if model == "Venta":
                fields.update(serie_nota_credito=series, corr_nota_credito=third, corr_devolucion=third)
            classes[model].create(**fields)
        record = new_sale(classes, **sale)
        add_lines(classes, record, *[Decimal(n) for n in range(lines)])
        if fault:
            world.fail(*fault)
        return record, classes["Empresa"], classes["Venta"], classes["VentaAnulada"], classes["DetalleVenta"]

    compare("facturaN", build)
