"""Products, price lists and quotations are priced through the reference shop's hooks."""

from decimal import Decimal

import pytest

pytestmark = pytest.mark.django_db
D = Decimal


def set_company(company, **settings):
    for name, value in settings.items():
        setattr(company, name, value)
    company.save()


def stored(record, *names):
    record.refresh_from_db()
    return tuple(getattr(record, name) for name in names)


@pytest.mark.parametrize(
    "settings, entered, expected",
    [
        (dict(ganancia_por_porcentaje=True, precio_otra_moneda=True), dict(costo_moneda_cambio=D("2.00"), ganancia=D("25")),
         dict(costo=D("80"), precio_moneda_cambio=D("2.5"), precio=D("100"))),
        (dict(ganancia_por_porcentaje=True, precio_otra_moneda=True, ganancia_por_precio=True),
         dict(costo_moneda_cambio=D("1.00"), ganancia=D("30")),
         dict(costo=D("40"), precio_moneda_cambio=D("1.428571"), precio=D("57.20"))),
        (dict(ganancia_por_porcentaje=True, precio_otra_moneda=True, valor_cambiario=D("3.00")),
         dict(costo_moneda_cambio=D("2.00"), precio_moneda_cambio=D("1.10")),
         dict(costo=D("6"), precio=D("3.300000"), precio_moneda_cambio=D("1.10"))),
        (dict(ganancia_por_porcentaje=True, ganancia_por_precio=True), dict(costo=D("80.00"), ganancia=D("100")),
         dict(precio=D("0"), ganancia=D("0"), precio_moneda_cambio=D("0"), costo_moneda_cambio=D("2"))),
        (dict(descuento_por_porcentaje=True), dict(precio=D("100.00"), descuento_porcentaje=D("15")),
         dict(precio_moneda_cambio=D("2.5"), descuento=D("15"))),
    ],
    ids=["exchange-markup", "exchange-margin-rounded", "double-product-stored", "local-margin-100", "discount"],
)
def test_a_saved_product_is_stored_priced(company, dollars, settings, entered, expected):
    from inventarios.models import Producto

    set_company(company, **settings)
    product = Producto.objects.create(**entered)
    assert stored(product, *expected) == tuple(expected.values())


def test_saving_a_product_reprices_its_price_list(company, dollars):
    from inventarios.models import Precios, Producto

    set_company(company, precio_otra_moneda=True)
    product = Producto.objects.create(precio_moneda_cambio=D("2.50"))
    lower = Precios.objects.create(producto=product, porcentaje=D("10"), accion=1)
    higher = Precios.objects.create(producto=product, porcentaje=D("10"), accion=2)
    other = Producto.objects.create(precio_moneda_cambio=D("9.00"))
    untouched = Precios.objects.create(producto=other, porcentaje=D("10"), accion=1)
    assert stored(lower, "precio", "precio_moneda_cambio") == (D("90"), D("2.25"))

    product.precio_moneda_cambio = D("3.00")
    product.save()

    assert stored(product, "precio") == (D("120"),)
    assert stored(lower, "precio", "precio_moneda_cambio") == (D("108"), D("2.7"))
    assert stored(higher, "precio", "precio_moneda_cambio") == (D("132"), D("3.3"))
    assert stored(untouched, "precio", "precio_moneda_cambio") == (D("324"), D("8.1"))


def test_an_entry_double_product_is_stored_at_the_field_places(company):
    from inventarios.models import Precios, Producto

    set_company(company, precio_otra_moneda=True, valor_cambiario=D("3.00"))
    product = Producto.objects.create(precio_moneda_cambio=D("2.20"))
    entry = Precios.objects.create(producto=product, porcentaje=D("10"), accion=1)
    assert stored(entry, "precio", "precio_moneda_cambio") == (D("5.940000"), D("1.98"))


def test_before_the_company_exists_products_and_entries_are_stored_as_entered(db):
    from inventarios.models import Empresa, Precios, Producto

    product = Producto.objects.create(precio=D("100.00"), precio_moneda_cambio=D("7"))
    entry = Precios.objects.create(producto=product, porcentaje=D("10"), accion=1, precio=D("5"))
    assert stored(product, "precio", "precio_moneda_cambio") == (D("100"), D("7"))
    assert stored(entry, "precio", "precio_moneda_cambio") == (D("5"), D("0"))

    Empresa.objects.create(valor_cambiario=D("40.00"))
    product.save()
    assert stored(product, "precio_moneda_cambio") == (D("2.5"),)
    assert stored(entry, "precio", "precio_moneda_cambio") == (D("90"), D("2.25"))


@pytest.mark.parametrize(
    "product, expected",
    [
        (dict(), (D("3"), D("100"), D("2.5"), D("40"), D("15"), False)),
        (dict(stock=D("-1")), (D("0"), D("0"), D("2.5"), D("40"), D("0"), False)),
        (dict(bloqueado=True), (D("-1"), D("0"), D("0"), D("0"), D("0"), False)),
    ],
    ids=["priced", "out-of-stock", "blocked"],
)
def test_a_quotation_line_is_stored_priced(company, product, expected):
    from inventarios.models import Cotizacion, DetalleCotizacion, Producto

    item = Producto.objects.create(**dict(dict(precio=D("100.00"), descuento=D("5.00"), stock=D("10")), **product))
    line = DetalleCotizacion.objects.create(cotizacion=Cotizacion.objects.create(), producto=item, cantidad=3)
    assert stored(line, "cantidad", "precio", "precio_moneda_cambio", "tasa", "descuento", "exento_iva") == expected


def test_quoting_before_the_company_exists_is_refused(db):
    from inventarios.models import Cotizacion, DetalleCotizacion, Empresa, Producto

    item = Producto.objects.create(precio=D("100.00"))
    with pytest.raises(Empresa.DoesNotExist, match="enter the company first"):
        DetalleCotizacion.objects.create(cotizacion=Cotizacion.objects.create(), producto=item, cantidad=3)
    assert not DetalleCotizacion.objects.exists()
