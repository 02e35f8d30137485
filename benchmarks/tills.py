"""`make tills-bench`: 1 and 8 tills (or those --tills names) selling at once, the shop beside two floors.

    python benchmarks/tills.py [--backends postgres,mariadb] [--tills 1,8] [--seconds 3] [--runs 3]
                               [--variants "shop,ORM floor,raw SQL,till page,..."]

Each till is a process of its own with its own connection. It runs the sale flow in a loop
(tests/support/sale_flow.py: a sale, two lines of two products, a payment in the local currency
and one in the exchange currency that settles the sale, which is then completed and invoiced),
each step one transaction as a till posts it, run through the shop's retry. The catalogue has
1,000 products; each till takes nine products in ten from its own share of them and the tenth
from anywhere, so tills meet on a product now and then.

The two floors store the same rows as each other in the same steps, each step one transaction
through the same retry, taking only the locks a correct till needs (the sale, the product, and
the invoice's numbering row, advanced to draw the number), with no hook, no module call and no
re-read:

- "ORM floor" writes them through Django's ORM with raw saves and `update()`;
- "raw SQL" runs the same statements as literal SQL on the connection's cursor, with the values as
  parameters and the tables and columns taken from the models, built once a process; its UPDATE
  of the numbering row hands back the number drawn itself (RETURNING, or on MariaDB
  LAST_INSERT_ID). It locks FOR NO KEY UPDATE on PostgreSQL and FOR UPDATE on MariaDB.

The till page posts a whole sale at once (inventarios.till.sell): "till page" stores the same two
lines and two payments in one transaction, beside "ORM floor (one transaction)" and "raw SQL (one
transaction)", the floors' same steps run in one transaction each sale. Each flow is told against
the floors of its own flow and against the raw floor step by step.

Every variant numbers its invoices in the one sequence of the shop, and after the run the
invoice numbers of all the sales must be unique and contiguous. A round runs every variant at
every number of tills once, interleaved; `--runs` rounds. Prints, per database, the medians of
the rounds: sales per second, the scaling against one till, each flow's ratio to each floor taken
within each round (and the lowest), the p50 and p99 time of a whole sale, the statements a sale
sends (seen through Django's `execute_wrapper`: data statements and savepoints, not BEGIN and
COMMIT), how long a sale held the invoice's numbering row (from the answer of the statement that
advances it to the commit) and waited for it, the load average of each round, and the targets.
"""

import argparse
import functools
import gc
import multiprocessing
import os
import random
import statistics
import subprocess
import sys
import time
from collections import Counter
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
        NUMBERING.step_ended()


class NumberingWatch:
    """How long each sale waited for the invoice's numbering row and then held it, and how many
    statements it sent, seen through Django's `connection.execute_wrapper`: the statement that
    advances the row (or locks it) waits for it, and the row is held from its answer to the end of
    the step's transaction (the commit: Django's `on_commit`, asked for as the row is taken, tells
    when it returned). Every invoice of the series is drawn under that row, one till at a time, so
    what it is held a sale bounds the sales a second of all the tills together."""

    def __init__(self):
        self.waits, self.holds, self.locked_at, self.released_at, self.statements = [], [], None, None, 0

    def __call__(self, execute, sql, params, many, context):
        self.statements += 1
        if self.locked_at is not None or NUMBERING_TABLE not in sql or not sql.lstrip().startswith(("UPDATE", "SELECT")):
            return execute(sql, params, many, context)
        asked = time.perf_counter()
        try:
            return execute(sql, params, many, context)
        finally:
            self.locked_at = time.perf_counter()
            self.waits.append(self.locked_at - asked)
            from django.db import transaction

            transaction.on_commit(self.committed, using=context["connection"].alias)

    def committed(self):
        self.released_at = time.perf_counter()

    def step_ended(self):
        if self.locked_at is not None:
            released = self.released_at if self.released_at is not None else time.perf_counter()
            self.holds.append(released - self.locked_at)
            self.locked_at = self.released_at = None


NUMBERING = NumberingWatch()
NUMBERING_TABLE = "inventarios_numeracion"


def till_page_sale(products, types):
    """The sale as the till page posts it (inventarios.till.sell): the same two lines and two
    payments, stored and invoiced in one transaction."""
    from inventarios.till import INVOICE, Item, Tender, sell
    from support import sale_flow

    local, exchange = types
    total = sum(2 * product.precio for product in products)
    half = (total / 2).quantize(D("0.01"))
    rest = ((total - half) / sale_flow.RATE + 1).quantize(D("0.01"))
    sell([Item(product.pk, D(2)) for product in products],
         [Tender(local.pk, half), Tender(exchange.pk, rest)], INVOICE, None)
    NUMBERING.step_ended()


def in_steps(steps, whole):
    """Runs the steps each in a transaction of its own, or (`whole`) all in one, through the retry."""
    from inventarios.services import retried

    if whole:
        retried(lambda: [step() for step in steps])
        NUMBERING.step_ended()
    else:
        for step in steps:
            retried(step)
            NUMBERING.step_ended()


def floor_sale(products, types, whole=False):
    """The rows the shop's flow stores, written through the ORM with no hook and no re-read."""
    from django.db import connection
    from django.db.models import F

    from inventarios.locks import for_update
    from inventarios.models import DetallePago, DetalleVenta, Empresa, IngresoVenta, Numeracion, Producto, Venta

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
                # The invoice's numbering row advanced (which locks it) and the number it gives read.
                Numeracion.objects.filter(documento="Factura", serie="A").update(ultimo=F("ultimo") + 1)
                counter = Numeracion.objects.values_list("ultimo", flat=True).get(documento="Factura")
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
    in_steps((create, line(products[0].pk), line(products[1].pk), pay(False), pay(True)), whole)


class RawInsert:
    """An INSERT of one row into a model's table, built once: the columns `given` take the values
    it is handed, in that order, and every other column its field's default, as a raw save stores
    them. A default that is a callable (a date that is now) is drawn again for each row. Hands
    back the new row's key, or None when the key is among the columns given."""

    def __init__(self, model, *given):
        from django.db import connection

        quote, meta = connection.ops.quote_name, model._meta
        fields = [meta.get_field(name) for name in given]
        rest = [field for field in meta.local_concrete_fields
                if field not in fields and field is not meta.pk and not field.generated]
        self.fresh = [field for field in rest if field.has_default() and callable(field.default)]
        fixed = [field for field in rest if field not in self.fresh]
        self.fixed = tuple(field.get_db_prep_save(field.get_default(), connection) for field in fixed)
        columns = ", ".join(quote(field.column) for field in fields + fixed + self.fresh)
        marks = ", ".join(["%s"] * (len(fields) + len(fixed) + len(self.fresh)))
        self.sql = f"INSERT INTO {quote(meta.db_table)} ({columns}) VALUES ({marks})"
        self.keyed = meta.pk not in fields  # the database draws the key
        self.returning = self.keyed and connection.features.can_return_columns_from_insert
        if self.returning:
            self.sql += f" RETURNING {quote(meta.pk.column)}"

    def __call__(self, cursor, *values):
        from django.db import connection

        fresh = tuple(field.get_db_prep_save(field.default(), connection) for field in self.fresh)
        cursor.execute(self.sql, values + self.fixed + fresh)
        if self.returning:
            return cursor.fetchone()[0]
        return cursor.lastrowid if self.keyed else None


class RawStatements:
    """The raw SQL floor's statements, built once a process from the models' tables and columns:
    each the ORM floor's statement of the same step, with its values as parameters."""

    def __init__(self):
        from django.db import connection

        from inventarios.models import DetallePago, DetalleVenta, Empresa, IngresoVenta, Numeracion, Producto, Venta

        quote = connection.ops.quote_name
        # PostgreSQL: no till changes a key, so a line's foreign-key check on a locked row need not wait.
        lock = " FOR NO KEY UPDATE" if connection.features.has_select_for_no_key_update else " FOR UPDATE"

        def table(model):
            return quote(model._meta.db_table)

        def column(model, name):
            return quote(model._meta.get_field(name).column)

        def select(model, *names, key="id"):
            listed = ", ".join(column(model, name) for name in names)
            return f"SELECT {listed} FROM {table(model)} WHERE {column(model, key)} = %s"

        def update(model, *names, key="id"):
            assigned = ", ".join(f"{column(model, name)} = %s" for name in names)
            return f"UPDATE {table(model)} SET {assigned} WHERE {column(model, key)} = %s"

        self.rate = (f"SELECT {column(Empresa, 'valor_cambiario')} FROM {table(Empresa)} "
                     f"ORDER BY {column(Empresa, 'id')} LIMIT 1")
        self.sale = RawInsert(Venta, "documento")
        self.sale_totals = select(Venta, "total", "total_mc", "deuda", "deuda_mc") + lock
        self.product = select(Producto, "stock", "precio", "precio_moneda_cambio") + lock
        self.line = RawInsert(DetalleVenta, "venta", "producto", "cantidad", "cantidad_real", "precio",
                              "precio_moneda_cambio", "tasa", "stock_actual")
        self.stock_moving = RawInsert(IngresoVenta, "detalleventa_ptr")
        stock = column(Producto, "stock")
        self.take_stock = f"UPDATE {table(Producto)} SET {stock} = {stock} - %s WHERE {column(Producto, 'id')} = %s"
        self.totals = update(Venta, "total", "total_mc", "deuda", "deuda_mc")
        self.sale_debts = select(Venta, "total", "total_mc", "deuda", "deuda_mc", "pagado_mc") + lock
        self.payment = RawInsert(DetallePago, "venta", "tipo_pago", "monto_tipo_pago", "monto", "monto_moneda_cambio")
        self.debts = update(Venta, "deuda", "deuda_mc", "pagado_mc")
        # The invoice's numbering row advanced, which locks it, giving the number drawn: RETURNING,
        # or on MariaDB through LAST_INSERT_ID(expr), which the UPDATE's own answer reports.
        last = column(Numeracion, "ultimo")
        advanced = f"LAST_INSERT_ID({last} + 1)" if connection.vendor == "mysql" else f"{last} + 1"
        self.numbering = (f"UPDATE {table(Numeracion)} SET {last} = {advanced} WHERE {column(Numeracion, 'documento')} = %s "
                          f"AND {column(Numeracion, 'serie')} = %s")
        if connection.vendor != "mysql":
            self.numbering += f" RETURNING {last}"
        self.invoice = update(Venta, "documento", "serie_factura", "corr_factura", "factura", "deuda", "deuda_mc",
                              "pagado_mc", "concretada")
        self.invoiced_lines = (f"UPDATE {table(DetalleVenta)} SET {column(DetalleVenta, 'cantidad_fact')} = "
                               f"{column(DetalleVenta, 'cantidad_real')} WHERE {column(DetalleVenta, 'venta')} = %s")


@functools.cache
def raw_statements():
    return RawStatements()


def raw_sale(products, types, whole=False):
    """The ORM floor's rows and steps again, each statement literal SQL on the connection's cursor."""
    from django.db import connection

    assert connection.vendor != "sqlite"
    sql = raw_statements()
    local, exchange = types
    with connection.cursor() as cursor:
        cursor.execute(sql.rate)
        (rate,) = cursor.fetchone()
    held = {}

    def create():
        with connection.cursor() as cursor:
            held["sale"] = sql.sale(cursor, "Venta")

    def line(product_pk):
        def step():
            sale = held["sale"]
            with connection.cursor() as cursor:
                cursor.execute(sql.sale_totals, (sale,))
                total, total_mc, _, _ = cursor.fetchone()
                cursor.execute(sql.product, (product_pk,))
                stock, price, price_mc = cursor.fetchone()
                record = sql.line(cursor, sale, product_pk, D(2), D(2), price, price_mc, rate, stock - 2)
                sql.stock_moving(cursor, record)
                cursor.execute(sql.take_stock, (D(2), product_pk))
                total, total_mc = total + 2 * price, total_mc + 2 * price_mc
                cursor.execute(sql.totals, (total, total_mc, total, total_mc, sale))
        return step

    def pay(settle):
        def step():
            sale = held["sale"]
            with connection.cursor() as cursor:
                cursor.execute(sql.sale_debts, (sale,))
                total, total_mc, debt, debt_mc, paid_mc = cursor.fetchone()
                if settle:
                    sql.payment(cursor, sale, exchange.pk, debt_mc, debt, debt_mc)
                    cursor.execute(sql.numbering, ("Factura", "A"))
                    counter = cursor.lastrowid if connection.vendor == "mysql" else cursor.fetchone()[0]
                    cursor.execute(sql.invoice, ("Factura", "A", counter, f"A-{counter:06d}", D(0), D(0), total_mc,
                                                 True, sale))
                    cursor.execute(sql.invoiced_lines, (sale,))
                else:
                    half = (total / 2).quantize(D("0.01"))
                    sql.payment(cursor, sale, local.pk, half, half, half / rate)
                    cursor.execute(sql.debts, (debt - half, debt_mc - half / rate, paid_mc + half / rate, sale))
        return step

    in_steps((create, line(products[0].pk), line(products[1].pk), pay(False), pay(True)), whole)


SHOP, ORM_FLOOR, RAW_FLOOR = "shop", "ORM floor", "raw SQL"
TILL_PAGE, ORM_FLOOR_WHOLE, RAW_FLOOR_WHOLE = "till page", "ORM floor (one transaction)", "raw SQL (one transaction)"
ALL_VARIANTS = {SHOP: shop_sale, ORM_FLOOR: floor_sale, RAW_FLOOR: raw_sale, TILL_PAGE: till_page_sale,
                ORM_FLOOR_WHOLE: functools.partial(floor_sale, whole=True),
                RAW_FLOOR_WHOLE: functools.partial(raw_sale, whole=True)}
# Each flow beside the floors of the same flow: a sale step by step, and a sale in one transaction.
FLOORS_OF = {SHOP: (ORM_FLOOR, RAW_FLOOR), TILL_PAGE: (ORM_FLOOR_WHOLE, RAW_FLOOR_WHOLE)}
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
    # As the shop's WSGI entry point does once everything is imported (host/shop/wsgi.py): what
    # every sale uses is left out of the collector's full passes. Otherwise a full pass walks it
    # all (40 ms here) at whatever moment the heap crosses its threshold, while this till may be
    # holding the numbering row, and every other till waits for it.
    gc.freeze()
    latencies = []
    with connection.execute_wrapper(NUMBERING):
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
    from inventarios.locks import RETRIES

    sales = len(latencies) + 1  # the sale the deadline cut is counted in the statements too
    results.put((latencies, NUMBERING.waits, NUMBERING.holds, NUMBERING.statements / sales, dict(RETRIES)))


def measure(variant, tills, seconds):
    from django.db import connections

    connections.close_all()
    context = multiprocessing.get_context("fork")
    start, results = context.Barrier(tills), context.Queue()
    processes = [context.Process(target=till, args=(variant, n, tills, seconds, start, results))
                 for n in range(tills)]
    for process in processes:
        process.start()
    latencies, waits, holds, statements, retries = [], [], [], [], Counter()
    for _ in processes:
        till_latencies, till_waits, till_holds, till_statements, till_retries = results.get(timeout=seconds + 300)
        retries.update(till_retries)
        latencies.extend(till_latencies)
        waits.extend(till_waits)
        holds.extend(till_holds)
        statements.append(till_statements)
    for process in processes:
        process.join()
        if process.exitcode != 0:
            raise SystemExit(f"a till of {variant} ended with {process.exitcode}")
    latencies.sort()
    waits.sort()
    holds.sort()
    return {"rate": len(latencies) / seconds, "p50": percentile(latencies, 50), "p99": percentile(latencies, 99),
            "waited": percentile(waits, 50), "waited p99": percentile(waits, 99),
            "held": percentile(holds, 50), "held p99": percentile(holds, 99),
            "statements": statistics.median(statements), "retries": retries}


def percentile(values, p):
    if not values:
        return float("nan")
    return values[min(len(values) - 1, int(len(values) * p / 100))]


FIGURES = ("rate", "p50", "p99", "waited", "waited p99", "held", "held p99", "statements")


def bench(backend, tills_counts, seconds, repeats):
    """Every variant at every number of tills, `repeats` rounds; each round's figures, and its load."""
    from support import sale_flow

    migrated_database(backend, database_name())
    from inventarios.models import Numeracion

    sale_flow.open_shop(PRODUCTS)
    # The invoices' counter starts at none drawn, so the floors number from the first sale on too.
    Numeracion.objects.filter(documento="Factura").update(serie="A", ultimo=0)
    rounds = []
    for _ in range(repeats):
        measured = {"load": os.getloadavg()[0]}
        for n in tills_counts:
            for variant in VARIANTS:
                measured[(variant, n)] = measure(variant, n, seconds)
        measured["load"] = (measured["load"] + os.getloadavg()[0]) / 2
        rounds.append(measured)
    check_numbers(backend)
    return rounds


def check_numbers(backend):
    from inventarios.models import Venta

    counters = sorted(Venta.objects.filter(documento="Factura").values_list("corr_factura", flat=True))
    if counters != list(range(1, len(counters) + 1)):
        raise SystemExit(f"{backend}: the invoice numbers are not unique and contiguous")


def ratio(measured, flow, floor, n):
    return measured[(flow, n)]["rate"] / measured[(floor, n)]["rate"]


def compared(flow):
    """The floors a flow is told against: its own flow's, and the raw floor step by step."""
    return [floor for floor in dict.fromkeys((*FLOORS_OF[flow], RAW_FLOOR)) if floor in VARIANTS]


# The targets, on the till page's flow: its ratio to the raw floor step by step at every number of
# tills on PostgreSQL, and on MariaDB; its p99 and how long it held the numbering row, at the most tills.
TARGETS = {"postgres": 0.55, "mariadb": 0.45}
P99_TARGET, HELD_TARGET = 0.025, 0.0015


def table(backend, rounds, tills_counts):
    most = tills_counts[-1]
    figures = {key: {k: statistics.median(r[key][k] for r in rounds) for k in FIGURES}
               for key in rounds[0] if key != "load"}
    loads = [r["load"] for r in rounds]
    one = {variant: figures[(variant, tills_counts[0])]["rate"] for variant in VARIANTS}
    header = " | ".join(f"{n} till{'s' if n > 1 else ''}" for n in tills_counts)
    lines = [f"{backend}: {len(rounds)} rounds, load average {min(loads):.1f}–{max(loads):.1f}; medians of the rounds, "
             f"each ratio taken within its round (lowest in brackets)", "",
             f"| {backend} | {header} | p50 / p99 at {most} | statements a sale |",
             "|---|" + "---:|" * len(tills_counts) + "---|---:|"]
    for variant in VARIANTS:
        cells = []
        for n in tills_counts:
            rate = figures[(variant, n)]["rate"]
            cells.append(f"{rate:,.0f} ({rate / one[variant]:.1f}×)" if n != tills_counts[0] else f"{rate:,.0f}")
        last = figures[(variant, most)]
        lines.append(f"| {variant}, sales/s | {' | '.join(cells)} | {last['p50'] * 1000:.0f} / {last['p99'] * 1000:.0f} ms "
                     f"| {figures[(variant, tills_counts[0])]['statements']:.0f} |")
    for flow in FLOORS_OF:
        if flow not in VARIANTS:
            continue
        cells = [f"{figures[(flow, n)]['held'] * 1000:.2f} / {figures[(flow, n)]['held p99'] * 1000:.2f} / "
                 f"{figures[(flow, n)]['waited'] * 1000:.2f} / {figures[(flow, n)]['waited p99'] * 1000:.1f} ms"
                 for n in tills_counts]
        lines.append(f"| {flow}, numbering row held p50 / p99, waited for p50 / p99 | {' | '.join(cells)} | | |")
        for floor in compared(flow):
            cells = []
            for n in tills_counts:
                each = [ratio(r, flow, floor, n) for r in rounds]
                cells.append(f"{statistics.median(each):.2f}× ({min(each):.2f}×)")
            lines.append(f"| {flow} ÷ {floor} | {' | '.join(cells)} | | |")
    retried = Counter()
    for measured in rounds:
        for key, value in measured.items():
            if key != "load":
                retried.update({key[0]: sum(value["retries"].values())})
    lines.append("operations run again on a conflict, all rounds: "
                 + ", ".join(f"{variant} {retried[variant]}" for variant in VARIANTS))
    for n_round, measured in enumerate(rounds, 1):
        shown = "; ".join(f"{flow} ÷ {floor} " + " / ".join(f"{ratio(measured, flow, floor, n):.2f}×" for n in tills_counts)
                          for flow in FLOORS_OF if flow in VARIANTS for floor in compared(flow)[-1:])
        lines.append(f"round {n_round}, load {measured['load']:.1f}: {shown}")
    if TILL_PAGE in VARIANTS and RAW_FLOOR in VARIANTS and backend in TARGETS:
        # Judged, as the p99 and the hold are, by the run's figures: the medians of its rounds.
        each = {n: [ratio(r, TILL_PAGE, RAW_FLOOR, n) for r in rounds] for n in tills_counts}
        run = min(statistics.median(ratios) for ratios in each.values())
        worst = min(min(ratios) for ratios in each.values())
        last = figures[(TILL_PAGE, most)]
        checks = [(f"till page ÷ raw SQL ≥ {TARGETS[backend]:.2f}× at {' and '.join(map(str, tills_counts))} tills "
                   f"(the lower median {run:.2f}×, lowest round {worst:.2f}×)", run >= TARGETS[backend]),
                  (f"p99 at {most} tills ≤ {P99_TARGET * 1000:.0f} ms", last["p99"] <= P99_TARGET),
                  (f"numbering row held ≤ {HELD_TARGET * 1000:.1f} ms at {most} tills (p50)", last["held"] <= HELD_TARGET)]
        lines.append("targets: " + "; ".join(f"{text}: {'held' if ok else 'NOT held'}" for text, ok in checks))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--backends", default="postgres,mariadb")
    parser.add_argument("--tills", default="1,8")
    parser.add_argument("--seconds", type=float, default=3)
    parser.add_argument("--runs", type=int, default=3, help="rounds: every variant at every number of tills once each")
    parser.add_argument("--variants", default=",".join(ALL_VARIANTS), help=f"some of {', '.join(ALL_VARIANTS)}, by commas")
    options = parser.parse_args()
    unknown = [name for name in options.variants.split(",") if name not in ALL_VARIANTS]
    if unknown:
        parser.error(f"no variant {', '.join(unknown)}: the variants are {', '.join(ALL_VARIANTS)}")
    VARIANTS.clear()
    VARIANTS.update((name, ALL_VARIANTS[name]) for name in options.variants.split(","))
    sys.path.insert(0, str(ROOT / "scripts"))
    from database import reachable

    tills_counts = [int(n) for n in options.tills.split(",")]
    backends = options.backends.split(",")
    if len(backends) > 1:
        # Each database in a process of its own: Django is set up once a process, on one database.
        print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start; {options.seconds:g} s "
              f"a measurement, {options.runs} rounds, the variants interleaved", flush=True)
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
    rounds = bench(backend, tills_counts, options.seconds, options.runs)
    print("\n" + table(backend, rounds, tills_counts), flush=True)


if __name__ == "__main__":
    os.environ.setdefault("SHOP_DEBUG", "0")
    main()
