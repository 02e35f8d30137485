"""`set_rate` over a catalogue of products with three price-list entries each: seconds, records
repriced per second, where the time goes, and the floor (reading the same rows and writing the
same columns back with no pricing), on one database per process.

    python benchmarks/bench_set_rate.py sqlite 10000 100000 [--profile FILE]
    python benchmarks/bench_set_rate.py postgres 10000 --selling    # a till sells while it runs

With --selling three tills in processes of their own (tests/programs/shop_till.py) sell while
the job runs, each every 20 ms: one creating sales, one storing stock-moving lines of the first
thousand products on an open sale, and one storing whole sales as the till page posts them, a
line of a product drawn from the whole catalogue paid in cash (a product the job is writing, one
it has not reached yet, which the till prices at the new rate itself, or one it is done with).
The longest step of each is printed, and the till's median step beside its longest; then whether
no till was held longer than HELD_AT_MOST, and the machine's load average over the last minute.
"""

import argparse
import io
import os
import sys
import tempfile
import time

from shopdb import open_shop


# The longest a selling till may be held by set_rate at 10^5 products, on a machine with other work
# running (the load average is printed beside it).
HELD_AT_MOST = 0.2


def shop():
    from decimal import Decimal

    from inventarios.models import Empresa, Tipo_Pago

    Empresa.objects.create(nombre="Bodega", valor_cambiario=Decimal("40.00"), ganancia_por_porcentaje=True,
                           precio_otra_moneda=True, descuento_por_porcentaje=True)
    Tipo_Pago.objects.create(nombre="Dólares", moneda_cambio=True, tasa_recibo=Decimal("40.00"), decimales=2)
    Tipo_Pago.objects.create(nombre="Efectivo", efectivo=True, tasa_recibo=Decimal("1"), decimales=2)


def fresh_catalogue(size):
    from django.core.management import call_command
    from django.db import connection

    from inventarios.models import DetallePago, DetalleVenta, Precios, Producto, Venta
    from support.shop_fixtures import make_catalogue

    with connection.cursor() as cursor:
        for model in (DetallePago, DetalleVenta, Venta, Precios, Producto):
            cursor.execute(f"DELETE FROM {connection.ops.quote_name(model._meta.db_table)}")
    make_catalogue(size)
    Producto.objects.update(stock=10 ** 9, mueve_stock=True)  # the till's sales never run out
    # Priced at the shop's rate as a shop's catalogue is, so the till pays what it reads.
    call_command("set_rate", "40.00", stdout=io.StringIO(), stderr=io.StringIO())


def module_seconds():
    """The pricing functions alone, on the catalogue's records already held in memory."""
    from inventarios import repricing

    job = repricing.Repricing(repricing.Decimal("43.10"))
    job.read_and_price()
    catalogue = job.catalogue
    products = [repricing.MemoryRecord(pk=pk, **dict(zip(repricing.PRODUCT_FIELDS, row)))
                for pk, row in catalogue.products.items()]
    entries = [repricing.MemoryRecord(producto=catalogue.links[row[0]], **dict(zip(repricing.ENTRY_FIELDS, row)))
               for row in catalogue.entries.values()]
    monedas, precios = repricing.sender_control.monedas_cambiaria, repricing.sender_control.precios_productos
    company, currencies = catalogue.company_class, catalogue.currency_class
    started = time.perf_counter()
    for product in products:
        monedas(product, company, currencies)
    for entry in entries:
        precios(entry, company)
    return time.perf_counter() - started


def floor_seconds():
    """Reading what the job reads and writing the same price columns back, unchanged, in the
    same statements and one transaction: the database's share, with no pricing at all."""
    from django.db import transaction

    from inventarios import repricing
    from inventarios.models import Precios, Producto

    started = time.perf_counter()
    with transaction.atomic():
        products = repricing.read_rows(Producto, repricing.PRODUCT_FIELDS)
        entries = repricing.read_rows(Precios, repricing.ENTRY_FIELDS)
        repricing.write_columns(Producto, repricing.PRODUCT_PRICES, [
            (row[0], *repricing.prices_of(row[1:], repricing.PRODUCT_FIELDS, repricing.PRODUCT_PRICES))
            for row in products])
        repricing.write_columns(Precios, repricing.ENTRY_PRICES, [
            (row[0], *repricing.prices_of(row[1:], repricing.ENTRY_FIELDS, repricing.ENTRY_PRICES))
            for row in entries])
    return time.perf_counter() - started


def run(sizes, profile=None, details=None, selling=False):
    """(products, seconds, records per second) for each catalogue size, as each is timed; with
    `details` a list, a dict of where the time went is appended to it for each size."""
    import json

    from django.core.management import call_command

    from support import shop_till
    from inventarios.management.commands.set_rate import Command

    shop()
    for n, size in enumerate(sizes):
        fresh_catalogue(size)
        out, command = io.StringIO(), Command()
        rate = f"42.{50 + n}"
        tills, stop_file = {}, os.path.join(tempfile.gettempdir(), f"set_rate_till_{os.getpid()}")
        if selling:
            tills = {what: shop_till.start("keep-selling", what, stop_file) for what in ("sales", "lines", "till")}
            time.sleep(1)
        started = time.perf_counter()
        if profile:
            import cProfile

            cProfile.runctx("call_command(command, rate, stdout=out, stderr=io.StringIO())",
                            globals(), dict(call_command=call_command, command=command, rate=rate, out=out, io=io),
                            profile)
        else:
            call_command(command, rate, stdout=out, stderr=io.StringIO())
        elapsed = time.perf_counter() - started
        waits = {}
        if tills:
            time.sleep(1)
            open(stop_file, "w").close()
            waits = {what: json.loads(till.communicate(timeout=300)[0].splitlines()[-1])
                     for what, till in tills.items()}
            os.unlink(stop_file)
        if details is not None:
            details.append(dict(command.timings, total=elapsed, module=module_seconds(), floor=floor_seconds(),
                                waits=waits, load=os.getloadavg()[0]))
        # Every product and each of its three entries is repriced and stored.
        yield size, elapsed, 4 * size / elapsed


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("backend")
    parser.add_argument("sizes", nargs="+", type=int)
    parser.add_argument("--profile")
    parser.add_argument("--selling", action="store_true", help="a till sells while the job runs (servers only)")
    args = parser.parse_args(argv)
    close = open_shop(args.backend, "bench_perf_set_rate")
    details = []
    try:
        for size, elapsed, rate in run(args.sizes, args.profile, details, args.selling):
            d = details[-1]
            row = (f"| {args.backend} | {size:,} | {3 * size:,} | {elapsed:.2f} | {rate:,.0f} | {d['read']:.2f} | "
                   f"{d['price']:.2f} ({d['module']:.2f}) | {d['lock and check']:.2f} | "
                   f"{d['write']:.2f} ({d.get('longest batch', 0):.3f}) | {d['floor']:.2f} |")
            if d["waits"]:
                waits = d["waits"]
                longest = max(till["longest"] for till in waits.values())
                row += (f" {waits['sales']['longest']:.3f} | {waits['lines']['longest']:.3f} | "
                        f"{waits['till']['longest']:.3f} ({waits['till']['median']:.3f}, {waits['till']['count']}) | "
                        f"{'yes' if longest <= HELD_AT_MOST else 'NO'} | {d['load']:.1f} |")
            print(row, flush=True)
    finally:
        close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
