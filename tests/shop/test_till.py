"""The till's sale, the rate a payment converts at, the tendered amount and the day's close, on
the shop's database (SQLite, PostgreSQL and MariaDB alike)."""

import datetime
import io
import uuid
from decimal import Decimal

import pytest
from support.refusals import line, refused

pytestmark = pytest.mark.django_db
D = Decimal


def sell(counter, lines, payments, document="Factura"):
    from inventarios import till

    items = [till.Item(counter[name].pk, D(amount), counter[entry].pk if entry else None)
             for name, amount, entry in lines]
    tenders = [till.Tender(counter[kind].pk, D(amount)) for kind, amount in payments]
    return till.sell(items, tenders, document, counter["user"])


def open_a_till(user):
    """The user's session at a till of their own, opened with no float: the till sells only in one."""
    from inventarios import drawer
    from inventarios.models import Caja

    return drawer.open_till(Caja.objects.create(nombre=f"Caja de {user}").pk, user, D("0"), D("0"))


def stock(product):
    return type(product).objects.values_list("stock", flat=True).get(pk=product.pk)


def test_a_till_sale_is_priced_from_the_catalogue_paid_in_both_currencies_and_invoiced(counter):
    from inventarios.models import DetallePago, DetalleVenta, Precios

    entry = Precios.objects.get(pk=counter["wholesale"].pk)
    # 2 × 52.00 + 100.00 + the entry's 46.80: 60.00 Bs in cash, then 5.00 $ (200.00 Bs) with change.
    sale = sell(counter, [("harina", "2", None), ("aceite", "1", None), ("harina", "1", "wholesale")],
                [("cash", "60.00"), ("dollars", "5.00")])
    assert (sale.documento, sale.factura, sale.concretada) == ("Factura", "A-000001", True)
    assert (entry.precio, sale.total) == (D("46.80"), D("250.80"))
    assert [(line.precio, line.tasa) for line in DetalleVenta.objects.filter(venta=sale).order_by("pk")] == [
        (D("52.00"), D("40")), (D("100.00"), D("40")), (entry.precio, D("40"))]
    assert sale.vuelto == D("9.20")
    # The dollar payment keeps what the customer handed over beside what it settled.
    dollar_payment = DetallePago.objects.get(venta=sale, tipo_pago=counter["dollars"])
    assert dollar_payment.monto_recibido == D("5.00") and dollar_payment.monto_tipo_pago < D("5.00")
    assert (stock(counter["harina"]), stock(counter["aceite"])) == (D("7"), D("2"))


def test_a_delivery_note_at_the_till_is_numbered(counter):
    sale = sell(counter, [("harina", "1", None)], [("cash", "52.00")], document="Nota_Entrega")
    assert sale.nota_entrega == 1 and sale.concretada


@pytest.mark.parametrize("lines, payments, code, values", [
    ([("aceite", "4", None)], [("cash", "400")], "till.short_of_stock",
     {"product": "Aceite Diana", "stock": D("3"), "wanted": D("4")}),
    ([("aceite", "2", None), ("aceite", "2", None)], [("cash", "400")], "till.short_of_stock",
     {"product": "Aceite Diana", "stock": D("3"), "wanted": D("4")}),
    ([("harina", "1", None)], [("cash", "50.00")], "till.owed", {"owed": "2,00"}),
    ([("harina", "1", None)], [("cash", "52.00"), ("dollars", "1")], "till.paid_already", {"payment_type": "Dólares"}),
    ([("aceite", "1", "wholesale")], [("cash", "100")], "till.price_entry_gone", {"product": "Aceite Diana"}),
], ids=["more-than-in-stock", "the-stock-spread-over-two-lines", "payments-short", "a-payment-after-paid",
        "another-products-price-entry"])
def test_a_refused_till_sale_stores_nothing(counter, lines, payments, code, values):
    from inventarios import till
    from inventarios.models import DetallePago, DetalleVenta, Venta

    with refused(code, till.Refused) as caught:
        sell(counter, lines, payments)
    assert str(caught.value) == line(code, **values)
    assert (Venta.objects.count(), DetalleVenta.objects.count(), DetallePago.objects.count()) == (0, 0, 0)
    assert (stock(counter["harina"]), stock(counter["aceite"])) == (D("10"), D("3"))
    # The numbers refused are not lost: the next sale takes the first invoice number.
    assert sell(counter, [("harina", "1", None)], [("cash", "52")]).factura == "A-000001"


@pytest.mark.parametrize("change, code", [
    ({"bloqueado": True}, "till.product_blocked"),
    ({"precio": 0, "precio_moneda_cambio": 0}, "till.no_price"),
], ids=["blocked", "without-a-price"])
def test_a_product_the_till_cannot_sell_is_refused(counter, change, code):
    from inventarios import till
    from inventarios.models import Producto, Venta

    Producto.objects.filter(pk=counter["aceite"].pk).update(**change)
    with refused(code, till.Refused) as caught:
        sell(counter, [("aceite", "1", None)], [("cash", "100")])
    assert str(caught.value) == line(code, product="Aceite Diana")
    assert not Venta.objects.exists()


@pytest.mark.parametrize("posted, code", [
    ({"lines": [], "payments": [{"type": 1, "amount": "1"}]}, "till.no_lines"),
    ({"lines": [{"product": 1, "quantity": "1"}], "payments": []}, "till.no_payments"),
    ({"lines": [{"product": 1, "quantity": "-1"}], "payments": [{"type": 1, "amount": "1"}]}, "amount.above_zero"),
    ({"lines": [{"product": 1, "quantity": "NaN"}], "payments": [{"type": 1, "amount": "1"}]}, "amount.above_zero"),
    ({"lines": [{"product": 1, "quantity": "0.0000001"}], "payments": [{"type": 1, "amount": "1"}]},
     "amount.above_zero"),
    ({"lines": [{"product": 1, "quantity": "uno"}], "payments": [{"type": 1, "amount": "1"}]}, "amount.not_a_number"),
    ({"lines": [{"product": "1; DROP", "quantity": "1"}], "payments": [{"type": 1, "amount": "1"}]},
     "till.bad_identifier"),
    ({"lines": [{"product": 1, "quantity": "1"}], "payments": [{"type": 1, "amount": "1e30"}]}, "amount.above_zero"),
    ({"lines": [{"product": 1, "quantity": "1"}], "payments": [{"type": 1, "amount": "1"}], "document": "X"},
     "till.unknown_document"),
    ([1, 2], "till.incomplete"),
], ids=["no-lines", "no-payments", "negative-quantity", "not-a-number", "seven-places", "words", "not-an-id",
        "beyond-the-field", "unknown-document", "not-an-object"])
def test_a_posted_sale_of_the_wrong_form_is_refused_before_anything_is_read(posted, code):
    from inventarios import till

    with refused(code, till.Refused):
        till.order_from(posted)


def posted_sale(counter, payments, product=None):
    import json

    return json.dumps({"lines": [{"product": counter["harina"].pk if product is None else product, "quantity": "1"}],
                       "payments": payments})


@pytest.mark.parametrize("body, rate, status, code, values", [
    (lambda c: '{"lines": 5, "payments": []}', None, 409, "till.not_a_list", {"what": "Las líneas"}),
    (lambda c: posted_sale(c, True), None, 409, "till.not_a_list", {"what": "Los pagos"}),
    (lambda c: "[" * 100_000 + "]" * 100_000, None, 400, "till.incomplete", {}),
    (lambda c: posted_sale(c, [{"type": c["cash"].pk, "amount": "52"}], product=10 ** 30), None, 409,
     "till.bad_identifier", {"what": "Producto"}),
    (lambda c: posted_sale(c, [{"type": c["dollars"].pk, "amount": "999999999999"}]), "3000000", 409,
     "ledger.payment_too_large", {"payment_type": "Dólares", "amount": "999999999999"}),
    (lambda c: posted_sale(c, [{"type": c["dollars"].pk, "amount": "100000000000"}]), None, 409,
     "ledger.tender_beyond_change",
     {"payment_type": "Dólares", "amount": "100000000000", "owed": D("52.00"), "times": 100, "units": 100}),
], ids=["lines-an-integer", "payments-true", "nested-100000-deep", "a-key-beyond-any-table",
        "change-beyond-its-field", "tendered-beyond-any-change"])
def test_a_till_post_the_shop_cannot_keep_is_refused_in_one_line_and_stores_nothing(
        client, counter, django_user_model, body, rate, status, code, values):
    from django.contrib.auth.models import Permission
    from inventarios.models import DetallePago, Empresa, Venta

    if rate is not None:
        Empresa.objects.update(valor_cambiario=D(rate))
    user = django_user_model.objects.create_user("cashier", is_staff=True)
    user.user_permissions.set(Permission.objects.filter(codename="add_venta"))
    client.force_login(user)
    open_a_till(user)
    posted = body(counter)
    if posted.startswith("{"):  # a sale, under the key its page drew
        posted = f'{{"key": "{uuid.uuid4()}", ' + posted[1:]
    response = client.post("/till/cobrar/", data=posted, content_type="application/json")
    assert (response.status_code, response.json()) == (status, {"error": line(code, **values), "code": code})
    assert "\n" not in response.json()["error"]
    assert (Venta.objects.count(), DetallePago.objects.count(), stock(counter["harina"])) == (0, 0, D("10"))
    # A note larger than the debt is change to give back: 100 $ on the same 52.00 Bs.
    if rate is None:
        sale = sell(counter, [("harina", "1", None)], [("dollars", "100")])
        assert sale.vuelto == D("3948.00")


@pytest.mark.parametrize("own_rate, change", [(False, D("15.00")), (True, D("5.00"))],
                         ids=["follows-the-company", "keeps-its-own"])
def test_an_exchange_payment_type_converts_at_the_company_rate_unless_it_keeps_its_own(counter, own_rate, change):
    from inventarios.models import Empresa, Tipo_Pago, Venta

    Tipo_Pago.objects.filter(pk=counter["dollars"].pk).update(tasa_propia=own_rate)
    Empresa.objects.update(valor_cambiario=D("42.50"))
    counter["dollars"].refresh_from_db()
    # 155 Bs owed, paid with 4.00 $: 170.00 Bs at the day's 42.50, 160.00 Bs at the type's own 40.00.
    from inventarios.models import DetallePago, DetalleVenta

    from inventarios.models import Producto

    Producto.objects.filter(pk=counter["harina"].pk).update(precio=D("155"), precio_moneda_cambio=D("3.647059"))
    sale = Venta.objects.create()
    DetalleVenta.objects.create(venta=sale, producto=Producto.objects.get(pk=counter["harina"].pk), cantidad=D("1"),
                                precio=D("155"), precio_moneda_cambio=D("3.647059"), tasa=D("42.50"))
    DetallePago.objects.create(venta=Venta.objects.get(pk=sale.pk), tipo_pago=counter["dollars"],
                               monto_tipo_pago=D("4.00"))
    assert Venta.objects.get(pk=sale.pk).vuelto == change
    # The payment type as stored keeps the rate it was given.
    assert Tipo_Pago.objects.get(pk=counter["dollars"].pk).tasa_recibo == D("40.00")


def test_a_payment_stored_again_keeps_what_was_tendered(counter):
    from inventarios.models import DetallePago

    sale = sell(counter, [("harina", "1", None)], [("dollars", "2.00")])
    payment = DetallePago.objects.get(venta=sale)
    assert (payment.monto_recibido, payment.monto_tipo_pago) == (D("2.00"), D("1.30"))
    payment.save()
    assert DetallePago.objects.get(pk=payment.pk).monto_recibido == D("2.00")


def test_the_days_close_adds_up_the_days_payments_documents_numbers_and_change(counter):
    from django.utils import timezone
    from inventarios import closing, services
    from inventarios.models import Venta

    first = sell(counter, [("harina", "1", None)], [("cash", "60.00")])  # change 8.00 Bs
    second = sell(counter, [("aceite", "1", None)], [("cash", "20.00"), ("dollars", "2.00")])
    third = sell(counter, [("harina", "2", None)], [("dollars", "3.00")])  # 104.00 Bs, change 16.00 Bs
    services.void_sale(Venta.objects.get(pk=second.pk), counter["user"])
    # A fourth invoice whose number skipped one (as a hand-edited database would show).
    fourth = sell(counter, [("harina", "1", None)], [("cash", "52.00")])
    Venta.objects.filter(pk=fourth.pk).update(corr_factura=5, factura="A-000005")

    close = closing.close_day(timezone.localdate())
    payments = {(row.kind, row.payment_type): (row.count, row.tendered, row.local) for row in close.payments}
    assert payments == {
        ("Ventas", "Efectivo"): (2, D("112.00"), D("104.00")),
        ("Ventas", "Dólares"): (1, D("3.00"), D("104.00")),
        # The voided sale's payments were taken this day, and given back this day.
        ("Ventas anuladas", "Efectivo"): (1, D("20.00"), D("20.00")),
        ("Ventas anuladas", "Dólares"): (1, D("2.00"), D("80.00")),
        ("Devuelto por anulaciones", "Efectivo"): (1, D("-20.00"), D("-20.00")),
        ("Devuelto por anulaciones", "Dólares"): (1, D("-2.00"), D("-80.00")),
    }
    [invoices] = [row for row in close.series if row.document == "Factura"]
    assert (invoices.first, invoices.last, invoices.voided, invoices.gaps) == (1, 5, [2], [4])
    assert "1 anulado: A-000002; faltan 4" in closing.series_text(invoices)
    kinds = {row.kind: (row.count, row.local, row.paid) for row in close.documents}
    assert kinds == {"Ventas": (3, first.total + third.total + fourth.total, D("208.00")),
                     "Ventas anuladas": (1, second.total, second.total),
                     "Notas de crédito": (1, -second.total, -second.total)}
    assert close.paid_total - close.documents_total == 0
    [void] = close.voids
    assert (void.document, void.credit_note, void.total) == ("Factura A-000002", "NC-000001", second.total)
    assert [(name, tendered) for name, _, tendered, _ in void.given_back] == [("Efectivo", D("20.00")),
                                                                               ("Dólares", D("2.00"))]
    assert [(row.rate, row.lines) for row in close.rates] == [(D("40"), 3)]
    # The evening's new rate is named with its time, after the one the day opened with.
    from django.core.management import call_command

    call_command("set_rate", "42.50", stdout=io.StringIO(), stderr=io.StringIO())
    # The company's page (a save) changes it too; storing the same rate again is no change.
    from inventarios.models import Empresa

    company = Empresa.objects.get()
    company.valor_cambiario = D("43.00")
    company.save()
    company.save()
    changes = closing.close_day(timezone.localdate()).rate_changes
    assert [rate for _, rate in changes] == [D("40"), D("42.50"), D("43")]
    assert all(since is not None for since, _ in changes)
    following = closing.close_day(timezone.localdate() + datetime.timedelta(days=1)).rate_changes
    assert following == [(None, D("43"))]
    assert close.change == D("8.00") + D("16.00")
    hour = timezone.localtime(first.fecha_venta).hour
    assert close.hours[hour][1] >= 1 and sum(count for _, count, _ in close.hours) == 3
    # Another day has nothing of it.
    empty = closing.close_day(timezone.localdate() - datetime.timedelta(days=1))
    assert (empty.payments, empty.series, empty.change) == ([], [], 0)


def test_the_close_day_command_prints_the_close_and_refuses_a_bad_date(counter):
    from django.core.management import call_command
    from django.core.management.base import CommandError

    sell(counter, [("harina", "1", None)], [("cash", "60.00")])
    out = io.StringIO()
    call_command("close_day", stdout=out)
    text = out.getvalue()
    assert "Efectivo" in text and "recibido 60,00 Bs, vale 52,00 Bs = 1,30 $" in text
    assert "Factura serie A: del 1 al 1 (1 emitido); sin saltos" in text and "Vuelto entregado  8,00 Bs" in text
    with pytest.raises(CommandError, match="not a date"):
        call_command("close_day", "24/12/2026")
    for day in ("9999-12-31", "0001-01-01"):
        with pytest.raises(CommandError) as caught:
            call_command("close_day", day)
        assert caught.value.__cause__.code == "close.out_of_range"


def test_a_payment_counts_on_the_day_it_was_taken_and_its_invoice_on_its_own_date(counter):
    from django.utils import timezone
    from inventarios import closing
    from inventarios.models import DetallePago, DetalleVenta, Venta

    # Entered at 23:58 the day before, paid (and so invoiced) this morning.
    today = timezone.localdate()
    late = timezone.make_aware(datetime.datetime.combine(today - datetime.timedelta(days=1), datetime.time(23, 58)))
    sale = Venta.objects.create(creado_por=counter["user"])
    Venta.objects.filter(pk=sale.pk).update(fecha_venta=late)
    DetalleVenta.objects.create(venta=Venta.objects.get(pk=sale.pk), producto=counter["harina"], cantidad=D("1"))
    DetallePago.objects.create(venta=Venta.objects.get(pk=sale.pk), tipo_pago=counter["cash"],
                               monto_tipo_pago=D("52.00"))
    assert Venta.objects.get(pk=sale.pk).factura == "A-000001"
    yesterday, now = closing.close_day(late.date()), closing.close_day(today)
    assert yesterday.payments == [] and [row.count for row in yesterday.documents] == []
    assert [(row.kind, row.local) for row in now.payments] == [("Ventas", D("52.00"))]
    assert [(row.kind, row.count, row.local, row.paid) for row in now.documents] == [
        ("Ventas", 1, D("52.00"), D("52.00"))]
    assert [(row.first, row.last) for row in now.series if row.document == "Factura"] == [(1, 1)]


@pytest.mark.parametrize("who, url, status", [
    ("nobody", "/till/", 302),
    ("nobody", "/till/cierre/", 302),
    ("staff-without-rights", "/till/", 403),
    ("staff-without-rights", "/till/productos/?q=harina", 403),
    ("staff-without-rights", "/till/cierre/", 403),
    ("staff-without-rights", "/till/precios/", 403),
    ("supervisor", "/till/cierre/?dia=24-12-2026", 400),
    ("supervisor", "/till/cierre/?dia=9999-12-31", 400),
    ("supervisor", "/till/cierre/?dia=0001-01-01", 400),
    ("cashier", "/till/cierre/", 403),
    ("cashier", "/till/recibo/999999/", 404),
], ids=["till-needs-a-login", "close-needs-a-login", "till-needs-the-right-to-sell", "search-needs-it-too",
        "close-needs-the-right-to-see-sales", "the-rate-needs-the-right-to-sell", "a-bad-date", "the-last-day",
        "the-first-day", "close-is-for-supervisors", "no-such-receipt"])
def test_the_till_and_the_close_are_for_staff_with_the_right(client, counter, django_user_model, who, url, status):
    from django.contrib.auth.models import Permission

    if who != "nobody":
        user = django_user_model.objects.create_user(who, is_staff=True)
        if who in ("cashier", "supervisor"):
            user.user_permissions.set(Permission.objects.filter(codename__in=["add_venta", "view_venta"]))
        if who == "supervisor":
            user.user_permissions.add(Permission.objects.get(codename="supervise_drawers"))
        client.force_login(user)
    response = client.get(url)
    assert response.status_code == status
    if status == 302:
        assert response["Location"].startswith("/admin/login/")
    if status == 400:
        assert response.context["code"] == ("close.bad_date" if url.endswith("24-12-2026") else "close.out_of_range")
    if status in (403, 404):
        # A page in Spanish that says why, with a way back to what this user may open.
        page = response.content.decode()
        assert ("Sin permiso" if status == 403 else "Página no encontrada") in page and 'lang="es"' in page
        assert '<a href="/admin/">Ir a la administración</a>' in page
        assert ('href="/till/"' in page) == (who == "cashier")


@pytest.mark.parametrize("rights, links", [
    (["add_venta"], ["Caja", "Sesión de caja", "Sesiones", "Administración"]),
    (["add_venta", "supervise_drawers"], ["Caja", "Sesión de caja", "Sesiones", "Cierre del día", "Administración"]),
    (["supervise_drawers"], ["Cierre del día", "Administración"]),
], ids=["a-cashier", "a-supervisor", "a-supervisor-who-does-not-sell"])
def test_the_tills_menu_links_only_to_what_the_user_may_open(client, counter, django_user_model, rights, links):
    import re

    from django.contrib.auth.models import Permission

    user = django_user_model.objects.create_user("someone", is_staff=True)
    user.user_permissions.set(Permission.objects.filter(codename__in=rights))
    client.force_login(user)
    page = client.get("/till/sesion/" if "add_venta" in rights else "/till/cierre/").content.decode()
    menu = re.search(r"<nav.*?</nav>", page, re.S).group()
    assert re.findall(r"<a [^>]*>([^<]+)</a>", menu) == links
    # The admin's link to the till ("Ver el sitio") too.
    assert ('href="/till/"' in client.get("/admin/").content.decode()) == ("add_venta" in rights)


def test_the_till_is_told_the_days_rate_and_the_prices_of_its_sales_products(client, counter, django_user_model):
    from django.contrib.auth.models import Permission
    from inventarios.models import Empresa, Producto

    user = django_user_model.objects.create_user("cashier", is_staff=True)
    user.user_permissions.set(Permission.objects.filter(codename="add_venta"))
    client.force_login(user)
    Empresa.objects.update(valor_cambiario=D("50"))
    harina = Producto.objects.get(pk=counter["harina"].pk)
    harina.save()  # priced again at the new rate
    told = client.get(f"/till/precios/?ids={counter['harina'].pk},{counter['aceite'].pk + 1000}").json()
    assert D(told["rate"]) == D("50")
    assert {kind["id"]: D(kind["rate"]) for kind in told["payment_types"]} == {counter["cash"].pk: 1, counter["dollars"].pk: 50}
    [product] = told["products"]
    assert (product["name"], D(product["price_mc"]), product["entries"][0]["name"]) == ("Harina PAN", D("1.04"), "Al mayor")
    assert client.get("/till/precios/").json()["products"] == []


def test_the_till_finds_a_product_by_its_code_first_then_by_name(client, counter, django_user_model):
    from django.contrib.auth.models import Permission

    user = django_user_model.objects.create_user("cashier", is_staff=True)
    user.user_permissions.set(Permission.objects.filter(codename="add_venta"))
    client.force_login(user)
    assert [p["name"] for p in client.get("/till/productos/?q=7592").json()["products"]] == ["Aceite Diana"]
    assert [p["name"] for p in client.get("/till/productos/?q=a").json()["products"]] == ["Aceite Diana"]
    found = client.get("/till/productos/?q=ha").json()["products"]
    assert [p["name"] for p in found] == ["Harina PAN"]
    assert found[0]["entries"][0]["name"] == "Al mayor"
    # Without an open session the till takes no sale, and says where to open one.
    response = client.post("/till/cobrar/", data="{}", content_type="application/json")
    assert (response.status_code, response.json()["open"], response.json()["code"]) == (409, "/till/sesion/",
                                                                                      "till.no_session")
    assert client.get("/till/")["Location"] == "/till/sesion/"
    open_a_till(user)
    # A posted sale that is not JSON is one line, and nothing is stored.
    response = client.post("/till/cobrar/", data="not json", content_type="application/json")
    assert (response.status_code, response.json()) == (400, {"error": line("till.incomplete"), "code": "till.incomplete"})


def test_the_close_reads_only_its_days_rows(counter):
    from django.db import connection
    from django.test.utils import CaptureQueriesContext
    from django.utils import timezone
    from inventarios import closing, services
    from inventarios.models import Venta

    sale = sell(counter, [("harina", "1", None)], [("cash", "52.00")])
    sell(counter, [("harina", "1", None)], [("dollars", "2.00")])
    services.void_sale(Venta.objects.get(pk=sale.pk), counter["user"])
    with CaptureQueriesContext(connection) as queries:
        close = closing.close_day(timezone.localdate())
    assert close.voids and close.series
    # Every question about the documents, their lines and payments is bounded by the day's dates,
    # the numbers between the day's first and last, or the keys already read: none reads them all.
    ledger_tables = ("inventarios_venta", "inventarios_detalle", "inventarios_pago", "inventarios_anulacion",
                     "inventarios_sesion", "inventarios_reportez")
    read = [query["sql"] for query in queries.captured_queries
            if any(f'"{table}' in query["sql"] or f"`{table}" in query["sql"] for table in ledger_tables)]
    assert len(read) > 10
    for sql in read:
        condition = sql.split("WHERE", 1)[1] if "WHERE" in sql else ""
        assert any(mark in condition for mark in ("fecha", "BETWEEN", " IN (", "abierta")), sql


def test_a_request_the_shop_cannot_take_gets_a_spanish_page_with_a_way_back(client, counter):
    response = client.get("/till/", HTTP_HOST="otra-tienda.example")
    page = response.content.decode()
    assert response.status_code == 400 and "Solicitud no válida" in page and "Iniciar sesión" in page


def test_a_sale_stored_before_its_session_closed_is_answered_as_stored_and_a_new_one_refused(
        client, counter, django_user_model):
    from django.contrib.auth.models import Permission
    from inventarios import drawer
    from inventarios.models import Venta

    user = django_user_model.objects.create_user("cashier", is_staff=True)
    user.user_permissions.set(Permission.objects.filter(codename="add_venta"))
    client.force_login(user)
    session = open_a_till(user)

    def post(key):
        body = f'{{"key": "{key}", ' + posted_sale(counter, [{"type": counter["cash"].pk, "amount": "52"}])[1:]
        return client.post("/till/cobrar/", data=body, content_type="application/json")

    key = uuid.uuid4()
    first = post(key).json()
    drawer.close_till(session.pk, user, D("52"), D("0"))
    # Its answer was lost and the page sends it again after the closing: the sale it stored.
    again = post(key)
    assert (again.status_code, again.json()["sale"], again.json()["repeated"]) == (200, first["sale"], True)
    refused = post(uuid.uuid4())
    assert (refused.status_code, refused.json()["open"]) == (409, "/till/sesion/")
    assert Venta.objects.get().sesion_id == session.pk
