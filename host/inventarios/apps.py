from django.apps import AppConfig


def dispatch_uid(receiver):
    """The name a hook is connected under: connecting it again under that name connects nothing."""
    return f"{receiver.__module__}.{receiver.__qualname__}"


def hooks():
    """Every hook of the shop as (signal, record class, receiver), in the order each record's hooks
    run: Django calls the receivers of one signal and sender in the order they were connected."""
    from django.db.models.signals import post_delete, post_save, pre_delete, pre_save

    from .hooks import numbering, pricing, purchases, sales, voiding
    from .models import (
        Compra, DetalleCompra, DetalleCotizacion, DetallePago, DetalleVenta, IngresoVenta, PagoCompra, Precios,
        Producto, Venta,
    )

    return [
        # A sale: the sale locked first (the shop's lock order), before its dates are stamped and its
        # totals and debt read from the stored lines and payments; numbered once stored.
        (pre_save, Venta, numbering.sale_first),
        (pre_save, Venta, numbering.stamp_local_dates),
        (pre_save, Venta, sales.totals_as_the_lines_stand),
        (pre_save, Venta, sales.numbered_document_kept),
        (post_save, Venta, numbering.sale_stored),
        (post_save, Venta, sales.numbered_document_stored),
        (pre_delete, Venta, voiding.sale_deleting),
        # A sale line. A stock-moving line (IngresoVenta) is stored under its own class only, so both
        # classes are hooked on save; it is deleted together with the sale line it extends, so only
        # the sale line's class is hooked on delete (hooking both would give the stock back twice).
        (pre_save, DetalleVenta, sales.line_locking),
        (pre_save, DetalleVenta, sales.line_checked),
        (pre_save, IngresoVenta, sales.line_locking),
        (pre_save, IngresoVenta, sales.line_checked),
        (post_save, DetalleVenta, sales.line_stocked),
        (post_save, DetalleVenta, sales.line_totalled),
        (post_save, IngresoVenta, sales.line_stocked),
        (post_save, IngresoVenta, sales.line_totalled),
        (pre_delete, DetalleVenta, voiding.sale_line_deleting),
        (post_delete, DetalleVenta, sales.line_totalled),
        # A sale's payment line.
        (pre_save, DetallePago, sales.payment_applied),
        (post_save, DetallePago, sales.payment_stored),
        (pre_delete, DetallePago, sales.payment_deleting),
        (post_delete, DetallePago, sales.payment_deleted),
        # A purchase stored whole, a purchase line and a purchase's payment line.
        (pre_save, Compra, purchases.purchase_kept),
        (pre_save, DetalleCompra, purchases.line_costed),
        (post_save, DetalleCompra, purchases.line_stocked),
        (post_save, DetalleCompra, purchases.line_totalled),
        (pre_delete, DetalleCompra, voiding.purchase_line_deleting),
        (post_delete, DetalleCompra, purchases.line_totalled),
        (pre_save, PagoCompra, purchases.payment_converted),
        (post_save, PagoCompra, purchases.payment_stored),
        (pre_delete, PagoCompra, purchases.payment_deleting),
        (post_delete, PagoCompra, purchases.payment_deleted),
        # A product: priced; once stored, its price-list entries stored again. Its stock is written as
        # a movement by the product's own save (inventarios.models.Producto).
        (pre_save, Producto, pricing.product_saving),
        (post_save, Producto, pricing.product_stored),
        # A price-list entry and a quotation line.
        (pre_save, Precios, pricing.price_entry_saving),
        (pre_save, DetalleCotizacion, pricing.quotation_line_saving),
    ]


class InventariosConfig(AppConfig):
    name = "inventarios"
    verbose_name = "Inventarios"

    def ready(self):
        # Each hook under a name of its own: ready() run again (as tests may) connects nothing twice.
        for signal, sender, receiver in hooks():
            signal.connect(receiver, sender=sender, dispatch_uid=dispatch_uid(receiver))
