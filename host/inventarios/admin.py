"""The shop's back office: every record of the shop in Django's admin.

A sale is entered with its lines and its payment lines on one page. What the shop works out
itself (its totals, what it still owes, whether it is completed, its document numbers) is shown
but not edited here: the totals follow the stored lines, and the payments settle against them.
The admin holds no rule of its own: saving and deleting go through the shop's services, and
every page that stores or deletes runs whole through the shop's retry (services.retried), so a
deadlock with a till is run again instead of ending in an error page.
"""

import datetime
import re
import threading
from decimal import Decimal

from django import forms
from django.contrib import admin, messages
from django.contrib.admin.actions import delete_selected as delete_selected_records
from django.core.exceptions import ValidationError
from django.db import connection, models, transaction
from django.http import HttpResponseRedirect
from django.utils import timezone
from django.utils.safestring import SafeData, mark_safe

from . import drawer, ledger, locks, money, repricing, search, services
from .models import exchange_places as exchange_places_of_payments
from .models import (
    AnulacionCaja,
    Caja,
    MovimientoCaja,
    ReporteZ,
    SesionCaja,
    Categoria,
    Compra,
    Cotizacion,
    DetalleAjusteEspecial,
    DetalleCompra,
    DetalleCotizacion,
    Documento,
    DetallePago,
    DetalleVenta,
    DetalleVentaAnulada,
    Empresa,
    PagoCompra,
    Precios,
    Producto,
    Tipo_Pago,
    Variante,
    Venta,
    VentaAnulada,
)

# Amounts as staff read them: the local currency with 2 places, the exchange currency with the
# places of its payment type, in the lists, the read-only fields and the form boxes. The boxes
# show the value as stored without its trailing zeros (never fewer places than the currency's),
# so that a form posted back stores exactly what it was given.
EXCHANGE_FIELDS = {"precio_moneda_cambio", "costo_moneda_cambio", "total_mc", "deuda_mc", "pagado_mc",
                   "monto_moneda_cambio", "pagovariante_mc"}
QUANTITY_FIELDS = {"cantidad", "cantidad_real", "cantidad_fact", "cantidad_nota", "stock", "stock_actual"}
_page = threading.local()


def exchange_places():
    """The exchange currency's places, read once a page."""
    places = getattr(_page, "places", None)
    return places if places is not None else exchange_places_of_payments()


def places_of(name):
    if name in QUANTITY_FIELDS:
        return 0
    return exchange_places() if name in EXCHANGE_FIELDS else money.LOCAL_PLACES


class AmountInput(forms.NumberInput):
    def __init__(self, places, attrs=None):
        super().__init__(attrs)
        self.places = places

    def format_value(self, value):
        if isinstance(value, Decimal) and value.is_finite():
            return money.trimmed(value, self.places)
        return super().format_value(value)


# What a list or a read-only field shows for a value that is not there.
NOTHING = "-"


def shown_amount(name, description=None, places=None):
    """A list or read-only column showing the field `name` with its currency's places."""
    def column(admin_page, obj):  # a method of the admin class it is set on
        value = getattr(obj, name)
        return NOTHING if value is None else money.shown(value, places_of(name) if places is None else places)
    column.short_description = description or name
    column.admin_order_field = name
    return column


def shown_date(value):
    """A date as every list writes it: 24/12/2026 08:15, in the shop's time. The voided records
    keep theirs as text in the shop's time ("2026-12-24 08:15")."""
    if value in (None, ""):
        return NOTHING
    if isinstance(value, str):
        try:
            value = datetime.datetime.fromisoformat(value)
        except ValueError:
            return value
    elif timezone.is_aware(value):
        value = timezone.localtime(value)
    return value.strftime("%d/%m/%Y %H:%M")


def date_column(name, description):
    def column(admin_page, obj):
        return shown_date(getattr(obj, name))
    column.short_description = description
    column.admin_order_field = name
    return column


# Django's Spanish messages say "El {name}" for every record; these records are feminine.
FEMININE = {"empresa", "categoría", "venta", "venta anulada", "compra", "cotización", "variante de pago"}


DELETED = re.compile(r"^Eliminado(?:/s)? (\d+) (.*?) satisfactoriamente\.$")


def in_good_spanish(message, opts, voiding=False):
    """Django's message about a record, in good Spanish. Django's own message names the record by
    a link it escaped itself, and stays a safe message here: only words of Django's are changed,
    never the record's name or the link."""
    name = opts.verbose_name
    text = str(message).replace(f"El{name} ", f"El {name} ")
    if name in FEMININE:
        text = text.replace(f"El {name} ", f"La {name} ")
        for masculine, feminine in (("agregado", "agregada"), ("eliminado", "eliminada"), ("editarlo", "editarla"),
                                    (f"otro {name}", f"otra {name}")):
            text = text.replace(masculine, feminine)
    deleted = DELETED.match(text)  # "Eliminado 2 productos satisfactoriamente." (es_VE), "Eliminado/s …" (es)
    if deleted:
        count, rest = deleted.groups()
        text = f"{'Se eliminó' if count == '1' else 'Se eliminaron'} {count} {rest}."
    if voiding:
        text = (text.replace("fue eliminada con éxito", "fue anulada").replace("Se eliminaron ", "Se anularon ")
                .replace("Se eliminó ", "Se anuló "))
    return mark_safe(text) if isinstance(message, SafeData) else text


def selected(opts, count):
    """The selected records as the list's delete page names them: «la categoría seleccionada»,
    «los 3 productos seleccionados»."""
    feminine = opts.verbose_name in FEMININE
    if count == 1:
        return f"{'la' if feminine else 'el'} {opts.verbose_name} {'seleccionada' if feminine else 'seleccionado'}"
    return (f"{'las' if feminine else 'los'} {count} {opts.verbose_name_plural} "
            f"{'seleccionadas' if feminine else 'seleccionados'}")


def places_read_once(page, *args):
    """The page with the exchange currency's places read once, until it is rendered: Django
    renders a page's template after its view returns, and every row's amounts are shown then."""
    _page.places = exchange_places_of_payments()
    try:
        response = page(*args)
    except BaseException:
        _page.places = None
        raise
    if getattr(response, "is_rendered", True):
        _page.places = None
    else:
        response.add_post_render_callback(forget_places)
    return response


def forget_places(response):
    _page.places = None


class ShopInline:
    """A page or a table of lines whose amount boxes show their currency's places."""

    def formfield_for_dbfield(self, db_field, request, **kwargs):
        if isinstance(db_field, models.DecimalField):
            kwargs["widget"] = AmountInput(places_of(db_field.name))
        return super().formfield_for_dbfield(db_field, request, **kwargs)


class ShopAdmin(ShopInline, admin.ModelAdmin):
    """Amounts in each currency's places and messages in good Spanish, on every page of the shop."""

    voiding = False

    class Media:
        # Tables of lines and payments that fit a 1,366 px screen.
        css = {"all": ["inventarios/admin.css"]}

    def changelist_view(self, request, extra_context=None):
        return places_read_once(super().changelist_view, request, extra_context)

    def message_user(self, request, message, *args, **kwargs):
        return super().message_user(request, in_good_spanish(message, self.opts, self.voiding), *args, **kwargs)

    # Django's delete of the selected records, its page and its name in the list in good Spanish.
    actions = ["delete_selected"]

    @admin.action(permissions=["delete"])
    def delete_selected(self, request, queryset):
        response = delete_selected_records(self, request, queryset)
        if response is not None and hasattr(response, "context_data"):
            response.context_data["selected"] = selected(self.opts, len(response.context_data["queryset"]))
        return response

    def get_actions(self, request):
        actions = super().get_actions(request)
        if "delete_selected" in actions and not self.voiding:
            function, name, _ = actions["delete_selected"]
            actions[name] = (function, name, "Eliminar " + selected(self.opts, 2).replace(" 2 ", " "))
        return actions


class RetriedAdmin(ShopAdmin):
    """A record's add and change page, its delete page and the list's actions (deleting the
    selected records) each run as one transaction, run again whole on a conflict with another
    till; Django's own transaction of the page becomes a savepoint of it. Each try reads the
    record and the posted form afresh.

    The lines a page stores are entered by its user (a price of their own needs the user's
    permission), and a rule of the ledger that the hooks refuse while storing (one the form
    cannot see, such as a document's total that no longer fits) comes back as a one-line message
    on the page, with nothing stored."""

    def changeform_view(self, request, object_id=None, form_url="", extra_context=None):
        return places_read_once(self.refusal_shown, request, super().changeform_view, request, object_id, form_url,
                                extra_context)

    def delete_view(self, request, object_id, extra_context=None):
        return self.refusal_shown(request, super().delete_view, request, object_id, extra_context)

    def response_action(self, request, queryset, *args, **kwargs):
        # Django 6.1 also says where on the page the action was chosen (action_location).
        return self.refusal_shown(request, super().response_action, request, queryset, *args, **kwargs)

    def refusal_shown(self, request, page, *args, **kwargs):
        try:
            with ledger.prices_entered_by(request.user):
                # A page that writes is stored under a key of its own; one only looked at stores none.
                retry = services.retried if request.method == "POST" else services.retried_without_key
                return retry(page, *args, **kwargs)
        except ValidationError as refusal:
            self.message_user(request, " ".join(refusal.messages), messages.ERROR)
            return HttpResponseRedirect(request.get_full_path())


class ReadOnlyAdmin(ShopAdmin):
    """Records that only the shop itself writes (voided sales, stock adjustments): looked at, never edited."""

    def has_add_permission(self, request):
        return False

    def has_change_permission(self, request, obj=None):
        return False

    def has_delete_permission(self, request, obj=None):
        return False


@admin.register(Empresa)
class EmpresaAdmin(RetriedAdmin):
    tasa = shown_amount("valor_cambiario", "tasa (Bs por $)")
    list_display = ["nombre", "tasa", "serie_factura", "inicio_factura", "generar_factura_pospago",
                    "concretar_venta_manual"]
    fieldsets = [
        (None, {"fields": ["nombre", "rif", "direccion", "valor_cambiario"]}),
        ("Facturas y notas de crédito", {"fields": ["nro_factura_manual", "serie_factura", "inicio_factura",
                                                    "serie_nota_credito", "inicio_nota_credito"]}),
        ("Ventas", {"fields": ["generar_factura_pospago", "concretar_venta_manual"]}),
        ("Precios", {"fields": ["ganancia_por_porcentaje", "ganancia_por_precio", "precio_otra_moneda",
                                "descuento_por_porcentaje"]}),
    ]

    def get_form(self, request, obj=None, **kwargs):
        form = super().get_form(request, obj, **kwargs)
        if connection.vendor == "sqlite" and "valor_cambiario" in form.base_fields:
            # SQLite writes one transaction at a time: every till waits while the catalogue is repriced.
            form.base_fields["valor_cambiario"].help_text = (
                "En SQLite todas las cajas esperan mientras se guardan los precios nuevos (unos 2 s con "
                "100.000 productos): cambie la tasa antes de abrir las cajas.")
        if obj is not None and obj.repreciado_hasta is not None and "valor_cambiario" in form.base_fields:
            # A set_rate run cut between its batches: the shop is told, and how to finish it.
            rate, field = obj.valor_cambiario.normalize(), form.base_fields["valor_cambiario"]
            field.help_text = (
                f"Los precios de la tasa {rate:f} no están todos guardados: los productos después del "
                f"{obj.repreciado_hasta} siguen con los de la tasa anterior (las cajas los cobran a la tasa del día). "
                f"Ejecute set_rate {rate:f} otra vez para terminar. {field.help_text}").strip()
        return form


@admin.register(Categoria)
class CategoriaAdmin(RetriedAdmin):
    list_display = ["nombre"]
    search_fields = ["nombre"]


class PickedBySearch:
    """Lines whose product is picked by searching the catalogue, never from a list of all of it."""

    autocomplete_fields = ["producto"]


class PreciosInline(ShopInline, admin.TabularInline):
    model = Precios
    extra = 0
    fields = ["nombre", "porcentaje", "accion", "precio", "precio_moneda_cambio"]


@admin.register(Producto)
class ProductoAdmin(RetriedAdmin):
    precio_bs = shown_amount("precio", "precio Bs")
    precio_usd = shown_amount("precio_moneda_cambio", "precio $")
    costo_bs = shown_amount("costo", "costo Bs")
    existencia = shown_amount("stock", "existencia", places=2)
    list_display = ["nombre", "codigo", "categoria", "precio_bs", "precio_usd", "costo_bs", "existencia", "bloqueado"]
    list_filter = ["categoria", "bloqueado", "mueve_stock"]
    list_select_related = ["categoria"]
    # Searched as the till searches (inventarios.search): the list's box and the product pickers.
    search_fields = ["nombre", "codigo"]
    inlines = [PreciosInline]
    # The stock moves only with the lines that move it: a page opened before a till sold would
    # post the stock it showed then, and take that sale back. It is shown, never a form field.
    exclude = ["stock"]
    readonly_fields = ["existencia"]

    def get_search_results(self, request, queryset, search_term):
        if not search_term.strip():
            return queryset, False
        # In the names' order for the pickers; a list page orders the results by its own columns.
        return queryset.filter(search.matching(search_term)).order_by("busqueda", "pk"), False


@admin.register(Tipo_Pago)
class TipoPagoAdmin(RetriedAdmin):
    list_display = ["nombre", "moneda_cambio", "efectivo", "tasa_que_usa", "tasa_propia", "decimales"]

    @admin.display(description="tasa que usa (Bs por unidad)")
    def tasa_que_usa(self, obj):
        rate = money.shown(obj.rate(Empresa.objects.all().first()), 2)
        return f"{rate}, la de la empresa" if obj.follows_company_rate else rate


@admin.register(Variante)
class VarianteAdmin(RetriedAdmin):
    porcentaje_shown = shown_amount("porcentaje", "porcentaje")
    list_display = ["nombre", "porcentaje_shown"]


@admin.register(Precios)
class PreciosAdmin(PickedBySearch, RetriedAdmin):
    porcentaje_shown = shown_amount("porcentaje", "porcentaje")
    precio_bs = shown_amount("precio", "precio Bs")
    precio_usd = shown_amount("precio_moneda_cambio", "precio $")
    list_display = ["producto", "nombre", "porcentaje_shown", "accion", "precio_bs", "precio_usd"]
    # The page's products in one query of their own: joined to the entries, MariaDB read every
    # entry and sorted them to show the last hundred (0.6 s at 3 x 10^5 entries).
    list_select_related = ()

    def get_queryset(self, request):
        return super().get_queryset(request).prefetch_related("producto")


class NumberedDocumentLines:
    """The lines of a numbered document are shown, never changed, added to or removed here: a
    correction is a void or a return."""

    def has_add_permission(self, request, obj=None):
        return super().has_add_permission(request, obj) and not (obj is not None and ledger.numbered(obj))

    def has_change_permission(self, request, obj=None):
        return super().has_change_permission(request, obj) and not (obj is not None and ledger.numbered(obj))

    def has_delete_permission(self, request, obj=None):
        return super().has_delete_permission(request, obj) and not (obj is not None and ledger.numbered(obj))


class DetalleVentaInline(PickedBySearch, ShopInline, NumberedDocumentLines, admin.TabularInline):
    model = DetalleVenta
    extra = 1
    fields = ["producto", "cantidad", "cantidad_real", "precio", "precio_moneda_cambio", "descuento", "tasa",
              "exento_iva"]
    prices = ["precio", "precio_moneda_cambio"]
    amounts = ["cantidad", "cantidad_real", *prices, "descuento", "tasa"]
    # An amount that is shown, not typed, in its currency's places as every list shows it, not with
    # the 6 places the database keeps; each under its field's own heading.
    cantidad_shown = shown_amount("cantidad", "cantidad", places=2)
    cantidad_real_shown = shown_amount("cantidad_real", "cantidad entregada", places=2)
    precio_shown = shown_amount("precio", "precio Bs")
    precio_moneda_cambio_shown = shown_amount("precio_moneda_cambio", "precio $")
    descuento_shown = shown_amount("descuento", "descuento Bs")
    tasa_shown = shown_amount("tasa", "tasa")

    def shown_not_typed(self, request, obj):
        """The amounts of the lines that are shown, not typed: all of a numbered document's, and
        the prices for staff without the permission, whose lines are priced from the catalogue
        (their product's price)."""
        if obj is not None and ledger.numbered(obj):
            return self.amounts
        return [] if request.user.has_perm(ledger.OVERRIDE_PRICE) else self.prices

    def get_fields(self, request, obj=None):
        shown = self.shown_not_typed(request, obj)
        return [f"{name}_shown" if name in shown else name for name in super().get_fields(request, obj)]

    def get_readonly_fields(self, request, obj=None):
        shown = self.shown_not_typed(request, obj)
        return [*super().get_readonly_fields(request, obj), *(f"{name}_shown" for name in shown)]


class DetallePagoInline(ShopInline, admin.TabularInline):
    model = DetallePago
    extra = 1
    fields = ["tipo_pago", "variante", "monto_tipo_pago", "recibido", "monto", "monto_moneda_cambio", "recargo_bs",
              "recargo_usd"]
    readonly_fields = ["recibido", "recargo_bs", "recargo_usd"]
    recargo_bs = shown_amount("pagovariante", "recargo Bs")
    recargo_usd = shown_amount("pagovariante_mc", "recargo $")

    # A completed or numbered sale's payments are shown, never changed or removed: a correction is
    # a void or a credit note.
    def has_change_permission(self, request, obj=None):
        return super().has_change_permission(request, obj) and not ledger.settled(obj)

    def has_delete_permission(self, request, obj=None):
        return super().has_delete_permission(request, obj) and not ledger.settled(obj)

    @admin.display(description="recibido")
    def recibido(self, obj):
        """What the customer handed over, in the payment type's unit: a payment beyond the debt
        is stored as the debt, and the excess went back as the sale's change."""
        if obj.pk is None:
            return "-"
        exchange = obj.tipo_pago.moneda_cambio
        places = exchange_places() if exchange else money.LOCAL_PLACES
        return f"{money.shown(obj.monto_recibido, places)} {money.EXCHANGE if exchange else money.LOCAL}"


NEVER_VOIDED = ledger.NEVER_VOIDED


def owed_amount(name, description):
    """What a sale still owes; a credit note or a return gives money back and owes nothing, so it shows none."""
    amount = shown_amount(name, description)

    def column(admin_page, obj):
        return NOTHING if obj.documento in NEVER_VOIDED else amount(admin_page, obj)
    column.short_description = description
    column.admin_order_field = name
    return column


class KindsHeld(admin.SimpleListFilter):
    """The kinds of document the stored sales hold, by their names."""

    title = "documento"
    parameter_name = "documento"

    def lookups(self, request, model_admin):
        # One indexed look-up a kind, each stopping at its first sale: a DISTINCT over the column
        # would read every sale the shop has ever stored.
        sales = model_admin.get_queryset(request).order_by()
        return [(kind, name) for kind, name in Documento.choices if sales.filter(documento=kind).exists()]

    def queryset(self, request, queryset):
        return queryset.filter(documento=self.value()) if self.value() else queryset


def voiding_outcome(sale):
    """What deleting the sale does, in the words of the delete confirmation."""
    if sale.documento == Documento.FACTURA:
        return (f"{sale}: se anula, queda guardada como venta anulada y la factura {sale.factura} "
                f"se acredita con una nota de crédito.")
    return f"{sale}: se anula y queda guardada como venta anulada (no está facturada: no lleva nota de crédito)."


class OfflineSaleFilter(admin.SimpleListFilter):
    """The sales a till took without a connection, and those among them the back office has to look at."""
    title = "sin conexión"
    parameter_name = "sin_conexion"

    def lookups(self, request, model_admin):
        return [("revisar", "Por revisar"), ("todas", "Todas las tomadas sin conexión")]

    def queryset(self, request, queryset):
        if self.value() == "revisar":
            return queryset.exclude(revisar="")
        if self.value() == "todas":
            return queryset.filter(tomada_sin_conexion__isnull=False)
        return queryset


@admin.register(Venta)
class VentaAdmin(RetriedAdmin):
    voiding = True
    inlines = [DetalleVentaInline, DetallePagoInline]
    total_bs = shown_amount("total", "total Bs")
    total_usd = shown_amount("total_mc", "total $")
    deuda_bs = owed_amount("deuda", "deuda Bs")
    deuda_usd = owed_amount("deuda_mc", "deuda $")
    pagado_usd = shown_amount("pagado_mc", "pagado $")
    vuelto_bs = shown_amount("vuelto", "vuelto Bs")
    fecha = date_column("fecha_venta", "fecha")
    list_display = ["id", "documento", "numero", "total_bs", "total_usd", "deuda_bs", "concretada", "fecha"]
    list_filter = [KindsHeld, "concretada", OfflineSaleFilter]
    search_fields = ["factura", "nota_credito", "factura_anulada", "devolucion", "cedula"]
    actions = ["delete_selected"]
    # Written by the payment hooks and the numbering, never typed in.
    numbers = ["factura", "serie_factura", "corr_factura", "fecha_factura", "factura_anulada", "nota_entrega",
               "corr_nota_entrega", "fecha_nota_entrega", "nota_credito", "serie_nota_credito", "corr_nota_credito",
               "devolucion", "corr_devolucion"]
    # The totals follow the lines (services.sale_totals); the payments settle against them.
    settlement = ["total_bs", "total_usd", "deuda_bs", "deuda_usd", "pagado_usd", "vuelto_bs"]
    # The document's kind follows from what it asks for (its numbering) or the void that makes it;
    # completion follows from its payments.
    readonly_fields = ["documento", "documento1", "concretada", *numbers, *settlement, "creado_por", "modificado_por",
                       "eliminado_por", "tomada_sin_conexion"]
    # What a numbered document's totals and fiscal record follow from.
    numbered_document = ["modalidad", "cedula", "fecha_venta", "iva", "retencion_iva"]
    fieldsets = [
        (None, {"fields": ["documento", "documento1", "modalidad", "cedula", "fecha_venta"]}),
        ("Totales", {"fields": ["iva", "retencion_iva", *settlement, "concretada"]}),
        ("Documentos", {"fields": ["generar_factura", "generar_nota_entrega", *numbers]}),
        ("Control y retenciones", {"classes": ["collapse"],
                                   "fields": ["comprobante", "fecha_comprobante", "serie_control", "corr_control",
                                              "nro_control"]}),
        ("Usuarios", {"classes": ["collapse"], "fields": ["creado_por", "modificado_por", "eliminado_por"]}),
        # Emptied by whoever has looked into what the till could not check when it sold offline.
        ("Sin conexión", {"classes": ["collapse"], "fields": ["tomada_sin_conexion", "revisar"]}),
    ]

    def get_readonly_fields(self, request, obj=None):
        kept = self.numbered_document if obj is not None and ledger.numbered(obj) else []
        return [*super().get_readonly_fields(request, obj), *kept]

    @admin.display(description="número", ordering="pk")
    def numero(self, obj):
        """The document's number: the invoice, the delivery note, the credit note with the invoice it
        credits, or the return."""
        if obj.nota_credito:
            return f"{obj.nota_credito} (anula {obj.factura_anulada})" if obj.factura_anulada else obj.nota_credito
        if obj.factura and obj.nota_entrega:
            return f"{obj.factura} (N.E. {obj.nota_entrega})"
        return obj.factura or obj.devolucion or (f"N.E. {obj.nota_entrega}" if obj.nota_entrega else "-")

    def save_model(self, request, obj, form, change):
        if not change:
            obj.creado_por = request.user
        obj.modificado_por = request.user
        super().save_model(request, obj, form, change)

    def save_formset(self, request, form, formset, change):
        if formset.model is DetalleVenta:
            if not request.user.has_perm(ledger.OVERRIDE_PRICE):
                # A line given another product takes that product's price (the catalogue's), as a new line does.
                for line_form in formset.forms:
                    if "producto" in line_form.changed_data and line_form.instance.pk is not None:
                        line_form.instance.precio = line_form.instance.precio_moneda_cambio = 0
            # A line left without prices takes the catalogue's: its product's, at the company's rate.
            lines = [line_form.instance for line_form in formset.forms
                     if line_form.has_changed() and line_form.instance.pk is None and line_form.instance.producto_id]
            company = Empresa.objects.all().first()
            if lines and company is not None and company.repreciado_hasta is not None:
                # set_rate is writing the rate's prices a batch at a time: a product it has not
                # reached yet is priced at the rate first, under its lock, as the till does.
                services.lock_products(line.producto_id for line in lines)
                company = locks.company()
                if repricing.bring_to_the_rate({line.producto_id: None for line in lines}, company):
                    for line in lines:
                        line.producto = Producto.objects.get(pk=line.producto_id)
            for line in lines:
                services.price_from_catalogue(line, line.producto, company)
        super().save_formset(request, form, formset, change)

    def save_related(self, request, form, formsets, change):
        # The lines are stored first, each giving the sale its totals in memory and in the database
        # (the inline rows link to this very sale), so the payment lines after them settle against
        # those totals. What the sale owes at the end is stored with its totals.
        super().save_related(request, form, formsets, change)
        services.store_sale_totals(form.instance)

    # Deleting a sale voids it, on behalf of the staff member who deletes it.

    def has_delete_permission(self, request, obj=None):
        # A credit note or a return is a fiscal document that is never voided, so it stays.
        return super().has_delete_permission(request, obj) and (obj is None or obj.documento not in NEVER_VOIDED)

    def delete_model(self, request, obj):
        services.void_sale(obj, request.user)

    def delete_queryset(self, request, queryset):
        with transaction.atomic():
            for sale in queryset.order_by("pk"):
                services.void_sale(sale, request.user)

    def get_deleted_objects(self, objs, request):
        deleted, counts, perms_needed, protected = super().get_deleted_objects(objs, request)
        kept = [f"{sale}: una nota de crédito o una devolución no se anula" for sale in objs
                if sale.documento in NEVER_VOIDED]
        return deleted, counts, perms_needed, list(protected) + kept

    def render_delete_form(self, request, context):
        context["voiding"] = [voiding_outcome(context["object"])]
        context["title"] = "Anular la venta"
        return super().render_delete_form(request, context)

    @admin.action(permissions=["delete"], description="Anular las ventas seleccionadas")
    def delete_selected(self, request, queryset):
        response = delete_selected_records(self, request, queryset)
        if response is not None and hasattr(response, "context_data"):
            response.context_data["voiding"] = [voiding_outcome(sale) for sale in queryset.order_by("pk")]
            response.context_data["title"] = "Anular las ventas seleccionadas"
        return response


class DetalleVentaAnuladaInline(ShopInline, admin.TabularInline):
    model = DetalleVentaAnulada
    extra = 0
    can_delete = False
    cantidad_shown = shown_amount("cantidad", "cantidad", places=2)
    precio_bs = shown_amount("precio", "precio Bs")
    descuento_bs = shown_amount("descuento", "descuento Bs")
    fields = ["producto", "categoria", "cantidad_shown", "precio_bs", "descuento_bs", "exento_iva"]
    readonly_fields = fields

    def has_add_permission(self, request, obj=None):
        return False


@admin.register(VentaAnulada)
class VentaAnuladaAdmin(ReadOnlyAdmin):
    fecha = date_column("fecha_venta", "fecha")
    fecha_de_factura = date_column("fecha_factura", "fecha de la factura")
    fecha_de_nota = date_column("fecha_nota_entrega", "fecha de la nota de entrega")
    iva_shown = shown_amount("iva", "IVA (%)")
    vuelto_bs = shown_amount("vuelto", "vuelto Bs")
    retencion_shown = shown_amount("retencion_iva", "retención de IVA")
    list_display = ["id", "factura", "corr_factura", "nota_entrega", "documento1", "fecha", "anulado_por"]
    list_select_related = ["anulado_por"]
    search_fields = ["factura"]
    inlines = [DetalleVentaAnuladaInline]
    fields = ["factura", "serie_factura", "corr_factura", "fecha_de_factura", "nota_entrega", "corr_nota_entrega",
              "fecha_de_nota", "documento1", "fecha", "modalidad", "cedula", "iva_shown", "vuelto_bs",
              "retencion_shown", "concretada", "comprobante", "fecha_comprobante", "serie_control", "corr_control",
              "nro_control", "creado_por", "modificado_por", "anulado_por"]
    readonly_fields = fields


class DetalleCompraInline(PickedBySearch, ShopInline, admin.TabularInline):
    model = DetalleCompra
    extra = 1
    fields = ["producto", "cantidad", "precio", "precio_moneda_cambio", "tasa", "descuento", "exento_iva"]


class PagoCompraInline(ShopInline, admin.TabularInline):
    model = PagoCompra
    extra = 1
    fields = ["tipo_pago", "monto_tipo_pago", "valor_tipo_pago", "monto", "monto_moneda_cambio"]


@admin.register(Compra)
class CompraAdmin(RetriedAdmin):
    inlines = [DetalleCompraInline, PagoCompraInline]
    total_bs = shown_amount("total", "total Bs")
    deuda_bs = shown_amount("deuda", "deuda Bs")
    fecha_shown = date_column("fecha", "fecha")
    list_display = ["id", "proveedor", "fecha_shown", "total_bs", "deuda_bs", "concretada"]
    list_filter = ["concretada", "uso_moneda_cambio"]
    search_fields = ["proveedor", "rif_proveedor", "factura_proveedor"]
    fields = ["proveedor", "rif_proveedor", "factura_proveedor", "nro_control", "fecha", "uso_moneda_cambio", "iva",
              "total_bs", "total_moneda_cambio", "deuda_bs", "concretada"]
    # The total follows the lines (services.purchase_totals); the payments settle against it.
    readonly_fields = ["total_bs", "total_moneda_cambio", "deuda_bs", "concretada"]

    @admin.display(description="total $")
    def total_moneda_cambio(self, obj):
        # A purchase not yet stored has no lines: its total is 0 in both currencies.
        return money.shown(services.purchase_totals(obj).exchange if obj.pk else 0, exchange_places())

    def save_related(self, request, form, formsets, change):
        super().save_related(request, form, formsets, change)
        services.store_purchase_totals(form.instance)


class DetalleCotizacionInline(PickedBySearch, ShopInline, admin.TabularInline):
    model = DetalleCotizacion
    extra = 1
    fields = ["producto", "cantidad", "precio", "precio_moneda_cambio", "tasa", "descuento", "exento_iva"]


@admin.register(Cotizacion)
class CotizacionAdmin(RetriedAdmin):
    inlines = [DetalleCotizacionInline]
    fecha_shown = date_column("fecha", "fecha")
    list_display = ["id", "cliente", "fecha_shown"]
    search_fields = ["cliente"]


@admin.register(DetalleAjusteEspecial)
class DetalleAjusteEspecialAdmin(ReadOnlyAdmin):
    cantidad_shown = shown_amount("cantidad", "cantidad", places=2)
    precio_bs = shown_amount("precio", "precio Bs")
    existencia = shown_amount("stock_actual", "existencia", places=2)
    fecha = date_column("fecha_ajuste", "fecha")
    list_display = ["producto", "procedente", "cantidad_shown", "precio_bs", "existencia", "fecha"]
    list_filter = ["procedente"]
    list_select_related = ["producto"]


# The drawer: the tills are set up here; sessions, movements, Z reports and what voids gave back
# are written by the till's pages alone, and looked at here.

@admin.register(Caja)
class CajaAdmin(RetriedAdmin):
    list_display = ["nombre", "activa"]


class OwnSessions:
    """A cashier sees what their own sessions hold; a supervisor sees every session's."""

    cashier = "sesion__cajero"

    def get_queryset(self, request):
        records = super().get_queryset(request)
        return records if drawer.supervises(request.user) else records.filter(**{self.cashier: request.user})


@admin.register(SesionCaja)
class SesionCajaAdmin(OwnSessions, ReadOnlyAdmin):
    cashier = "cajero"
    list_display = ["caja", "cajero", "abierta", "cerrada", "diferencia", "diferencia_mc"]
    list_filter = ["caja"]
    list_select_related = ["caja", "cajero"]


@admin.register(MovimientoCaja)
class MovimientoCajaAdmin(OwnSessions, ReadOnlyAdmin):
    list_display = ["sesion", "fecha", "tipo", "motivo", "moneda_cambio", "monto", "usuario"]
    list_select_related = ["sesion__caja", "sesion__cajero", "usuario"]


@admin.register(ReporteZ)
class ReporteZAdmin(OwnSessions, ReadOnlyAdmin):
    list_display = ["caja", "numero", "emitido", "emitido_por"]
    list_select_related = ["caja", "emitido_por"]


@admin.register(AnulacionCaja)
class AnulacionCajaAdmin(OwnSessions, ReadOnlyAdmin):
    list_display = ["documento", "fecha", "sesion", "usuario", "total"]
    list_select_related = ["sesion__caja", "sesion__cajero", "usuario"]
