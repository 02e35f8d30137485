"""Deleting sales and lines in the reference shop: voided sales, credit notes and stock given back."""

import contextlib
import datetime
import types
from decimal import Decimal
from typing import NamedTuple
from zoneinfo import ZoneInfo

import pytest
from support.refusals import refused
from django.db.models.signals import pre_save

import sender_control
from support.differential import namespace
from support.fakehost import InjectedFault
from support.tables import parametrized

# The lines are priced freely, as by a supervisor who may type prices.
pytestmark = [pytest.mark.django_db, pytest.mark.usefixtures("typed_prices")]

CARACAS = ZoneInfo("America/Caracas")
SOLD_AT = datetime.datetime(2026, 3, 2, 23, 59, 59, tzinfo=CARACAS)
INVOICED_AT = datetime.datetime(2026, 3, 3, 8, 15, 30, tzinfo=CARACAS)


@pytest.fixture
def clerk(db):
    from django.contrib.auth.models import User

    return User.objects.create(username="cajera")


def sale_of_three_lines(clerk):
    """A sale with three lines; the last two move stock (IngresoVenta). Each product held 10 before the sale."""
    from inventarios.models import Categoria, DetalleVenta, IngresoVenta, Producto, Venta

    drinks = Categoria.objects.create(nombre="Bebidas")
    sale = Venta.objects.create(fecha_venta=SOLD_AT, fecha_modificado=SOLD_AT, iva=Decimal("16"), creado_por=clerk,
                                modificado_por=clerk)
    for n, (kind, quantity) in enumerate([(DetalleVenta, "2"), (IngresoVenta, "3"), (IngresoVenta, "1.5")]):
        product = Producto.objects.create(nombre=f"producto {n}", stock=Decimal("10"), mueve_stock=True,
                                          precio=Decimal("10.50"), precio_moneda_cambio=Decimal("0.30"))
        kind.objects.create(
            venta=sale, producto=product, categoria=drinks, cantidad=Decimal(quantity), cantidad_fact=Decimal(quantity),
            precio=Decimal("10.50"), precio_moneda_cambio=Decimal("0.30"), descuento=Decimal("1.00"),
            stock_actual=Decimal("10"), tasa=Decimal("35"),
        )
    return sale


@pytest.fixture
def open_sale(db, company, clerk):
    return sale_of_three_lines(clerk)


@pytest.fixture
def invoice(db, company, clerk):
    """The sale of three lines as an invoice stored by an earlier numbering (its numbers written as they are kept)."""
    from inventarios.models import Venta

    sale = sale_of_three_lines(clerk)
    Venta.objects.filter(pk=sale.pk).update(
        documento="Factura", factura="A-000124", serie_factura="A", corr_factura=124, generar_factura=True,
        fecha_factura=INVOICED_AT, concretada=True, total=Decimal("60.00"))
    return Venta.objects.get(pk=sale.pk)


def lines_of(sale_id):
    from inventarios.models import DetalleVenta

    return list(DetalleVenta.objects.filter(venta_id=sale_id).order_by("id"))


def stocks():
    from inventarios.models import Producto

    return list(Producto.objects.order_by("id").values_list("stock", flat=True))


def row_counts():
    from inventarios import models

    return {
        name: getattr(models, name).objects.count()
        for name in ("Venta", "VentaAnulada", "DetalleVenta", "IngresoVenta", "DetalleVentaAnulada",
                     "IngresoVentaAnulada", "DetalleAjusteEspecial", "Producto")
    }


def test_deleting_an_invoice_voids_it_credits_it_and_gives_back_stock_once_per_line(invoice, clerk):
    from inventarios.models import (
        DetalleAjusteEspecial, DetalleVentaAnulada, IngresoVenta, IngresoVentaAnulada, Venta, VentaAnulada,
    )
    from inventarios.services import void_sale

    sale_id = invoice.pk  # the deletion clears the record's key
    lines = lines_of(sale_id)
    stock_moving = [line.pk for line in lines[1:]]
    void_sale(invoice, clerk)

    assert not Venta.objects.filter(pk=sale_id).exists()
    assert lines_of(sale_id) == []

    voided = VentaAnulada.objects.get(pk=sale_id)
    assert (voided.factura, voided.corr_factura, voided.anulado_por) == ("A-000124", 124, clerk)
    assert (voided.fecha_venta, voided.fecha_factura) == ("2026-03-02 23:59", "2026-03-03 08:15")
    copied = list(DetalleVentaAnulada.objects.filter(ventaanulada=voided).order_by("id"))
    assert [(c.pk, c.producto_id, c.cantidad) for c in copied] == [(line.pk, line.producto_id, line.cantidad) for line in lines]
    assert sorted(IngresoVentaAnulada.objects.values_list("pk", flat=True)) == stock_moving

    note = Venta.objects.get(documento="Nota_Credito")
    assert (note.factura_anulada, note.eliminado_por, note.concretada) == ("A-000124", clerk, False)
    # The credit note's own save numbers it in the company's credit-note series.
    assert (note.nota_credito, note.serie_nota_credito, note.corr_nota_credito) == ("NC-000001", "NC", 1)
    credited = list(IngresoVenta.objects.filter(venta=note).order_by("producto_id"))
    assert [(c.producto_id, c.cantidad, c.precio, c.precio_moneda_cambio, c.descuento) for c in credited] == [
        (line.producto_id, line.cantidad, Decimal("-10.50"), Decimal("-0.30"), Decimal("-1.00")) for line in lines]

    # Back to what each product held before the sale: the credit note's own lines move no stock.
    assert stocks() == [Decimal("10"), Decimal("10"), Decimal("10")]
    assert DetalleAjusteEspecial.objects.filter(procedente="venta").count() == 6


class SecondStatementFails:
    """The shop's connection, with the second statement of each cursor failing."""

    def __init__(self, connection):
        self.connection = connection

    def cursor(self):
        return _FailingCursor(self.connection.cursor())


class _FailingCursor:
    def __init__(self, cursor):
        self.cursor, self.statements = cursor, 0

    def __enter__(self):
        self.cursor.__enter__()
        return self

    def __exit__(self, *exc_info):
        return self.cursor.__exit__(*exc_info)

    def execute(self, sql, params):
        self.statements += 1
        if self.statements == 2:
            raise InjectedFault("second copy statement")
        return self.cursor.execute(sql, params)


@contextlib.contextmanager
def second_copy_statement_fails():
    from django.db import connection

    with namespace(connection=SecondStatementFails(connection)):
        yield


@contextlib.contextmanager
def second_credit_line_save_fails():
    from inventarios.models import IngresoVenta

    saved = []

    def refuse(sender, instance, **kwargs):
        saved.append(instance)
        if len(saved) == 2:
            raise InjectedFault("credit-note line")

    pre_save.connect(refuse, sender=IngresoVenta, weak=False)
    try:
        yield
    finally:
        pre_save.disconnect(refuse, sender=IngresoVenta)


@pytest.mark.parametrize("failure", [second_copy_statement_fails, second_credit_line_save_fails],
                         ids=["second-copy-statement", "credit-note-line-save"])
def test_a_failing_step_stores_nothing_and_keeps_the_sale(invoice, clerk, failure):
    from inventarios.models import Venta
    from inventarios.services import void_sale

    sale_id, before, stock_before = invoice.pk, row_counts(), stocks()
    with failure(), pytest.raises(InjectedFault):
        void_sale(invoice, clerk)

    assert row_counts() == before
    assert stocks() == stock_before
    assert Venta.objects.get(pk=sale_id).eliminado_por is None
    assert len(lines_of(sale_id)) == 3


def test_a_sale_id_carrying_sql_fails_and_leaves_every_table_intact(invoice):
    from inventarios import models

    before = row_counts()
    hostile = types.SimpleNamespace(id=f"{invoice.pk}; DELETE FROM inventarios_detalleventa; --")
    with pytest.raises((ValueError, models.Venta.DoesNotExist)):
        sender_control.ventas_anulada_del(
            hostile, models.Venta, models.VentaAnulada, models.Empresa, models.IngresoVenta, models.DetalleVenta,
            models.DetallePago)
    assert row_counts() == before


def test_a_delivery_note_never_invoiced_is_voided_without_an_invoice_date(invoice, clerk):
    from inventarios.models import Venta, VentaAnulada
    from inventarios.services import void_sale

    sale_id = invoice.pk
    Venta.objects.filter(pk=sale_id).update(documento="Nota_Entrega", fecha_factura=None)
    invoice.refresh_from_db()
    void_sale(invoice, clerk)

    voided = VentaAnulada.objects.get(pk=sale_id)
    assert (voided.fecha_venta, voided.fecha_factura, voided.anulado_por) == ("2026-03-02 23:59", None, clerk)
    assert not Venta.objects.filter(documento="Nota_Credito").exists()
    assert stocks() == [Decimal("10"), Decimal("10"), Decimal("10")]


@pytest.mark.parametrize("which", ["sale-line", "stock-moving-line"])
def test_deleting_one_sale_line_gives_back_its_stock_once(open_sale, which):
    from inventarios.models import IngresoVenta

    line = lines_of(open_sale.pk)[0 if which == "sale-line" else 1]
    if which == "stock-moving-line":
        line = IngresoVenta.objects.get(pk=line.pk)
    line.delete()

    assert stocks() == ([Decimal("10"), Decimal("7"), Decimal("8.5")] if which == "sale-line"
                        else [Decimal("8"), Decimal("10"), Decimal("8.5")])


class StoredLine(NamedTuple):
    id: str
    kind: str  # the line's class
    document: str  # its sale's documento
    moves: bool  # the product's mueve_stock
    quantity: str  # the line's quantity
    stored_stock: Decimal  # the product's stock once the line is stored


STORED_LINES = [
    StoredLine("sale-line", "DetalleVenta", "Venta", True, "3", Decimal("7")),
    StoredLine("stock-moving-line", "IngresoVenta", "Venta", True, "2.5", Decimal("7.5")),
    StoredLine("return-line", "DetalleVenta", "Devolucion", True, "1", Decimal("9")),
    StoredLine("credit-note-line", "IngresoVenta", "Nota_Credito", True, "3", Decimal("10")),
    StoredLine("product-without-stock", "DetalleVenta", "Venta", False, "3", Decimal("10")),
    StoredLine("no-quantity", "DetalleVenta", "Venta", True, "0", Decimal("10")),
]


@parametrized(STORED_LINES)
def test_a_stored_sale_line_takes_out_of_stock_what_deleting_it_gives_back(company, kind, document, moves, quantity,
                                                                           stored_stock):
    from inventarios import models

    from django.core.exceptions import ValidationError
    from inventarios.ledger import NEVER_VOIDED, voiding

    product = models.Producto.objects.create(nombre="harina", stock=Decimal("10"), mueve_stock=moves)
    sale = models.Venta.objects.create(documento=document)
    # A credit note's lines are stored by the void of its invoice.
    with voiding() if document == "Nota_Credito" else contextlib.nullcontext():
        line = getattr(models, kind).objects.create(venta=sale, producto=product, cantidad=Decimal(quantity))

    product.refresh_from_db()
    assert product.stock == stored_stock
    if stored_stock != Decimal("10"):
        assert models.DetalleVenta.objects.get(pk=line.pk).stock_actual == stored_stock
    if document in NEVER_VOIDED:
        # A numbered document that is never voided keeps its lines, and the stock stays as they left it.
        with refused("ledger.numbered_lines_deleted", ValidationError):
            models.DetalleVenta.objects.get(pk=line.pk).delete()
        product.refresh_from_db()
        assert product.stock == stored_stock
        return
    models.DetalleVenta.objects.get(pk=line.pk).delete()
    product.refresh_from_db()
    assert product.stock == Decimal("10")


def test_deleting_a_purchase_line_takes_its_stock_out_again(company):
    from inventarios.models import Compra, DetalleAjusteEspecial, DetalleCompra, Producto

    product = Producto.objects.create(nombre="harina", stock=Decimal("3"), mueve_stock=True)
    stored = DetalleCompra.objects.create(compra=Compra.objects.create(), producto=product, cantidad=Decimal("5"),
                                          precio=Decimal("10.00"))
    line = DetalleCompra.objects.get(pk=stored.pk)
    assert (line.stock_actual, line.producto.stock) == (Decimal("8"), Decimal("8"))
    line.delete()

    product.refresh_from_db()
    assert product.stock == Decimal("3")
    assert list(DetalleAjusteEspecial.objects.order_by("id").values_list("cantidad", "stock_actual", "procedente")) == [
        (Decimal("5"), Decimal("8"), "compra"), (Decimal("-5"), Decimal("8"), "compra")]
