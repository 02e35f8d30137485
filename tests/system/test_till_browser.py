"""The till and the day's close in real Chromium: a cashier's whole sale with the keyboard alone,
two tills selling the same product at once, and the close read back against the stored sales.

Like tests/system/test_browser.py, these run against Django's live server in the SQLite pass alone, but
for two tills at once (the database servers alone) and a whole till session (every database).
Screenshots of the till, the receipt and the close are saved under the tests' output.
"""

import pytest

from support import till_pages
from support.browser import click_and_wait_for_the_next_page, log_in, screenshot, wait_for, wait_until
from support.till_pages import D, amount, complete, on_servers_only, on_sqlite_only, open_till, pay, ring_up, text_of
from support.till_pages import type_keys

# The live server reads what the test stored, so each test commits (and the database is emptied after it).
pytestmark = pytest.mark.django_db(transaction=True)
# The two tills and their shop (its till open, or not yet), as fixtures here.
tills, shop, closed_shop = till_pages.tills, till_pages.shop, till_pages.closed_shop


@on_sqlite_only
def test_a_whole_sale_at_the_till_with_the_keyboard_paid_in_both_currencies(tills, live_server, shop):
    from inventarios.models import DetallePago, Producto, Venta

    browser = tills[0]
    open_till(browser, live_server, shop)
    # A scanned code, a name typed with a quantity, and the same code scanned again.
    ring_up(browser, ["7591001", "2*aceite", "7591001"])
    assert text_of(browser, "#total") == "296,00 Bs" and text_of(browser, "#total-mc") == "7,40 $"
    pay(browser, "Efectivo", "100")
    pay(browser, "Dólares", "5")
    assert text_of(browser, "#change") == "4,00 Bs = 0,10 $" and text_of(browser, "#owed") == "0,00 Bs = 0,00 $"
    screenshot(browser, "till-before-completing")
    complete(browser)
    screenshot(browser, "till-receipt")

    sale = Venta.objects.get()
    assert (text_of(browser, "#document"), sale.factura) == ("Factura A-000001", "A-000001")
    assert amount(text_of(browser, "#receipt-total")) == sale.total == D("296.00")
    assert amount(text_of(browser, "#receipt-total-mc")) == sale.total_mc == D("7.40")
    assert amount(text_of(browser, "#receipt-change")) == sale.vuelto == D("4.00")
    assert text_of(browser, "#receipt-rate") == "40,00 Bs"
    tendered = [cell.text for cell in browser.find_elements("css selector", ".payments .tendered")]
    assert tendered == ["100,00 Bs", "5,00 $"]
    assert [p.monto_recibido for p in DetallePago.objects.filter(venta=sale).order_by("pk")] == [D("100"), D("5")]
    assert Producto.objects.get(pk=shop["harina"].pk).stock == D("18")
    assert Producto.objects.get(pk=shop["aceite"].pk).stock == D("10")
    # The receipt prints with its own style sheet, which leaves the buttons out.
    assert browser.execute_script(
        'return [...document.styleSheets].some(s => s.href && s.href.endsWith("print.css") && s.media.mediaText === "print")')


@on_sqlite_only
def test_a_line_priced_from_the_price_list_entry_the_cashier_picks(tills, live_server, shop):
    from selenium.webdriver.common.keys import Keys
    from inventarios.models import DetalleVenta, Precios

    entry = Precios.objects.create(producto=shop["harina"], nombre="Al mayor", porcentaje=D("10"), accion=1)
    browser = tills[0]
    open_till(browser, live_server, shop)
    ring_up(browser, ["3*7591001"])
    # From the search box: Tab to the line's quantity, Tab to its price list, the entry's first letters.
    type_keys(browser, Keys.TAB, Keys.TAB)
    wait_until(browser, lambda: "price-list" in browser.switch_to.active_element.get_attribute("class"))
    type_keys(browser, "Al")
    wait_until(browser, lambda: text_of(browser, "#total") == "140,40 Bs")
    pay(browser, "Efectivo")
    complete(browser)
    assert amount(text_of(browser, "#receipt-total")) == D("140.40")
    [line] = DetalleVenta.objects.all()
    assert (line.cantidad, line.precio, line.precio_moneda_cambio) == (D("3"), entry.precio, D("1.17"))


@on_sqlite_only
def test_a_refused_sale_is_one_line_on_the_till_and_nothing_is_stored(tills, live_server, shop):
    from inventarios.models import Producto, Venta

    browser = tills[0]
    open_till(browser, live_server, shop)
    ring_up(browser, ["10*7591002"])
    # Another till sells the last units meanwhile.
    Producto.objects.filter(pk=shop["aceite"].pk).update(stock=D("2"))
    pay(browser, "Efectivo")  # Enter on an empty amount pays what is owed
    complete(browser)
    refusal = browser.find_element("css selector", "#refusal")
    assert refusal.get_attribute("data-code") == "till.short_of_stock" and "\n" not in refusal.text
    screenshot(browser, "till-refusal")
    assert not Venta.objects.exists() and Producto.objects.get(pk=shop["aceite"].pk).stock == D("2")


@on_sqlite_only
def test_a_sale_after_the_session_was_closed_elsewhere_is_refused_with_the_way_to_open_one(tills, live_server, shop):
    from inventarios import drawer
    from inventarios.models import SesionCaja, Venta

    browser = tills[0]
    open_till(browser, live_server, shop)
    ring_up(browser, ["7591001"])
    pay(browser, "Efectivo")
    # The cashier closes the session on another screen before completing this sale.
    drawer.close_till(SesionCaja.objects.get().pk, shop["user"], D("52"), D("0"))
    complete(browser)
    assert browser.find_element("css selector", "#refusal").get_attribute("data-code") == "till.no_session"
    link = browser.find_element("css selector", "#refusal a")
    assert (link.text, link.get_attribute("href")) == ("Abrir caja", f"{live_server.url}/till/sesion/")
    assert not Venta.objects.exists()


@on_sqlite_only
def test_an_amount_typed_far_beyond_the_debt_is_refused_in_one_line_and_nothing_is_stored(tills, live_server, shop):
    from inventarios.models import DetallePago, Venta

    browser = tills[0]
    open_till(browser, live_server, shop)
    ring_up(browser, ["7591001"])
    pay(browser, "Dólares", "100000000000")  # a barcode typed into the amount
    complete(browser)
    refusal = browser.find_element("css selector", "#refusal")
    assert refusal.get_attribute("data-code") == "ledger.tender_beyond_change" and "\n" not in refusal.text
    screenshot(browser, "till-tendered-beyond-the-debt")
    assert not Venta.objects.exists() and not DetallePago.objects.exists()


@on_servers_only
def test_two_tills_selling_the_same_product_at_once_leave_the_stock_exact(tills, live_server, shop):
    from inventarios.models import Producto, Venta

    for browser, typed in zip(tills, (["3*7591001"], ["5*7591001"])):
        open_till(browser, live_server, shop)
        ring_up(browser, typed)
        pay(browser, "Efectivo")
    # Both tills complete before either has its answer.
    for browser in tills:
        browser.execute_script('document.getElementById("complete").click()')
    for number, browser in enumerate(tills):
        wait_for(browser, "#document, .refusal:not([hidden])")
        screenshot(browser, f"two-tills-receipt-{number + 1}")
        assert browser.find_elements("css selector", "#document"), text_of(browser, "#refusal")
    assert Producto.objects.get(pk=shop["harina"].pk).stock == D("20") - 3 - 5
    assert sorted(Venta.objects.values_list("corr_factura", flat=True)) == [1, 2]


@on_sqlite_only
def test_the_days_close_page_matches_the_stored_sales(tills, live_server, shop):
    from django.db.models import Sum
    from inventarios.models import DetallePago, Venta

    browser = tills[0]
    for typed, payments in ((["2*7591001"], [("Efectivo", "110")]), (["7591002"], [("Dólares", "3")])):
        open_till(browser, live_server, shop)
        ring_up(browser, typed)
        for kind, tendered in payments:
            pay(browser, kind, tendered)
        complete(browser)
    browser.get(f"{live_server.url}/till/cierre/")
    wait_for(browser, "#close-payments")
    assert text_of(browser, "#close-tills tbody tr td") == "Caja 1"
    screenshot(browser, "day-close")

    rows = {row.get_attribute("data-type"): row for row in browser.find_elements("css selector", "#close-payments tbody tr")}
    for kind, stored in (("Efectivo", DetallePago.objects.filter(tipo_pago__nombre="Efectivo")),
                         ("Dólares", DetallePago.objects.filter(tipo_pago__nombre="Dólares"))):
        figures = stored.aggregate(local=Sum("monto"), exchange=Sum("monto_moneda_cambio"))
        cells = rows[kind]
        assert amount(cells.find_element("css selector", ".local").text) == figures["local"].quantize(D("0.01"))
        assert amount(cells.find_element("css selector", ".exchange").text) == figures["exchange"].quantize(D("0.01"))
    [sales] = browser.find_elements("css selector", "#close-documents tbody tr")
    assert amount(sales.find_element("css selector", ".local").text) == Venta.objects.aggregate(t=Sum("total"))["t"]
    assert text_of(browser, "#close-series") == "Factura serie A: del 1 al 2 (2 emitidos); sin saltos"
    # 110.00 Bs for 104.00 Bs, and 3.00 $ (120.00 Bs) for 96.00 Bs.
    assert amount(text_of(browser, "#close-change")) == Venta.objects.aggregate(v=Sum("vuelto"))["v"] == D("30.00")
    bars = browser.find_elements("css selector", "svg.hours-chart rect.bar")
    assert len(bars) == 24 and sum(float(bar.get_attribute("height")) > 0 for bar in bars) >= 1


@on_sqlite_only
def test_the_till_is_behind_the_login(tills, live_server, shop):
    browser = tills[0]
    browser.delete_all_cookies()
    browser.get(f"{live_server.url}/till/")
    wait_for(browser, "#id_username")
    assert "/admin/login/" in browser.current_url


def fill(browser, form, **fields):
    """Types into the page's form and posts it; returns once the page it posted from is gone."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    for name, value in fields.items():
        box = browser.find_element(By.CSS_SELECTOR, f"#{form} [name={name}]")
        if box.tag_name == "select":
            Select(box).select_by_value(value)
        else:
            box.clear()
            box.send_keys(value)
    click_and_wait_for_the_next_page(browser, browser.find_element(By.CSS_SELECTOR, f"#{form} button[type=submit]"))


def sell_at_the_till(browser, live_server, typed, payments):
    browser.get(f"{live_server.url}/till/")
    wait_for(browser, "body[data-ready]")
    wait_until(browser, lambda: browser.switch_to.active_element.get_attribute("id") == "search")
    ring_up(browser, typed)
    for kind, tendered in payments:
        pay(browser, kind, tendered)
    complete(browser)
    return text_of(browser, "#document")


# On every database: the drawer's figures are sums the database works out.
def test_a_whole_session_opened_sold_in_voided_in_and_closed_short(tills, live_server, closed_shop):
    from inventarios.models import ReporteZ, SesionCaja, Venta
    from support.drawer_sums import cash_in_the_records

    browser = tills[0]
    log_in(browser, live_server, closed_shop, "/till/")
    # No session yet: the till sends the cashier to open one, with a float in each currency.
    wait_for(browser, "#open-session")
    fill(browser, "open-session", fondo="500", fondo_mc="20,00")
    wait_for(browser, "body[data-ready]")
    assert sell_at_the_till(browser, live_server, ["7591001"], [("Efectivo", "60")]) == "Factura A-000001"
    assert text_of(browser, "#receipt-change") == "8,00 Bs"
    assert sell_at_the_till(browser, live_server, ["2*7591002"], [("Dólares", "5")]) == "Factura A-000002"
    assert sell_at_the_till(browser, live_server, ["7591001"], [("Efectivo", "52")]) == "Factura A-000003"

    # The third is voided in the back office; the supplier is paid 100 Bs from the drawer.
    voided = Venta.objects.get(factura="A-000003")
    browser.get(f"{live_server.url}/admin/inventarios/venta/{voided.pk}/delete/")
    browser.find_element("css selector", "form input[type=submit][value='Sí, anular']").click()
    wait_for(browser, "#changelist")
    browser.get(f"{live_server.url}/till/sesion/")
    fill(browser, "move-cash", tipo="salida", motivo="proveedor", moneda="Bs", monto="100", nota="Pan")
    wait_for(browser, "#drawer-cash")
    # The X report: 500 + 60 + 52 − 8 − 8 − 100 − 52 given back = 444 Bs; 20 + 5 = 25 $.
    expected = text_of(browser, "#drawer-cash tr[data-currency='Bs'] .expected")
    assert expected == "444,00 Bs" and text_of(browser, "#drawer-voided") == \
        "Factura A-000003: devuelto 52,00 Bs y 0,00 $ en efectivo"
    screenshot(browser, "session-x-report")

    # Closing: the cashier counts 440 Bs and 25 $; the shortfall is stored, not refused.
    fill(browser, "close-session", contado="440", contado_mc="25")
    wait_for(browser, "#report-title")
    screenshot(browser, "session-z-report")
    session = SesionCaja.objects.get()
    report = ReporteZ.objects.get()
    assert text_of(browser, "#report-title") == "Reporte Z 1 · Caja 1"
    for currency, exchange in (("Bs", False), ("$", True)):
        row = f"#drawer-cash tr[data-currency='{currency}']"
        assert amount(text_of(browser, f"{row} .expected")) == cash_in_the_records(session, exchange)
    assert (session.esperado, session.contado, session.diferencia) == (D("444"), D("440"), D("-4"))
    assert (session.esperado_mc, session.diferencia_mc) == (D("25"), D("0"))
    assert text_of(browser, "#drawer-cash tr[data-currency='Bs'] .difference") == "-4,00 Bs (faltante)"
    # Once issued, nothing changes it: the till no longer sells in that session, and the Z is as it was.
    browser.get(f"{live_server.url}/till/")
    wait_for(browser, "#open-session")
    browser.get(f"{live_server.url}/till/sesiones/{session.pk}/")
    assert text_of(browser, "#drawer-cash tr[data-currency='Bs'] .counted") == "440,00 Bs"
    assert ReporteZ.objects.get().cifras == report.cifras
