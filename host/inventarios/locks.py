"""Row locks, always taken in the shop's one order, so that two tills never wait on each other in a circle.

The order: the company row, then the sale or the purchase, then products by primary key, then a
product's price-list entries by primary key. Every operation that changes a sale takes the
company row first, because storing a sale numbers its documents under that lock; a purchase
needs no company lock. Each read here is SELECT ... FOR UPDATE inside the caller's transaction:
the row comes back as it stands, and nobody else can change it until the transaction ends.
Locking a row again within one transaction costs a query and never waits.

Locking a product before a line that links to it is inserted also spares MariaDB the deadlock of
two tills that each hold the shared lock the line's foreign-key check takes on the product and
then both want to write it. SQLite has no row locks; its transactions take the database's write
lock as they begin (see settings), which orders them even more strictly.

On PostgreSQL the lock is FOR NO KEY UPDATE: the shop never changes a key, and so a quotation or
a line that merely links to a locked product (its foreign-key check) need not wait for it.
"""

from django.db import connection

from .models import Compra, Empresa, Precios, Producto, Venta


def for_update(model):
    return model.objects.select_for_update(no_key=connection.features.has_select_for_no_key_update)


def lock_company():
    list(for_update(Empresa).order_by("pk").values_list("pk")[:1])


def locked(model, pk):
    """The record as stored, locked; None when it is no longer stored (voided or deleted meanwhile)."""
    return for_update(model).filter(pk=pk).first()


def locked_sale(pk):
    """Locks the company row, then the sale (every operation on a sale takes both, in this order):
    the sale as stored, or None when it is no longer stored."""
    lock_company()
    return locked(Venta, pk)


def stored_sale(pk):
    """The sale locked as `locked_sale` locks it; one that another till voided meanwhile is refused."""
    sale = locked_sale(pk)
    if sale is None:
        raise Venta.DoesNotExist(f"sale {pk} is no longer stored: it was voided or deleted meanwhile")
    return sale


def locked_purchase(pk):
    return locked(Compra, pk)


def stored_purchase(pk):
    """The purchase, locked; one that another till deleted meanwhile is refused."""
    purchase = locked_purchase(pk)
    if purchase is None:
        raise Compra.DoesNotExist(f"purchase {pk} is no longer stored: it was deleted meanwhile")
    return purchase


def lock_products(product_ids):
    """Locks the products in primary-key order, before any of them is written or linked to."""
    ids = sorted({pk for pk in product_ids if pk is not None})
    if ids:
        list(for_update(Producto).filter(pk__in=ids).order_by("pk").values_list("pk"))


def locked_product(pk):
    return locked(Producto, pk)


def link_locked_product(record):
    """Locks the record's product and links the record to it as stored; False when the product is
    no longer stored (the record keeps its link then)."""
    product = locked_product(record.producto_id)
    if product is None:
        return False
    record.producto = product
    return True


def lock_price_entries(product_pk):
    """Locks the product's price-list entries in primary-key order, after the product."""
    list(for_update(Precios).filter(producto_id=product_pk).order_by("pk").values_list("pk"))
