"""`make tills-bench`: 1, 2, 4 and 8 tills selling at once, the shop beside the plain-SQL floor.

    python benchmarks/tills.py [--backends postgres,mariadb] [--tills 1,2,4,8] [--seconds 4] [--runs 2]

Each till is a process of its own with its own connection. It runs the sale flow in a loop
(tests/support/sale_flow.py: a sale, two lines of two products, a payment in the local currency
and one in the exchange currency that settles the sale, which is then completed and invoiced),
each step one transaction as a till posts it, run through the shop's retry. The catalogue has
1,000 products; each till takes nine products in ten from its own share of them and the tenth
from anywhere, so tills meet on a product now and then.

The floor writes the same rows with plain statements, one transaction per step, taking only the
locks a correct till needs (the sale, the product, and the invoice numbering row to number), with
no hook, no module call and no re-read. Both variants run for each number of tills, interleaved,
`--runs` times; the figures are the medians. Prints, per database, sales per second, the scaling
against one till, the ratio to the floor and the p50 and p99 time of a whole sale.
"""

import argparse
import multiprocessing
import os
import random
import statistics
import subprocess
import sys
import time
from decimal import Decimal as D
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "host"), str(ROOT / "tests")]

from support.run_databases import migrated_database  # noqa: E402

PRODUCTS = 1000
OWN_SHARE = 0.9


def database_name():
    import re

    base = os.environ.get("SHOP_TEST_DB_NAME") or "test_shop"
    if not re.fullmatch(r"\w+", base):
        raise SystemExit(f"SHOP_TEST_DB_NAME may hold letters, digits and underscores only, not {base!r}")
    return f"{base}_tills"


def till_products(rng, number, tills, products):
    share = len(products) // tills
    own = products[number * share:(number + 1) * share]
    return [rng.choice(own) if rng.random() < OWN_SHARE else rng.choice(products) for _ in range(2)]


def shop_sale(products, types):
    from inventarios.services import retried
    from support import sale_flow

    _, steps = sale_flow.steps(products, types)
    for _, step in steps:
        retried(step)


def floor_sale(products, types):
    """The same rows the shop's flow stores, written with plain statements."""
    from django.db import connection
    from django.db.models import F, Max

    from inventarios.locks import for_update
    from inventarios.models import (
        DetallePago, DetalleVenta, Empresa, IngresoVenta, Numeracion, Producto, Venta, VentaAnulada,
    )

    local, exchange = types
    company = Empresa.objects.get_queryset().first()
    rate = company.valor_cambiario
    sale = Venta(documento="Venta")

    def create():
        sale.pk = None
        sale.save_base(raw=True)  # one INSERT: no hook runs on a raw save

    def line(product_pk):
        def step():
            stored = for_update(Venta).values_list("total", "total_mc", "deuda", "deuda_mc").get(pk=sale.pk)
            stock, price, price_mc = for_update(Producto).values_list("stock", "precio", "precio_moneda_cambio").get(
                pk=product_pk)
            record = DetalleVenta(venta_id=sale.pk, producto_id=product_pk, cantidad=D(2), cantidad_real=D(2),
                                  precio=price, precio_moneda_cambio=price_mc, tasa=rate, stock_actual=stock - 2)
            record.save_base(raw=True)
            IngresoVenta(detalleventa_ptr_id=record.pk).save_base(raw=True, force_insert=True)  # the stock-moving row
            Producto.objects.filter(pk=product_pk).update(stock=F("stock") - 2)
            total, total_mc = stored[0] + 2 * price, stored[1] + 2 * price_mc
            Venta.objects.filter(pk=sale.pk).update(total=total, total_mc=total_mc, deuda=total, deuda_mc=total_mc)
        return step

    def pay(settle):
        def step():
            total, total_mc, debt, debt_mc, paid_mc = for_update(Venta).values_list(
                "total", "total_mc", "deuda", "deuda_mc", "pagado_mc").get(pk=sale.pk)
            if settle:
                payment = DetallePago(venta_id=sale.pk, tipo_pago=exchange, monto_tipo_pago=debt_mc, monto=debt,
                                      monto_moneda_cambio=debt_mc)
                payment.save_base(raw=True)
                list(for_update(Numeracion).filter(documento="Factura").values_list("pk"))
                live = Venta.objects.filter(serie_factura="A").aggregate(n=Max("corr_factura"))["n"] or 0
                voided = VentaAnulada.objects.filter(serie_factura="A").aggregate(n=Max("corr_factura"))["n"] or 0
                counter = max(live, voided) + 1
                Venta.objects.filter(pk=sale.pk).update(
                    documento="Factura", serie_factura="A", corr_factura=counter, factura=f"A-{counter:06d}",
                    deuda=0, deuda_mc=0, pagado_mc=total_mc, concretada=True)
                DetalleVenta.objects.filter(venta_id=sale.pk).update(cantidad_fact=F("cantidad_real"))
            else:
                half = (total / 2).quantize(D("0.01"))
                payment = DetallePago(venta_id=sale.pk, tipo_pago=local, monto_tipo_pago=half, monto=half,
                                      monto_moneda_cambio=half / rate)
                payment.save_base(raw=True)
                Venta.objects.filter(pk=sale.pk).update(deuda=debt - half, deuda_mc=debt_mc - half / rate,
                                                        pagado_mc=paid_mc + half / rate)
        return step

    assert connection.vendor != "sqlite"
    from inventarios.services import retried

    for step in (create, line(products[0].pk), line(products[1].pk), pay(False), pay(True)):
        retried(step)


ALL_VARIANTS = {"shop": shop_sale, "plain SQL": floor_sale}
VARIANTS = dict(ALL_VARIANTS)


def till(variant, number, tills, seconds, start, results):
    from django.db import connection

    from inventarios.models import Producto
    from support import sale_flow

    connection.close()  # a connection of the till's own
    rng = random.Random(number)
    products = list(Producto.objects.order_by("pk"))
    types = sale_flow.payment_types()
    sell = VARIANTS[variant]
    latencies = []
    start.wait()
    began = time.perf_counter()
    deadline = began + seconds
    while True:
        before = time.perf_counter()
        if before >= deadline:
            break
        sell(till_products(rng, number, tills, products), types)
        after = time.perf_counter()
        if after <= deadline:
            latencies.append(after - before)
    results.put(latencies)


def measure(variant, tills, seconds):
    from django.db import connections

    connections.close_all()
    context = multiprocessing.get_context("fork")
    start, results = context.Barrier(tills), context.Queue()
    processes = [context.Process(target=till, args=(variant, n, tills, seconds, start, results))
                 for n in range(tills)]
    for process in processes:
        process.start()
    latencies = []
    for _ in processes:
        latencies.extend(results.get(timeout=seconds + 300))
    for process in processes:
        process.join()
        if process.exitcode != 0:
            raise SystemExit(f"a till of {variant} ended with {process.exitcode}")
    latencies.sort()
    return {"rate": len(latencies) / seconds, "p50": percentile(latencies, 50), "p99": percentile(latencies, 99)}


def percentile(values, p):
    if not values:
        return float("nan")
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def median_of(runs, key):
    return statistics.median(run[key] for run in runs)


def bench(backend, tills_counts, seconds, repeats):
    from support import sale_flow

    migrated_database(backend, database_name())
    sale_flow.open_shop(PRODUCTS)
    runs = {(variant, n): [] for variant in VARIANTS for n in tills_counts}
    for _ in range(repeats):
        for n in tills_counts:
            for variant in VARIANTS:
                runs[(variant, n)].append(measure(variant, n, seconds))
    figures = {key: {k: median_of(value, k) for k in ("rate", "p50", "p99")} for key, value in runs.items()}
    check_numbers(backend)
    return figures


def check_numbers(backend):
    from inventarios.models import Venta

    counters = sorted(Venta.objects.filter(documento="Factura").values_list("corr_factura", flat=True))
    if counters != list(range(1, len(counters) + 1)):
        raise SystemExit(f"{backend}: the invoice numbers are not unique and contiguous")


def table(backend, figures, tills_counts):
    one = {variant: figures[(variant, tills_counts[0])]["rate"] for variant in VARIANTS}
    header = " | ".join(f"{n} till{'s' if n > 1 else ''}" for n in tills_counts)
    lines = [f"| {backend} | {header} | p50 / p99 at {tills_counts[-1]} |",
             "|---|" + "---:|" * len(tills_counts) + "---|"]
    for variant in VARIANTS:
        cells = []
        for n in tills_counts:
            rate = figures[(variant, n)]["rate"]
            cells.append(f"{rate:,.0f} ({rate / one[variant]:.1f}×)" if n != tills_counts[0] else f"{rate:,.0f}")
        last = figures[(variant, tills_counts[-1])]
        lines.append(f"| {variant}, sales/s | {' | '.join(cells)} | {last['p50'] * 1000:.0f} / {last['p99'] * 1000:.0f} ms |")
    if len(VARIANTS) == len(ALL_VARIANTS):
        ratios = [figures[("shop", n)]["rate"] / figures[("plain SQL", n)]["rate"] for n in tills_counts]
        lines.append(f"| shop ÷ floor | {' | '.join(f'{r:.2f}×' for r in ratios)} | |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--backends", default="postgres,mariadb")
    parser.add_argument("--tills", default="1,2,4,8")
    parser.add_argument("--seconds", type=float, default=4)
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--variants", default=",".join(ALL_VARIANTS), help="shop, plain SQL, or both")
    options = parser.parse_args()
    VARIANTS.clear()
    VARIANTS.update((name, ALL_VARIANTS[name]) for name in options.variants.split(","))
    sys.path.insert(0, str(ROOT / "scripts"))
    from database import reachable

    tills_counts = [int(n) for n in options.tills.split(",")]
    backends = options.backends.split(",")
    if len(backends) > 1:
        # Each database in a process of its own: Django is set up once a process, on one database.
        print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start; {options.seconds:g} s "
              f"a measurement, median of {options.runs} interleaved runs", flush=True)
        for backend in backends:
            subprocess.run([sys.executable, __file__, "--backends", backend, "--tills", options.tills,
                            "--seconds", str(options.seconds), "--runs", str(options.runs),
                            "--variants", options.variants], check=True)
        print(f"\nload average {os.getloadavg()[0]:.1f} at the end")
        return
    backend = backends[0]
    if not reachable(backend):
        print(f"{backend}: not reachable, left out")
        return
    figures = bench(backend, tills_counts, options.seconds, options.runs)
    print("\n" + table(backend, figures, tills_counts), flush=True)


if __name__ == "__main__":
    os.environ.setdefault("SHOP_DEBUG", "0")
    main()
