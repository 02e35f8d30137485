"""The hook that numbers a sale's fiscal documents each time the sale is stored. The save with
which a settling payment marks the sale for invoicing is numbered by the payment's completion,
later in the same transaction (`numbered_once_paid`).

Numbering reads the greatest counters stored so far and writes the next one, so two workers
that number at the same time would read the same maxima and print the same number twice. The
hook therefore answers the module's question for the greatest counter of a kind by drawing the
kind's next number from its numbering row (inventarios.locks.draw_number): one statement, which
locks the row last in the lock order and until commit, so every numbering of a kind waits for the
one before it to commit or roll back, and a sale that is rolled back gives its number back: the
counters stay contiguous. A save that draws no number takes no such lock. SQLite has no row locks;
the shop opens its SQLite transactions in IMMEDIATE mode, which takes the database's write lock
at the start.
"""

import contextlib

from django.db import transaction
from django.db.models import Max

import sender_control

from ..ledger import storing_credit_note
from ..models import DetalleVenta, Documento, Numeracion, Venta, VentaAnulada
from ..locks import for_update, hold_as_locked, keep_counter, numbers_drawn
from ..operation import current, holding, opened
from ..stand_ins import COUNTERS, Numbering, SaleLinesRecords, company_records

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
            # by the shop itself (inventarios.stand_ins): the counters by drawing each number from its
            # numbering row as the module asks, the lines read before that, the sale being locked.
            counters, lines = Numbering(Venta, VentaAnulada), SaleLinesRecords(DetalleVenta)
            if NUMBERED_ON_LINES.intersection(kinds) and sale.pk is not None:
                lines.read_before(sale.pk)
            sender_control.facturaN(sale, company_records, counters.sales, counters.voided, lines)
            lines.store_kept()  # what it recorded on the lines, one statement for all of them
            counters.settle(sale)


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
    is stored as before: facturaN reads nothing that the payment or its completion write.

    The operation applying the payment carries it (outside any save, where it holds nothing, the
    sale is numbered as it is stored, at once)."""
    running = holding()
    if running is None:
        yield
        return
    running.remember(("numbering waits", sale.pk), True)
    try:
        yield
    finally:
        running.forget(("numbering waits", sale.pk))


def number_if_owed(sale):
    """Numbers the sale if a save of it was left unnumbered (`numbered_once_paid`) and no later
    save has numbered it since."""
    running = holding()
    if running is not None and running.recall(("numbering owed", sale.pk)):
        running.forget(("numbering owed", sale.pk))
        number_documents(sale)


def times_stored(sale):
    """How many times the operation has stored the sale so far: a payment's hook tells by it whether
    the module stored the sale (sales_settlement.complete_paid_sale)."""
    running = holding()
    seen = running.recall(("sale stored", sale.pk)) if running is not None else None
    return seen[1] if seen else 0


def number_sale(sender, instance, created=False, raw=False, update_fields=None, **kwargs):
    if raw:
        counters_restored(sender, instance, raw=True)
        return
    if not numbering_in_progress(instance.pk) and not storing_credit_note():
        counters_written(instance, update_fields)
    if created:
        hold_as_locked(Venta, instance.pk)
    running = holding()
    if running is not None:
        running.remember(("sale stored", instance.pk), times_stored(instance) + 1)
        if running.recall(("numbering waits", instance.pk)):
            running.remember(("numbering owed", instance.pk), True)
            return
        running.forget(("numbering owed", instance.pk))
    number_documents(instance)


# What keeps each numbering row's counter the greatest number of its kind stored.

# The kinds whose numbers voided sales keep too.
KEPT_WHEN_VOIDED = {Documento.FACTURA, Documento.NOTA_ENTREGA}


def counters_written(sale, update_fields):
    """A counter stored on a sale other than by its numbering (a number typed by a shop that numbers
    its invoices by hand, a document entered with its number): the numbering row of its kind keeps
    no counter from then on, and the next number of the kind is worked out from the records, this
    one among them. A void's voided sale and credit note carry numbers already given, no new one."""
    kinds = [kind for counter, (kind, _) in COUNTERS.items()
             if sale.__dict__.get(counter) is not None and (update_fields is None or counter in update_fields)]
    if kinds:
        Numeracion.objects.filter(documento__in=kinds).exclude(ultimo=None).update(ultimo=None)


def counters_restored(sender, instance, raw=False, **kwargs):
    """A backup being restored (loaddata stores each record raw): once the restore commits, each
    numbering row's counter is set to what the restored records say (`counters_as_stored`), so that
    a backup whose numbering rows were taken before or after some of its sales numbers on from its
    last document, neither twice nor with a gap. Sales restored without a number change nothing."""
    if not raw or (sender is not Numeracion and all(getattr(instance, counter) is None for counter in COUNTERS
                                                    if hasattr(instance, counter))):
        return
    # loaddata restores in one transaction of its own, which the shop did not open: the counters
    # are set once, when it commits (a raw save outside a transaction is no restore).
    if not transaction.get_connection().in_atomic_block:
        _restores.clear()
        return
    raw = transaction.get_connection().connection
    if id(raw) in _restores:
        return
    _restores.add(id(raw))
    transaction.on_commit(lambda: (_restores.discard(id(raw)), counters_as_stored()))


_restores = set()  # the connections whose restore will set the counters once it commits


def greatest_stored(kind, series):
    """The greatest counter of `kind` in `series` stored on the sales (and, where voided sales keep
    it, on the voided sales); None when none is."""
    counter, column = next((counter, column) for counter, (of, column) in COUNTERS.items() if of == kind)
    models = (Venta, VentaAnulada) if kind in KEPT_WHEN_VOIDED else (Venta,)
    found = [(model.objects.all() if column is None else model.objects.filter(**{column: series or None}))
             .aggregate(n=Max(counter))["n"] for model in models]
    return max((n for n in found if n is not None), default=None)


def counters_as_stored():
    """Each numbering row that keeps a counter keeps the greatest number of its kind and series
    stored, or none where none is stored (the next number is then worked out from the records)."""
    with transaction.atomic():
        for row in for_update(Numeracion).exclude(ultimo=None).order_by("pk"):
            greatest = greatest_stored(row.documento, row.serie)
            if greatest != row.ultimo:
                keep_counter(row.documento, row.serie, greatest)
