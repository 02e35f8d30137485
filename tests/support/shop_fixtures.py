"""Small worlds on the reference shop's database."""

from decimal import Decimal

import pytest


@pytest.fixture
def company(db):
    from inventarios.models import Empresa

    return Empresa.objects.create(
        nombre="Bodega La Esquina", valor_cambiario=Decimal("40.00"), serie_factura="A", inicio_factura=1,
        serie_nota_credito="NC", inicio_nota_credito=1, generar_factura_pospago=True,
    )


@pytest.fixture
def cash(db):
    from inventarios.models import Tipo_Pago

    return Tipo_Pago.objects.create(nombre="Efectivo", moneda_cambio=False, tasa_recibo=Decimal("1"), decimales=2,
                                    efectivo=True)


@pytest.fixture
def dollars(db):
    from inventarios.models import Tipo_Pago

    return Tipo_Pago.objects.create(nombre="Dólares", moneda_cambio=True, tasa_recibo=Decimal("40.00"), decimales=2,
                                    efectivo=True)


@pytest.fixture
def exchange_prices(company):
    """The company keeping its prices in the exchange currency."""
    company.precio_otra_moneda = True
    company.save()
    return company


def purchase(total=Decimal("0"), in_exchange_currency=True):
    """A purchase at 12 % VAT owing its total."""
    from inventarios.models import Compra

    return Compra.objects.create(uso_moneda_cambio=in_exchange_currency, iva=Decimal("12.00"), total=total, deuda=total)


def product(name, exempt=False, stock=Decimal("0")):
    """A product that moves stock, holding `stock`."""
    from inventarios.models import Producto

    return Producto.objects.create(nombre=name, exento_iva=exempt, stock=stock)


def till_opened_for(user):
    """A till of the user's own, opened by them with no float: a till sells only in an open session."""
    from inventarios import drawer
    from inventarios.models import Caja

    return drawer.open_till(Caja.objects.create(nombre=f"Caja de {user.get_username()}").pk, user, Decimal(0),
                            Decimal(0))


def stored(record):
    """The record as the database holds it now."""
    record.refresh_from_db()
    return record


def make_catalogue(size, batch=2000):
    """Products priced under every rule the shop uses, each with three price-list entries,
    stored in batches (a whole catalogue at once would hold every record in memory)."""
    from inventarios.models import Precios, Producto

    D = Decimal
    for first in range(0, size, batch):
        products = Producto.objects.bulk_create(
            Producto(
                nombre=f"P{n}", precio=D(100 + n % 97), precio_moneda_cambio=D(n % 89 + 1) / 4,
                costo=D(60 + n % 31), costo_moneda_cambio=D(n % 23) / 4, ganancia=D(n % 41),
                descuento_porcentaje=D(n % 7), omitir_moneda_cambio=n % 5 == 0,
            )
            for n in range(first, min(size, first + batch))
        )
        Precios.objects.bulk_create(
            Precios(producto=product, porcentaje=D(5 * k), accion=k, precio=D("1"), precio_moneda_cambio=D("1"))
            for product in products
            for k in (1, 2, 3)
        )


@pytest.fixture
def typed_prices():
    """Lines stored in the test are entered by a superuser, who may type a price the catalogue
    does not hold (tests of totals and stock that price their lines freely)."""
    from django.contrib.auth import get_user_model

    from inventarios.ledger import prices_entered_by

    with prices_entered_by(get_user_model()(username="supervisora", is_superuser=True, is_active=True)):
        yield


@pytest.fixture
def counter(db, company, cash, dollars):
    """The till's shop: two products (one with a price-list entry) and a cashier."""
    from django.contrib.auth import get_user_model
    from inventarios.models import Precios, Producto

    harina = Producto.objects.create(nombre="Harina PAN", codigo="7591", precio=Decimal("52.00"),
                                     precio_moneda_cambio=Decimal("1.30"), stock=Decimal("10"))
    aceite = Producto.objects.create(nombre="Aceite Diana", codigo="7592", precio=Decimal("100.00"),
                                     precio_moneda_cambio=Decimal("2.50"), stock=Decimal("3"))
    wholesale = Precios.objects.create(producto=harina, nombre="Al mayor", porcentaje=Decimal("10"), accion=1)
    user = get_user_model().objects.create(username="cajera")
    return {"harina": harina, "aceite": aceite, "wholesale": wholesale, "cash": cash, "dollars": dollars,
            "user": user}
