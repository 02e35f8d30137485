"""What another till did between a read and a save is kept: stale records change only what they meant to.

The torture run (tests/programs/torture.py) proves the locks with real processes; these tests pin each
guard down with a record read before another till's change, on every database.
"""

from decimal import Decimal as D

import pytest
from django.db import IntegrityError, OperationalError

pytestmark = pytest.mark.django_db


@pytest.fixture
def flour(company):
    from inventarios.models import Producto

    return Producto.objects.create(nombre="Harina", precio=D(10), costo=D(8), stock=D(50))


@pytest.fixture
def sale(company):
    from inventarios.models import Venta

    return Venta.objects.create(total=D(100), total_mc=D("2.5"), deuda=D(100), deuda_mc=D("2.5"))


def sell(sale, product, quantity):
    from inventarios.models import DetalleVenta, Producto

    return DetalleVenta.objects.create(venta=sale, producto=Producto.objects.get(pk=product.pk), cantidad=quantity)


def stock(product):
    product.refresh_from_db()
    return product.stock


@pytest.mark.parametrize("own_change", [D(0), D(2)], ids=["margin-only", "own-movement"])
def test_a_product_stored_whole_keeps_the_stock_sold_since_it_was_read(flour, sale, own_change):
    from inventarios.models import Producto

    read_before = Producto.objects.get(pk=flour.pk)
    sell(sale, flour, D(3))
    read_before.ganancia = D(5)
    read_before.stock += own_change
    read_before.save()

    assert stock(flour) == D(47) + own_change
    assert flour.ganancia == D(5)


def test_a_product_saved_again_moves_only_what_changed_since_its_last_save_or_read(company, sale):
    from inventarios.models import Producto

    product = Producto(nombre="Arroz")
    product.stock = D(20)
    product.save()
    product.stock += 5
    product.save()
    assert stock(product) == D(25)

    sell(sale, product, D(4))  # moves the stored stock, and so what refresh_from_db reads
    product.refresh_from_db()
    product.ganancia = D(3)
    product.save()
    assert stock(product) == D(21)


def test_a_sale_line_deleted_by_two_tills_gives_its_stock_back_once(flour, sale):
    from inventarios.models import DetalleAjusteEspecial, DetalleVenta

    line = sell(sale, flour, D(3))
    other_till = DetalleVenta.objects.get(pk=line.pk)
    line.delete()
    deleted, _ = other_till.delete()

    assert (deleted, stock(flour)) == (0, D(50))
    assert DetalleAjusteEspecial.objects.count() == 2


def test_payments_settle_against_the_stored_payments_not_the_sale_in_hand(sale, cash):
    from inventarios.models import DetallePago, Venta

    first_till, second_till = Venta.objects.get(pk=sale.pk), Venta.objects.get(pk=sale.pk)
    DetallePago.objects.create(venta=first_till, tipo_pago=cash, monto_tipo_pago=D(30))
    DetallePago.objects.create(venta=second_till, tipo_pago=cash, monto_tipo_pago=D(30))
    sale.refresh_from_db()
    assert (sale.deuda, sale.pagado_mc) == (D(40), D("1.5"))

    # Paying "all of it" with the stale sale in hand pays what is still owed, not the 100 it shows.
    everything = DetallePago.objects.create(venta=first_till, tipo_pago=cash, monto_tipo_pago=D(-1))
    sale.refresh_from_db()
    assert (everything.monto, sale.deuda, sale.deuda_mc) == (D(40), D(0), D(0))


def test_a_sale_voided_meanwhile_is_neither_stored_again_nor_paid_nor_voided_twice(sale, cash):
    from inventarios.models import DetallePago, Venta, VentaAnulada
    from inventarios.services import void_sale

    other_till = Venta.objects.get(pk=sale.pk)
    void_sale(sale, None)
    other_till.cedula = "V-1"
    for attempt in (other_till.save, lambda: void_sale(other_till, None),
                    lambda: DetallePago.objects.create(venta=other_till, tipo_pago=cash, monto_tipo_pago=D(10))):
        with pytest.raises(Venta.DoesNotExist, match="voided or deleted meanwhile"):
            attempt()

    assert not Venta.objects.filter(pk=other_till.pk).exists()
    assert VentaAnulada.objects.filter(pk=other_till.pk).count() == 1


class Cause(Exception):
    def __init__(self, sqlstate):
        self.sqlstate = sqlstate


def with_cause(error, sqlstate):
    error.__cause__ = Cause(sqlstate)
    return error


@pytest.mark.parametrize("error, kind", [
    (OperationalError(1213, "Deadlock found when trying to get lock"), "deadlock"),
    (OperationalError(1205, "Lock wait timeout exceeded"), "lock wait timeout"),
    (with_cause(OperationalError("deadlock detected"), "40P01"), "deadlock"),
    (with_cause(OperationalError("could not serialize access"), "40001"), "serialization failure"),
    (OperationalError("database is locked"), "database locked"),
    (IntegrityError(1062, "Duplicate entry"), None),
    (with_cause(IntegrityError("duplicate key"), "23505"), None),
])
def test_conflicts_between_transactions_are_told_from_other_errors(error, kind):
    from inventarios.services import conflict

    assert conflict(error) == kind


@pytest.mark.django_db(transaction=True)
@pytest.mark.parametrize("conflicts, stored", [(2, 1), (6, 0)], ids=["retried", "last-try-fails"])
def test_an_operation_is_retried_whole_and_fails_only_after_the_last_try(monkeypatch, caplog, conflicts, stored):
    import logging

    from inventarios import locks, services
    from inventarios.models import Categoria

    caplog.set_level(logging.INFO, logger="inventarios.retry")
    monkeypatch.setattr(locks, "FIRST_PAUSE", 0)
    retries_before = services.RETRIES["deadlock"]
    tries = []

    def operation():
        tries.append(1)
        Categoria.objects.create(nombre=f"try {len(tries)}")  # stored only by the try that commits
        if len(tries) <= conflicts:
            raise OperationalError(1213, "Deadlock found when trying to get lock")
        return "done"

    if stored:
        assert services.retried(operation) == "done"
    else:
        with pytest.raises(OperationalError):
            services.retried(operation)
    assert len(tries) == min(conflicts + 1, services.ATTEMPTS)
    assert Categoria.objects.count() == stored
    assert services.RETRIES["deadlock"] - retries_before == min(conflicts, services.ATTEMPTS - 1)
    # Each retry is logged with its kind, the attempt that ended and the wait before the next; the
    # last try's failure is the caller's to report, not a retry.
    retries = [record for record in caplog.records if record.name == "inventarios.retry"]
    assert [(record.levelname, record.kind, record.attempt, record.wait) for record in retries] == [
        ("INFO", "deadlock", attempt, 0) for attempt in range(1, min(conflicts, services.ATTEMPTS - 1) + 1)]
    assert all("operation" in record.getMessage() and "deadlock" in record.getMessage() for record in retries)


@pytest.mark.django_db(transaction=True)
def test_the_shops_logging_writes_each_retry_to_stderr(monkeypatch, settings, capfd):
    import logging.config

    from inventarios import locks, services

    logging.config.dictConfig(settings.LOGGING)
    monkeypatch.setattr(locks, "FIRST_PAUSE", 0)
    tries = []

    def pay_the_sale():
        tries.append(1)
        if len(tries) == 1:
            raise OperationalError(1205, "Lock wait timeout exceeded; try restarting transaction")

    services.retried(pay_the_sale)
    (logged,) = capfd.readouterr().err.splitlines()
    assert logged.endswith(" INFO inventarios.retry: test_the_shops_logging_writes_each_retry_to_stderr.<locals>."
                           "pay_the_sale: attempt 1 of 6 ended in a lock wait timeout; trying again in 0.000 s")


@pytest.mark.django_db(transaction=True)
def test_a_product_stored_again_keeps_a_price_list_entry_edited_meanwhile(flour):
    """Storing a product stores its price-list entries again: each as it stands once the edit
    another till was making of it has committed, never the copy read before."""
    from django.db import connection, transaction

    from inventarios.models import Precios, Producto
    from support import shop_till

    if connection.vendor == "sqlite":
        pytest.skip("SQLite stores one transaction at a time: only a database server lets two edits overlap")
    entry = Precios.objects.create(producto=flour, porcentaje=D(10), accion=2)
    with transaction.atomic():
        edited = Precios.objects.get(pk=entry.pk)
        edited.porcentaje = D(25)
        edited.save()  # the entry stays locked until this edit commits
        back_office = shop_till.start("cost", flour.pk, "3.00")  # stores the product again
        shop_till.until_a_till_waits_for_a_lock(back_office)
    shop_till.finished(back_office)

    entry.refresh_from_db()
    assert (Producto.objects.get(pk=flour.pk).costo_moneda_cambio, entry.porcentaje) == (D(3), D(25))
    # Priced from what the entry and its product hold now: storing it again changes no price.
    prices = (entry.precio, entry.precio_moneda_cambio)
    entry.save()
    assert (entry.precio, entry.precio_moneda_cambio) == prices


def end_this_connection_from_another():
    """Ends this process's database session from another connection, as a server restart or a
    database administrator's kill does, and returns once it is gone."""
    from django.db import connection, connections

    with connection.cursor() as cursor:
        cursor.execute("SELECT pg_backend_pid()" if connection.vendor == "postgresql" else "SELECT CONNECTION_ID()")
        session = cursor.fetchone()[0]
    administrator = connections.create_connection("default")
    try:
        with administrator.cursor() as cursor:
            if connection.vendor == "postgresql":
                cursor.execute("SELECT pg_terminate_backend(%s)", [session])
            else:
                cursor.execute(f"KILL {int(session)}")
    finally:
        administrator.close()


@pytest.mark.django_db(transaction=True)
def test_an_operation_whose_connection_is_lost_runs_once_more_on_a_new_one(monkeypatch):
    """The connection is ended half-way through an operation, after it stored a record: the retry
    drops it and runs the whole operation again on a new connection; the record is stored once, and
    the process goes on working afterwards."""
    from django.db import connection

    from inventarios import locks, services
    from inventarios.models import Categoria

    if connection.vendor == "sqlite":
        pytest.skip("SQLite has no connection to lose")
    monkeypatch.setattr(locks, "FIRST_PAUSE", 0)
    lost_before = services.RETRIES["connection lost"]
    tries = []

    def operation():
        tries.append(1)
        Categoria.objects.create(nombre=f"try {len(tries)}")
        if len(tries) == 1:
            end_this_connection_from_another()
        return Categoria.objects.count()  # the first try's connection is gone by now

    assert services.retried(operation) == 1
    assert (len(tries), services.RETRIES["connection lost"] - lost_before) == (2, 1)
    assert list(Categoria.objects.values_list("nombre", flat=True)) == ["try 2"]
    # Outside the retry too, the next operation of this process runs on the new connection.
    end_this_connection_from_another()
    with pytest.raises(OperationalError):
        Categoria.objects.count()
    assert services.retried(Categoria.objects.count) == 1


@pytest.mark.django_db(transaction=True)
def test_only_a_till_that_draws_a_number_waits_for_the_numbering_lock(flour):
    """While one till holds the invoice numbering row (it is invoicing, not yet committed), another
    creates a sale and stores a stock-moving line without waiting for it; a third, which invoices,
    waits, and gets the next number once the first commits."""
    from django.db import connection, transaction

    from inventarios.locks import take
    from inventarios.models import Numeracion, Venta
    from support import shop_till

    if connection.vendor == "sqlite":
        pytest.skip("SQLite stores one transaction at a time: only a database server lets two tills overlap")
    # The row stored before it is locked, as migrate leaves it (an emptied database makes it as it locks it).
    Numeracion.objects.get_or_create(documento="Factura")
    with transaction.atomic():
        take(numbering=["Factura"])
        # Were it to wait for the row held here, this till would never finish and the test would fail.
        shop_till.finished(shop_till.start("sell", flour.pk, 2))
        invoicing = shop_till.start("invoice", flour.pk)
        shop_till.until_a_till_waits_for_a_lock(invoicing)
    shop_till.finished(invoicing)
    assert list(Venta.objects.filter(documento="Factura").values_list("factura", flat=True)) == ["A-000001"]
    assert stock(flour) == D(47)
