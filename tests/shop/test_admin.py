"""The back office goes through the shop's services: totals from the lines, the debt stored after the
lines and payments, deleting a sale voids it on behalf of the staff member who deletes it."""

import re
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
    # The voided sale's page shows its lines' amounts in the currency's places.
    voided_page = client.get(f"/admin/inventarios/ventaanulada/{invoice.pk}/change/").content.decode()
    assert ">52,00<" in voided_page and "52,000000" not in voided_page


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


@pytest.mark.parametrize("who", ["an invoice's lines, to anyone", "the prices, to staff who may not type them"])
def test_line_amounts_shown_not_typed_are_in_their_currencys_places(client, staff, harina, cash, who,
                                                                     django_user_model):
    from django.contrib.auth.models import Permission

    if who.startswith("an invoice"):
        sale = add_sale(client, [line(harina, "2", price_mc="1.305")], [payment(cash, "104.00")])
        assert sale.factura == "A-000001"
        shown = {"cantidad": "2,00", "cantidad_real": "2,00", "precio": "52,00", "precio_moneda_cambio": "1,30",
                 "descuento": "0,00", "tasa": "40,00"}
    else:
        sale = add_sale(client, [line(harina, "2", price_mc="1.305")])
        assert sale.factura is None
        cashier = django_user_model.objects.create_user("cajera", password="x", is_staff=True)
        cashier.user_permissions.set(Permission.objects.filter(
            content_type__app_label="inventarios",
            codename__in=[f"{a}_{r}" for a in ("view", "add", "change") for r in ("venta", "detalleventa")]))
        client.force_login(cashier)
        shown = {"precio": "52,00", "precio_moneda_cambio": "1,30"}
    page = client.get(f"/admin/inventarios/venta/{sale.pk}/change/").content.decode()
    assert page.count("Harina PAN") >= 1
    for column, value in shown.items():
        # the stored line's cell: its column, then the amount with the currency's places
        assert re.search(rf'<td class="field-{column}_shown">\s*<p>{value}</p>', page), (column, value)
    assert "52,000000" not in page and "1,305000" not in page and "40,000000" not in page


def test_a_sales_kinds_are_shown_read_only_as_stored_and_filtered_by_the_kinds_stored(client, staff, invoice):
    page = client.get(f"/admin/inventarios/venta/{invoice.pk}/change/").content.decode()
    assert '<div class="readonly">Factura</div>' in page and '<div class="readonly">Venta</div>' in page
    assert 'name="documento"' not in page and 'name="documento1"' not in page
    listing = client.get("/admin/inventarios/venta/").content.decode()
    assert '<td class="field-documento">Factura</td>' in listing
    # The filter offers the kinds the stored sales hold, not every kind there is.
    assert "?documento=Factura" in listing and "?documento=Devolucion" not in listing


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


# --- a conflict with another till inside a page ------------------------------------------------------------------

class DeadlockOnce:
    """Fails the first statement that begins with `verb` and names `table`, as MariaDB fails the
    statement it picks to break a deadlock with another till."""

    def __init__(self, verb, table):
        from django.db import connection

        self.verb, self.table, self.fired = verb, connection.ops.quote_name(table), 0

    def __call__(self, execute, sql, params, many, context):
        from django.db import OperationalError

        if not self.fired and sql.lstrip().upper().startswith(self.verb) and self.table in sql:
            self.fired += 1
            raise OperationalError(1213, "Deadlock found when trying to get lock; try restarting transaction")
        return execute(sql, params, many, context)


def purchase_page(harina, cash):
    data = {"proveedor": "Distribuidora", "fecha_0": "2026-12-23", "fecha_1": "10:00:00", "iva": "0"}
    data.update(inline("detalles", [{"producto": str(harina.pk), "cantidad": "3", "precio": "40.00",
                                      "precio_moneda_cambio": "0", "tasa": "0", "descuento": "0"}]))
    data.update(inline("pagos", [{"tipo_pago": str(cash.pk), "monto_tipo_pago": "100.00", "valor_tipo_pago": "1",
                                  "monto": "0", "monto_moneda_cambio": "0"}]))
    return data


def product_page(client, product, **changes):
    """The product's change page as the browser posts it back, with `changes` typed in."""
    from django.forms.models import model_to_dict

    form = client.get(f"/admin/inventarios/producto/{product.pk}/change/").context["adminform"].form
    stored = model_to_dict(product)
    data = {}
    for name in form.fields:
        value = changes.get(name, stored[name])
        if value is True:
            data[name] = "on"
        elif value is not False and value is not None:
            data[name] = str(value)
    entries = [{"id": str(e.pk), "producto": str(product.pk), "nombre": e.nombre, "porcentaje": str(e.porcentaje),
                "accion": str(e.accion), "precio": str(e.precio), "precio_moneda_cambio": str(e.precio_moneda_cambio)}
               for e in product.precios.order_by("pk")]
    data.update(inline("precios", entries))
    data["precios-INITIAL_FORMS"] = str(len(entries))
    return data


# Each page, with the statement that fails once (late in the page's work) and what it must leave stored.
PAGES = {
    "sale-added": ("INSERT", "inventarios_detallepago"),
    "purchase-added": ("INSERT", "inventarios_pagocompra"),
    "product-changed": ("UPDATE", "inventarios_precios"),
    "sale-deleted": ("DELETE", "inventarios_venta"),
    "sales-deleted-from-the-list": ("DELETE", "inventarios_venta"),
}


@pytest.mark.django_db(transaction=True)
@pytest.mark.parametrize("page", list(PAGES))
def test_a_page_that_meets_a_deadlock_is_run_again_whole_and_stores_once(client, staff, harina, cash, monkeypatch,
                                                                        page):
    from django.contrib.admin.models import LogEntry
    from django.db import connection

    from inventarios import locks, services
    from inventarios.models import (
        Compra, DetalleAjusteEspecial, DetalleCompra, DetallePago, DetalleVenta, PagoCompra, Precios, Producto, Venta,
        VentaAnulada,
    )

    monkeypatch.setattr(locks, "FIRST_PAUSE", 0)
    Precios.objects.create(producto=harina, porcentaje=D("10"), accion=2)
    sales = []
    if page.startswith("sale-deleted") or page.startswith("sales-deleted"):
        sales = [add_sale(client, [line(harina, "2")], [payment(cash, "104.00")]), add_sale(client, [line(harina)])]
    logged = LogEntry.objects.count()
    retries = services.RETRIES["deadlock"]
    deadlock = DeadlockOnce(*PAGES[page])

    with connection.execute_wrapper(deadlock):
        if page == "sale-added":
            response = client.post("/admin/inventarios/venta/add/", {
                "documento": "Venta", "documento1": "Venta", "modalidad": "contado", "cedula": "",
                "fecha_venta_0": "2026-12-23", "fecha_venta_1": "10:00:00", "iva": "0", "retencion_iva": "0",
                **inline("detalles", [line(harina, "2")]), **inline("pagos", [payment(cash, "104.00")])})
        elif page == "purchase-added":
            response = client.post("/admin/inventarios/compra/add/", purchase_page(harina, cash))
        elif page == "product-changed":
            data = product_page(client, harina, ganancia="25")
            response = client.post(f"/admin/inventarios/producto/{harina.pk}/change/", data)
        elif page == "sale-deleted":
            response = client.post(f"/admin/inventarios/venta/{sales[0].pk}/delete/", {"post": "yes"})
        else:
            response = client.post("/admin/inventarios/venta/", {
                "action": "delete_selected", "_selected_action": [str(s.pk) for s in sales], "post": "yes"})

    assert response.status_code == 302, response.context and response.context["adminform"].form.errors
    assert (deadlock.fired, services.RETRIES["deadlock"] - retries) == (1, 1)
    product = Producto.objects.get()
    entry = Precios.objects.get()
    if page == "sale-added":
        sale = Venta.objects.get()
        assert (DetalleVenta.objects.count(), DetallePago.objects.count(), product.stock) == (1, 1, D("8"))
        assert (sale.factura, sale.deuda, sale.concretada) == ("A-000001", D("0"), True)
    elif page == "purchase-added":
        order = Compra.objects.get()
        assert (DetalleCompra.objects.count(), PagoCompra.objects.count(), product.stock) == (1, 1, D("13"))
        assert (order.total, order.deuda) == (D("120"), D("20"))
    elif page == "product-changed":
        assert (product.ganancia, product.stock) == (D("25"), D("10"))
        # The entry was stored again with the product, once, and priced from it as it now stands.
        repriced = (entry.precio, entry.precio_moneda_cambio)
        entry.save()
        assert (entry.precio, entry.precio_moneda_cambio) == repriced
    else:
        voided = sales if page.startswith("sales") else sales[:1]
        assert sorted(VentaAnulada.objects.values_list("pk", flat=True)) == [s.pk for s in voided]
        assert Venta.objects.filter(documento="Nota_Credito").count() == 1
        assert DetalleAjusteEspecial.objects.count() == 2 * len(voided)  # a pair for each line given back
        assert product.stock == D("10") - (0 if len(voided) == 2 else 1)
    assert LogEntry.objects.count() - logged == (2 if page.startswith("sales") else 1)


@pytest.mark.parametrize("model, django_says, voiding, shown", [
    ("Venta", "El venta “Factura A-000001” fue agregado correctamente.", True,
     "La venta “Factura A-000001” fue agregada correctamente."),
    ("Venta", "Elventa “Factura A-000001” fue eliminado con éxito.", True, "La venta “Factura A-000001” fue anulada."),
    ("Venta", "Eliminado/s 2 ventas satisfactoriamente.", True, "Se anularon 2 ventas."),
    ("Producto", "Elproducto “Harina PAN” fue eliminado con éxito.", False,
     "El producto “Harina PAN” fue eliminado con éxito."),
    ("Producto", "Eliminado/s 2 productos satisfactoriamente.", False, "Se eliminaron 2 productos."),
    ("Categoria", "Eliminado 1 categoría satisfactoriamente.", False, "Se eliminó 1 categoría."),
    ("Cotizacion", "El cotización “Cotización 3” se cambió correctamente. Puede editarlo nuevamente a continuación.",
     False, "La cotización “Cotización 3” se cambió correctamente. Puede editarla nuevamente a continuación."),
], ids=["a-sale-added", "a-sale-voided", "sales-voided-from-the-list", "a-product-deleted", "products-deleted",
        "one-category-deleted", "a-quotation-changed"])
def test_the_admins_messages_read_as_good_spanish(model, django_says, voiding, shown):
    from django.apps import apps
    from inventarios.admin import in_good_spanish

    assert in_good_spanish(django_says, apps.get_model("inventarios", model)._meta, voiding) == shown


def test_a_line_left_without_prices_takes_its_products_and_a_payment_keeps_what_was_tendered(
        client, staff, harina, dollars):
    sale = add_sale(client, [{**line(harina, "2", price="0", price_mc="0"), "tasa": "0"}], [payment(dollars, "3.00")])
    [stored] = sale.detalles.all()
    assert (stored.precio, stored.precio_moneda_cambio) == (D("52"), D("1.3"))
    [paid] = sale.pagos.all()
    assert (sale.total, sale.vuelto, paid.monto_tipo_pago, paid.monto_recibido) == (D("104"), D("16"), D("2.6"), D("3"))
    page = client.get(f"/admin/inventarios/venta/{sale.pk}/change/").content.decode()
    assert ">3,00 $<" in page


@pytest.mark.parametrize("name, said", [
    ("Víveres", "La categoría “<a href=\"/admin/inventarios/categoria/{pk}/change/\">Víveres</a>” fue agregada correctamente."),
    ("<b>Víveres</b>", "La categoría “<a href=\"/admin/inventarios/categoria/{pk}/change/\">&lt;b&gt;Víveres&lt;/b&gt;</a>” "
                       "fue agregada correctamente."),
], ids=["the-record-linked", "its-name-still-escaped"])
def test_a_save_message_links_to_the_record_and_shows_no_markup(client, staff, name, said):
    from inventarios.models import Categoria

    page = client.post("/admin/inventarios/categoria/add/", {"nombre": name}, follow=True).content.decode()
    message = re.search(r'<li class="success">(.*?)</li>', page, re.S).group(1)
    assert message == said.format(pk=Categoria.objects.get().pk)


def test_kinds_and_fields_have_their_names_and_a_credit_note_owes_nothing(client, staff, invoice):
    from inventarios.models import Venta

    client.post(f"/admin/inventarios/venta/{invoice.pk}/delete/", {"post": "yes"})
    note = Venta.objects.get(documento="Nota_Credito")
    listing = client.get("/admin/inventarios/venta/").content.decode()
    assert '<td class="field-documento">Nota de crédito</td>' in listing and "Nota_Credito<" not in listing
    assert '<td class="field-deuda_bs">-</td>' in listing and "?documento=Nota_Credito" in listing
    note_page = client.get(f"/admin/inventarios/venta/{note.pk}/change/").content.decode()
    assert re.search(r'field-deuda_bs">.*?<div class="readonly">-</div>', note_page, re.S)
    assert "<h2>Nota de crédito NC-000001</h2>" in note_page and "Nota_Credito" not in note_page
    voided = client.get("/admin/inventarios/ventaanulada/").content.decode()
    new_sale = client.get("/admin/inventarios/venta/add/").content.decode()
    for page in (listing, note_page, voided, new_sale):
        assert "ocumento 1" not in page and "antidad real" not in page
    assert "Documento de entrega" in voided and "Cantidad entregada" in new_sale


def test_a_new_purchase_shows_its_totals_as_zero_not_none(client, staff):
    page = client.get("/admin/inventarios/compra/add/").content.decode()
    assert "None" not in page
    assert re.search(r'field-total_moneda_cambio">.*?<div class="readonly">0,00</div>', page, re.S)


@pytest.mark.parametrize("model, names, selected, gone", [
    ("categoria", ["Víveres"], "la categoría seleccionada", "Se eliminó 1 categoría."),
    ("categoria", ["Víveres", "Limpieza"], "las 2 categorías seleccionadas", "Se eliminaron 2 categorías."),
    ("producto", ["Arroz"], "el producto seleccionado", "Se eliminó 1 producto."),
], ids=["one-category", "two-categories", "one-product"])
def test_the_list_delete_page_names_the_selected_records_in_good_spanish(client, staff, model, names, selected, gone):
    from django.apps import apps

    records = [apps.get_model("inventarios", model).objects.create(nombre=name) for name in names]
    chosen = {"action": "delete_selected", "_selected_action": [str(record.pk) for record in records]}
    page = client.post(f"/admin/inventarios/{model}/", chosen).content.decode()
    assert f"¿Eliminar {selected}?" in page and "seleccionado/s" not in page
    listing = client.get(f"/admin/inventarios/{model}/").content.decode()
    assert re.search(r'<option value="delete_selected">Eliminar (las|los) \w+ seleccionad[ao]s</option>', listing)
    done = client.post(f"/admin/inventarios/{model}/", {**chosen, "post": "yes"}, follow=True).content.decode()
    assert gone in done
