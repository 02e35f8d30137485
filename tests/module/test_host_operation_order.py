"""When each function touches what: reads made only once an earlier test holds, reads made again,
and reads, writes and saves in the order the functions' steps give them.

Each row builds a small world on the fake host and watches chosen fields of chosen records
(support.watched_worlds): a watched field logs every read and write of it into the world's log,
in place among the host's queries, creations and saves, and an untouchable one also raises when
it is read. A row names
the kinds of log entries it looks at and the sequence they must form, or only that the call
succeeds although its untouchable fields are there. Every row runs on the native module and on
the plain-Python rendering.
"""

import re
from collections import namedtuple
from decimal import Decimal

import pytest

import sender_control
import sender_control_ref
from support.differential import namespace
from support.fakehost import FakeConnection, FakeDateTimeModule, FakeTimezone
from support.watched_worlds import (
    COMPANY_SETTINGS,
    QUOTATION_LINE,
    LoggedDecimal,
    Touched,
    completion,
    entry_pricing,
    numbering,
    places,
    posting,
    product_pricing,
    purchase_completion,
    purchase_costing,
    purchase_payment,
    quotation,
    sale_payment,
    stock_line,
    voiding,
)

D = Decimal


def short(event):
    if event[0] in ("read", "write"):
        return event[:3]
    if event[0] == "execute":
        return ("execute", event[1].split()[2])  # the table the statement fills
    return event[:2]


def read(model, field):
    return ("read", model, field)


def write(model, field):
    return ("write", model, field)


def slug(rule):
    return re.sub(r"[^a-z0-9]+", "-", rule.lower()).strip("-")


Row = namedtuple("Row", "function rule build kinds expected error", defaults=((), None, None))


# --- the rules ----------------------------------------------------------------------------

V, E, L = "Venta", "Empresa", "PagoVenta"
ROWS = [
    # facturaN
    Row("facturaN", "the company is read once, before any section",
        numbering(generar_factura=True, generar_nota_entrega=True), ("all",),
        [("all", E), ("all", V), ("all", "VentaAnulada")]),
    Row("facturaN", "the company's invoice series is read again for the number",
        numbering(("serie_factura",), generar_factura=True), ("read", "save"),
        [read(E, "serie_factura"), read(E, "serie_factura"), ("save", V)]),
    Row("facturaN", "the company's credit-note series is read again for the number",
        numbering(("serie_nota_credito",), documento="Nota_Credito", generar_factura=True, nota_credito=""),
        ("read", "save"), [read(E, "serie_nota_credito"), read(E, "serie_nota_credito"), ("save", V)]),
    Row("facturaN", "the first invoice counter is read only for a series without counters",
        numbering(untouched=("inicio_factura",), generar_factura=True)),
    Row("facturaN", "the first credit-note counter is read only for a series without counters",
        numbering(untouched=("inicio_nota_credito",), documento="Nota_Credito", generar_factura=True,
                  nota_credito="")),
    Row("facturaN", "a credit note's number is tested only after its invoice flag",
        numbering(untouched_sale=("nota_credito",), documento="Nota_Credito", generar_factura=False)),
    Row("facturaN", "a return's number is tested only for a return",
        numbering(untouched_sale=("devolucion",), documento="Nota_Credito", generar_factura=True,
                  nota_credito="NC-000007")),
    Row("facturaN", "each section rewrites the field that chose it before it saves the sale, invoice first",
        numbering(sale_fields=("documento", "documento1"), generar_factura=True, generar_nota_entrega=True),
        ("write", "save"), [write(V, "documento"), ("save", V), write(V, "documento1"), ("save", V)]),
    Row("facturaN", "the sale is saved, then each line before the next is taken",
        numbering(lines=2, generar_factura=True), ("save", "yield"),
        [("save", V), ("yield", "DetalleVenta"), ("save", "DetalleVenta"), ("yield", "DetalleVenta"),
         ("save", "DetalleVenta")]),
    # pagos_ventas
    Row("pagos_ventas", "the company is taken before the line is read",
        sale_payment(with_company=False, untouched=("venta", "tipo_pago", "variante", "monto_tipo_pago")),
        error=IndexError),
    Row("pagos_ventas", "the sale and the payment type are reached through the line at each use",
        sale_payment((True, D("40")), D("2.50"), watched=("venta", "tipo_pago"), deuda=D("100.01")), ("read",),
        [read(L, "tipo_pago"), read(L, "venta"), read(L, "venta"), read(L, "tipo_pago"), read(L, "venta"),
         read(L, "venta")]),
    Row("pagos_ventas", "a negative amount settles without being compared with the debt",
        sale_payment(tendered=D("-1"), watched_sale=("deuda",)), ("read",),
        [read(V, "deuda"), read(V, "deuda")]),
    Row("pagos_ventas", "the sale is saved after the line's last amount is written",
        sale_payment(watched=("monto", "monto_tipo_pago", "monto_moneda_cambio")), ("write", "save"),
        [write(L, "monto"), write(L, "monto_moneda_cambio"), write(L, "monto"), write(L, "monto_tipo_pago"),
         write(L, "monto_moneda_cambio"), ("save", V)]),
    # concretar_ventas
    Row("concretar_ventas", "the company is taken before any test",
        completion(with_company=False), error=IndexError),
    Row("concretar_ventas", "the tests stop at the first that fails",
        completion(deuda=D("0.01"), untouched_sale=("documento",), untouched_company=("concretar_venta_manual",))),
    Row("concretar_ventas", "each test reads the sale afresh through the link",
        completion(documento="Devolucion", watched=True), ("read",),
        [read(L, "venta"), read(V, "deuda"), read(E, "concretar_venta_manual"), read(L, "venta"),
         read(V, "documento"), read(L, "venta"), read(V, "documento")]),
    # concretar_compras
    Row("concretar_compras", "the purchase is reached afresh to test, to set and to save",
        purchase_completion, ("read", "save"),
        [read("PagoCompra", "compra")] * 3 + [("save", "Compra")]),
    # update_stocks_del, update_stocks_compra_del
    Row("update_stocks_del", "a credit note's line is left before its quantity or product is read",
         stock_line("venta", documento="Nota_Credito", untouched=("cantidad", "producto"))),
    Row("update_stocks_compra_del", "the product is not consulted for a quantity that is not positive",
         stock_line("compra", cantidad=D("0"), untouched=("producto",))),
    Row("update_stocks_compra_del", "no link to the purchase is read",
        stock_line("compra", untouched=("compra",))),
    Row("update_stocks_del", "the reversal's stock is read after the first adjustment is saved, before the change",
         stock_line("venta", watched_product=("stock",)), ("create", "save", "read", "write"),
        [("create", "DetalleAjusteEspecial"), ("save", "DetalleAjusteEspecial"), read("Producto", "stock"),
         ("create", "DetalleAjusteEspecial"), ("save", "DetalleAjusteEspecial"), read("Producto", "stock"),
         write("Producto", "stock"), ("save", "Producto")]),
    # ventas_anulada_del
    Row("ventas_anulada_del", "the sale is fetched again by its id, the only field of the given record read",
        voiding(handed_over=True), ("get",), [("get", V)]),
    Row("ventas_anulada_del", "a return is left before any date is converted",
        voiding("Devolucion", dates=("fecha_venta", "fecha_modificado", "fecha_factura"), untouched_dates=True),
        ("create", "save", "execute"), []),
    Row("ventas_anulada_del", "the three dates are read in order before the voided sale is built",
         voiding("Nota_Entrega", dates=("fecha_venta", "fecha_modificado", "fecha_factura")),
        ("read", "create"),
        [read(V, "fecha_venta"), read(V, "fecha_modificado"), read(V, "fecha_factura"), ("create", "VentaAnulada")]),
    Row("ventas_anulada_del", "voided sale, line copy, child copy, credit note, then each credit line in turn",
         voiding(), ("save", "execute", "yield"),
        [("save", "VentaAnulada"), ("execute", "inventarios_detalleventaanulada"),
         ("execute", "inventarios_ingresoventaanulada"), ("save", V), ("yield", "DetalleVenta"),
         ("save", "IngresoVenta"), ("yield", "DetalleVenta"), ("save", "IngresoVenta")]),
    # pagos_compras
    Row("pagos_compras", "the company is not read for a payment in the exchange currency",
        purchase_payment(flag=True, with_company=False)),
    Row("pagos_compras", "the local amount is written before the company is read",
        purchase_payment(with_company=False, watched=("monto",)), ("write", "all"),
        [write("PagoCompra", "monto"), ("all", E)], IndexError),
    Row("pagos_compras", "the purchase's debt is read only for a negative amount",
        purchase_payment(untouched=("compra",))),
    # precio_cotizas
    Row("precio_cotizas", "the company is not read for a blocked product",
        quotation(with_company=False, bloqueado=True)),
    Row("precio_cotizas", "the company is taken before any field is set, then the fields in step order",
         quotation(watched_line=True), ("all", "write"),
        [("all", E)] + [write("DetalleCotiza", name) for name in QUOTATION_LINE[1:]]),
    Row("precio_cotizas", "the stock tracking is read only for a negative stock",
        quotation(stock=D("0"), untouched_product=("mueve_stock",))),
    # decimales_mc
    Row("decimales_mc", "the first payment type is taken only when the query holds one",
        places(failing_index=True)),
    Row("decimales_mc", "the missing-record error is looked up only when an error is caught",
        places([4], without_missing_record_error=True)),
    # monedas_cambiaria
    Row("monedas_cambiaria", "the places are asked before the company is read",
        product_pricing(), ("filter", "all"), [("filter", "Tipo_Pago"), ("all", E)]),
    Row("monedas_cambiaria", "with cost rules, the opt-out is read only when the company keeps exchange prices",
         product_pricing(dict(ganancia_por_porcentaje=True), untouched_product=("omitir_moneda_cambio",))),
    Row("monedas_cambiaria", "converting a price, the opt-out is read only when the company keeps exchange prices",
         product_pricing(untouched_product=("omitir_moneda_cambio",))),
    Row("monedas_cambiaria", "the margin setting is read only for a positive cost",
        product_pricing(dict(ganancia_por_porcentaje=True, precio_otra_moneda=True), dict(costo_moneda_cambio=D("0")),
                        untouched_company=("ganancia_por_precio",))),
    Row("monedas_cambiaria", "the settings are read in step order, the discount's last",
        product_pricing(dict(ganancia_por_porcentaje=True, precio_otra_moneda=True, descuento_por_porcentaje=True),
                        watched_company=COMPANY_SETTINGS, watched_product=("omitir_moneda_cambio",)), ("read",),
        [read(E, "ganancia_por_porcentaje"), read(E, "precio_otra_moneda"), read("Producto", "omitir_moneda_cambio"),
         read(E, "ganancia_por_precio"), read(E, "descuento_por_porcentaje")]),
    # moneda_cambiaria_compras
    Row("moneda_cambiaria_compras", "the purchase's currency is read only when the company keeps exchange prices",
         purchase_costing(exchange=False, untouched_purchase=("uso_moneda_cambio",))),
    Row("moneda_cambiaria_compras", "entered in the exchange currency, the gross price is a decimal before the tax "
        "rate is read, and the net price is worked out for an exempt product too",
        purchase_costing(exempt=True, watched_purchase=("iva",), watched_product=("exento_iva",)), ("decimal", "read"),
        [("decimal",), read("Compra", "iva"), ("decimal",), read("Producto", "exento_iva"),
         read("Producto", "exento_iva")]),
    Row("moneda_cambiaria_compras", "entered locally, the price is a decimal before the tax rate is read, and the "
        "tax is added for an exempt product too",
        purchase_costing(exchange=False, exempt=True, watched_purchase=("iva",), watched_product=("exento_iva",)),
        ("decimal", "read"),
        [("decimal",), read("Compra", "iva"), ("decimal",), read("Producto", "exento_iva"),
         read("Producto", "exento_iva")]),
    Row("moneda_cambiaria_compras", "a line without a rate takes the company's before its gross price is worked out",
         purchase_costing(tasa=D("0"), watched_line=("tasa", "precio_moneda_cambio")),
        ("read", "write"),
        [read("DetalleCompra", "tasa"), write("DetalleCompra", "tasa"), read("DetalleCompra", "precio_moneda_cambio"),
         read("DetalleCompra", "precio_moneda_cambio")]),
    Row("moneda_cambiaria_compras", "every reach for the product goes through the line's link",
        purchase_costing(watched_line=("producto",)), ("read", "save"),
        [read("DetalleCompra", "producto")] * 5 + [("save", "Producto")]),
    Row("moneda_cambiaria_compras", "the line's exemption, then both costs, then the product's save",

        purchase_costing(watched_line=("exento_iva",), watched_product=("costo", "costo_moneda_cambio")),
        ("write", "save"),
        [write("DetalleCompra", "exento_iva"), write("Producto", "costo"), write("Producto", "costo_moneda_cambio"),
         ("save", "Producto")]),
    # precios_productos
    Row("precios_productos", "the opt-out is read only when the company keeps exchange prices",
        entry_pricing(exchange=False, untouched_product=("omitir_moneda_cambio",))),
    Row("precios_productos", "without a percentage and without exchange prices the product is not reached",
         entry_pricing(exchange=False, porcentaje=D("0"), untouched_entry=("producto",))),
    Row("precios_productos", "the base price is read twice through the link, after the opt-out",
        entry_pricing(watched_entry=("producto",), watched_product=("omitir_moneda_cambio", "precio_moneda_cambio")),
        ("read",),
        [read("Precios", "producto"), read("Producto", "omitir_moneda_cambio"),
         read("Precios", "producto"), read("Producto", "precio_moneda_cambio"),
         read("Precios", "producto"), read("Producto", "precio_moneda_cambio")]),
    # post_productos
    Row("post_productos", "each entry is saved before the next is taken",  posting,
        ("filter", "yield", "save"),
        [("filter", "Precios"), ("yield", "Precios"), ("save", "Precios"), ("yield", "Precios"), ("save", "Precios")]),
]


@pytest.mark.parametrize("implementation", [sender_control, sender_control_ref], ids=["module", "rendering"])
@pytest.mark.parametrize("row", ROWS, ids=[f"{row.function}/{slug(row.rule)}" for row in ROWS])
def test_host_operations_fall_where_the_steps_put_them(world, implementation, row):
    arguments = row.build(world)
    names = dict(connection=FakeConnection(world), timezone=FakeTimezone, datetime=FakeDateTimeModule,
                 decimal=LoggedDecimal(world))
    with namespace(**names):
        if row.error is None:
            getattr(implementation, row.function)(*arguments)
        else:
            with pytest.raises(row.error):
                getattr(implementation, row.function)(*arguments)
    assert [short(event) for event in world.log if event[0] in row.kinds] == (row.expected or [])


def test_a_row_fails_when_an_untouchable_field_is_read(world):
    line, empresa = entry_pricing(untouched_product=("omitir_moneda_cambio",))(world)
    with pytest.raises(Touched):
        sender_control.precios_productos(line, empresa)
    assert world.log[-1] == read("Producto", "omitir_moneda_cambio")
