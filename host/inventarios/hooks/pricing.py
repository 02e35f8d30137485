"""Hooks that price: products, price-list entries and quotation lines (monedas_cambiaria,
post_productos, precios_productos, precio_cotizas), and a purchase line's costing, which writes
its product's cost (moneda_cambiaria_compras).

A shop may build its catalogue before it enters its company settings (the admin creates
products first); until the company record exists, products and price-list entries are stored
as entered, and they are priced on their next save (the daily `set_rate` reprices them all).
A quotation line needs the company's rate, so quoting without a company is refused.
"""

import sender_control

from .. import ledger, repricing
from ..locks import company, take
from ..models import DetalleCompra, Empresa, Precios, Tipo_Pago
from ..stand_ins import company_records


def company_exists():
    return company() is not None  # the settings, read once per transaction


def company_to_price_at():
    """Whether the company is entered, its settings read under their shared lock: a product or
    entry saved while `set_rate` writes a new rate's prices waits for it, and is priced at the new
    rate (see locks.lock_settings)."""
    take(settings=True)
    return company_exists()


def price_product(sender, instance, raw=False, **kwargs):
    if not raw and company_to_price_at():
        sender_control.monedas_cambiaria(instance, company_records, Tipo_Pago)


def reprice_product_entries(sender, instance, raw=False, **kwargs):
    # Each price-list entry is stored again, and so priced from the product as it now stands. The
    # entries are locked first (the product is, by its own save), so that each is stored again as
    # it stands, not as it was before another till's edit of it committed.
    if not raw and company_exists():
        take(entries_of=instance.pk)
        sender_control.post_productos(instance, Precios)


def price_entry(sender, instance, raw=False, **kwargs):
    if not raw and company_to_price_at():
        sender_control.precios_productos(instance, company_records)


def price_quotation_line(sender, instance, raw=False, **kwargs):
    if raw:
        return
    if not instance.producto.bloqueado and not company_exists():
        raise Empresa.DoesNotExist("a quotation is priced at the company's exchange rate: enter the company first")
    # A product `set_rate` has not reached yet is quoted at the rate's prices, as a sale charges them.
    repricing.shown_at_the_rate([instance.producto], company())
    sender_control.precio_cotizas(instance, company_records)


def cost_purchase_line(sender, instance, raw=False, **kwargs):
    instance._as_stored = None
    if raw:
        return
    # Costing stores the product whole: it must be the product as it stands, locked, after the
    # purchase (the shop's lock order, inventarios.locks). A stored line being edited also locks the
    # product it named (in key order) and keeps the line as stored, for its stock movement
    # (stock.move_purchase_line_stock).
    stored = DetalleCompra.objects.filter(pk=instance.pk).first() if instance.pk is not None else None
    if stored is not None and stored.compra_id != instance.compra_id:
        ledger.refuse("ledger.line_moved", "compra", document="compra")
    # The settings first, shared: costing writes the product's cost at the company's rate.
    taken = take(settings=True, purchase=instance.compra_id, product=instance.producto_id,
                 products=[stored.producto_id, instance.producto_id] if stored is not None else ())
    instance.compra = taken.purchase
    if taken.product is not None:
        instance.producto = taken.product
    instance._as_stored = stored
    ledger.line_rules(instance)
    sender_control.moneda_cambiaria_compras(instance, company_records)
