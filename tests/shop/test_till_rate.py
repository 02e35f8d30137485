"""The rate while tills sell: a till polls the rate and its lines' prices, and a sale whose cash
was taken at the old rate is refused with the new rate, nothing stored, until what is missing is
paid (SQLite, PostgreSQL and MariaDB alike)."""

import io
import json
import uuid
from decimal import Decimal as D

import pytest
from support.refusals import line
from django.core.management import call_command
from django.db import connection

pytestmark = pytest.mark.django_db


@pytest.fixture
def cashier(client, exchange_prices, cash, dollars, django_user_model):
    """A cashier at the till of a shop that keeps its prices in dollars, and one product."""
    from django.contrib.auth.models import Permission
    from inventarios.models import Precios, Producto

    from support.shop_fixtures import till_opened_for

    user = django_user_model.objects.create_user("cajera", is_staff=True)
    user.user_permissions.set(Permission.objects.filter(codename="add_venta"))
    client.force_login(user)
    till_opened_for(user)
    product = Producto.objects.create(nombre="Harina PAN", codigo="7591", precio_moneda_cambio=D("1.30"), stock=D(10))
    Precios.objects.create(producto=product, nombre="Al mayor", porcentaje=D("10"), accion=1)
    return {"client": client, "product": product, "cash": cash, "dollars": dollars}


def set_rate(rate):
    said = io.StringIO()
    call_command("set_rate", rate, stdout=io.StringIO(), stderr=said)
    return said.getvalue()


def poll(client, ids):
    return client.get(f"/till/precios/?ids={ids}")


def test_a_till_polls_the_rate_and_the_prices_of_its_lines(cashier):
    client, product = cashier["client"], cashier["product"]
    before = poll(client, f"{product.pk},{product.pk}").json()
    assert before["rate"] == "40.000000" and [p["price"] for p in before["products"]] == ["52.000000"]
    assert before["products"][0]["entries"][0]["price"] == "46.800000"
    assert {kind["id"]: kind["rate"] for kind in before["payment_types"]} == {
        cashier["cash"].pk: "1.000000", cashier["dollars"].pk: "40.000000"}
    said = set_rate("42.50")
    # Where the rate is set, SQLite's limit is said: it writes one transaction at a time.
    assert ("every till waits while the new prices are written" in said) == (connection.vendor == "sqlite")
    after = poll(client, str(product.pk)).json()
    assert (after["rate"], after["products"][0]["price"]) == ("42.500000", "55.250000")
    assert after["products"][0]["entries"][0]["price"] == "49.725000"
    assert poll(client, "").json()["products"] == []


@pytest.mark.parametrize("ids, code", [
    ("1,x", "till.bad_products"), ("1;2", "till.bad_products"), ("-1", "till.bad_products"),
    ("0", "till.bad_products"), (str(2 ** 63), "till.bad_products"),
    (",".join(str(n) for n in range(1, 202)), "till.too_many_products"),
])
def test_a_poll_of_no_products_or_too_many_is_refused_in_one_line(cashier, ids, code):
    response = poll(cashier["client"], ids)
    assert response.status_code == 400 and response.json()["code"] == code and response.json()["error"]


def sell(cashier, cash, rate):
    posted = {"lines": [{"product": cashier["product"].pk, "quantity": "1"}],
              "payments": [{"type": cashier["cash"].pk, "amount": cash}], "document": "Factura", "rate": rate,
              "key": str(uuid.uuid4())}  # each try a sale of its own, as the page draws a key for it
    return cashier["client"].post("/till/cobrar/", data=json.dumps(posted), content_type="application/json")


def test_cash_taken_at_the_old_rate_is_refused_with_the_new_rate_until_what_is_missing_is_paid(cashier):
    from inventarios.models import Venta

    set_rate("42.50")
    # The till showed 52,00 Bs at 40 Bs/$; the sale is charged 55,25 Bs at the rate of the moment.
    refused = sell(cashier, "52.00", "40.000000")
    assert refused.status_code == 409 and Venta.objects.count() == 0
    owed = line("till.owed", owed="3,25")
    assert refused.json() == {"rate": "42.500000", "prices_changed": True, "code": "till.owed",
                              "error": line("till.rate_changed", shown="40,00", rate="42,50", refusal=owed)}
    # A till that shows the rate of the moment hears only what is missing.
    assert sell(cashier, "52.00", "42.5").json() == {"error": owed, "code": "till.owed"}
    completed = sell(cashier, "55.25", "42.500000")
    assert completed.status_code == 200
    assert Venta.objects.get(pk=completed.json()["sale"]).total == D("55.25")


def test_the_company_page_says_sqlites_wait_where_the_rate_is_typed(client, company, django_user_model):
    client.force_login(django_user_model.objects.create_superuser("encargada"))
    page = client.get(f"/admin/inventarios/empresa/{company.pk}/change/").content.decode()
    assert ("todas las cajas esperan" in page) == (connection.vendor == "sqlite")
