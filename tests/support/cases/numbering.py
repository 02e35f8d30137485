"""Invoice numbering on the fake host: the company, sales and lines it starts from, and the tables of
invoices, delivery notes, credit notes and returns that the shop's tests number again on the database."""

from decimal import Decimal
from typing import Any, NamedTuple


COMPANY = dict(
    nro_factura_manual=False, serie_factura="A", inicio_factura=500, serie_nota_credito="NC", inicio_nota_credito=1,
)

SALE = dict(
    documento="Venta", documento1="Venta", generar_factura=False, generar_nota_entrega=False, factura=None,
    serie_factura=None, corr_factura=None, fecha_factura=None, nota_entrega=None, corr_nota_entrega=None,
    fecha_nota_entrega=None, nota_credito=None, serie_nota_credito=None, corr_nota_credito=None, devolucion=None,
    corr_devolucion=None,
)


def new_sale(classes, **fields):
    return classes["Venta"].create(**{**SALE, **fields})


def add_lines(classes, sale, *quantities):
    return [
        classes["DetalleVenta"].create(venta=sale, cantidad_real=q, cantidad_fact=Decimal(0), cantidad_nota=Decimal(0))
        for q in quantities
    ]


class Invoice(NamedTuple):
    id: str
    series: Any  # the company's invoice series
    live: Any  # the greatest invoice counter among the stored sales
    voided: Any  # ... and among the voided sales
    counter: int  # the counter the sale is given
    stored: Any  # the series stored on the sale
    text: str  # the invoice number


class DeliveryNote(NamedTuple):
    id: str
    live: Any  # the greatest delivery-note counter among the stored sales
    voided: Any  # ... and among the voided sales
    counter: int  # the counter the sale is given


class CreditNote(NamedTuple):
    id: str
    series: Any  # the company's credit-note series
    first: int  # the company's first credit-note counter
    greatest: Any  # the greatest counter of the series so far
    blank: Any  # what the unnumbered credit note holds as its number
    counter: int  # the counter the credit note is given
    stored: Any  # the series stored on it
    text: str  # its number


class Return(NamedTuple):
    id: str
    greatest: Any  # the greatest return counter so far
    counter: int  # the counter the return is given
    text: Any  # its number


INVOICES = [
    Invoice("first-of-series", "A", None, None, 500, "A", "A-000500"),
    Invoice("live-above-voided", "A", 123, 120, 124, "A", "A-000124"),
    Invoice("voided-above-live", "A", 119, 123, 124, "A", "A-000124"),
    Invoice("equal-maxima", "A", 9, 9, 10, "A", "A-000010"),
    Invoice("only-live", "A", 5, None, 6, "A", "A-000006"),
    Invoice("only-voided", "A", None, 7, 8, "A", "A-000008"),
    Invoice("seven-digits-unpadded", "A", 999999, 0, 1000000, "A", "A-1000000"),
    Invoice("six-digits", "A", 123455, None, 123456, "A", "A-123456"),
    Invoice("empty-series", "", 41, None, 42, None, "000042"),
    Invoice("absent-series", None, 41, None, 42, None, "000042"),
    Invoice("series-with-dash", "F-22", 123, None, 124, "F-22", "F-22-000124"),
    Invoice("series-starting-with-dash", "-X", 123, None, 124, "-X", "-X-000124"),
    Invoice("series-starting-with-none-text", "None-5", 123, None, 124, "None-5", "None-5-000124"),
    Invoice("series-the-text-none", "None", 123, None, 124, "None", "000124"),
]

DELIVERY_NOTES = [
    DeliveryNote("first", None, None, 1),
    DeliveryNote("voided-above-live", 10, 12, 13),
    DeliveryNote("live-above-voided", 12, 10, 13),
    DeliveryNote("equal-maxima", 5, 5, 6),
]

CREDIT_NOTES = [
    CreditNote("first", "NC", 1, None, "", 1, "NC", "NC-000001"),
    CreditNote("maximum-zero", "NC", 1, 0, "", 1, "NC", "NC-000001"),
    CreditNote("next", "NC", 1, 41, None, 42, "NC", "NC-000042"),
    CreditNote("empty-series", "", 1, 41, "", 42, None, "000042"),
    CreditNote("first-counter-from-company", "NC", 100, None, None, 100, "NC", "NC-000100"),
]

RETURNS = [
    Return("first", None, 1, "000001"),
    Return("next", 41, 42, "000042"),
    Return("seven-digits-unpadded", 999999, 1000000, 1000000),
]
