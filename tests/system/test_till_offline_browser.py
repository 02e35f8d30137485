"""A till that sells without a connection to the shop, in real Chromium against Django's live
server: the link to the shop cut for several sales and a reload, then restored, with the database
counted before and after; the browser's own network off (it knows it is offline) for several sales,
a reload and a new tab, then on again; a queued sale the shop refuses, kept until it goes through;
the whole catalogue kept by the till and searched offline; and a sale whose answer is lost with no
shop to ask. What the shop itself does with a sale a till took offline is in
tests/shop/test_till_offline.py. The tests with the browser's own network off run on every
database; the rest in the SQLite pass.
"""

import os
import time
from decimal import Decimal

import pytest

pytestmark = pytest.mark.django_db
D = Decimal


@pytest.fixture
def shop_link(live_server):
    from support.link import Link

    host, port = live_server.url.removeprefix("http://").rsplit(":", 1)
    link = Link(host, int(port))
    yield link
    link.cut()


@pytest.fixture
def browser():
    from support.browser import chromium

    driver, end = chromium(1366, 900)
    yield driver
    end()


def counts():
    from django.db.models import Sum
    from inventarios.models import DetallePago, DetalleVenta, Producto, Venta

    return {"sales": Venta.objects.count(), "lines": DetalleVenta.objects.count(),
            "payments": DetallePago.objects.count(),
            "stock": {product.codigo: product.stock for product in Producto.objects.all()},
            "paid": DetallePago.objects.aggregate(local=Sum("monto"))["local"] or D("0")}


def pending(browser):
    return browser.execute_script(
        'const box = document.getElementById("pending-count"); return box ? Number(box.dataset.count) : 0')


def take_offline_sale(browser, typed, payments):
    """A whole sale at the till while the shop cannot be reached: its provisional ticket, then the next sale."""
    from support.browser import wait_for, wait_until
    from support.till_pages import pay, ring_up, type_keys
    from selenium.webdriver.common.keys import Keys

    before = pending(browser)
    ring_up(browser, typed)
    for kind, tendered in payments:
        pay(browser, kind, tendered)
    type_keys(browser, Keys.F9)
    ticket = wait_for(browser, "#pending-ticket")
    wait_until(browser, lambda: pending(browser) == before + 1)
    return ticket.text


@pytest.fixture
def sqlite_pass():
    from django.conf import settings as django_settings

    if django_settings.DATABASES["default"]["ENGINE"] != "django.db.backends.sqlite3":
        pytest.skip("run in the SQLite pass, with the till's other browser tests")


@pytest.fixture
def floor(sqlite_pass, open_floor):
    return open_floor


@pytest.fixture
def open_floor(browser, shop_link, transactional_db, company, cash, dollars, settings):
    """A till open through the link, its page kept by the worker and the catalogue read whole."""
    from django.contrib.auth import get_user_model
    from inventarios.models import Producto

    from support.browser import wait_until
    from support.till_pages import open_till

    settings.PASSWORD_HASHERS = ["django.contrib.auth.hashers.MD5PasswordHasher"]
    from support.shop_fixtures import till_opened_for

    cashier = get_user_model().objects.create_superuser("cajera", password="caja-sin-red-1")
    session = till_opened_for(cashier)
    harina = Producto.objects.create(nombre="Harina PAN", codigo="7591001", precio=D("52.00"),
                                     precio_moneda_cambio=D("1.30"), stock=D("20"))
    aceite = Producto.objects.create(nombre="Aceite Diana", codigo="7591002", precio=D("96.00"),
                                     precio_moneda_cambio=D("2.40"), stock=D("12"))
    user = {"username": "cajera", "password": "caja-sin-red-1"}
    started = time.monotonic()
    open_till(browser, shop_link, user)
    wait_until(browser, lambda: browser.execute_script(
        "return !!navigator.serviceWorker.controller && !!window.tillOffline.status.refreshed"),
        60 + Producto.objects.count() / 100)
    return {"user": user, "harina": harina, "aceite": aceite, "dollars": dollars, "swept": time.monotonic() - started,
            "cashier": cashier, "session": session}


@pytest.mark.django_db(transaction=True)
def test_the_till_sells_with_the_link_cut_and_sends_each_sale_once_when_it_returns(browser, shop_link, floor):
    from inventarios.models import DetallePago, DetalleVenta, Venta

    from selenium.webdriver.common.keys import Keys
    from support.browser import screenshot, wait_for, wait_until
    from support.till_pages import text_of, type_keys

    dollars = floor["dollars"]
    before = counts()

    shop_link.cut()
    tickets = [take_offline_sale(browser, ["7591001"], [("Efectivo", "60")])]
    assert "PENDIENTE" in tickets[0] and "A-0" not in tickets[0] and "Total 52,00 Bs = 1,30 $" in tickets[0]
    assert "Efectivo: 60,00 Bs" in tickets[0] and "Vuelto 8,00 Bs" in tickets[0]
    screenshot(browser, "till-offline-pending-ticket")
    browser.find_element("id", "next-sale").click()  # the page again, from the till's own copy
    wait_for(browser, "body[data-ready]")
    assert pending(browser) == 1
    # The offline search shows the stock as the till last saw it, less what it sold since.
    type_keys(browser, "harin")
    wait_until(browser, lambda: "existencia 19" in text_of(browser, "#results"))
    type_keys(browser, Keys.ESCAPE)
    tickets.append(take_offline_sale(browser, ["2*aceite", "7591001"], [("Dólares", "7")]))
    assert "Total 244,00 Bs = 6,10 $" in tickets[1] and "Dólares: 7,00 $" in tickets[1]
    browser.refresh()  # a reload while offline loses nothing
    wait_for(browser, "body[data-ready]")
    wait_until(browser, lambda: pending(browser) == 2)
    tickets.append(take_offline_sale(browser, ["3*harina"], [("Efectivo", "100"), ("Efectivo", "56")]))
    assert "Sin conexión con la tienda" in text_of(browser, "#offline-status")
    screenshot(browser, "till-offline-three-waiting")
    assert counts() == before  # nothing reached the shop
    queued = browser.execute_async_script(
        "const done = arguments[0]; window.tillOffline.queued().then((sales) => done(sales.map((s) => s.body)))")
    assert [len(body["offline"]["lines"]) for body in queued] == [1, 2, 1]

    shop_link.restore()
    # The last sale's ticket, still on screen, turns into its fiscal receipt as the shop answers.
    wait_for(browser, "#document", 60)
    assert text_of(browser, "#document") == "Factura A-000003"
    screenshot(browser, "till-offline-sent")

    after = counts()
    sales = list(Venta.objects.order_by("pk"))
    assert (after["sales"], after["lines"], after["payments"]) == (3, 4, 4)
    assert [sale.corr_factura for sale in sales] == [1, 2, 3]  # contiguous, in the order they were taken
    assert [sale.total for sale in sales] == [D("52.00"), D("244.00"), D("156.00")]
    assert all(sale.tomada_sin_conexion and not sale.revisar and sale.concretada for sale in sales)
    assert after["stock"] == {"7591001": D("20") - 1 - 1 - 3, "7591002": D("12") - 2}
    assert DetallePago.objects.filter(tipo_pago=dollars).get().monto_recibido == D("7")
    assert DetalleVenta.objects.filter(venta=sales[1]).count() == 2

    # Back at the till, each sale's receipt opens from the top line; the queue, drained, sends nothing again.
    browser.get(f"{shop_link.url}/till/")
    wait_for(browser, "body[data-ready]")
    wait_until(browser, lambda: len(browser.find_elements("css selector", "#sent-receipts a")) == 3)
    assert pending(browser) == 0
    receipts = [link.get_attribute("href") for link in browser.find_elements("css selector", "#sent-receipts a")]
    assert receipts == [f"{shop_link.url}/till/recibo/{sale.pk}/" for sale in sales]
    # A queued sale sent once more, as a till whose answer was lost would: the first answer, nothing stored.
    again = browser.execute_async_script("""
        const [body, done] = arguments;
        fetch("/till/cobrar/", {method: "POST", credentials: "same-origin", body: JSON.stringify(body),
                                headers: {"Content-Type": "application/json",
                                          "X-CSRFToken": document.querySelector("[name=csrfmiddlewaretoken]").value}})
          .then((response) => response.json()).then(done)""", queued[1])
    assert (again["repeated"], again["sale"]) == (True, sales[1].pk)
    assert counts() == after
    browser.get(receipts[0])
    wait_for(browser, "#document")
    assert text_of(browser, "#document") == "Factura A-000001"


@pytest.mark.django_db(transaction=True)
def test_a_queued_sale_the_shop_cannot_store_stays_in_the_till_with_the_shops_reason(browser, shop_link, floor):
    from inventarios.models import DetalleVenta, Producto, Venta

    from support.browser import screenshot, wait_for

    shop_link.cut()
    take_offline_sale(browser, ["7591001"], [("Efectivo", "")])
    browser.find_element("id", "next-sale").click()
    wait_for(browser, "body[data-ready]")
    take_offline_sale(browser, ["7591002"], [("Efectivo", "")])
    # Meanwhile the back office raises the flour's price and deletes the oil.
    Producto.objects.filter(pk=floor["harina"].pk).update(precio=D("60.00"), precio_moneda_cambio=D("1.50"))
    Producto.objects.filter(pk=floor["aceite"].pk).delete()

    shop_link.restore()
    wait_for(browser, "#offline-status .refused", 60)
    screenshot(browser, "till-offline-refused")
    assert pending(browser) == 0
    refused = browser.find_element("css selector", "#offline-status .refused")
    assert refused.get_attribute("data-code") == "till.product_gone"
    answered = browser.find_element("css selector", "#pending-ticket .answered")
    assert answered.get_attribute("data-code") == "till.product_gone"
    # The flour was sold at the price the till showed, and flagged for the back office.
    sale = Venta.objects.get()
    assert (sale.factura, sale.total, DetalleVenta.objects.get().precio) == ("A-000001", D("52.00"), D("52.00"))
    assert sale.revisar.startswith("Harina PAN: vendido a 52 Bs / 1.3 $, el catálogo dice ahora 60 Bs")
    # The refused sale outlives a reload, still marked, and nothing more is stored.
    browser.refresh()
    wait_for(browser, "#offline-status .refused")
    queued = browser.execute_async_script(
        "const done = arguments[0]; window.tillOffline.queued().then((sales) => done(sales.map((s) => s.state)))")
    assert queued == ["refused"] and Venta.objects.count() == 1


@pytest.fixture
def browser_network(browser):
    """The browser's own network, to turn off and on (support/browser_network.py)."""
    from support.browser_network import BrowserNetwork

    network = BrowserNetwork(browser)
    yield network
    network.close()


@pytest.fixture
def shop_requests():
    """The method and path of each request that reaches the shop from now on."""
    from django.core.signals import request_started

    paths = []

    def record(sender, environ, **kwargs):
        paths.append((environ["REQUEST_METHOD"], environ["PATH_INFO"]))

    request_started.connect(record, dispatch_uid="shop-requests")
    yield paths
    request_started.disconnect(dispatch_uid="shop-requests")


# The page's timers stopped (its retry every few seconds among them), so that only the "online"
# event can send the queue; and whether the page heard it, kept in the tab's storage (the page that
# heard it is replaced by the receipt when its sale is stored).
ONLY_ONLINE_SENDS = """
for (let timer = 1; timer < 10000; timer++) clearInterval(timer);
addEventListener("online", () => sessionStorage.setItem("heard", String(navigator.onLine)));
"""
OFFLINE = "return !navigator.onLine && !!document.getElementById('offline-line')"


def queue_states(browser):
    return browser.execute_async_script(
        "const done = arguments[0]; window.tillOffline.queued().then((sales) => done(sales.map((s) => s.state)))")


def went_offline(browser, network):
    from support.browser import wait_until

    network.go_offline()
    wait_until(browser, lambda: browser.execute_script(OFFLINE))


@pytest.mark.django_db(transaction=True)
def test_the_browser_offline_sells_from_the_worker_and_sends_the_queue_when_it_is_online(
        browser, shop_link, open_floor, browser_network, shop_requests):
    """The browser itself offline: each sale goes straight to the queue, a reload and a new tab
    open from the worker's copy and the kept catalogue, and back online the queue is sent without
    the cashier pressing anything, each sale stored once and numbered in order."""
    from inventarios.models import DetallePago, Venta

    from selenium.webdriver.common.keys import Keys
    from support.browser import screenshot, wait_for, wait_until
    from support.till_pages import text_of, type_keys

    assert browser_network.attached() == ["page", "service_worker"]
    before = counts()
    went_offline(browser, browser_network)
    shop_requests.clear()
    take_offline_sale(browser, ["7591001"], [("Efectivo", "60")])
    # Straight to the queue: the page knew it was offline and never tried to send it.
    assert not browser.find_element("id", "refusal").is_displayed()
    browser.refresh()  # the page, its scripts and the catalogue from the till's own copies
    wait_for(browser, "body[data-ready]")
    assert browser.execute_script(OFFLINE) and pending(browser) == 1
    type_keys(browser, "harin")
    wait_until(browser, lambda: "existencia 19" in text_of(browser, "#results"))
    type_keys(browser, Keys.ESCAPE)
    take_offline_sale(browser, ["2*aceite", "7591001"], [("Dólares", "7")])

    # The tab closed, and the till opened again in a new one, still offline: nothing lost.
    first = browser.current_window_handle
    browser.switch_to.new_window("tab")
    opened = browser.current_window_handle
    browser.switch_to.window(first)
    browser.close()
    browser.switch_to.window(opened)
    browser.get(f"{shop_link.url}/till/")
    wait_for(browser, "body[data-ready]")
    assert browser.execute_script(OFFLINE) and pending(browser) == 2
    take_offline_sale(browser, ["3*harina"], [("Efectivo", "100"), ("Efectivo", "56")])
    screenshot(browser, "till-browser-offline-three-waiting")
    # The pages, their scripts and the catalogue came from the till's own copies: no page nor worker
    # asked the shop for anything but the browser's own look for a new worker, which no emulation
    # stops. (Chromium does let a sale the page had tried to send reach the shop as the page goes,
    # on a reload or a closed tab, which a Wi-Fi that is down would not: the shop stores it under
    # its key, and when the queue sends it again it is answered as that sale, as checked below.)
    assert {path for method, path in shop_requests if method == "GET"} <= {"/till/sw.js"}, shop_requests
    assert counts()["sales"] <= 1

    browser.execute_script(ONLY_ONLINE_SENDS)
    browser_network.go_online()
    # Sent on the "online" event; the ticket on screen turns into the last sale's fiscal receipt.
    wait_until(browser, lambda: Venta.objects.count() == 3, 60)
    wait_for(browser, "#document", 60)
    assert text_of(browser, "#document") == "Factura A-000003"
    assert browser.execute_script('return sessionStorage.getItem("heard")') == "true"

    after = counts()
    sales = list(Venta.objects.order_by("pk"))
    assert [after[what] - before[what] for what in ("sales", "lines", "payments")] == [3, 4, 4]
    assert [sale.corr_factura for sale in sales] == [1, 2, 3]
    assert [sale.total for sale in sales] == [D("52.00"), D("244.00"), D("156.00")]
    assert all(sale.tomada_sin_conexion and not sale.revisar for sale in sales)
    assert after["stock"] == {"7591001": before["stock"]["7591001"] - 1 - 1 - 3,
                              "7591002": before["stock"]["7591002"] - 2}
    assert after["paid"] - before["paid"] == D("52.00") + D("244.00") + D("156.00")
    assert DetallePago.objects.filter(tipo_pago=open_floor["dollars"]).get().monto_recibido == D("7")
    browser.get(f"{shop_link.url}/till/")
    wait_until(browser, lambda: len(browser.find_elements("css selector", "#sent-receipts a")) == 3)
    assert pending(browser) == 0 and counts() == after


@pytest.mark.django_db(transaction=True)
def test_a_queued_sale_refused_on_arrival_waits_for_reintentar_and_then_is_stored_once(
        browser, open_floor, browser_network, shop_requests):
    """Taken offline while the cashier's till session was open, and sent once it was closed: the
    shop refuses it, the till keeps it with «Reintentar», and after a session is opened again the
    cashier's press stores it."""
    from inventarios import drawer
    from inventarios.models import Venta

    from support.browser import screenshot, wait_for, wait_until

    before = counts()
    went_offline(browser, browser_network)
    take_offline_sale(browser, ["2*7591001"], [("Efectivo", "")])
    drawer.close_till(open_floor["session"].pk, open_floor["cashier"], D("104.00"), D("0"))
    browser_network.go_online()
    refused = wait_for(browser, "#offline-status .refused", 60)
    assert refused.get_attribute("data-code") == "till.no_session"
    assert "No tiene una sesión de caja abierta" in refused.text
    screenshot(browser, "till-browser-offline-refused")
    # Pressed again with the cause still there, it is refused again and kept.
    refusals = len(shop_requests)
    browser.find_element("css selector", "#offline-status .refused button.retry").click()
    wait_until(browser, lambda: ("POST", "/till/cobrar/") in shop_requests[refusals:]
               and browser.find_elements("css selector", "#offline-status .refused button.retry"))
    assert queue_states(browser) == ["refused"] and counts() == before

    # A session open again: the sale is still in the till after a reload, and goes at the cashier's press.
    drawer.open_till(open_floor["session"].caja_id, open_floor["cashier"], D("0"), D("0"))
    browser.refresh()
    wait_for(browser, "#offline-status .refused button.retry")
    assert queue_states(browser) == ["refused"] and pending(browser) == 0
    browser.find_element("css selector", "#offline-status .refused button.retry").click()
    wait_until(browser, lambda: Venta.objects.count() == 1, 60)
    wait_until(browser, lambda: len(browser.find_elements("css selector", "#sent-receipts a")) == 1)
    assert queue_states(browser) == []
    after = counts()
    assert (after["sales"] - before["sales"], after["lines"] - before["lines"]) == (1, 1)
    assert after["payments"] - before["payments"] == 1
    assert Venta.objects.get().factura == "A-000001"
    assert after["stock"]["7591001"] == D("18")


# A shop's whole catalogue in the till: SHOP_TILL_CATALOGUE products (2000 in make test; make
# bench-till-catalogue reads 100000 and prints how long the sweep and the offline searches took).
CATALOGUE = int(os.environ.get("SHOP_TILL_CATALOGUE") or 2000)


@pytest.fixture
def catalogue(transactional_db):
    """CATALOGUE products in the shop before the till first opens; the last has a price-list entry."""
    from inventarios.models import Precios, Producto

    Producto.objects.bulk_create(
        Producto(nombre=f"Artículo {n:06d} {('arroz', 'café', 'jabón', 'pasta')[n % 4]}", codigo=f"80{n:08d}",
                 precio=D(n % 500 + 1), precio_moneda_cambio=D(n % 500 + 1) / 40, stock=D(n % 30))
        for n in range(CATALOGUE))
    last = Producto.objects.get(codigo=f"80{CATALOGUE - 1:08d}")
    Precios.objects.bulk_create([Precios(producto=last, nombre="Al mayor", precio=D("1.00"),
                                         precio_moneda_cambio=D("0.025"))])
    return last


@pytest.mark.django_db(transaction=True)
def test_the_till_keeps_the_whole_catalogue_and_finds_in_it_offline(browser, shop_link, catalogue, floor):
    last = catalogue
    shop_link.cut()
    words = f"café {CATALOGUE - 1:06d}"[:9]  # the name's word and the first digits of the last numbers
    found = browser.execute_async_script("""
        const [queries, id, done] = arguments, took = {}, found = {};
        (async () => {
          for (const query of queries) {
            const start = performance.now();
            found[query] = (await window.tillOffline.find(query)).map((p) => p.code);
            took[query] = performance.now() - start;
          }
          const db = await new Promise((ok) => { indexedDB.open("caja").onsuccess = (e) => ok(e.target.result); });
          const products = () => db.transaction("products").objectStore("products");
          const count = await new Promise((ok) => { products().count().onsuccess = (e) => ok(e.target.result); });
          const kept = await new Promise((ok) => { products().get(id).onsuccess = (e) => ok(e.target.result); });
          done({ found, took, count, entries: kept.entries.length });
        })();""", [last.codigo, last.codigo[:7], words], last.pk)
    print(f"\n{CATALOGUE} products kept in {floor['swept']:.1f} s; offline searches (ms): "
          + ", ".join(f"{query!r} {ms:.1f}" for query, ms in found["took"].items()))
    assert found["count"] == CATALOGUE + 2 and found["entries"] == 1
    assert found["found"][last.codigo] == [last.codigo]
    prefix = last.codigo[:7]
    assert found["found"][prefix] and all(code.startswith(prefix) for code in found["found"][prefix])
    named = sorted((f"Artículo {n:06d} café", f"80{n:08d}") for n in range(1, CATALOGUE, 4)
                   if f"{n:06d}".startswith(words.split()[1]))
    assert found["found"][words] == [code for _, code in named][:20]


# The page's first sale reaches the shop and is stored, but its answer is lost; from then on no
# question about a sale's key reaches the shop (the page's own fetch fails as a dropped link does).
STORED_THEN_NO_SHOP = """
const real = window.fetch.bind(window);
let answered = false;
window.fetch = async (url, options = {}) => {
  const method = (options.method || "GET").toUpperCase();
  if (String(url).includes("/till/cobrar/")) {
    if (method === "POST" && !answered) { answered = true; await real(url, options); throw new TypeError("Failed to fetch"); }
    if (method === "GET") throw new TypeError("Failed to fetch");
  }
  return real(url, options);
};
"""


@pytest.mark.django_db(transaction=True)
def test_a_sale_stored_whose_answer_is_lost_with_no_shop_to_ask_waits_and_is_stored_once(browser, floor):
    """The shop stored the sale but its answer was lost, and the till cannot reach the shop to ask:
    the sale waits in the till under its key, and when it is sent the shop answers with that sale."""
    from inventarios.models import DetallePago, DetalleVenta, Producto, Venta
    from selenium.webdriver.common.keys import Keys

    from support.browser import wait_for
    from support.till_pages import pay, ring_up, text_of, type_keys

    ring_up(browser, ["2*7591001"])
    pay(browser, "Efectivo")
    browser.execute_script(STORED_THEN_NO_SHOP)
    type_keys(browser, Keys.F9)
    # Only the waiting sale, sent again under its key, can bring the first answer: its receipt.
    wait_for(browser, "#document", 30)
    assert text_of(browser, "#document") == "Factura A-000001"
    assert (Venta.objects.count(), DetalleVenta.objects.count(), DetallePago.objects.count()) == (1, 1, 1)
    assert Producto.objects.get(pk=floor["harina"].pk).stock == D("18")
