from django.apps import AppConfig


def dispatch_uid(receiver):
    """The name a hook is connected under: connecting it again under that name connects nothing."""
    return f"{receiver.__module__}.{receiver.__qualname__}"


def hooks():
    """Every hook of the shop as (signal, record class, receiver), in the order each record's hooks
    run: Django calls the receivers of one signal and sender in the order they were connected."""
    from django.db.models.signals import post_delete, post_save, pre_delete, pre_save

    from .hooks import documents, numbering, pricing, purchase_settlement, sales_settlement, stock, totals, voiding
    from .models import (
        Compra, DetalleCompra, DetalleCotizacion, DetallePago, DetalleVenta, IngresoVenta, Numeracion, PagoCompra,
        Precios, Producto, Venta, VentaAnulada,
    )

    return [
        # A sale: the sale locked first (the shop's lock order), before its dates are stamped and its
        # totals and debt read from the stored lines and payments; numbered once stored.
        (pre_save, Venta, documents.lock_sale),
        (pre_save, Venta, documents.stamp_sale_dates),
        (pre_save, Venta, totals.total_sale),
        (pre_save, Venta, documents.check_sale),
        (post_save, Venta, numbering.number_sale),
        (post_save, Venta, documents.remember_stored_sale),
        (pre_delete, Venta, voiding.void_deleted_sale),
        # A numbering row or a voided sale restored from a backup (a sale restored is the numbering
        # hook's): the counters set to what the restored records say once the restore commits.
        (post_save, Numeracion, numbering.counters_restored),
        (post_save, VentaAnulada, numbering.counters_restored),
        # A sale line. A stock-moving line (IngresoVenta) is stored under its own class only, so both
        # classes are hooked on save; it is deleted together with the sale line it extends, so only
        # the sale line's class is hooked on delete (hooking both would give the stock back twice).
        (pre_save, DetalleVenta, stock.lock_sale_line),
        (pre_save, DetalleVenta, documents.check_sale_line),
        (pre_save, IngresoVenta, stock.lock_sale_line),
        (pre_save, IngresoVenta, documents.check_sale_line),
        (post_save, DetalleVenta, stock.move_sale_line_stock),
        (post_save, DetalleVenta, totals.total_sale_of_line),
        (post_save, IngresoVenta, stock.move_sale_line_stock),
        (post_save, IngresoVenta, totals.total_sale_of_line),
        (pre_delete, DetalleVenta, voiding.undo_sale_line_stock),
        (post_delete, DetalleVenta, totals.total_sale_of_line),
        # A sale's payment line.
        (pre_save, DetallePago, sales_settlement.apply_payment),
        (post_save, DetallePago, sales_settlement.complete_paid_sale),
        (pre_delete, DetallePago, totals.lock_sale_of_payment),
        (post_delete, DetallePago, totals.update_sale_debt),
        # A purchase stored whole, a purchase line and a purchase's payment line.
        (pre_save, Compra, totals.total_purchase),
        (pre_save, DetalleCompra, pricing.cost_purchase_line),
        (post_save, DetalleCompra, stock.move_purchase_line_stock),
        (post_save, DetalleCompra, totals.total_purchase_of_line),
        (pre_delete, DetalleCompra, voiding.undo_purchase_line_stock),
        (post_delete, DetalleCompra, totals.total_purchase_of_line),
        (pre_save, PagoCompra, purchase_settlement.apply_purchase_payment),
        (post_save, PagoCompra, purchase_settlement.complete_paid_purchase),
        (pre_delete, PagoCompra, totals.lock_purchase_of_payment),
        (post_delete, PagoCompra, totals.update_purchase_debt),
        # A product: priced; once stored, its price-list entries stored again. Its stock is written as
        # a movement by the product's own save (inventarios.models.Producto).
        (pre_save, Producto, pricing.price_product),
        (post_save, Producto, pricing.reprice_product_entries),
        # A price-list entry and a quotation line.
        (pre_save, Precios, pricing.price_entry),
        (pre_save, DetalleCotizacion, pricing.price_quotation_line),
    ]


class InventariosConfig(AppConfig):
    name = "inventarios"
    verbose_name = "Inventarios"

    def ready(self):
        from . import models, repricing

        # Each hook under a name of its own: ready() run again (as tests may) connects nothing twice.
        for signal, sender, receiver in hooks():
            signal.connect(receiver, sender=sender, dispatch_uid=dispatch_uid(receiver))
        # A change of the company's rate or pricing settings reprices the catalogue in its own
        # transaction: the records stand below the repricing, which they cannot import.
        models.COMPANY_FOLLOWERS[:] = [repricing.catalogue_following_the_company]
