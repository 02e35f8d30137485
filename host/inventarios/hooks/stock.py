"""A product's stock moves by updates of the stored value, never by storing a value read earlier.

A newly stored line moves the stock by an UPDATE with F(), so no save hook runs again. A product
stored whole (the back office's product page, the daily repricing, the module giving stock back)
writes its stock the same way: as the stored stock plus whatever this save changed since the
product was read, so a sale stored meanwhile by another till is never overwritten.
"""

from django.db.models import F

from ..models import Producto


def stock_as_read(sender, instance, **kwargs):
    # Only a stock that was loaded: reading a deferred one here would cost a query per product.
    instance._stock_as_read = instance.__dict__.get("stock")


def stock_as_a_movement(sender, instance, raw=False, update_fields=None, **kwargs):
    as_read = getattr(instance, "_stock_as_read", None)
    if raw or instance._state.adding or as_read is None or (update_fields is not None and "stock" not in update_fields):
        return
    if hasattr(instance.stock, "resolve_expression"):  # the caller wrote its own movement
        return
    meant = Producto._meta.get_field("stock").to_python(instance.stock)
    change = meant - as_read
    instance._stock_meant = meant
    instance.stock = F("stock") + change if change else F("stock")


def stock_as_stored(sender, instance, created=False, **kwargs):
    # What the product now holds in memory counts as read: its next save moves only what changes after.
    meant = instance.__dict__.pop("_stock_meant", None)
    if meant is not None:
        instance.stock = meant
    if meant is not None or created:
        instance._stock_as_read = instance.__dict__.get("stock")
