"""The books and the receipt in real Chromium: a supervisor reads a month's sales book from the
link on the till's pages, turns to another month with the month picker and to the purchases book,
and finds the exports; the receipt of a till sale shows the company's RIF, address and VAT. Run
against Django's live server in the SQLite pass alone, as the till's browser tests are."""

import datetime
import secrets
from decimal import Decimal

import pytest
from django.conf import settings
from zoneinfo import ZoneInfo

from support.browser import chromium, click_and_wait_for_the_next_page, log_in, screenshot, wait_for

ON_SQLITE = settings.DATABASES["default"]["ENGINE"] == "django.db.backends.sqlite3"
pytestmark = [pytest.mark.django_db(transaction=True),
              pytest.mark.skipif(not ON_SQLITE, reason="run in the SQLite pass, with the till's browser tests")]
D = Decimal
SOLD_AT = datetime.datetime(2027, 1, 15, 10, 30, tzinfo=ZoneInfo("America/Caracas"))


@pytest.fixture(scope="module")
def browser():
    driver, end = chromium(1366, 900)
    yield driver
    end()


@pytest.fixture
def supervisor(transactional_db, company, cash, settings):
    from django.contrib.auth import get_user_model
    from django.contrib.auth.models import Permission

    from inventarios import till
    from inventarios.models import Producto, Venta

    settings.PASSWORD_HASHERS = ["django.contrib.auth.hashers.MD5PasswordHasher"]
    company.rif, company.direccion = "J-40123456-7", "Av. Bolívar, Caracas"
    company.save()
    password = secrets.token_urlsafe(16)
    user = get_user_model().objects.create_user("supervisora", password=password, is_staff=True)
    user.user_permissions.add(*Permission.objects.filter(codename__in=["view_books", "add_venta"]))
    harina = Producto.objects.create(nombre="Harina PAN", codigo="7591001", precio=D("52.00"),
                                     precio_moneda_cambio=D("1.30"), stock=D("20"))
    sale = till.sell([till.Item(harina.pk, D("2"))], [till.Tender(cash.pk, D("110.00"))], "Factura", user)
    # Sold in the middle of January, whatever day the test runs.
    Venta.objects.filter(pk=sale.pk).update(fecha_venta=SOLD_AT, fecha_factura=SOLD_AT)
    return {"username": "supervisora", "password": password, "sale": sale}


def cells(browser, selector):
    return [cell.text for cell in browser.find_elements("css selector", selector)]


def test_a_supervisor_reads_the_months_book_turns_the_month_and_finds_the_exports(browser, live_server, supervisor):
    sale = supervisor["sale"]
    log_in(browser, live_server, supervisor, f"/till/recibo/{sale.pk}/")
    wait_for(browser, "#receipt-vat")
    assert cells(browser, "#receipt-rif") == ["RIF J-40123456-7"]
    assert cells(browser, "#receipt-address") == ["Av. Bolívar, Caracas"]
    # The till sells without VAT: the whole 104.00 Bs is the base at 0 %.
    assert cells(browser, "#receipt-vat td") == ["Exento", "0,00 Bs", "Base imponible 0 %", "104,00 Bs", "IVA 0 %",
                                                 "0,00 Bs"]
    screenshot(browser, "receipt-with-vat")

    browser.find_element("link text", "Libros").click()
    wait_for(browser, "#book")
    # January, through the month picker.
    choose_month(browser, "2027-01")
    [row] = browser.find_elements("css selector", "#book tbody tr")
    assert row.get_attribute("data-number") == sale.factura == "A-000001"
    assert [cell.text for cell in row.find_elements("css selector", "td")] == [
        "15/01/2027", "Factura", "A-000001", "", "", "", "0,00", "104,00", "0,00", "104,00"]
    assert cells(browser, "#book-totals th")[-1] == "104,00"
    # The book fits the screen: no scrolling sideways at 1,366 px.
    assert browser.execute_script("return document.documentElement.scrollWidth <= window.innerWidth")
    screenshot(browser, "sales-book")

    # The month before: no documents, and the exports follow the period.
    browser.find_element("partial link text", "mes anterior").click()
    wait_for(browser, "input[name=desde][value='2026-12-01']")
    assert cells(browser, "#book tbody td") == ["Ningún documento en el período."]
    assert browser.find_element("id", "export-xlsx").get_attribute("href").endswith(
        "/till/libros/ventas/?desde=2026-12-01&hasta=2026-12-31&formato=xlsx")

    browser.find_element("link text", "Libro de compras").click()
    wait_for(browser, "#book")
    assert browser.find_element("css selector", "h1").text == "Libro de compras"
    assert browser.current_url.endswith("/till/libros/compras/?desde=2026-12-01&hasta=2026-12-31")

    # A month typed by hand that does not exist: one line, and the way back through the links.
    browser.get(f"{live_server.url}/till/libros/compras/?mes=2026-13")
    wait_for(browser, ".refusal")
    assert browser.find_element("css selector", ".refusal").get_attribute("data-code") == "books.bad_month"
    assert "Libros" in cells(browser, "nav a")
    browser.find_element("id", "this-month").click()
    wait_for(browser, "#book")
    assert browser.find_element("css selector", "h1").text == "Libro de compras"


def choose_month(browser, month):
    picker = browser.find_element("css selector", "input[name=mes]")
    browser.execute_script("arguments[0].value = arguments[1]", picker, month)
    click_and_wait_for_the_next_page(browser, picker.find_element("xpath", "ancestor::form//button[@type='submit']"))
    wait_for(browser, f"input[name=mes][value='{month}']")
