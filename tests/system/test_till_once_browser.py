"""Every sale once, in real Chromium: the answer to a completed sale lost on the way (after the shop
stored it, or before the sale reached it) while the cashier presses F9 again, and the same sale
in two tabs. Each counts the sales, lines, payments and stock in the database before and after.

The network's faults are the page's own `fetch` failing as a dropped Wi-Fi makes it fail: after
the request was answered, or without sending it.
"""

import pytest

from support.browser import screenshot, wait_for, wait_until
from support import cutting_proxy, till_pages
from support.till_pages import D, on_servers_only, on_sqlite_only, open_till, pay, ring_up, type_keys

# The till pages' browsers and shop, and the proxy between the shop and its database server, as fixtures here too.
tills, shop, through_proxy = till_pages.tills, till_pages.shop, cutting_proxy.through_proxy
pytestmark = pytest.mark.django_db(transaction=True)

# The page's fetch, failing as the network does: the next `posts` sales sent fail (after the shop
# answered them, or before they left), and the next `asks` questions about a key fail too.
# Everything the page says on its alert line is kept in the tab's storage, to be read after the
# receipt replaced the page.
FAULTY_NETWORK = """
const faults = window.faults = {posts: arguments[0], after: arguments[1], asks: arguments[2]};
const real = window.fetch.bind(window);
window.fetch = async (url, options = {}) => {
  const method = (options.method || "GET").toUpperCase(), selling = String(url).includes("/till/cobrar/");
  if (selling && method === "POST" && faults.posts > 0) {
    faults.posts -= 1;
    if (faults.after) await real(url, options);
    throw new TypeError("Failed to fetch");
  }
  if (selling && method === "GET" && faults.asks > 0) {
    faults.asks -= 1;
    throw new TypeError("Failed to fetch");
  }
  return real(url, options);
};
new MutationObserver(() => {
  const said = JSON.parse(sessionStorage.getItem("said") || "[]");
  said.push(document.getElementById("refusal").textContent);
  sessionStorage.setItem("said", JSON.stringify(said));
}).observe(document.getElementById("refusal"), {childList: true, characterData: true, subtree: true});
"""


def stored_figures(shop):
    from inventarios.models import DetallePago, DetalleVenta, Producto, Venta

    return {"sales": list(Venta.objects.values_list("factura", flat=True)), "lines": DetalleVenta.objects.count(),
            "payments": DetallePago.objects.count(), "stock": Producto.objects.get(pk=shop["harina"].pk).stock}


def a_sale_ready(browser, live_server, shop):
    open_till(browser, live_server, shop)
    ring_up(browser, ["7591001"])
    pay(browser, "Efectivo")


@on_sqlite_only
@pytest.mark.parametrize("after", [True, False], ids=["lost-after-the-shop-stored-it", "lost-before-it-left"])
def test_a_sale_whose_answer_is_lost_is_stored_once_though_the_cashier_presses_f9_again(tills, live_server, shop,
                                                                                        after):
    from selenium.webdriver.common.keys import Keys

    browser = tills[0]
    a_sale_ready(browser, live_server, shop)
    before = stored_figures(shop)
    assert before == {"sales": [], "lines": 0, "payments": 0, "stock": D("20")}
    browser.execute_script(FAULTY_NETWORK, 1, after, 1)
    type_keys(browser, Keys.F9)
    wait_until(browser, lambda: browser.execute_script("return window.faults && window.faults.posts") == 0
               or browser.find_elements("css selector", "#document"))
    type_keys(browser, Keys.F9)  # nothing seems to happen: the cashier presses again
    wait_for(browser, "#document")
    screenshot(browser, f"till-answer-lost-{'after' if after else 'before'}")
    assert stored_figures(shop) == {"sales": ["A-000001"], "lines": 1, "payments": 1, "stock": D("19")}
    assert browser.find_element("css selector", "#document").text == "Factura A-000001"
    said = browser.execute_script('return JSON.parse(sessionStorage.getItem("said") || "[]")')
    assert any("Comprobando" in text for text in said), said
    assert not any("no se guardó" in text for text in said), said


@on_sqlite_only
def test_the_same_sale_in_two_tabs_is_stored_once(tills, live_server, shop):
    """The answer is lost and the tab cannot reach the shop to ask; the cashier opens the till again
    in a second tab, which takes up the sale being sent. Both end on the one sale's receipt."""
    browser = tills[0]
    a_sale_ready(browser, live_server, shop)
    browser.execute_script(FAULTY_NETWORK, 1, True, 1000)
    browser.execute_script('document.getElementById("complete").click()')
    wait_until(browser, lambda: browser.execute_script('return document.body.dataset.sending') == "checking")
    first = browser.current_window_handle
    browser.execute_script('window.open(window.location.href, "_blank")')
    wait_until(browser, lambda: len(browser.window_handles) == 2)
    second = next(handle for handle in browser.window_handles if handle != first)
    try:
        browser.switch_to.window(second)
        wait_for(browser, "#document")
        receipt = browser.current_url
        screenshot(browser, "till-second-tab-receipt")
        browser.switch_to.window(first)
        browser.execute_script("window.faults.asks = 0")  # the first tab's network is back
        wait_for(browser, "#document")
        assert browser.current_url == receipt
    finally:
        browser.switch_to.window(second)
        browser.close()
        browser.switch_to.window(first)
    assert stored_figures(shop) == {"sales": ["A-000001"], "lines": 1, "payments": 1, "stock": D("19")}


@on_servers_only
@pytest.mark.parametrize("how", ["after", "before"], ids=["cut-after-a-durable-commit", "cut-before-the-commit"])
def test_a_sale_whose_database_connection_is_cut_at_its_commit_is_stored_once(tills, live_server, shop, through_proxy,
                                                                             how):
    browser = tills[0]
    a_sale_ready(browser, live_server, shop)
    assert stored_figures(shop) == {"sales": [], "lines": 0, "payments": 0, "stock": D("20")}
    cut = through_proxy.arm("COMMIT", how)
    browser.execute_script('document.getElementById("complete").click()')
    wait_for(browser, "#document")
    assert cut.done.is_set()
    assert browser.find_element("css selector", "#document").text == "Factura A-000001"
    assert stored_figures(shop) == {"sales": ["A-000001"], "lines": 1, "payments": 1, "stock": D("19")}
