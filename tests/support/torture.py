"""Several tills, the back office and the daily repricing at work on the same rows at once.

    python tests/torture.py BACKEND [--workers 8] [--seconds 60] [--seed N]

BACKEND is sqlite, postgres or mariadb (this machine's servers); the run has a database of its
own, named after SHOP_TEST_DB_NAME. Every worker is a process of its own with its own connection,
and runs, until the time is up, a random mix of the shop's work through its hooks and services on
a few shared products and on the oldest open sales and purchases (so that two tills often pay
one sale at once): sales with lines paid in both currencies, sale-line deletions, returns,
voids, purchases with lines and payments, purchase payments, purchase-line deletions, product
edits in the back office, quotations and set_rate. A worker writes down what an operation did
(the stock it moved, the sale it voided) only once its transaction has committed.

At the end the stored shop is checked against what the workers wrote down:

- stock: each product's stock is its opening stock plus every committed movement;
- adjustments: the special adjustments of each product pair up and add up to the lines deleted;
- sale debt / purchase debt: each debt is the total less the stored payments, in both
  currencies, and no sale is paid beyond its total;
- numbers: every series of document numbers is unique and contiguous from its start;
- voided sales: each voided sale holds what the sale held when it was voided;
- backup: the shop the tills left, backed up and restored into the emptied database, backs up the same again.

Prints the operations run, the retries the shop made, the operations that failed and each
invariant violated, with counts; exits 1 when any operation failed or any invariant is violated.
"""

import argparse
import multiprocessing
import os
import random
import sys
import time
import traceback
from collections import Counter, defaultdict
from decimal import Decimal as D
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "host"), str(ROOT / "tests")]

from support.stress_numbering import migrated_database  # noqa: E402  (importable once the path above is set)

PRODUCTS = 5
OPENING_STOCK = D("100000")
RATE = D("40")
HOT = 3  # the oldest open sales and purchases that payments go to
SALES = ["Venta", "Factura", "Nota_Entrega"]  # the documents that are paid, voided and have lines deleted

# Operation and its weight in the mix.
MIX = {
    "sell": 20, "pay": 24, "delete sale line": 10, "return": 4, "void": 6, "buy": 8, "pay purchase": 8,
    "delete purchase line": 6, "edit product": 8, "quote": 4, "set_rate": 2,
}


def database_name():
    import re

    base = os.environ.get("SHOP_TEST_DB_NAME") or "test_shop"
    if not re.fullmatch(r"\w+", base):
        raise SystemExit(f"SHOP_TEST_DB_NAME may hold letters, digits and underscores only, not {base!r}")
    return f"{base}_torture"


def open_shop():
    """The shared shop every worker works on: a company, two payment types, a few products."""
    from inventarios.models import Empresa, Precios, Producto, Tipo_Pago

    Empresa.objects.create(nombre="Bodega", valor_cambiario=RATE, serie_factura="A", serie_nota_credito="NC",
                           generar_factura_pospago=True)
    Tipo_Pago.objects.create(nombre="Bolívares", tasa_recibo=1)
    Tipo_Pago.objects.create(nombre="Dólares", moneda_cambio=True, tasa_recibo=RATE)
    for n in range(PRODUCTS):
        product = Producto.objects.create(nombre=f"Producto {n}", costo=D(8 + n), precio=D(10 + n),
                                          ganancia=D(2), stock=OPENING_STOCK)
        Precios.objects.create(producto=product, nombre="Mayor", porcentaje=D(5))
    return {p.pk: p.stock for p in Producto.objects.all()}


# Each operation returns what it did, or None when it found nothing to work on. `log` holds
# the stock movements: a list of (product id, change).

def a_product(rng):
    from inventarios.models import Producto

    return Producto.objects.get(pk=rng.choice(list(Producto.objects.values_list("pk", flat=True))))


def lock_products(product_ids, **how):
    """Takes the products' locks in the shop's order, where the shop offers it."""
    from inventarios import services

    lock = getattr(services, "lock_products", None)
    if lock is not None:
        lock(product_ids, **how)


def store_sale(rng, documento, lines):
    from inventarios.models import DetalleVenta, IngresoVenta, Producto, Venta

    sale = Venta.objects.create(documento=documento, generar_nota_entrega=documento == "Venta" and rng.random() < 0.5)
    products = {p.pk: p for p in Producto.objects.filter(pk__in=[pk for pk, _ in lines])}
    lock_products(products)
    total = D(0)
    moves = []
    for pk, quantity in lines:
        product = products[pk]
        kind = rng.choice([DetalleVenta, IngresoVenta])
        kind.objects.create(venta=sale, producto=product, cantidad=quantity, cantidad_real=quantity,
                            precio=product.precio, precio_moneda_cambio=product.precio_moneda_cambio)
        total += quantity * D(10)
        moves.append((pk, -quantity))
    sale.total, sale.total_mc = total, total / RATE
    sale.deuda, sale.deuda_mc = sale.total, sale.total_mc
    sale.save()
    return moves, sale


def op_sell(rng, ids):
    lines = [(rng.choice(ids), D(rng.randint(1, 3))) for _ in range(rng.randint(1, 3))]
    moves, sale = store_sale(rng, "Venta", lines)
    if rng.random() < 0.3:
        pay(rng, sale.pk)
    return {"moves": moves}


def op_return(rng, ids):
    moves, _ = store_sale(rng, "Devolucion", [(rng.choice(ids), D(1))])
    return {"moves": moves}


def hot(rng, query):
    pks = list(query.order_by("pk").values_list("pk", flat=True)[:HOT])
    return rng.choice(pks) if pks else None


def recent(rng, query):
    """One of the last records the query finds, read afresh; None when there is none any more."""
    pks = list(query.order_by("-pk").values_list("pk", flat=True)[:20])
    return query.model.objects.filter(pk=rng.choice(pks)).first() if pks else None


def open_sales():
    from inventarios.models import Venta

    return Venta.objects.filter(deuda__gt=0, documento__in=SALES)


def pay(rng, sale_pk):
    from inventarios.models import DetallePago, Tipo_Pago, Venta

    sale = Venta.objects.filter(pk=sale_pk).first()
    if sale is None:
        return None
    local, exchange = Tipo_Pago.objects.order_by("pk")
    how = rng.choice(["local part", "exchange part", "local all", "exchange all"])
    if how == "local part":
        DetallePago.objects.create(venta=sale, tipo_pago=local, monto_tipo_pago=D(rng.randint(3, 15)))
    elif how == "exchange part":
        DetallePago.objects.create(venta=sale, tipo_pago=exchange, monto_tipo_pago=D("0.25"))
    elif how == "local all":
        DetallePago.objects.create(venta=sale, tipo_pago=local, monto_tipo_pago=D(-1))
    else:
        DetallePago.objects.create(venta=sale, tipo_pago=exchange, monto_tipo_pago=D(10))
    return {}


def op_pay(rng, ids):
    sale_pk = hot(rng, open_sales())
    return None if sale_pk is None else pay(rng, sale_pk)


def op_delete_sale_line(rng, ids):
    from inventarios.models import DetalleVenta

    # A numbered document keeps its lines: only a sale not numbered yet has one put back.
    line = recent(rng, DetalleVenta.objects.filter(venta__documento="Venta", venta__documento1="Venta",
                                                   venta__factura__isnull=True))
    if line is None:
        return None
    deleted, _ = line.delete()
    return {"moves": [(line.producto_id, line.cantidad)] if deleted else [],
            "restored": [(line.producto_id, "venta", line.cantidad)] if deleted else [],
            "trimmed": [line.venta_id] if deleted else []}


def op_void(rng, ids):
    from inventarios import services
    from inventarios.models import Venta

    sale = recent(rng, Venta.objects.filter(documento__in=SALES))
    if sale is None:
        return None
    VOIDED.clear()
    pk = sale.pk  # the deletion clears it
    services.void_sale(sale, None)
    held = VOIDED.pop(pk, None)
    if held is None:  # nothing was voided: the sale was gone by then
        return None
    return {"moves": [(product, quantity) for _, product, quantity in held["lines"]],
            "restored": [(product, "venta", quantity) for _, product, quantity in held["lines"]],
            "voided": held}


# What a sale held when it was voided: read from the database as the sale's deletion begins,
# inside the void's transaction.
VOIDED = {}
SALE_FIELDS = ("factura", "serie_factura", "corr_factura", "nota_entrega", "corr_nota_entrega", "vuelto",
               "concretada", "generar_factura", "generar_nota_entrega", "documento1", "modalidad", "iva")


def note_what_the_sale_held(sender, instance, **kwargs):
    from inventarios.models import DetalleVenta, Venta

    stored = Venta.objects.filter(pk=instance.pk).values(*SALE_FIELDS, "documento").first()
    if stored is None:
        return
    lines = sorted(DetalleVenta.objects.filter(venta_id=instance.pk).values_list("pk", "producto_id", "cantidad"))
    VOIDED[instance.pk] = {"sale": instance.pk, "fields": stored, "lines": lines}


def op_buy(rng, ids):
    from inventarios.models import Compra, DetalleCompra, PagoCompra, Producto, Tipo_Pago

    lines = [(rng.choice(ids), D(rng.randint(1, 4))) for _ in range(rng.randint(1, 2))]
    purchase = Compra.objects.create(proveedor="Mayorista", iva=D(12), uso_moneda_cambio=rng.random() < 0.5)
    lock_products([pk for pk, _ in lines], settings=True)  # its lines cost the products: the settings first
    total = D(0)
    for pk, quantity in lines:
        cost = D(rng.randint(6, 9))
        DetalleCompra.objects.create(compra=purchase, producto=Producto.objects.get(pk=pk), cantidad=quantity,
                                     precio=cost, precio_moneda_cambio=cost * D("1.12") / RATE)
        total += quantity * cost
    purchase.total = purchase.deuda = total
    purchase.save()
    if rng.random() < 0.5:
        PagoCompra.objects.create(compra=purchase, tipo_pago=Tipo_Pago.objects.order_by("pk").first(),
                                  monto_tipo_pago=D(5), valor_tipo_pago=D(1))
    return {"moves": lines}


def op_pay_purchase(rng, ids):
    from inventarios.models import Compra, PagoCompra, Tipo_Pago

    pk = hot(rng, Compra.objects.filter(deuda__gt=0))
    purchase = Compra.objects.filter(pk=pk).first() if pk else None
    if purchase is None:
        return None
    local = Tipo_Pago.objects.order_by("pk").first()
    amount = D(-1) if rng.random() < 0.3 else D(rng.randint(1, 6))
    PagoCompra.objects.create(compra=purchase, tipo_pago=local, monto_tipo_pago=amount, valor_tipo_pago=D(1))
    return {}


def op_delete_purchase_line(rng, ids):
    from inventarios.models import DetalleCompra

    line = recent(rng, DetalleCompra.objects.all())
    if line is None:
        return None
    deleted, _ = line.delete()
    return {"moves": [(line.producto_id, -line.cantidad)] if deleted else [],
            "restored": [(line.producto_id, "compra", line.cantidad)] if deleted else []}


def op_edit_product(rng, ids):
    # As the back office's product page does: the product as read, its margin changed, saved.
    product = a_product(rng)
    product.ganancia = D(rng.randint(1, 4))
    product.descuento_porcentaje = D(rng.randint(0, 5))
    product.save()
    return {}


def op_quote(rng, ids):
    from inventarios.models import Cotizacion, DetalleCotizacion

    quotation = Cotizacion.objects.create(cliente="Cliente")
    products = [a_product(rng) for _ in range(rng.randint(1, 3))]
    # Each line's foreign-key check holds its product (MariaDB: a shared lock) until the end.
    lock_products(product.pk for product in products)
    for product in products:
        DetalleCotizacion.objects.create(cotizacion=quotation, producto=product, cantidad=D(2))
    return {}


def op_set_rate(rng, ids):
    from io import StringIO

    from django.core.management import call_command

    call_command("set_rate", str(RATE + D(rng.randint(-2, 2))), stdout=StringIO(), stderr=StringIO())
    return {}


OPERATIONS = {
    "sell": op_sell, "pay": op_pay, "delete sale line": op_delete_sale_line, "return": op_return,
    "void": op_void, "buy": op_buy, "pay purchase": op_pay_purchase,
    "delete purchase line": op_delete_purchase_line, "edit product": op_edit_product, "quote": op_quote,
    "set_rate": op_set_rate,
}


def run_whole(operation, *args):
    """The operation as the shop runs a till's work: whole, in one transaction that the shop retries on
    a deadlock, where the shop offers that; otherwise each record's save on its own."""
    from inventarios import services

    retried = getattr(services, "retried", None)
    return retried(operation, *args) if retried is not None else operation(*args)


def worker(number, seconds, seed, results):
    from django.db import connection
    from django.db.models.signals import pre_delete

    from inventarios import services
    from inventarios.models import Producto, Venta

    connection.close()  # a connection of the worker's own
    pre_delete.connect(note_what_the_sale_held, sender=Venta)
    rng = random.Random(seed * 1000 + number)
    names, weights = zip(*MIX.items())
    ids = list(Producto.objects.values_list("pk", flat=True))
    from django.core.exceptions import ObjectDoesNotExist, ValidationError

    done, empty, refused, failed, log = Counter(), Counter(), Counter(), Counter(), []
    failures = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        name = rng.choices(names, weights)[0]
        try:
            record = run_whole(OPERATIONS[name], rng, ids)
        except (ObjectDoesNotExist, ValidationError):
            # The sale or purchase was voided or deleted by another till meanwhile, or numbered
            # (a line of it can no longer be put back): the shop refused.
            refused[name] += 1
            continue
        except Exception as error:  # every failure is counted, none ends the worker
            kind = f"{name}: {type(error).__name__}: {str(error).splitlines()[0][:100] if str(error) else ''}"
            failed[kind] += 1
            if len(failures) < 2:
                failures.append(traceback.format_exc(limit=6))
            continue
        if record is None:
            empty[name] += 1
        else:
            done[name] += 1
            log.append(record)  # the transaction has committed
    results.put({"done": done, "empty": empty, "refused": refused, "failed": failed, "log": log, "failures": failures,
                 "retries": getattr(services, "RETRIES", Counter()).copy() if hasattr(services, "RETRIES") else Counter()})


# The checks, each giving a Counter of what it found wrong.

def check_backup():
    """The shop the tills left, backed up and restored into the emptied database, backs up the same again."""
    import tempfile
    from pathlib import Path

    from support.backup import restores_exactly

    with tempfile.TemporaryDirectory() as folder:
        return Counter() if restores_exactly(Path(folder)) else Counter({"backup: restored shop differs from its backup": 1})


def check_stock(opening, logs):
    from inventarios.models import DetalleAjusteEspecial, Producto

    expected = dict(opening)
    restored = defaultdict(D)
    for record in logs:
        for pk, change in record.get("moves", ()):
            expected[pk] += change
        for pk, origin, quantity in record.get("restored", ()):
            restored[pk, origin] += quantity
    found = Counter()
    for product in Producto.objects.all():
        if product.stock != expected[product.pk]:
            found["stock: products off"] += 1
            found["stock: units off (sum of |difference|)"] += int(abs(product.stock - expected[product.pk]))
    adjusted = defaultdict(D)
    pairs = Counter()
    for pk, origin, quantity in DetalleAjusteEspecial.objects.values_list("producto_id", "procedente", "cantidad"):
        if quantity > 0:
            adjusted[pk, origin] += quantity
        pairs[pk, origin] += 1 if quantity > 0 else -1
    for key in set(adjusted) | set(restored):
        if adjusted[key] != restored[key]:
            found["adjustments: (product, origin) not adding up to the lines deleted"] += 1
    found["adjustments: unpaired"] += sum(1 for n in pairs.values() if n)
    return found


def check_debts(logs):
    from django.db.models import F, Sum

    from inventarios import services
    from inventarios.models import Compra, DetallePago, PagoCompra, Venta

    # A sale whose line was deleted after it was paid owes the customer the difference: only the
    # others must never be paid beyond their total.
    trimmed = {pk for record in logs for pk in record.get("trimmed", ())}

    found = Counter()
    # Summed by the database, as the shop sums them, and taken to the places the debts are stored with
    # (SQLite keeps more places in the payments than it shows).
    places = D("0.000001")
    paid, paid_mc = defaultdict(D), defaultdict(D)
    for row in DetallePago.objects.values("venta_id").annotate(
            local=Sum(F("monto") - F("pagovariante")), exchange=Sum(F("monto_moneda_cambio") - F("pagovariante_mc"))):
        paid[row["venta_id"]] = D(row["local"]).quantize(places)
        paid_mc[row["venta_id"]] = D(row["exchange"]).quantize(places)
    for sale in Venta.objects.exclude(documento="Nota_Credito"):
        if sale.deuda != sale.total - paid[sale.pk]:
            found["sale debt: sales whose debt is not the total less the payments"] += 1
        if sale.deuda_mc != sale.total_mc - paid_mc[sale.pk] or sale.pagado_mc != paid_mc[sale.pk]:
            found["sale debt: sales whose exchange debt is not the total less the payments"] += 1
        if paid[sale.pk] > sale.total and sale.pk not in trimmed:
            found["sale debt: sales paid beyond their total"] += 1
        if (sale.total, sale.total_mc) != tuple(services.sale_totals(sale).__dict__.values()):
            found["sale total: sales whose totals are not what their lines are worth"] += 1
    purchase_paid = defaultdict(D)
    for row in PagoCompra.objects.values("compra_id").annotate(local=Sum("monto")):
        purchase_paid[row["compra_id"]] = D(row["local"]).quantize(places)
    for purchase in Compra.objects.all():
        if purchase.deuda != purchase.total - purchase_paid[purchase.pk]:
            found["purchase debt: purchases whose debt is not the total less the payments"] += 1
    return found


def check_numbers():
    from inventarios.models import Empresa, Venta, VentaAnulada

    company = Empresa.objects.get()
    series = defaultdict(list)
    for serie, counter in Venta.objects.filter(documento="Factura").values_list("serie_factura", "corr_factura"):
        series["invoice", serie, company.inicio_factura].append(counter)
    for serie, counter in VentaAnulada.objects.exclude(factura=None).exclude(factura="").values_list(
            "serie_factura", "corr_factura"):
        series["invoice", serie, company.inicio_factura].append(counter)
    for counter in Venta.objects.exclude(corr_nota_entrega=None).values_list("corr_nota_entrega", flat=True):
        series["delivery note", "", 1].append(counter)
    for counter in VentaAnulada.objects.exclude(corr_nota_entrega=None).values_list("corr_nota_entrega", flat=True):
        series["delivery note", "", 1].append(counter)
    for serie, counter in Venta.objects.filter(documento="Nota_Credito").values_list(
            "serie_nota_credito", "corr_nota_credito"):
        series["credit note", serie, company.inicio_nota_credito].append(counter)
    for counter in Venta.objects.filter(documento="Devolucion").values_list("corr_devolucion", flat=True):
        series["return", "", 1].append(counter)
    found = Counter()
    for (kind, _, first), counters in series.items():
        if None in counters:
            found[f"numbers: {kind}s without a number"] += counters.count(None)
            counters = [c for c in counters if c is not None]
        found[f"numbers: {kind} duplicates"] += sum(n - 1 for n in Counter(counters).values())
        found[f"numbers: {kind} gaps"] += len(set(range(first, max(counters, default=first - 1) + 1)) - set(counters))
    return found


def check_voided(logs):
    from inventarios.models import DetalleVentaAnulada, Venta, VentaAnulada

    found = Counter()
    for record in logs:
        held = record.get("voided")
        if held is None:
            continue
        pk = held["sale"]
        kept = VentaAnulada.objects.filter(pk=pk).values(*SALE_FIELDS).first()
        fields = {key: value for key, value in held["fields"].items() if key != "documento"}
        if kept is None or kept != fields:
            found["voided sales: fields not as the sale held them"] += 1
        lines = sorted(DetalleVentaAnulada.objects.filter(ventaanulada_id=pk).values_list("pk", "producto_id", "cantidad"))
        if lines != held["lines"]:
            found["voided sales: lines not as the sale held them"] += 1
        if Venta.objects.filter(pk=pk).exists():
            found["voided sales: still stored as sales"] += 1
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("backend", choices=["sqlite", "postgres", "mariadb"])
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    options = parser.parse_args()

    migrated_database(options.backend, database_name())
    from django.db import connections

    opening = open_shop()
    connections.close_all()

    context = multiprocessing.get_context("fork")
    results = context.Queue()
    started = time.monotonic()
    processes = [context.Process(target=worker, args=(n, options.seconds, options.seed, results))
                 for n in range(options.workers)]
    for process in processes:
        process.start()
    reports = []
    for _ in processes:
        reports.append(results.get(timeout=options.seconds + 300))
    for process in processes:
        process.join()
    elapsed = time.monotonic() - started
    died = sum(1 for process in processes if process.exitcode != 0)

    done, empty, refused, failed, retries, logs = Counter(), Counter(), Counter(), Counter(), Counter(), []
    for report in reports:
        done.update(report["done"])
        refused.update(report["refused"])
        empty.update(report["empty"])
        failed.update(report["failed"])
        retries.update(report["retries"])
        logs.extend(report["log"])
    violations = Counter()
    violations.update(check_stock(opening, logs))
    violations.update(check_debts(logs))
    violations.update(check_numbers())
    violations.update(check_voided(logs))
    violations.update(check_backup())
    violations = +violations

    print(f"torture {options.backend}: {options.workers} workers, {elapsed:.0f} s, seed {options.seed}: "
          f"{sum(done.values())} operations committed, {sum(empty.values())} found nothing to do, "
          f"{sum(refused.values())} refused (the record was gone), {sum(failed.values())} failed, "
          f"{sum(retries.values())} retries, {died} workers died")
    print("  committed: " + ", ".join(f"{key} {n}" for key, n in sorted(done.items())))
    if retries:
        print("  retries: " + ", ".join(f"{key} {n}" for key, n in sorted(retries.items())))
    for kind, n in sorted(failed.items()):
        print(f"  failed: {n} x {kind}")
    for report in reports[:2]:
        for text in report["failures"][:1]:
            print("    " + text.replace("\n", "\n    "))
    if violations:
        for kind, n in sorted(violations.items()):
            print(f"  VIOLATED {kind}: {n}")
    else:
        print("  every invariant holds")
    connections.close_all()
    return 1 if violations or failed or died else 0


if __name__ == "__main__":
    sys.exit(main())
