"""Random days at the shop, and the ledger's rules checked after every step (docs/ledger-rules.md).

Three kinds of staff work through the admin's pages (Django's test client, posting what the page's
forms hold, with the staff member's changes typed in) and through code (the ORM, with the lines
entered for that staff member): a superuser; a cashier who may only view and add sales, their
lines and payments; a supervisor who may also change them and purchases, but delete nothing. They
add sales, edit and delete lines, pay, void, change numbered documents, buy and pay purchases and
store purchases read earlier. Whatever the shop refuses (a form error, a one-line message, a
permission) must leave the ledger as it was, and whatever it accepts must keep it whole.

`make test` runs a short form on each database; `make ledger-machine` a long one
(SHOP_LEDGER_EXAMPLES examples of SHOP_LEDGER_STEPS steps).
"""

import os
from decimal import Decimal

import pytest
from django.core.exceptions import ObjectDoesNotExist, ValidationError
from django.db import transaction
from django.test import Client
from hypothesis import HealthCheck, settings, strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, rule, run_state_machine_as_test

pytestmark = pytest.mark.django_db
D = Decimal

EXAMPLES = int(os.environ.get("SHOP_LEDGER_EXAMPLES", "6"))
STEPS = int(os.environ.get("SHOP_LEDGER_STEPS", "20"))
OPENING_STOCK = D("50")
STAFF = ["superuser", "cashier", "supervisor"]
WAYS = ["admin", "orm"]
QUANTITIES = st.sampled_from(["1", "2", "0.5", "3", "-4", "100000000000000000"])


def posted(bound):
    """What the browser posts for one field of a page's form, as the page shows it."""
    from django.contrib.admin.widgets import RelatedFieldWidgetWrapper
    from django.forms.widgets import CheckboxInput, ChoiceWidget

    widget = bound.field.widget
    if isinstance(widget, RelatedFieldWidgetWrapper):
        widget = widget.widget
    if isinstance(widget, CheckboxInput):
        return {bound.html_name: "on"} if widget.check_test(bound.value()) else {}
    if isinstance(widget, ChoiceWidget):
        chosen = [str(option["value"]) for group in widget.optgroups(bound.html_name, widget.format_value(bound.value()))
                  for option in group[1] if option["selected"]]
        return {bound.html_name: chosen[0] if chosen else ""}
    data = {}
    for sub in bound.subwidgets:
        value = sub.data["value"]
        data[sub.data["name"]] = "" if value is None else str(value)
    return data


def page_data(response):
    """The change or add page's forms as the browser would post them back untouched."""
    data = {}
    form = response.context["adminform"].form
    for name in form.fields:
        data.update(posted(form[name]))
    for inline in response.context["inline_admin_formsets"]:
        formset = inline.formset
        for name in formset.management_form.fields:
            data.update(posted(formset.management_form[name]))
        for line_form in formset.forms:
            for name in line_form.fields:
                data.update(posted(line_form[name]))
    return data


def world():
    from django.contrib.auth.models import Permission, User

    from inventarios.models import Empresa, Precios, Producto, Tipo_Pago

    Empresa.objects.create(nombre="Bodega", valor_cambiario=D("40"), serie_factura="A", serie_nota_credito="NC",
                           generar_factura_pospago=True)
    currencies = [Tipo_Pago.objects.create(nombre="Efectivo", tasa_recibo=D("1")),
                  Tipo_Pago.objects.create(nombre="Dólares", moneda_cambio=True, tasa_recibo=D("40"), decimales=2)]
    products = []
    for n, price in enumerate(("68.00", "20.00", "12.50")):
        product = Producto.objects.create(nombre=f"Producto {n}", precio=D(price), precio_moneda_cambio=D(price) / 40,
                                          stock=OPENING_STOCK)
        Precios.objects.create(producto=product, porcentaje=D("10"), accion=1)
        products.append(product.pk)

    def staff(name, actions, records):
        user = User.objects.create_user(name, is_staff=True)
        user.user_permissions.set(Permission.objects.filter(
            content_type__app_label="inventarios", codename__in=[f"{a}_{r}" for a in actions for r in records]))
        return user

    sales = ("venta", "detalleventa", "detallepago")
    users = {
        "superuser": User.objects.create_superuser("dueña"),
        "cashier": staff("cajera", ["view", "add"], sales),
        "supervisor": staff("supervisora", ["view", "add", "change"], sales + ("compra", "detallecompra", "pagocompra")),
    }
    return users, products, [c.pk for c in currencies]


class ShopDay(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.atomic = transaction.atomic()
        self.atomic.__enter__()
        self.users, self.products, self.currencies = world()
        self.client = Client()
        self.seen = {}  # numbered sale id -> what it must keep
        self.refused = 0

    def teardown(self):
        transaction.set_rollback(True)
        self.atomic.__exit__(None, None, None)

    # --- how staff reach the shop ----------------------------------------------------------------------------------

    def as_(self, who):
        self.client.force_login(self.users[who])
        return self.client

    def in_code(self, who, operation, *args):
        """An operation of code, as one transaction of the shop (a savepoint here), for `who`."""
        from inventarios import services
        from inventarios.ledger import prices_entered_by

        try:
            with prices_entered_by(self.users[who]):
                services.retried(operation, *args)
        except (ValidationError, ObjectDoesNotExist):
            self.refused += 1

    def page(self, who, url, change=None):
        """Opens a page, lets `change` type into its posted data, posts it; answers the response."""
        client = self.as_(who)
        response = client.get(url)
        if response.status_code != 200:
            assert response.status_code in (302, 403), (url, response.status_code)
            return response
        data = page_data(response)
        if change is not None:
            change(data)
        response = client.post(url, data)
        assert response.status_code in (200, 302, 403), (url, response.status_code)
        return response

    def a_sale(self, draw, **filters):
        from inventarios.models import Venta

        pks = list(Venta.objects.filter(**filters).distinct().order_by("pk").values_list("pk", flat=True))
        return Venta.objects.get(pk=draw(st.sampled_from(pks))) if pks else None

    # --- the rules: what staff do -----------------------------------------------------------------------------------

    @rule(who=st.sampled_from(STAFF), way=st.sampled_from(WAYS), data=st.data(),
          lines=st.lists(st.tuples(st.integers(0, 2), QUANTITIES, st.sampled_from(["catalogue", "entry", "typed"])),
                         min_size=1, max_size=3),
          invoice=st.booleans(), delivery=st.booleans())
    def add_sale(self, who, way, data, lines, invoice, delivery):
        from inventarios.models import DetalleVenta, Precios, Producto, Venta

        def price(product_pk, how):
            product = Producto.objects.get(pk=product_pk)
            if how == "entry":
                entry = Precios.objects.filter(producto_id=product_pk).first()
                return entry.precio, entry.precio_moneda_cambio
            if how == "typed":
                return D("0.01"), D("0.01")
            return product.precio, product.precio_moneda_cambio

        if way == "orm":
            def store():
                sale = Venta.objects.create(generar_factura=invoice, generar_nota_entrega=delivery)
                for index, quantity, how in lines:
                    local, exchange = price(self.products[index], how)
                    DetalleVenta.objects.create(venta=sale, producto_id=self.products[index], cantidad=D(quantity),
                                                cantidad_real=D(quantity), precio=local, precio_moneda_cambio=exchange)
            self.in_code(who, store)
            return

        def typed(page):
            page["generar_factura"] = "on" if invoice else ""
            page["generar_nota_entrega"] = "on" if delivery else ""
            page["detalles-TOTAL_FORMS"] = str(len(lines))
            for n, (index, quantity, how) in enumerate(lines):
                local, exchange = price(self.products[index], how)
                page.update({f"detalles-{n}-producto": str(self.products[index]), f"detalles-{n}-cantidad": quantity,
                             f"detalles-{n}-cantidad_real": "0", f"detalles-{n}-descuento": "0",
                             f"detalles-{n}-tasa": "0", f"detalles-{n}-precio": str(local),
                             f"detalles-{n}-precio_moneda_cambio": str(exchange)})
        self.page(who, "/admin/inventarios/venta/add/", typed)

    @rule(who=st.sampled_from(STAFF), way=st.sampled_from(WAYS), data=st.data(), quantity=QUANTITIES,
          other_product=st.booleans(), discount=st.sampled_from(["0", "1", "500"]))
    def edit_line(self, who, way, data, quantity, other_product, discount):
        from inventarios.models import DetalleVenta

        sale = self.a_sale(data.draw, detalles__isnull=False)
        if sale is None:
            return
        lines = list(DetalleVenta.objects.filter(venta=sale).order_by("pk"))
        n = data.draw(st.integers(0, len(lines) - 1))
        product = self.products[(self.products.index(lines[n].producto_id) + 1) % 3] if other_product else None
        if way == "orm":
            def store():
                line = DetalleVenta.objects.get(pk=lines[n].pk)
                line.cantidad, line.descuento = D(quantity), D(discount)
                if product is not None:
                    line.producto_id, line.precio, line.precio_moneda_cambio = product, D(0), D(0)
                line.save()
            self.in_code(who, store)
            return

        def typed(page):
            page[f"detalles-{n}-cantidad"] = quantity
            page[f"detalles-{n}-descuento"] = discount
            if product is not None:
                page[f"detalles-{n}-producto"] = str(product)
        self.page(who, f"/admin/inventarios/venta/{sale.pk}/change/", typed)

    @rule(who=st.sampled_from(STAFF), way=st.sampled_from(WAYS), data=st.data())
    def delete_line(self, who, way, data):
        from inventarios.models import DetalleVenta

        sale = self.a_sale(data.draw, detalles__isnull=False)
        if sale is None:
            return
        lines = list(DetalleVenta.objects.filter(venta=sale).order_by("pk"))
        n = data.draw(st.integers(0, len(lines) - 1))
        if way == "orm":
            self.in_code(who, lambda: DetalleVenta.objects.get(pk=lines[n].pk).delete())
            return
        self.page(who, f"/admin/inventarios/venta/{sale.pk}/change/",
                  lambda page: page.update({f"detalles-{n}-DELETE": "on"}))

    @rule(who=st.sampled_from(STAFF), way=st.sampled_from(WAYS), data=st.data(), currency=st.integers(0, 1),
          amount=st.sampled_from(["10", "1.5", "-1", "500", "0"]))
    def pay(self, who, way, data, currency, amount):
        from inventarios.models import DetallePago, Venta

        sale = self.a_sale(data.draw, deuda__gt=0)
        if sale is None:
            return
        if way == "orm":
            self.in_code(who, lambda: DetallePago.objects.create(
                venta=Venta.objects.get(pk=sale.pk), tipo_pago_id=self.currencies[currency],
                monto_tipo_pago=D(amount)))
            return

        def typed(page):
            n = int(page["pagos-TOTAL_FORMS"]) - 1  # the page's empty payment row
            page.update({f"pagos-{n}-tipo_pago": str(self.currencies[currency]), f"pagos-{n}-monto_tipo_pago": amount})
        self.page(who, f"/admin/inventarios/venta/{sale.pk}/change/", typed)

    @rule(who=st.sampled_from(STAFF), way=st.sampled_from(WAYS), data=st.data())
    def void(self, who, way, data):
        from inventarios import services

        sale = self.a_sale(data.draw)
        if sale is None:
            return
        if way == "orm":
            self.in_code(who, services.void_sale, sale, self.users[who])
            return
        response = self.as_(who).post(f"/admin/inventarios/venta/{sale.pk}/delete/", {"post": "yes"})
        assert response.status_code in (200, 302, 403)

    @rule(who=st.sampled_from(STAFF), way=st.sampled_from(WAYS), data=st.data(),
          field=st.sampled_from(["documento", "iva", "concretada", "factura", "documento1"]),
          value=st.sampled_from(["Venta", "Factura", "Nota_Credito", "16", "-16", "on", "A-000099"]))
    def edit_document(self, who, way, data, field, value):
        from inventarios.models import Venta

        sale = self.a_sale(data.draw)
        if sale is None:
            return
        if way == "orm":
            def store():
                stored = Venta.objects.get(pk=sale.pk)
                typed = {"concretada": value == "on"}.get(field, value)
                setattr(stored, field, D(value) if field == "iva" and value.lstrip("-").isdigit() else typed)
                stored.full_clean(validate_unique=False, validate_constraints=False)
                stored.save()
            self.in_code(who, store)
            return
        self.page(who, f"/admin/inventarios/venta/{sale.pk}/change/", lambda page: page.update({field: value}))

    @rule(who=st.sampled_from(STAFF), way=st.sampled_from(WAYS),
          lines=st.lists(st.tuples(st.integers(0, 2), st.sampled_from(["1", "4", "-2"])), min_size=1, max_size=2),
          paid=st.sampled_from(["0", "50", "-1"]))
    def buy(self, who, way, lines, paid):
        from inventarios.models import Compra, DetalleCompra, PagoCompra

        if way == "orm":
            def store():
                purchase = Compra.objects.create(proveedor="Mayorista", iva=D("12"))
                for index, quantity in lines:
                    DetalleCompra.objects.create(compra=purchase, producto_id=self.products[index],
                                                 cantidad=D(quantity), precio=D("10"))
                if paid != "0":
                    PagoCompra.objects.create(compra=Compra.objects.get(pk=purchase.pk),
                                              tipo_pago_id=self.currencies[0], monto_tipo_pago=D(paid))
            self.in_code(who, store)
            return

        def typed(page):
            page.update({"proveedor": "Mayorista", "iva": "12", "detalles-TOTAL_FORMS": str(len(lines))})
            for n, (index, quantity) in enumerate(lines):
                page.update({f"detalles-{n}-producto": str(self.products[index]), f"detalles-{n}-cantidad": quantity,
                             f"detalles-{n}-precio": "10", f"detalles-{n}-precio_moneda_cambio": "0",
                             f"detalles-{n}-tasa": "0", f"detalles-{n}-descuento": "0"})
            if paid != "0":
                page.update({"pagos-0-tipo_pago": str(self.currencies[0]), "pagos-0-monto_tipo_pago": paid})
        self.page(who, "/admin/inventarios/compra/add/", typed)

    @rule(who=st.sampled_from(STAFF), data=st.data(), quantity=st.sampled_from(["2", "0", "7"]),
          action=st.sampled_from(["edit", "delete", "stale"]))
    def change_purchase(self, who, data, quantity, action):
        from inventarios.models import Compra, DetalleCompra

        pks = list(DetalleCompra.objects.order_by("pk").values_list("pk", flat=True))
        if not pks:
            return
        line = DetalleCompra.objects.get(pk=data.draw(st.sampled_from(pks)))

        def store():
            if action == "edit":
                line.cantidad = D(quantity)
                line.save()
            elif action == "delete":
                DetalleCompra.objects.get(pk=line.pk).delete()
            else:  # a purchase read before its line was stored, saved after
                stale = Compra(pk=line.compra_id, proveedor="Otro", total=D(0), deuda=D(0), iva=D("12"),
                               fecha=Compra.objects.get(pk=line.compra_id).fecha)
                stale.save()
        self.in_code(who, store)

    # --- the rules of the ledger, after every step -------------------------------------------------------------------

    @invariant()
    def stock_follows_the_stored_lines(self):
        from django.db.models import Q, Sum

        from inventarios.models import DetalleCompra, DetalleVenta, Producto

        for product in Producto.objects.all():
            sold = DetalleVenta.objects.filter(producto=product, cantidad__gt=0).exclude(
                Q(venta__documento="Nota_Credito")).aggregate(n=Sum("cantidad"))["n"] or 0
            bought = DetalleCompra.objects.filter(producto=product).aggregate(n=Sum("cantidad"))["n"] or 0
            assert product.stock == OPENING_STOCK - sold + bought, product

    @invariant()
    def totals_and_debts_follow_lines_and_payments(self):
        from django.db.models import F, Sum

        from inventarios.models import Compra, DetalleVenta, Venta
        from inventarios.services import purchase_totals, sale_totals

        for sale in Venta.objects.all():
            if DetalleVenta.objects.filter(venta=sale).exists():
                assert (sale.total, sale.total_mc) == tuple(sale_totals(sale).__dict__.values()), sale
            paid = sale.pagos.aggregate(n=Sum(F("monto") - F("pagovariante")))["n"] or 0
            assert sale.deuda == sale.total - paid, sale
            assert sale.deuda >= 0 or sale.documento == "Nota_Credito", sale
            assert not sale.concretada or sale.deuda <= 0, sale
            assert sale.iva >= 0
        for purchase in Compra.objects.all():
            if purchase.detalles.exists():
                assert purchase.total == purchase_totals(purchase).local, purchase
            paid = purchase.pagos.aggregate(n=Sum("monto"))["n"] or 0
            assert purchase.deuda == purchase.total - paid and purchase.deuda >= 0, purchase

    @invariant()
    def numbered_documents_keep_what_they_had(self):
        from inventarios.ledger import NUMBER_FIELDS, numbered
        from inventarios.models import DetalleVenta, Venta, VentaAnulada

        for sale in Venta.objects.all():
            lines = sorted(DetalleVenta.objects.filter(venta=sale).values_list("producto_id", "cantidad", "precio"))
            now = {"documento": sale.documento, "total": sale.total, "iva": sale.iva, "lines": lines,
                   **{field: getattr(sale, field) for field in NUMBER_FIELDS}}
            kept = self.seen.get(sale.pk)
            if kept is not None:
                # A number is only ever filled in (a delivery note invoiced when it is paid).
                for field, value in kept.items():
                    if field == "documento":
                        assert value == now[field] or (value, now[field]) == ("Venta", "Factura"), (sale, field)
                    elif value not in (None, ""):
                        assert now[field] == value, (sale, field, value, now[field])
            if numbered(sale):
                self.seen[sale.pk] = now
        for pk, kept in self.seen.items():
            if not Venta.objects.filter(pk=pk).exists():
                assert kept["documento"] not in ("Nota_Credito", "Devolucion"), kept
                assert VentaAnulada.objects.get(pk=pk).factura == kept["factura"]

    @invariant()
    def every_series_is_contiguous(self):
        from inventarios.models import Venta, VentaAnulada

        invoices = sorted([*Venta.objects.filter(documento="Factura").values_list("corr_factura", flat=True),
                           *VentaAnulada.objects.exclude(factura=None).exclude(factura="")
                           .values_list("corr_factura", flat=True)])
        assert invoices == list(range(1, len(invoices) + 1)), invoices
        notes = sorted(Venta.objects.filter(documento="Nota_Credito").values_list("corr_nota_credito", flat=True))
        assert notes == list(range(1, len(notes) + 1)), notes


def test_no_sequence_of_staff_operations_corrupts_the_ledger():
    run_state_machine_as_test(ShopDay, settings=settings(
        max_examples=EXAMPLES, stateful_step_count=STEPS, deadline=None,
        suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much, HealthCheck.data_too_large]))
