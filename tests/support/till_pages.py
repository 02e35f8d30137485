"""The till's pages in real Chromium, as the browser tests drive them: two browsers as two tills, the
shop they sell from, and a cashier's keys (log in, ring up, pay, complete)."""

import secrets
from decimal import Decimal

import pytest
from django.conf import settings

from support.browser import chromium, log_in, wait_for, wait_until

ON_SQLITE = settings.DATABASES["default"]["ENGINE"] == "django.db.backends.sqlite3"
# On SQLite the live server shares the test's one in-memory connection; the database servers give
# each till's request a connection of its own, so only there do two tills really sell at once.
on_sqlite_only = pytest.mark.skipif(not ON_SQLITE, reason="run in the SQLite pass, with the admin's browser tests")
on_servers_only = pytest.mark.skipif(ON_SQLITE, reason="two tills at once need a connection each: a database server")
D = Decimal


@pytest.fixture(scope="module")
def tills():
    """Two browsers, as two tills; most tests use the first."""
    first, end_first = chromium(1366, 900)
    second, end_second = chromium(1366, 900)
    yield first, second
    end_first()
    end_second()


def stocked_shop(settings):
    """Two products in stock, one till and its cashier (who may do anything)."""
    from django.contrib.auth import get_user_model
    from inventarios.models import Caja, Producto

    settings.PASSWORD_HASHERS = ["django.contrib.auth.hashers.MD5PasswordHasher"]
    password = secrets.token_urlsafe(16)
    cashier = get_user_model().objects.create_superuser("cajera", password=password)
    harina = Producto.objects.create(nombre="Harina PAN", codigo="7591001", precio=D("52.00"),
                                     precio_moneda_cambio=D("1.30"), stock=D("20"))
    aceite = Producto.objects.create(nombre="Aceite Diana", codigo="7591002", precio=D("96.00"),
                                     precio_moneda_cambio=D("2.40"), stock=D("12"))
    return {"username": "cajera", "password": password, "harina": harina, "aceite": aceite, "user": cashier,
            "till": Caja.objects.create(nombre="Caja 1")}


@pytest.fixture
def closed_shop(transactional_db, company, cash, dollars, settings):
    """The shop with its till, whose cashier has not opened it yet."""
    return stocked_shop(settings)


@pytest.fixture
def shop(transactional_db, company, cash, dollars, settings):
    """The shop with its till open (no float): a till sells only in an open session."""
    from inventarios import drawer

    opened = stocked_shop(settings)
    drawer.open_till(opened["till"].pk, opened["user"], D("0"), D("0"))
    return opened


def amount(text):
    """An amount as the till shows it: "1.234,56 Bs"."""
    return D(text.split()[0].replace(".", "").replace(",", "."))


def open_till(browser, live_server, shop):
    log_in(browser, live_server, shop, "/till/")
    wait_for(browser, "body[data-ready]")
    wait_until(browser, lambda: browser.switch_to.active_element.get_attribute("id") == "search")


def type_keys(browser, *keys):
    from selenium.webdriver.common.action_chains import ActionChains

    ActionChains(browser).send_keys(*keys).perform()


def ring_up(browser, typed_lines):
    """Types each line into the search box as a scanner or a cashier does, then Enter."""
    from selenium.webdriver.common.keys import Keys

    for text in typed_lines:
        lines = browser.execute_script('return document.querySelector("#lines tbody").innerText')
        type_keys(browser, text, Keys.ENTER)
        # The line is added (or a line of the same product counts one more) and the box is cleared.
        wait_until(browser, lambda: browser.execute_script(
            'return document.getElementById("search").value === "" && '
            'document.querySelector("#lines tbody").innerText !== arguments[0]', lines))


def pay(browser, payment_type, tendered=""):
    """F4 to the amount, Shift+Tab to the payment type, picked by typing its name; Enter adds it."""
    from selenium.webdriver.common.keys import Keys

    paid = browser.execute_script('return document.querySelectorAll("#payments tbody tr").length')
    from selenium.webdriver.common.action_chains import ActionChains

    type_keys(browser, Keys.F4)
    ActionChains(browser).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
    wait_until(browser, lambda: browser.switch_to.active_element.get_attribute("id") == "payment-type")
    type_keys(browser, payment_type)
    wait_until(browser, lambda: browser.execute_script(
        'const box = document.getElementById("payment-type"); return box.options[box.selectedIndex].text')
        .startswith(payment_type))
    type_keys(browser, Keys.TAB, tendered, Keys.ENTER)
    wait_until(browser, lambda: browser.execute_script(
        'return document.querySelectorAll("#payments tbody tr").length') == paid + 1)


def complete(browser):
    from selenium.webdriver.common.keys import Keys

    type_keys(browser, Keys.F9)
    wait_for(browser, "#document, .refusal:not([hidden])")


def text_of(browser, selector):
    from selenium.webdriver.common.by import By

    return browser.find_element(By.CSS_SELECTOR, selector).text
