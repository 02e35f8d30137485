"""The numbering row of each document kind keeps the last number drawn, and the next is drawn by
advancing it: the numbers stay those the stored records give, whatever was stored around the row."""

from decimal import Decimal

import pytest
from django.db import transaction

pytestmark = pytest.mark.django_db


class RolledBack(Exception):
    pass


def invoice(product, **fields):
    """A sale with one line, stored, then asking for its invoice: the hook numbers it."""
    from inventarios.models import DetalleVenta, Venta

    sale = Venta.objects.create(**fields)
    DetalleVenta.objects.create(venta=sale, producto=product, cantidad=Decimal(1), cantidad_real=Decimal(1))
    sale = Venta.objects.get(pk=sale.pk)
    sale.generar_factura = True
    sale.save()
    return Venta.objects.get(pk=sale.pk).factura


def counter(kind="Factura"):
    from inventarios.models import Numeracion

    return Numeracion.objects.values_list("serie", "ultimo").get(documento=kind)


@pytest.fixture
def product(db):
    from inventarios.models import Producto

    return Producto.objects.create(nombre="Harina")


def test_the_row_keeps_the_last_number_and_a_rolled_back_sale_gives_its_number_back(company, product):
    assert [invoice(product), invoice(product)] == ["A-000001", "A-000002"]
    assert counter() == ("A", 2)
    with pytest.raises(RolledBack), transaction.atomic():
        assert invoice(product) == "A-000003"
        raise RolledBack
    assert counter() == ("A", 2)
    assert invoice(product) == "A-000003"


def test_a_new_series_starts_from_its_own_records_and_the_old_one_goes_on_from_its_own(company, product):
    from inventarios.models import VentaAnulada

    invoice(product), invoice(product)
    VentaAnulada.objects.create(serie_factura="B", corr_factura=41)  # a voided invoice of series B
    company.serie_factura = "B"
    company.save()
    assert (invoice(product), counter()) == ("B-000042", ("B", 42))
    company.serie_factura, company.inicio_factura = "", 500
    company.save()
    assert (invoice(product), invoice(product), counter()) == ("000500", "000501", ("", 501))
    company.serie_factura = "A"
    company.save()
    assert (invoice(product), counter()) == ("A-000003", ("A", 3))


@pytest.mark.parametrize("stored", ["a document entered with its number", "a number typed by hand"])
def test_a_number_stored_other_than_by_the_numbering_is_numbered_on_from(company, product, stored):
    from inventarios.models import Venta

    invoice(product)
    if stored == "a number typed by hand":
        company.nro_factura_manual = True
        company.save()
        sale = Venta.objects.get(pk=Venta.objects.create(documento="Venta").pk)
        sale.factura, sale.serie_factura, sale.corr_factura, sale.generar_factura = "A-000040", "A", 40, True
        sale.save()
        assert Venta.objects.get(pk=sale.pk).documento == "Factura"
        company.nro_factura_manual = False
        company.save()
    else:
        Venta.objects.create(documento="Factura", serie_factura="A", corr_factura=40, factura="A-000040")
    assert counter() == ("A", None)
    assert (invoice(product), counter()) == ("A-000041", ("A", 41))


def test_every_kind_draws_from_its_own_row(company, product):
    from inventarios.models import Venta
    from inventarios.services import void_sale

    sale = Venta.objects.create(documento="Venta", generar_nota_entrega=True, generar_factura=True)
    sale = Venta.objects.get(pk=sale.pk)
    sale.save()
    again = Venta.objects.create(documento="Venta", generar_nota_entrega=True)
    returned = Venta.objects.create(documento="Devolucion")
    void_sale(Venta.objects.get(pk=sale.pk), None)
    note = Venta.objects.get(documento="Nota_Credito")
    assert ([Venta.objects.get(pk=again.pk).nota_entrega, Venta.objects.get(pk=returned.pk).devolucion, note.nota_credito]
            == [2, "000001", "NC-000001"])
    assert [counter(kind) for kind in ("Factura", "Nota_Entrega", "Devolucion", "Nota_Credito")] == [
        ("A", 1), ("", 2), ("", 1), ("NC", 1)]


def test_a_shop_emptied_since_it_was_migrated_makes_its_rows_again(company, product):
    from inventarios.models import Numeracion, Venta

    Venta.objects.create(documento="Factura", serie_factura="A", corr_factura=7, factura="A-000007")
    Numeracion.objects.all().delete()
    assert (invoice(product), invoice(product), counter()) == ("A-000008", "A-000009", ("A", 9))
