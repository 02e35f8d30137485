"""Several tills on the shop's admin, served by gunicorn with several worker processes.

    python tests/programs/wsgi_tills.py BACKEND [--server-workers 4] [--clients 6] [--requests 12]

BACKEND is sqlite, postgres or mariadb (this machine's servers); the run has a database of its
own, named after SHOP_TEST_DB_NAME. Each client logs in to the admin and, as fast as the server
answers, either enters a sale of one unit of the shared product, paid in full on the same page
(so it is invoiced), or edits that product's margin on its page in the back office, exactly as a
browser posts those forms. At the end every sale page that was accepted must be stored, the
product's stock must be its opening stock less one unit per sale, every sale must owe nothing,
and the invoice numbers must run without a gap or a duplicate. Prints the figures; exits 1 when a
request failed or anything is off.
"""

import argparse
import http.cookiejar
import os
import random
import secrets
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from collections import Counter
from decimal import Decimal as D
from html.parser import HTMLParser
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "host"), str(ROOT / "tests")]

from support.run_databases import migrated_database, torture_database_name  # noqa: E402  (importable once the path above is set)

OPENING_STOCK = D(1000)


class FormFields(HTMLParser):
    """The values a browser would post from a page's main form (inline templates left out)."""

    def __init__(self):
        super().__init__()
        self.fields, self._select, self._textarea = {}, None, None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        name = attrs.get("name")
        if tag == "input" and name and "__prefix__" not in name:
            kind = attrs.get("type", "text")
            if kind in ("checkbox", "radio"):
                if "checked" in attrs:
                    self.fields[name] = attrs.get("value", "on")
            elif kind not in ("submit", "button", "file"):
                self.fields[name] = attrs.get("value") or ""
        elif tag == "select" and name and "__prefix__" not in name:
            self._select = name
            self.fields.setdefault(name, "")
        elif tag == "option" and self._select and "selected" in attrs:
            self.fields[self._select] = attrs.get("value") or ""
        elif tag == "textarea" and name and "__prefix__" not in name:
            self._textarea = name
            self.fields[name] = ""

    def handle_data(self, data):
        if self._textarea:
            self.fields[self._textarea] += data

    def handle_endtag(self, tag):
        if tag == "select":
            self._select = None
        elif tag == "textarea":
            self._textarea = None


class Till:
    """One browser: its own cookies, logged in to the admin."""

    def __init__(self, base, user, password):
        self.base = base
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
        fields = self.form("/admin/login/")
        fields.update(username=user, password=password, next="/admin/")
        status, _ = self.post("/admin/login/", fields)
        if status != 302:
            raise RuntimeError(f"the admin refused the login ({status})")

    def form(self, path):
        with self.opener.open(self.base + path, timeout=120) as response:
            parser = FormFields()
            parser.feed(response.read().decode())
            return parser.fields

    def post(self, path, fields):
        request = urllib.request.Request(self.base + path, data=urllib.parse.urlencode(fields).encode(),
                                         headers={"Referer": self.base + path})
        no_redirect = urllib.request.build_opener(*[h for h in self.opener.handlers
                                                    if not isinstance(h, urllib.request.HTTPRedirectHandler)],
                                                  NoRedirect())
        try:
            with no_redirect.open(request, timeout=120) as response:
                return response.status, response.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode(errors="replace")

    def sell(self, product, cash):
        fields = self.form("/admin/inventarios/venta/add/")
        fields.update({"total": "10", "total_mc": "0.25", "detalles-TOTAL_FORMS": "1", "detalles-0-producto": product,
                       "detalles-0-cantidad": "1", "detalles-0-cantidad_real": "1", "detalles-0-precio": "10",
                       "pagos-TOTAL_FORMS": "1", "pagos-0-tipo_pago": cash, "pagos-0-monto_tipo_pago": "10"})
        return self.post("/admin/inventarios/venta/add/", fields)

    def edit(self, product, rng):
        path = f"/admin/inventarios/producto/{product}/change/"
        fields = self.form(path)
        fields["ganancia"] = str(rng.randint(1, 5))
        return self.post(path, fields)


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def serve(workers, port):
    server = subprocess.Popen(
        [sys.executable, "-m", "gunicorn", "shop.wsgi:application", "--chdir", str(ROOT / "host"),
         "--workers", str(workers), "--bind", f"127.0.0.1:{port}", "--timeout", "120", "--log-level", "warning"],
        env={**os.environ, "SHOP_DEBUG": "0", "SHOP_SECRET_KEY": secrets.token_urlsafe(50)},
    )
    return listening(server, port)


def listening(server, port):
    """The started server `server`, once it answers on `port`."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return server
        except OSError:
            if server.poll() is not None:
                raise RuntimeError("gunicorn did not start")
            time.sleep(0.2)
    server.terminate()
    raise RuntimeError("gunicorn did not answer within a minute")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("backend", choices=["sqlite", "postgres", "mariadb"])
    parser.add_argument("--server-workers", type=int, default=4)
    parser.add_argument("--clients", type=int, default=6)
    parser.add_argument("--requests", type=int, default=12)
    options = parser.parse_args()

    migrated_database(options.backend, torture_database_name() + "_wsgi")
    from django.contrib.auth.models import User
    from django.db import connections

    from inventarios.models import Empresa, Producto, Tipo_Pago, Venta

    Empresa.objects.create(nombre="Bodega", valor_cambiario=D(40), serie_factura="A", generar_factura_pospago=True)
    cash = str(Tipo_Pago.objects.create(nombre="Efectivo", tasa_recibo=1).pk)
    product = Producto.objects.create(nombre="Harina", costo=D(8), precio=D(10), ganancia=D(2), stock=OPENING_STOCK)
    password = secrets.token_urlsafe(16)
    User.objects.create_superuser("cajera", password=password)
    connections.close_all()

    port = free_port()
    server = serve(options.server_workers, port)
    answers, lock = Counter(), threading.Lock()
    failures = []

    def client(number):
        rng = random.Random(number)
        try:
            till = Till(f"http://127.0.0.1:{port}", "cajera", password)
        except Exception as error:  # counted as a failed request
            with lock:
                answers["login failed"] += 1
                failures.append(repr(error))
            return
        for _ in range(options.requests):
            kind = "sale" if rng.random() < 0.6 else "product edit"
            status, body = till.sell(str(product.pk), cash) if kind == "sale" else till.edit(product.pk, rng)
            with lock:
                answers[kind, status] += 1
                if status != 302 and len(failures) < 3:
                    failures.append(f"{kind} {status}: {body[:300]}")

    started = time.monotonic()
    clients = [threading.Thread(target=client, args=(n,)) for n in range(options.clients)]
    for thread in clients:
        thread.start()
    for thread in clients:
        thread.join()
    elapsed = time.monotonic() - started
    server.terminate()
    server.wait(timeout=30)

    sold = answers["sale", 302]
    product.refresh_from_db()
    stored = Venta.objects.count()
    owing = Venta.objects.exclude(deuda=0).count()
    invoices = sorted(Venta.objects.filter(documento="Factura").values_list("corr_factura", flat=True))
    figures = {
        "sales accepted": sold, "product edits accepted": answers["product edit", 302],
        "requests refused": sum(n for key, n in answers.items() if key == "login failed" or key[1] != 302),
        "sales stored": stored, "stock": product.stock, "expected stock": OPENING_STOCK - sold,
        "sales owing": owing, "invoices": len(invoices),
    }
    sound = (figures["requests refused"] == 0 and stored == sold and product.stock == OPENING_STOCK - sold
             and owing == 0 and invoices == list(range(1, sold + 1)))
    print(f"wsgi {options.backend}: gunicorn {options.server_workers} workers, {options.clients} clients, "
          f"{elapsed:.1f} s: " + ", ".join(f"{key} {value}" for key, value in figures.items())
          + (" (as it must)" if sound else " (WRONG)"))
    for text in failures:
        print("  " + text.replace("\n", " "))
    connections.close_all()
    return 0 if sound else 1


if __name__ == "__main__":
    sys.exit(main())
