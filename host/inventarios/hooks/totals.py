"""Hooks that keep a sale's and a purchase's totals and debts as their stored lines and payments
give them, whatever the object in hand carries (typed, or read before another till added a line
or a payment).

A payment being deleted locks its sale or purchase first (the shop's lock order,
inventarios.locks), so that the debt written after it is worked out from a row nobody else is
changing. The totals and debts are written as updates of their columns.
"""

from django.db.models.signals import post_save

from .. import ledger, services
from ..locks import take
from ..models import Venta, worth_changed


def total_sale(sender, instance, raw=False, **kwargs):
    """A sale stored whole keeps the totals its stored lines give and the debt its stored payments
    leave. Runs after the sale is locked (documents.lock_sale); a sale without lines keeps the
    totals it was given."""
    if raw or instance._state.adding or instance.pk is None:
        return
    totals = services.sale_lines_totals(instance)
    if totals is not None:
        instance.total, instance.total_mc = totals.local, totals.exchange
    services.refresh_sale_debt(instance)


def total_sale_of_line(sender, instance, raw=False, created=False, **kwargs):
    """The sale's totals follow its stored lines; a line stored again with the same worth (the
    quantities an invoice or a delivery note records) leaves them as they are, and so does a line
    deleted with its whole sale."""
    if raw or services.sale_being_voided(instance.venta_id) is not None:
        return
    if kwargs.get("signal") is post_save and not created and not worth_changed(instance):
        return
    services.store_sale_totals(instance.venta)
    ledger.totals_fit(instance.venta)
    ledger.payments_within_total(instance.venta)


def lock_sale_of_payment(sender, instance, origin=None, **kwargs):
    if services.sale_being_voided(instance.venta_id) is not None:
        return  # deleted with its whole sale, which this transaction voids
    sale = take(sale=instance.venta_id, gone=True).sale
    ledger.payment_deletion_allowed(sale, origin)
    if sale is not None:
        instance.venta = sale


def update_sale_debt(sender, instance, **kwargs):
    # Also runs while a whole sale is deleted, so only the debt columns are written here (and
    # nothing while this transaction voids it).
    if services.sale_being_voided(instance.venta_id) is not None:
        return
    sale = instance.venta
    services.forget_worked_out(Venta, sale.pk, "paid")
    services.refresh_sale_debt(sale)
    services.store_sale_debts(sale)


def total_purchase(sender, instance, raw=False, **kwargs):
    """A purchase stored whole keeps the total its stored lines give and the debt its stored
    payments leave, and stays completed once it was, whatever the object in hand carries (read
    before a line or a payment was stored, say). A purchase without lines keeps the total it was given."""
    if raw or instance.pk is None:
        return
    # Also a record made afresh under a stored purchase's key, which stores over it.
    stored = take(purchase=instance.pk, gone=True).purchase
    if stored is None:
        return
    if instance.detalles.exists():
        instance.total = services.purchase_totals(instance).local
    services.refresh_purchase_debt(instance)
    instance.concretada = instance.concretada or stored.concretada


def total_purchase_of_line(sender, instance, raw=False, **kwargs):
    if not raw:
        services.store_purchase_totals(instance.compra)
        ledger.totals_fit(instance.compra)


def lock_purchase_of_payment(sender, instance, **kwargs):
    purchase = take(purchase=instance.compra_id, gone=True).purchase
    if purchase is not None:
        instance.compra = purchase


def update_purchase_debt(sender, instance, **kwargs):
    services.refresh_purchase_debt(instance.compra)
