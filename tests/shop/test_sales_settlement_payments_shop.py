"""Payments applied through the reference shop's hooks, on its database, until the sale is completed."""

from decimal import Decimal

import pytest

pytestmark = pytest.mark.django_db

D = Decimal


def new_sale():
    from inventarios.models import Venta

    return Venta.objects.create(documento="Venta", total=D("100.00"), deuda=D("100.00"),
                                total_mc=D("2.50"), deuda_mc=D("2.50"))


def pay(sale, payment_type, tendered, variante=None):
    """Stores a payment line as the till does: only what was tendered, in the payment type's unit."""
    from inventarios.models import DetallePago

    return DetallePago.objects.create(venta=sale, tipo_pago=payment_type, monto_tipo_pago=tendered,
                                      variante=variante)


def test_a_sale_paid_in_both_currencies_with_change_is_completed_invoiced_and_numbered(company, cash, dollars):
    sale = new_sale()

    first = pay(sale, cash, D("60"))
    sale.refresh_from_db()
    assert (sale.deuda, sale.deuda_mc, sale.pagado_mc) == (D("40"), D("1"), D("1.5"))
    assert (sale.concretada, sale.generar_factura) == (False, False)

    last = pay(sale, dollars, D("1.50"))  # worth 60.00: 20.00 of change

    sale.refresh_from_db()
    first.refresh_from_db()
    last.refresh_from_db()
    assert (first.monto, first.monto_moneda_cambio) == (D("60"), D("1.5"))
    assert (last.monto, last.monto_tipo_pago, last.monto_moneda_cambio) == (D("40"), D("1"), D("1"))
    assert (sale.deuda, sale.deuda_mc, sale.pagado_mc, sale.vuelto) == (D("0"), D("0"), D("2.5"), D("20"))
    assert sale.concretada is True
    assert sale.generar_factura is True
    # Marking the sale for invoicing and saving it runs the sale's own numbering hook.
    assert (sale.documento, sale.factura, sale.serie_factura, sale.corr_factura) == ("Factura", "A-000001", "A", 1)
    assert sale.fecha_factura is not None


@pytest.mark.parametrize("by_hand", [False, True], ids=["completed-by-its-payment", "completed-by-hand"])
def test_a_settling_payment_numbers_the_invoice_whether_or_not_it_completes_the_sale(company, cash, by_hand):
    # The number is drawn once the payment is stored: by the completion's save of the sale, or,
    # where the shop completes its sales by hand and nothing saves it, by the payment's hook itself.
    from inventarios.models import Venta

    company.concretar_venta_manual = by_hand
    company.save()
    sale = new_sale()
    pay(sale, cash, D("40"))

    pay(Venta.objects.get(pk=sale.pk), cash, D("70"))

    sale.refresh_from_db()
    assert (sale.documento, sale.factura, sale.corr_factura, sale.concretada) == ("Factura", "A-000001", 1, not by_hand)
    assert (sale.deuda, sale.deuda_mc, sale.vuelto) == (D("0"), D("0"), D("10"))


@pytest.mark.parametrize("invoicing, marked", [(True, True), (False, False)], ids=["invoiced-after-payment", "not-invoiced-after-payment"])
def test_the_change_is_stored_whether_or_not_the_company_invoices_after_payment(company, cash, invoicing, marked):
    from inventarios.models import Venta

    company.generar_factura_pospago = invoicing
    company.save()
    sale = new_sale()

    pay(Venta.objects.get(pk=sale.pk), cash, D("120"))

    sale.refresh_from_db()
    assert (sale.vuelto, sale.deuda, sale.concretada, sale.generar_factura) == (D("20"), D("0"), True, marked)


def test_a_surcharged_payment_settles_the_debt_without_its_surcharge(company, cash):
    from inventarios.models import Variante

    sale = new_sale()
    card_fee = Variante.objects.create(nombre="Recargo", porcentaje=D("10"))

    line = pay(sale, cash, D("110"), variante=card_fee)

    sale.refresh_from_db()
    line.refresh_from_db()
    assert (line.monto, line.pagovariante, line.monto_moneda_cambio, line.pagovariante_mc) == (
        D("110"), D("10"), D("2.75"), D("0.25"))
    assert (sale.deuda, sale.deuda_mc, sale.concretada, sale.generar_factura) == (D("0"), D("0"), True, True)


def test_deleting_a_payment_restores_the_debt(company, cash):
    sale = new_sale()
    pay(sale, cash, D("30"))
    line = pay(sale, cash, D("20"))

    line.delete()

    sale.refresh_from_db()
    assert (sale.deuda, sale.deuda_mc, sale.pagado_mc) == (D("70"), D("1.75"), D("0.75"))


def test_a_changed_payment_is_settled_against_the_debt_without_its_old_amount(company, cash):
    sale = new_sale()
    line = pay(sale, cash, D("30"))

    line.monto_tipo_pago = D("100")
    line.save()

    sale.refresh_from_db()
    line.refresh_from_db()
    assert (line.monto, sale.vuelto, sale.deuda, sale.concretada, sale.generar_factura) == (
        D("100"), D("0"), D("0"), True, True)


def test_a_debt_settled_in_dollars_after_a_rate_change_is_stored_as_zero_without_a_sign(company, dollars):
    """Two dollar payments converted at a rate the sale was not priced at (10 Bs / 41 each) and a
    third that settles the rest: on SQLite the payments' sum comes back a hair above the total
    (0.600000000000001), and the debt it left was stored as −0."""
    from inventarios.models import DetalleVenta, Empresa, Producto, Venta

    product = Producto.objects.create(nombre="Harina", precio=D("12"), precio_moneda_cambio=D("0.3"), stock=D("10"))
    sale = Venta.objects.create(documento="Venta")
    DetalleVenta.objects.create(venta=sale, producto=product, cantidad=D("2"), cantidad_real=D("2"),
                                precio=product.precio, precio_moneda_cambio=product.precio_moneda_cambio)
    Empresa.objects.filter(pk=company.pk).update(valor_cambiario=D("41"))

    pay(sale, dollars, D("0.25"))
    pay(sale, dollars, D("0.25"))
    pay(sale, dollars, D("10"))

    stored = Venta.objects.filter(pk=sale.pk).values("total_mc", "pagado_mc", "deuda_mc", "deuda").get()
    assert stored == {"total_mc": D("0.6"), "pagado_mc": D("0.6"), "deuda_mc": D("0"), "deuda": D("0")}
    assert [name for name, value in stored.items() if value.is_signed()] == []
