"""The shop's own operations that span several records, and the retry that keeps them whole.

Several tills, the back office and the daily jobs work on the same rows at once. Each operation
takes its row locks in the shop's one order (see hooks.locks); when the database still breaks a
deadlock or refuses a transaction it could not order, the operation is rolled back whole and run
again, a few times, each after a longer random pause. Only after the last try does the caller see
the error, and then nothing of the operation is stored.
"""

import functools
import random
import time
from collections import Counter

from django.db import DatabaseError, transaction

from .hooks.locks import lock_company, lock_products, locked_sale
from .models import Venta

__all__ = ["ATTEMPTS", "RETRIES", "conflict", "lock_products", "retried", "retrying", "void_sale"]

ATTEMPTS = 6
FIRST_PAUSE = 0.02  # seconds; doubled on every further try, and drawn at random below it

# How many times this process ran an operation again, by the kind of conflict that ended the try.
RETRIES = Counter()

POSTGRES_CONFLICTS = {"40P01": "deadlock", "40001": "serialization failure", "55P03": "lock not available"}
MARIADB_CONFLICTS = {1213: "deadlock", 1205: "lock wait timeout"}


def conflict(error):
    """The kind of conflict between transactions that `error` reports, or None for any other error."""
    cause = error.__cause__
    state = getattr(cause, "sqlstate", None)
    if state in POSTGRES_CONFLICTS:
        return POSTGRES_CONFLICTS[state]
    if error.args and error.args[0] in MARIADB_CONFLICTS:
        return MARIADB_CONFLICTS[error.args[0]]
    if "database is locked" in str(error):  # SQLite: its write lock was not free within the timeout
        return "database locked"
    return None


def retried(operation, *args, **kwargs):
    """Runs `operation(*args, **kwargs)` as one transaction, again from the start on a conflict.

    The operation must read what it changes afresh each time it runs (as every operation of the
    shop does, through its locks). Inside a caller's transaction there is nothing to retry on its
    own: the operation is a savepoint of it, undone whole when it fails, and a conflict is the
    caller's to retry with all of its work.
    """
    if transaction.get_connection().in_atomic_block:
        with transaction.atomic():
            return operation(*args, **kwargs)
    for attempt in range(1, ATTEMPTS + 1):
        try:
            with transaction.atomic():
                return operation(*args, **kwargs)
        except DatabaseError as error:
            kind = conflict(error)
            if kind is None or attempt == ATTEMPTS:
                raise
            RETRIES[kind] += 1
        time.sleep(random.uniform(0, FIRST_PAUSE * 2 ** attempt))


def retrying(operation):
    """`operation`, always run through `retried`."""

    @functools.wraps(operation)
    def whole(*args, **kwargs):
        return retried(operation, *args, **kwargs)

    return whole


def void_sale(sale, user):
    """Deletes a sale on behalf of `user`, keeping it as a voided sale (and a credit note for an invoice).

    The whole deletion is one transaction: the voided sale, its copied lines, the credit note and the
    restored stock are stored together or not at all, and the sale stays when any step fails. A sale
    that another till voided meanwhile is refused with Venta.DoesNotExist.
    """
    retried(_void, sale, sale.pk, user)


def _void(sale, pk, user):
    lock_company()
    stored = locked_sale(pk)
    if stored is None:
        raise Venta.DoesNotExist(f"sale {pk} is no longer stored: it was voided or deleted meanwhile")
    lock_products(stored.detalles.values_list("producto_id", flat=True))
    # Stored without the sale's save processing: voiding re-reads the sale and records who
    # deleted it as the one who voided it.
    Venta.objects.filter(pk=pk).update(eliminado_por=user)
    sale.pk = pk  # a try that was rolled back may have cleared it
    sale.eliminado_por = user
    sale.delete()
