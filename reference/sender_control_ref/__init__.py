"""The functions of sender_control written out in plain Python.

Each function follows the shop's rules as they are written, host operation by host operation,
in their order: read from the rules, not from the native module, so that a misreading of one is
not repeated in the other. The differential tests run both on the same records and compare
everything they leave behind, tests/module/test_host_operation_order.py holds both to the reads that
the rules make conditional, repeated or ordered, and the benchmarks measure the native module
against this baseline. The names the module
looks up when it runs (Max, connection, timezone, datetime, decimal, decimales_mc) are globals
of the submodule that uses them, so a test can rebind them the same way in both.
"""

from .numbering import facturaN
from .pricing import (
    decimales_mc,
    monedas_cambiaria,
    post_productos,
    moneda_cambiaria_compras,
    precio_cotizas,
    precios_productos,
)
from .purchase_settlement import concretar_compras, pagos_compras
from .sales_settlement import concretar_ventas, pagos_ventas
from .voiding import update_stocks_compra_del, update_stocks_del, ventas_anulada_del

__all__ = [
    "concretar_compras", "concretar_ventas", "decimales_mc", "facturaN", "moneda_cambiaria_compras",
    "monedas_cambiaria", "pagos_compras", "pagos_ventas", "post_productos", "precio_cotizas", "precios_productos",
    "update_stocks_compra_del", "update_stocks_del", "ventas_anulada_del",
]
