"""The back office on a big catalogue: no page lists the whole catalogue in a dropdown, products
are picked by searching it as the till does, and a list page reads each related record once."""

import re
from decimal import Decimal as D

import pytest

pytestmark = pytest.mark.django_db


@pytest.fixture
def staff(client, django_user_model):
    client.force_login(django_user_model.objects.create_superuser("encargada"))
    return client


def catalogue(size, start=0):
    from inventarios.models import Categoria, Precios, Producto

    category = Categoria.objects.create(nombre=f"Víveres {start}")
    products = Producto.objects.bulk_create([
        Producto(nombre=f"Harina de maíz {n}", codigo=f"759{n:010d}", categoria=category, precio=D(10))
        for n in range(start, start + size)])
    Precios.objects.bulk_create([Precios(producto=product, nombre="Al mayor") for product in products])
    return products


def options(page):
    return len(re.findall(r"<option\b", page))


@pytest.mark.parametrize("url", [
    "/admin/inventarios/venta/add/", "/admin/inventarios/compra/add/", "/admin/inventarios/cotizacion/add/",
    "/admin/inventarios/precios/add/", "/admin/inventarios/precios/{entry}/change/",
])
def test_no_page_of_lines_or_entries_lists_the_catalogue(staff, company, cash, url):
    from inventarios.models import Precios

    catalogue(3)
    few = options(staff.get(url.format(entry=Precios.objects.first().pk)).content.decode())
    catalogue(300, start=3)
    page = staff.get(url.format(entry=Precios.objects.first().pk)).content.decode()
    assert options(page) == few
    assert "admin-autocomplete" in page


@pytest.mark.django_db(transaction=True)  # MariaDB's FULLTEXT index holds only what is committed
def test_the_product_picker_searches_as_the_till_does(staff, company):
    catalogue(3)
    from inventarios.models import Producto

    Producto.objects.create(nombre="Café molido Ávila", codigo="111")
    picker = "/admin/autocomplete/?app_label=inventarios&model_name=detalleventa&field_name=producto&term="
    assert [row["text"] for row in staff.get(picker + "cafe avila").json()["results"]] == ["Café molido Ávila"]
    assert len(staff.get(picker + "maiz harina").json()["results"]) == 3
    assert [row["text"] for row in staff.get(picker + "7590000000001").json()["results"]] == ["Harina de maíz 1"]
    listed = staff.get("/admin/inventarios/producto/?q=CAFE").content.decode()
    assert "Café molido Ávila" in listed and "Harina de maíz" not in listed


@pytest.mark.parametrize("url, rows", [
    ("/admin/inventarios/producto/", lambda: catalogue(20, start=100)),
    ("/admin/inventarios/precios/", lambda: catalogue(20, start=100)),
    ("/admin/inventarios/venta/", lambda: sales(20)),
])
def test_a_list_page_reads_each_related_record_once_however_many_rows(staff, company, cash, dollars, url, rows):
    from django.db import connection
    from django.test.utils import CaptureQueriesContext

    catalogue(2)
    sales(2)
    with CaptureQueriesContext(connection) as few:
        assert staff.get(url).status_code == 200
    rows()
    with CaptureQueriesContext(connection) as many:
        assert staff.get(url).status_code == 200
    assert len(many) == len(few), [query["sql"] for query in many.captured_queries]


def sales(count):
    from inventarios.models import Venta

    Venta.objects.bulk_create([Venta(total=D(n), total_mc=D(n) / 40) for n in range(count)])
