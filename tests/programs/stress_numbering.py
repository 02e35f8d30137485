"""Several workers number sales at the same moment; every number must be given once, in order.

    python tests/programs/stress_numbering.py BACKEND [--workers 8] [--sales 50]

BACKEND is sqlite, postgres or mariadb (this machine's servers). The run is made twice on a
database of its own:

- locked: each worker stores its sales (all with a delivery note, two in three with an invoice)
  through the shop's hook, which numbers them under the company lock; every fifth sale is
  rolled back after it was numbered. The invoice and
  delivery-note counters of the stored sales must have no duplicate and no gap.
- unlocked: the same workers call facturaN themselves, with no transaction and no lock. With
  `--unlocked-must-collide` (as `make stress` runs it) they must collide (duplicate delivery
  notes, invoices refused by the unique index), which shows that the locked run can fail; a short
  run on a small machine may not happen to collide, so without it the unlocked run is only shown.

All workers start each sale together, at a barrier, so that every sale is contended. Prints
one line of figures per run and exits 1 when either run did not come out as it must.
"""

import argparse
import multiprocessing
import sys
import time
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "host"), str(ROOT / "tests")]

from support.run_databases import migrated_database, stress_database_name  # noqa: E402  (importable once the path above is set)

ROLLED_BACK_EVERY = 5


class GiveBack(Exception):
    """Rolls a numbered sale back, as a cancelled checkout does."""


def open_sale(product_id, n):
    """A sale with one line that asks for a delivery note and, two times out of three, an invoice."""
    from inventarios.models import DetalleVenta, Venta

    sale = Venta.objects.create()
    DetalleVenta.objects.create(venta=sale, producto_id=product_id, cantidad=1, cantidad_real=1)
    sale.generar_factura = n % 3 != 2
    sale.generar_nota_entrega = True
    return sale


def locked_worker(barrier, product_id, sales):
    from django.db import transaction

    rolled_back = 0
    for n in range(sales):
        barrier.wait()
        try:
            with transaction.atomic():
                open_sale(product_id, n).save()  # the hook numbers it
                if n % ROLLED_BACK_EVERY == ROLLED_BACK_EVERY - 1:
                    raise GiveBack
        except GiveBack:
            rolled_back += 1
    return {"rolled back": rolled_back}


def unlocked_worker(barrier, product_id, sales):
    from django.db import IntegrityError, OperationalError
    from django.db.models.signals import post_save

    import sender_control
    from inventarios.apps import dispatch_uid
    from inventarios.hooks.numbering import number_sale, numbering
    from inventarios.models import DetalleVenta, Empresa, Venta, VentaAnulada

    disconnected = post_save.disconnect(sender=Venta, dispatch_uid=dispatch_uid(number_sale))
    assert disconnected, "the numbering hook was not connected"
    refused = deadlocked = 0
    for n in range(sales):
        barrier.wait()
        sale = open_sale(product_id, n)
        sale.save()
        try:
            with numbering(sale.pk):  # as the shop's hook numbers it, but with no lock
                sender_control.facturaN(sale, Empresa, Venta, VentaAnulada, DetalleVenta)
        except IntegrityError:
            refused += 1
        except OperationalError as error:
            # Colliding unique-index checks can deadlock on MariaDB; one of the two is cancelled.
            if error.args[:1] != (1213,):
                raise
            deadlocked += 1
    return {"refused": refused, "deadlocked": deadlocked}


def run_worker(target, barrier, results, product_id, sales):
    try:
        results.put(("done", target(barrier, product_id, sales)))
    except BaseException as error:  # reported to the parent, which fails the run
        barrier.abort()
        results.put(("error", f"{type(error).__name__}: {error}"))


def counter_faults(counters, first):
    """Duplicates, and the counters missing between the first and the greatest."""
    duplicates = sum(n - 1 for n in Counter(counters).values() if n > 1)
    expected = set(range(first, max(counters, default=first - 1) + 1))
    return duplicates, len(expected - set(counters))


def run(mode, workers, sales, must_collide=True):
    from django.db import connections

    from inventarios.models import DetalleVenta, Empresa, Producto, Venta

    Venta.objects.all().delete()
    Empresa.objects.all().delete()
    Empresa.objects.create(nombre="Bodega", serie_factura="A", inicio_factura=1)
    product_id = Producto.objects.create(nombre="Harina").pk
    connections.close_all()  # every worker opens its own connection

    context = multiprocessing.get_context("fork")
    barrier, results = context.Barrier(workers), context.Queue()
    target = locked_worker if mode == "locked" else unlocked_worker
    started = time.monotonic()
    processes = [context.Process(target=run_worker, args=(target, barrier, results, product_id, sales))
                 for _ in range(workers)]
    for process in processes:
        process.start()
    reports = [results.get(timeout=600) for _ in processes]
    for process in processes:
        process.join()
    elapsed = time.monotonic() - started

    errors = [text for kind, text in reports if kind == "error"]
    totals = Counter()
    for kind, counts in reports:
        if kind == "done":
            totals.update(counts)
    stored = Venta.objects.count()
    invoices = list(Venta.objects.filter(documento="Factura").values_list("serie_factura", "corr_factura"))
    notes = list(Venta.objects.exclude(corr_nota_entrega=None).values_list("corr_nota_entrega", flat=True))
    invoice_duplicates, invoice_gaps = counter_faults([c for s, c in invoices], 1)
    note_duplicates, note_gaps = counter_faults(notes, 1)
    unlined = DetalleVenta.objects.filter(venta__documento="Factura").exclude(cantidad_fact=1).count()
    uninvoiced = Venta.objects.filter(generar_factura=True).exclude(documento="Factura").count()
    figures = dict(
        stored=stored, rolled_back=totals["rolled back"], invoices=len(invoices), invoice_duplicates=invoice_duplicates,
        invoice_gaps=invoice_gaps, refused_invoices=totals["refused"], deadlocks=totals["deadlocked"], delivery_notes=len(notes),
        note_duplicates=note_duplicates, note_gaps=note_gaps, seconds=round(elapsed, 2),
    )
    connections.close_all()
    if errors:
        return False, figures, errors
    if mode == "locked":
        sound = (
            stored == workers * sales - totals["rolled back"] == len(notes)
            and invoice_duplicates == invoice_gaps == note_duplicates == note_gaps == unlined == uninvoiced == 0
            and {s for s, c in invoices} == {"A"}
        )
    else:
        collided = invoice_duplicates + totals["refused"] + totals["deadlocked"] + note_duplicates > 0
        sound = collided or not must_collide
    return sound, figures, errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("backend", choices=["sqlite", "postgres", "mariadb"])
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--sales", type=int, default=50)
    parser.add_argument("--unlocked-must-collide", action="store_true",
                        help="fail unless the run without the lock shows a clash")
    options = parser.parse_args()

    migrated_database(options.backend, stress_database_name())
    all_sound = True
    for mode in ("locked", "unlocked"):
        sound, figures, errors = run(mode, options.workers, options.sales, options.unlocked_must_collide)
        all_sound &= sound
        verdict = "WRONG" if not sound else "as it must" if mode == "locked" or options.unlocked_must_collide else "shown"
        shown = " ".join(f"{key}={value}" for key, value in figures.items())
        print(f"{options.backend} {mode} {options.workers}x{options.sales}: {shown} ({verdict})")
        for error in errors:
            print(f"  worker failed: {error}")
    return 0 if all_sound else 1


if __name__ == "__main__":
    sys.exit(main())
