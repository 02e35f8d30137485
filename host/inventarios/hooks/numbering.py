"""The hook that numbers a sale's fiscal documents each time the sale is stored. The save with
which a settling payment marks the sale for invoicing is numbered by the payment's completion,
later in the same transaction (`numbered_once_paid`).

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

from django.db import transaction

import sender_control

from ..models import DetalleVenta, Documento, Venta, VentaAnulada
from ..locks import hold_as_locked, numbers_drawn, take
from ..operation import current, opened
from ..stand_ins import Numbering, SaleLinesRecords, company_records

# The documents whose numbering records on each line of the sale what it invoiced or delivered.
NUMBERED_ON_LINES = {Documento.FACTURA, Documento.NOTA_ENTREGA}

def number_documents(sale):
    """Numbers whatever the sale asks for, keeping concurrent numbering apart."""
    # facturaN saves the sale, which brings us back here: that inner call is left out, so the
    # documents are numbered in their order by the outer call and the nesting stays one deep.
    if numbering_in_progress(sale.pk):
        return
    with numbering(sale.pk):
        # Inside the sale's own save, whose savepoint undoes both when either fails.
        with transaction.atomic(savepoint=False):
            kinds = numbers_drawn(sale)
            # The greatest counters of the sales and the voided sales, and the sale's lines, answered
            # by the shop itself (inventarios.stand_ins); the lines read before the numbering row is
            # taken, the sale being locked.
            counters, lines = Numbering(Venta, VentaAnulada), SaleLinesRecords(DetalleVenta)
            if NUMBERED_ON_LINES.intersection(kinds) and sale.pk is not None:
                lines.read_before(sale.pk)
            take(numbering=kinds)
            sender_control.facturaN(sale, company_records, counters.sales, counters.voided, lines)


@contextlib.contextmanager
def numbering(sale_pk):
    """While the sale is numbered: its saves are the numbering's own, which alone fill in numbers
    (inventarios.ledger)."""
    with opened() as running:
        running.numbering.add(sale_pk)
        try:
            yield
        finally:
            running.numbering.discard(sale_pk)


def numbering_in_progress(sale_pk):
    """Whether the operation is numbering the sale now (its saves are the numbering's own)."""
    running = current()
    return running is not None and sale_pk in running.numbering


@contextlib.contextmanager
def numbered_once_paid(sale):
    """While a payment is applied to the sale (pagos_ventas): the save that marks a settled sale for
    invoicing draws no number yet. The number is drawn by the sale's next save in the payment's
    transaction, when concretar_ventas completes it, or else by `number_if_owed` once the payment
    is stored: the numbering row is taken as late as the transaction allows, and held from there
    to the commit only (inventarios.locks). Nobody else sees the sale before that commit, and it
    is stored as before: facturaN reads nothing that the payment or its completion write."""
    sale._numbering_waits = True
    try:
        yield
    finally:
        del sale._numbering_waits


def number_if_owed(sale):
    """Numbers the sale if a save of it was left unnumbered (`numbered_once_paid`) and no later
    save has numbered it since."""
    if sale.__dict__.pop("_numbering_owed", False):
        number_documents(sale)


def number_sale(sender, instance, created=False, raw=False, **kwargs):
    if raw:
        return
    if created:
        hold_as_locked(Venta, instance.pk)
    # How many times this sale object was stored: a payment's hook tells by it whether the module
    # stored the sale (sales_settlement.complete_paid_sale).
    instance._saves = instance.__dict__.get("_saves", 0) + 1
    if instance.__dict__.get("_numbering_waits"):
        instance._numbering_owed = True
        return
    instance.__dict__.pop("_numbering_owed", None)
    number_documents(instance)
