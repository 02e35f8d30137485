"""Purchase payments and completion on the fake host: the purchases and payment lines, and the
tables of what each payment and debt comes to."""

from decimal import Decimal

from support.fakehost import shop

D = Decimal


def purchase_payment(world, classes, flag, paid, unit_rate, debt):
    """A purchase owing `debt` and one payment line of a payment type flagged `flag`."""
    payment_type = classes["Tipo_Pago"].create(moneda_cambio=flag)
    purchase = classes["Compra"].create(deuda=debt, concretada=False)
    line_class = world.model("PagoCompra")
    return line_class.create(compra=purchase, tipo_pago=payment_type, monto_tipo_pago=paid, valor_tipo_pago=unit_rate,
                             monto=None, monto_moneda_cambio=None)


PAYMENTS = [
    # id, exchange flag, paid, unit rate, purchase debt -> monto, monto_tipo_pago, monto_moneda_cambio
    ("local", False, D("200"), D("1"), D("300"), D("200"), D("200"), D("5")),
    ("exchange-currency", True, D("5"), D("40"), D("300"), D("200"), D("5"), D("5")),
    ("flag-stored-as-one-is-paid-locally", 1, D("5"), D("36"), D("300"), D("180"), D("5"), D("4.5")),
    ("flag-none-is-paid-locally", None, D("5"), D("36"), D("300"), D("180"), D("5"), D("4.5")),
    ("above-the-debt-is-not-cut", False, D("500"), D("1"), D("300"), D("500"), D("500"), D("12.5")),
    # a negative amount pays the whole debt; the exchange amount follows the debt, not the -1
    ("negative-pays-the-debt", False, D("-1"), D("1"), D("300"), D("300"), D("300"), D("7.5")),
    ("negative-at-the-lines-rate", False, D("-1"), D("2"), D("300"), D("300"), D("150"), D("7.5")),
    ("negative-in-exchange-currency", True, D("-1"), D("40"), D("300"), D("300"), D("7.5"), D("7.5")),
    ("negative-with-nothing-owed", False, D("-3"), D("1"), D("0.00"), D("0.00"), D("0.00"), D("0")),
]


def owing(world, debt, completed=False):
    classes = shop(world)
    purchase = classes["Compra"].create(deuda=debt, concretada=completed)
    return purchase, world.model("PagoCompra").create(compra=purchase)


COMPLETIONS = [
    ("decimal-zero", Decimal("0.00"), True),
    ("integer-zero", 0, True),
    ("float-zero", 0.0, True),
    ("still-owes", Decimal("0.01"), False),
    ("overpaid", Decimal("-5"), False),
    ("no-debt-value", None, False),
]
