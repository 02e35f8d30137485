"""The shop's back office: every record of the shop in Django's admin.

A sale is entered with its lines and its payment lines on one page. What the shop works out
itself (its totals, what it still owes, whether it is completed, its document numbers) is shown
but not edited here: the totals follow the stored lines, and the payments settle against them.
The admin holds no rule of its own: saving and deleting go through the shop's services, and
every page that stores or deletes runs whole through the shop's retry (services.retried), so a
deadlock with a till is run again instead of ending in an error page.
"""

from django.contrib import admin, messages
from django.contrib.admin.actions import delete_selected as delete_selected_records
from django.core.exceptions import ValidationError
from django.db import transaction
from django.http import HttpResponseRedirect

from . import ledger, services
from .models import (
    Categoria,
    Compra,
    Cotizacion,
    DetalleAjusteEspecial,
    DetalleCompra,
    DetalleCotizacion,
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

class RetriedAdmin(admin.ModelAdmin):
    """A record's add and change page, its delete page and the list's actions (deleting the
    selected records) each run as one transaction, run again whole on a conflict with another
    till; Django's own transaction of the page becomes a savepoint of it. Each try reads the
    record and the posted form afresh.

    The lines a page stores are entered by its user (a price of their own needs the user's
    permission), and a rule of the ledger that the hooks refuse while storing (one the form
    cannot see, such as a document's total that no longer fits) comes back as a one-line message
    on the page, with nothing stored."""

    def changeform_view(self, request, object_id=None, form_url="", extra_context=None):
        return self.refusal_shown(request, super().changeform_view, request, object_id, form_url, extra_context)

    def delete_view(self, request, object_id, extra_context=None):
        return self.refusal_shown(request, super().delete_view, request, object_id, extra_context)

    def response_action(self, request, queryset, *args, **kwargs):
        # Django 6.1 also says where on the page the action was chosen (action_location).
        return self.refusal_shown(request, super().response_action, request, queryset, *args, **kwargs)

    def refusal_shown(self, request, page, *args, **kwargs):
        try:
            with ledger.prices_entered_by(request.user):
                return services.retried(page, *args, **kwargs)
        except ValidationError as refusal:
            self.message_user(request, " ".join(refusal.messages), messages.ERROR)
            return HttpResponseRedirect(request.get_full_path())


class ReadOnlyAdmin(admin.ModelAdmin):
    """Records that only the shop itself writes (voided sales, stock adjustments): looked at, never edited."""

    def has_add_permission(self, request):
        return False

    def has_change_permission(self, request, obj=None):
        return False

    def has_delete_permission(self, request, obj=None):
        return False


@admin.register(Empresa)
class EmpresaAdmin(RetriedAdmin):
    list_display = ["nombre", "valor_cambiario", "serie_factura", "inicio_factura", "generar_factura_pospago",
                    "concretar_venta_manual"]
    fieldsets = [
        (None, {"fields": ["nombre", "valor_cambiario"]}),
        ("Facturas y notas de crédito", {"fields": ["nro_factura_manual", "serie_factura", "inicio_factura",
                                                    "serie_nota_credito", "inicio_nota_credito"]}),
        ("Ventas", {"fields": ["generar_factura_pospago", "concretar_venta_manual"]}),
        ("Precios", {"fields": ["ganancia_por_porcentaje", "ganancia_por_precio", "precio_otra_moneda",
                                "descuento_por_porcentaje"]}),
    ]


@admin.register(Categoria)
class CategoriaAdmin(RetriedAdmin):
    list_display = ["nombre"]
    search_fields = ["nombre"]


class PreciosInline(admin.TabularInline):
    model = Precios
    extra = 0
    fields = ["nombre", "porcentaje", "accion", "precio", "precio_moneda_cambio"]


@admin.register(Producto)
class ProductoAdmin(RetriedAdmin):
    list_display = ["nombre", "categoria", "precio", "precio_moneda_cambio", "costo", "stock", "bloqueado"]
    list_filter = ["categoria", "bloqueado", "mueve_stock"]
    search_fields = ["nombre"]
    inlines = [PreciosInline]
    # The stock moves only with the lines that move it: a page opened before a till sold would
    # post the stock it showed then, and take that sale back.
    readonly_fields = ["stock"]


@admin.register(Tipo_Pago)
class TipoPagoAdmin(RetriedAdmin):
    list_display = ["nombre", "moneda_cambio", "tasa_recibo", "decimales"]


@admin.register(Variante)
class VarianteAdmin(RetriedAdmin):
    list_display = ["nombre", "porcentaje"]


@admin.register(Precios)
class PreciosAdmin(RetriedAdmin):
    list_display = ["producto", "nombre", "porcentaje", "accion", "precio", "precio_moneda_cambio"]
    list_select_related = ["producto"]


class NumberedDocumentLines:
    """The lines of a numbered document are shown, never changed, added to or removed here: a
    correction is a void or a return."""

    def has_add_permission(self, request, obj=None):
        return super().has_add_permission(request, obj) and not (obj is not None and ledger.numbered(obj))

    def has_change_permission(self, request, obj=None):
        return super().has_change_permission(request, obj) and not (obj is not None and ledger.numbered(obj))

    def has_delete_permission(self, request, obj=None):
        return super().has_delete_permission(request, obj) and not (obj is not None and ledger.numbered(obj))


class DetalleVentaInline(NumberedDocumentLines, admin.TabularInline):
    model = DetalleVenta
    extra = 1
    fields = ["producto", "cantidad", "cantidad_real", "precio", "precio_moneda_cambio", "descuento", "tasa",
              "exento_iva"]
    prices = ["precio", "precio_moneda_cambio"]

    def get_readonly_fields(self, request, obj=None):
        # Without the permission, a line is priced from the catalogue (its product's price).
        typed = request.user.has_perm(ledger.OVERRIDE_PRICE)
        return [*super().get_readonly_fields(request, obj), *([] if typed else self.prices)]


class DetallePagoInline(admin.TabularInline):
    model = DetallePago
    extra = 1
    fields = ["tipo_pago", "variante", "monto_tipo_pago", "monto", "monto_moneda_cambio", "pagovariante",
              "pagovariante_mc"]
    readonly_fields = ["pagovariante", "pagovariante_mc"]


NEVER_VOIDED = ledger.NEVER_VOIDED


def voiding_outcome(sale):
    """What deleting the sale does, in the words of the delete confirmation."""
    if sale.documento == "Factura":
        return (f"{sale}: se anula, queda guardada como venta anulada y la factura {sale.factura} "
                f"se acredita con una nota de crédito.")
    return f"{sale}: se anula y queda guardada como venta anulada (no está facturada: no lleva nota de crédito)."


@admin.register(Venta)
class VentaAdmin(RetriedAdmin):
    inlines = [DetalleVentaInline, DetallePagoInline]
    list_display = ["id", "documento", "factura", "nota_entrega", "nota_credito", "factura_anulada", "devolucion",
                    "total", "total_mc", "deuda", "concretada", "fecha_venta"]
    list_filter = ["documento", "concretada"]
    search_fields = ["factura", "nota_credito", "factura_anulada", "devolucion", "cedula"]
    actions = ["delete_selected"]
    # Written by the payment hooks and the numbering, never typed in.
    numbers = ["factura", "serie_factura", "corr_factura", "fecha_factura", "factura_anulada", "nota_entrega",
               "corr_nota_entrega", "fecha_nota_entrega", "nota_credito", "serie_nota_credito", "corr_nota_credito",
               "devolucion", "corr_devolucion"]
    # The totals follow the lines (services.sale_totals); the payments settle against them.
    settlement = ["total", "total_mc", "deuda", "deuda_mc", "pagado_mc", "vuelto"]
    # The document's kind follows from what it asks for (its numbering) or the void that makes it;
    # completion follows from its payments.
    readonly_fields = ["documento", "documento1", "concretada", *numbers, *settlement, "creado_por", "modificado_por",
                       "eliminado_por"]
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
    ]

    def get_readonly_fields(self, request, obj=None):
        kept = self.numbered_document if obj is not None and ledger.numbered(obj) else []
        return [*super().get_readonly_fields(request, obj), *kept]

    def save_model(self, request, obj, form, change):
        if not change:
            obj.creado_por = request.user
        obj.modificado_por = request.user
        super().save_model(request, obj, form, change)

    def save_formset(self, request, form, formset, change):
        if formset.model is DetalleVenta and not request.user.has_perm(ledger.OVERRIDE_PRICE):
            # A line given another product takes that product's price (the catalogue's), as a new line does.
            for line_form in formset.forms:
                if "producto" in line_form.changed_data and line_form.instance.pk is not None:
                    line_form.instance.precio = line_form.instance.precio_moneda_cambio = 0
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
        return super().render_delete_form(request, context)

    @admin.action(permissions=["delete"], description="Anular las ventas seleccionadas")
    def delete_selected(self, request, queryset):
        response = delete_selected_records(self, request, queryset)
        if response is not None and hasattr(response, "context_data"):
            response.context_data["voiding"] = [voiding_outcome(sale) for sale in queryset.order_by("pk")]
        return response


class DetalleVentaAnuladaInline(admin.TabularInline):
    model = DetalleVentaAnulada
    extra = 0
    can_delete = False
    fields = ["producto", "categoria", "cantidad", "precio", "descuento", "exento_iva"]
    readonly_fields = fields

    def has_add_permission(self, request, obj=None):
        return False


@admin.register(VentaAnulada)
class VentaAnuladaAdmin(ReadOnlyAdmin):
    list_display = ["id", "factura", "corr_factura", "nota_entrega", "documento1", "fecha_venta", "anulado_por"]
    search_fields = ["factura"]
    inlines = [DetalleVentaAnuladaInline]


class DetalleCompraInline(admin.TabularInline):
    model = DetalleCompra
    extra = 1
    fields = ["producto", "cantidad", "precio", "precio_moneda_cambio", "tasa", "descuento", "exento_iva"]


class PagoCompraInline(admin.TabularInline):
    model = PagoCompra
    extra = 1
    fields = ["tipo_pago", "monto_tipo_pago", "valor_tipo_pago", "monto", "monto_moneda_cambio"]


@admin.register(Compra)
class CompraAdmin(RetriedAdmin):
    inlines = [DetalleCompraInline, PagoCompraInline]
    list_display = ["id", "proveedor", "fecha", "total", "deuda", "concretada"]
    list_filter = ["concretada", "uso_moneda_cambio"]
    search_fields = ["proveedor"]
    fields = ["proveedor", "fecha", "uso_moneda_cambio", "iva", "total", "total_moneda_cambio", "deuda", "concretada"]
    # The total follows the lines (services.purchase_totals); the payments settle against it.
    readonly_fields = ["total", "total_moneda_cambio", "deuda", "concretada"]

    @admin.display(description="total en moneda de cambio")
    def total_moneda_cambio(self, obj):
        return services.purchase_totals(obj).exchange if obj.pk else None

    def save_related(self, request, form, formsets, change):
        super().save_related(request, form, formsets, change)
        services.store_purchase_totals(form.instance)


class DetalleCotizacionInline(admin.TabularInline):
    model = DetalleCotizacion
    extra = 1
    fields = ["producto", "cantidad", "precio", "precio_moneda_cambio", "tasa", "descuento", "exento_iva"]


@admin.register(Cotizacion)
class CotizacionAdmin(RetriedAdmin):
    inlines = [DetalleCotizacionInline]
    list_display = ["id", "cliente", "fecha"]
    search_fields = ["cliente"]


@admin.register(DetalleAjusteEspecial)
class DetalleAjusteEspecialAdmin(ReadOnlyAdmin):
    list_display = ["producto", "procedente", "cantidad", "precio", "stock_actual", "fecha_ajuste"]
    list_filter = ["procedente"]
    list_select_related = ["producto"]
