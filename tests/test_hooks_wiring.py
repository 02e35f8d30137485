"""The app connects each hook once, in the order each record's hooks must run.

The order matters: a sale is locked (documents.lock_sale) before its totals are read from its
stored lines and payments (totals.total_sale). Django calls the receivers of one signal and sender in the order they were connected.
"""

import importlib.util
import pkgutil

# Each signal and record class of the shop, with its hooks (module.function of inventarios.hooks) in
# the order they run.
HOOKS = {
    ("pre_save", "Venta"): ["documents.lock_sale", "documents.stamp_sale_dates", "totals.total_sale",
                            "documents.check_sale"],
    ("post_save", "Venta"): ["numbering.number_sale", "documents.remember_stored_sale"],
    ("pre_delete", "Venta"): ["voiding.void_deleted_sale"],
    ("pre_save", "DetalleVenta"): ["stock.lock_sale_line", "documents.check_sale_line"],
    ("pre_save", "IngresoVenta"): ["stock.lock_sale_line", "documents.check_sale_line"],
    ("post_save", "DetalleVenta"): ["stock.move_sale_line_stock", "totals.total_sale_of_line"],
    ("post_save", "IngresoVenta"): ["stock.move_sale_line_stock", "totals.total_sale_of_line"],
    ("pre_delete", "DetalleVenta"): ["voiding.undo_sale_line_stock"],
    ("post_delete", "DetalleVenta"): ["totals.total_sale_of_line"],
    ("pre_save", "DetallePago"): ["sales_settlement.apply_payment"],
    ("post_save", "DetallePago"): ["sales_settlement.complete_paid_sale"],
    ("pre_delete", "DetallePago"): ["totals.lock_sale_of_payment"],
    ("post_delete", "DetallePago"): ["totals.update_sale_debt"],
    ("pre_save", "Compra"): ["totals.total_purchase"],
    ("pre_save", "DetalleCompra"): ["pricing.cost_purchase_line"],
    ("post_save", "DetalleCompra"): ["stock.move_purchase_line_stock", "totals.total_purchase_of_line"],
    ("pre_delete", "DetalleCompra"): ["voiding.undo_purchase_line_stock"],
    ("post_delete", "DetalleCompra"): ["totals.total_purchase_of_line"],
    ("pre_save", "PagoCompra"): ["purchase_settlement.apply_purchase_payment"],
    ("post_save", "PagoCompra"): ["purchase_settlement.complete_paid_purchase"],
    ("pre_delete", "PagoCompra"): ["totals.lock_purchase_of_payment"],
    ("post_delete", "PagoCompra"): ["totals.update_purchase_debt"],
    ("pre_save", "Producto"): ["pricing.price_product"],
    ("post_save", "Producto"): ["pricing.reprice_product_entries"],
    ("pre_save", "Precios"): ["pricing.price_entry"],
    ("pre_save", "DetalleCotizacion"): ["pricing.price_quotation_line"],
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
