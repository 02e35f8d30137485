"""A sale entered in the admin through a real browser: headless Chromium driven by Selenium.

The browser talks to Django's live server, which shares the test database only on SQLite, so
these tests run in the SQLite pass alone (support.browser finds the browser and its driver).
"""

import secrets
from decimal import Decimal

import pytest
from django.conf import settings

from support.browser import chromium, wait_for, wait_until

pytestmark = pytest.mark.skipif(
    settings.DATABASES["default"]["ENGINE"] != "django.db.backends.sqlite3",
    reason="the live server shares its test database with the test only on SQLite",
)


@pytest.fixture(scope="module")
def browser():
    driver, end = chromium()
    yield driver
    end()


@pytest.fixture
def shop(transactional_db, company, cash, dollars, settings):
    """The company, cash and dollar payments, one product and a clerk with a password made for this test."""
    from django.contrib.auth import get_user_model
    from inventarios.models import Producto

    # A throwaway password for a throwaway database: hashing it slowly only slows the test.
    settings.PASSWORD_HASHERS = ["django.contrib.auth.hashers.MD5PasswordHasher"]
    password = secrets.token_urlsafe(16)
    get_user_model().objects.create_superuser("clerk", password=password)
    Producto.objects.create(nombre="Harina PAN", precio=Decimal("100.00"), stock=Decimal("10"))
    return {"username": "clerk", "password": password}


def amount(text):
    """An amount as the admin shows it in this shop's locale (decimal comma)."""
    return Decimal(text.strip().replace(",", "."))


def rows_of(browser):
    """The rows of the list on the page, each by column (the admin marks a cell field-<name>); a yes/no
    column by its icon's text."""
    return browser.execute_script("""
        return [...document.querySelectorAll("#result_list tbody tr")].map(tr => {
            const row = {};
            for (const cell of tr.querySelectorAll("td, th")) {
                const column = [...cell.classList].find(c => c.startsWith("field-"));
                const icon = cell.querySelector("img");
                if (column) row[column.slice(6)] = icon ? icon.alt : cell.innerText.trim();
            }
            return row;
        });""")


CASH_IN_FULL = {"pagos-0-tipo_pago": "Efectivo", "pagos-0-monto_tipo_pago": "100.00"}


def pick_product(browser, row, typed, name):
    """Picks a line's product as staff do: the picker opened, part of its name typed, Enter on it."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    browser.find_element(By.CSS_SELECTOR, f"#{row} .field-producto .select2-selection").click()
    box = wait_for(browser, ".select2-container--open .select2-search__field")
    box.send_keys(typed)
    wait_until(browser, lambda: name in [option.text for option in browser.find_elements(
        By.CSS_SELECTOR, ".select2-results__option--highlighted")])
    box.send_keys(Keys.ENTER)
    wait_until(browser, lambda: browser.find_element(By.ID, f"id_{row}-producto").get_attribute("value") != "")


def sell_through_the_admin(browser, live_server, shop, payments=CASH_IN_FULL):
    """Logs in, enters a sale with one line of 100.00 Bs = 2.50 $ and the payment lines given, saves it.

    Returns the sale's row of the sale list, by column, and the page of the saved sale."""
    from selenium.webdriver.common.by import By

    browser.delete_all_cookies()
    browser.get(f"{live_server.url}/admin/login/?next=/admin/inventarios/venta/add/")
    browser.find_element(By.ID, "id_username").send_keys(shop["username"])
    browser.find_element(By.ID, "id_password").send_keys(shop["password"])
    browser.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
    wait_for(browser, "#venta_form")
    if "pagos-1-tipo_pago" in payments:
        browser.find_element(By.CSS_SELECTOR, "#pagos-group .add-row a").click()
    pick_product(browser, "detalles-0", "harina", "Harina PAN")

    # The form is filled in one go (typing field by field costs a round trip per key press); the
    # boxes and lists are the page's own, and saving is a real click on the page's button.
    browser.execute_script("""
        for (const [field, value] of Object.entries(arguments[0])) {
            const box = document.getElementById("id_" + field);
            if (box.tagName === "SELECT")
                box.value = [...box.options].find(option => option.text === value).value;
            else
                box.value = value;
        }""", {
        "detalles-0-cantidad": "1", "detalles-0-precio": "100.00",
        "detalles-0-precio_moneda_cambio": "2.50", "detalles-0-tasa": "40.00", **payments,
    })
    browser.find_element(By.NAME, "_save").click()

    wait_for(browser, "#changelist, .errornote")
    assert browser.find_elements(By.CSS_SELECTOR, ".messagelist .success"), browser.page_source
    [row] = rows_of(browser)
    browser.find_element(By.CSS_SELECTOR, "#result_list tbody tr th a").click()
    wait_for(browser, "#venta_form")
    return row


def test_a_sale_paid_in_full_in_the_admin_is_stored_settled_and_completed(browser, live_server, shop):
    from selenium.webdriver.common.by import By

    row = sell_through_the_admin(browser, live_server, shop)
    assert amount(row["total_bs"]) == Decimal("100.00")
    assert amount(row["deuda_bs"]) == Decimal("0")
    assert row["concretada"] == "True"

    # The saved invoice lists its line, read-only (a numbered document keeps its lines), and its payment.
    assert browser.find_element(By.CSS_SELECTOR, "#detalles-0 td.field-producto").text.strip() == "Harina PAN"
    assert not browser.find_elements(By.ID, "id_detalles-0-cantidad")
    # Its payment too: a completed sale's payments are shown, never changed or removed here.
    assert browser.find_element(By.CSS_SELECTOR, "#pagos-0 td.field-tipo_pago").text.strip() == "Efectivo"
    assert amount(browser.find_element(By.CSS_SELECTOR, "#pagos-0 td.field-monto").text) == Decimal("100.00")
    assert not browser.find_elements(By.ID, "id_pagos-0-monto") and not browser.find_elements(By.ID, "id_pagos-0-DELETE")
    stored = [box for box in browser.find_elements(By.CSS_SELECTOR, "input[name^='pagos-'][name$='-id']")
              if box.get_attribute("value")]
    assert len(stored) == 1


def test_a_sale_paid_in_full_in_the_admin_gets_its_invoice_number(browser, live_server, shop):
    row = sell_through_the_admin(browser, live_server, shop)
    assert (row["documento"], row["numero"]) == ("Factura", "A-000001")


def test_a_sale_paid_in_two_currencies_and_voided_in_the_admin_is_credited(browser, live_server, shop):
    from selenium.webdriver.common.by import By

    # 60.00 Bs in cash and 1.00 $ (40.00 Bs) settle the 100.00 Bs the line is worth.
    row = sell_through_the_admin(browser, live_server, shop, payments={
        **CASH_IN_FULL, "pagos-0-monto_tipo_pago": "60.00", "pagos-1-tipo_pago": "Dólares",
        "pagos-1-monto_tipo_pago": "1.00"})
    assert (row["numero"], row["total_bs"], row["total_usd"], row["deuda_bs"], row["concretada"]) == (
        "A-000001", "100,00", "2,50", "0,00", "True")

    # Deleting the sale: the page says what it does, and the sale is voided by the clerk.
    browser.find_element(By.CSS_SELECTOR, "a.deletelink").click()
    notice = wait_for(browser, ".voiding").text
    assert "A-000001 se acredita con una nota de crédito" in notice and shop["username"] in notice
    browser.find_element(By.CSS_SELECTOR, "form input[type=submit]").click()
    wait_for(browser, "#changelist")
    [note] = rows_of(browser)
    assert (note["documento"], note["numero"], note["total_bs"]) == ("Nota de crédito", "NC-000001 (anula A-000001)",
                                                                     "-100,00")

    browser.get(f"{live_server.url}/admin/inventarios/ventaanulada/")
    wait_for(browser, "#changelist")
    [voided] = rows_of(browser)
    assert (voided["factura"], voided["anulado_por"]) == ("A-000001", shop["username"])


def fits_the_width(browser):
    return browser.execute_script("return document.documentElement.scrollWidth <= window.innerWidth")


def test_the_back_office_fits_1366_px_shows_amounts_in_places_keeps_the_tendered_and_voids_in_spanish(
        browser, live_server, shop):
    from selenium.webdriver.common.by import By

    from support.browser import screenshot

    browser.set_window_size(1366, 900)
    try:
        # 60.00 Bs in cash and 1.50 $ (60.00 Bs) for a 100.00 Bs sale: the dollars leave 20.00 Bs change.
        sell_through_the_admin(browser, live_server, shop, payments={
            **CASH_IN_FULL, "pagos-0-monto_tipo_pago": "60.00", "pagos-1-tipo_pago": "Dólares",
            "pagos-1-monto_tipo_pago": "1.50"})
        screenshot(browser, "admin-sale-1366")
        assert fits_the_width(browser)
        assert browser.find_element(By.CSS_SELECTOR, ".field-total_bs .readonly").text == "100,00"
        assert browser.find_element(By.CSS_SELECTOR, ".field-vuelto_bs .readonly").text == "20,00"
        tendered = [cell.text for cell in browser.find_elements(By.CSS_SELECTOR, "#pagos-group td.field-recibido")]
        assert tendered[:2] == ["60,00 Bs", "1,50 $"]

        browser.find_element(By.CSS_SELECTOR, "a.deletelink").click()
        wait_for(browser, ".voiding")
        page = browser.find_element(By.ID, "content").text
        assert "anular" in page.lower() and "borrar" not in page.lower() and "eliminar" not in page.lower()
        browser.find_element(By.CSS_SELECTOR, "form input[type=submit][value='Sí, anular']").click()
        wait_for(browser, "#changelist")
        screenshot(browser, "admin-sales-1366")
        assert fits_the_width(browser)
        message = browser.find_element(By.CSS_SELECTOR, ".messagelist .success").text
        assert message.startswith("La venta “") and message.endswith("fue anulada.")
    finally:
        browser.set_window_size(1400, 1000)


def test_every_list_and_add_page_of_the_back_office_fits_1366_px(browser, live_server, shop):
    from django.contrib import admin
    from inventarios.admin import ReadOnlyAdmin
    from selenium.webdriver.common.by import By

    from support.browser import log_in

    browser.set_window_size(1366, 900)
    try:
        log_in(browser, live_server, shop, "/admin/")
        wait_for(browser, "#content-main")
        too_wide = []
        for model, page in admin.site._registry.items():
            if model._meta.app_label != "inventarios":
                continue
            pages = ["changelist"] + ([] if isinstance(page, ReadOnlyAdmin) else ["add"])
            for view in pages:
                browser.get(f"{live_server.url}/admin/inventarios/{model._meta.model_name}/"
                            f"{'add/' if view == 'add' else ''}")
                wait_for(browser, "#content-main")
                assert not browser.find_elements(By.CSS_SELECTOR, ".errornote")
                if not fits_the_width(browser):
                    too_wide.append(f"{model._meta.model_name} {view}")
        assert too_wide == []
    finally:
        browser.set_window_size(1400, 1000)
