"""A record saved in part (`save(update_fields=[...])`, or read with `only()` and saved) stores
what its save hooks work out from what it saves, exactly as saving it whole does: a cost saved
alone stores the prices priced from it, a payment's amount the sums it settles."""

from decimal import Decimal

import pytest

pytestmark = pytest.mark.django_db
D = Decimal


@pytest.fixture
def shop(company, cash, dollars):
    company.ganancia_por_porcentaje = company.precio_otra_moneda = True
    company.save()
    return {"cash": cash, "dollars": dollars}


def priced_product(shop):
    from inventarios.models import Producto

    return Producto.objects.create(nombre="Café", costo_moneda_cambio=D("1"), ganancia=D("25"), stock=D("10"))


def price_list_entry(shop):
    from inventarios.models import Precios

    return Precios.objects.create(producto=priced_product(shop), porcentaje=D("10"), accion=1)


def sale_payment(shop):
    from inventarios.models import DetallePago, DetalleVenta, Venta

    sale = Venta.objects.create()
    DetalleVenta.objects.create(venta=sale, producto=priced_product(shop), cantidad=D("4"), cantidad_real=D("4"))
    return DetallePago.objects.create(venta=Venta.objects.get(pk=sale.pk), tipo_pago=shop["dollars"],
                                      monto_tipo_pago=D("1"))


def purchase_line(shop):
    from inventarios.models import Compra, DetalleCompra

    purchase = Compra.objects.create(iva=D("12"), uso_moneda_cambio=True)
    return DetalleCompra.objects.create(compra=purchase, producto=priced_product(shop), cantidad=D("2"),
                                        precio_moneda_cambio=D("1.12"), tasa=D("40"))


def purchase_payment(shop):
    from inventarios.models import PagoCompra

    line = purchase_line(shop)
    return PagoCompra.objects.create(compra=line.compra, tipo_pago=shop["cash"], monto_tipo_pago=D("10"),
                                     valor_tipo_pago=D("1"))


def sale_of_two(shop):
    from inventarios.models import DetalleVenta, Venta

    sale = Venta.objects.create()
    DetalleVenta.objects.create(venta=sale, producto=priced_product(shop), cantidad=D("2"), cantidad_real=D("2"))
    return Venta.objects.get(pk=sale.pk)


def quotation_line(shop):
    from inventarios.models import Cotizacion, DetalleCotizacion, Producto

    line = DetalleCotizacion.objects.create(cotizacion=Cotizacion.objects.create(), producto=priced_product(shop),
                                            cantidad=D("3"))
    line.other = Producto.objects.create(nombre="Té", costo_moneda_cambio=D("2"), ganancia=D("50"), stock=D("5"))
    return line


# (the record, the columns saved, their new values, what the hooks work out and the record keeps)
CASES = [
    (priced_product, {"costo_moneda_cambio": D("2")}, ("precio", "precio_moneda_cambio", "costo")),
    (price_list_entry, {"porcentaje": D("20")}, ("precio", "precio_moneda_cambio")),
    (sale_payment, {"monto_tipo_pago": D("3")}, ("monto", "monto_moneda_cambio")),
    (purchase_line, {"precio_moneda_cambio": D("2.24")}, ("precio", "tasa")),
    (purchase_payment, {"monto_tipo_pago": D("20")}, ("monto", "monto_moneda_cambio")),
    (sale_of_two, {"iva": D("16")}, ("total", "total_mc", "deuda", "deuda_mc")),
    (quotation_line, {"producto": "other"}, ("precio", "precio_moneda_cambio")),
]


@pytest.mark.parametrize("how", ["update_fields", "only"])
@pytest.mark.parametrize("make, change, worked_out", CASES, ids=[case[0].__name__ for case in CASES])
def test_a_record_saved_in_part_stores_what_its_hooks_work_out_as_a_whole_save_does(shop, how, make, change,
                                                                                     worked_out):
    def changed(record):
        for name, value in change.items():
            setattr(record, name, getattr(record, value) if value == "other" else value)
        return record

    whole, part = make(shop), make(shop)
    before = tuple(getattr(whole, name) for name in worked_out)
    changed(whole).save()
    if how == "update_fields":
        changed(part).save(update_fields=list(change))
    else:
        model = type(part)
        other = getattr(part, "other", None)
        part = model.objects.only(*(f"{name}_id" if name == "producto" else name for name in change)).get(pk=part.pk)
        part.other = other
        changed(part).save()
    whole.refresh_from_db()
    part.refresh_from_db()
    after = tuple(getattr(whole, name) for name in worked_out)
    assert after != before  # the change reprices, or resettles
    assert tuple(getattr(part, name) for name in worked_out) == after


def test_a_sale_or_line_saved_whole_writes_only_what_changed_since_it_was_read_and_keeps_what_another_till_wrote(
        shop):
    from django.db import connection
    from django.test.utils import CaptureQueriesContext

    from inventarios.models import DetalleVenta, Venta

    stored = sale_payment(shop).venta
    line = DetalleVenta.objects.get(venta=stored)
    sale = Venta.objects.get(pk=stored.pk)
    # Another till writes the sale and the line after they were read here.
    Venta.objects.filter(pk=sale.pk).update(cedula="V-2")
    DetalleVenta.objects.filter(pk=line.pk).update(rcv="R-2")
    for record, change, kept in ((sale, {"modalidad": "crédito"}, {"cedula": "V-2"}),
                                 (line, {"cantidad_nota": D("1.5")}, {"rcv": "R-2"})):
        for name, value in change.items():
            setattr(record, name, value)
        with CaptureQueriesContext(connection) as captured:
            record.save()
        (update,) = [q["sql"] for q in captured.captured_queries if q["sql"].startswith("UPDATE")
                     and f"_{record._meta.model_name}\"" in q["sql"].split("SET")[0].replace("`", '"')]
        assert all(f"{name}\"" in update.replace("`", '"') for name in change)
        assert not any(f"{name}\"" in update.replace("`", '"') for name in kept)
        again = type(record).objects.get(pk=record.pk)
        assert {name: getattr(again, name) for name in {**change, **kept}} == {**change, **kept}
    # A sale saved again with nothing changed still runs its hooks: its totals are written.
    with CaptureQueriesContext(connection) as captured:
        sale.save()
    assert [q for q in captured.captured_queries if q["sql"].startswith("UPDATE") and "total" in q["sql"]]
