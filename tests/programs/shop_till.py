"""A till and a back office in a process of their own, on the database SHOP_DATABASE_URL names,
for what `set_rate` must not stop or lose while it runs. Each action commits on its own.

    python tests/programs/shop_till.py sell PRODUCT QUANTITY      # a new sale and one stock-moving line
    python tests/programs/shop_till.py invoice PRODUCT            # a sale of one unit, invoiced as it is stored
    python tests/programs/shop_till.py till-sale PRODUCT          # ... as the till page posts it, paid in cash
    python tests/programs/shop_till.py cost PRODUCT COST_MC       # the back office costs a product again
    python tests/programs/shop_till.py entry ENTRY PERCENTAGE     # ... and changes a price-list entry
    python tests/programs/shop_till.py product COST_MC            # ... and adds a product with one entry
    python tests/programs/shop_till.py keep-selling sales|lines|till STOP_FILE   # until STOP_FILE exists

Each action prints one line of JSON: the seconds each step took (a step kept waiting by a lock
takes as long as the wait). Tests start it through support.shop_till.
"""

import json
import os
import random
import sys
import time
from decimal import Decimal
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "host")]
os.environ.setdefault("DJANGO_SETTINGS_MODULE", "shop.settings")


def timed(step):
    started = time.perf_counter()
    step()
    return time.perf_counter() - started


def sell(product_id, quantity):
    from inventarios.models import DetalleVenta, Producto, Venta

    sale = []
    created = timed(lambda: sale.append(Venta.objects.create(documento="Venta", documento1="Venta")))
    product = Producto.objects.get(pk=product_id)
    line = timed(lambda: DetalleVenta.objects.create(venta=sale[0], producto=product, cantidad=Decimal(quantity),
                                                     cantidad_real=Decimal(quantity)))
    return {"sale": created, "line": line}


def invoice(product_id):
    """A sale of one unit, invoiced as it is stored (it draws an invoice number)."""
    from inventarios.models import DetalleVenta, Producto, Venta

    def invoiced():
        sale = Venta.objects.create(documento="Venta", documento1="Venta")
        DetalleVenta.objects.create(venta=sale, producto=Producto.objects.get(pk=product_id), cantidad=Decimal(1),
                                    cantidad_real=Decimal(1))
        sale.generar_factura = True
        sale.save()

    return {"invoice": timed(invoiced)}


def till_sale(product_id):
    """One unit of the product sold as the till page posts a sale (inventarios.till.sell), paid in
    cash with twice the price the product shows now plus one: enough at a new rate too, and the
    cash gives the change. What its line was charged, and at which rate."""
    from inventarios.models import DetalleVenta, Producto, Tipo_Pago
    from inventarios.till import INVOICE, Item, Tender, sell

    cash = Tipo_Pago.objects.filter(efectivo=True, moneda_cambio=False).values_list("pk", flat=True).first()
    paid = 2 * Producto.objects.values_list("precio", flat=True).get(pk=product_id) + 1
    sale = sell([Item(int(product_id), Decimal(1))], [Tender(cash, paid)], INVOICE, None)
    line = DetalleVenta.objects.get(venta=sale)
    return {"sale": sale.pk, "price": str(line.precio), "rate": str(line.tasa)}


def cost(product_id, cost_mc):
    from inventarios.models import Producto

    product = Producto.objects.get(pk=product_id)
    product.costo_moneda_cambio = Decimal(cost_mc)
    return {"cost": timed(product.save)}


def entry(entry_id, percentage):
    from inventarios.models import Precios

    record = Precios.objects.get(pk=entry_id)
    record.porcentaje = Decimal(percentage)
    return {"entry": timed(record.save)}


def product(cost_mc):
    from inventarios.models import Precios, Producto

    made = Producto.objects.create(nombre="Nuevo", costo_moneda_cambio=Decimal(cost_mc), ganancia=Decimal("20"))
    Precios.objects.create(producto=made, porcentaje=Decimal("10"), accion=2)
    return {"product": made.pk}


def keep_selling(what, stop_file):
    """New sales (`sales`), new stock-moving lines on one open sale (`lines`, of the first thousand
    products), or whole sales as the till page posts them, one line of a product drawn from the
    whole catalogue paid in cash (`till`), every 20 ms. The longest and the median step."""
    from inventarios.models import DetalleVenta, Producto, Venta
    from inventarios.till import Refused

    products = list(Producto.objects.values_list("pk", flat=True)[:1000])
    if what == "till":
        products = list(Producto.objects.exclude(precio=0).values_list("pk", flat=True))
    sale = Venta.objects.create(documento="Venta", documento1="Venta")
    waits, refused = [], 0
    while not os.path.exists(stop_file):
        if what == "sales":
            waits.append(timed(lambda: Venta.objects.create(documento="Venta", documento1="Venta")))
        elif what == "till":
            product = random.choice(products)
            try:
                waits.append(timed(lambda: till_sale(product)))
            except Refused:
                refused += 1  # the price rose past what was paid: the cashier would take the rest
        else:
            product = Producto.objects.get(pk=random.choice(products))
            waits.append(timed(lambda: DetalleVenta.objects.create(
                venta=sale, producto=product, cantidad=Decimal(1), cantidad_real=Decimal(1))))
        time.sleep(0.02)
    waits.sort()
    return {"longest": max(waits, default=0.0), "median": waits[len(waits) // 2] if waits else 0.0,
            "count": len(waits), "refused": refused}


ACTIONS = {"sell": sell, "invoice": invoice, "till-sale": till_sale, "cost": cost, "entry": entry, "product": product,
           "keep-selling": keep_selling}

if __name__ == "__main__":
    import django

    django.setup()
    action, *arguments = sys.argv[1:]
    from django.db import connection

    # Its database session, by which a test watches it wait for a lock (support.shop_till).
    with connection.cursor() as cursor:
        cursor.execute("SELECT pg_backend_pid()" if connection.vendor == "postgresql" else "SELECT CONNECTION_ID()")
        print("ready", cursor.fetchone()[0], flush=True)
    print(json.dumps(ACTIONS[action](*arguments)), flush=True)
