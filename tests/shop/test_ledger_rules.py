"""The ledger's rules hold whoever writes: code through the ORM, a command, or a staff member on the
admin's pages (docs/ledger-rules.md). Each case is one way staff or code tried to corrupt it."""

import re
from decimal import Decimal

import pytest
from django.core.exceptions import ValidationError
from django.db import IntegrityError, transaction
from support.refusals import line, refused

pytestmark = pytest.mark.django_db
D = Decimal


@pytest.fixture
def harina(company):
    from inventarios.models import Producto

    return Producto.objects.get(pk=Producto.objects.create(nombre="Harina PAN", precio=D("68.00"),
                                                           precio_moneda_cambio=D("1.70"), stock=D("20")).pk)


@pytest.fixture
def aceite(company):
    from inventarios.models import Producto

    return Producto.objects.get(pk=Producto.objects.create(nombre="Aceite", precio=D("20.00"),
                                                           precio_moneda_cambio=D("0.50"), stock=D("12")).pk)


def stock(product):
    from inventarios.models import Producto

    return Producto.objects.values_list("stock", flat=True).get(pk=product.pk)


def sell(product, quantity, **line):
    """A sale of one line at the catalogue's price (left at 0, the product's)."""
    from inventarios.models import DetalleVenta, Venta

    sale = Venta.objects.create()
    DetalleVenta.objects.create(venta=sale, producto=product, cantidad=D(quantity), cantidad_real=D(quantity), **line)
    return Venta.objects.get(pk=sale.pk)


def invoiced(product, quantity, cash):
    from inventarios.models import DetallePago

    sale = sell(product, quantity)
    DetallePago.objects.create(venta=sale, tipo_pago=cash, monto_tipo_pago=D("-1"))  # pays it all: invoiced
    return sale.__class__.objects.get(pk=sale.pk)


def the_line(sale):
    from inventarios.models import DetalleVenta

    return DetalleVenta.objects.get(venta_id=sale.pk)


def test_an_edited_quantity_moves_the_stock_and_voiding_gives_back_what_is_stored(harina, django_user_model):
    from inventarios.services import void_sale

    sale = sell(harina, "2")
    assert stock(harina) == D("18")
    line = the_line(sale)
    line.cantidad = D("50")
    line.save()
    assert (stock(harina), sale.__class__.objects.get(pk=sale.pk).total) == (D("-30"), D("3400"))
    void_sale(sale.__class__.objects.get(pk=sale.pk), django_user_model.objects.create(username="cajera"))
    assert stock(harina) == D("20")


def test_a_line_given_another_product_moves_both_and_takes_the_new_price(harina, aceite):
    sale = sell(harina, "2")
    line = the_line(sale)
    line.producto, line.precio, line.precio_moneda_cambio = aceite, D(0), D(0)
    line.save()
    assert (stock(harina), stock(aceite)) == (D("20"), D("10"))
    assert sale.__class__.objects.get(pk=sale.pk).total == D("40")
    line.delete()
    assert (stock(harina), stock(aceite)) == (D("20"), D("12"))


def edit_quantity(sale):
    line = the_line(sale)
    line.cantidad = D("0.5")
    line.save()


def set_back_to_a_sale(sale):
    sale.documento = "Venta"
    sale.save()


def delete_a_line(sale):
    the_line(sale).delete()


def change_vat(sale):
    sale.iva = D("16")
    sale.save()


@pytest.mark.parametrize("change, code", [
    (edit_quantity, "ledger.numbered_lines_kept"), (set_back_to_a_sale, "ledger.numbered_document_kept"),
    (delete_a_line, "ledger.numbered_lines_deleted"), (change_vat, "ledger.numbered_document_kept"),
], ids=["line-quantity", "kind-back-to-sale", "line-deleted", "vat"])
def test_an_invoice_keeps_its_kind_number_lines_and_totals(harina, cash, change, code):
    from inventarios.models import Venta, VentaAnulada

    sale = invoiced(harina, "2", cash)
    assert (sale.factura, sale.total) == ("A-000001", D("136"))
    with refused(code, ValidationError):
        change(sale)
    kept = Venta.objects.get(pk=sale.pk)
    assert (kept.documento, kept.factura, kept.total, the_line(kept).cantidad, stock(harina)) == (
        "Factura", "A-000001", D("136"), D("2"), D("18"))
    assert not VentaAnulada.objects.exists()


@pytest.fixture
def credit_note(harina, cash, django_user_model):
    from inventarios.models import Venta
    from inventarios.services import void_sale

    void_sale(invoiced(harina, "2", cash), django_user_model.objects.create(username="cajera"))
    return Venta.objects.get(documento="Nota_Credito")


def delete_it(note):
    with transaction.atomic():  # a sale's own deletion is no savepoint of the caller's transaction
        note.delete()


def edit_its_line(note):
    line = the_line(note)
    line.cantidad = D("3.6")
    line.save()


def add_a_line(note):
    from inventarios.models import DetalleVenta

    DetalleVenta.objects.create(venta=note, producto=the_line(note).producto, cantidad=D("1"))


@pytest.mark.parametrize("change, code", [
    (set_back_to_a_sale, "ledger.numbered_document_kept"), (delete_it, "ledger.never_voided"),
    (edit_its_line, "ledger.numbered_lines_kept"), (add_a_line, "ledger.credit_note_lines"),
], ids=["kind-back-to-sale", "deleted", "line-edited", "line-added"])
def test_an_issued_credit_note_is_kept_whole(credit_note, harina, change, code):
    from inventarios.models import Venta

    assert (credit_note.nota_credito, credit_note.total, stock(harina)) == ("NC-000001", D("-136"), D("20"))
    with refused(code, ValidationError):
        change(credit_note)
    kept = Venta.objects.get(pk=credit_note.pk)
    assert (kept.documento, kept.nota_credito, kept.total, stock(harina)) == ("Nota_Credito", "NC-000001", D("-136"),
                                                                            D("20"))


@pytest.mark.parametrize("line, field, codes", [
    (dict(cantidad=D("-9")), "cantidad", {"negative"}),
    (dict(cantidad=D("1"), descuento=D("500")), "descuento", {"ledger.discount_beyond_line"}),
    (dict(cantidad=D("1"), descuento=D("-5")), "descuento", {"negative"}),
    (dict(cantidad=D("1"), precio=D("0.01"), precio_moneda_cambio=D("0.01")), "precio",
     {"ledger.price_not_in_catalogue"}),
    # SQLite, which keeps 15 significant digits, cannot keep the stock such a line leaves either.
    (dict(cantidad=D(10) ** 17), "cantidad", {"ledger.line_too_large", "ledger.stock_too_large"}),
], ids=["negative-quantity", "discount-above-the-line", "negative-discount", "price-off-the-catalogue",
        "worth-too-big-for-the-total"])
def test_a_line_the_ledger_cannot_hold_is_refused_and_moves_nothing(harina, line, field, codes):
    from inventarios.models import DetalleVenta, Venta

    sale = Venta.objects.create()
    with pytest.raises(ValidationError) as caught:
        DetalleVenta.objects.create(venta=sale, producto=harina, **line)
    (refusal,) = caught.value.error_dict[field]
    assert refusal.code in codes
    assert (DetalleVenta.objects.exists(), stock(harina), Venta.objects.get().total) == (False, D("20"), D("0"))


def test_a_price_list_entry_prices_a_line_and_another_price_needs_the_permission(harina, typed_prices):
    from inventarios.models import Precios

    entry = Precios.objects.create(producto=harina, porcentaje=D("10"), accion=1)
    entry.refresh_from_db()
    assert the_line(sell(harina, "1", precio=entry.precio, precio_moneda_cambio=entry.precio_moneda_cambio)).precio \
        == entry.precio
    # The test's lines are entered by a superuser, who may type another price.
    assert the_line(sell(harina, "1", precio=D("0.01"), precio_moneda_cambio=D("0.01"))).precio == D("0.01")


@pytest.mark.parametrize("by_hand", [False, True], ids=["numbered-by-the-shop", "numbered-by-hand"])
def test_an_invoice_number_typed_in_code_is_taken_only_where_invoices_are_numbered_by_hand(harina, by_hand):
    """A number typed on a sale not yet invoiced: a shop that numbers its invoices would write its
    own number over it when the sale is invoiced, so it refuses it; one that numbers them by hand
    invoices the sale under it."""
    from django.core.exceptions import ValidationError

    from inventarios.models import Empresa, Venta

    Empresa.objects.update(nro_factura_manual=by_hand)
    sale = sell(harina, "1")
    sale.factura = "B-000077"
    if not by_hand:
        with refused("ledger.written_by_numbering", ValidationError) as caught:
            sale.save()
        assert "factura" in str(caught.value)  # the field it names
        assert Venta.objects.get(pk=sale.pk).factura in ("", None)
        return
    sale.save()
    sale = Venta.objects.get(pk=sale.pk)
    sale.generar_factura = True
    sale.save()
    assert Venta.objects.values_list("documento", "factura").get(pk=sale.pk) == ("Factura", "B-000077")


def test_a_new_line_that_would_leave_a_stock_its_field_cannot_keep_is_refused(harina, typed_prices):
    """Two lines of 6 × 10^17 units at 0.01 each: each line's worth fits, but the stock they leave
    does not (−1.2 × 10^18 is 19 whole digits; on SQLite, which keeps 15 significant digits, the
    first line's stock already cannot be kept as it is)."""
    from django.core.exceptions import ValidationError
    from django.db import transaction

    from inventarios.models import DetalleVenta, Venta

    cheap = dict(precio=D("0.01"), precio_moneda_cambio=D("0.01"))
    with refused("ledger.stock_too_large", ValidationError), transaction.atomic():
        sale = Venta.objects.create()
        for _ in range(2):
            DetalleVenta.objects.create(venta=sale, producto=harina, cantidad=D("6E17"), cantidad_real=D("6E17"),
                                        **cheap)
    assert (Venta.objects.exists(), DetalleVenta.objects.exists(), stock(harina)) == (False, False, D("20"))


@pytest.mark.django_db(transaction=True)  # saved outside any transaction, as code may
@pytest.mark.parametrize("whole", [False, True], ids=["its-stock-alone", "whole"])
def test_a_product_save_that_fails_stores_nothing_and_keeps_the_stock_it_meant(harina, monkeypatch, whole):
    """A product saved with a new stock (and, saved whole, a new name): refused where the stock
    cannot keep the movement, and undone whole where the movement fails after the other columns
    were written. Either way the product in hand still holds what it was given."""
    from inventarios import models

    harina.stock = D(10) ** 18  # beyond what the field keeps
    if whole:
        harina.nombre = "Harina PAN blanca"
    with refused("ledger.stock_too_large", ValidationError):
        harina.save()
    assert (harina.stock, stock(harina)) == (D(10) ** 18, D("20"))
    if not whole:
        return

    def failing_movement(*values):
        raise IntegrityError("disk full")

    harina.stock = D("25")
    monkeypatch.setattr(models.STOCK_MOVED, "run", failing_movement)
    with pytest.raises(IntegrityError, match="disk full"):
        harina.save()
    assert (harina.stock, stock(harina), models.Producto.objects.get(pk=harina.pk).nombre) == (
        D("25"), D("20"), "Harina PAN")


@pytest.mark.parametrize("table, column, value", [
    ("inventarios_detalleventa", "cantidad", "-1"), ("inventarios_detalleventa", "tasa", "-1"),
    ("inventarios_detallecompra", "cantidad", "-1"), ("inventarios_detallecompra", "descuento", "-1"),
    ("inventarios_venta", "iva", "-16"), ("inventarios_venta", "iva", "101"), ("inventarios_compra", "iva", "-1"),
    ("inventarios_empresa", "valor_cambiario", "-1"), ("inventarios_pagocompra", "valor_tipo_pago", "-40"),
    ("inventarios_tipo_pago", "decimales", "7"), ("inventarios_compra", "deuda", "-1"),
])
def test_the_database_refuses_what_no_form_may_store(harina, cash, table, column, value):
    """Whatever writes the row: an UPDATE that runs no hook and no validation."""
    from django.db import connection

    from inventarios.models import Compra, DetalleCompra, PagoCompra

    DetalleCompra.objects.create(compra=Compra.objects.create(), producto=harina, cantidad=D("1"), precio=D("10"))
    PagoCompra.objects.create(compra=Compra.objects.get(), tipo_pago=cash, monto_tipo_pago=D("1"))
    sell(harina, "1")
    with pytest.raises(IntegrityError), transaction.atomic(), connection.cursor() as cursor:
        cursor.execute(f"UPDATE {table} SET {column} = %s", [D(value)])


def test_a_sale_is_completed_only_once_it_owes_nothing(harina):
    sale = sell(harina, "1")
    sale.concretada = True
    with refused("ledger.completed_owing", ValidationError):
        sale.save()
    assert sale.__class__.objects.get(pk=sale.pk).concretada is False


def test_a_purchase_saved_from_a_stale_object_keeps_its_stored_total_and_debt(harina, cash):
    from inventarios.models import Compra, DetalleCompra, PagoCompra

    purchase = Compra.objects.create(proveedor="Mayorista")
    stale = Compra.objects.get(pk=purchase.pk)
    DetalleCompra.objects.create(compra=purchase, producto=harina, cantidad=D("3"), precio=D("50"))
    PagoCompra.objects.create(compra=Compra.objects.get(pk=purchase.pk), tipo_pago=cash, monto_tipo_pago=D("60"),
                              valor_tipo_pago=D("1"))
    stale.proveedor, stale.total, stale.deuda = "Mayorista del Centro", D("100"), D("100")
    stale.save()
    assert Compra.objects.values_list("proveedor", "total", "deuda").get() == ("Mayorista del Centro", D("150"),
                                                                               D("90"))


def bought(harina, cash, paid):
    from inventarios.models import Compra, DetalleCompra, PagoCompra

    purchase = Compra.objects.create(proveedor="Mayorista")
    DetalleCompra.objects.create(compra=purchase, producto=harina, cantidad=D("2"), precio=D("50"))
    PagoCompra.objects.create(compra=Compra.objects.get(pk=purchase.pk), tipo_pago=cash, monto_tipo_pago=D(paid),
                              valor_tipo_pago=D("1"))
    return Compra.objects.get(pk=purchase.pk)


def pay_again(purchase, cash):
    from inventarios.models import PagoCompra

    PagoCompra.objects.create(compra=purchase, tipo_pago=cash, monto_tipo_pago=D("4900"), valor_tipo_pago=D("1"))


def pay_beyond_any_field(purchase, cash):
    from inventarios.models import PagoCompra

    PagoCompra.objects.create(compra=purchase, tipo_pago=cash, monto_tipo_pago=D("1E17"), valor_tipo_pago=D("40"))


def raise_the_payment(purchase, cash):
    payment = purchase.pagos.get()
    payment.monto_tipo_pago = D("5000")
    payment.save()


def lower_the_line(purchase, cash):
    line = purchase.detalles.get()
    line.cantidad = D("1")
    line.save()


def delete_the_line(purchase, cash):
    purchase.detalles.get().delete()


@pytest.mark.parametrize("change, code", [
    (pay_again, "ledger.purchase_paid_beyond_total"), (raise_the_payment, "ledger.purchase_paid_beyond_total"),
    (lower_the_line, "ledger.purchase_paid_beyond_total"), (delete_the_line, "ledger.purchase_paid_beyond_total"),
    (pay_beyond_any_field, "ledger.payment_too_large"),
], ids=["a-payment-beyond-the-debt", "a-payment-raised", "a-line-lowered", "a-line-deleted",
        "a-payment-beyond-its-fields"])
def test_a_purchase_is_never_paid_beyond_its_total(harina, cash, change, code):
    from inventarios.models import Compra, PagoCompra

    purchase = bought(harina, cash, "100")
    assert (purchase.total, purchase.deuda, purchase.concretada) == (D("100"), 0, True)
    with refused(code, ValidationError):
        change(purchase, cash)
    assert Compra.objects.values_list("total", "deuda").get() == (D("100"), 0)
    assert (list(PagoCompra.objects.values_list("monto", flat=True)), stock(harina)) == ([D("100")], D("22"))
    # A payment of what is owed is taken; a line lowered once a payment is reduced, too.
    partly = bought(harina, cash, "30")
    rest = PagoCompra.objects.create(compra=partly, tipo_pago=cash, monto_tipo_pago=D("70"), valor_tipo_pago=D("1"))
    assert Compra.objects.get(pk=partly.pk).deuda == 0 and rest.monto == D("70")
    rest.delete()
    lower_the_line(Compra.objects.get(pk=partly.pk), cash)
    assert Compra.objects.values_list("total", "deuda").get(pk=partly.pk) == (D("50"), D("20"))


def test_the_migration_that_checks_purchase_debts_names_a_purchase_stored_overpaid_before_it(harina, cash):
    """Stored before the rule (here with SQLite's checks off), such a purchase is named for staff to
    correct, and the migration stores nothing, instead of failing on the new check."""
    import importlib

    from django.apps import apps
    from django.db import connection

    from inventarios.models import Compra

    if connection.vendor != "sqlite":
        pytest.skip("only SQLite can store, with its checks off, what the database now refuses")
    purchase = bought(harina, cash, "100")
    check = importlib.import_module("inventarios.migrations.0007_purchase_debt_not_negative")
    check.no_purchase_paid_beyond_its_total(apps, None)  # nothing overpaid: nothing to say
    with connection.cursor() as cursor:
        cursor.execute("PRAGMA ignore_check_constraints = 1")
        try:
            Compra.objects.filter(pk=purchase.pk).update(deuda=D("-4900"))
        finally:
            cursor.execute("PRAGMA ignore_check_constraints = 0")
    with pytest.raises(RuntimeError, match=rf"compra {purchase.pk} \(4900.00 Bs de más\)"):
        check.no_purchase_paid_beyond_its_total(apps, None)


def test_a_purchase_paid_beyond_its_total_on_its_page_is_a_message_and_stores_nothing(client, harina, cash,
                                                                                      django_user_model):
    from inventarios.models import Compra

    client.force_login(django_user_model.objects.create_superuser("dueña", password="x"))
    page = {"proveedor": "Mayorista", "fecha_0": "2026-12-23", "fecha_1": "10:00:00", "iva": "0"}
    page.update(inline("detalles", [{"producto": str(harina.pk), "cantidad": "2", "precio": "50",
                                     "precio_moneda_cambio": "0", "tasa": "0", "descuento": "0"}]))
    page.update(inline("pagos", [{"tipo_pago": str(cash.pk), "monto_tipo_pago": "5000", "valor_tipo_pago": "1",
                                  "monto": "0", "monto_moneda_cambio": "0"}]))
    response = client.post("/admin/inventarios/compra/add/", page, follow=True)
    (message,) = [str(m) for m in response.context["messages"]]
    assert re.fullmatch(r"Compra \d+: sus pagos \(5000.00 Bs\) superan su total \(100.00 Bs\) en 4900.00 Bs; se paga "
                        r"a lo sumo lo que se debe, y se reduce o quita un pago antes de reducir la compra", message)
    assert (Compra.objects.exists(), stock(harina)) == (False, D("20"))


def test_a_purchase_payment_left_at_the_default_rate_is_worth_its_payment_type(harina, dollars):
    from inventarios.models import Compra, DetalleCompra, PagoCompra

    purchase = Compra.objects.create()
    DetalleCompra.objects.create(compra=purchase, producto=harina, cantidad=D("3"), precio=D("50"))
    payment = PagoCompra.objects.create(compra=Compra.objects.get(), tipo_pago=dollars, monto_tipo_pago=D("1.25"))
    payment.refresh_from_db()
    assert (payment.valor_tipo_pago, payment.monto, Compra.objects.get().deuda) == (D("40"), D("50"), D("100"))


def test_a_payment_at_a_company_rate_of_0_is_refused_in_words(company, harina, cash):
    from inventarios.models import DetallePago, Empresa

    sale = sell(harina, "1")
    Empresa.objects.update(valor_cambiario=0)
    with refused("ledger.rate_zero", ValidationError):
        DetallePago.objects.create(venta=sale, tipo_pago=cash, monto_tipo_pago=D("10"))
    assert not DetallePago.objects.exists()


@pytest.mark.parametrize("rate, kind, tendered, code, values", [
    ("40", "dollars", "1E17", "ledger.payment_too_large", {"payment_type": "Dólares", "amount": "100000000000000000"}),
    ("3000000", "dollars", "999999999999", "ledger.payment_too_large",
     {"payment_type": "Dólares", "amount": "999999999999"}),
    ("40", "dollars", "1E11", "ledger.tender_beyond_change",
     {"payment_type": "Dólares", "amount": "100000000000", "owed": D("68.00"), "times": 100, "units": 100}),
    ("40", "cash", "6901", "ledger.tender_beyond_change",
     {"payment_type": "Efectivo", "amount": "6901", "owed": D("68.00"), "times": 100, "units": 100}),
], ids=["worth-beyond-its-field", "change-beyond-its-field", "dollars-beyond-any-change", "cash-beyond-any-change"])
def test_a_payment_beyond_what_its_fields_or_any_change_can_keep_is_refused(request, harina, rate, kind, tendered,
                                                                           code, values):
    from inventarios.models import DetallePago, Empresa, Venta

    sale = sell(harina, "1")
    Empresa.objects.update(valor_cambiario=D(rate))
    with refused(code, ValidationError) as caught:
        DetallePago.objects.create(venta=sale, tipo_pago=request.getfixturevalue(kind), monto_tipo_pago=D(tendered))
    assert caught.value.message_dict == {"monto_tipo_pago": [line(code, **values)]}
    assert (DetallePago.objects.exists(), Venta.objects.values_list("deuda", "vuelto").get()) == (False, (D(68), 0))
    # At the edge (100 times the debt and 100 units more) it is change to give back.
    DetallePago.objects.create(venta=sale, tipo_pago=request.getfixturevalue("cash"), monto_tipo_pago=D("6900"))
    assert Venta.objects.values_list("deuda", "vuelto").get() == (0, D("6832"))


# The back office, as three kinds of staff: a superuser; a cashier who may only view and add sales,
# their lines and payments; a supervisor who may also change them, but not delete.

SALE_RECORDS = ("venta", "detalleventa", "detallepago")


def staff_member(django_user_model, name, actions):
    from django.contrib.auth.models import Permission

    user = django_user_model.objects.create_user(name, password="x", is_staff=True)
    user.user_permissions.set(Permission.objects.filter(content_type__app_label="inventarios",
                                                        codename__in=[f"{a}_{r}" for a in actions
                                                                      for r in SALE_RECORDS]))
    return user


@pytest.fixture
def as_cashier(client, django_user_model, settings):
    settings.PASSWORD_HASHERS = ["django.contrib.auth.hashers.MD5PasswordHasher"]
    client.force_login(staff_member(django_user_model, "cajera", ["view", "add"]))
    return client


@pytest.fixture
def as_supervisor(client, django_user_model, settings):
    settings.PASSWORD_HASHERS = ["django.contrib.auth.hashers.MD5PasswordHasher"]
    client.force_login(staff_member(django_user_model, "supervisora", ["view", "add", "change"]))
    return client


def inline(prefix, rows, initial=0):
    data = {f"{prefix}-TOTAL_FORMS": str(len(rows)), f"{prefix}-INITIAL_FORMS": str(initial),
            f"{prefix}-MIN_NUM_FORMS": "0", f"{prefix}-MAX_NUM_FORMS": "1000"}
    for n, row in enumerate(rows):
        data.update({f"{prefix}-{n}-{field}": value for field, value in row.items()})
    return data


def sale_page(lines, payments=(), **sale):
    data = {"modalidad": "contado", "cedula": "", "fecha_venta_0": "2026-12-23", "fecha_venta_1": "10:00:00",
            "iva": "0", "retencion_iva": "0", **sale}
    data.update(inline("detalles", lines))
    data.update(inline("pagos", payments))
    return data


def typed_line(product, quantity="1", **fields):
    return {"producto": str(product.pk), "cantidad": quantity, "cantidad_real": "0", "descuento": "0", "tasa": "0",
            **fields}


@pytest.mark.parametrize("sale, line, field", [
    ({}, dict(quantity="-9"), "cantidad"),
    ({"iva": "-16"}, {}, "iva"),
    ({"iva": "250"}, {}, "iva"),
    ({}, dict(descuento="500"), "descuento"),
    ({}, dict(quantity="100000000000000000"), "cantidad"),
    ({}, dict(quantity="1e30"), "cantidad"),
], ids=["negative-quantity", "negative-vat", "vat-above-100", "discount-above-the-line", "units-10^17",
        "units-beyond-the-field"])
def test_what_a_cashier_types_wrong_is_a_form_error_and_stores_nothing(as_cashier, harina, sale, line, field):
    from inventarios.models import DetalleVenta, Venta

    response = as_cashier.post("/admin/inventarios/venta/add/", sale_page([typed_line(harina, **line)], **sale))
    assert response.status_code == 200
    form, lines = response.context["adminform"].form, response.context["inline_admin_formsets"][0].formset
    assert field in form.errors or any(field in errors for errors in lines.errors)
    assert (Venta.objects.exists(), DetalleVenta.objects.exists(), stock(harina)) == (False, False, D("20"))


def test_a_cashiers_line_takes_the_catalogue_price_whatever_price_is_posted(as_cashier, harina):
    from inventarios.models import Venta

    response = as_cashier.post("/admin/inventarios/venta/add/", sale_page(
        [typed_line(harina, "2", precio="0.01", precio_moneda_cambio="0.01")], concretada="on", documento="Factura"))
    assert response.status_code == 302
    sale = Venta.objects.get()
    assert (sale.total, sale.total_mc, sale.documento, sale.concretada, stock(harina)) == (
        D("136"), D("3.4"), "Venta", False, D("18"))


def test_a_supervisor_cannot_change_a_numbered_invoice_from_its_page(as_supervisor, harina, cash):
    from inventarios.models import DetalleVenta, Venta

    sale = invoiced(harina, "2", cash)
    line, payment = the_line(sale), sale.pagos.get()
    page = sale_page([{"id": str(line.pk), "venta": str(sale.pk), **typed_line(harina, "0.5")}],
                     [{"id": str(payment.pk), "venta": str(sale.pk), "tipo_pago": str(cash.pk),
                       "monto_tipo_pago": "136"}], documento="Venta", iva="16")
    page.update({"detalles-INITIAL_FORMS": "1", "pagos-INITIAL_FORMS": "1"})
    as_supervisor.post(f"/admin/inventarios/venta/{sale.pk}/change/", page)
    kept = Venta.objects.get(pk=sale.pk)
    assert (kept.documento, kept.factura, kept.total, kept.iva, DetalleVenta.objects.get().cantidad,
            stock(harina)) == ("Factura", "A-000001", D("136"), D("0"), D("2"), D("18"))
    # Nor delete it: a supervisor may not delete, and a cashier even less.
    assert as_supervisor.post(f"/admin/inventarios/venta/{sale.pk}/delete/", {"post": "yes"}).status_code == 403
    assert Venta.objects.filter(pk=sale.pk).exists()


def test_the_company_page_refuses_a_rate_of_0(client, company, django_user_model):
    client.force_login(django_user_model.objects.create_superuser("dueña", password="x"))
    page = {"nombre": company.nombre, "valor_cambiario": "0", "serie_factura": "A", "inicio_factura": "1",
            "serie_nota_credito": "NC", "inicio_nota_credito": "1", "generar_factura_pospago": "on"}
    response = client.post(f"/admin/inventarios/empresa/{company.pk}/change/", page)
    assert response.status_code == 200 and "valor_cambiario" in response.context["adminform"].form.errors
    company.refresh_from_db()
    assert company.valor_cambiario == D("40")


def test_a_payment_no_field_can_keep_typed_on_the_sale_page_is_a_message_and_stores_nothing(client, harina, dollars,
                                                                                             django_user_model):
    from inventarios.models import DetallePago, Venta

    client.force_login(django_user_model.objects.create_superuser("dueña", password="x"))
    response = client.post("/admin/inventarios/venta/add/", sale_page(
        [typed_line(harina, precio="68.00", precio_moneda_cambio="1.70")],
        [{"tipo_pago": str(dollars.pk), "variante": "", "monto_tipo_pago": "100000000000000000", "monto": "0",
          "monto_moneda_cambio": "0"}]), follow=True)
    assert response.status_code == 200
    assert [str(m) for m in response.context["messages"]] == [
        line("ledger.payment_too_large", payment_type="Dólares", amount="100000000000000000")]
    assert (Venta.objects.exists(), DetallePago.objects.exists(), stock(harina)) == (False, False, D("20"))


def test_a_refusal_no_form_sees_is_a_message_on_the_page_and_stores_nothing(client, harina, django_user_model,
                                                                             monkeypatch):
    from inventarios import ledger
    from inventarios.models import Venta

    def refusing(*args):
        ledger.refuse("ledger.rate_zero")

    client.force_login(django_user_model.objects.create_superuser("dueña", password="x"))
    monkeypatch.setattr(ledger, "completion_kept", refusing)
    response = client.post("/admin/inventarios/venta/add/", sale_page([typed_line(
        harina, precio="68.00", precio_moneda_cambio="1.70")]), follow=True)
    assert [str(m) for m in response.context["messages"]] == [line("ledger.rate_zero")]
    assert (Venta.objects.exists(), stock(harina)) == (False, D("20"))


def test_a_server_error_with_debug_off_is_logged_to_stderr_with_its_traceback(client, settings, capfd,
                                                                              django_user_model, monkeypatch):
    """Django sends it to the console only in debug mode; the shop's logging always does."""
    import logging.config

    from inventarios.admin import VentaAdmin

    settings.DEBUG = False
    logging.config.dictConfig(settings.LOGGING)

    def broken(*args, **kwargs):
        raise RuntimeError("the disk is full")

    monkeypatch.setattr(VentaAdmin, "get_queryset", broken)
    client.raise_request_exception = False
    client.force_login(django_user_model.objects.create_superuser("dueña", password="x"))
    assert client.get("/admin/inventarios/venta/").status_code == 500
    logged = capfd.readouterr().err
    assert "Internal Server Error: /admin/inventarios/venta/" in logged
    assert "Traceback" in logged and "RuntimeError: the disk is full" in logged
