"""The shop day of `make demo`, on the test database: its documents, amounts, stock and ledger."""

import collections
import io
from decimal import Decimal

import pytest
from django.core.management import call_command
from django.core.management.base import CommandError

import sender_control

pytestmark = pytest.mark.django_db

D = Decimal

FUNCTIONS = (
    "facturaN", "pagos_ventas", "concretar_ventas", "ventas_anulada_del", "update_stocks_del",
    "update_stocks_compra_del", "pagos_compras", "concretar_compras", "moneda_cambiaria_compras", "decimales_mc",
    "monedas_cambiaria", "precios_productos", "post_productos", "precio_cotizas",
)


@pytest.fixture
def calls(monkeypatch):
    """Counts the calls of each module function, from the hooks and from the module's own namespace."""
    counts = collections.Counter()
    for name in FUNCTIONS:
        def counted(*args, _real=getattr(sender_control, name), _name=name, **kwargs):
            counts[_name] += 1
            return _real(*args, **kwargs)

        monkeypatch.setattr(sender_control, name, counted)
    return counts


@pytest.fixture
def ledger(db, calls):
    """The shop day run by its command, and the ledger it printed."""
    out = io.StringIO()
    call_command("shop_day", stdout=out)
    return out.getvalue()


def test_the_day_calls_every_function_and_each_hook_once_per_record(ledger, calls):
    assert set(calls) == set(FUNCTIONS)
    # One call per payment, deleted sale, deleted line and quotation line: no hook runs twice.
    assert {name: calls[name] for name in (
        "pagos_ventas", "concretar_ventas", "ventas_anulada_del", "update_stocks_del", "update_stocks_compra_del",
        "pagos_compras", "concretar_compras", "moneda_cambiaria_compras", "precio_cotizas")} == {
        "pagos_ventas": 4, "concretar_ventas": 4, "ventas_anulada_del": 1, "update_stocks_del": 3,
        "update_stocks_compra_del": 1, "pagos_compras": 2, "concretar_compras": 2, "moneda_cambiaria_compras": 3,
        "precio_cotizas": 3}
    # Once per product priced, and once for the ledger's own amounts.
    assert calls["decimales_mc"] == calls["monedas_cambiaria"] + 1


def payments_of(record):
    return [(p.monto_tipo_pago, p.monto, p.monto_moneda_cambio) for p in record.pagos.order_by("pk")]


def test_sales_are_numbered_paid_and_completed(ledger):
    from inventarios.models import Venta

    first, third = Venta.objects.get(factura="A-000001"), Venta.objects.get(factura="A-000003")
    assert [(s.documento, s.documento1, s.serie_factura, s.corr_factura, s.nota_entrega, s.concretada)
            for s in (first, third)] == [("Factura", "Nota_Entrega", "A", 1, 1, True),
                                         ("Factura", "Nota_Entrega", "A", 3, 3, True)]
    assert (first.total, first.total_mc, first.deuda, first.deuda_mc, first.pagado_mc, first.vuelto) == (
        D("200"), D("5"), D("0"), D("0"), D("5"), D("20"))
    # The dollars settle the 120.00 still owed: stored as 3.00 of the 3.50 handed over, 20.00 of change.
    assert payments_of(first) == [(D("80"), D("80"), D("2")), (D("3"), D("120"), D("3"))]
    assert (third.total, third.total_mc, third.deuda) == (D("200"), D("5"), D("0"))
    assert payments_of(third) == [(D("200"), D("200"), D("5"))]
    assert [(line.producto.nombre, line.cantidad_fact, line.cantidad_nota) for line in first.detalles.order_by("pk")] == [
        ("Harina PAN", D("2"), D("2")), ("Aceite Diana", D("1"), D("1"))]

    returned = Venta.objects.get(documento="Devolucion")
    assert (returned.devolucion, returned.corr_devolucion, returned.concretada) == ("000001", 1, False)


def test_the_voided_invoice_is_kept_aside_and_credited(ledger):
    from inventarios.models import IngresoVenta, Venta, VentaAnulada

    assert not Venta.objects.filter(factura="A-000002").exists()
    voided = VentaAnulada.objects.get(factura="A-000002")
    assert (voided.corr_factura, voided.nota_entrega, voided.concretada, voided.anulado_por.username) == (
        2, 2, True, "cajera")
    assert voided.detalles.count() == 2
    note = Venta.objects.get(documento="Nota_Credito")
    assert (note.nota_credito, note.serie_nota_credito, note.corr_nota_credito, note.factura_anulada,
            note.concretada) == ("NC-000001", "NC", 1, "A-000002", False)
    assert sorted((line.producto.nombre, line.cantidad, line.precio, line.precio_moneda_cambio)
                  for line in IngresoVenta.objects.filter(venta=note)) == [
        ("Café", D("1"), D("-160"), D("-4")), ("Harina PAN", D("2"), D("-57.2"), D("-1.428571"))]


def test_the_purchase_is_costed_stocked_paid_in_two_and_completed(ledger):
    from inventarios.models import Compra

    order = Compra.objects.get()
    assert (order.total, order.deuda, order.concretada) == (D("2150.4"), D("0"), True)
    assert [(line.producto.nombre, line.precio, line.precio_moneda_cambio, line.tasa, line.stock_actual)
            for line in order.detalles.order_by("pk")] == [
        ("Harina PAN", D("40"), D("1.12"), D("40"), D("41")), ("Aceite Diana", D("80"), D("2.24"), D("40"), D("21"))]
    assert payments_of(order) == [(D("20"), D("800"), D("20")), (D("1350.4"), D("1350.4"), D("33.76"))]


def test_stock_and_prices_at_the_end_of_the_day(ledger):
    from inventarios.models import DetalleAjusteEspecial, DetalleCotizacion, Empresa, Precios, Producto

    assert Empresa.objects.get().valor_cambiario == D("42.5")
    assert {p.nombre: (p.stock, p.precio, p.precio_moneda_cambio, p.costo, p.costo_moneda_cambio, p.descuento)
            for p in Producto.objects.all()} == {
        "Harina PAN": (D("41"), D("68"), D("1.6"), D("47.6"), D("1.12"), D("0")),
        "Aceite Diana": (D("21"), D("119"), D("2.8"), D("95.2"), D("2.24"), D("11.9")),
        "Hielo": (D("30"), D("40"), D("0.941176"), D("20"), D("0.470588"), D("0")),
        "Azúcar": (D("15"), D("53.125"), D("1.25"), D("42.5"), D("1"), D("0")),
        "Café": (D("8"), D("170"), D("4"), D("127.5"), D("3"), D("0")),
    }
    assert {e.nombre: (e.precio, e.precio_moneda_cambio) for e in Precios.objects.all()} == {
        "Al mayor": (D("61.2"), D("1.44")), "Con delivery": (D("124.95"), D("2.94"))}
    assert [(a.procedente, a.cantidad, a.stock_actual) for a in
            DetalleAjusteEspecial.objects.filter(producto__nombre="Harina PAN").order_by("pk")] == [
        ("venta", D("2"), D("16")), ("venta", D("-2"), D("16")),  # the voided invoice's line
        ("venta", D("3"), D("15")), ("venta", D("-3"), D("15")),  # the line put back
    ]
    assert DetalleAjusteEspecial.objects.filter(procedente="compra").count() == 2
    assert [(q.producto.nombre, q.cantidad, q.precio, q.precio_moneda_cambio, q.tasa, q.descuento)
            for q in DetalleCotizacion.objects.order_by("pk")] == [
        ("Harina PAN", D("10"), D("52"), D("1.3"), D("40"), D("0")),
        ("Aceite Diana", D("4"), D("96"), D("2.4"), D("40"), D("38.4")),
        ("Azúcar", D("-1"), D("0"), D("0"), D("0"), D("0")),
    ]


def test_the_ledger_tells_the_day_from_the_stored_records(ledger):
    # Compared word by word: the label column is padded with spaces.
    lines = [" ".join(line.split()) for line in ledger.splitlines()]
    for expected in [
        "Harina PAN cost 40.00 Bs = 1.00 $, profit 30.00%: price 52.00 Bs = 1.30 $; stock 20",
        "2 x Harina PAN 52.00 Bs = 1.30 $ each; stock 20 -> 18",
        "Delivery note 1 (Nota_Entrega): 2 Harina PAN, 1 Aceite Diana",
        "Paid Dólares tendered 3.50 $, stored 3.00 $ worth 120.00 Bs = 3.00 $",
        "still owed 0.00 Bs = 0.00 $, paid 5.00 $, change 20.00 Bs; completed",
        "Invoice A-000001 (series A, counter 1): 2 Harina PAN, 1 Aceite Diana",
        "Paid Punto de venta tendered 301.84 Bs, stored 301.84 Bs worth 301.84 Bs = 7.54 $, "
        "of which surcharge 27.44 Bs = 0.69 $",
        # Each currency with its places: the exchange currency's from its payment type.
        "Harina PAN cost 40.00 Bs = 1.00 $, profit 30.00%: price 57.20 Bs = 1.43 $; stock 18",
        "Total 274.40 Bs = 6.86 $, from its lines",
        "Azúcar 50.00 Bs = 1.25 $ -> 53.12 Bs = 1.25 $; stock 15",
        "Credit note NC-000001 (series NC, counter 1) for invoice A-000002",
        "Stock given back Harina PAN 16 -> 18",
        "Put back 3 x Harina PAN: the line is deleted and its goods go back, stock 15 -> 18",
        "stock trace adjustment 3: the line as it was stored, which left stock at 15",
        "adjustment -3: its reversal, made when stock stood at 15",
        "Invoice A-000003 (series A, counter 3): 2 Aceite Diana",
        "Return 000001 (counter 1): numbered on its own counter, never invoiced, completed or voided",
        "1 x Harina PAN 57.20 Bs = 1.43 $ each; stock 18 -> 17",
        "Line deleted 6 x Café: its goods leave stock again, 14 -> 8",
        "Total 2150.40 Bs = 53.76 $ with VAT, from its lines",
        "Paid Efectivo the rest, stored 1350.40 Bs worth 1350.40 Bs = 33.76 $; still owed 0.00 Bs; "
        "completed",
        "set_rate Rate 42.50: 5 of 5 products and 2 of 2 price-list entries changed (7 records).",
        "Harina PAN 64.00 Bs = 1.60 $ -> 68.00 Bs = 1.60 $; stock 41",
        # A price-list entry with the rule that priced it: off the price as stored, not as shown.
        "Price list Harina PAN \"Al mayor\", 10.00% below the stored 1.428571 $ (shown 1.43 $): "
        "1.285714 $ x 40.00 = 51.43 Bs = 1.29 $",
        # The exchange-currency payment type follows the company's rate, in the morning and after set_rate.
        "Payment type Dólares ($, 2 places), the company's rate, now 40.00 Bs per unit",
        "Payment type Dólares pays at 42.50 Bs per unit from now on (the company's rate)",
    ]:
        assert expected in lines


def test_a_database_that_already_holds_records_is_refused_untouched(company):
    from inventarios.models import Empresa, Producto

    with pytest.raises(CommandError, match="fresh database"):
        call_command("shop_day", stdout=io.StringIO())
    assert (Empresa.objects.count(), Producto.objects.exists()) == (1, False)


@pytest.mark.parametrize("places, shown", [
    (2, "57.20 Bs = 1.43 $"), (3, "57.20 Bs = 1.429 $"), (0, "57.20 Bs = 1 $"),
])
def test_the_ledger_shows_the_exchange_currency_with_its_payment_types_places(places, shown):
    from inventarios.shop_day import Amounts

    assert Amounts(places).both(D("57.200000"), D("1.428571")) == shown
