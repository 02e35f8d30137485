"""A day at the shop, told as a ledger.

Everything goes through the records and their hooks, as the till and the back office store them:
the hooks call sender_control, and each figure of the ledger is read back from the database after
the step that stored it. The day needs a fresh database, because its document numbers are the
first of the day.

The day is a list of steps, `STEPS` at the end of this file, each a short function named for what
the shop does (`open_the_till`, `sell_by_card`, `void_the_card_sale`, `close_the_till`, ...), run in
order by `run_shop_day`; the helpers above the steps write a sale, a payment or a document into the
ledger in the same words wherever it appears.
"""

import io
from decimal import Decimal

from django.contrib.auth import get_user_model
from django.core.management import call_command
from django.core.management.base import CommandError
from django.db import transaction

from .models import (
    Compra, Cotizacion, DetalleAjusteEspecial, DetalleCompra, DetalleCotizacion, DetallePago, DetalleVenta, Documento,
    Caja, Empresa, IngresoVenta, PagoCompra, Precios, Producto, Tipo_Pago, Variante, Venta, VentaAnulada,
)
from . import drawer
from .money import rounded
from .services import purchase_totals, void_sale

import sender_control

D = Decimal
LOCAL, EXCHANGE = "Bs", "$"
OPENING_RATE, CLOSING_RATE = "40.00", "42.50"


LOCAL_PLACES = 2


def money(value):
    """A rate or percentage exactly as stored, with at least two places: 40.000000 shows as 40.00."""
    value = value.normalize()
    if value.as_tuple().exponent > -2:
        value = value.quantize(D("0.01"))
    return f"{value:f}"


def quantity(value):
    return f"{value.normalize():f}"


def to_places(value, places):
    # Ties to even, as the shop itself rounds an exchange-currency price to its places.
    return f"{rounded(value, places):f}"


class Amounts:
    """Amounts as the shop shows them: the local currency with its 2 places, the exchange currency
    with the places of its payment type (decimales_mc), for example 57.20 Bs = 1.43 $. The
    database keeps every amount with 6 places."""

    def __init__(self, exchange_places):
        self.exchange_places = exchange_places

    def local(self, value):
        return f"{to_places(value, LOCAL_PLACES)} {LOCAL}"

    def exchange(self, value):
        return f"{to_places(value, self.exchange_places)} {EXCHANGE}"

    def both(self, local, exchange):
        return f"{self.local(local)} = {self.exchange(exchange)}"

    def in_unit(self, value, in_exchange_currency):
        return self.exchange(value) if in_exchange_currency else self.local(value)


def stored(record):
    """The record as the database holds it now."""
    return type(record).objects.get(pk=record.pk)


def stock_of(product):
    return Producto.objects.values_list("stock", flat=True).get(pk=product.pk)


class Ledger:
    def __init__(self):
        self.lines = []

    def heading(self, text):
        self.lines.append("")
        self.lines.append(f"== {text} ==")

    def line(self, label, text):
        self.lines.append(f"  {label:<28} {text}".rstrip())

    def text(self):
        return "\n".join(self.lines).lstrip("\n") + "\n"


class Day:
    """What the day's steps share: the ledger they write, and the records one step stores and a
    later one uses (the company, its payment types, the products, the till's session, the sale
    to be voided), each set by the step that stores it."""

    def __init__(self, ledger):
        self.ledger = ledger


def run_shop_day():
    """Runs the whole day in one transaction and returns its ledger as text."""
    if any(model.objects.exists() for model in (Empresa, Producto, Venta, VentaAnulada, Compra)):
        raise CommandError("the shop day starts from a fresh database, and this one already holds records")
    day = Day(Ledger())
    with transaction.atomic():
        for step in STEPS:
            step(day)
    return day.ledger.text()


# What the steps write the ledger with: a product and the price list, a sale's lines, payments
# and documents, a deleted line's stock trace, a purchase line.

def profit_rule(day):
    return "a margin on the price" if stored(day.company).ganancia_por_precio else "a markup on the cost"


def product_line(day, product):
    notes = []
    if product.omitir_moneda_cambio:
        notes.append(f"priced in {LOCAL}")
    if product.bloqueado:
        notes.append("blocked")
    if product.descuento:
        notes.append(f"discount {day.amounts.local(product.descuento)}")
    notes.append(f"stock {quantity(product.stock)}")
    day.ledger.line(product.nombre, f"cost {day.amounts.both(product.costo, product.costo_moneda_cambio)}, profit "
                                    f"{money(product.ganancia)}%: price "
                                    f"{day.amounts.both(product.precio, product.precio_moneda_cambio)}; {', '.join(notes)}")


def catalogue(day):
    for product in Producto.objects.order_by("pk"):
        product_line(day, product)
    price_list(day)


def price_list(day):
    """Each entry with the rule that prices it: the percentage is taken off (or added to) the
    product's price as stored, with all its places, not the price as shown; in a shop that
    keeps its prices in the exchange currency the local price follows at the day's rate."""
    company = stored(day.company)
    for entry in Precios.objects.select_related("producto").order_by("pk"):
        direction = "below" if entry.accion == 1 else "above"
        product = entry.producto
        if company.precio_otra_moneda and not product.omitir_moneda_cambio:
            base, places, unit = product.precio_moneda_cambio, day.amounts.exchange_places, EXCHANGE
            worth = (f"{money(entry.precio_moneda_cambio)} {EXCHANGE} x {money(company.valor_cambiario)} = "
                     f"{day.amounts.local(entry.precio)}")
        else:
            base, places, unit = product.precio, LOCAL_PLACES, LOCAL
            worth = day.amounts.local(entry.precio)
        shown = f" (shown {to_places(base, places)} {unit})" if money(base) != to_places(base, places) else ""
        day.ledger.line("Price list", f"{product.nombre} \"{entry.nombre}\", {money(entry.porcentaje)}% {direction} "
                                      f"the stored {money(base)} {unit}{shown}: {worth} = "
                                      f"{day.amounts.exchange(entry.precio_moneda_cambio)}")


def ring_up(day, items, document=Documento.VENTA):
    """A sale of (product, quantity) at the products' stored prices; its totals follow from its lines."""
    sale = Venta.objects.create(documento=document, cedula="V-12345678", creado_por=day.clerk,
                                modificado_por=day.clerk, sesion=day.session)
    for product, amount in items:
        add_line(day, sale, product, amount)
    return total(day, sale)


def add_line(day, sale, product, amount):
    product = stored(product)
    rate = stored(day.company).valor_cambiario
    before = product.stock
    line = DetalleVenta.objects.create(
        venta=sale, producto=product, cantidad=D(amount), cantidad_real=D(amount), precio=product.precio,
        precio_moneda_cambio=product.precio_moneda_cambio, tasa=rate)
    line = stored(line)
    day.ledger.line(f"{quantity(line.cantidad)} x {product.nombre}",
                    f"{day.amounts.both(line.precio, line.precio_moneda_cambio)} each; stock {quantity(before)} -> "
                    f"{quantity(line.stock_actual)}")
    return line


def total(day, sale):
    """The sale's totals as the shop derived them from its lines (quantity × price less discount)."""
    sale = stored(sale)
    day.ledger.line("Total", f"{day.amounts.both(sale.total, sale.total_mc)}, from its lines")
    return sale


def stock_trace(day, product, origin):
    """The two special adjustments a deleted line leaves behind, in the ledger's words."""
    recorded, reversed_ = reversed(DetalleAjusteEspecial.objects.filter(producto=product, procedente=origin)
                                   .order_by("-pk")[:2])
    day.ledger.line("  stock trace", f"adjustment {quantity(recorded.cantidad)}: the line as it was stored, "
                                     f"which left stock at {quantity(recorded.stock_actual)}")
    day.ledger.line("", f"adjustment {quantity(reversed_.cantidad)}: its reversal, made when stock stood at "
                        f"{quantity(reversed_.stock_actual)}")


def deliver(day, sale):
    sale = stored(sale)
    sale.generar_nota_entrega = True
    sale.save()
    sale = stored(sale)
    noted = ", ".join(f"{quantity(line.cantidad_nota)} {line.producto.nombre}"
                      for line in DetalleVenta.objects.filter(venta=sale).select_related("producto").order_by("pk"))
    day.ledger.line("Delivery note", f"{sale.nota_entrega} ({sale.documento1}): {noted}")
    return sale


def pay(day, sale, payment_type, tendered, variation=None):
    payment = DetallePago.objects.create(venta=stored(sale), tipo_pago=payment_type, variante=variation,
                                         monto_tipo_pago=D(tendered), sesion=day.session)
    payment = stored(payment)
    unit = EXCHANGE if payment_type.moneda_cambio else LOCAL
    # What the customer handed over, and the payment as stored: a settling payment is stored as the debt.
    text = (f"tendered {tendered} {unit}, stored "
            f"{day.amounts.in_unit(payment.monto_tipo_pago, payment_type.moneda_cambio)} worth "
            f"{day.amounts.both(payment.monto, payment.monto_moneda_cambio)}")
    if variation is not None:
        text += f", of which surcharge {day.amounts.both(payment.pagovariante, payment.pagovariante_mc)}"
    day.ledger.line(f"Paid {payment_type.nombre}", text)
    sale = stored(sale)
    state = "completed" if sale.concretada else "open"
    day.ledger.line("  still owed", f"{day.amounts.both(sale.deuda, sale.deuda_mc)}, paid "
                                    f"{day.amounts.exchange(sale.pagado_mc)}, change "
                                    f"{day.amounts.local(sale.vuelto)}; {state}")
    return sale


def invoiced(day, sale):
    sale = stored(sale)
    lines = ", ".join(f"{quantity(line.cantidad_fact)} {line.producto.nombre}"
                      for line in DetalleVenta.objects.filter(venta=sale).select_related("producto").order_by("pk"))
    day.ledger.line("Invoice", f"{sale.factura} (series {sale.serie_factura}, counter {sale.corr_factura}): {lines}")


def purchase_line(day, order, product, amount, price, rate):
    before = stock_of(product)
    line = DetalleCompra.objects.create(compra=order, producto=stored(product), cantidad=D(amount),
                                        precio_moneda_cambio=D(price), tasa=D(rate))
    line, product = stored(line), stored(product)
    day.ledger.line(f"{quantity(line.cantidad)} x {product.nombre}",
                    f"{day.amounts.exchange(line.precio_moneda_cambio)} with tax at rate {money(line.tasa)}, net "
                    f"{day.amounts.local(line.precio)}; stock {quantity(before)} -> {quantity(line.stock_actual)}")
    day.ledger.line("  costed and repriced", f"cost {day.amounts.both(product.costo, product.costo_moneda_cambio)}, "
                                             f"price {day.amounts.both(product.precio, product.precio_moneda_cambio)}")
    return line


# The day's steps, in the order STEPS runs them.

def open_the_shop(day):
    """The company, its ways of paying and the card's surcharge."""
    day.company = Empresa.objects.create(
        nombre="Bodega La Esquina", valor_cambiario=D(OPENING_RATE), serie_factura="A", inicio_factura=1,
        serie_nota_credito="NC", inicio_nota_credito=1, generar_factura_pospago=True,
        concretar_venta_manual=False, ganancia_por_porcentaje=True, ganancia_por_precio=False,
        precio_otra_moneda=True, descuento_por_porcentaje=True,
    )
    day.cash = Tipo_Pago.objects.create(nombre="Efectivo", moneda_cambio=False, tasa_recibo=D("1"), efectivo=True)
    day.dollars = Tipo_Pago.objects.create(nombre="Dólares", moneda_cambio=True, tasa_recibo=D(OPENING_RATE),
                                           decimales=2, efectivo=True)
    day.card = Tipo_Pago.objects.create(nombre="Punto de venta", moneda_cambio=False, tasa_recibo=D("1"))
    day.card_fee = Variante.objects.create(nombre="Recargo punto de venta", porcentaje=D("10"))
    day.amounts = Amounts(sender_control.decimales_mc(Tipo_Pago))

    company = stored(day.company)
    day.ledger.heading(f"Opening: {company.nombre}")
    day.ledger.line("Company", f"prices kept in {EXCHANGE}, rate {money(company.valor_cambiario)} "
                               f"{LOCAL} per {EXCHANGE}; invoices {company.serie_factura}-, credit notes "
                               f"{company.serie_nota_credito}-")
    for payment_type in Tipo_Pago.objects.order_by("pk"):
        unit = f"{EXCHANGE}, {payment_type.decimales} places" if payment_type.moneda_cambio else LOCAL
        rate = f"{money(payment_type.rate(company))} {LOCAL} per unit"
        if payment_type.follows_company_rate:
            rate = f"the company's rate, now {rate}"
        day.ledger.line("Payment type", f"{payment_type.nombre} ({unit}), {rate}")
    fee = stored(day.card_fee)
    day.ledger.line("Payment variation", f"{fee.nombre}: {money(fee.porcentaje)}% on the debt")


def open_the_till(day):
    """The cashier opens the till with a float in each currency: the day's sales and payments are its."""
    day.clerk = get_user_model().objects.create(username="cajera")
    till = Caja.objects.create(nombre="Caja 1")
    day.session = drawer.open_till(till.pk, day.clerk, D("200.00"), D("10.00"))
    day.ledger.line("Till opened", f"{till} by {day.clerk.username}, float "
                                   f"{day.amounts.both(day.session.fondo, day.session.fondo_mc)}")


def enter_the_catalogue(day):
    """Four products, each with the code a barcode scanner types at the till, and two price-list entries."""
    day.harina = Producto.objects.create(nombre="Harina PAN", codigo="7591001", costo_moneda_cambio=D("1.00"),
                                         ganancia=D("30"), stock=D("20"))
    day.aceite = Producto.objects.create(nombre="Aceite Diana", codigo="7591002", costo_moneda_cambio=D("2.00"),
                                         ganancia=D("20"), descuento_porcentaje=D("10"), stock=D("12"))
    Producto.objects.create(nombre="Hielo", codigo="7591003", omitir_moneda_cambio=True, costo=D("20.00"),
                            ganancia=D("50"), stock=D("30"))
    day.azucar = Producto.objects.create(nombre="Azúcar", codigo="7591004", costo_moneda_cambio=D("1.00"),
                                         ganancia=D("20"), stock=D("15"), bloqueado=True)
    Precios.objects.create(producto=day.harina, nombre="Al mayor", porcentaje=D("10"), accion=1)
    Precios.objects.create(producto=day.aceite, nombre="Con delivery", porcentaje=D("5"), accion=2)

    day.ledger.heading(f"Catalogue, profit as {profit_rule(day)}")
    catalogue(day)


def quote(day):
    """A quotation that names a blocked product: that line is stored, but not quoted."""
    quotation = Cotizacion.objects.create(cliente="Restaurante El Fogón")
    for product, amount in ((day.harina, "10"), (day.aceite, "4"), (day.azucar, "5")):
        DetalleCotizacion.objects.create(cotizacion=quotation, producto=product, cantidad=D(amount))

    day.ledger.heading(f"Quotation for {quotation.cliente}")
    for line in DetalleCotizacion.objects.filter(cotizacion=quotation).select_related("producto").order_by("pk"):
        if line.cantidad < 0:
            day.ledger.line(line.producto.nombre, f"blocked, not quoted (quantity {quantity(line.cantidad)})")
            continue
        day.ledger.line(line.producto.nombre, f"{quantity(line.cantidad)} x "
                                              f"{day.amounts.both(line.precio, line.precio_moneda_cambio)} at rate "
                                              f"{money(line.tasa)}, discount {day.amounts.local(line.descuento)}")


def sell_in_both_currencies(day):
    """Rung up, delivered, paid part in cash and the rest in dollars, with change given in cash."""
    day.ledger.heading("Sale paid in both currencies, with change")
    sale = ring_up(day, [(day.harina, "2"), (day.aceite, "1")])
    deliver(day, sale)
    pay(day, sale, day.cash, "80.00")
    pay(day, sale, day.dollars, "3.50")
    invoiced(day, sale)


def switch_to_margin(day):
    """At noon the company prices by a margin on the price: saving it reprices the catalogue, as set_rate does."""
    company = stored(day.company)
    company.ganancia_por_precio = True
    company.save()
    day.ledger.heading(f"Noon: profit is now {profit_rule(day)}, the catalogue repriced by it")
    day.cafe = Producto.objects.create(nombre="Café", codigo="7591005", costo_moneda_cambio=D("3.00"),
                                       ganancia=D("25"), stock=D("8"))
    catalogue(day)


def sell_by_card(day):
    """Paid by card with the card's surcharge; the next step voids it."""
    day.ledger.heading("Sale paid by card with a surcharge, then voided")
    sale = ring_up(day, [(day.cafe, "1"), (day.harina, "2")])
    deliver(day, sale)
    day.to_void = pay(day, sale, day.card, "301.84", variation=day.card_fee)
    invoiced(day, day.to_void)


def void_the_card_sale(day):
    """The invoice is kept aside with its lines, a credit note answers it and the goods go back to stock."""
    sale = day.to_void
    sale_id, invoice = sale.pk, sale.factura
    products = [line.producto for line in DetalleVenta.objects.filter(venta=sale).select_related("producto")
                .order_by("pk")]
    before = [stock_of(product) for product in products]
    void_sale(sale, day.clerk)

    voided = VentaAnulada.objects.get(pk=sale_id)
    day.ledger.line("Voided", f"invoice {voided.factura} (counter {voided.corr_factura}), delivery note "
                              f"{voided.nota_entrega}, voided by {voided.anulado_por.username}; "
                              f"{DetalleVenta.objects.filter(venta_id=sale_id).count()} lines left on the sale, "
                              f"{voided.detalles.count()} kept with the voided sale")
    note = Venta.objects.get(documento=Documento.NOTA_CREDITO, factura_anulada=invoice)
    day.ledger.line("Credit note", f"{note.nota_credito} (series {note.serie_nota_credito}, counter "
                                   f"{note.corr_nota_credito}) for invoice {note.factura_anulada}")
    for line in IngresoVenta.objects.filter(venta=note).select_related("producto").order_by("producto_id"):
        day.ledger.line(f"  {quantity(line.cantidad)} x {line.producto.nombre}",
                        f"{day.amounts.both(line.precio, line.precio_moneda_cambio)} each")
    for product, was in zip(products, before):
        day.ledger.line("Stock given back", f"{product.nombre} {quantity(was)} -> {quantity(stock_of(product))}")


def sell_with_a_line_put_back(day):
    """A line deleted before the sale is delivered: its goods go back, and it leaves a stock trace."""
    day.ledger.heading("Sale with a line put back, paid exactly in cash")
    sale = Venta.objects.create(documento=Documento.VENTA, cedula="V-20111222", creado_por=day.clerk,
                                modificado_por=day.clerk)
    put_back = add_line(day, sale, day.harina, "3")
    add_line(day, sale, day.aceite, "2")
    before = stock_of(day.harina)
    put_back.delete()
    day.ledger.line("Put back", f"{quantity(put_back.cantidad)} x {day.harina.nombre}: the line is deleted and "
                                f"its goods go back, stock {quantity(before)} -> {quantity(stock_of(day.harina))}")
    stock_trace(day, day.harina, "venta")
    sale = total(day, sale)
    deliver(day, sale)
    pay(day, sale, day.cash, "200.00")
    invoiced(day, sale)


def take_a_return(day):
    day.ledger.heading("Return")
    sale = ring_up(day, [(day.harina, "1")], document=Documento.DEVOLUCION)
    day.ledger.line("Return", f"{sale.devolucion} (counter {sale.corr_devolucion}): numbered on its own "
                              f"counter, never invoiced, completed or voided")
    day.ledger.line("  its stock", "a return's line moves stock as every sale line but a credit note's does: "
                                   "its goods leave stock when it is stored and come back if it is deleted")


def buy_from_the_supplier(day):
    """In the afternoon a purchase in the exchange currency costs and reprices what it brings; a
    line entered by mistake is deleted, and its goods leave stock again."""
    day.ledger.heading("Purchase in the exchange currency, costed and paid in two")
    day.order = Compra.objects.create(proveedor="Distribuidora Caracas", uso_moneda_cambio=True, iva=D("12.00"))
    for product, amount, price, rate in ((day.harina, "24", "1.12", "0"), (day.aceite, "12", "2.24", "40.00")):
        purchase_line(day, day.order, product, amount, price, rate)
    mistaken = purchase_line(day, day.order, day.cafe, "6", "3.00", "40.00")
    before = stock_of(day.cafe)
    mistaken.delete()
    day.ledger.line("Line deleted", f"{quantity(mistaken.cantidad)} x {day.cafe.nombre}: its goods leave stock "
                                    f"again, {quantity(before)} -> {quantity(stock_of(day.cafe))}")
    stock_trace(day, day.cafe, "compra")


def pay_the_supplier(day):
    """In dollars first, then the rest in cash, which completes the purchase."""
    order = stored(day.order)
    day.ledger.line("Total", f"{day.amounts.both(order.total, purchase_totals(order).exchange)} with VAT, "
                             f"from its lines")
    for payment_type, paid, unit_rate in ((day.dollars, "20.00", OPENING_RATE), (day.cash, "-1", "1")):
        payment = PagoCompra.objects.create(compra=order, tipo_pago=payment_type, monto_tipo_pago=D(paid),
                                            valor_tipo_pago=D(unit_rate))
        payment = stored(payment)
        unit = EXCHANGE if payment_type.moneda_cambio else LOCAL
        order = stored(order)
        state = "completed" if order.concretada else "open"
        # A negative amount tendered pays whatever the purchase still owes.
        tendered = "the rest" if D(paid) < 0 else f"{paid} {unit}"
        day.ledger.line(f"Paid {payment_type.nombre}", f"{tendered}, stored {money(payment.monto_tipo_pago)} "
                                                       f"{unit} worth "
                                                       f"{day.amounts.both(payment.monto, payment.monto_moneda_cambio)}; "
                                                       f"still owed {day.amounts.local(order.deuda)}; {state}")


def change_the_rate(day):
    """In the evening set_rate takes the day's rate, and reprices the catalogue and its price list at it."""
    day.ledger.heading(f"Evening: the rate goes to {CLOSING_RATE}")
    before = {p.pk: (p.precio, p.precio_moneda_cambio) for p in Producto.objects.all()}
    entries_before = {e.pk: (e.precio, e.precio_moneda_cambio) for e in Precios.objects.all()}
    out, progress = io.StringIO(), io.StringIO()
    call_command("set_rate", CLOSING_RATE, stdout=out, stderr=progress)
    day.ledger.line("set_rate", out.getvalue().strip())
    for product in Producto.objects.order_by("pk"):
        local, exchange = before[product.pk]
        day.ledger.line(product.nombre, f"{day.amounts.both(local, exchange)} -> "
                                        f"{day.amounts.both(product.precio, product.precio_moneda_cambio)}; stock "
                                        f"{quantity(product.stock)}")
    for entry in Precios.objects.select_related("producto").order_by("pk"):
        local, exchange = entries_before[entry.pk]
        day.ledger.line(f"{entry.producto.nombre} \"{entry.nombre}\"",
                        f"{day.amounts.both(local, exchange)} -> {day.amounts.both(entry.precio, entry.precio_moneda_cambio)}")
    company = stored(day.company)
    for payment_type in Tipo_Pago.objects.filter(moneda_cambio=True).order_by("pk"):
        keeps = "its own rate" if payment_type.tasa_propia else "the company's rate"
        day.ledger.line(f"Payment type {payment_type.nombre}",
                        f"pays at {money(payment_type.rate(company))} {LOCAL} per unit from now on ({keeps})")


def deposit_the_takings(day):
    """Cash taken out of the drawer for the bank: the Z report counts it among what went out."""
    drawer.move_cash(day.session.pk, day.clerk, "salida", "deposito", False, D("100.00"), "Depósito de la tarde")


def close_the_till(day):
    """The cashier counts 2.00 Bs less than the records expect: the shortfall is stored, not refused."""
    day.ledger.heading("Closing the till: its Z report")
    expected = drawer.figures(day.session).drawers
    report = drawer.close_till(day.session.pk, day.clerk, expected[LOCAL].expected - 2, expected[EXCHANGE].expected)
    figures = report.cifras
    for currency in (LOCAL, EXCHANGE):
        cash = {name: D(value) for name, value in figures["efectivo"][currency].items()}
        show = day.amounts.local if currency == LOCAL else day.amounts.exchange
        day.ledger.line(f"Cash {currency}", f"float {show(cash['fondo'])} + received {show(cash['recibido'])} "
                                            f"- change {show(cash['vuelto'])} - out {show(cash['salidas'])} "
                                            f"- given back {show(cash['devuelto'])} = expected "
                                            f"{show(cash['esperado'])}")
        day.ledger.line("", f"counted {show(cash['contado'])}, difference {show(cash['diferencia'])}")
    for row in figures["pagos"]:
        if not row["efectivo"]:
            day.ledger.line(f"  {row['tipo']}", f"{row['pagos']} payment(s) worth {day.amounts.local(D(row['bs']))}"
                                                f", from the records")
    day.ledger.line("Z report", f"number {report.numero} of {report.caja}, {figures['ventas']} sales, "
                                f"{len(figures['anuladas'])} voided")


STEPS = (
    open_the_shop,
    open_the_till,
    enter_the_catalogue,
    quote,
    sell_in_both_currencies,
    switch_to_margin,
    sell_by_card,
    void_the_card_sale,
    sell_with_a_line_put_back,
    take_a_return,
    buy_from_the_supplier,
    pay_the_supplier,
    change_the_rate,
    deposit_the_takings,
    close_the_till,
)
