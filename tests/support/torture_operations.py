"""The torture's shop and its operations: what a till, the back office and the daily repricing
do, each on a few shared products and on the oldest open sales and purchases (tests/programs/torture.py)."""

from decimal import Decimal as D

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
    # At most what it owes as read: another till may have paid meanwhile, and then the shop refuses.
    amount = D(-1) if rng.random() < 0.3 else min(D(rng.randint(1, 6)), purchase.deuda)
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
