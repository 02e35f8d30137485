"""The daily `set_rate` job: a new rate stored and the whole catalogue repriced at it, or nothing."""

import io
import os
import time
from decimal import ROUND_HALF_EVEN, Decimal

import pytest
from django.core.management import CommandError, call_command

import sender_control_ref
from shop_fixtures import make_catalogue

pytestmark = pytest.mark.django_db
D = Decimal
PLACES = D("0.000001")


def set_rate(rate):
    out, err = io.StringIO(), io.StringIO()
    call_command("set_rate", rate, stdout=out, stderr=err)
    return out.getvalue(), err.getvalue()


@pytest.fixture
def two_currency_shop(company, dollars):
    company.ganancia_por_porcentaje = True
    company.precio_otra_moneda = True
    company.descuento_por_porcentaje = True
    company.save()
    return company


def test_reprices_the_catalogue_at_the_new_rate(two_currency_shop):
    from inventarios.models import Empresa, Precios, Producto

    product = Producto.objects.create(costo_moneda_cambio=D("2.00"), ganancia=D("25"), descuento_porcentaje=D("10"))
    entry = Precios.objects.create(producto=product, porcentaje=D("10"), accion=1)
    local = Producto.objects.create(precio=D("100.00"), omitir_moneda_cambio=True)

    out, err = set_rate("50")

    assert Empresa.objects.get().valor_cambiario == D("50")
    product.refresh_from_db(), entry.refresh_from_db(), local.refresh_from_db()
    assert (product.costo, product.precio_moneda_cambio, product.precio, product.descuento) == (
        D("100"), D("2.5"), D("125"), D("12.5"))
    assert (entry.precio_moneda_cambio, entry.precio) == (D("2.25"), D("112.5"))
    assert (local.precio, local.precio_moneda_cambio) == (D("100"), D("2"))
    assert "2 of 2 products and 1 of 1 price-list entries changed (3 records)" in out
    assert "100% 2/2" in err and err.startswith("\rRepricing [")


def test_the_same_rate_again_changes_nothing(two_currency_shop):
    from inventarios.models import Precios, Producto

    Precios.objects.create(producto=Producto.objects.create(costo_moneda_cambio=D("2.00"), ganancia=D("25")),
                           porcentaje=D("10"), accion=2)
    set_rate("40.00")
    out, _ = set_rate("40.00")
    assert "0 of 1 products and 0 of 1 price-list entries changed (0 records)" in out


def test_a_failure_half_way_stores_nothing(two_currency_shop):
    from django.db.models.signals import pre_save

    from inventarios.models import Empresa, Precios, Producto

    make_catalogue(6)
    before = (list(Producto.objects.order_by("pk").values()), list(Precios.objects.order_by("pk").values()))
    saved = []

    def fail_at_the_tenth_entry(sender, instance, **kwargs):
        saved.append(instance.pk)
        if len(saved) == 10:
            raise RuntimeError("disk full")

    pre_save.connect(fail_at_the_tenth_entry, sender=Precios)
    try:
        with pytest.raises(RuntimeError, match="disk full"):
            set_rate("55.5")
    finally:
        pre_save.disconnect(fail_at_the_tenth_entry, sender=Precios)

    assert Empresa.objects.get().valor_cambiario == D("40")
    assert (list(Producto.objects.order_by("pk").values()), list(Precios.objects.order_by("pk").values())) == before


@pytest.mark.parametrize("rate", ["abc", "0", "-3", "NaN", "Infinity"])
def test_refuses_a_rate_that_is_not_a_positive_number(company, rate):
    from inventarios.models import Empresa

    with pytest.raises(CommandError, match="the rate must be"):
        set_rate(rate)
    assert Empresa.objects.get().valor_cambiario == D("40")


def test_refuses_to_run_without_a_company(db):
    with pytest.raises(CommandError, match="no company record"):
        set_rate("40")


def spot_check(products, sample):
    """The stored prices of sampled products and their entries are what the plain rendering gives."""
    from inventarios.models import Empresa, Precios, Producto, Tipo_Pago

    for before in sample:
        after = Producto.objects.get(pk=before.pk)
        expected = sender_control_ref.monedas_cambiaria(before, Empresa, Tipo_Pago)
        for field in ("precio", "precio_moneda_cambio", "costo", "costo_moneda_cambio", "ganancia", "descuento"):
            want = D(getattr(expected, field)).quantize(PLACES, rounding=ROUND_HALF_EVEN)
            assert getattr(after, field) == want, (before.pk, field)
        for entry in Precios.objects.filter(producto_id=after.pk).select_related("producto"):
            unpriced = Precios(producto=after, porcentaje=entry.porcentaje, accion=entry.accion,
                               precio=D("1"), precio_moneda_cambio=D("1"))
            want = sender_control_ref.precios_productos(unpriced, Empresa)
            assert (entry.precio, entry.precio_moneda_cambio) == (
                D(want.precio).quantize(PLACES), D(want.precio_moneda_cambio).quantize(PLACES)), entry.pk


CATALOGUE = int(os.environ.get("SHOP_CATALOGUE", "0"))


@pytest.mark.parametrize(
    "size",
    [60, pytest.param(CATALOGUE or 10_000, marks=pytest.mark.skipif(
        not CATALOGUE, reason="the full catalogue runs with `make catalogue` (SHOP_CATALOGUE=10000)"))],
    ids=["small", "full"],
)
def test_reprices_a_whole_catalogue_as_the_rendering_does(two_currency_shop, size):
    from inventarios.models import Precios, Producto

    make_catalogue(size)
    step = max(1, size // 25)
    sample = list(Producto.objects.order_by("pk")[::step])

    started = time.perf_counter()
    out, _ = set_rate("42.50")
    elapsed = time.perf_counter() - started

    assert f"of {size} products and " in out and f"of {3 * size} price-list entries" in out
    assert Precios.objects.filter(precio=D("1")).count() == 0
    spot_check(Producto.objects.all(), sample)
    print(f"\nset_rate repriced {size} products and {3 * size} entries in {elapsed:.1f} s")


def test_reprices_at_the_rate_as_stored_not_as_typed(two_currency_shop):
    from inventarios.models import Empresa, Producto

    make_catalogue(12)
    sample = list(Producto.objects.order_by("pk"))
    set_rate("42.1234564")
    assert Empresa.objects.get().valor_cambiario == D("42.123456")
    spot_check(Producto.objects.all(), sample)


def test_the_company_and_each_product_are_read_once(two_currency_shop):
    from django.db import connection
    from django.test.utils import CaptureQueriesContext

    make_catalogue(20)
    with CaptureQueriesContext(connection) as queries:
        set_rate("41")
    company_reads = [q for q in queries.captured_queries if 'FROM "inventarios_empresa"' in q["sql"]
                     or "FROM `inventarios_empresa`" in q["sql"]]
    # The locked read and the re-read of the stored rate; no hook asks again.
    assert len(company_reads) == 2
    # Per product: the currency's places, its update, one read of it as stored for its entries,
    # the entries' query and their three updates. Each product's save is also a savepoint of its
    # own (set and released), which reads and writes no record.
    work = [q for q in queries.captured_queries if not q["sql"].startswith(("SAVEPOINT", "RELEASE SAVEPOINT"))]
    assert len(work) <= 7 * 20 + 10
