"""A backup taken with dumpdata and restored with loaddata into an empty shop gives back every record exactly.

Loading a backup stores each record as it was saved (`raw`): no hook may move stock, convert a
payment or number a document again while it does. The backup and the restore are the commands
docs/deployment.md gives, on whichever database the suite runs.
"""

import io
from decimal import Decimal

import pytest

from support.backup import backup, restore, restores_exactly
from support.shop_scenarios import busy_shop, shop_day

pytestmark = pytest.mark.django_db(transaction=True)
D = Decimal


def figures():
    """The figures a hook would move if it ran while a backup loads: stock, payments and numbers."""
    from inventarios.models import DetalleAjusteEspecial, DetallePago, PagoCompra, Producto, Venta

    return {
        "stock": sorted(Producto.objects.values_list("nombre", "stock")),
        "payments": list(DetallePago.objects.order_by("pk").values_list("monto", "monto_moneda_cambio", "pagovariante")),
        "purchase payments": list(PagoCompra.objects.order_by("pk").values_list("monto", "monto_moneda_cambio")),
        "numbers": sorted(Venta.objects.values_list("documento", "factura", "nota_entrega", "nota_credito",
                                                    "devolucion", "deuda")),
        "adjustments": DetalleAjusteEspecial.objects.count(),
    }


@pytest.mark.parametrize("fill", [shop_day, busy_shop], ids=["shop-day", "many-operations"])
def test_a_restored_backup_holds_every_record_as_it_was(fill, tmp_path):
    from inventarios.models import Venta

    fill()
    # An instant a JSON backup would cut to the millisecond: the XML backup keeps it whole.
    sale = Venta.objects.order_by("pk").first()
    Venta.objects.filter(pk=sale.pk).update(fecha_venta=sale.fecha_venta.replace(microsecond=500))
    before, taken = figures(), backup(tmp_path / "backup.xml")
    assert 'model="inventarios.detallepago"' in taken and 'model="auth.user"' in taken

    restore(tmp_path / "backup.xml")

    assert backup(tmp_path / "again.xml") == taken
    assert figures() == before
    assert Venta.objects.get(pk=sale.pk).fecha_venta.microsecond == 500


def test_the_restored_shop_numbers_on_from_its_last_document(tmp_path, company, cash):
    from inventarios.models import DetallePago, DetalleVenta, Producto, Venta

    def invoiced_sale():
        product = Producto.objects.get_or_create(nombre="Harina", defaults={"precio": D("10.00"), "stock": D("9")})[0]
        sale = Venta.objects.create(documento="Venta")
        DetalleVenta.objects.create(venta=sale, producto=product, cantidad=D("1"), precio=D("10.00"))
        DetallePago.objects.create(venta=Venta.objects.get(pk=sale.pk), tipo_pago=cash, monto_tipo_pago=D("10.00"))
        return Venta.objects.get(pk=sale.pk)

    first = invoiced_sale()
    backup(tmp_path / "backup.xml")
    restore(tmp_path / "backup.xml")

    # The keys go on from the restored ones (PostgreSQL's sequences are reset by the load) and so does the counter.
    second = invoiced_sale()
    assert (first.factura, second.factura, second.pk > first.pk) == ("A-000001", "A-000002", True)
    assert Producto.objects.get().stock == D("7")


@pytest.mark.parametrize("kept", ["1", "5"], ids=["row-behind-its-sales", "row-ahead-of-its-sales"])
def test_a_backup_whose_numbering_row_was_taken_apart_from_its_sales_numbers_on_from_its_last_document(
        tmp_path, company, cash, kept):
    """A backup taken while tills sell holds its numbering rows as they stood when they were read,
    which may be before or after some of its sales: restored, the counter is what its sales say."""
    import re

    from inventarios.models import DetallePago, DetalleVenta, Numeracion, Producto, Venta

    product = Producto.objects.create(nombre="Harina", precio=D("10.00"), stock=D("9"))

    def invoiced_sale():
        sale = Venta.objects.create(documento="Venta")
        DetalleVenta.objects.create(venta=sale, producto=product, cantidad=D("1"), precio=D("10.00"))
        DetallePago.objects.create(venta=Venta.objects.get(pk=sale.pk), tipo_pago=cash, monto_tipo_pago=D("10.00"))
        return Venta.objects.get(pk=sale.pk).factura

    invoiced_sale(), invoiced_sale()
    taken = backup(tmp_path / "backup.xml")
    row = re.search(r'<object model="inventarios.numeracion">\s*<field name="documento"[^>]*>Factura</field>.*?</object>',
                    taken, flags=re.S).group(0)
    assert '<field name="ultimo" type="IntegerField">2</field>' in row
    (tmp_path / "taken apart.xml").write_text(taken.replace(row, row.replace(">2</field>", f">{kept}</field>")))

    restore(tmp_path / "taken apart.xml")

    assert Numeracion.objects.values_list("serie", "ultimo").get(documento="Factura") == ("A", 2)
    assert invoiced_sale() == "A-000003"
    # A backup taken whole restores to the same backup: its counters are what its sales say already.
    assert restores_exactly(tmp_path)


def test_a_backup_is_refused_over_a_shop_and_nothing_of_it_is_loaded(tmp_path):
    """Loaded over the shop it came from, a backup gave the products back their stock as it was
    backed up while the sale lines stored since stayed: the stock no longer matched its lines."""
    from django.core.management import call_command
    from django.core.management.base import CommandError

    from inventarios.models import DetalleVenta, Producto, Venta

    busy_shop()
    backup(tmp_path / "backup.xml")
    sale = Venta.objects.create(documento="Venta")
    product = Producto.objects.order_by("pk").first()
    DetalleVenta.objects.create(venta=sale, producto=product, cantidad=D("2"), precio=product.precio,
                                precio_moneda_cambio=product.precio_moneda_cambio)
    before = backup(tmp_path / "before.xml")

    with pytest.raises(CommandError, match="already holds a shop .*new, empty database"):
        call_command("loaddata", str(tmp_path / "backup.xml"))

    assert backup(tmp_path / "after.xml") == before


def test_a_backup_restores_into_a_freshly_migrated_database_whatever_order_its_numbering_rows_were_made_in(tmp_path):
    """After `flush` the numbering rows are made again as each kind is first numbered: a delivery
    note then an invoice gave (1, Nota_Entrega), (2, Factura). A freshly migrated database holds
    them in the migration's order, and the backup's delivery-note row, loaded over row 1 by its key,
    collided with the invoice's: nothing was restored."""
    import importlib

    from django.apps import apps
    from django.core.management import call_command

    from inventarios.models import DetallePago, DetalleVenta, Empresa, Numeracion, Producto, Tipo_Pago, Venta

    call_command("flush", "--no-input", stdout=io.StringIO())
    Empresa.objects.create(nombre="Bodega", valor_cambiario=D("40.00"), serie_factura="A",
                           generar_factura_pospago=True)
    cash = Tipo_Pago.objects.create(nombre="Efectivo", tasa_recibo=D("1"))
    harina = Producto.objects.create(nombre="Harina", precio=D("10.00"), stock=D("9"))
    delivered = Venta.objects.create(documento="Venta", generar_nota_entrega=True)
    DetalleVenta.objects.create(venta=delivered, producto=harina, cantidad=D("1"), precio=D("10.00"))
    Venta.objects.get(pk=delivered.pk).save()
    invoiced = Venta.objects.create(documento="Venta")
    DetalleVenta.objects.create(venta=invoiced, producto=harina, cantidad=D("2"), precio=D("10.00"))
    DetallePago.objects.create(venta=Venta.objects.get(pk=invoiced.pk), tipo_pago=cash, monto_tipo_pago=D("20.00"))
    assert list(Numeracion.objects.order_by("pk").values_list("documento", flat=True)) == ["Nota_Entrega", "Factura"]
    before, taken = figures(), backup(tmp_path / "backup.xml")

    # A new database as `migrate` leaves it: emptied, with the numbering rows its migration makes.
    call_command("flush", "--no-input", stdout=io.StringIO())
    importlib.import_module("inventarios.migrations.0003_numeracion").numbering_rows(apps, None)
    call_command("loaddata", str(tmp_path / "backup.xml"), stdout=io.StringIO())

    assert figures() == before
    assert Venta.objects.get(pk=delivered.pk).nota_entrega == 1
    assert Venta.objects.get(pk=invoiced.pk).factura == "A-000001"
    assert sorted(Numeracion.objects.values_list("documento", flat=True)) == sorted(
        ["Factura", "Nota_Entrega", "Nota_Credito", "Devolucion"])
    assert without_numbering_rows(backup(tmp_path / "again.xml")) == without_numbering_rows(taken)


def without_numbering_rows(text):
    """A backup's text without its numbering rows, whose order follows the keys the database gave them."""
    import re

    return re.sub(r' *<object model="inventarios.numeracion">.*?</object>\n', "", text, flags=re.S)
