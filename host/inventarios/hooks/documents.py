"""Hooks that keep a sale a sound fiscal document: the sale locked as stored before it is written,
its dates as the shop's wall-clock time, its kind, numbers and completion as the ledger allows,
and the lines a document may take.

None of them calls sender_control; the numbering's own saves of a sale and its lines
(hooks.numbering) write only what they number and are left alone.
"""

from django.utils import timezone

from .. import ledger, services
from ..locks import lock_sale_or_refuse
from ..models import Documento
from .numbering import numbering_in_progress


def lock_sale(sender, instance, raw=False, **kwargs):
    """A stored sale is locked before it is written (once a transaction: a sale this transaction
    already locked is not locked again), in the shop's lock order (inventarios.locks).

    A sale that another till voided since it was read is refused: saving it would store it again,
    beside its voided copy and with the same numbers.
    """
    if raw or instance._state.adding or instance.pk is None:
        return
    lock_sale_or_refuse(instance.pk)


def stamp_sale_dates(sender, instance, raw=False, **kwargs):
    """The invoice and delivery-note dates come as the shop's wall-clock time; store them as such."""
    if raw:
        return
    for field in ("fecha_factura", "fecha_nota_entrega"):
        value = getattr(instance, field)
        if value is not None and timezone.is_naive(value):
            setattr(instance, field, timezone.make_aware(value))


def check_sale(sender, instance, raw=False, **kwargs):
    """Runs after the sale is locked and its debt worked out: a document's kind and numbers, a
    numbered document's totals, and completion. The numbering's own saves of the sale, and a
    void's of its credit note, write only what they number."""
    if raw:
        return
    if instance.pk is not None and not numbering_in_progress(instance.pk):
        # Also a record made afresh under a stored sale's key, which stores over that sale.
        stored = ledger.sale_as_stored(instance.pk)
        if stored is not None:
            ledger.sale_kept(instance, stored)
    ledger.completion_kept(instance)
    ledger.change_fits(instance)


def remember_stored_sale(sender, instance, raw=False, **kwargs):
    if not raw:
        ledger.remember_as_stored(instance)


def check_sale_line(sender, instance, raw=False, **kwargs):
    """Refused before anything is stored: a line a numbered document may not take, a quantity,
    discount or worth the ledger cannot hold, a price not from the catalogue, and a discounted
    line that no rate can total."""
    if raw or (instance.pk is not None and numbering_in_progress(instance.venta_id)):
        return
    stored = getattr(instance, "_as_stored", None)
    ledger.sale_line_kept(instance, instance.venta, stored)
    # A credit note's lines are its invoice's, negated by the void that stores them.
    if instance.venta.documento != Documento.NOTA_CREDITO:
        ledger.line_rules(instance)
        ledger.catalogue_price(instance, stored)
    services.discount_rate(instance)
