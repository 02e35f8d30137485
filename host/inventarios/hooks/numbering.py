"""The hook that numbers a sale's fiscal documents each time the sale is stored.

Numbering reads the greatest counters stored so far and writes the next one, so two workers
that number at the same time would read the same maxima and print the same number twice. The
hook therefore runs `facturaN` inside a transaction that first locks the company row: every
numbering waits for the one before it to commit or roll back, and a sale that is rolled back
gives its number back, so the counters stay contiguous. SQLite has no row locks; the shop opens
its SQLite transactions in IMMEDIATE mode, which takes the database's write lock at the start.
"""

import threading

from django.db import transaction
from django.utils import timezone

import sender_control

from ..models import DetalleVenta, Empresa, Venta, VentaAnulada
from ..locks import lock_company, locked_sale, stored_sale

_numbering = threading.local()


def number_documents(sale):
    """Numbers whatever the sale asks for, keeping concurrent numbering apart."""
    in_progress = _numbering.__dict__.setdefault("sales", set())
    # facturaN saves the sale, which brings us back here: that inner call is left out, so the
    # documents are numbered in their order by the outer call and the nesting stays one deep.
    if sale.pk in in_progress:
        return
    in_progress.add(sale.pk)
    try:
        with transaction.atomic():
            lock_company()
            sender_control.facturaN(sale, Empresa, Venta, VentaAnulada, DetalleVenta)
    finally:
        in_progress.discard(sale.pk)


def numbering_in_progress(sale_pk):
    """Whether this thread is numbering the sale now (its saves are the numbering's own)."""
    return sale_pk in _numbering.__dict__.get("sales", ())


def sale_stored(sender, instance, raw=False, **kwargs):
    if not raw:
        number_documents(instance)


def company_first(sender, instance, raw=False, **kwargs):
    """Storing a sale numbers it under the company lock: that lock comes before the sale's row, in
    the shop's lock order (inventarios.locks), not after the sale's row is written.

    A sale that another till voided since it was read is refused: saving it would store it again,
    beside its voided copy and with the same numbers. The sale as stored is kept on the one being
    saved (`_as_stored`), for the ledger's rules (hooks/sales.py).
    """
    if raw:
        return
    if instance.pk is None:
        lock_company()
        instance._as_stored = None
    elif instance._state.adding:
        # A record made afresh under a stored sale's key stores over that sale: it is held to the same rules.
        instance._as_stored = locked_sale(instance.pk)
    else:
        instance._as_stored = stored_sale(instance.pk)


def stamp_local_dates(sender, instance, raw=False, **kwargs):
    """The invoice and delivery-note dates come as the shop's wall-clock time; store them as such."""
    if raw:
        return
    for field in ("fecha_factura", "fecha_nota_entrega"):
        value = getattr(instance, field)
        if value is not None and timezone.is_naive(value):
            setattr(instance, field, timezone.make_aware(value))
