"""Sale payments on the fake host: a sale with one payment line, and the tables of what each payment
comes to and of the payments that fail."""

import decimal
from decimal import Decimal
from typing import Any, NamedTuple

from support.fakehost import shop


D = Decimal

NOT_WRITTEN = "not written"

# Payment types: (moneda_cambio, tasa_recibo).
CASH = (False, D("1"))
DOLLARS = (True, D("40"))
CARD = (False, D("2"))  # a local payment type quoted at 2 local units per unit


def world_with_sale(world, payment_type=CASH, porcentaje=None, tendered=D("100"), invoicing=True,
                    rate=D("40"), with_company=True, **sale_fields):
    """A company at `rate`, a sale owing 100.00 (2.50 in the exchange currency) and one payment line."""
    classes = shop(world, with_company=with_company, valor_cambiario=rate, generar_factura_pospago=invoicing)
    sale_values = dict(deuda=D("100.00"), deuda_mc=D("2.50"), total_mc=D("2.50"), pagado_mc=D("0"),
                       generar_factura=False)
    sale_values.update(sale_fields)
    sale = classes["Venta"].create(**sale_values)
    kind = None
    if payment_type is not None:
        moneda_cambio, tasa_recibo = payment_type
        kind = classes["Tipo_Pago"].create(moneda_cambio=moneda_cambio, tasa_recibo=tasa_recibo)
    variation = None if porcentaje is None else world.model("Variante").create(porcentaje=porcentaje)
    line = classes["DetallePago"].create(venta=sale, tipo_pago=kind, variante=variation, monto_tipo_pago=tendered)
    return classes, sale, line


class Line(NamedTuple):
    """The payment line after the call; NOT_WRITTEN where the call leaves a field unwritten."""
    monto: Any
    monto_tipo_pago: Any
    monto_moneda_cambio: Any
    pagovariante: Any
    pagovariante_mc: Any


class Sale(NamedTuple):
    """The sale after the call."""
    vuelto: Any  # the change, or NOT_WRITTEN
    generar_factura: bool
    saved: bool  # whether the call stores it


class Payment(NamedTuple):
    id: str
    setup: dict  # world_with_sale's arguments
    line_after: Line
    sale_after: Sale


class Failure(NamedTuple):
    id: str
    setup: dict  # world_with_sale's arguments
    error: type  # what the call raises
    line_after: dict  # the line's fields the call wrote before it failed


CASES = [
    Payment("local-full", dict(tendered=D("100")),
            Line(D("100"), D("100"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), Sale(NOT_WRITTEN, True, True)),
    Payment("local-overpaid-gives-change", dict(tendered=D("120")),
            Line(D("100"), D("100"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), Sale(D("20"), True, True)),
    Payment("negative-pays-everything", dict(tendered=D("-1")),
            Line(D("100"), D("100"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), Sale(NOT_WRITTEN, True, True)),
    Payment("local-partial", dict(tendered=D("30")),
            Line(D("30"), D("30"), D("0.75"), NOT_WRITTEN, NOT_WRITTEN), Sale(NOT_WRITTEN, False, False)),
    Payment("overpaid-without-invoicing", dict(tendered=D("120"), invoicing=False),
            Line(D("100"), D("100"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), Sale(D("20"), False, False)),
    Payment("quoted-type-full", dict(payment_type=CARD, tendered=D("50")),
            Line(D("100"), D("50"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), Sale(NOT_WRITTEN, True, True)),
    Payment("exchange-full", dict(payment_type=DOLLARS, tendered=D("2.5")),
            Line(D("100"), D("2.50"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), Sale(NOT_WRITTEN, True, True)),
    Payment("exchange-overpaid", dict(payment_type=DOLLARS, tendered=D("3")),
            Line(D("100"), D("2.50"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), Sale(D("20"), True, True)),
    Payment("exchange-equal-to-exchange-debt", dict(payment_type=DOLLARS, tendered=D("2.50"), deuda=D("100.01")),
            Line(D("100.01"), D("2.50"), D("2.5"), NOT_WRITTEN, NOT_WRITTEN), Sale(NOT_WRITTEN, False, False)),
    Payment("exchange-flag-stored-as-one", dict(payment_type=(1, D("40")), tendered=D("2.50"), deuda=D("100.01")),
            Line(D("100.01"), D("2.50"), D("2.5"), NOT_WRITTEN, NOT_WRITTEN), Sale(NOT_WRITTEN, False, False)),
    Payment("local-equal-to-exchange-debt", dict(payment_type=(None, D("40")), tendered=D("2.50"), deuda=D("100.01")),
            Line(D("100.00"), D("2.50"), D("2.5"), NOT_WRITTEN, NOT_WRITTEN), Sale(NOT_WRITTEN, False, False)),
    Payment("no-exchange-debt", dict(deuda_mc=D("0")),
            Line(D("100"), D("100"), D("0"), NOT_WRITTEN, NOT_WRITTEN), Sale(NOT_WRITTEN, True, True)),
    Payment("rate-changed-since-sale", dict(deuda_mc=D("2.00"), total_mc=D("3.00"), pagado_mc=D("0.50")),
            Line(D("100"), D("100"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), Sale(NOT_WRITTEN, True, True)),
    Payment("zero-variation-is-plain", dict(porcentaje=D("0.00")),
            Line(D("100"), D("100"), D("2.50"), NOT_WRITTEN, NOT_WRITTEN), Sale(NOT_WRITTEN, True, True)),
    Payment("variation-full", dict(porcentaje=D("10"), tendered=D("110")),
            Line(D("110"), D("110"), D("2.75"), D("10"), D("0.25")), Sale(NOT_WRITTEN, True, True)),
    Payment("variation-overpaid", dict(porcentaje=D("10"), tendered=D("120")),
            Line(D("110"), D("110"), D("2.75"), D("10"), D("0.25")), Sale(D("10"), True, True)),
    Payment("variation-negative-pays-everything", dict(porcentaje=D("10"), tendered=D("-5")),
            Line(D("110"), D("110"), D("2.75"), D("10"), D("0.25")), Sale(NOT_WRITTEN, True, True)),
    # The full payment implies 100 / 2.75 (not the company's 40): what is left of the exchange total
    # is settled. The overpayment implies 110 / 2.75 = 40: the exchange debt is settled.
    Payment("variation-full-settles-exchange-total",
            dict(porcentaje=D("10"), tendered=D("110"), total_mc=D("3.00"), pagado_mc=D("0.25")),
            Line(D("110"), D("110"), D("3.00"), D("10"), D("0.25")), Sale(NOT_WRITTEN, True, True)),
    Payment("variation-overpaid-settles-exchange-debt",
            dict(porcentaje=D("10"), tendered=D("120"), total_mc=D("3.00"), pagado_mc=D("0.25")),
            Line(D("110"), D("110"), D("2.75"), D("10"), D("0.25")), Sale(D("10"), True, True)),
    Payment("variation-exchange-full", dict(porcentaje=D("10"), payment_type=DOLLARS, tendered=D("2.75")),
            Line(D("110"), D("2.75"), D("2.75"), D("10"), D("0.25")), Sale(NOT_WRITTEN, True, True)),
    Payment("variation-partial-unit-rate", dict(porcentaje=D("10"), tendered=D("55")),
            Line(D("55"), D("55"), D("1.375"), D("5.5"), D("0.1375")), Sale(NOT_WRITTEN, False, False)),
    Payment("variation-partial-quoted-type", dict(porcentaje=D("10"), payment_type=CARD, tendered=D("10")),
            Line(D("18"), D("10"), D("0.5"), D("2"), D("0.05")), Sale(NOT_WRITTEN, False, False)),
    Payment("variation-partial-exchange", dict(porcentaje=D("10"), payment_type=DOLLARS, tendered=D("1")),
            Line(D("40"), D("1"), D("1.0"), D("4"), D("0.1")), Sale(NOT_WRITTEN, False, False)),
    Payment("variation-exchange-equal-to-surcharged-exchange-debt",
            dict(porcentaje=D("10"), payment_type=DOLLARS, tendered=D("2.75"), deuda=D("100.01")),
            Line(D("110.011"), D("2.75"), D("2.75"), D("11"), D("0.275")), Sale(NOT_WRITTEN, False, False)),
]

ERRORS = [
    Failure("no-company", dict(with_company=False), IndexError, {}),
    Failure("no-payment-type", dict(payment_type=None), AttributeError, {}),
    Failure("zero-company-rate", dict(rate=D("0")), decimal.DivisionByZero, {"monto": D("100")}),
    Failure("zero-company-rate-with-variation", dict(rate=D("0"), porcentaje=D("10")), decimal.DivisionByZero,
            {"monto": D("100")}),
    # A zero rate gives a zero local amount, which settles a sale owing nothing; then the debt
    # is divided by the rate to rewrite the tendered amount.
    Failure("zero-type-rate-rewriting-tendered", dict(payment_type=(False, D("0")), deuda=D("0"), deuda_mc=D("0")),
            decimal.InvalidOperation, {"monto": D("0"), "monto_moneda_cambio": D("0")}),
    Failure("zero-exchange-rate-variation-share", dict(payment_type=(True, D("0")), porcentaje=D("10"), tendered=D("1")),
            decimal.InvalidOperation, {"monto": D("0"), "monto_moneda_cambio": D("0"), "pagovariante": D("0")}),
]
