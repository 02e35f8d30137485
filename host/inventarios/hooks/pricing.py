"""Hooks of the pricing records: products, price-list entries and quotation lines.

A shop may build its catalogue before it enters its company settings (the admin creates
products first); until the company record exists, products and price-list entries are stored
as entered, and they are priced on their next save (the daily `set_rate` reprices them all).
A quotation line needs the company's rate, so quoting without a company is refused.
"""

import sender_control

from ..locks import company, take
from ..models import Empresa, Precios, Tipo_Pago


def company_exists():
    return company() is not None  # the settings, read once per transaction


def company_to_price_at():
    """Whether the company is entered, its settings read under their shared lock: a product or
    entry saved while `set_rate` writes a new rate's prices waits for it, and is priced at the new
    rate (see locks.lock_settings)."""
    take(settings=True)
    return company_exists()


def product_saving(sender, instance, raw=False, **kwargs):
    if not raw and company_to_price_at():
        sender_control.monedas_cambiaria(instance, Empresa, Tipo_Pago)


def product_stored(sender, instance, raw=False, **kwargs):
    # Each price-list entry is stored again, and so priced from the product as it now stands. The
    # entries are locked first (the product is, by its own save), so that each is stored again as
    # it stands, not as it was before another till's edit of it committed.
    if not raw and company_exists():
        take(entries_of=instance.pk)
        sender_control.post_productos(instance, Precios)


def price_entry_saving(sender, instance, raw=False, **kwargs):
    if not raw and company_to_price_at():
        sender_control.precios_productos(instance, Empresa)


def quotation_line_saving(sender, instance, raw=False, **kwargs):
    if raw:
        return
    if not instance.producto.bloqueado and not company_exists():
        raise Empresa.DoesNotExist("a quotation is priced at the company's exchange rate: enter the company first")
    sender_control.precio_cotizas(instance, Empresa)
