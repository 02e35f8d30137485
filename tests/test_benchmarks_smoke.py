"""Every benchmark scenario still runs, on both implementations, so `make bench` cannot rot."""

import os
import sys

import pytest

import sender_control
import sender_control_ref
from support.differential import namespace
from support.fakehost import exact

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "benchmarks"))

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
