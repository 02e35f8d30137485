"""Each operation of the shop stored once, by its key.

An operation draws a key before its first try (a till's sale draws it in the page, where the
cashier started the sale); the transaction that stores the operation stores the key too, in a
table that keeps keys unique (`Operacion`), together with the record the operation produced.

- A key drawn here, by the retry, is stored last in the operation's transaction: nobody else
  knows it, so nobody else can store it meanwhile.
- A key that may already be stored (one the page sent, or the retry's own after a COMMIT whose
  answer was lost) is claimed first: the INSERT waits while another transaction holding the same
  key is still open, and fails once that one has committed. The operation is then not run: what
  the first one stored is the answer (`Repeated`).

When a connection is lost while its COMMIT was on its way, nobody can say from that connection
whether the transaction was kept. The retry asks on a fresh connection whether the key is stored
(`stored`); if it is, the operation is done, and it is not run again.
"""

import random
import time
import uuid

from django.db import DatabaseError, IntegrityError, connection, models

from .models import Operacion
from .operation import holding


class Repeated(Exception):
    """The operation's key was already stored, by another request or an earlier try that committed:
    the operation is not run again. `stored` is the key's row (what the first one produced)."""

    def __init__(self, key, stored=None):
        super().__init__(f"operation {key} is already stored")
        self.key = key
        self.stored = stored


class Pending(DatabaseError):
    """The operation's key is held by another transaction that is still storing it, for longer
    than the database waits for a lock: the operation was not run; asked again later, the key is
    either stored or free."""

    def __init__(self, key):
        super().__init__(f"operation {key} is still being stored by another request")
        self.key = key


class OutcomeUnknown(DatabaseError):
    """The connection was lost while the operation's COMMIT was on its way, and the database could
    not be asked afterwards whether it was kept. Nothing may be said of it but that: the page asks
    again later, by the key, whether the sale is stored."""


def drawn():
    """A fresh key: a random UUID, as the till's page draws them."""
    return uuid.uuid4()


def key_from(text):
    """The key a page sent (the canonical text of a UUID); ValueError for anything else."""
    if not isinstance(text, str) or len(text) != 36:
        raise ValueError("not an operation key")
    key = uuid.UUID(text)
    if str(key) != text.lower():
        raise ValueError("not an operation key")
    return key


def what(operation):
    """How an operation is named in the key's row: its function's name, as long as the column allows."""
    name = getattr(operation, "__qualname__", None) or type(operation).__qualname__
    module = getattr(operation, "__module__", "") or ""
    return f"{module}.{name}"[-Operacion._meta.get_field("operacion").max_length:]


def produced(result):
    """The record an operation's result names, as (model label, key); a result that is no record
    (a count, a report) names none."""
    if isinstance(result, models.Model) and result.pk is not None and isinstance(result.pk, int):
        return result._meta.label_lower, result.pk
    return "", None


def claim(key, name):
    """Stores `key` first in this transaction; raises Repeated once the key turns out to be stored
    already (waiting, if another transaction holding it is still open, for it to end). The row is
    read by the retry once this transaction is rolled back: PostgreSQL reads nothing more in a
    transaction whose statement failed."""
    try:
        Operacion.objects.create(clave=key, operacion=name)
    except IntegrityError:
        raise Repeated(key) from None


def record_result(key, name, result, claimed):
    """Stores what the operation produced under its key: the claimed row gets it, or the key is
    stored now, with it. A claimed row that got it already (`record_ahead`) is not written again."""
    label, pk = produced(result)
    if claimed:
        if pk is not None and _recorded_ahead(key) != (label, pk):
            Operacion.objects.filter(clave=key).update(modelo=label, registro=pk)
    else:
        Operacion.objects.create(clave=key, operacion=name, modelo=label, registro=pk)


def record_ahead(key, result):
    """The claimed key's row gets the record the operation will produce as soon as it is stored
    (a till's sale, once its row is), rather than last: the statements an operation sends just
    before its commit are then its own, and a numbering row drawn among them is held the shorter.
    Remembered until this transaction (or the savepoint it was written in) ends."""
    label, pk = produced(result)
    Operacion.objects.filter(clave=key).update(modelo=label, registro=pk)
    held = holding()
    if held is not None:
        held.remember(("operation", key), (label, pk))


def _recorded_ahead(key):
    held = holding()
    entry = held.recall(("operation", key)) if held is not None else None
    return entry[1] if entry is not None else None


def stored(key):
    """The key's row, read on the connection as it stands; None when nothing of it is stored."""
    return Operacion.objects.filter(clave=key).first()


# Asking after a COMMIT whose answer was lost: the database may be restarting, so it is asked a
# few times, each after a longer pause.
ASKED = 8
FIRST_WAIT = 0.05  # seconds


def stored_after_loss(key, lost):
    """Whether `key` is stored, asked on a fresh connection once the connection that sent the
    operation's COMMIT was lost; `lost(error)` says whether an error is another lost connection.
    Raises OutcomeUnknown when the database cannot be asked."""
    for attempt in range(ASKED):
        connection.close()
        try:
            return stored(key) is not None
        except DatabaseError as error:
            if not lost(error):
                raise
        time.sleep(random.uniform(FIRST_WAIT, FIRST_WAIT * 2 ** attempt))
    connection.close()
    raise OutcomeUnknown(f"the connection was lost as operation {key} committed, and the database "
                         "could not be asked whether it was kept")
