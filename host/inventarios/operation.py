"""An operation of the shop as one object: a till's sale, a payment, a void, a purchase, a
repricing run, a page of the back office that writes.

The one retry opens it (inventarios.locks.retried) and runs each try of it in a transaction of
its own; a save made outside any retry (code, a test, a command, in a transaction a caller
opened) opens one for itself. It carries:

- its key (`key`, inventarios.once), drawn before its first try, and its name;
- the rows it has locked and what it has read of them (`remember`, `recall`, `forget`), and the
  shop's one lock order, checked as each row is taken (`taking`): a row that comes earlier in the
  order taken after a later one is a programming error, refused at once (`LockOutOfOrder`);
- what it is doing: the sales it numbers and voids, whose user enters its prices, the prices a
  till showed while it sold without a connection, whether it stores a new rate.

What it remembers lives in scopes, one for each transaction or savepoint the shop opens (the
retry's try, a save's savepoint, an operation run inside a caller's transaction): a scope that
ends in a failure forgets what was taken in it, as the database's rollback gives it back, and
the outermost one forgets everything when its transaction ends. Outside a scope nothing is
remembered, and every read goes to the database.

The operation of this thread (or task) is found through one context variable: the hooks are
called by Django's signals, which pass nothing of it.
"""

import contextlib
import contextvars

from django.db import transaction

_current = contextvars.ContextVar("inventarios_operation", default=None)

# The shop's one lock order, by kind of row (inventarios.locks). A product's price-list entries
# come after their product, and so after the products; they are the product's own, and taking a
# further product after them (a purchase's next line, costed and its entries stored again) is in
# order.
LOCK_ORDER = ("till", "session", "company", "sale", "product", "entry", "numbering")
RANK = {kind: rank for rank, kind in enumerate(LOCK_ORDER)}
UNRANKED = {"entry"}
# Against the order, and known: a sale numbered as it is stored, before its lines (an invoice or
# a return asked for on entry), locks its lines' products after its numbering row. The database
# breaks the rare deadlock this meets with another till, and the retry runs the operation again.
TOLERATED = {("numbering", "product")}


class LockOutOfOrder(RuntimeError):
    """A row taken after one that comes later in the shop's lock order: two operations that took
    them the other way round could wait for each other. A programming error, refused at once."""


class Operation:
    """One operation of the shop, while it runs (see the module's description)."""

    def __init__(self):
        self.key = None  # its key, as the retry drew it or the page sent it
        self.name = None
        self.own = None  # the database connection of the transaction the retry opened for it
        self.saving = 0  # how deep it is in saves of records stored with their hooks
        self.numbering = set()  # the sales it numbers now (their saves are the numbering's own)
        self.voiding = {}  # sale key -> the sale it voids, as locked
        self.storing_credit_note = False  # a void stores its credit note's lines
        self.prices_entered_by = None  # the user its lines' prices are entered for
        self.prices_shown = frozenset()  # (product, local, exchange) a till showed while offline
        self.storing_rate = False  # the repricing writes the rate it priced at
        self._scopes = []  # what it holds, one dictionary a scope
        self._latest = -1  # the latest kind of row it locked, by its rank in the lock order
        self.company_held = False  # the company row locked for update: the repricing's write phase

    # What it holds.

    @property
    def holding(self):
        """Whether it is inside a scope, where what it takes is remembered."""
        return bool(self._scopes)

    def recall(self, key):
        """(key, value) as remembered in this transaction; None for what it holds no more."""
        for scope in reversed(self._scopes):
            if key in scope:
                return key, scope[key]
        return None

    def remember(self, key, value):
        if self._scopes:
            self._scopes[-1][key] = value

    def forget(self, *keys):
        for scope in self._scopes:
            for key in keys:
                scope.pop(key, None)

    @contextlib.contextmanager
    def scope(self, run=False):
        """A transaction or savepoint the shop opens: what is taken inside is forgotten if it
        fails, kept by the enclosing scope if it succeeds, and forgotten by the outermost scope
        when its transaction ends. `run`: the scope of an operation run inside a caller's
        transaction (a back-office page voiding several sales, one after the other), whose lock
        order is checked from its own first lock."""
        latest, company_held = self._latest, self.company_held
        if run:
            self._latest = -1
        self._scopes.append({})
        try:
            yield self
        except BaseException:
            self._scopes.pop()
            self._latest, self.company_held = latest, company_held
            raise
        inner = self._scopes.pop()
        if self._scopes:
            self._scopes[-1].update(inner)
            if run:
                self._latest = latest
        else:
            self._latest, self.company_held = -1, False

    @contextlib.contextmanager
    def savepoint(self, using=None):
        """A savepoint of the shop's, for code that goes on after a failure inside it: what was
        taken inside is forgotten with its rollback. (A savepoint opened otherwise inside an
        operation is not seen rolling back: nothing in the shop goes on after one.)"""
        with self.scope(), transaction.atomic(using=using):
            yield self

    def taking(self, kind, held=False):
        """Checks the lock order as a row of `kind` is locked; `held` for a row this transaction
        already holds (taking it again waits for nobody). With the company row locked for update
        (`company_held`: the repricing, a change of the company) products and entries may come in
        either order: nobody else takes either without waiting at the company row first."""
        if not self._scopes:
            return
        rank = RANK[kind]
        if (rank < self._latest and not held and (LOCK_ORDER[self._latest], kind) not in TOLERATED
                and not (self.company_held and kind in ("product", "entry"))):
            raise LockOutOfOrder(f"a {kind} row locked after a {LOCK_ORDER[self._latest]} row: the shop locks "
                                 f"{', '.join(LOCK_ORDER)}, in that order")
        if kind not in UNRANKED:
            self._latest = max(self._latest, rank)

    # Its own transaction.

    @contextlib.contextmanager
    def own_transaction(self, raw):
        """While it runs directly in the transaction the retry opened for it, on the database
        connection `raw`: a failure anywhere ends that whole transaction, so a save made in it
        needs no savepoint of its own."""
        previous, self.own = self.own, raw
        try:
            yield
        finally:
            self.own = previous


def current():
    """The operation running now, or None."""
    return _current.get()


def holding():
    """The operation running now inside a scope (where what it takes is remembered), or None."""
    operation = _current.get()
    return operation if operation is not None and operation._scopes else None


@contextlib.contextmanager
def opened():
    """The operation running now, or one opened for the block."""
    operation = _current.get()
    if operation is not None:
        yield operation
        return
    operation = Operation()
    token = _current.set(operation)
    try:
        yield operation
    finally:
        _current.reset(token)


@contextlib.contextmanager
def doing(**what):
    """Inside, the operation running now (or one opened for the block) is doing `what` (its
    attributes set, and set back as they were after)."""
    with opened() as operation:
        before = {name: getattr(operation, name) for name in what}  # AttributeError for a name it has not
        for name, value in what.items():
            setattr(operation, name, value)
        try:
            yield operation
        finally:
            for name, value in before.items():
                setattr(operation, name, value)
