"""A day at the shop, told as a ledger.

Everything goes through the records and their hooks, as the till and the back office store them:
the hooks call sender_control, and each figure of the ledger is read back from the database after
the step that stored it. The day needs a fresh database, because its document numbers are the
first of the day.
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


def run_shop_day():
    """Runs the whole day in one transaction and returns its ledger as text."""
    if any(model.objects.exists() for model in (Empresa, Producto, Venta, VentaAnulada, Compra)):
        raise CommandError("the shop day starts from a fresh database, and this one already holds records")
    ledger = Ledger()
    with transaction.atomic():
        Day(ledger).run()
    return ledger.text()


class Day:
    def __init__(self, ledger):
        self.ledger = ledger

    def run(self):
        self.open_shop()
        self.enter_catalogue()
        self.quote()
        self.first_sale()
        self.switch_to_margin()
        self.card_sale_voided()
        self.sale_with_a_line_put_back()
        self.a_return()
        self.purchase()
        self.rate_change()
        self.close_the_till()

    # The morning: the company, its ways of paying and its catalogue.

    def open_shop(self):
        self.company = Empresa.objects.create(
            nombre="Bodega La Esquina", valor_cambiario=D(OPENING_RATE), serie_factura="A", inicio_factura=1,
            serie_nota_credito="NC", inicio_nota_credito=1, generar_factura_pospago=True,
            concretar_venta_manual=False, ganancia_por_porcentaje=True, ganancia_por_precio=False,
            precio_otra_moneda=True, descuento_por_porcentaje=True,
        )
        self.cash = Tipo_Pago.objects.create(nombre="Efectivo", moneda_cambio=False, tasa_recibo=D("1"), efectivo=True)
        self.dollars = Tipo_Pago.objects.create(nombre="Dólares", moneda_cambio=True, tasa_recibo=D(OPENING_RATE),
                                                decimales=2, efectivo=True)
        self.card = Tipo_Pago.objects.create(nombre="Punto de venta", moneda_cambio=False, tasa_recibo=D("1"))
        self.card_fee = Variante.objects.create(nombre="Recargo punto de venta", porcentaje=D("10"))
        self.clerk = get_user_model().objects.create(username="cajera")
        self.amounts = Amounts(sender_control.decimales_mc(Tipo_Pago))

        company = stored(self.company)
        self.ledger.heading(f"Opening: {company.nombre}")
        self.ledger.line("Company", f"prices kept in {EXCHANGE}, rate {money(company.valor_cambiario)} "
                                    f"{LOCAL} per {EXCHANGE}; invoices {company.serie_factura}-, credit notes "
                                    f"{company.serie_nota_credito}-")
        for payment_type in Tipo_Pago.objects.order_by("pk"):
            unit = f"{EXCHANGE}, {payment_type.decimales} places" if payment_type.moneda_cambio else LOCAL
            rate = f"{money(payment_type.rate(company))} {LOCAL} per unit"
            if payment_type.follows_company_rate:
                rate = f"the company's rate, now {rate}"
            self.ledger.line("Payment type", f"{payment_type.nombre} ({unit}), {rate}")
        fee = stored(self.card_fee)
        self.ledger.line("Payment variation", f"{fee.nombre}: {money(fee.porcentaje)}% on the debt")
        # The cashier opens the till with a float in each currency: the day's sales and payments are its.
        self.till = Caja.objects.create(nombre="Caja 1")
        self.session = drawer.open_till(self.till.pk, self.clerk, D("200.00"), D("10.00"))
        self.ledger.line("Till opened", f"{self.till} by {self.clerk.username}, float "
                                        f"{self.amounts.both(self.session.fondo, self.session.fondo_mc)}")

    def enter_catalogue(self):
        # Each with the code a barcode scanner types at the till.
        self.harina = Producto.objects.create(nombre="Harina PAN", codigo="7591001", costo_moneda_cambio=D("1.00"),
                                              ganancia=D("30"), stock=D("20"))
        self.aceite = Producto.objects.create(nombre="Aceite Diana", codigo="7591002", costo_moneda_cambio=D("2.00"),
                                              ganancia=D("20"), descuento_porcentaje=D("10"), stock=D("12"))
        self.hielo = Producto.objects.create(nombre="Hielo", codigo="7591003", omitir_moneda_cambio=True,
                                             costo=D("20.00"), ganancia=D("50"), stock=D("30"))
        self.azucar = Producto.objects.create(nombre="Azúcar", codigo="7591004", costo_moneda_cambio=D("1.00"),
                                              ganancia=D("20"), stock=D("15"), bloqueado=True)
        Precios.objects.create(producto=self.harina, nombre="Al mayor", porcentaje=D("10"), accion=1)
        Precios.objects.create(producto=self.aceite, nombre="Con delivery", porcentaje=D("5"), accion=2)

        self.ledger.heading(f"Catalogue, profit as {self.profit_rule()}")
        for product in Producto.objects.order_by("pk"):
            self.product_line(product)
        self.price_list()

    def profit_rule(self):
        return "a margin on the price" if stored(self.company).ganancia_por_precio else "a markup on the cost"

    def product_line(self, product):
        notes = []
        if product.omitir_moneda_cambio:
            notes.append(f"priced in {LOCAL}")
        if product.bloqueado:
            notes.append("blocked")
        if product.descuento:
            notes.append(f"discount {self.amounts.local(product.descuento)}")
        notes.append(f"stock {quantity(product.stock)}")
        self.ledger.line(product.nombre, f"cost {self.amounts.both(product.costo, product.costo_moneda_cambio)}, profit "
                                         f"{money(product.ganancia)}%: price "
                                         f"{self.amounts.both(product.precio, product.precio_moneda_cambio)}; {', '.join(notes)}")

    def price_list(self):
        """Each entry with the rule that prices it: the percentage is taken off (or added to) the
        product's price as stored, with all its places, not the price as shown; in a shop that
        keeps its prices in the exchange currency the local price follows at the day's rate."""
        company = stored(self.company)
        for entry in Precios.objects.select_related("producto").order_by("pk"):
            direction = "below" if entry.accion == 1 else "above"
            product = entry.producto
            if company.precio_otra_moneda and not product.omitir_moneda_cambio:
                base, places, unit = product.precio_moneda_cambio, self.amounts.exchange_places, EXCHANGE
                worth = (f"{money(entry.precio_moneda_cambio)} {EXCHANGE} x {money(company.valor_cambiario)} = "
                         f"{self.amounts.local(entry.precio)}")
            else:
                base, places, unit = product.precio, LOCAL_PLACES, LOCAL
                worth = self.amounts.local(entry.precio)
            shown = f" (shown {to_places(base, places)} {unit})" if money(base) != to_places(base, places) else ""
            self.ledger.line("Price list", f"{product.nombre} \"{entry.nombre}\", {money(entry.porcentaje)}% {direction} "
                                           f"the stored {money(base)} {unit}{shown}: {worth} = "
                                           f"{self.amounts.exchange(entry.precio_moneda_cambio)}")

    def quote(self):
        quotation = Cotizacion.objects.create(cliente="Restaurante El Fogón")
        for product, amount in ((self.harina, "10"), (self.aceite, "4"), (self.azucar, "5")):
            DetalleCotizacion.objects.create(cotizacion=quotation, producto=product, cantidad=D(amount))

        self.ledger.heading(f"Quotation for {quotation.cliente}")
        for line in DetalleCotizacion.objects.filter(cotizacion=quotation).select_related("producto").order_by("pk"):
            if line.cantidad < 0:
                self.ledger.line(line.producto.nombre, f"blocked, not quoted (quantity {quantity(line.cantidad)})")
                continue
            self.ledger.line(line.producto.nombre, f"{quantity(line.cantidad)} x "
                                                   f"{self.amounts.both(line.precio, line.precio_moneda_cambio)} at rate "
                                                   f"{money(line.tasa)}, discount {self.amounts.local(line.descuento)}")

    # Sales: rung up at the till, delivered, paid.

    def ring_up(self, items, document=Documento.VENTA):
        """A sale of (product, quantity) at the products' stored prices; its totals follow from its lines."""
        sale = Venta.objects.create(documento=document, cedula="V-12345678", creado_por=self.clerk,
                                    modificado_por=self.clerk, sesion=self.session)
        for product, amount in items:
            self.add_line(sale, product, amount)
        return self.total(sale)

    def add_line(self, sale, product, amount):
        product = stored(product)
        rate = stored(self.company).valor_cambiario
        before = product.stock
        line = DetalleVenta.objects.create(
            venta=sale, producto=product, cantidad=D(amount), cantidad_real=D(amount), precio=product.precio,
            precio_moneda_cambio=product.precio_moneda_cambio, tasa=rate)
        line = stored(line)
        self.ledger.line(f"{quantity(line.cantidad)} x {product.nombre}",
                         f"{self.amounts.both(line.precio, line.precio_moneda_cambio)} each; stock {quantity(before)} -> "
                         f"{quantity(line.stock_actual)}")
        return line

    def total(self, sale):
        """The sale's totals as the shop derived them from its lines (quantity × price less discount)."""
        sale = stored(sale)
        self.ledger.line("Total", f"{self.amounts.both(sale.total, sale.total_mc)}, from its lines")
        return sale

    def stock_trace(self, product, origin):
        """The two special adjustments a deleted line leaves behind, in the ledger's words."""
        recorded, reversed_ = reversed(DetalleAjusteEspecial.objects.filter(producto=product, procedente=origin)
                                       .order_by("-pk")[:2])
        self.ledger.line("  stock trace", f"adjustment {quantity(recorded.cantidad)}: the line as it was stored, "
                                          f"which left stock at {quantity(recorded.stock_actual)}")
        self.ledger.line("", f"adjustment {quantity(reversed_.cantidad)}: its reversal, made when stock stood at "
                             f"{quantity(reversed_.stock_actual)}")

    def deliver(self, sale):
        sale = stored(sale)
        sale.generar_nota_entrega = True
        sale.save()
        sale = stored(sale)
        noted = ", ".join(f"{quantity(line.cantidad_nota)} {line.producto.nombre}"
                          for line in DetalleVenta.objects.filter(venta=sale).select_related("producto").order_by("pk"))
        self.ledger.line("Delivery note", f"{sale.nota_entrega} ({sale.documento1}): {noted}")
        return sale

    def pay(self, sale, payment_type, tendered, variation=None):
        payment = DetallePago.objects.create(venta=stored(sale), tipo_pago=payment_type, variante=variation,
                                             monto_tipo_pago=D(tendered), sesion=self.session)
        payment = stored(payment)
        unit = EXCHANGE if payment_type.moneda_cambio else LOCAL
        # What the customer handed over, and the payment as stored: a settling payment is stored as the debt.
        text = (f"tendered {tendered} {unit}, stored "
                f"{self.amounts.in_unit(payment.monto_tipo_pago, payment_type.moneda_cambio)} worth "
                f"{self.amounts.both(payment.monto, payment.monto_moneda_cambio)}")
        if variation is not None:
            text += f", of which surcharge {self.amounts.both(payment.pagovariante, payment.pagovariante_mc)}"
        self.ledger.line(f"Paid {payment_type.nombre}", text)
        sale = stored(sale)
        state = "completed" if sale.concretada else "open"
        self.ledger.line("  still owed", f"{self.amounts.both(sale.deuda, sale.deuda_mc)}, paid "
                                         f"{self.amounts.exchange(sale.pagado_mc)}, change "
                                         f"{self.amounts.local(sale.vuelto)}; {state}")
        return sale

    def invoiced(self, sale):
        sale = stored(sale)
        invoiced = ", ".join(f"{quantity(line.cantidad_fact)} {line.producto.nombre}"
                             for line in DetalleVenta.objects.filter(venta=sale).select_related("producto")
                             .order_by("pk"))
        self.ledger.line("Invoice", f"{sale.factura} (series {sale.serie_factura}, counter {sale.corr_factura}): "
                                    f"{invoiced}")

    def first_sale(self):
        self.ledger.heading("Sale paid in both currencies, with change")
        sale = self.ring_up([(self.harina, "2"), (self.aceite, "1")])
        self.deliver(sale)
        self.pay(sale, self.cash, "80.00")
        self.pay(sale, self.dollars, "3.50")
        self.invoiced(sale)

    def switch_to_margin(self):
        company = stored(self.company)
        company.ganancia_por_precio = True
        company.save()  # reprices the catalogue under the new rule, as set_rate does
        self.ledger.heading(f"Noon: profit is now {self.profit_rule()}, the catalogue repriced by it")
        self.cafe = Producto.objects.create(nombre="Café", codigo="7591005", costo_moneda_cambio=D("3.00"),
                                            ganancia=D("25"), stock=D("8"))
        for product in Producto.objects.order_by("pk"):
            self.product_line(product)
        self.price_list()

    def set_rate(self, rate):
        out, progress = io.StringIO(), io.StringIO()
        call_command("set_rate", rate, stdout=out, stderr=progress)
        self.ledger.line("set_rate", out.getvalue().strip())

    def card_sale_voided(self):
        self.ledger.heading("Sale paid by card with a surcharge, then voided")
        sale = self.ring_up([(self.cafe, "1"), (self.harina, "2")])
        self.deliver(sale)
        sale = self.pay(sale, self.card, "301.84", variation=self.card_fee)
        self.invoiced(sale)

        sale_id, invoice = sale.pk, sale.factura
        products = [line.producto for line in DetalleVenta.objects.filter(venta=sale).select_related("producto")
                    .order_by("pk")]
        before = [stock_of(product) for product in products]
        void_sale(sale, self.clerk)

        voided = VentaAnulada.objects.get(pk=sale_id)
        self.ledger.line("Voided", f"invoice {voided.factura} (counter {voided.corr_factura}), delivery note "
                                   f"{voided.nota_entrega}, voided by {voided.anulado_por.username}; "
                                   f"{DetalleVenta.objects.filter(venta_id=sale_id).count()} lines left on the sale, "
                                   f"{voided.detalles.count()} kept with the voided sale")
        note = Venta.objects.get(documento=Documento.NOTA_CREDITO, factura_anulada=invoice)
        self.ledger.line("Credit note", f"{note.nota_credito} (series {note.serie_nota_credito}, counter "
                                        f"{note.corr_nota_credito}) for invoice {note.factura_anulada}")
        for line in IngresoVenta.objects.filter(venta=note).select_related("producto").order_by("producto_id"):
            self.ledger.line(f"  {quantity(line.cantidad)} x {line.producto.nombre}",
                             f"{self.amounts.both(line.precio, line.precio_moneda_cambio)} each")
        for product, was in zip(products, before):
            self.ledger.line("Stock given back", f"{product.nombre} {quantity(was)} -> {quantity(stock_of(product))}")

    def sale_with_a_line_put_back(self):
        self.ledger.heading("Sale with a line put back, paid exactly in cash")
        sale = Venta.objects.create(documento=Documento.VENTA, cedula="V-20111222", creado_por=self.clerk,
                                    modificado_por=self.clerk)
        put_back = self.add_line(sale, self.harina, "3")
        self.add_line(sale, self.aceite, "2")
        before = stock_of(self.harina)
        put_back.delete()
        self.ledger.line("Put back", f"{quantity(put_back.cantidad)} x {self.harina.nombre}: the line is deleted and "
                                     f"its goods go back, stock {quantity(before)} -> {quantity(stock_of(self.harina))}")
        self.stock_trace(self.harina, "venta")
        sale = self.total(sale)
        self.deliver(sale)
        self.pay(sale, self.cash, "200.00")
        self.invoiced(sale)

    def a_return(self):
        self.ledger.heading("Return")
        sale = self.ring_up([(self.harina, "1")], document=Documento.DEVOLUCION)
        self.ledger.line("Return", f"{sale.devolucion} (counter {sale.corr_devolucion}): numbered on its own "
                                   f"counter, never invoiced, completed or voided")
        self.ledger.line("  its stock", "a return's line moves stock as every sale line but a credit note's does: "
                                        "its goods leave stock when it is stored and come back if it is deleted")

    # The afternoon: a purchase costed, paid in two and completed.

    def purchase(self):
        self.ledger.heading("Purchase in the exchange currency, costed and paid in two")
        order = Compra.objects.create(proveedor="Distribuidora Caracas", uso_moneda_cambio=True, iva=D("12.00"))
        for product, amount, price, rate in ((self.harina, "24", "1.12", "0"), (self.aceite, "12", "2.24", "40.00")):
            self.purchase_line(order, product, amount, price, rate)
        mistaken = self.purchase_line(order, self.cafe, "6", "3.00", "40.00")
        before = stock_of(self.cafe)
        mistaken.delete()
        self.ledger.line("Line deleted", f"{quantity(mistaken.cantidad)} x {self.cafe.nombre}: its goods leave stock "
                                         f"again, {quantity(before)} -> {quantity(stock_of(self.cafe))}")
        self.stock_trace(self.cafe, "compra")

        order = stored(order)
        self.ledger.line("Total", f"{self.amounts.both(order.total, purchase_totals(order).exchange)} with VAT, "
                                  f"from its lines")
        for payment_type, paid, unit_rate in ((self.dollars, "20.00", OPENING_RATE), (self.cash, "-1", "1")):
            payment = PagoCompra.objects.create(compra=order, tipo_pago=payment_type, monto_tipo_pago=D(paid),
                                                valor_tipo_pago=D(unit_rate))
            payment = stored(payment)
            unit = EXCHANGE if payment_type.moneda_cambio else LOCAL
            order = stored(order)
            state = "completed" if order.concretada else "open"
            # A negative amount tendered pays whatever the purchase still owes.
            tendered = "the rest" if D(paid) < 0 else f"{paid} {unit}"
            self.ledger.line(f"Paid {payment_type.nombre}", f"{tendered}, stored {money(payment.monto_tipo_pago)} "
                                                            f"{unit} worth "
                                                            f"{self.amounts.both(payment.monto, payment.monto_moneda_cambio)}; "
                                                            f"still owed {self.amounts.local(order.deuda)}; {state}")

    def purchase_line(self, order, product, amount, price, rate):
        before = stock_of(product)
        line = DetalleCompra.objects.create(compra=order, producto=stored(product), cantidad=D(amount),
                                            precio_moneda_cambio=D(price), tasa=D(rate))
        line, product = stored(line), stored(product)
        self.ledger.line(f"{quantity(line.cantidad)} x {product.nombre}",
                         f"{self.amounts.exchange(line.precio_moneda_cambio)} with tax at rate {money(line.tasa)}, net "
                         f"{self.amounts.local(line.precio)}; stock {quantity(before)} -> {quantity(line.stock_actual)}")
        self.ledger.line("  costed and repriced", f"cost {self.amounts.both(product.costo, product.costo_moneda_cambio)}, price "
                                                  f"{self.amounts.both(product.precio, product.precio_moneda_cambio)}")
        return line

    # The evening: the day's rate, and the catalogue repriced at it.

    def rate_change(self):
        self.ledger.heading(f"Evening: the rate goes to {CLOSING_RATE}")
        before = {p.pk: (p.precio, p.precio_moneda_cambio) for p in Producto.objects.all()}
        entries_before = {e.pk: (e.precio, e.precio_moneda_cambio) for e in Precios.objects.all()}
        self.set_rate(CLOSING_RATE)
        for product in Producto.objects.order_by("pk"):
            local, exchange = before[product.pk]
            self.ledger.line(product.nombre, f"{self.amounts.both(local, exchange)} -> "
                                             f"{self.amounts.both(product.precio, product.precio_moneda_cambio)}; stock "
                                             f"{quantity(product.stock)}")
        for entry in Precios.objects.select_related("producto").order_by("pk"):
            local, exchange = entries_before[entry.pk]
            self.ledger.line(f"{entry.producto.nombre} \"{entry.nombre}\"",
                             f"{self.amounts.both(local, exchange)} -> {self.amounts.both(entry.precio, entry.precio_moneda_cambio)}")
        company = stored(self.company)
        for payment_type in Tipo_Pago.objects.filter(moneda_cambio=True).order_by("pk"):
            keeps = "its own rate" if payment_type.tasa_propia else "the company's rate"
            self.ledger.line(f"Payment type {payment_type.nombre}",
                             f"pays at {money(payment_type.rate(company))} {LOCAL} per unit from now on ({keeps})")


    def close_the_till(self):
        self.ledger.heading("Closing the till: its Z report")
        drawer.move_cash(self.session.pk, self.clerk, "salida", "deposito", False, D("100.00"), "Depósito de la tarde")
        expected = drawer.figures(self.session).drawers
        # The cashier counts 2.00 Bs less than the records expect: the shortfall is stored, not refused.
        report = drawer.close_till(self.session.pk, self.clerk, expected[LOCAL].expected - 2, expected[EXCHANGE].expected)
        figures = report.cifras
        for currency in (LOCAL, EXCHANGE):
            cash = {name: D(value) for name, value in figures["efectivo"][currency].items()}
            show = self.amounts.local if currency == LOCAL else self.amounts.exchange
            self.ledger.line(f"Cash {currency}", f"float {show(cash['fondo'])} + received {show(cash['recibido'])} "
                                                 f"- change {show(cash['vuelto'])} - out {show(cash['salidas'])} "
                                                 f"- given back {show(cash['devuelto'])} = expected "
                                                 f"{show(cash['esperado'])}")
            self.ledger.line("", f"counted {show(cash['contado'])}, difference {show(cash['diferencia'])}")
        for row in figures["pagos"]:
            if not row["efectivo"]:
                self.ledger.line(f"  {row['tipo']}", f"{row['pagos']} payment(s) worth {self.amounts.local(D(row['bs']))}"
                                                     f", from the records")
        self.ledger.line("Z report", f"number {report.numero} of {report.caja}, {figures['ventas']} sales, "
                                     f"{len(figures['anuladas'])} voided")
