"""The back office goes through the shop's services: totals from the lines, the debt stored after the
lines and payments, deleting a sale voids it on behalf of the staff member who deletes it."""

from decimal import Decimal

import pytest

pytestmark = pytest.mark.django_db
D = Decimal


@pytest.fixture
def staff(client, django_user_model, settings):
    settings.PASSWORD_HASHERS = ["django.contrib.auth.hashers.MD5PasswordHasher"]
    user = django_user_model.objects.create_superuser("encargada", password="x")
    client.force_login(user)
    return user


@pytest.fixture
def harina(company):
    from inventarios.models import Producto

    return Producto.objects.create(nombre="Harina PAN", precio=D("52.00"), precio_moneda_cambio=D("1.30"),
                                   stock=D("10"))


def inline(prefix, rows):
    data = {f"{prefix}-TOTAL_FORMS": str(len(rows)), f"{prefix}-INITIAL_FORMS": "0",
            f"{prefix}-MIN_NUM_FORMS": "0", f"{prefix}-MAX_NUM_FORMS": "1000"}
    for n, row in enumerate(rows):
        data.update({f"{prefix}-{n}-{field}": value for field, value in row.items()})
    return data


def add_sale(client, lines, payments=(), **sale):
    """Posts the sale's add page as the form sends it, with a total typed that the shop must ignore."""
    data = {"documento": "Venta", "documento1": "Venta", "modalidad": "contado", "cedula": "",
            "fecha_venta_0": "2026-12-23", "fecha_venta_1": "10:00:00", "iva": "0", "retencion_iva": "0",
            "total": "0", "total_mc": "0", **sale}
    data.update(inline("detalles", lines))
    data.update(inline("pagos", payments))
    response = client.post("/admin/inventarios/venta/add/", data)
    assert response.status_code == 302, response.context["adminform"].form.errors if response.context else response
    from inventarios.models import Venta

    return Venta.objects.order_by("pk").last()


def line(product, quantity="1", price="52.00", price_mc="1.30"):
    return {"producto": str(product.pk), "cantidad": quantity, "cantidad_real": quantity, "precio": price,
            "precio_moneda_cambio": price_mc, "descuento": "0", "tasa": "40.00"}


def payment(payment_type, tendered):
    return {"tipo_pago": str(payment_type.pk), "variante": "", "monto_tipo_pago": tendered, "monto": "0",
            "monto_moneda_cambio": "0"}


def test_a_sale_with_a_line_and_no_payment_owes_its_lines(client, staff, harina):
    sale = add_sale(client, [line(harina, "2")])
    assert (sale.total, sale.total_mc, sale.deuda, sale.deuda_mc, sale.creado_por) == (
        D("104"), D("2.6"), D("104"), D("2.6"), staff)


def test_a_payment_of_the_lines_settles_the_sale_whatever_total_was_typed(client, staff, harina, cash):
    sale = add_sale(client, [line(harina)], [payment(cash, "52.00")], total="0")
    assert (sale.factura, sale.total, sale.deuda, sale.vuelto, sale.concretada) == (
        "A-000001", D("52"), D("0"), D("0"), True)
    assert [(p.monto, p.monto_moneda_cambio) for p in sale.pagos.all()] == [(D("52"), D("1.3"))]


def test_two_currencies_on_the_page_settle_with_change(client, staff, harina, cash, dollars):
    sale = add_sale(client, [line(harina, "2")], [payment(cash, "40.00"), payment(dollars, "2.00")])
    assert (sale.deuda, sale.pagado_mc, sale.vuelto, sale.concretada, sale.factura) == (
        D("0"), D("2.6"), D("16"), True, "A-000001")


@pytest.fixture
def invoice(client, staff, harina, cash):
    return add_sale(client, [line(harina, "2")], [payment(cash, "104.00")])


def test_deleting_an_invoice_in_the_admin_voids_it_on_behalf_of_who_deletes_it(client, staff, invoice):
    from inventarios.models import Producto, Venta, VentaAnulada

    page = client.get(f"/admin/inventarios/venta/{invoice.pk}/delete/").content.decode()
    assert "se acredita con una nota de crédito" in page and "A-000001" in page

    client.post(f"/admin/inventarios/venta/{invoice.pk}/delete/", {"post": "yes"})
    voided = VentaAnulada.objects.get(pk=invoice.pk)
    note = Venta.objects.get(documento="Nota_Credito")
    assert (voided.factura, voided.anulado_por, note.nota_credito, note.factura_anulada, note.eliminado_por) == (
        "A-000001", staff, "NC-000001", "A-000001", staff)
    assert Producto.objects.get().stock == D("10")

    # The sale list shows the credit note's number, and a credit note is never voided or deleted.
    listing = client.get("/admin/inventarios/venta/").content.decode()
    assert "NC-000001" in listing
    assert client.get(f"/admin/inventarios/venta/{note.pk}/delete/").status_code == 403


def test_deleting_sales_from_the_list_voids_each_and_keeps_credit_notes(client, staff, invoice, harina):
    from inventarios.models import Venta, VentaAnulada

    open_sale = add_sale(client, [line(harina)])
    chosen = {"action": "delete_selected", "_selected_action": [str(invoice.pk), str(open_sale.pk)]}
    page = client.post("/admin/inventarios/venta/", chosen).content.decode()
    assert "se acredita con una nota de crédito" in page and "no lleva nota de crédito" in page

    client.post("/admin/inventarios/venta/", {**chosen, "post": "yes"})
    assert sorted(VentaAnulada.objects.values_list("pk", "anulado_por")) == [
        (invoice.pk, staff.pk), (open_sale.pk, staff.pk)]
    note = Venta.objects.get()
    assert note.documento == "Nota_Credito"

    # Selected from the list, a credit note is refused: it stays, nothing is voided.
    page = client.post("/admin/inventarios/venta/", {"action": "delete_selected", "_selected_action": [str(note.pk)],
                                                     "post": "yes"})
    assert Venta.objects.filter(pk=note.pk).exists() and VentaAnulada.objects.count() == 2


def test_the_rows_of_a_stored_sale_are_labelled_by_product_and_payment_type(client, staff, invoice):
    page = client.get(f"/admin/inventarios/venta/{invoice.pk}/change/").content.decode()
    assert page.count("Harina PAN") >= 2 and "DetalleVenta object" not in page and "DetallePago object" not in page


def test_a_purchase_entered_in_the_admin_is_worth_its_lines(client, staff, harina, cash):
    from inventarios.models import Compra

    data = {"proveedor": "Distribuidora", "fecha_0": "2026-12-23", "fecha_1": "10:00:00", "iva": "12.00",
            "total": "1", "deuda": "1"}
    data.update(inline("detalles", [{"producto": str(harina.pk), "cantidad": "3", "precio": "40.00",
                                      "precio_moneda_cambio": "0", "tasa": "0", "descuento": "0"}]))
    data.update(inline("pagos", [{"tipo_pago": str(cash.pk), "monto_tipo_pago": "100.00", "valor_tipo_pago": "1",
                                  "monto": "0", "monto_moneda_cambio": "0"}]))
    assert client.post("/admin/inventarios/compra/add/", data).status_code == 302
    order = Compra.objects.get()
    assert (order.total, order.deuda, order.concretada) == (D("134.4"), D("34.4"), False)
    assert "3.36" in client.get(f"/admin/inventarios/compra/{order.pk}/change/").content.decode().replace(",", ".")


def test_a_line_changed_and_a_payment_added_on_one_page_settle_against_the_new_total(client, staff, harina, cash):
    sale = add_sale(client, [line(harina, "1")])
    stored = sale.detalles.get()
    data = {"documento": "Venta", "documento1": "Venta", "modalidad": "contado", "cedula": "",
            "fecha_venta_0": "2026-12-23", "fecha_venta_1": "10:00:00", "iva": "0", "retencion_iva": "0"}
    data.update(inline("detalles", [{**line(harina, "2"), "id": str(stored.pk), "venta": str(sale.pk)}]))
    data["detalles-INITIAL_FORMS"] = "1"
    data.update(inline("pagos", [payment(cash, "104.00")]))
    assert client.post(f"/admin/inventarios/venta/{sale.pk}/change/", data).status_code == 302
    sale.refresh_from_db()
    assert (sale.total, sale.deuda, sale.vuelto, sale.concretada) == (D("104"), D("0"), D("0"), True)
