"""A till in real Chromium whose server is killed as it stores a sale, then started again.

    python tests/programs/till_restarts.py BACKEND

BACKEND is sqlite, postgres or mariadb; the run has a database of its own, named after
SHOP_TEST_DB_NAME. The shop is served by gunicorn (tests/support/dying_shop.py); a cashier rings
up a sale and presses F9, and the server dies whole just before the sale's COMMIT, or just after
it. The server is started again a moment later. The page, which never had its answer, asks the
shop about the sale's key until the shop answers, then shows the receipt (or sends the sale again,
when nothing of it was stored). Each sale must be stored once, with its line, its payment and its
stock, and the invoice numbers must run on without a gap.

Prints what was stored after each case; exits 1 when anything is off, 0 (saying so) when there is no
Chromium to run.
"""

import argparse
import os
import secrets
import subprocess
import sys
import tempfile
import time
from decimal import Decimal as D
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "host"), str(ROOT / "tests")]

from support.browser import CHROMEDRIVER, CHROMIUM, screenshot, wait_for, wait_until  # noqa: E402  (importable once the path above is set)
from support.run_databases import migrated_database, torture_database_name  # noqa: E402  (importable once the path above is set)
from wsgi_tills import free_port, listening  # noqa: E402  (importable once the path above is set)

STOCK = D("20")


SECRET_KEY = "restarts-" + secrets.token_urlsafe(40)  # the same across restarts, as a shop's is


def serve(port, mark, servers):
    server = subprocess.Popen(
        [sys.executable, "-m", "gunicorn", "support.dying_shop:application", "--chdir", str(ROOT / "host"),
         "--pythonpath", str(ROOT / "tests"), "--workers", "1", "--bind", f"127.0.0.1:{port}",
         "--log-level", "error"],
        env={**os.environ, "SHOP_DEBUG": "0", "SHOP_SECRET_KEY": SECRET_KEY, "SHOP_DIE_AT": str(mark)},
    )
    servers.append(server)
    return listening(server, port)


def stored():
    from inventarios.models import DetallePago, DetalleVenta, Producto, Venta

    return {"sales": list(Venta.objects.order_by("pk").values_list("factura", flat=True)),
            "lines": DetalleVenta.objects.count(), "payments": DetallePago.objects.count(),
            "stock": Producto.objects.get().stock}


def sell_while_the_server_dies(browser, base, user, password, mark, when, port, servers):
    """One sale rung up and completed with the keyboard; the server dies at its COMMIT and is started
    again."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    browser.get(f"{base}/till/")  # the login's page first, the first time
    if browser.find_elements(By.ID, "id_username"):
        browser.find_element(By.ID, "id_username").send_keys(user)
        browser.find_element(By.ID, "id_password").send_keys(password)
        browser.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
    wait_for(browser, "body[data-ready]")
    wait_until(browser, lambda: browser.switch_to.active_element.get_attribute("id") == "search")
    ActionChains(browser).send_keys("7591001", Keys.ENTER).perform()
    wait_until(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#lines tbody tr"))
    ActionChains(browser).send_keys(Keys.F4, Keys.ENTER).perform()  # an empty amount pays what is owed
    wait_until(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#payments tbody tr"))
    mark.write_text(when)
    ActionChains(browser).send_keys(Keys.F9).perform()
    servers[-1].wait(timeout=60)
    wait_until(browser, lambda: browser.execute_script("return document.body.dataset.sending") == "checking")
    screenshot(browser, f"till-server-killed-{when}-commit")
    time.sleep(1)  # the shop is down a moment; the page keeps asking
    serve(port, mark, servers)
    wait_for(browser, "#document", seconds=60)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("backend", choices=["sqlite", "postgres", "mariadb"])
    options = parser.parse_args()
    if not (CHROMIUM and CHROMEDRIVER):
        print(f"till restarts {options.backend}: skipped, no chromium and chromedriver")
        return 1 if os.environ.get("CI") == "true" else 0

    migrated_database(options.backend, torture_database_name() + "_restarts")
    from django.contrib.auth.models import User
    from django.db import connections

    from inventarios import drawer
    from inventarios.models import Caja, Empresa, Producto, Tipo_Pago
    from support.browser import chromium

    Empresa.objects.create(nombre="Bodega", valor_cambiario=D(40), serie_factura="A", generar_factura_pospago=True)
    Tipo_Pago.objects.create(nombre="Efectivo", tasa_recibo=1)
    Producto.objects.create(nombre="Harina PAN", codigo="7591001", precio=D("52.00"), precio_moneda_cambio=D("1.30"),
                            stock=STOCK)
    password = secrets.token_urlsafe(16)
    cashier = User.objects.create_superuser("cajera", password=password)
    drawer.open_till(Caja.objects.create(nombre="Caja 1").pk, cashier, D("0"), D("0"))  # a till sells in an open session
    connections.close_all()

    port, problems, servers = free_port(), [], []
    with tempfile.TemporaryDirectory() as folder:
        mark = Path(folder) / "die-at"
        serve(port, mark, servers)
        browser, end = chromium(1366, 900)
        try:
            for number, when in enumerate(("before", "after"), start=1):
                sell_while_the_server_dies(browser, f"http://127.0.0.1:{port}", "cajera", password, mark, when, port,
                                           servers)
                figures = stored()
                connections.close_all()
                expected = {"sales": [f"A-{n:06d}" for n in range(1, number + 1)], "lines": number,
                            "payments": number, "stock": STOCK - number}
                shown = browser.find_element("css selector", "#document").text
                print(f"till restarts {options.backend}: killed {when} the COMMIT: page shows {shown!r}; "
                      f"stored {figures}")
                if figures != expected or shown != f"Factura A-{number:06d}":
                    problems.append(f"{when}: expected {expected}, stored {figures}, page shows {shown!r}")
        finally:
            end()
            for server in servers:
                server.kill()
                server.wait()
    for problem in problems:
        print("  WRONG " + problem)
    if not problems:
        print("  every sale stored once, its stock moved once, its number next in the series")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
