"""The hook that numbers a sale's fiscal documents each time the sale is stored.

Numbering reads the greatest counters stored so far and writes the next one, so two workers
that number at the same time would read the same maxima and print the same number twice. The
hook therefore runs `facturaN` after locking the numbering row of each kind the sale draws a
number of (inventarios.locks), last in the lock order and until commit: every numbering of a kind
waits for the one before it to commit or roll back, and a sale that is rolled back gives its
number back, so the counters stay contiguous. A save that draws no number takes no such lock. SQLite
has no row locks; the shop opens its SQLite transactions in IMMEDIATE mode, which takes the
database's write lock at the start.
"""

import contextlib
import threading

from django.db import transaction

import sender_control

from ..models import DetalleVenta, Empresa, Venta, VentaAnulada
from ..locks import hold_as_locked, numbers_drawn, take

_numbering = threading.local()


def number_documents(sale):
    """Numbers whatever the sale asks for, keeping concurrent numbering apart."""
    # facturaN saves the sale, which brings us back here: that inner call is left out, so the
    # documents are numbered in their order by the outer call and the nesting stays one deep.
    if numbering_in_progress(sale.pk):
        return
    with numbering(sale.pk):
        # Inside the sale's own save, whose savepoint undoes both when either fails.
        with transaction.atomic(savepoint=False):
            take(numbering=numbers_drawn(sale))
            sender_control.facturaN(sale, Empresa, Venta, VentaAnulada, DetalleVenta)


@contextlib.contextmanager
def numbering(sale_pk):
    """While the sale is numbered: its saves are the numbering's own, which alone fill in numbers
    (inventarios.ledger)."""
    in_progress = _numbering.__dict__.setdefault("sales", set())
    in_progress.add(sale_pk)
    try:
        yield
    finally:
        in_progress.discard(sale_pk)


def numbering_in_progress(sale_pk):
    """Whether this thread is numbering the sale now (its saves are the numbering's own)."""
    return sale_pk in _numbering.__dict__.get("sales", ())


def number_sale(sender, instance, created=False, raw=False, **kwargs):
    if raw:
        return
    if created:
        hold_as_locked(Venta, instance.pk)
    # How many times this sale object was stored: a payment's hook tells by it whether the module
    # stored the sale (sales_settlement.complete_paid_sale).
    instance._saves = instance.__dict__.get("_saves", 0) + 1
    number_documents(instance)
