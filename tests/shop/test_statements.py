"""The statements built once a process (inventarios.statements) give and write what the querysets
they are written as give and write, on every database, with Django's own conversions: amounts to
the places their columns keep, booleans as booleans, records as the model makes them."""

import re
from decimal import Decimal as D

import pytest

pytestmark = pytest.mark.django_db


@pytest.fixture
def sale(company, cash, dollars):
    """A sale of two lines, one discounted and exempt of VAT, paid in part in two payments, one of
    them with a surcharge the debt does not count."""
    from inventarios.models import DetallePago, Producto, Venta
    from support import sale_flow

    sale = Venta.objects.create(documento="Venta", iva=D("16"))
    first = Producto.objects.create(nombre="Harina", precio=D("12.345678"), precio_moneda_cambio=D("0.308642"),
                                    stock=D(100))
    second = Producto.objects.create(nombre="Arroz", precio=D("7.5"), precio_moneda_cambio=D("0.1875"), stock=D(100),
                                     exento_iva=True)
    sale_flow.add_line(sale, Producto.objects.get(pk=first.pk), D("3"))  # at its prices as stored
    line = sale_flow.add_line(sale, Producto.objects.get(pk=second.pk), D("1.5"))
    line.descuento, line.exento_iva = D("0.25"), True
    line.save()
    DetallePago.objects.create(venta=sale, tipo_pago=cash, monto_tipo_pago=D("10.01"))
    DetallePago.objects.create(venta=sale, tipo_pago=dollars, monto_tipo_pago=D("0.10"))
    return Venta.objects.get(pk=sale.pk)


def as_lists(rows):
    return [list(row) for row in rows]


def test_each_read_gives_what_its_queryset_gives(sale):
    from django.db import transaction

    from inventarios import locks, services
    from inventarios.models import Empresa, Numeracion, Producto, Venta

    payment = sale.pagos.order_by("pk").first()
    products = sorted(sale.detalles.values_list("producto_id", flat=True))
    Numeracion.objects.get_or_create(documento="Factura")
    reads = [(services.PAID, (sale.pk,)), (services.PAID_BUT_ONE, (sale.pk, payment.pk)),
             (services.PAID, (0,)), (services.LINE_WORTHS, (sale.pk,)),
             (locks.products_locked(2), products), (locks.numbering_locked(["Factura"]), ())]
    with transaction.atomic():
        for statement, values in reads:
            for _ in range(2):  # compiled on the first run, as compiled on the second
                expected = as_lists(statement.build(*statement.shape, *values))
                assert (statement.build, as_lists(statement.rows(*values))) == (statement.build, expected)
        for model, pk, statement in ((Venta, sale.pk, locks.locked(Venta)),
                                     (Producto, products[0], locks.locked(Producto)),
                                     (Empresa, None, locks.COMPANY), (Empresa, None, locks.company_shared())):
            found = statement.records(model, *([pk] if pk else []))
            expected = list(model.objects.filter(pk=pk)) if pk else list(Empresa.objects.get_queryset())
            assert [vars_of(record) for record in found] == [vars_of(record) for record in expected]
            assert all(not record._state.adding for record in found)


def vars_of(record):
    return {field.attname: getattr(record, field.attname) for field in record._meta.concrete_fields}


def test_each_write_stores_what_its_queryset_would(sale):
    from django.db import transaction

    from inventarios import services
    from inventarios.models import Producto, Venta

    product = sale.detalles.order_by("pk").first().producto
    with transaction.atomic():
        assert services.SALE_TOTALS.run(sale.pk, D("1.5"), D("0.0375"), D("1.25"), D("0.03125"), D("0.00625")) == 1
        assert services.SALE_DEBTS_AND_CHANGE.run(sale.pk, D("1.2"), D("0.03"), D("0.007"), D("3.333333")) == 1
        assert services.STOCK_MOVED.run(product.pk, D("-2.5")) == 1
        assert services.STOCK_MOVED.run(0, D("1")) == 0  # no such product: nothing written
    stored = Venta.objects.get(pk=sale.pk)
    assert (stored.total, stored.total_mc, stored.deuda, stored.deuda_mc, stored.pagado_mc, stored.vuelto) == (
        D("1.5"), D("0.0375"), D("1.2"), D("0.03"), D("0.007"), D("3.333333"))
    assert Producto.objects.get(pk=product.pk).stock == product.stock - D("2.5")


def test_a_statement_whose_values_django_does_not_pass_as_given_is_refused_when_built(db):
    from django.db.models import Q

    from inventarios import statements
    from inventarios.models import Producto

    # A value Django folds into the SQL (or drops) cannot be found again among the parameters.
    unplaced = statements.Statement(lambda pk, other: Producto.objects.filter(Q(pk=pk) | Q(pk__in=[])), 2)
    with pytest.raises(AssertionError, match=r"values \[1\] were not found"):
        unplaced.rows(1, 2)


@pytest.mark.django_db(transaction=True)
def test_a_lock_outside_a_transaction_is_refused_compiled_or_not(company):
    from django.db import connection, transaction
    from django.db.transaction import TransactionManagementError

    from inventarios import locks
    from inventarios.models import Venta

    if connection.vendor == "sqlite":
        pytest.skip("SQLite takes no row locks")
    sale = Venta.objects.create(documento="Venta")
    with transaction.atomic():
        assert [record.pk for record in locks.locked(Venta).records(Venta, sale.pk)] == [sale.pk]
    # Outside a transaction the lock would end with its statement.
    with pytest.raises(TransactionManagementError):
        locks.locked(Venta).records(Venta, sale.pk)


def test_the_greatest_counter_numbering_asks_for_is_djangos_maximum_read_from_one_index_entry(db):
    from django.db import connection, models
    from django.db.models import Max, Q
    from django.test.utils import CaptureQueriesContext

    from inventarios.models import Venta, VentaAnulada
    from inventarios.stand_ins import Numbering

    # Counters in series A, in no series, in the empty-text series (not the same as none), and
    # records of each without a counter, which the maximum leaves out.
    Venta.objects.bulk_create(Venta(documento="Venta", serie_factura=series, corr_factura=counter)
                              for series, counter in (("A", 3), ("A", 7), ("A", None), (None, 5), (None, None),
                                                      ("", 9)))
    VentaAnulada.objects.bulk_create([VentaAnulada(id=1, serie_factura="A", corr_factura=11)])
    asked = [  # (records, how they are taken, the aggregate), and whether the built statement answers
        (Venta, lambda q: q.filter(serie_factura="A"), Max("corr_factura"), True),
        (Venta, lambda q: q.filter(serie_factura=None), Max("corr_factura"), True),
        (Venta, lambda q: q.filter(serie_factura=""), Max("corr_factura"), True),
        (Venta, lambda q: q.filter(serie_factura="B"), Max("corr_factura"), True),  # none yet
        (Venta, lambda q: q.all(), Max("corr_factura"), True),
        (Venta, lambda q: q.filter(serie_nota_credito=None), Max("corr_nota_credito"), True),
        (VentaAnulada, lambda q: q.filter(serie_factura="A"), Max("corr_factura"), True),
        (VentaAnulada, lambda q: q.filter(serie_factura="B"), Max("corr_factura"), True),
        # anything else is Django's own query
        (Venta, lambda q: q.filter(serie_factura="A"), Max("corr_factura", filter=Q(corr_factura__lt=7)), False),
        (Venta, lambda q: q.filter(serie_factura="A"), Max("total"), False),
        (Venta, lambda q: q.filter(serie_factura="A"), Max("corr_factura", default=0), False),
        (Venta, lambda q: q.filter(serie_factura__startswith="A"), Max("corr_factura"), False),
        (Venta, lambda q: q.filter(corr_factura=3), Max("corr_factura"), False),
        (Venta, lambda q: q.filter(serie_factura=1), Max("corr_factura"), False),
    ]
    for model, taken, greatest, built in asked:
        expected = taken(models.QuerySet(model)).aggregate(n=greatest.copy())
        for _ in range(2):  # compiled on the first run, as compiled on the second
            with CaptureQueriesContext(connection) as captured:
                numbering = Numbering(Venta, VentaAnulada)
                records = numbering.sales if model is Venta else numbering.voided
                found = taken(records.objects).aggregate(n=greatest.copy())
            # A numbering row that keeps no counter (none here) has the answer read from the records.
            (query,) = records_read(captured)
            assert (model, query["sql"], found) == (model, query["sql"], expected)
            assert ("MAX(" not in query["sql"].upper()) == built, query["sql"]
    # Numbering asks the sales, then the voided sales, the same question: one statement answers
    # both, each its own greatest counter.
    for taken, counter in ((lambda q: q.filter(serie_factura="A"), "corr_factura"),
                           (lambda q: q.filter(serie_factura="B"), "corr_factura"),
                           (lambda q: q.all(), "corr_factura"), (lambda q: q.all(), "corr_nota_entrega")):
        expected = [taken(models.QuerySet(model)).aggregate(n=Max(counter))["n"] for model in (Venta, VentaAnulada)]
        numbering = Numbering(Venta, VentaAnulada)
        with CaptureQueriesContext(connection) as captured:
            found = [taken(records.objects).aggregate(n=Max(counter))["n"]
                     for records in (numbering.sales, numbering.voided)]
        assert (found, len(records_read(captured))) == (expected, 1)
        # asked again, each is read afresh
        with CaptureQueriesContext(connection) as captured:
            assert taken(numbering.voided.objects).aggregate(n=Max(counter))["n"] == expected[1]
        assert len(records_read(captured)) == 1


def records_read(captured):
    """The statements that read the sales or the voided sales, the numbering row's left out."""
    return [query for query in captured.captured_queries if "numeracion" not in query["sql"]]


def test_a_sales_lines_as_numbering_and_voiding_read_them_are_the_records_django_gives(sale, monkeypatch):
    from django.db import models

    from inventarios import statements
    from inventarios.models import DetalleVenta, IngresoVenta
    from inventarios.stand_ins import SaleLinesRecords

    built = []
    records = statements.Statement.records
    monkeypatch.setattr(statements.Statement, "records",
                        lambda self, model, *values: built.append(model) or records(self, model, *values))
    other = another_sale_of_one_line(sale)
    asked = [  # (lines, how they are taken, whether the built statement answers)
        (DetalleVenta, lambda q: q.filter(venta_id=sale.pk), True),
        (DetalleVenta, lambda q: q.filter(venta_id=other.pk), True),
        (DetalleVenta, lambda q: q.filter(venta_id=0), True),  # no such sale: no lines
        (IngresoVenta, lambda q: q.filter(venta_id=sale.pk), True),  # its table extends the sale line's
        # anything else is Django's own query
        (DetalleVenta, lambda q: q.filter(venta=sale), False),
        (DetalleVenta, lambda q: q.filter(venta_id=str(sale.pk)), False),
        (DetalleVenta, lambda q: q.filter(venta_id=sale.pk, cantidad__gt=2), False),
    ]
    for model, taken, answers in asked:
        expected = [vars_of(line) for line in taken(models.QuerySet(model))]
        for _ in range(2):  # compiled on the first run, as compiled on the second
            built.clear()
            found = list(taken(SaleLinesRecords(model).objects))
            assert ([vars_of(line) for line in found], built) == (expected, [model] if answers else [])
            assert all(not line._state.adding and line.__dict__.get("_worth_as_read") for line in found)
    # Read before numbering asks for them: the first question is answered by that read, any further
    # one is read afresh.
    asked = SaleLinesRecords(DetalleVenta)
    asked.read_before(sale.pk)
    built.clear()
    first = asked.objects.filter(venta_id=sale.pk)
    DetalleVenta.objects.filter(venta_id=sale.pk).update(rcv="después")
    again = asked.objects.filter(venta_id=sale.pk)
    assert ([line.rcv for line in first], [line.rcv for line in again], built) == (
        [None, None], ["después", "después"], [DetalleVenta])
    lines = sale.detalles.all()  # a sale's related lines are Django's own
    built.clear()
    assert (len(lines), built) == (2, [])


def test_what_numbering_records_on_a_sales_lines_is_written_once_for_all_of_them(sale, monkeypatch):
    from django.db import connection, transaction
    from django.test.utils import CaptureQueriesContext

    from inventarios import stand_ins
    from inventarios.models import DetalleVenta
    from inventarios.stand_ins import SaleLinesRecords

    def stored(column):
        return list(DetalleVenta.objects.filter(venta_id=sale.pk).order_by("pk").values_list(column, flat=True))

    delivered = stored("cantidad_real")  # 3 and 1.5
    lines = SaleLinesRecords(DetalleVenta)
    with transaction.atomic(), CaptureQueriesContext(connection) as captured:
        first, second = sorted(lines.objects.filter(venta_id=sale.pk), key=lambda line: line.pk)
        for line in (first, second):  # the invoice
            line.cantidad_fact = line.cantidad_real
            line.save()
        assert stored("cantidad_fact") == [0, 0]  # kept, not written yet
        # Asked for again (the delivery note's section): what was kept is written first, once.
        again = sorted(lines.objects.filter(venta_id=sale.pk), key=lambda line: line.pk)
        assert [line.cantidad_fact for line in again] == delivered
        for line in again:
            line.cantidad_nota = line.cantidad_real
            line.save()
        again[0].save()  # saved twice: written once
        lines.store_kept()
    writes = [query["sql"].replace("`", '"') for query in captured.captured_queries
              if query["sql"].startswith("UPDATE")]
    assert [re.sub(r"\(.*\)", "(...)", sql) for sql in writes] == [
        'UPDATE "inventarios_detalleventa" SET "cantidad_fact" = "inventarios_detalleventa"."cantidad_real" '
        'WHERE "inventarios_detalleventa"."id" IN (...)',
        'UPDATE "inventarios_detalleventa" SET "cantidad_nota" = "inventarios_detalleventa"."cantidad_real" '
        'WHERE "inventarios_detalleventa"."id" IN (...)']
    assert (stored("cantidad_fact"), stored("cantidad_nota")) == (delivered, delivered)
    # A line given anything else is written by its own save, as the module saved it.
    with transaction.atomic():
        first, second = sorted(lines.objects.filter(venta_id=sale.pk), key=lambda line: line.pk)
        first.cantidad_fact = D("1")
        second.rcv = "nota"
        first.save()
        second.save()
        lines.store_kept()
    assert (stored("cantidad_fact"), stored("rcv")) == ([D("1"), delivered[1]], [None, "nota"])
    # More lines than a statement is built for: the same copy, written by Django's own update.
    monkeypatch.setattr(stand_ins, "MOST_LINES_COPIED", 1)
    with transaction.atomic():
        for line in lines.objects.filter(venta_id=sale.pk):
            line.cantidad_fact = line.cantidad_real
            line.save()
        lines.store_kept()
    assert stored("cantidad_fact") == delivered


def another_sale_of_one_line(sale):
    from inventarios.models import Producto, Venta
    from support import sale_flow

    other = Venta.objects.create(documento="Venta")
    sale_flow.add_line(other, Producto.objects.get(pk=sale.detalles.order_by("pk").first().producto_id), D("1"))
    return other
