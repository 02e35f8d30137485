"""`facturaN` latency as the stored sales grow: 10^3 to 10^6 invoices already numbered.

The existing sales are copied from one template row by a single INSERT ... SELECT over a
generated series of counters, so a million rows take seconds; the database's statistics are
refreshed after each step. Each new sale is numbered (an invoice and a delivery note) through
the shop's hook, with the module and with the rendering in alternation. The plans of the
maximum queries the numbering runs are printed, so that a plan that scans the table shows.

    python benchmarks/bench_scale.py sqlite 1000 10000 100000 1000000 [--sales 20]
"""

import argparse
import re
import statistics
import sys
import time

from shopdb import open_shop

# The counter columns a copy takes from the series; every other column comes from the template.
COUNTERS = {"corr_factura": "s.n", "corr_nota_entrega": "s.n", "nota_entrega": "s.n"}


def series(vendor):
    if vendor == "postgresql":
        return "(SELECT generate_series(%s::integer, %s::integer) AS n) AS s"
    return "(WITH RECURSIVE c(n) AS (SELECT %s UNION ALL SELECT n + 1 FROM c WHERE n < %s) SELECT n FROM c) AS s"


def grow_to(size, stored):
    """Stores invoices numbered stored+1 .. size in series "A", copies of one template sale."""
    from django.db import connection, transaction

    from inventarios.models import Venta

    if size <= stored:
        return
    template = Venta.objects.filter(documento="Factura").order_by("pk").first()
    columns = [f.column for f in Venta._meta.concrete_fields if not f.primary_key and not f.generated]
    chosen = [COUNTERS.get(column, f"t.{connection.ops.quote_name(column)}") for column in columns]
    table = connection.ops.quote_name(Venta._meta.db_table)
    statement = (f"INSERT INTO {table} ({', '.join(connection.ops.quote_name(c) for c in columns)}) "
                 f"SELECT {', '.join(chosen)} FROM {table} AS t, {series(connection.vendor)} WHERE t.id = %s")
    with transaction.atomic(), connection.cursor() as cursor:
        cursor.execute(statement, [stored + 1, size, template.pk])
    if connection.vendor != "mysql":  # MariaDB keeps its statistics itself; its ANALYZE would commit
        with connection.cursor() as cursor:
            cursor.execute("ANALYZE")


def plans(queries):
    """The plan of each greatest counter the numbering read, as the database explains it: the
    shop reads it as the first counter of its series greatest first (inventarios.stand_ins.Numbering),
    a host that asks Django for it as a MAX aggregate."""
    from django.db import connection

    prefix = "EXPLAIN QUERY PLAN " if connection.vendor == "sqlite" else "EXPLAIN "
    found = []
    with connection.cursor() as cursor:
        for query in queries:
            # The sales' and the voided sales' greatest counters read in one statement, each a
            # scalar subquery of it: each explained on its own.
            read = query["sql"]
            parts = re.findall(r"\((SELECT .*?)\)(?:, |$)", read) if read.startswith("SELECT (SELECT") else [read]
            for sql in parts:
                if "MAX(" not in sql.upper() and not re.search(r"ORDER BY \S+ DESC LIMIT 1$", sql):
                    continue
                cursor.execute(prefix + sql)
                found.append((sql, [" ".join(str(part) for part in row) for row in cursor.fetchall()]))
    return found


def new_sale():
    from inventarios.models import Venta

    return Venta.objects.create(documento="Venta", generar_factura=True, documento1="Venta",
                                generar_nota_entrega=True)


def scans_the_table(plan_lines):
    text = " ".join(plan_lines).upper()
    return "SEQ SCAN" in text or ("SCAN " in text and "INDEX" not in text)


def measure(sizes, sales, show_plans):
    from django.db import connection, transaction
    from django.test.utils import CaptureQueriesContext

    import sender_control
    import sender_control_ref
    from swap import calling
    from inventarios.models import Empresa, Venta, VentaAnulada

    Empresa.objects.create(nombre="Bodega", valor_cambiario=40, serie_factura="A", inicio_factura=1)
    VentaAnulada.objects.create(id=10**9, serie_factura="A", corr_factura=1, corr_nota_entrega=1)
    Venta.objects.create(documento="Factura", serie_factura="A", factura="A-000001", corr_factura=0)
    stored = 0
    rows = []
    for size in sizes:
        grow_to(size, stored)
        stored = size
        spent = {sender_control: [], sender_control_ref: []}
        for _ in range(sales):
            for implementation, times in spent.items():
                with calling(implementation), transaction.atomic():
                    started = time.perf_counter()
                    new_sale()
                    times.append(time.perf_counter() - started)
                    transaction.set_rollback(True)  # the counters stay where the table left them
        with CaptureQueriesContext(connection) as queries, transaction.atomic():
            new_sale()
            transaction.set_rollback(True)
        explained = plans(queries.captured_queries)
        if show_plans:
            for sql, plan in explained:
                print(f"-- {size:,} sales: {sql}\n   " + "\n   ".join(plan), file=sys.stderr)
        # The voided sales hold one row here, which a planner rightly reads whole; the sales' own
        # maxima must come from their indexes.
        on_sales = [plan for sql, plan in explained if '"inventarios_venta"' in sql or "`inventarios_venta`" in sql]
        scanning = sum(scans_the_table(plan) for plan in on_sales)
        rows.append((size, statistics.median(spent[sender_control]), statistics.median(spent[sender_control_ref]),
                     len(on_sales), scanning))
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("backend")
    parser.add_argument("sizes", nargs="+", type=int)
    parser.add_argument("--sales", type=int, default=20)
    parser.add_argument("--plans", action="store_true", help="print every maximum query's plan on stderr")
    args = parser.parse_args(argv)
    close = open_shop(args.backend, "bench_perf_scale")
    try:
        for size, native, plain, maxima, scanning in measure(args.sizes, args.sales, args.plans):
            print(f"| {args.backend} | {size:,} | {native * 1e3:.2f} | {plain * 1e3:.2f} | "
                  f"{maxima - scanning} of {maxima} |", flush=True)
    finally:
        close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
