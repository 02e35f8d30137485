"""Every sale exactly once: the till's key, the same sale sent again, the key asked about, and an
operation whose COMMIT's answer was lost, on the shop's database (SQLite, PostgreSQL and MariaDB)."""

import json
import uuid
from decimal import Decimal

import pytest

from support import cutting_proxy

pytestmark = pytest.mark.django_db
D = Decimal


def cashier_logged_in(cash, client, django_user_model):
    """A product and a cashier logged in at the till, with the till open."""
    from django.contrib.auth.models import Permission
    from inventarios.models import Caja, Producto, SesionCaja

    harina = Producto.objects.create(nombre="Harina PAN", codigo="7591", precio=D("52.00"),
                                     precio_moneda_cambio=D("1.30"), stock=D("10"))
    user = django_user_model.objects.create_user("cajera", is_staff=True)
    user.user_permissions.set(Permission.objects.filter(codename="add_venta"))
    client.force_login(user)
    # Stored as it stands (no operation of its own, so that the keys counted are the sales' alone).
    SesionCaja.objects.create(caja=Caja.objects.create(nombre="Caja 1"), cajero=user)
    return {"harina": harina, "cash": cash, "client": client, "user": user}


@pytest.fixture
def shop(db, company, cash, client, django_user_model):
    return cashier_logged_in(cash, client, django_user_model)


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
    assert response.status_code == 400 and set(response.json()) == {"error", "code"}
    assert response.json()["code"] == "till.no_key"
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


# A connection cut by a proxy between the shop and its database server, as a network or a server
# restart cuts it: before a statement reaches the server, or just after the server did it.
through_proxy = cutting_proxy.through_proxy  # the fixture

@pytest.fixture
def cashier_at_the_till(through_proxy, company, cash, client, django_user_model):
    return {**cashier_logged_in(cash, client, django_user_model), "proxy": through_proxy}


@pytest.mark.parametrize("statement, how, looked_up", [
    ("COMMIT", "after", 1),  # COMMIT durable, its answer lost: found stored, not run again
    ("COMMIT", "fatal", 1),  # PostgreSQL's FATAL 57P01 as the answer to a COMMIT it kept
    ("COMMIT", "before", 0),  # the COMMIT never reached the server: nothing stored, run again
    ("inventarios_detallepago", "before", 0),  # lost half-way (no SQLSTATE on PostgreSQL): run again
], ids=["cut-after-a-durable-commit", "fatal-57P01-after-commit", "cut-before-commit", "cut-half-way"])
def test_a_sale_whose_connection_is_cut_is_stored_once_and_answered_as_stored(cashier_at_the_till, statement, how,
                                                                              looked_up):
    from django.db import connection

    from inventarios import services
    from inventarios.models import Venta

    if how == "fatal" and connection.vendor != "postgresql":
        pytest.skip("FATAL 57P01 is PostgreSQL's answer")
    kept_before = services.RETRIES["commit kept"]
    key = str(uuid.uuid4())
    cut = cashier_at_the_till["proxy"].arm(statement, how)
    response = posted(cashier_at_the_till, key)
    assert cut.done.is_set()
    assert response.status_code == 200, response.content
    answer = response.json()
    assert (answer["key"], answer["repeated"]) == (key, False)
    assert counts() == {"sales": 1, "lines": 1, "payments": 1, "keys": 1, "stock": D("9")}
    assert list(Venta.objects.values_list("pk", "factura")) == [(answer["sale"], "A-000001")]
    assert services.RETRIES["commit kept"] - kept_before == looked_up
    # The page that lost the answer asks, and sends the sale again: the one sale is the answer.
    assert cashier_at_the_till["client"].get(f"/till/cobrar/{key}/").json()["sale"] == answer["sale"]
    assert posted(cashier_at_the_till, key).json() == {**answer, "repeated": True}
    assert counts()["sales"] == 1


@pytest.mark.parametrize("how", ["after", "fatal"])
def test_an_operation_of_the_back_office_whose_commit_answer_is_lost_runs_once(through_proxy, how):
    """Any operation through the shop's retry: a COMMIT kept but not answered is found by the
    operation's own key, and the operation's result is the one the try that committed returned."""
    from django.db import connection

    from inventarios import services
    from inventarios.models import Categoria, Operacion

    if how == "fatal" and connection.vendor != "postgresql":
        pytest.skip("FATAL 57P01 is PostgreSQL's answer")
    tries = []

    def operation():
        tries.append(1)
        return Categoria.objects.create(nombre=f"try {len(tries)}")

    cut = through_proxy.arm("COMMIT", how)
    made = services.retried(operation)
    assert cut.done.is_set()
    assert (len(tries), made.nombre) == (1, "try 1")
    assert list(Categoria.objects.values_list("pk", "nombre")) == [(made.pk, "try 1")]
    assert list(Operacion.objects.values_list("modelo", "registro")) == [("inventarios.categoria", made.pk)]


def test_a_commit_whose_answer_is_lost_while_the_database_stays_away_is_not_said_to_be_lost(cashier_at_the_till,
                                                                                            monkeypatch):
    """The database cannot be asked whether the sale was kept: the till is told so (503, never «no
    se guardó nada»), and asked again once the database is back, the key names the sale."""
    from inventarios import once

    real_stored = once.stored
    monkeypatch.setattr(once, "ASKED", 2)
    monkeypatch.setattr(once, "FIRST_WAIT", 0)

    def away(key):
        from django.db import OperationalError

        raise OperationalError("server closed the connection unexpectedly")

    monkeypatch.setattr(once, "stored", away)
    key = str(uuid.uuid4())
    cashier_at_the_till["proxy"].arm("COMMIT", "after")
    response = posted(cashier_at_the_till, key)
    assert response.status_code == 503 and response.json()["unknown"] is True
    assert response.json()["code"] == "till.outcome_unknown"  # never said "not stored"
    monkeypatch.setattr(once, "stored", real_stored)
    asked = cashier_at_the_till["client"].get(f"/till/cobrar/{key}/")
    assert (asked.status_code, asked.json()["stored"]) == (200, True)
    assert counts() == {"sales": 1, "lines": 1, "payments": 1, "keys": 1, "stock": D("9")}


@pytest.mark.django_db(transaction=True)
@pytest.mark.parametrize("senders", [2, 4])
def test_the_same_sale_sent_at_once_by_several_requests_is_stored_once(company, cash, client, django_user_model,
                                                                       senders):
    """Replayed, or sent by two tabs at once: every request is answered with the one sale."""
    import threading

    from django.db import connection
    from django.test import Client

    if connection.vendor == "sqlite":
        pytest.skip("SQLite stores one transaction at a time: a database server's requests run at once")
    shop = cashier_logged_in(cash, client, django_user_model)
    key, answers, start = str(uuid.uuid4()), [], threading.Barrier(senders)

    def send():
        from django.db import connections

        till = Client()
        till.force_login(shop["user"])
        start.wait()
        answers.append(posted({**shop, "client": till}, key))
        connections.close_all()

    threads = [threading.Thread(target=send) for _ in range(senders)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert [response.status_code for response in answers] == [200] * senders
    assert len({response.json()["sale"] for response in answers}) == 1
    assert sorted(response.json()["repeated"] for response in answers) == [False] + [True] * (senders - 1)
    assert counts() == {"sales": 1, "lines": 1, "payments": 1, "keys": 1, "stock": D("9")}


def test_a_lost_commit_on_the_last_try_is_said_unknown_and_never_refused(cashier_at_the_till, monkeypatch):
    """Every try of the sale fails, the last one with its COMMIT's answer lost and the key not yet
    seen stored: the till is told the outcome is not known (503), not «no se guardó nada»."""
    from inventarios import locks

    monkeypatch.setattr(locks, "ATTEMPTS", 1)
    monkeypatch.setattr(locks.once, "stored_after_loss", lambda key, lost: False)
    cashier_at_the_till["proxy"].arm("COMMIT", "after")
    response = posted(cashier_at_the_till, str(uuid.uuid4()))
    assert (response.status_code, response.json()["unknown"]) == (503, True)
