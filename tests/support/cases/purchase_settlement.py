"""Purchase payments and completion on the fake host: the purchases and payment lines, and the
tables of what each payment and debt comes to."""

from decimal import Decimal
from typing import Any, NamedTuple

from support.fakehost import shop

D = Decimal


def purchase_payment(world, classes, flag, paid, unit_rate, debt):
    """A purchase owing `debt` and one payment line of a payment type flagged `flag`."""
    payment_type = classes["Tipo_Pago"].create(moneda_cambio=flag)
    purchase = classes["Compra"].create(deuda=debt, concretada=False)
    line_class = world.model("PagoCompra")
    return line_class.create(compra=purchase, tipo_pago=payment_type, monto_tipo_pago=paid, valor_tipo_pago=unit_rate,
                             monto=None, monto_moneda_cambio=None)


class PurchasePayment(NamedTuple):
    id: str
    flag: Any  # the payment type's moneda_cambio
    paid: Decimal  # the payment line's monto_tipo_pago as entered
    unit_rate: Decimal  # ... and its valor_tipo_pago
    debt: Decimal  # what the purchase owes
    monto: Decimal  # the line afterwards
    monto_tipo_pago: Decimal
    monto_mc: Decimal


PAYMENTS = [
    PurchasePayment("local", False, D("200"), D("1"), D("300"), D("200"), D("200"), D("5")),
    PurchasePayment("exchange-currency", True, D("5"), D("40"), D("300"), D("200"), D("5"), D("5")),
    PurchasePayment("flag-stored-as-one-is-paid-locally", 1, D("5"), D("36"), D("300"), D("180"), D("5"), D("4.5")),
    PurchasePayment("flag-none-is-paid-locally", None, D("5"), D("36"), D("300"), D("180"), D("5"), D("4.5")),
    PurchasePayment("above-the-debt-is-not-cut", False, D("500"), D("1"), D("300"), D("500"), D("500"), D("12.5")),
    # a negative amount pays the whole debt; the exchange amount follows the debt, not the -1
    PurchasePayment("negative-pays-the-debt", False, D("-1"), D("1"), D("300"), D("300"), D("300"), D("7.5")),
    PurchasePayment("negative-at-the-lines-rate", False, D("-1"), D("2"), D("300"), D("300"), D("150"), D("7.5")),
    PurchasePayment("negative-in-exchange-currency", True, D("-1"), D("40"), D("300"), D("300"), D("7.5"), D("7.5")),
    PurchasePayment("negative-with-nothing-owed", False, D("-3"), D("1"), D("0.00"), D("0.00"), D("0.00"), D("0")),
]


def owing(world, debt, completed=False):
    classes = shop(world)
    purchase = classes["Compra"].create(deuda=debt, concretada=completed)
    return purchase, world.model("PagoCompra").create(compra=purchase)


class Completion(NamedTuple):
    id: str
    debt: Any  # what the purchase owes
    completed: bool  # whether it is completed afterwards


COMPLETIONS = [
    Completion("decimal-zero", Decimal("0.00"), True),
    Completion("integer-zero", 0, True),
    Completion("float-zero", 0.0, True),
    Completion("still-owes", Decimal("0.01"), False),
    Completion("overpaid", Decimal("-5"), False),
    Completion("no-debt-value", None, False),
]
