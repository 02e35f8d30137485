"""Stock moved by a newly stored line, written as updates so that no save hook runs again."""

from django.db.models import F

from ..models import Producto


def move_stock(line, change):
    """Adds `change` to the line's product's stock and records on the line the stock it leaves behind."""
    product = line.producto
    Producto.objects.filter(pk=product.pk).update(stock=F("stock") + change)
    product.refresh_from_db(fields=["stock"])
    line.stock_actual = product.stock
    type(line).objects.filter(pk=line.pk).update(stock_actual=line.stock_actual)
