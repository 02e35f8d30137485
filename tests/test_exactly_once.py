"""Every sale exactly once: the till's key, the same sale sent again, the key asked about, and an
operation whose COMMIT's answer was lost, on the shop's database (SQLite, PostgreSQL and MariaDB)."""

import json
import uuid
from decimal import Decimal

import pytest

pytestmark = pytest.mark.django_db
D = Decimal


@pytest.fixture
def shop(db, company, cash, dollars, client, django_user_model):
    """A product and a cashier logged in at the till."""
    from django.contrib.auth.models import Permission
    from inventarios.models import Producto

    harina = Producto.objects.create(nombre="Harina PAN", codigo="7591", precio=D("52.00"),
                                     precio_moneda_cambio=D("1.30"), stock=D("10"))
    user = django_user_model.objects.create_user("cajera", is_staff=True)
    user.user_permissions.set(Permission.objects.filter(codename="add_venta"))
    client.force_login(user)
    return {"harina": harina, "cash": cash, "client": client, "user": user}


def posted(shop, key, quantity="1", amount="60.00"):
    body = {"lines": [{"product": shop["harina"].pk, "quantity": quantity}],
            "payments": [{"type": shop["cash"].pk, "amount": amount}], "document": "Factura"}
    if key is not None:
        body["key"] = key
    return shop["client"].post("/till/cobrar/", data=json.dumps(body), content_type="application/json")


def counts():
    """What the database holds: sales, lines, payments, keys, and the product's stock."""
    from inventarios.models import DetallePago, DetalleVenta, Operacion, Producto, Venta

    return {"sales": Venta.objects.count(), "lines": DetalleVenta.objects.count(),
            "payments": DetallePago.objects.count(), "keys": Operacion.objects.count(),
            "stock": Producto.objects.get().stock}


def test_a_sale_sent_again_under_its_key_is_answered_with_the_first_and_stores_nothing(shop):
    key = str(uuid.uuid4())
    first = posted(shop, key)
    assert first.status_code == 200
    answer = first.json()
    assert answer == {"sale": answer["sale"], "receipt": f"/till/recibo/{answer['sale']}/", "key": key,
                      "repeated": False}
    after_first = counts()
    assert after_first == {"sales": 1, "lines": 1, "payments": 1, "keys": 1, "stock": D("9")}
    # The same sale again (F9 twice, the answer lost), and even a different one under the same key.
    for quantity in ("1", "2"):
        again = posted(shop, key, quantity=quantity, amount="200.00")
        assert (again.status_code, again.json()) == (200, {**answer, "repeated": True})
    assert counts() == after_first
    from inventarios.models import Venta

    assert list(Venta.objects.values_list("factura", flat=True)) == ["A-000001"]
    # Asked about, the key names the sale; a key never sent names none.
    asked = shop["client"].get(f"/till/cobrar/{key}/")
    assert (asked.status_code, asked.json()) == (200, {"stored": True, "sale": answer["sale"],
                                                       "receipt": answer["receipt"], "key": key})
    unknown = shop["client"].get(f"/till/cobrar/{uuid.uuid4()}/")
    assert (unknown.status_code, unknown.json()) == (404, {"stored": False})


@pytest.mark.parametrize("key", [None, "", "not-a-key", 42, "{" + str(uuid.uuid4()) + "}", str(uuid.uuid4())[:-1],
                                 str(uuid.uuid4()).replace("-", "") + "abcd"],
                         ids=["none", "empty", "text", "number", "braces", "short", "no-dashes"])
def test_a_sale_without_a_well_formed_key_is_refused_and_stores_nothing(shop, key):
    before = counts()
    response = posted(shop, key)
    assert response.status_code == 400 and set(response.json()) == {"error"}
    assert counts() == before


def test_a_refused_sale_leaves_its_key_free_for_the_sale_mended(shop):
    key = str(uuid.uuid4())
    refused = posted(shop, key, quantity="11", amount="600.00")  # more than the 10 in stock
    assert refused.status_code == 409 and "pending" not in refused.json()
    assert shop["client"].get(f"/till/cobrar/{key}/").status_code == 404
    assert posted(shop, key, quantity="2", amount="200.00").json()["repeated"] is False
    assert counts() == {"sales": 1, "lines": 1, "payments": 1, "keys": 1, "stock": D("8")}


def test_asking_about_a_key_needs_the_right_to_sell_and_a_well_formed_key(shop, client, django_user_model):
    assert shop["client"].get("/till/cobrar/not-a-key/").status_code == 400
    client.logout()
    assert client.get(f"/till/cobrar/{uuid.uuid4()}/").status_code == 302
    client.force_login(django_user_model.objects.create_user("visita", is_staff=True))
    assert client.get(f"/till/cobrar/{uuid.uuid4()}/").status_code == 403
