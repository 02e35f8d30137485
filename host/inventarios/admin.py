"""The shop's back office: every record of the shop in Django's admin.

A sale is entered with its lines and its payment lines on one page. What the shop works out
itself (what the sale still owes, whether it is completed, its document numbers) is shown but
not edited here: the payment hooks keep it up to date as payment lines are stored.
"""

from django import forms
from django.contrib import admin

from .hooks.sales import refresh_sale_debt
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

DOCUMENT_KINDS = [(kind, kind) for kind in ("Venta", "Factura", "Nota_Entrega", "Nota_Credito", "Devolucion")]
SECOND_DOCUMENT_KINDS = [(kind, kind) for kind in ("Venta", "Nota_Entrega")]


class ReadOnlyAdmin(admin.ModelAdmin):
    """Records that only the shop itself writes (voided sales, stock adjustments): looked at, never edited."""

    def has_add_permission(self, request):
        return False

    def has_change_permission(self, request, obj=None):
        return False

    def has_delete_permission(self, request, obj=None):
        return False


@admin.register(Empresa)
class EmpresaAdmin(admin.ModelAdmin):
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
class CategoriaAdmin(admin.ModelAdmin):
    list_display = ["nombre"]
    search_fields = ["nombre"]


class PreciosInline(admin.TabularInline):
    model = Precios
    extra = 0
    fields = ["nombre", "porcentaje", "accion", "precio", "precio_moneda_cambio"]


@admin.register(Producto)
class ProductoAdmin(admin.ModelAdmin):
    list_display = ["nombre", "categoria", "precio", "precio_moneda_cambio", "costo", "stock", "bloqueado"]
    list_filter = ["categoria", "bloqueado", "mueve_stock"]
    search_fields = ["nombre"]
    inlines = [PreciosInline]
    # The stock moves only with the lines that move it: a page opened before a till sold would
    # post the stock it showed then, and take that sale back.
    readonly_fields = ["stock"]


@admin.register(Tipo_Pago)
class TipoPagoAdmin(admin.ModelAdmin):
    list_display = ["nombre", "moneda_cambio", "tasa_recibo", "decimales"]


@admin.register(Variante)
class VarianteAdmin(admin.ModelAdmin):
    list_display = ["nombre", "porcentaje"]


@admin.register(Precios)
class PreciosAdmin(admin.ModelAdmin):
    list_display = ["producto", "nombre", "porcentaje", "accion", "precio", "precio_moneda_cambio"]
    list_select_related = ["producto"]


class VentaForm(forms.ModelForm):
    documento = forms.ChoiceField(choices=DOCUMENT_KINDS, initial="Venta")
    documento1 = forms.ChoiceField(choices=SECOND_DOCUMENT_KINDS, initial="Venta", label="Documento 1")

    class Meta:
        model = Venta
        fields = "__all__"


class DetalleVentaInline(admin.TabularInline):
    model = DetalleVenta
    extra = 1
    fields = ["producto", "cantidad", "cantidad_real", "precio", "precio_moneda_cambio", "descuento", "tasa",
              "exento_iva"]


class DetallePagoInline(admin.TabularInline):
    model = DetallePago
    extra = 1
    fields = ["tipo_pago", "variante", "monto_tipo_pago", "monto", "monto_moneda_cambio", "pagovariante",
              "pagovariante_mc"]
    readonly_fields = ["pagovariante", "pagovariante_mc"]


@admin.register(Venta)
class VentaAdmin(admin.ModelAdmin):
    form = VentaForm
    inlines = [DetalleVentaInline, DetallePagoInline]
    list_display = ["id", "documento", "factura", "corr_factura", "total", "deuda", "concretada", "fecha_venta"]
    list_filter = ["documento", "concretada"]
    search_fields = ["factura", "nota_credito", "devolucion", "cedula"]
    # Written by the payment hooks and the numbering, never typed in.
    numbers = ["factura", "serie_factura", "corr_factura", "fecha_factura", "factura_anulada", "nota_entrega",
               "corr_nota_entrega", "fecha_nota_entrega", "nota_credito", "serie_nota_credito", "corr_nota_credito",
               "devolucion", "corr_devolucion"]
    settlement = ["deuda", "deuda_mc", "pagado_mc", "vuelto"]
    readonly_fields = numbers + settlement + ["creado_por", "modificado_por", "eliminado_por"]
    fieldsets = [
        (None, {"fields": ["documento", "documento1", "modalidad", "cedula", "fecha_venta"]}),
        ("Totales", {"fields": ["total", "total_mc", "iva", "retencion_iva", *settlement, "concretada"]}),
        ("Documentos", {"fields": ["generar_factura", "generar_nota_entrega", *numbers]}),
        ("Control y retenciones", {"classes": ["collapse"],
                                   "fields": ["comprobante", "fecha_comprobante", "serie_control", "corr_control",
                                              "nro_control"]}),
        ("Usuarios", {"classes": ["collapse"], "fields": ["creado_por", "modificado_por", "eliminado_por"]}),
    ]

    def save_model(self, request, obj, form, change):
        if not change:
            obj.creado_por = request.user
        obj.modificado_por = request.user
        super().save_model(request, obj, form, change)
        # A new sale owes its total; a changed total changes what is still owed. The payment
        # lines stored after this (the inline rows) settle it through their own hooks.
        refresh_sale_debt(obj)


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
class CompraAdmin(admin.ModelAdmin):
    inlines = [DetalleCompraInline, PagoCompraInline]
    list_display = ["id", "proveedor", "fecha", "total", "deuda", "concretada"]
    list_filter = ["concretada", "uso_moneda_cambio"]
    search_fields = ["proveedor"]


class DetalleCotizacionInline(admin.TabularInline):
    model = DetalleCotizacion
    extra = 1
    fields = ["producto", "cantidad", "precio", "precio_moneda_cambio", "tasa", "descuento", "exento_iva"]


@admin.register(Cotizacion)
class CotizacionAdmin(admin.ModelAdmin):
    inlines = [DetalleCotizacionInline]
    list_display = ["id", "cliente", "fecha"]
    search_fields = ["cliente"]


@admin.register(DetalleAjusteEspecial)
class DetalleAjusteEspecialAdmin(ReadOnlyAdmin):
    list_display = ["producto", "procedente", "cantidad", "precio", "stock_actual", "fecha_ajuste"]
    list_filter = ["procedente"]
    list_select_related = ["producto"]
