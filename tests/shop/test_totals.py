"""A sale's and a purchase's totals follow from their stored lines, in both currencies, and payments settle
against them (docs/ledger-rules.md, "Totals from lines")."""

from decimal import Decimal

import pytest
from support.refusals import refused

pytestmark = [pytest.mark.django_db, pytest.mark.usefixtures("typed_prices")]
D = Decimal

# (quantity, price Bs, price $, discount Bs, rate, exempt)
HARINA = ("2", "52.00", "1.30", "0", "40.00", False)
ACEITE_DISCOUNTED = ("1", "96.00", "2.40", "9.60", "40.00", False)
EXEMPT = ("3", "10.00", "0.25", "0", "40.00", True)
NO_RATE = ("1", "96.00", "2.40", "9.60", "0", False)


@pytest.fixture
def product(db):
    from inventarios.models import Producto

    return Producto.objects.create(nombre="Harina PAN", stock=D("50"))


def sale_with(product, lines, iva="0", document="Venta"):
    from inventarios.models import DetalleVenta, Venta

    sale = Venta.objects.create(documento=document, iva=D(iva))
    for quantity, price, price_mc, discount, rate, exempt in lines:
        DetalleVenta.objects.create(venta=sale, producto=product, cantidad=D(quantity), cantidad_real=D(quantity),
                                    precio=D(price), precio_moneda_cambio=D(price_mc), descuento=D(discount),
                                    tasa=D(rate), exento_iva=exempt)
    return Venta.objects.get(pk=sale.pk)


@pytest.mark.parametrize("lines, iva, total, total_mc", [
    ([HARINA], "0", "104.00", "2.60"),
    ([HARINA, ACEITE_DISCOUNTED], "0", "190.40", "4.76"),
    # VAT is added after the discount, on the lines that are not exempt.
    ([HARINA, ACEITE_DISCOUNTED], "16", "220.864", "5.5216"),
    ([HARINA, EXEMPT], "16", "150.64", "3.766"),
    # A discounted line without a rate of its own is converted at the company's rate (40.00).
    ([NO_RATE], "0", "86.40", "2.16"),
    ([], "16", "0", "0"),
], ids=["one-line", "discount", "vat-after-discount", "exempt-line", "company-rate", "no-lines"])
def test_a_sale_is_worth_its_lines(company, product, lines, iva, total, total_mc):
    sale = sale_with(product, lines, iva)
    assert (sale.total, sale.total_mc, sale.deuda, sale.deuda_mc) == (D(total), D(total_mc), D(total), D(total_mc))


def test_changing_the_lines_changes_what_is_owed_and_a_payment_of_the_total_settles_it(company, cash, product):
    from inventarios.models import DetallePago, DetalleVenta, Venta

    sale = sale_with(product, [HARINA, ACEITE_DISCOUNTED])
    DetallePago.objects.create(venta=sale, tipo_pago=cash, monto_tipo_pago=D("50.00"))
    DetalleVenta.objects.filter(venta=sale, descuento__gt=0).delete()
    sale = Venta.objects.get(pk=sale.pk)
    assert (sale.total, sale.deuda, sale.total_mc, sale.deuda_mc) == (D("104"), D("54"), D("2.6"), D("1.35"))

    DetallePago.objects.create(venta=sale, tipo_pago=cash, monto_tipo_pago=D("54.00"))
    sale = Venta.objects.get(pk=sale.pk)
    assert (sale.deuda, sale.vuelto, sale.concretada, sale.factura) == (D("0"), D("0"), True, "A-000001")


def test_a_credit_note_is_worth_its_invoice_negated(company, cash, product, django_user_model):
    from inventarios.models import DetallePago, Venta
    from inventarios.services import void_sale

    sale = sale_with(product, [HARINA, ACEITE_DISCOUNTED], iva="16")
    DetallePago.objects.create(venta=sale, tipo_pago=cash, monto_tipo_pago=D("-1"))
    void_sale(Venta.objects.get(pk=sale.pk), django_user_model.objects.create(username="cajera"))
    note = Venta.objects.get(documento="Nota_Credito")
    assert (note.total, note.total_mc) == (D("-220.864"), D("-5.5216"))


def test_a_discounted_line_needs_a_rate_and_is_refused_whole_without_one(company, product):
    from django.core.exceptions import ValidationError
    from inventarios.models import DetalleVenta, Producto, Venta

    company.valor_cambiario = D("0")
    company.save()
    with refused("ledger.discount_without_rate", ValidationError):
        sale_with(product, [NO_RATE])
    assert (DetalleVenta.objects.exists(), Producto.objects.get().stock) == (False, D("50"))
    assert Venta.objects.get().total == D("0")


@pytest.mark.parametrize("in_exchange_currency, exempt, total", [
    # Entered at its exchange price with VAT: 3 × 1.12 $ × 40.00.
    (True, False, "134.40"),
    (True, True, "134.40"),
    # Entered at its net local price: 3 × 40.00 Bs × 1.12, or without VAT for an exempt product.
    (False, False, "134.40"),
    (False, True, "120.00"),
], ids=["exchange", "exchange-exempt", "local", "local-exempt"])
def test_a_purchase_is_worth_its_lines_with_vat(company, in_exchange_currency, exempt, total):
    from inventarios.models import Compra, DetalleCompra, Producto
    from inventarios.services import purchase_totals

    company.precio_otra_moneda = True
    company.save()
    goods = Producto.objects.create(nombre="Harina PAN", exento_iva=exempt)
    order = Compra.objects.create(uso_moneda_cambio=in_exchange_currency, iva=D("12.00"))
    DetalleCompra.objects.create(compra=order, producto=goods, cantidad=D("3"), precio=D("40.00"),
                                 precio_moneda_cambio=D("1.12"), tasa=D("40.00"))
    order = Compra.objects.get(pk=order.pk)
    assert (order.total, order.deuda) == (D(total), D(total))
    assert purchase_totals(order).exchange == DetalleCompra.objects.get().precio_moneda_cambio * 3


def test_a_purchase_paid_its_total_is_completed_and_a_deleted_line_lowers_it(company, cash):
    from inventarios.models import Compra, DetalleCompra, PagoCompra, Producto

    goods = Producto.objects.create(nombre="Harina PAN")
    order = Compra.objects.create(uso_moneda_cambio=False, iva=D("12.00"))
    for quantity in ("3", "1"):
        DetalleCompra.objects.create(compra=order, producto=goods, cantidad=D(quantity), precio=D("40.00"))
    DetalleCompra.objects.order_by("pk").last().delete()
    PagoCompra.objects.create(compra=Compra.objects.get(pk=order.pk), tipo_pago=cash, monto_tipo_pago=D("134.40"),
                              valor_tipo_pago=D("1"))
    order = Compra.objects.get(pk=order.pk)
    assert (order.total, order.deuda, order.concretada) == (D("134.4"), D("0"), True)
