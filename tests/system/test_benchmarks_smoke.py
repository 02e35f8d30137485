"""Every benchmark scenario still runs, on both implementations, so `make bench` cannot rot."""

import os
import sys
from decimal import Decimal as D

import pytest

import sender_control
import sender_control_ref
from support.differential import namespace
from support.fakehost import exact

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "benchmarks"))

from scenarios import NAMESPACE_FAKES, SCENARIOS  # noqa: E402  (importable once the path above is set)


@pytest.mark.parametrize("name", list(SCENARIOS))
def test_a_scenario_repeats_and_both_implementations_agree(name):
    # Each call must leave the world as it found it, or the timed calls would measure a moving target.
    with namespace(**NAMESPACE_FAKES):
        native, plain = SCENARIOS[name](sender_control), SCENARIOS[name](sender_control_ref)
        first = [exact(native()), exact(plain())]
        again = [exact(native()), exact(plain())]
    assert first[0] == first[1] == again[0] == again[1]


@pytest.mark.django_db
def test_every_flow_runs_through_the_hooks_with_either_implementation():
    import bench_flows
    from inventarios.models import Compra, Venta, VentaAnulada

    rows = bench_flows.measure(list(bench_flows.FLOWS), rounds=1)
    assert [row[0] for row in rows] == list(bench_flows.FLOWS)
    # Both implementations numbered, settled and voided the sales they were handed.
    assert VentaAnulada.objects.count() == 2
    assert Venta.objects.filter(documento="Nota_Credito").count() == 2
    assert Venta.objects.filter(documento="Factura", concretada=True).count() == 2
    assert Compra.objects.filter(concretada=True).count() == 2


@pytest.mark.django_db
def test_the_growing_sales_are_numbered_after_the_copies():
    import bench_scale
    from inventarios.models import Venta

    rows = bench_scale.measure([20, 50], sales=1, show_plans=False)
    assert [(row[0], row[3]) for row in rows] == [(20, 2), (50, 2)]
    assert Venta.objects.filter(serie_factura="A", documento="Factura").count() == 51
    # The numbered sales were rolled back: the copies' counters run 0..50 without a gap.
    assert sorted(Venta.objects.values_list("corr_factura", flat=True)) == list(range(51))


@pytest.mark.django_db
def test_set_rate_is_timed_over_a_small_catalogue():
    import bench_set_rate

    ((size, seconds, per_second),) = bench_set_rate.run([5])
    assert size == 5 and seconds > 0 and per_second > 0


@pytest.mark.django_db
def test_the_swap_reaches_the_hooks_and_is_undone(company):
    # The flows above agree whichever implementation runs, so they cannot show that the swap
    # happened: a stand-in that refuses every call can.
    import swap
    from inventarios.models import Venta

    class Refused(Exception):
        pass

    class Refusing:
        def __getattr__(self, name):
            raise Refused(name)

    with swap.calling(Refusing()), pytest.raises(Refused, match="facturaN"):
        Venta.objects.create(documento="Venta", generar_factura=True)
    assert all(module.sender_control is sender_control for module in swap.hook_modules())
    assert Venta.objects.create(documento="Venta", generar_factura=True).factura == "A-000001"


@pytest.mark.django_db
def test_the_tills_variants_sell_alike_and_the_floors_store_the_same_rows():
    from django.db import connection
    from django.forms.models import model_to_dict
    from django.test.utils import CaptureQueriesContext

    import tills
    from inventarios.models import DetalleVenta, IngresoVenta, Producto, Venta
    from support import sale_flow

    if connection.vendor == "sqlite":
        pytest.skip("the floors lock rows as a database server does: SQLite has no row locks")
    sale_flow.open_shop(products=2)
    products, types = list(Producto.objects.order_by("pk")), sale_flow.payment_types()
    statements = {}
    for name, sell in tills.ALL_VARIANTS.items():
        with CaptureQueriesContext(connection) as queries:
            sell(products, types)
        statements[name] = len(queries)
    tills.check_numbers(connection.vendor)  # all three numbered their invoices in one sequence

    def stored(sale):
        # A sale's rows as the variant stored them, but for the keys, the dates of now and what follows
        # from the sales before it (its number, the stock left).
        def row(record, *apart):
            return {k: v for k, v in model_to_dict(record).items() if k not in ("id", "venta", "fecha_ajuste", *apart)}

        lines = [(row(line, "stock_actual"), IngresoVenta.objects.filter(pk=line.pk).exists()) for line in sale.detalles.order_by("pk")]
        return (row(sale, "fecha_venta", "fecha_modificado", "factura", "corr_factura"), lines,
                [row(payment, "fecha") for payment in sale.pagos.order_by("pk")])

    sales = dict(zip(tills.ALL_VARIANTS, Venta.objects.order_by("pk")))
    assert [sale.factura for sale in sales.values()] == [f"A-{n:06}" for n in range(1, len(sales) + 1)]
    for name, sale in sales.items():
        assert (name, sale.documento, sale.concretada, sale.deuda, sale.deuda_mc) == (name, "Factura", True, 0, 0)
        assert (name, sale.total, sale.total_mc, sale.pagado_mc) == (name, D("42"), D("1.05"), D("1.05"))
    orm, raw = sales[tills.ORM_FLOOR], sales[tills.RAW_FLOOR]
    assert stored(raw) == stored(orm) == stored(sales[tills.RAW_FLOOR_WHOLE]) == stored(sales[tills.ORM_FLOOR_WHOLE])
    # Each variant's lines took 2 of each product; the lines' stock after them says so, in order.
    assert [line.stock_actual for line in DetalleVenta.objects.filter(producto=products[0]).order_by("pk")] == [
        D(10) ** 9 - 2 * n for n in range(1, len(sales) + 1)]
    # The raw floor runs the ORM floor's statements one for one, in each flow, but for the read of the
    # invoice number drawn, which its UPDATE of the numbering row hands back itself (the ORM's
    # update() gives only the rows it changed).
    assert statements[tills.RAW_FLOOR] == statements[tills.ORM_FLOOR] - 1
    assert statements[tills.RAW_FLOOR_WHOLE] == statements[tills.ORM_FLOOR_WHOLE] - 1


def test_the_shop_floor_is_served_over_http_on_every_reachable_database():
    # The short form of `make shop-floor-bench`: a thousand products, a few requests, no targets.
    import subprocess

    run = subprocess.run([sys.executable, os.path.join(ROOT, "benchmarks", "shop_floor.py"), "--sizes", "1000",
                          "--requests", "8"], capture_output=True, text=True, timeout=900)
    assert run.returncode == 0, run.stdout + run.stderr
    rows = [line.split(" | ") for line in run.stdout.splitlines() if line.startswith(("| sqlite", "| postgres",
                                                                                         "| mariadb"))]
    assert "sqlite" in rows[0][0] and all(len(row) == 7 for row in rows), run.stdout
    assert "| 1,000 | new sale |" in run.stdout
