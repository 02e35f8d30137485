"""`set_rate` over a catalogue of products with three price-list entries each: seconds and
records repriced per second, on one database per process.

    python benchmarks/bench_set_rate.py sqlite 10000 100000 [--profile FILE]
"""

import argparse
import io
import sys
import time

from shopdb import open_shop


def run(sizes, profile=None):
    """(products, seconds, records per second) for each catalogue size, as each is timed."""
    from decimal import Decimal

    from django.core.management import call_command

    from inventarios.models import Empresa, Precios, Producto, Tipo_Pago
    from shop_fixtures import make_catalogue

    Empresa.objects.create(nombre="Bodega", valor_cambiario=Decimal("40.00"), ganancia_por_porcentaje=True,
                           precio_otra_moneda=True, descuento_por_porcentaje=True)
    Tipo_Pago.objects.create(nombre="Dólares", moneda_cambio=True, tasa_recibo=Decimal("40.00"), decimales=2)
    for size in sizes:
        Precios.objects.all().delete()
        Producto.objects.all().delete()
        make_catalogue(size)
        out = io.StringIO()
        started = time.perf_counter()
        if profile:
            import cProfile

            cProfile.runctx("call_command('set_rate', '42.50', stdout=out, stderr=io.StringIO())",
                            globals(), dict(call_command=call_command, out=out, io=io), profile)
        else:
            call_command("set_rate", "42.50", stdout=out, stderr=io.StringIO())
        elapsed = time.perf_counter() - started
        # Every product and each of its three entries is repriced and stored.
        yield size, elapsed, 4 * size / elapsed


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("backend")
    parser.add_argument("sizes", nargs="+", type=int)
    parser.add_argument("--profile")
    args = parser.parse_args(argv)
    close = open_shop(args.backend, "bench_perf_set_rate")
    try:
        for size, elapsed, rate in run(args.sizes, args.profile):
            print(f"| {args.backend} | {size:,} | {3 * size:,} | {elapsed:.1f} | {rate:,.0f} |", flush=True)
    finally:
        close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
