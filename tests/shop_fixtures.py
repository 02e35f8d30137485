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

    return Tipo_Pago.objects.create(nombre="Efectivo", moneda_cambio=False, tasa_recibo=Decimal("1"), decimales=2)


@pytest.fixture
def dollars(db):
    from inventarios.models import Tipo_Pago

    return Tipo_Pago.objects.create(nombre="Dólares", moneda_cambio=True, tasa_recibo=Decimal("40.00"), decimales=2)
