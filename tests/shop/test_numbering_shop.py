"""Numbering through the reference shop's sale hook, on the real database queries."""

from decimal import Decimal

import pytest
from django.db import IntegrityError, transaction

import sender_control
from support.cases.numbering import CREDIT_NOTES, DELIVERY_NOTES, INVOICES, RETURNS
from support.tables import parametrized

pytestmark = pytest.mark.django_db


@pytest.fixture
def product(db):
    from inventarios.models import Producto

    return Producto.objects.create(nombre="Harina")


def open_sale(product, *quantities, **fields):
    """A sale stored with its lines, before it asks for any document."""
    from inventarios.models import DetalleVenta, Venta

    sale = Venta.objects.create(**fields)
    for quantity in quantities:
        DetalleVenta.objects.create(venta=sale, producto=product, cantidad=quantity, cantidad_real=quantity)
    return sale


def ask(sale, **wanted):
    """The sale asks for its documents and is stored: the hook numbers them."""
    for field, value in wanted.items():
        setattr(sale, field, value)
    sale.save()
    sale.refresh_from_db()
    return sale


def line_quantities(sale, field):
    return [getattr(line, field) for line in sale.detalles.order_by("pk")]


@parametrized(INVOICES)
def test_numbers_invoices_per_series(company, product, series, live, voided, counter, stored, text):
    from inventarios.models import Venta, VentaAnulada

    company.serie_factura, company.inicio_factura = series, 500
    company.save()
    Venta.objects.create(documento="Factura", serie_factura="Z", corr_factura=900000)
    VentaAnulada.objects.create(serie_factura="Z", corr_factura=900001)
    if live is not None:
        Venta.objects.create(documento="Factura", serie_factura=stored, corr_factura=live)
    if voided is not None:
        VentaAnulada.objects.create(serie_factura=stored, corr_factura=voided)

    sale = ask(open_sale(product, Decimal("2.5"), Decimal("1")), generar_factura=True)

    assert (sale.documento, sale.corr_factura, sale.serie_factura, sale.factura) == ("Factura", counter, stored, text)
    assert sale.fecha_factura is not None
    assert line_quantities(sale, "cantidad_fact") == [Decimal("2.5"), Decimal("1")]


@parametrized(DELIVERY_NOTES)
def test_numbers_delivery_notes_across_all_sales(company, product, live, voided, counter):
    from inventarios.models import Venta, VentaAnulada

    if live is not None:
        Venta.objects.create(serie_factura="Z", corr_nota_entrega=live)
    if voided is not None:
        VentaAnulada.objects.create(serie_factura="Q", corr_nota_entrega=voided)

    sale = ask(open_sale(product, Decimal("3")), generar_nota_entrega=True)

    assert (sale.documento1, sale.corr_nota_entrega, sale.nota_entrega) == ("Nota_Entrega", counter, counter)
    assert sale.fecha_nota_entrega is not None
    assert line_quantities(sale, "cantidad_nota") == [Decimal("3")]


@parametrized(CREDIT_NOTES)
def test_numbers_credit_notes_per_series(company, product, series, first, greatest, blank, counter, stored, text):
    from inventarios.models import Venta

    company.serie_nota_credito, company.inicio_nota_credito = series, first
    company.save()
    Venta.objects.create(serie_nota_credito="Z", corr_nota_credito=700)
    if greatest is not None:
        Venta.objects.create(serie_nota_credito=stored, corr_nota_credito=greatest)

    sale = ask(open_sale(product, documento="Nota_Credito", nota_credito=blank, corr_factura=0, serie_factura=0),
               generar_factura=True)

    assert (sale.corr_nota_credito, sale.serie_nota_credito, sale.nota_credito) == (counter, stored, text)


@parametrized(RETURNS)
def test_numbers_returns_across_all_sales(company, greatest, counter, text):
    from inventarios.models import Venta

    if greatest is not None:
        Venta.objects.create(corr_devolucion=greatest)

    sale = Venta.objects.create(documento="Devolucion")
    sale.refresh_from_db()

    assert (sale.corr_devolucion, sale.devolucion) == (counter, str(text))


def test_credit_notes_for_voided_invoices_share_their_counter_but_invoices_never_do(company):
    from inventarios.models import Venta

    for _ in range(3):
        Venta.objects.create(documento="Nota_Credito", corr_factura=0, serie_factura="0")
    # Series "A" and no series are each their own set of invoice counters.
    Venta.objects.create(documento="Factura", serie_factura="A", corr_factura=7)
    Venta.objects.create(documento="Factura", serie_factura="B", corr_factura=7)
    Venta.objects.create(documento="Factura", serie_factura=None, corr_factura=7)
    for series in ("A", None):
        with pytest.raises(IntegrityError), transaction.atomic():
            Venta.objects.create(documento="Factura", serie_factura=series, corr_factura=7)


def test_an_invoice_and_a_delivery_note_are_numbered_by_one_call(company, product, monkeypatch):
    sale = open_sale(product, Decimal("4"))
    calls = []
    numbering = sender_control.facturaN
    monkeypatch.setattr(sender_control, "facturaN", lambda *args: calls.append(args[0].pk) or numbering(*args))

    sale = ask(sale, generar_factura=True, generar_nota_entrega=True)

    assert (sale.factura, sale.nota_entrega, sale.documento, sale.documento1) == ("A-000001", 1, "Factura", "Nota_Entrega")
    assert line_quantities(sale, "cantidad_fact") == line_quantities(sale, "cantidad_nota") == [Decimal("4")]
    # Storing the sale and each of facturaN's own saves of it come back to the hook; only the
    # first call numbers.
    assert calls == [sale.pk]


def test_a_failing_line_save_leaves_nothing_half_numbered(company, product):
    from django.db import connection

    from inventarios.models import Venta

    sale = open_sale(product, Decimal("1"), Decimal("2"), Decimal("3"))
    writes = []

    def failing_second_write_of_lines(execute, sql, params, many, context):
        # The invoice's quantities are written on the lines; the delivery note's, next, fail.
        if sql.replace("`", '"').startswith('UPDATE "inventarios_detalleventa"'):
            writes.append(sql)
            if len(writes) == 2:
                raise RuntimeError("disk full")
        return execute(sql, params, many, context)

    with connection.execute_wrapper(failing_second_write_of_lines), pytest.raises(RuntimeError, match="disk full"):
        ask(sale, generar_factura=True, generar_nota_entrega=True)
    assert len(writes) == 2

    sale = Venta.objects.get(pk=sale.pk)
    assert (sale.documento, sale.corr_factura, sale.factura, sale.documento1, sale.nota_entrega) == (
        "Venta", None, None, "Venta", None)
    assert line_quantities(sale, "cantidad_fact") == [Decimal(0)] * 3
    # The whole save was undone, the sale's request with it; asked again, it takes the unused number.
    assert (sale.generar_factura, sale.generar_nota_entrega) == (False, False)
    assert ask(sale, generar_factura=True).factura == "A-000001"
