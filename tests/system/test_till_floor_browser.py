"""The till on the shop floor, in real Chromium: at a phone's and a till's screen size, for touch
and for fast scanners. Every figure the till shows for a sale is the one the shop stores for it,
down to sub-cent prices; stock and quantities are checked as each line is added; scans that come
back to back, over a slow network, are each looked up on their own; the till follows a new rate
without a reload; the receipt has its keys and prints on an 80 mm roll.

These run in the SQLite pass, like tests/system/test_till_browser.py. Screenshots are saved under the
tests' output (build/test-output/screenshots/).
"""

import base64
import re
import time
from decimal import Decimal

import pytest

from support.browser import chromium, screenshot, wait_for, wait_until
from test_till_browser import complete, on_sqlite_only, open_till, pay, ring_up, text_of, type_keys

pytestmark = [pytest.mark.django_db(transaction=True), on_sqlite_only]
D = Decimal
PHONE, TILL = (390, 844), (1366, 768)


@pytest.fixture(scope="module")
def browser():
    driver, end = chromium(*TILL)
    yield driver
    end()


@pytest.fixture
def screen(browser):
    """Sets the page's size (a phone's is a touch screen); the till's size and a fast network after the test."""
    def size(width, height, mobile=False):
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
        browser.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": mobile})
    yield size
    size(*TILL)
    browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
        "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})


@pytest.fixture
def floor(transactional_db, company, cash, dollars, settings):
    """The shop at 40 Bs per $, three products with stock, and a cashier who may sell and see sales,
    with her till open."""
    import secrets

    from django.contrib.auth import get_user_model
    from inventarios import drawer
    from inventarios.models import Caja, Producto

    settings.PASSWORD_HASHERS = ["django.contrib.auth.hashers.MD5PasswordHasher"]
    password = secrets.token_urlsafe(16)
    cashier = get_user_model().objects.create_superuser("cajera", password=password)
    drawer.open_till(Caja.objects.create(nombre="Caja 1").pk, cashier, D("0"), D("0"))
    products = {code: Producto.objects.create(nombre=name, codigo=code, precio=D(price), stock=D(stock))
                for code, name, price, stock in (("7591001", "Harina PAN", "52.00", "37"),
                                                 ("7591002", "Aceite Diana", "96.00", "12"),
                                                 ("7591003", "Televisor", "3400.00", "5"))}
    return {"username": "cajera", "password": password, "products": products}


def refusal(browser):
    line = browser.find_elements("css selector", "#refusal")  # the receipt has none
    return line[0].text if line and line[0].is_displayed() else ""


def refused_at_once(browser, *keys):
    """Types into the focused box and waits for the till's one-line refusal."""
    browser.execute_script('document.getElementById("refusal").hidden = true')
    type_keys(browser, *keys)
    wait_until(browser, lambda: refusal(browser))
    return refusal(browser)


def lines(browser):
    return browser.execute_script(
        'return [...document.querySelectorAll("#lines tbody tr")].map(tr => '
        '[tr.querySelector(".product").firstChild.textContent, tr.querySelector(".quantity").value])')


def figures(browser):
    """What the till shows: the totals and, for each payment, what was tendered, its worth and its change."""
    rows = browser.execute_script(
        'return [...document.querySelectorAll("#payments tbody tr")].map(tr => '
        '["tendered", "worth", "worth-mc", "change"].map(name => tr.querySelector("." + name).textContent))')
    return {"total": text_of(browser, "#total"), "total_mc": text_of(browser, "#total-mc"),
            "change": text_of(browser, "#change"), "payments": rows}


@pytest.mark.parametrize("size", ["phone", "till"])
def test_the_till_at_a_phones_and_a_tills_size_is_made_for_fingers(browser, screen, live_server, floor, size):
    from selenium.webdriver.common.keys import Keys

    screen(*(PHONE if size == "phone" else TILL), mobile=size == "phone")
    open_till(browser, live_server, floor)
    ring_up(browser, ["7591003", "2*7591001"])
    pay(browser, "Dólares", "100")
    type_keys(browser, Keys.F2, "harina")
    wait_for(browser, "#results li")
    screenshot(browser, f"till-{size}")
    # Everything a finger presses is at least 44 px each way, and nothing runs off the screen's side.
    small = browser.execute_script('''
        return [...document.querySelectorAll("nav a, button, input:not([type=radio]), select, .choice, #results li")]
          .filter(node => node.offsetParent !== null)
          .map(node => [node.id || node.className || node.textContent.trim(), node.getBoundingClientRect()])
          .filter(([name, box]) => box.width < 44 || box.height < 44)
          .map(([name, box]) => name + " " + Math.round(box.width) + "x" + Math.round(box.height));''')
    assert small == []
    assert browser.execute_script("return document.documentElement.scrollWidth <= window.innerWidth")
    assert browser.execute_script('return parseFloat(getComputedStyle(document.getElementById("total")).fontSize)') >= 32
    # The customer's cédula has a line of its own, never read as part of "Nota de entrega".
    assert browser.execute_script('''
        const note = document.querySelector("[value=Nota_Entrega]").closest("label").getBoundingClientRect();
        return document.querySelector("label[for=cedula]").getBoundingClientRect().top >= note.bottom;''')
    # Thousands separators, and the change in both currencies.
    shown = figures(browser)
    assert (shown["total"], shown["total_mc"]) == ("3.504,00 Bs", "87,60 $")
    assert shown["payments"] == [["100,00 $", "3.504,00 Bs", "87,60 $", "496,00 Bs = 12,40 $"]]
    assert shown["change"] == "496,00 Bs = 12,40 $"
    type_keys(browser, Keys.ESCAPE)
    complete(browser)
    screenshot(browser, f"receipt-{size}")
    assert browser.execute_script("return document.documentElement.scrollWidth <= window.innerWidth")
    assert (text_of(browser, "#receipt-total"), text_of(browser, "#receipt-change")) == ("3.504,00 Bs", "496,00 Bs")
    assert text_of(browser, "#receipt-change-mc") == "12,40 $"
    assert text_of(browser, ".payments tbody td:last-child") == "3.504,00 Bs\n87,60 $"


def test_stock_and_quantities_are_checked_as_each_line_is_added(browser, screen, live_server, floor):
    from selenium.webdriver.common.keys import Keys
    from inventarios.models import Venta

    open_till(browser, live_server, floor)
    short = "No hay existencia suficiente de Harina PAN: quedan 37, se piden "
    assert refused_at_once(browser, "50*7591001", Keys.ENTER) == short + "50"
    assert lines(browser) == []
    type_keys(browser, Keys.ESCAPE)
    for typed in ("-3*7591001", "0*7591001"):
        assert refused_at_once(browser, typed, Keys.ENTER) == (
            f"La cantidad debe ser mayor que 0 (se escribió {typed.split('*')[0]}): corrija la cantidad")
        # The box keeps what was typed, chosen, for the cashier to type over.
        assert browser.execute_script('return document.getElementById("search").value') == typed
        type_keys(browser, Keys.ESCAPE)
    ring_up(browser, ["30*7591001"])
    assert refused_at_once(browser, "10*7591001", Keys.ENTER) == short + "40"
    assert lines(browser) == [["Harina PAN (7591001)", "30"]]
    screenshot(browser, "till-stock-refused")
    # The line's own box: a negative quantity, then more than the stock, each refused as it is typed.
    for typed, said in (("-3", "La cantidad debe ser mayor que 0 (se escribió -3) para Harina PAN"), ("40", short + "40")):
        box = browser.find_element("css selector", "#lines .quantity")
        box.click()
        type_keys(browser, Keys.END, Keys.BACKSPACE * 4)
        assert refused_at_once(browser, typed, Keys.ENTER) == said
        assert lines(browser) == [["Harina PAN (7591001)", "30"]]
    assert text_of(browser, "#total") == "1.560,00 Bs" and not Venta.objects.exists()


def test_scans_back_to_back_over_a_slow_network_are_each_looked_up_in_turn(browser, screen, live_server, floor):
    from selenium.webdriver.common.keys import Keys

    open_till(browser, live_server, floor)
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
        "offline": False, "latency": 300, "downloadThroughput": -1, "uploadThroughput": -1})
    # A scanner types each code and Enter at once; the next comes 200 ms later, before the answer.
    for code in ("7591001", "7591002", "7591003", "7591001"):
        type_keys(browser, code, Keys.ENTER)
        time.sleep(0.2)
    wait_until(browser, lambda: browser.execute_script('return document.body.dataset.scans') == "0"
               and len(lines(browser)) == 3, seconds=30)
    assert lines(browser) == [["Harina PAN (7591001)", "2"], ["Aceite Diana (7591002)", "1"],
                              ["Televisor (7591003)", "1"]]
    assert refusal(browser) == "" and browser.execute_script('return document.getElementById("search").value') == ""


# Sub-cent prices at 42.37 Bs per $: 113.05 Bs is 2.668161 $, and a price of 56.52158 Bs shows as 56,52.
SUB_CENT = {
    "cash-then-dollars-for-the-rest": (["7592001"], [("Efectivo", "50"), ("Dólares", "")]),
    "all-owed-by-enter": (["7592002"], [("Efectivo", "")]),
    "the-total-typed-as-shown": (["7592002"], [("Efectivo", "56,52")]),
    "dollars-with-change": (["3*7592001"], [("Dólares", "10")]),
    "dollars-then-cash-for-the-rest": (["7592001", "7592002"], [("Dólares", "2"), ("Efectivo", "")]),
}


@pytest.mark.parametrize("case", list(SUB_CENT))
def test_the_tills_figures_are_the_shops_stored_figures_for_sub_cent_prices(browser, screen, live_server, floor, case):
    from inventarios.models import DetallePago, Empresa, Producto, Venta
    from inventarios.money import shown

    Empresa.objects.update(valor_cambiario=D("42.37"))
    for code, price in (("7592001", "113.05"), ("7592002", "56.521580")):
        Producto.objects.create(nombre=f"Producto {code}", codigo=code, precio=D(price), stock=D("10"))
    typed, payments = SUB_CENT[case]
    open_till(browser, live_server, floor)
    ring_up(browser, typed)
    for kind, tendered in payments:
        pay(browser, kind, tendered)
    till = figures(browser)
    assert text_of(browser, "#owed") == "0,00 Bs = 0,00 $"
    complete(browser)
    assert refusal(browser) == "", refusal(browser)

    sale = Venta.objects.get()
    stored = DetallePago.objects.filter(venta=sale).select_related("tipo_pago").order_by("pk")
    bs = lambda value: shown(value, 2) + " Bs"  # noqa: E731
    usd = lambda value: shown(value, 2) + " $"  # noqa: E731
    change = bs(sale.vuelto) + " = " + usd(sale.vuelto / D("42.37"))
    assert (till["total"], till["total_mc"], till["change"]) == (bs(sale.total), usd(sale.total_mc), change)
    assert till["payments"] == [
        [usd(p.monto_recibido) if p.tipo_pago.moneda_cambio else bs(p.monto_recibido), bs(p.monto), usd(p.monto_moneda_cambio),
         change if p.pk == stored.last().pk and sale.vuelto else ""] for p in stored]
    # The $ the payments are worth add up to the sale's $ total, as stored.
    assert sum(p.monto_moneda_cambio for p in stored) == sale.total_mc
    assert (sale.deuda, sale.deuda_mc) == (0, 0)
    assert [cell.text for cell in browser.find_elements("css selector", ".payments tbody td:last-child")] == [
        f"{row[1]}\n{row[2]}" for row in till["payments"]]
    assert Producto.objects.filter(codigo="7592001").get().precio_moneda_cambio == D("2.668161")


def test_the_till_follows_a_new_rate_without_a_reload(browser, screen, live_server, floor, settings):
    from inventarios.models import Empresa, Producto, Venta

    settings.TILL_POLL_SECONDS = 1
    open_till(browser, live_server, floor)
    ring_up(browser, ["7591001"])
    assert (text_of(browser, "#rate"), text_of(browser, "#total-mc")) == ("40,00", "1,30 $")
    company = Empresa.objects.get()
    company.valor_cambiario = D("50.00")
    company.save()
    Producto.objects.get(codigo="7591001").save()  # priced again at the new rate, as set_rate does
    wait_until(browser, lambda: text_of(browser, "#rate") == "50,00")
    assert text_of(browser, "#notice") == "La tasa del día cambió a 50,00 Bs por $; los precios de la venta se actualizaron"
    assert (text_of(browser, "#total"), text_of(browser, "#total-mc")) == ("52,00 Bs", "1,04 $")
    screenshot(browser, "till-new-rate")
    pay(browser, "Dólares", "2")  # at the new rate: 100,00 Bs
    assert text_of(browser, "#change") == "48,00 Bs = 0,96 $"
    complete(browser)
    sale = Venta.objects.get()
    assert (sale.total_mc, sale.vuelto) == (D("1.04"), D("48"))


def test_the_receipt_has_keys_no_stray_box_and_prints_on_an_80_mm_roll(browser, screen, live_server, floor):
    from selenium.webdriver.common.keys import Keys

    open_till(browser, live_server, floor)
    ring_up(browser, ["7591003", "2*7591002"])
    pay(browser, "Efectivo")
    complete(browser)
    wait_for(browser, "body[data-ready]")
    number = browser.execute_script('const style = getComputedStyle(document.getElementById("document"));'
                                    'return [style.borderTopStyle, style.backgroundColor]')
    assert number == ["none", "rgba(0, 0, 0, 0)"]
    # Printed as the browser prints it, the receipt's page is 80 mm wide (226.77 points).
    pdf = base64.b64decode(browser.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True})["data"])
    [width] = {round(float(box), 1) for box in re.findall(rb"/MediaBox \[\s*0 0 ([\d.]+)", pdf)}
    assert width == pytest.approx(226.8, abs=0.5)
    # On the roll's 72 mm (272 px), the receipt's lines fit without running off its side.
    screen(272, 800)
    browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
    try:
        screenshot(browser, "receipt-printed")
        assert browser.execute_script('return document.querySelector(".receipt").scrollWidth <= 272')
    finally:
        browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
        screen(*TILL)
    # P prints, Enter opens a new sale.
    browser.execute_script('window.print = () => { document.body.dataset.printed = "yes"; };')
    type_keys(browser, "p")
    wait_until(browser, lambda: browser.execute_script("return document.body.dataset.printed") == "yes")
    type_keys(browser, Keys.ENTER)
    wait_for(browser, "body.till[data-ready]")
    assert browser.current_url.endswith("/till/")
