"""A failure at any statement of a shop operation that calls sender_control loses nothing.

Each operation is run with its first statement failing, then its second, and so on, until
a run reaches its end without reaching the failing statement: that last run is the clean one and
tells how many statements the operation makes. After every failed run every inventarios table
holds exactly the rows it held before, so the failed runs all start from the same shop.
"""

import io
import re
from decimal import Decimal

import pytest
from django.core.management import CommandError, call_command
from django.db import connection

from support.fakehost import InjectedFault

pytestmark = pytest.mark.django_db(transaction=True)
D = Decimal

# Reads, writes and the savepoints of nested transactions; the outermost commit and rollback are
# the connection's own calls, not statements.
STATEMENT = re.compile(r"\s*(SELECT|INSERT|UPDATE|DELETE|SAVEPOINT|RELEASE|ROLLBACK)\b", re.IGNORECASE)
WRITE = ("INSERT", "UPDATE", "DELETE")


class FailingStatement:
    """A statement wrapper that counts the statements and makes the nth one fail."""

    def __init__(self, nth=None):
        self.nth, self.statements, self.writes, self.fired = nth, 0, 0, False

    def __call__(self, execute, sql, params, many, context):
        verb = STATEMENT.match(sql)
        if verb:
            self.statements += 1
            self.writes += verb.group(1).upper() in WRITE
            if self.statements == self.nth:
                self.fired = True
                raise InjectedFault(f"statement {self.nth}: {sql[:60]}")
        return execute(sql, params, many, context)


def dump():
    """Every row of every inventarios table, in key order."""
    tables = sorted(name for name in connection.introspection.table_names() if name.startswith("inventarios_"))
    rows = {}
    with connection.cursor() as cursor:
        for table in tables:
            cursor.execute(f"SELECT * FROM {connection.ops.quote_name(table)} ORDER BY 1")
            rows[table] = cursor.fetchall()
    return rows


# --- the operations: `setup` stores a small shop and answers keys; `act` runs the operation on them ------------

def invoicing_setup():
    from inventarios.models import DetalleVenta, Producto, Venta

    sale = Venta.objects.create(documento="Venta", documento1="Venta")
    product = Producto.objects.create(nombre="Harina")
    for quantity in ("2", "1.5"):
        DetalleVenta.objects.create(venta=sale, producto=product, cantidad=D(quantity), cantidad_real=D(quantity))
    return sale.pk


def invoicing(sale_id):
    from inventarios.models import Venta

    sale = Venta.objects.get(pk=sale_id)
    sale.generar_factura = sale.generar_nota_entrega = True
    sale.save()


def sale_payment_setup():
    from inventarios.models import Tipo_Pago, Venta

    sale = Venta.objects.create(documento="Venta", total=D("100.00"), deuda=D("100.00"), total_mc=D("2.50"),
                                deuda_mc=D("2.50"))
    cash = Tipo_Pago.objects.create(nombre="Efectivo", tasa_recibo=D("1"))
    return sale.pk, cash.pk


def sale_payment(keys):
    """Pays the whole sale with change: the sale is marked for invoicing, numbered and completed."""
    sale_payment_by(keys, D("120"))


def return_setup():
    from inventarios.models import Venta

    Venta.objects.create(documento="Devolucion")  # numbered 000001 as it is stored
    return None


def new_return(_):
    from inventarios.models import Venta

    Venta.objects.create(documento="Devolucion")


def partly_paid_setup():
    from inventarios.models import DetallePago

    keys = sale_payment_setup()
    sale_payment_by(keys, D("30"))
    return DetallePago.objects.get(venta_id=keys[0], tipo_pago_id=keys[1]).pk


def sale_payment_by(keys, tendered):
    from inventarios.models import DetallePago, Tipo_Pago, Venta

    sale_id, cash_id = keys
    DetallePago.objects.create(venta=Venta.objects.get(pk=sale_id), tipo_pago=Tipo_Pago.objects.get(pk=cash_id),
                               monto_tipo_pago=tendered)


def changed_payment(payment_id):
    """A stored part payment is changed to cover the whole sale, which is then settled and completed."""
    from inventarios.models import DetallePago

    payment = DetallePago.objects.get(pk=payment_id)
    payment.monto_tipo_pago = D("100")
    payment.save()


def open_sale_setup():
    """A sale of two lines, the second a stock-moving one, at the products' prices."""
    from django.contrib.auth.models import User

    from inventarios.models import DetalleVenta, IngresoVenta, Producto, Venta

    sale = Venta.objects.create(documento="Venta", concretada=True)
    for kind, quantity in ((DetalleVenta, "2"), (IngresoVenta, "3")):
        product = Producto.objects.get(pk=Producto.objects.create(stock=D("10"), precio=D("10.50")).pk)
        kind.objects.create(venta=sale, producto=product, cantidad=D(quantity), cantidad_fact=D(quantity),
                            precio=product.precio, precio_moneda_cambio=product.precio_moneda_cambio,
                            descuento=D("1.00"))
    return sale.pk, User.objects.create(username="cajera").pk


def invoice_setup():
    """The sale as an invoice an earlier numbering stored."""
    from inventarios.models import Venta

    keys = open_sale_setup()
    Venta.objects.filter(pk=keys[0]).update(documento="Factura", factura="A-000124", serie_factura="A",
                                            corr_factura=124, total=D("60.00"))
    return keys


def voiding(keys):
    from django.contrib.auth.models import User

    from inventarios.models import Venta
    from inventarios.services import void_sale

    sale_id, user_id = keys
    void_sale(Venta.objects.get(pk=sale_id), User.objects.get(pk=user_id))


def sale_line_deletion(keys):
    from inventarios.models import IngresoVenta

    IngresoVenta.objects.filter(venta_id=keys[0]).get().delete()


def purchase_setup():
    from inventarios.models import Compra, Producto, Tipo_Pago

    purchase = Compra.objects.create(uso_moneda_cambio=True, iva=D("12.00"), total=D("300.00"), deuda=D("300.00"))
    product = Producto.objects.create(nombre="Harina", stock=D("10"))
    dollars = Tipo_Pago.objects.create(nombre="Dólares", moneda_cambio=True, tasa_recibo=D("40"))
    return purchase.pk, product.pk, dollars.pk


def purchase_line(keys):
    """A new line of a purchase in the exchange currency: costed, its product's cost and stock stored."""
    from inventarios.models import Compra, DetalleCompra, Producto

    purchase_id, product_id, _ = keys
    DetalleCompra.objects.create(compra=Compra.objects.get(pk=purchase_id),
                                 producto=Producto.objects.get(pk=product_id), cantidad=D("2"),
                                 precio_moneda_cambio=D("11.20"), tasa=D("40.00"))


def stocked_purchase_setup():
    keys = purchase_setup()
    purchase_line(keys)
    return keys


def purchase_line_deletion(keys):
    from inventarios.models import DetalleCompra

    DetalleCompra.objects.get(compra_id=keys[0]).delete()


def purchase_payment(keys):
    """Pays the rest of the purchase: converted, the debt refreshed and the purchase completed."""
    from inventarios.models import Compra, PagoCompra, Tipo_Pago

    purchase_id, _, dollars_id = keys
    PagoCompra.objects.create(compra=Compra.objects.get(pk=purchase_id), tipo_pago=Tipo_Pago.objects.get(pk=dollars_id),
                              monto_tipo_pago=D("-1"), valor_tipo_pago=D("40"))


def catalogue_setup():
    from inventarios.models import Empresa, Precios, Producto

    Empresa.objects.update(precio_otra_moneda=True, ganancia_por_porcentaje=True, descuento_por_porcentaje=True)
    ids = []
    for n in range(2):
        product = Producto.objects.create(costo_moneda_cambio=D("2.00") + n, ganancia=D("25"),
                                          descuento_porcentaje=D("10"))
        for accion in (1, 2):
            Precios.objects.create(producto=product, porcentaje=D("10"), accion=accion)
        ids.append(product.pk)
    return ids


def product_repricing(ids):
    """A product's cost changes: it is priced again and its price-list entries after it."""
    from inventarios.models import Producto

    product = Producto.objects.get(pk=ids[0])
    product.costo_moneda_cambio = D("3.00")
    product.save()


def entry_pricing(ids):
    from inventarios.models import Precios

    entry = Precios.objects.filter(producto_id=ids[0]).order_by("pk").first()
    entry.porcentaje = D("20")
    entry.save()


def quotation_setup():
    from inventarios.models import Cotizacion, Producto

    return Cotizacion.objects.create(cliente="Ana").pk, Producto.objects.create(precio=D("100"), stock=D("5")).pk


def quotation_line(keys):
    from inventarios.models import Cotizacion, DetalleCotizacion, Producto

    quotation_id, product_id = keys
    DetalleCotizacion.objects.create(cotizacion=Cotizacion.objects.get(pk=quotation_id),
                                     producto=Producto.objects.get(pk=product_id), cantidad=D("2"))


CUT = []  # set_rate runs cut after their rate was stored


def daily_rate(ids):
    try:
        call_command("set_rate", "55.5", stdout=io.StringIO(), stderr=io.StringIO())
    except CommandError as said:
        if "is stored, but the prices" not in str(said) or not isinstance(said.__cause__, InjectedFault):
            raise
        CUT.append(str(said))  # the rate and some batches committed: the shop is told
        raise said.__cause__ from None


OPERATIONS = {
    # id: (setup, operation, the functions it runs)
    "invoice-and-delivery-note": (invoicing_setup, invoicing, "facturaN"),
    "number-return": (return_setup, new_return, "facturaN"),
    "sale-payment": (sale_payment_setup, sale_payment, "pagos_ventas concretar_ventas facturaN"),
    "changed-sale-payment": (partly_paid_setup, changed_payment, "pagos_ventas concretar_ventas facturaN"),
    "void-invoice": (invoice_setup, voiding, "ventas_anulada_del update_stocks_del facturaN"),
    "delete-sale-line": (open_sale_setup, sale_line_deletion, "update_stocks_del"),
    "purchase-line": (purchase_setup, purchase_line, "moneda_cambiaria_compras"),
    "delete-purchase-line": (stocked_purchase_setup, purchase_line_deletion, "update_stocks_compra_del"),
    "purchase-payment": (purchase_setup, purchase_payment, "pagos_compras concretar_compras"),
    "reprice-product": (catalogue_setup, product_repricing, "monedas_cambiaria post_productos precios_productos"),
    "price-list-entry": (catalogue_setup, entry_pricing, "precios_productos"),
    "quotation-line": (quotation_setup, quotation_line, "precio_cotizas"),
    "set-rate": (catalogue_setup, daily_rate, "monedas_cambiaria post_productos precios_productos"),
}


def run(operation, keys, nth=None):
    """Runs the operation with its nth statement failing; answers the wrapper that counted."""
    fault = FailingStatement(nth)
    with connection.execute_wrapper(fault):
        try:
            operation(keys)
        except InjectedFault:
            assert fault.fired, "the operation raised a fault that was not injected"
        else:
            assert not fault.fired, f"statement {nth} failed and the operation reported success"
    return fault


# What a run leaves that differs each time it runs: its operations' random keys, and a rate's
# row in the history, of which only the rate is compared (not its key or the time it took effect).
EACH_TIME = {"inventarios_operacion": None, "inventarios_tasacambio": slice(1, 2)}


def as_compared(rows):
    return {table: [row[EACH_TIME[table]] for row in found] if table in EACH_TIME else found
            for table, found in rows.items() if EACH_TIME.get(table, slice(None)) is not None}


def put_back(before):
    """Writes every inventarios table back to `before`: rows added since deleted, columns changed
    since written back (set_rate changes rows of its own tables only, and adds none it needs)."""
    with connection.cursor() as cursor:
        for table, rows in dump().items():
            quoted = connection.ops.quote_name(table)
            cursor.execute(f"SELECT * FROM {quoted} WHERE 1 = 0")
            columns = [connection.ops.quote_name(column[0]) for column in cursor.description]
            kept = {row[0]: row for row in before[table]}
            for row in rows:
                if row[0] not in kept:
                    cursor.execute(f"DELETE FROM {quoted} WHERE {columns[0]} = %s", [row[0]])
                elif row != kept[row[0]]:
                    changed = [n for n, (now, was) in enumerate(zip(row, kept[row[0]])) if now != was]
                    cursor.execute(f"UPDATE {quoted} SET {', '.join(f'{columns[n]} = %s' for n in changed)} "
                                   f"WHERE {columns[0]} = %s", [kept[row[0]][n] for n in changed] + [row[0]])
    assert dump() == before


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_a_failure_at_any_statement_leaves_every_table_as_it_was(company, dollars, name):
    setup, operation, functions = OPERATIONS[name]
    keys = setup()
    before = dump()
    if name == "set-rate":
        # set_rate stores the rate, then the prices a batch a transaction: a run cut after the
        # rate's commit leaves the rate and the company's note of how far its prices are, and says
        # so. Run again, it ends where a run never cut ends.
        run(operation, keys)
        whole = as_compared(dump())
        put_back(before)

    nth = 0
    while True:
        nth += 1
        CUT.clear()
        fault = run(operation, keys, nth)
        if not fault.fired:
            break
        if CUT:
            from inventarios.models import Empresa

            assert Empresa.objects.get().repreciado_hasta is not None, CUT
            run(operation, keys)
            assert as_compared(dump()) == whole, f"{name}: run again after statement {nth} failed"
            put_back(before)
            continue
        after = dump()
        assert after == before, (f"{name}: statement {nth} failed and left changed rows in "
                                 f"{sorted(table for table in before if before[table] != after[table])}")

    clean = fault
    assert clean.statements == nth - 1 and clean.writes > 0
    assert dump() != before, f"{name}: the clean run stored nothing"
    print(f"\n{connection.vendor} {name} ({functions}): {clean.statements} statements ({clean.writes} writes), "
          "each failed once")
