"""The app connects each hook once, in the order each record's hooks must run.

The order matters: a sale's numbering hook locks the sale before the sales hook reads the sale's
lines and payments. Django calls the receivers of one signal and sender in the order they were connected.
"""

import importlib.util
import pkgutil

# Each signal and record class of the shop, with its hooks (module.function of inventarios.hooks) in
# the order they run.
HOOKS = {
    ("pre_save", "Venta"): ["numbering.sale_first", "numbering.stamp_local_dates", "sales.totals_as_the_lines_stand",
                            "sales.numbered_document_kept"],
    ("post_save", "Venta"): ["numbering.sale_stored", "sales.numbered_document_stored"],
    ("pre_delete", "Venta"): ["voiding.sale_deleting"],
    ("pre_save", "DetalleVenta"): ["sales.line_locking", "sales.line_checked"],
    ("pre_save", "IngresoVenta"): ["sales.line_locking", "sales.line_checked"],
    ("post_save", "DetalleVenta"): ["sales.line_stocked", "sales.line_totalled"],
    ("post_save", "IngresoVenta"): ["sales.line_stocked", "sales.line_totalled"],
    ("pre_delete", "DetalleVenta"): ["voiding.sale_line_deleting"],
    ("post_delete", "DetalleVenta"): ["sales.line_totalled"],
    ("pre_save", "DetallePago"): ["sales.payment_applied"],
    ("post_save", "DetallePago"): ["sales.payment_stored"],
    ("pre_delete", "DetallePago"): ["sales.payment_deleting"],
    ("post_delete", "DetallePago"): ["sales.payment_deleted"],
    ("pre_save", "Compra"): ["purchases.purchase_kept"],
    ("pre_save", "DetalleCompra"): ["purchases.line_costed"],
    ("post_save", "DetalleCompra"): ["purchases.line_stocked", "purchases.line_totalled"],
    ("pre_delete", "DetalleCompra"): ["voiding.purchase_line_deleting"],
    ("post_delete", "DetalleCompra"): ["purchases.line_totalled"],
    ("pre_save", "PagoCompra"): ["purchases.payment_converted"],
    ("post_save", "PagoCompra"): ["purchases.payment_stored"],
    ("pre_delete", "PagoCompra"): ["purchases.payment_deleting"],
    ("post_delete", "PagoCompra"): ["purchases.payment_deleted"],
    ("pre_save", "Producto"): ["pricing.product_saving"],
    ("post_save", "Producto"): ["pricing.product_stored"],
    ("pre_save", "Precios"): ["pricing.price_entry_saving"],
    ("pre_save", "DetalleCotizacion"): ["pricing.quotation_line_saving"],
}
SIGNALS = ("pre_init", "post_init", "pre_save", "post_save", "pre_delete", "post_delete", "m2m_changed")


def connected():
    """Every receiver of the shop's code, by signal and record class, in the order Django calls them.

    Read through Signal._live_receivers, the private method Django dispatches with (in Django 5, a
    pair: the plain receivers, then the coroutine ones); this test fails if Django changes it.
    """
    from django.apps import apps
    from django.db.models import signals

    found = {}
    for name in SIGNALS:
        signal = getattr(signals, name)
        for model in apps.get_app_config("inventarios").get_models(include_auto_created=True):
            plain, coroutines = signal._live_receivers(model)
            ours = [f"{r.__module__}.{r.__qualname__}" for r in [*plain, *coroutines]
                    if r.__module__.startswith("inventarios.")]
            if ours:
                found[(name, model.__name__)] = [n.removeprefix("inventarios.hooks.") for n in ours]
    return found


def test_each_hook_is_connected_once_in_the_order_its_record_needs():
    assert connected() == HOOKS


def test_loading_the_hooks_modules_again_connects_nothing():
    """A hooks module loaded afresh (as a second import under another name would) defines its hooks
    again and connects none of them: only the app connects hooks, once."""
    import inventarios.hooks

    loaded = []
    for module in pkgutil.iter_modules(inventarios.hooks.__path__):
        spec = importlib.util.spec_from_file_location(f"inventarios.hooks.{module.name}_again",
                                                      f"{inventarios.hooks.__path__[0]}/{module.name}.py")
        loaded.append(importlib.util.module_from_spec(spec))
        spec.loader.exec_module(loaded[-1])
    assert connected() == HOOKS
