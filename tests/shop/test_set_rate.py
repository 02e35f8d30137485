"""The daily `set_rate` job: a new rate stored and the whole catalogue repriced at it, or nothing."""

import io
import os
import time
from decimal import ROUND_HALF_EVEN, Decimal

import pytest
from django.core.management import CommandError, call_command

import sender_control
import sender_control_ref
from support.shop_fixtures import make_catalogue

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


def test_the_same_rate_again_changes_nothing(two_currency_shop):
    from inventarios.models import Precios, Producto

    Precios.objects.create(producto=Producto.objects.create(costo_moneda_cambio=D("2.00"), ganancia=D("25")),
                           porcentaje=D("10"), accion=2)
    set_rate("40.00")
    out, _ = set_rate("40.00")
    assert "0 of 1 products and 0 of 1 price-list entries changed (0 records)" in out


class FailAtTheTenthEntry:
    """sender_control, but pricing the tenth price-list entry fails."""

    def __init__(self):
        self.entries = 0

    def __getattr__(self, name):
        return getattr(sender_control, name)

    def precios_productos(self, instance, Empresa):
        self.entries += 1
        if self.entries == 10:
            raise RuntimeError("disk full")
        return sender_control.precios_productos(instance, Empresa)


def test_a_failure_while_pricing_stores_nothing(two_currency_shop, monkeypatch):
    from inventarios import repricing
    from inventarios.models import Empresa, Precios, Producto

    make_catalogue(6)
    before = (list(Producto.objects.order_by("pk").values()), list(Precios.objects.order_by("pk").values()))
    monkeypatch.setattr(repricing, "sender_control", FailAtTheTenthEntry())
    with pytest.raises(RuntimeError, match="disk full"):
        set_rate("55.5")

    assert Empresa.objects.get().valor_cambiario == D("40")
    assert (list(Producto.objects.order_by("pk").values()), list(Precios.objects.order_by("pk").values())) == before


def fail_the_second_batch(execute, sql, params, many, context):
    """The first batch's prices are written; writing the second batch's products fails."""
    if sql.startswith("UPDATE") and "inventarios_producto" in sql.split("SET")[0]:
        fail_the_second_batch.updates += 1
        if fail_the_second_batch.updates == 2:
            raise RuntimeError("disk full")
    return execute(sql, params, many, context)


def cut_between_batches(monkeypatch, rate):
    """set_rate at `rate` on 10 products, 4 a batch, cut as it writes the second batch: the
    prices the whole catalogue should end at, the products' keys and what the command said."""
    from django.db import connection, transaction

    from inventarios import repricing
    from inventarios.models import Producto

    monkeypatch.setattr(repricing, "PRODUCTS_PER_BATCH", 4)
    make_catalogue(10)
    with transaction.atomic():
        record_by_record(rate)
        expected = stored_prices()
        transaction.set_rollback(True)
    keys = list(Producto.objects.order_by("pk").values_list("pk", flat=True))
    fail_the_second_batch.updates = 0
    with connection.execute_wrapper(fail_the_second_batch), pytest.raises(CommandError) as cut:
        set_rate(rate)
    return expected, keys, str(cut.value)


@pytest.mark.django_db(transaction=True)
def test_a_run_cut_between_batches_says_so_sells_at_the_new_rate_and_goes_on_when_run_again(
        client, two_currency_shop, cash, monkeypatch, django_user_model):
    from django.db import transaction

    from inventarios import repricing
    from inventarios.locks import company
    from inventarios.models import Empresa, Producto

    expected, keys, said = cut_between_batches(monkeypatch, "55.5")
    # The rate is the shop's from its first commit on, and the company says how far its prices are.
    assert f"the rate 55.5 is stored, but the prices of the products after product {keys[3]} are not" in said
    assert "run set_rate 55.5 again" in said
    stored = Empresa.objects.get()
    assert (stored.valor_cambiario, stored.repreciado_hasta) == (D("55.5"), keys[3])
    now = stored_prices()
    assert now[1][:4] == expected[1][:4] and now[1][4:] != expected[1][4:]
    client.force_login(django_user_model.objects.create_superuser("encargada"))
    page = client.get(f"/admin/inventarios/empresa/{stored.pk}/change/").content.decode()
    assert f"los productos después del {keys[3]} siguen con los de la tasa anterior" in page
    assert "Ejecute set_rate 55.5 otra vez" in page
    # A till asking for its lines' prices is shown, at the new rate, what a sale of them is charged.
    new_price = {row[0]: row[1] for row in expected[1]}
    polled = client.get(f"/till/precios/?ids={keys[0]},{keys[5]}").json()
    assert polled["rate"] == "55.500000"
    assert [D(product["price"]) for product in polled["products"]] == [new_price[keys[0]], new_price[keys[5]]]
    entries = {row[0]: row[2] for row in expected[2]}
    assert [D(entry["price"]) for entry in polled["products"][1]["entries"]] == [
        entries[entry["id"]] for entry in polled["products"][1]["entries"]]
    assert stored_prices() == now  # nothing stored by asking
    # A quotation is priced at them too.
    from inventarios.models import Cotizacion, DetalleCotizacion

    quoted = DetalleCotizacion.objects.create(cotizacion=Cotizacion.objects.create(cliente="Ana"),
                                              producto=Producto.objects.get(pk=keys[5]), cantidad=D("1"))
    assert DetalleCotizacion.objects.get(pk=quoted.pk).precio == new_price[keys[5]]
    assert stored_prices() == now
    # A till refuses, whole, a product whose price at the rate would not fit its field.
    from inventarios.till import INVOICE, Item, Refused, Tender, sell

    as_stored = Producto.objects.get(pk=keys[6]).costo_moneda_cambio
    Producto.objects.filter(pk=keys[6]).update(costo_moneda_cambio=D("100000000000000000"))  # its price from it
    with pytest.raises(Refused) as refused:
        sell([Item(keys[6], D(1))], [Tender(cash.pk, D(1))], INVOICE, None)
    assert refused.value.code == "till.price_beyond_field"
    Producto.objects.filter(pk=keys[6]).update(costo_moneda_cambio=as_stored)
    assert stored_prices() == now
    # Whoever prices a sale line from a product not reached yet prices it at the rate first.
    with transaction.atomic():
        assert repricing.bring_to_the_rate({keys[0]: None, keys[5]: None}, company())
        assert Producto.objects.get(pk=keys[5]).precio == new_price[keys[5]]
        assert not repricing.bring_to_the_rate({keys[5]: None}, company())  # at the rate already
    # The same rate again goes on after the last batch stored, and the catalogue is whole at it.
    out, _ = set_rate("55.5")
    assert "of 10 products" in out
    assert stored_prices() == expected
    assert Empresa.objects.get().repreciado_hasta is None
    assert "no están todos guardados" not in client.get(f"/admin/inventarios/empresa/{stored.pk}/change/").content.decode()


@pytest.mark.django_db(transaction=True)
def test_another_rate_after_a_cut_run_reprices_the_whole_catalogue(two_currency_shop, monkeypatch):
    from django.db import transaction

    from inventarios.models import Empresa

    cut_between_batches(monkeypatch, "55.5")
    with transaction.atomic():
        record_by_record("60")
        expected = stored_prices()
        transaction.set_rollback(True)
    saved_whole(None, Empresa.objects.get(), "60")
    assert stored_prices() == expected
    assert Empresa.objects.get().repreciado_hasta is None


@pytest.mark.parametrize("rate", ["abc", "", "0", "-1", "-3", "0.0000001", "nan", "NaN", "sNaN", "Infinity",
                                  "1e20", "1e400", "99999999999999999999", "1000000000000000000"])
def test_refuses_a_rate_the_rate_field_cannot_keep(two_currency_shop, rate):
    from inventarios.models import Empresa, Precios, Producto

    make_catalogue(3)
    before = (list(Producto.objects.order_by("pk").values()), list(Precios.objects.order_by("pk").values()))
    with pytest.raises(CommandError, match="the rate must be"):
        set_rate(rate)
    assert Empresa.objects.get().valor_cambiario == D("40")
    assert (list(Producto.objects.order_by("pk").values()), list(Precios.objects.order_by("pk").values())) == before


def test_refuses_a_price_the_price_fields_cannot_keep_and_stores_nothing(two_currency_shop):
    from inventarios.models import Empresa, Producto

    product = Producto.objects.create(precio_moneda_cambio=D("99999999999999"))
    with pytest.raises(CommandError, match=f"nothing was stored at the rate .*: product {product.pk}: .* does not fit precio"):
        set_rate("50000")
    assert Empresa.objects.get().valor_cambiario == D("40")
    product.refresh_from_db()
    assert product.precio == D("3999999999999960")


def on_the_company_page(client, company, rate):
    from django.contrib.auth import get_user_model

    client.force_login(get_user_model().objects.create_superuser("dueña", password="x"))
    page = {"nombre": company.nombre, "valor_cambiario": rate, "serie_factura": "A", "inicio_factura": "1",
            "serie_nota_credito": "NC", "inicio_nota_credito": "1", "generar_factura_pospago": "on",
            "ganancia_por_porcentaje": "on", "precio_otra_moneda": "on", "descuento_por_porcentaje": "on"}
    return client.post(f"/admin/inventarios/empresa/{company.pk}/change/", page, follow=True)


def by_the_command(client, company, rate):
    out, err = set_rate(rate)
    assert "2 of 2 products and 1 of 1 price-list entries changed (3 records)" in out
    assert "100% 2/2" in err and err.split("\n")[-2].startswith("\rRepricing [")


def saved_whole(client, company, rate):
    company.valor_cambiario = D(rate)
    company.save()


def saved_in_part(client, company, rate):
    company.valor_cambiario = D(rate)
    company.save(update_fields=["valor_cambiario"])


def updated(client, company, rate):
    type(company).objects.update(valor_cambiario=D(rate))


def updated_in_bulk(client, company, rate):
    company.valor_cambiario = D(rate)
    type(company).objects.bulk_update([company], ["valor_cambiario"])


CHANGES = [by_the_command, on_the_company_page, saved_whole, saved_in_part, updated, updated_in_bulk]


@pytest.mark.parametrize("change", CHANGES, ids=[change.__name__ for change in CHANGES])
def test_a_new_rate_by_any_way_in_reprices_the_catalogue_at_it(client, two_currency_shop, change):
    from inventarios.models import Empresa, Precios, Producto

    product = Producto.objects.create(costo_moneda_cambio=D("2.00"), ganancia=D("25"), descuento_porcentaje=D("10"))
    entry = Precios.objects.create(producto=product, porcentaje=D("10"), accion=1)
    local = Producto.objects.create(precio=D("100.00"), omitir_moneda_cambio=True)

    change(client, Empresa.objects.get(), "50")

    assert Empresa.objects.get().valor_cambiario == D("50")
    product.refresh_from_db(), entry.refresh_from_db(), local.refresh_from_db()
    assert (product.costo, product.precio_moneda_cambio, product.precio, product.descuento) == (
        D("100"), D("2.5"), D("125"), D("12.5"))
    assert (entry.precio_moneda_cambio, entry.precio) == (D("2.25"), D("112.5"))
    assert (local.precio, local.precio_moneda_cambio) == (D("100"), D("2"))


def test_the_pricing_settings_changed_on_the_company_page_reprice_the_catalogue(client, company, dollars):
    from inventarios.models import Producto

    product = Producto.objects.create(costo_moneda_cambio=D("2.00"), ganancia=D("25"))
    assert product.precio == D("0")  # no margin in percent yet: no price from the cost
    on_the_company_page(client, company, "40")
    product.refresh_from_db()
    assert (product.precio_moneda_cambio, product.precio) == (D("2.5"), D("100"))


def test_a_rate_on_the_company_page_at_which_a_price_cannot_be_kept_is_refused_and_stores_nothing(
        client, two_currency_shop):
    from inventarios.models import Empresa, Producto

    product = Producto.objects.create(precio_moneda_cambio=D("99999999999999"))
    response = on_the_company_page(client, two_currency_shop, "50000")
    (message,) = [str(m) for m in response.context["messages"]]
    assert message.startswith(f"a la tasa 50000 un precio del catálogo no cabe en su campo (product {product.pk}: ")
    assert Empresa.objects.get().valor_cambiario == D("40")
    product.refresh_from_db()
    assert product.precio == D("3999999999999960")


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


@pytest.mark.parametrize("rate", ["42.1234567", "42.1234564", "999999999999999999", "123456789012.1234567"],
                         ids=["seven-places", "seven-places-rounding-down", "eighteen-nines", "too-many-digits"])
def test_a_rate_is_stored_as_typed_or_refused_in_one_line(two_currency_shop, rate):
    """The field keeps 6 places (and SQLite 15 significant digits): a rate it would keep rounded is
    refused, as is one that only its prices could not keep."""
    from inventarios.models import Empresa, Producto

    make_catalogue(3)
    before = list(Producto.objects.order_by("pk").values())
    try:
        set_rate(rate)
    except CommandError as refusal:
        assert "\n" not in str(refusal) and rate in str(refusal)
        assert Empresa.objects.get().valor_cambiario == D("40")
        assert list(Producto.objects.order_by("pk").values()) == before
    else:
        assert rate == "999999999999999999" and Empresa.objects.get().valor_cambiario == D(rate)


def test_reads_the_catalogue_twice_then_writes_a_batch_of_products_a_transaction(two_currency_shop):
    from django.db import connection
    from django.test.utils import CaptureQueriesContext

    from inventarios import repricing

    make_catalogue(2500)
    with CaptureQueriesContext(connection) as queries:
        out, _ = set_rate("41")
    assert "2500 of 2500 products and 7500 of 7500 price-list entries changed" in out
    statements = [q["sql"] for q in queries.captured_queries
                  if not q["sql"].startswith(("SAVEPOINT", "RELEASE SAVEPOINT", "BEGIN", "COMMIT"))]
    reads = [sql for sql in statements if sql.startswith("SELECT")]
    writes = [sql for sql in statements if sql.startswith("UPDATE")]
    servers = connection.vendor != "sqlite"
    per_statement = repricing.ROWS_PER_STATEMENT[connection.vendor]
    batches = [min(repricing.PRODUCTS_PER_BATCH, 2500 - first) for first in range(0, 2500, repricing.PRODUCTS_PER_BATCH)]
    # Each batch's products and entries written a thousand rows a statement (fifty thousand on
    # PostgreSQL), and on the servers locked first in as many statements.
    rows = sum(-(-products // per_statement) + -(-3 * products // per_statement) for products in batches)
    # Company, payment types, products and entries to price them; again with the company locked
    # (and how far its prices are), and the rate history's last rate; then each batch reads the
    # company locked, its products and their entries.
    assert len(reads) == 4 + 5 + 1 + 3 * len(batches) + (rows if servers else 0), reads
    assert "inventarios_tasacambio" in reads[9]
    assert sum("FOR " in sql for sql in reads) == ((1 + len(batches) + rows) if servers else 0)
    # The rate first, then each batch's prices and how far the company's prices are.
    assert len(writes) == 1 + rows + len(batches)
    company_writes = [sql for sql in writes if "inventarios_empresa" in sql.split("SET")[0]]
    assert writes[0] == company_writes[0] and "valor_cambiario" in writes[0]
    assert len(company_writes) == 1 + len(batches) and all("repreciado_hasta" in sql for sql in company_writes)
    assert writes[-1] == company_writes[-1]
    # And the new rate's row in the rate history, with the time it took effect.
    inserts = [sql for sql in statements if sql.startswith("INSERT")]
    assert len(inserts) == 1 and "inventarios_tasacambio" in inserts[0]
    # PostgreSQL's statistics of both tables taken again, for the plans of the till's searches.
    analyzed = [sql for sql in statements if sql.startswith("ANALYZE")]
    assert len(analyzed) == (connection.vendor == "postgresql")
    assert len(statements) == len(reads) + len(writes) + len(inserts) + len(analyzed)


class PostgresDeadlock(Exception):
    sqlstate = "40P01"


@pytest.mark.django_db(transaction=True)
@pytest.mark.parametrize("deadlock", [PostgresDeadlock(), Exception(1213, "Deadlock found when trying to get lock")],
                         ids=["postgres", "mariadb"])
def test_a_deadlock_the_database_broke_is_retried_whole(two_currency_shop, monkeypatch, deadlock):
    from django.db import OperationalError, transaction

    from inventarios import locks, repricing
    from inventarios.models import Empresa

    monkeypatch.setattr(locks, "FIRST_PAUSE", 0)

    store_batch, attempts = repricing.Repricing.store_batch, []

    def deadlocked_once(job, *bounds):
        attempts.append(1)
        if len(attempts) == 1:
            store_batch(job, *bounds)  # written, then given up by the database
            raise OperationalError("deadlock detected") from deadlock
        return store_batch(job, *bounds)

    make_catalogue(3)
    monkeypatch.setattr(repricing.Repricing, "store_batch", deadlocked_once)
    out, _ = set_rate("45")
    assert len(attempts) == 2
    assert Empresa.objects.get().valor_cambiario == D("45")
    # The second attempt found the first one's writes undone and wrote every price again.
    assert "3 of 3 products and 9 of 9 price-list entries changed" in out
    # Inside a caller's transaction the job is part of the caller's work: the caller retries it whole.
    attempts.clear()
    with pytest.raises(OperationalError), transaction.atomic():
        set_rate("50")
    assert (len(attempts), Empresa.objects.get().valor_cambiario) == (1, D("45"))


# --- the same prices as saving each record through its hooks ---------------------------------------------------

def record_by_record(rate):
    """The shop's own way, kept as the reference: the rate stored, then every product saved
    through its hooks, one by one, each storing its price-list entries again."""
    from django.db import transaction

    from inventarios.models import Empresa, Producto

    with transaction.atomic():
        company = Empresa.objects.select_for_update().order_by("pk").first()
        company.valor_cambiario = D(rate)
        company.save(update_fields=["valor_cambiario"])
        for product in Producto.objects.order_by("pk"):
            product.save()


def stored_prices():
    from inventarios.models import Empresa, Precios, Producto

    return (
        list(Empresa.objects.values_list("valor_cambiario", flat=True)),
        list(Producto.objects.order_by("pk").values_list(
            "pk", "precio", "precio_moneda_cambio", "costo", "costo_moneda_cambio", "ganancia", "descuento")),
        list(Precios.objects.order_by("pk").values_list("pk", "producto_id", "precio", "precio_moneda_cambio")),
    )


# (cost in the exchange currency, cost): none, usual, one whose profit lands on a tie at the
# seventh place (the database rounds it), and a small one.
COSTS = [(D("0"), D("0")), (D("2.00"), D("80.00")), (D("0.000003"), D("0.000009")), (D("1.00"), D("0.37"))]
PROFITS = [D("0"), D("25"), D("30"), D("50"), D("100"), D("120")]


def rule_catalogue():
    """Products under every pricing rule, each with entries at 0 %, 10 % and 50 %, lowering and raising."""
    from inventarios.models import Precios, Producto

    n = 0
    for left_out in (False, True):
        for cost_mc, cost in COSTS:
            for profit in PROFITS:
                n += 1
                product = Producto.objects.bulk_create([Producto(
                    nombre=f"R{n}", precio=(D("100.00"), D("0.000009"), D("57.35"))[n % 3],
                    precio_moneda_cambio=(D("2.50"), D("1.10"), D("0.000009"))[n % 3 - 1],
                    costo_moneda_cambio=cost_mc, costo=cost, ganancia=profit,
                    descuento_porcentaje=(D("0"), D("15"), D("50"))[n % 3], descuento=D("7"),
                    omitir_moneda_cambio=left_out)])[0]
                Precios.objects.bulk_create(
                    Precios(producto=product, porcentaje=percentage, accion=action, precio=D("80.00"),
                            precio_moneda_cambio=D("3.10"))
                    for percentage in (D("0"), D("10"), D("50")) for action in (1, 2))


COMPANY_FLAGS = ("ganancia_por_porcentaje", "ganancia_por_precio", "precio_otra_moneda", "descuento_por_porcentaje")
SETTINGS = {
    # name: cost rules, margin (not markup), exchange prices kept, discount by percentage
    "everything": (True, False, True, True),
    "margin": (True, True, True, True),
    "local-cost-margin": (True, True, False, False),
    "local-cost-markup": (True, False, False, True),
    "exchange-prices-only": (False, False, True, True),
    "nothing": (False, False, False, False),
}


@pytest.mark.parametrize("rate", ["42.123456", "2", "0.5"])
@pytest.mark.parametrize("settings", list(SETTINGS))
def test_stores_to_the_digit_what_saving_each_record_through_its_hooks_stores(company, dollars, settings, rate):
    from django.db import transaction

    from inventarios.models import Empresa

    Empresa.objects.update(**dict(zip(COMPANY_FLAGS, SETTINGS[settings])))
    rule_catalogue()
    before = stored_prices()
    with transaction.atomic():
        record_by_record(rate)
        expected = stored_prices()
        transaction.set_rollback(True)
    assert stored_prices() == before

    out, _ = set_rate(rate)

    assert stored_prices() == expected
    changed = (sum(a != b for a, b in zip(before[1], expected[1])), sum(a != b for a, b in zip(before[2], expected[2])))
    assert f"{changed[0]} of 48 products and {changed[1]} of 288 price-list entries changed" in out


# --- the shop goes on while the job runs ----------------------------------------------------------------------

def till(*action):
    from support import shop_till

    return shop_till.start(*action)


def finished(process):
    from support import shop_till

    return shop_till.finished(process)


def until_a_till_waits_for_a_lock(process):
    from support import shop_till

    shop_till.until_a_till_waits_for_a_lock(process)


@pytest.mark.django_db(transaction=True)
def test_what_the_shop_does_while_the_job_runs_is_kept_and_priced_at_the_new_rate(two_currency_shop, monkeypatch):
    from django.db import connection

    from inventarios import repricing
    from inventarios.models import DetalleVenta, Precios, Producto, Venta

    if connection.vendor == "sqlite":
        pytest.skip("a till in another process needs a database server")
    make_catalogue(30)
    for product in Producto.objects.all():
        Producto.objects.filter(pk=product.pk).update(stock=D("10"), mueve_stock=True)
    # Products priced in the exchange currency, whose costs the back office enters in it.
    costed, edited, sold, sold_later = Producto.objects.filter(omitir_moneda_cambio=False).order_by(
        "pk").values_list("pk", flat=True)[:4]
    entry = Precios.objects.filter(producto_id=edited).order_by("pk").first()
    # Two products with no price yet: the new rate leaves their prices as they are, so the job
    # neither locks nor writes them.
    free, costed_meanwhile = (Producto.objects.create(nombre=name, stock=D("10")).pk for name in ("Bolsa", "Vaso"))

    read_and_price, write_columns, waiting = repricing.Repricing.read_and_price, repricing.write_columns, []

    def then_the_shop_works(job):
        done = read_and_price(job)
        # Between reading the catalogue and locking it: the back office and a till commit.
        for action in (("cost", costed, "3.00"), ("entry", entry.pk, "20"), ("product", "1.50"), ("sell", sold, 2)):
            finished(till(*action))
        return done

    def while_locked(model, columns, rows):
        if not waiting:
            # The rows the job writes are locked. A product whose price stays is sold at once: were
            # the sale kept waiting for the job, which waits for it, it would never end.
            finished(till("sell", free, 1))
            # A product costed now waits for the job's new rate, and is then priced at it.
            waiting.append(till("cost", costed_meanwhile, "2.00"))
            until_a_till_waits_for_a_lock(waiting[-1])
            # A product being repriced is sold once the job is done with it.
            waiting.append(till("sell", sold_later, 1))
            time.sleep(0.5)
        write_columns(model, columns, rows)

    monkeypatch.setattr(repricing.Repricing, "read_and_price", then_the_shop_works)
    monkeypatch.setattr(repricing, "write_columns", while_locked)
    out, _ = set_rate("50")
    for process in waiting:
        finished(process)

    assert "31 of 33 products and 91 of 91 price-list entries changed" in out
    stock = dict(Producto.objects.values_list("pk", "stock"))
    assert (stock[sold], stock[sold_later], stock[costed], stock[free]) == (D("8"), D("9"), D("10"), D("9"))
    assert Producto.objects.get(pk=costed).costo_moneda_cambio == D("3")
    assert Producto.objects.get(pk=costed_meanwhile).costo == D("2.00") * 50
    assert Precios.objects.get(pk=entry.pk).porcentaje == D("20")
    assert DetalleVenta.objects.count() == 3 and Venta.objects.count() == 3
    # Everything is priced at the new rate from what it holds now: saving it all again changes no price.
    stored = stored_prices()
    record_by_record("50")
    assert stored_prices() == stored


@pytest.mark.django_db(transaction=True)
def test_a_till_sells_between_the_batches_at_the_new_rate_and_waits_for_one_batch_at_most(
        two_currency_shop, cash, monkeypatch):
    """set_rate stores the rate, then writes the prices a batch at a time. A till that sells while
    it runs completes before the job does: a product the job has not reached yet is priced at the
    new rate by the sale itself, and a product the job is writing is sold as soon as that batch
    commits, before the next one begins."""
    from django.db import connection, transaction

    from inventarios import repricing
    from inventarios.models import Empresa, Producto

    if connection.vendor == "sqlite":
        pytest.skip("a till in another process needs a database server")
    monkeypatch.setattr(repricing, "PRODUCTS_PER_BATCH", 10)
    make_catalogue(30)
    Producto.objects.update(stock=D("10"), mueve_stock=True)
    set_rate("40")  # the catalogue priced at the shop's rate
    with transaction.atomic():
        record_by_record("50")
        expected = stored_prices()
        transaction.set_rollback(True)
    new_price = {row[0]: row[1] for row in expected[1]}
    keys = list(Producto.objects.order_by("pk").values_list("pk", flat=True))
    # A product of each batch, each priced in the exchange currency: its prices change.
    first, second, third = keys[1], keys[16], keys[26]
    assert not Producto.objects.filter(pk__in=(first, second, third), omitir_moneda_cambio=True).exists()

    events, sold = [], {}
    retried, write_columns = repricing.retried, repricing.write_columns

    def between_transactions(operation, *bounds):
        if operation.__name__ == "store_batch":
            if "held" in sold and not isinstance(sold["held"], dict):
                # ... and ends once that batch committed, before the next batch begins.
                sold["held"] = finished(sold["held"])
                events.append(("held till sold",))
            after = bounds[0]
            if after and not sold:
                # The rate is stored and the first batch committed: one product is at the new
                # rate's prices, the last one still at the old ones. A till sells both, and is done
                # before the job goes on.
                assert Empresa.objects.get().repreciado_hasta == after
                for pk in (first, third):
                    sold[pk] = finished(till("till-sale", pk))
                events.append(("sold",))
            events.append(("batch",))
        return retried(operation, *bounds)

    def while_writing(model, columns, rows):
        if model is Producto and second in [row[0] for row in rows] and "held" not in sold:
            # The second batch holds its products: a till selling one of them waits for it...
            sold["held"] = till("till-sale", second)
            until_a_till_waits_for_a_lock(sold["held"])
            events.append(("till waits",))
        write_columns(model, columns, rows)

    monkeypatch.setattr(repricing, "retried", between_transactions)
    monkeypatch.setattr(repricing, "write_columns", while_writing)
    out, _ = set_rate("50")
    events.append(("set_rate done",))

    assert [event[0] for event in events] == [
        "batch", "sold", "batch", "till waits", "held till sold", "batch", "set_rate done"], events
    # Every sale was charged the new rate's price at the new rate.
    for pk, sale in ((first, sold[first]), (third, sold[third]), (second, sold["held"])):
        assert (D(sale["price"]), D(sale["rate"])) == (new_price[pk], D("50")), pk
    # The catalogue ends whole at the new rate, the product the till priced itself included.
    assert stored_prices() == expected
    assert Empresa.objects.get().repreciado_hasta is None
    assert "of 30 products" in out
