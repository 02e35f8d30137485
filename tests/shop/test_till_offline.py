"""A till that sells without a connection to the shop.

On the shop's database (SQLite, PostgreSQL and MariaDB): what the shop does with a sale a till
took offline and sends later, whatever changed meanwhile (a price, the stock, a product blocked
or deleted), and the catalogue the till keeps, read a page at a time. The same in real Chromium
is in tests/system/test_till_offline_browser.py.
"""

import datetime
import json
import uuid
from decimal import Decimal

import pytest
from support.refusals import refused
from django.utils import timezone

pytestmark = pytest.mark.django_db
D = Decimal


def proof_of(product, entry=None):
    """The proof the till got with the price it showed: the catalogue's as it is now."""
    from inventarios import till

    source = entry or product
    source.refresh_from_db()
    return till.price_proof(product.pk, entry.pk if entry else None, source.precio, source.precio_moneda_cambio)


def sell_offline(counter, lines, payments, proofs, document="Factura"):
    from inventarios import till

    items = [till.Item(counter[name].pk, D(amount), counter[entry].pk if entry else None)
             for name, amount, entry in lines]
    tenders = [till.Tender(counter[kind].pk, D(amount)) for kind, amount in payments]
    offline = till.Offline(timezone.now() - datetime.timedelta(hours=1), tuple(proofs))
    return till.sell(items, tenders, document, counter["user"], offline=offline)


def stock(product):
    return type(product).objects.values_list("stock", flat=True).get(pk=product.pk)


def test_an_offline_sale_at_a_price_changed_since_is_stored_at_the_price_shown_and_flagged(counter):
    from inventarios.models import DetalleVenta, Producto

    shown = proof_of(counter["harina"])
    Producto.objects.filter(pk=counter["harina"].pk).update(precio=D("60.00"), precio_moneda_cambio=D("1.50"))
    sale = sell_offline(counter, [("harina", "2", None)], [("cash", "104.00")], [shown])
    [line] = DetalleVenta.objects.filter(venta=sale)
    assert (line.precio, line.precio_moneda_cambio, sale.total) == (D("52.00"), D("1.30"), D("104.00"))
    assert (sale.factura, sale.concretada, sale.deuda) == ("A-000001", True, D("0"))
    assert sale.tomada_sin_conexion is not None
    assert sale.revisar == "Harina PAN: vendido a 52 Bs / 1.3 $, el catálogo dice ahora 60 Bs / 1.5 $"
    assert stock(counter["harina"]) == D("8")


def test_an_offline_sale_sent_under_another_cashiers_session_is_written_down(counter):
    from inventarios import till

    offline = till.Offline(timezone.now(), (proof_of(counter["harina"]),), "ana")
    sale = till.sell([till.Item(counter["harina"].pk, D("1"))], [till.Tender(counter["cash"].pk, D("52"))],
                     "Factura", counter["user"], offline=offline)
    assert sale.revisar == "Tomada sin conexión con la sesión de ana; enviada con la de cajera"


def test_an_offline_sale_at_the_catalogues_prices_needs_no_review(counter):
    sale = sell_offline(counter, [("harina", "1", None), ("harina", "1", "wholesale")], [("cash", "98.80")],
                        [proof_of(counter["harina"]), proof_of(counter["harina"], counter["wholesale"])])
    assert (sale.factura, sale.total, sale.revisar) == ("A-000001", D("98.80"), "")


@pytest.mark.parametrize("change, lines, payments, review, stock_left", [
    # The goods left the shop: the stock goes below 0 rather than the sale being lost.
    ({"stock": D("1")}, [("aceite", "3", None)], [("cash", "300")],
     "No hay existencia suficiente de Aceite Diana: quedan 1, se piden 3; la existencia queda en -2", D("-2")),
    ({"bloqueado": True}, [("aceite", "1", None)], [("cash", "100")],
     "Aceite Diana está bloqueado y se vendió sin conexión", D("2")),
], ids=["stock-short", "product-blocked"])
def test_what_online_refuses_an_offline_sale_stores_and_writes_down(counter, change, lines, payments, review,
                                                                      stock_left):
    from inventarios.models import Producto

    shown = proof_of(counter["aceite"])
    Producto.objects.filter(pk=counter["aceite"].pk).update(**change)
    sale = sell_offline(counter, lines, payments, [shown])
    assert (sale.factura, sale.revisar) == ("A-000001", review)
    assert stock(counter["aceite"]) == stock_left


@pytest.mark.parametrize("proof", [None, "forged", "other-product"])
def test_a_price_without_a_proof_is_the_catalogues_and_a_sale_left_owing_is_not_numbered(counter, proof):
    from inventarios import till
    from inventarios.models import DetallePago, Producto

    shown = {None: None, "forged": till.price_proof(counter["harina"].pk, None, D("1.00"), D("0.01"))[:-2] + "xx",
             "other-product": proof_of(counter["aceite"])}[proof]
    Producto.objects.filter(pk=counter["harina"].pk).update(precio=D("60.00"), precio_moneda_cambio=D("1.50"))
    sale = sell_offline(counter, [("harina", "1", None)], [("cash", "52.00")], [shown])
    assert (sale.total, sale.deuda, sale.factura, sale.concretada) == (D("60.00"), D("8.00"), None, False)
    assert sale.revisar.splitlines() == ["Harina PAN: la caja no pudo probar el precio que mostró; se cobró el del catálogo",
                                         "Faltan 8,00 Bs por pagar: no se numeró"]
    assert DetallePago.objects.get(venta=sale).monto == D("52.00")


def test_an_expired_proof_proves_nothing(counter, monkeypatch):
    from inventarios import till

    shown = proof_of(counter["harina"])
    later = timezone.now() + datetime.timedelta(days=till.PROOF_DAYS, minutes=1)
    monkeypatch.setattr("time.time", lambda: later.timestamp())
    assert till.proven_price(shown, counter["harina"].pk, None) is None
    monkeypatch.undo()
    assert till.proven_price(shown, counter["harina"].pk, None) == (D("52.00"), D("1.30"))
    assert till.proven_price(shown, counter["harina"].pk, counter["wholesale"].pk) is None


def test_an_offline_sale_naming_a_deleted_product_is_refused_and_stores_nothing(counter):
    from inventarios import till
    from inventarios.models import DetallePago, DetalleVenta, Producto, Venta

    shown = proof_of(counter["aceite"])
    Producto.objects.filter(pk=counter["aceite"].pk).delete()
    with refused("till.product_gone", till.Refused):
        sell_offline(counter, [("aceite", "1", None)], [("cash", "100")], [shown])
    assert (Venta.objects.count(), DetalleVenta.objects.count(), DetallePago.objects.count()) == (0, 0, 0)


def test_a_deleted_price_list_entry_sells_at_its_proven_price(counter):
    from inventarios.models import DetalleVenta, Precios

    shown = proof_of(counter["harina"], counter["wholesale"])
    Precios.objects.filter(pk=counter["wholesale"].pk).delete()
    sale = sell_offline(counter, [("harina", "1", "wholesale")], [("cash", "46.80")], [shown])
    assert DetalleVenta.objects.get(venta=sale).precio == D("46.80")
    assert sale.revisar == "Harina PAN: el precio de lista vendido ya no existe"


@pytest.fixture
def cashier_client(client, counter):
    from django.contrib.auth.models import Permission

    from support.shop_fixtures import till_opened_for

    counter["user"].user_permissions.add(Permission.objects.get(codename="add_venta"))
    client.force_login(counter["user"])
    till_opened_for(counter["user"])
    return client


@pytest.mark.parametrize("offline, code", [
    ({"lines": [{}]}, "till.offline_without_time"),
    ({"taken": "ayer", "lines": [{}]}, "till.offline_bad_time"),
    ({"taken": "2027-01-02T10:00:00Z"}, "till.offline_without_prices"),
    ({"taken": "2027-01-02T10:00:00Z", "lines": [{}, {}]}, "till.offline_without_prices"),
    ("sin conexión", "till.offline_without_time"),
])
def test_a_malformed_offline_sale_is_refused_in_words(cashier_client, counter, offline, code):
    from inventarios.models import Venta

    body = {"key": str(uuid.uuid4()), "lines": [{"product": counter["harina"].pk, "quantity": "1"}],
            "payments": [{"type": counter["cash"].pk, "amount": "52"}], "offline": offline}
    response = cashier_client.post("/till/cobrar/", json.dumps(body), content_type="application/json")
    assert (response.status_code, response.json()["code"]) == (409, code)
    assert not Venta.objects.exists()


def test_the_catalogue_comes_a_page_at_a_time_with_proven_prices(cashier_client, counter):
    from inventarios import till
    from inventarios.models import Producto

    third = Producto.objects.create(nombre="Café", codigo="7593", precio=D("10.00"), precio_moneda_cambio=D("0.25"))
    pages, after = [], 0
    while after is not None:
        answer = cashier_client.get(f"/till/catalogo/?despues={after}&cuantos=2").json()
        pages.append([product["id"] for product in answer["products"]])
        after = answer["next"]
    assert pages == [[counter["harina"].pk, counter["aceite"].pk], [third.pk]]
    assert [kind["name"] for kind in answer["settings"]["payment_types"]] == ["Efectivo", "Dólares"]
    [coffee] = answer["products"]
    assert till.proven_price(coffee["proof"], third.pk, None) == (D("10.00"), D("0.25"))
    first = cashier_client.get("/till/catalogo/?cuantos=1").json()["products"][0]
    [entry] = first["entries"]
    assert till.proven_price(entry["proof"], counter["harina"].pk, entry["id"]) == (D("46.80"), D("1.17"))
    assert cashier_client.get("/till/catalogo/?despues=x").status_code == 400


def test_the_service_worker_is_served_under_the_till_for_the_till(client, db):
    response = client.get("/till/sw.js")
    assert response.status_code == 200 and response["Content-Type"].startswith("text/javascript")
    config = json.loads(response.content.decode().split("\n", 1)[0].removeprefix("const CONFIG = ").rstrip(";"))
    assert config["page"] == "/till/" and "/static/inventarios/till.js" in config["assets"]
    assert client.get("/till/catalogo/").status_code == 302  # the catalogue is behind the login

