"""Sales complete through the reference shop's hooks as their payments are stored."""

from decimal import Decimal

import pytest

pytestmark = pytest.mark.django_db


def pay(sale, payment_type, amount):
    """Stores a payment line with its tendered amount; the shop's hooks convert and apply it."""
    from inventarios.models import DetallePago

    return DetallePago.objects.create(venta=sale, tipo_pago=payment_type, monto_tipo_pago=amount)


@pytest.mark.parametrize(
    "document, manual, payments, completed",
    [
        ("Factura", False, [Decimal("100.00")], True),
        ("Factura", False, [Decimal("60.00"), Decimal("40.00")], True),
        ("Factura", False, [Decimal("60.00")], False),
        ("Factura", True, [Decimal("100.00")], False),
        ("Nota_Credito", False, [Decimal("100.00")], False),
        ("Devolucion", False, [Decimal("100.00")], False),
    ],
    ids=["paid-at-once", "paid-in-two", "partly-paid", "completed-by-hand", "credit-note", "return"],
)
def test_a_sale_is_completed_when_its_last_payment_is_stored(company, cash, document, manual, payments, completed):
    from inventarios.models import Venta

    company.concretar_venta_manual = manual
    company.save()
    sale = Venta.objects.create(documento=document, total=Decimal("100.00"), deuda=Decimal("100.00"),
                                total_mc=Decimal("2.50"), deuda_mc=Decimal("2.50"))
    for amount in payments:
        pay(sale, cash, amount)

    sale.refresh_from_db()
    assert sale.deuda == Decimal("100.00") - sum(payments)
    assert sale.concretada is completed
