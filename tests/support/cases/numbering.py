"""Invoice numbering on the fake host: the company, sales and lines it starts from, and the tables of
invoices, delivery notes, credit notes and returns that the shop's tests number again on the database."""

from decimal import Decimal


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


INVOICES = [
    # id, company series, live maximum, voided maximum, counter, series stored, number
    ("first-of-series", "A", None, None, 500, "A", "A-000500"),
    ("live-above-voided", "A", 123, 120, 124, "A", "A-000124"),
    ("voided-above-live", "A", 119, 123, 124, "A", "A-000124"),
    ("equal-maxima", "A", 9, 9, 10, "A", "A-000010"),
    ("only-live", "A", 5, None, 6, "A", "A-000006"),
    ("only-voided", "A", None, 7, 8, "A", "A-000008"),
    ("seven-digits-unpadded", "A", 999999, 0, 1000000, "A", "A-1000000"),
    ("six-digits", "A", 123455, None, 123456, "A", "A-123456"),
    ("empty-series", "", 41, None, 42, None, "000042"),
    ("absent-series", None, 41, None, 42, None, "000042"),
    ("series-with-dash", "F-22", 123, None, 124, "F-22", "F-22-000124"),
    ("series-starting-with-dash", "-X", 123, None, 124, "-X", "-X-000124"),
    ("series-starting-with-none-text", "None-5", 123, None, 124, "None-5", "None-5-000124"),
    ("series-the-text-none", "None", 123, None, 124, "None", "000124"),
]

DELIVERY_NOTES = [
    # id, live maximum, voided maximum, counter
    ("first", None, None, 1),
    ("voided-above-live", 10, 12, 13),
    ("live-above-voided", 12, 10, 13),
    ("equal-maxima", 5, 5, 6),
]

CREDIT_NOTES = [
    # id, company series, first counter, maximum of the series, unnumbered as, counter, series stored, number
    ("first", "NC", 1, None, "", 1, "NC", "NC-000001"),
    ("maximum-zero", "NC", 1, 0, "", 1, "NC", "NC-000001"),
    ("next", "NC", 1, 41, None, 42, "NC", "NC-000042"),
    ("empty-series", "", 1, 41, "", 42, None, "000042"),
    ("first-counter-from-company", "NC", 100, None, None, 100, "NC", "NC-000100"),
]

RETURNS = [
    # id, maximum, counter, number
    ("first", None, 1, "000001"),
    ("next", 41, 42, "000042"),
    ("seven-digits-unpadded", 999999, 1000000, 1000000),
]
