"""`make shop-floor-bench`: the till over HTTP on a big catalogue, as a cashier uses it.

    python benchmarks/shop_floor.py [--backends sqlite,postgres,mariadb] [--sizes 1000,100000]
                                    [--requests 400] [--targets]

For each database (a run database of its own, named after SHOP_TEST_DB_NAME and dropped at the
end) the catalogue grows to each size in turn: products with Spanish names and 13-digit codes,
three price-list entries each, stored in bulk and then priced by set_rate. The shop is served by
gunicorn (two workers, debug off) and a cashier with the right to sell, logged in, asks for what
cashiers type (search), for a scanned code (scan), and rings up sales: five scans, the sale posted
and its receipt. Prints the p50 and p99 of each in milliseconds and the machine's load. With
--targets, the largest size must meet the shop's targets (search p99 15 ms on PostgreSQL and
MariaDB, 25 ms on SQLite; scan 8 ms; a sale with its scans and receipt 90 ms), or it exits 1.
"""

import argparse
import http.cookiejar
import itertools
import json
import os
import random
import secrets
import subprocess
import sys
import time
import urllib.parse
import urllib.request
import uuid
from decimal import ROUND_UP, Decimal as D
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "host"), str(ROOT / "tests"), str(ROOT / "tests" / "programs")]

from support.run_databases import _base, drop_database, migrated_database  # noqa: E402
from wsgi_tills import free_port, serve  # noqa: E402

TARGETS = {"search": {"sqlite": 25, "postgres": 15, "mariadb": 15}, "scan": 8, "sale": 90}
KINDS = ["Harina de maíz", "Harina de trigo", "Arroz", "Azúcar", "Café molido", "Aceite de girasol", "Ron añejo",
         "Jabón azul", "Champú", "Atún en aceite", "Leche en polvo", "Pasta larga", "Queso blanco", "Sardinas",
         "Mantequilla", "Galletas", "Refresco", "Cerveza", "Detergente", "Papel higiénico", "Salsa de tomate",
         "Mayonesa", "Caraotas negras", "Lentejas", "Avena", "Cereal azucarado", "Chocolate", "Té negro",
         "Vinagre", "Sal", "Pan de sándwich", "Mortadela", "Jamón", "Yogur", "Jugo de naranja", "Agua mineral",
         "Crema dental", "Desodorante", "Suavizante", "Cloro"]
BRANDS = ["PAN", "Juana", "Mary", "Montalbán", "Santa Teresa", "Cacique", "Las Llaves", "Diana", "Mavesa",
          "Caroní", "Tres Coronas", "Robin Hood", "Primor", "Polar", "Nestlé", "Savoy", "Plumrose", "Margarita",
          "Ávila", "Fama de América", "Cocosette", "Maltín", "Colgate", "Ace", "Nevada"]
SIZES = ["1 kg", "500 g", "250 g", "2 kg", "1 L", "2 L", "355 ml", "900 g", "4 unidades", "12 unidades"]
VARIANTS = ["", "tradicional", "light", "familiar", "económico", "premium", "integral", "con sal", "sin sal", "extra"]
# The back office's pages that once listed the whole catalogue or read a record a row.
BACK_OFFICE = {
    "new sale": "/admin/inventarios/venta/add/", "new purchase": "/admin/inventarios/compra/add/",
    "new price-list entry": "/admin/inventarios/precios/add/", "new quotation": "/admin/inventarios/cotizacion/add/",
    "products": "/admin/inventarios/producto/", "price-list entries": "/admin/inventarios/precios/",
    "sales": "/admin/inventarios/venta/", "product picker, \"harina maiz\"":
        "/admin/autocomplete/?app_label=inventarios&model_name=detalleventa&field_name=producto&term=harina+maiz",
}
# What cashiers type: words in any order, without accents, a word's start, a brand.
SEARCHES = ["harina maiz", "maiz harina", "harina de maíz", "cafe", "ron", "jabon azul", "aceite", "arroz",
            "atun", "azucar montalban", "leche polvo", "pasta", "queso", "champu", "caraotas", "te negro",
            "santa teresa", "galletas cocosette", "cerveza polar", "papel higienico"]


def names():
    rows = [" ".join(part for part in row if part) for row in itertools.product(KINDS, BRANDS, SIZES, VARIANTS)]
    random.Random(7).shuffle(rows)
    return rows


def code(n):
    return f"759{n:010d}"


def grow_catalogue(have, size, catalogue_names, batch=5000):
    """The catalogue from `have` products to `size`, stored in bulk, then priced by set_rate."""
    from inventarios.models import Precios, Producto
    from inventarios.repricing import Repricing

    for first in range(have, size, batch):
        products = Producto.objects.bulk_create(
            Producto(nombre=catalogue_names[n % len(catalogue_names)], codigo=code(n),
                     costo_moneda_cambio=D(n % 89 + 4) / 4, ganancia=D(30), stock=D(10) ** 6)
            for n in range(first, min(size, first + batch)))
        Precios.objects.bulk_create(Precios(producto=product, nombre=name, porcentaje=D(5 * k), accion=k)
                                    for product in products
                                    for k, name in ((1, "Al mayor"), (2, "Detal"), (1, "Empleados")))
    job = Repricing(D(40))
    job.read_and_price() and job.store()


class Cashier:
    """A browser logged in as a cashier: its cookies and its CSRF token."""

    def __init__(self, base, user, password):
        self.base, self.jar = base, http.cookiejar.CookieJar()
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(self.jar))
        self.open("/admin/login/")
        fields = {"username": user, "password": password, "next": "/till/",
                  "csrfmiddlewaretoken": self.cookie("csrftoken")}
        self.open("/admin/login/", data=urllib.parse.urlencode(fields).encode())
        if self.cookie("sessionid") is None:
            raise RuntimeError("the shop refused the cashier's login")

    def page(self, path):
        """The page's size in bytes and the median of five loads, in ms."""
        times = []
        for _ in range(5):
            started = time.perf_counter()
            size = len(self.open(path))
            times.append((time.perf_counter() - started) * 1000)
        return size, sorted(times)[2]

    def cookie(self, name):
        return next((cookie.value for cookie in self.jar if cookie.name == name), None)

    def open(self, path, data=None, headers=None):
        request = urllib.request.Request(self.base + path, data=data, headers={"Referer": self.base + path,
                                                                                **(headers or {})})
        with self.opener.open(request, timeout=120) as response:
            return response.read()

    def get_json(self, path):
        return json.loads(self.open(path))

    def find(self, text):
        return self.get_json("/till/productos/?q=" + urllib.parse.quote(text))["products"]

    def sell(self, products):
        total = sum(D(product["price"]) for product in products).quantize(D("0.01"), rounding=ROUND_UP)
        posted = {"lines": [{"product": product["id"], "quantity": "1"} for product in products],
                  "payments": [{"type": self.cash, "amount": str(total)}], "document": "Factura",
                  "key": str(uuid.uuid4())}  # the key the page draws for each sale
        answer = json.loads(self.open("/till/cobrar/", data=json.dumps(posted).encode(),
                                      headers={"Content-Type": "application/json",
                                               "X-CSRFToken": self.cookie("csrftoken")}))
        return self.open(answer["receipt"])


def timed(step):
    started = time.perf_counter()
    step()
    return (time.perf_counter() - started) * 1000


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def measure(cashier, size, requests, rng):
    codes = [code(rng.randrange(size)) for _ in range(requests * 5)]
    for text in SEARCHES[:10] + codes[:10]:  # each worker loads its code and warms its connection
        cashier.find(text)
    searches = [timed(lambda text=SEARCHES[n % len(SEARCHES)]: cashier.find(text)) for n in range(requests)]
    scans = [timed(lambda text=text: cashier.find(text)) for text in codes[:requests]]

    def sale(start):
        cashier.sell([cashier.find(text)[0] for text in codes[start:start + 5]])

    sales = [timed(lambda start=5 * n: sale(start)) for n in range(max(1, requests // 4))]
    return {"search": searches, "scan": scans, "sale": sales}


def one_backend(backend, sizes, requests, check):
    name = f"{_base()}_floor"
    migrated_database(backend, name)
    from django.contrib.auth.models import Permission, User
    from django.db import connections

    from inventarios import drawer
    from inventarios.models import Caja, Empresa, Tipo_Pago

    Empresa.objects.create(nombre="Bodega", valor_cambiario=D(40), serie_factura="A", generar_factura_pospago=True,
                           precio_otra_moneda=True, ganancia_por_porcentaje=True)
    cash = Tipo_Pago.objects.create(nombre="Efectivo", tasa_recibo=1).pk
    Tipo_Pago.objects.create(nombre="Dólares", moneda_cambio=True, tasa_recibo=D(40))
    password = secrets.token_urlsafe(16)
    user = User.objects.create_user("cajera", password=password, is_staff=True)
    user.user_permissions.set(Permission.objects.filter(codename="add_venta"))
    # The cashier's till is open: a till sells only in an open session.
    drawer.open_till(Caja.objects.create(nombre="Caja 1").pk, user, D(0), D(0))
    User.objects.create_superuser("encargada", password=password)
    catalogue_names, have, rng, failed, pages = names(), 0, random.Random(1), [], []
    try:
        for size in sizes:
            started = time.perf_counter()
            grow_catalogue(have, size, catalogue_names)
            built, have = time.perf_counter() - started, size
            connections.close_all()
            port = free_port()
            server = serve(2, port)
            try:
                cashier = Cashier(f"http://127.0.0.1:{port}", "cajera", password)
                cashier.cash = cash
                load = os.getloadavg()[0]
                figures = measure(cashier, size, requests, rng)
                load = max(load, os.getloadavg()[0])
                manager = Cashier(f"http://127.0.0.1:{port}", "encargada", password)
                pages += [(size, label, *manager.page(path)) for label, path in BACK_OFFICE.items()]
            finally:
                server.terminate()
                server.wait(timeout=30)
            row = [backend, f"{size:,}", f"{built:.0f} s"]
            for kind in ("search", "scan", "sale"):
                p50, p99 = percentile(figures[kind], 0.5), percentile(figures[kind], 0.99)
                target = TARGETS[kind][backend] if kind == "search" else TARGETS[kind]
                row.append(f"{p50:.1f} / {p99:.1f}")
                if check and size == sizes[-1] and p99 > target:
                    failed.append(f"{backend} {kind} p99 {p99:.1f} ms > {target} ms")
            row.append(f"{load:.1f}")
            print("| " + " | ".join(row) + " |", flush=True)
    finally:
        connections.close_all()
        drop_database(backend, name)
    print(f"\nThe back office on {backend} (median of 5 loads):\n\n| products | page | ms | KB |\n|---:|---|---:|---:|")
    for size, label, length, median in pages:
        print(f"| {size:,} | {label} | {median:.0f} | {length / 1024:.0f} |")
    print(flush=True)
    for text in failed:
        print("  target missed: " + text)
    return 1 if failed else 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--backends", default="sqlite,postgres,mariadb")
    parser.add_argument("--sizes", default="1000,100000")
    parser.add_argument("--requests", type=int, default=400)
    parser.add_argument("--targets", action="store_true", help="exit 1 when the largest size misses a target")
    parser.add_argument("--one", help=argparse.SUPPRESS)  # one database, in a process of its own
    options = parser.parse_args(argv)
    sizes = [int(size) for size in options.sizes.split(",")]
    if options.one:
        return one_backend(options.one, sizes, options.requests, options.targets)
    sys.path.insert(0, str(ROOT / "scripts"))
    import database

    print("| database | products | catalogue built in | search p50 / p99 ms | scan p50 / p99 ms "
          "| 5 scans, sale and receipt p50 / p99 ms | load (1 min) |\n|---|---:|---:|---:|---:|---:|---:|", flush=True)
    status = 0
    for backend in options.backends.split(","):
        if backend != "sqlite" and not database.reachable(backend):
            print(f"| {backend} | not reachable: skipped | | | | | |")
            continue
        # Django reads its database once a process: each database in a process of its own.
        status |= subprocess.run([sys.executable, __file__, "--one", backend, "--sizes", options.sizes,
                                  "--requests", str(options.requests), *(["--targets"] if options.targets else [])],
                                 env={**os.environ, "SHOP_DEBUG": "0"}).returncode
    return status


if __name__ == "__main__":
    sys.exit(main())
