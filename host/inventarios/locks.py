"""The shop's concurrency in one place: the row locks in the shop's one lock order, what a
transaction has already read or locked, and the one retry that runs an operation again whole.
Every statement that locks a row is here, the daily repricing's and the drawer's among them.

The lock order: a till's row, then a till session's row (both taken by inventarios.drawer: a
till to open a session at it and draw its Z number, a session by each sale, cash movement and void
refund it takes, and by its closing), then the company row, then the sale or the purchase, then
products by primary key, then a product's price-list entries by primary key, and last the
numbering rows. Only `set_rate`
(and any change of the company) locks the company row for update; a save that prices the catalogue
holds it shared, so that it prices at the rate `set_rate` is storing (`lock_settings`); a till's
sale never locks it. `set_rate` stores the rate in one short transaction and then writes the new
prices a batch of products a transaction, each with the company row locked, then the batch's
products and entries whose prices change, in that order: a till that sells a product the job has
not reached yet, and prices it at the rate itself, holds the product and then locks its entries,
never the company row, and a till selling a product the job is writing waits for that one batch.

A sale is numbered under the numbering row of each document kind it draws a number of (invoice,
delivery note, credit note, return), taken only when a number is actually drawn and held until
commit, so a till that stores a sale, a line or a payment that settles nothing waits for no
other till's invoice.

Each lock is SELECT ... FOR UPDATE inside the caller's transaction: the row comes back as it
stands, and nobody else can change it until the transaction ends. A row already locked in this
transaction is not locked again, and the company settings are read once per transaction
(`company_rows`): both are remembered by the operation (inventarios.operation) until the
transaction, or the shop's savepoint they were taken in, ends. The operation checks the order as
each row is taken: a row taken after one that comes later in the order is refused at once
(`operation.LockOutOfOrder`), a programming error.

Locking a product before a line that links to it is inserted also spares MariaDB the deadlock of
two tills that each hold the shared lock the line's foreign-key check takes on the product and
then both want to write it. SQLite has no row locks; its transactions take the database's write
lock as they begin (see settings), which orders them even more strictly.

On PostgreSQL the lock is FOR NO KEY UPDATE: the shop never changes a key, and so a quotation or
a line that merely links to a locked product (its foreign-key check) need not wait for it.
"""

import functools
import logging
import random
import time
from collections import Counter
from dataclasses import dataclass

from django.db import DatabaseError, InterfaceError, OperationalError, connection, transaction
from django.db.transaction import TransactionManagementError

from . import once
from .operation import current as current_operation
from .operation import holding, opened
from .models import COMPANY_SETTINGS, Caja, Compra, Documento, Empresa, Numeracion, Precios, Producto, SesionCaja, Venta
from .statements import Statement

# The document kinds numbered under a row of their own, in the order their rows are locked.
NUMBERED = (Documento.FACTURA, Documento.NOTA_ENTREGA, Documento.NOTA_CREDITO, Documento.DEVOLUCION)


# What this transaction has read or locked: the operation's (inventarios.operation).

def here():
    """The operation running now, inside a transaction or savepoint the shop opened; None
    elsewhere, where nothing is remembered and every read goes to the database."""
    return holding()


def forget(*keys):
    """Forgets what this transaction held under `keys` (a row deleted, the company changed)."""
    running = current_operation()
    if running is not None:
        running.forget(*keys)


def taking(kind, held=False):
    """The lock order checked as a row of `kind` is locked (`held`: one this transaction holds)."""
    running = here()
    if running is not None:
        running.taking(kind, held)


def _company():
    return Empresa.objects.get_queryset()


COMPANY = Statement(_company, 0)
SHARED = {"postgresql": " FOR SHARE", "mysql": " LOCK IN SHARE MODE"}


def company_shared():
    """The company records under a shared lock (SQLite, which locks the whole database for a
    writing transaction, takes none)."""
    return Statement(_company, 0, suffix=SHARED.get(connection.vendor, ""))


def company_rows(shared=False):
    """The company records as this transaction read them, read once per transaction (the first is
    the shop's settings); None outside a transaction, where every read goes to the database.

    `shared` reads them under a shared lock held until the transaction ends (see
    `lock_settings`); settings read before without it are read again under it."""
    held = here()
    if held is None:
        return None
    if shared and held.recall(("company", "shared")) is None:
        held.taking("company")
        rows = company_shared().records(Empresa)
        held.remember(("company", "shared"), True)
        held.remember("company", rows)
        return rows
    entry = held.recall("company")
    if entry is not None:
        return entry[1]
    rows = COMPANY.records(Empresa)
    held.remember("company", rows)
    return rows


def company():
    """The company's settings, read once per transaction; None before the company is entered."""
    rows = company_rows()
    if rows is None:
        return Empresa.objects.get_queryset().first()
    return rows[0] if rows else None


# The row locks.

def for_update(model):
    return model.objects.select_for_update(no_key=connection.features.has_select_for_no_key_update)


def already_locked(model, pk):
    held = here()
    return held is not None and held.recall((model, pk)) is not None


def hold_as_locked(model, pk):
    """A row this transaction inserted: nobody else sees it before commit, so it is as good as locked."""
    held = here()
    if held is not None:
        held.remember((model, pk), True)


def after_waiting_for_products():
    """The daily repricing holds the products it writes locked until it commits its new rate with
    them: once a product lock is ours, the company settings are read afresh, so that a product priced
    after that wait is priced at the rate it waited for. Settings held under the shared lock are
    current already: the repricing cannot change them before this transaction ends.

    Called as a product not held yet is locked: taking again one this transaction holds waits for
    nobody, and the settings read since its first lock are read after that wait."""
    held = here()
    if held is None or held.recall(("company", "shared")) is None:
        forget("company")


def lock_settings():
    """The company settings, read under a shared lock held until commit, first in the lock order.

    A save that prices the catalogue (a product, a price-list entry, a purchase line's costing)
    takes it before it reads the rate: the daily repricing holds the company row locked for its
    whole write phase, so such a save waits for the new rate and its prices to commit and then
    prices at the new rate, and the repricing need lock only the rows it writes. Any number of
    saves hold the shared lock at once; only the repricing and the company's own page wait for
    them. A till's sale, its lines and its payments never take it."""
    company_rows(shared=True)


def _locked(model, pk):
    return for_update(model).filter(pk=pk)


def locked(model):
    """The SELECT ... FOR UPDATE of a record of `model` by its key."""
    return Statement(_locked, 1, model)


# The kind of row each record locked by its key is, in the lock order (inventarios.operation).
KIND = {Venta: "sale", Compra: "sale", Producto: "product", Precios: "entry"}


def locked_or_none(model, pk):
    """The record as stored, locked; None when it is no longer stored (voided or deleted meanwhile).
    A till locks its sale and products on every step: the statement is built once a process
    (inventarios.statements)."""
    already = already_locked(model, pk)
    taking(KIND[model], already)
    if model is Producto and not already:
        after_waiting_for_products()
    found = locked(model).records(model, pk)
    record = found[0] if found else None
    if record is not None:
        held = here()
        if held is not None:
            held.remember((model, pk), True)
    return record


def sale_or_none(pk):
    """The sale as stored, locked; None when it is no longer stored."""
    return locked_or_none(Venta, pk)


def sale_or_refused(pk):
    """The sale locked as `sale_or_none` locks it; one that another till voided meanwhile is refused."""
    sale = sale_or_none(pk)
    if sale is None:
        raise Venta.DoesNotExist(f"sale {pk} is no longer stored: it was voided or deleted meanwhile")
    return sale


def lock_sale_or_refuse(pk):
    """Locks the sale unless this transaction already holds it; one voided meanwhile is refused."""
    if not already_locked(Venta, pk):
        sale_or_refused(pk)


def purchase_or_none(pk):
    return locked_or_none(Compra, pk)


def purchase_or_refused(pk):
    """The purchase, locked; one that another till deleted meanwhile is refused."""
    purchase = purchase_or_none(pk)
    if purchase is None:
        raise Compra.DoesNotExist(f"purchase {pk} is no longer stored: it was deleted meanwhile")
    return purchase


def _products_locked(*pks):
    return for_update(Producto).filter(pk__in=pks).order_by("pk").values_list("pk")


# A statement for each number of products locked at once, up to this many (a till's sale holds a few).
MOST_PRODUCTS_LOCKED = 32


def products_locked(count):
    """`count` products by their keys, locked in key order."""
    return Statement(_products_locked, count)


def lock_products(product_ids, settings=False):
    """Locks the products in primary-key order, before any of them is written or linked to. An
    operation that will price them (a purchase, whose lines cost their products) passes
    `settings=True`: the company settings come first in the lock order, shared (`lock_settings`)."""
    if settings:
        lock_settings()
    ids = sorted({pk for pk in product_ids if pk is not None})
    if ids:
        held = here()
        already = held is not None and all(held.recall((Producto, pk)) for pk in ids)
        taking("product", already)
        if not already:
            after_waiting_for_products()
        if len(ids) <= MOST_PRODUCTS_LOCKED:
            products_locked(len(ids)).rows(*ids)
        else:  # a long purchase, say: compiled for itself
            list(_products_locked(*ids))
        if held is not None:
            for pk in ids:
                held.remember((Producto, pk), True)


def product_or_none(pk):
    return locked_or_none(Producto, pk)


def lock_price_entries(product_pk):
    """Locks the product's price-list entries in primary-key order, after the product."""
    taking("entry")
    list(for_update(Precios).filter(producto_id=product_pk).order_by("pk").values_list("pk"))


def numbers_drawn(sale):
    """The document kinds a save of `sale` draws a number of, as facturaN decides it: an invoice
    wanted on a sale, a delivery note wanted, a credit note or a return not numbered yet."""
    kinds = []
    if sale.generar_factura and sale.documento == Documento.VENTA:
        kinds.append(Documento.FACTURA)
    if sale.generar_nota_entrega and sale.documento1 == Documento.VENTA:
        kinds.append(Documento.NOTA_ENTREGA)
    if sale.generar_factura and sale.documento == Documento.NOTA_CREDITO and sale.nota_credito in ("", None):
        kinds.append(Documento.NOTA_CREDITO)
    if sale.documento == Documento.DEVOLUCION and sale.devolucion in ("", None):
        kinds.append(Documento.DEVOLUCION)
    return kinds


# The numbering lock statements: the row of each kind locked (`lock_numbering`) where the
# number is worked out from the records, or advanced, which locks it (`draw_number`).

def _numbering_locked(kinds):
    return for_update(Numeracion).filter(documento__in=kinds).order_by("pk").values_list("documento")


def numbering_locked(kinds):
    """The numbering rows of the document kinds `kinds`, locked in key order."""
    return Statement(_numbering_locked, 0, tuple(kinds))


def lock_numbering(kinds):
    """Locks the numbering row of each kind, last in the lock order and until commit: the next
    number of a kind is drawn by one till at a time, and a till that rolls back gives it back."""
    held = here()
    wanted = [kind for kind in NUMBERED if kind in kinds and not (held and held.recall(("numbering", kind)))]
    if not wanted:
        return
    taking("numbering")
    rows = numbering_locked(wanted).rows()
    if len(rows) < len(wanted):
        # A database emptied since it was migrated: its rows are made again (by one till; the others wait
        # for it and make none), then locked.
        Numeracion.objects.bulk_create([Numeracion(documento=kind) for kind in wanted], ignore_conflicts=True)
        numbering_locked(wanted).rows()
    if held is not None:
        for kind in wanted:
            held.remember(("numbering", kind), True)


@functools.cache
def _drawing(vendor):
    """The statement that advances a kind's counter in a series by one and gives the number drawn:
    UPDATE ... RETURNING where the database has it; MariaDB's UPDATE has no RETURNING, so the
    new counter is handed back through LAST_INSERT_ID(expr), which the server reports with the
    UPDATE's own answer (the cursor's `lastrowid`), in the same round trip."""
    quote, meta = connection.ops.quote_name, Numeracion._meta
    table, last = quote(meta.db_table), quote(meta.get_field("ultimo").column)
    where = (f"WHERE {quote(meta.get_field('documento').column)} = %s AND {quote(meta.get_field('serie').column)} = %s "
             f"AND {last} IS NOT NULL")
    if vendor == "mysql":
        return f"UPDATE {table} SET {last} = LAST_INSERT_ID({last} + 1) {where}", "lastrowid"
    if vendor == "sqlite" and not connection.features.can_return_columns_from_insert:  # SQLite before 3.35
        return f"UPDATE {table} SET {last} = {last} + 1 {where}", f"SELECT {last} FROM {table} {where}"
    return f"UPDATE {table} SET {last} = {last} + 1 {where} RETURNING {last}", "returning"


def draw_number(kind, series):
    """The next number of `kind` in `series` (None or "" for none), drawn by advancing the kind's
    numbering row, which this one statement locks until the transaction ends: every other till
    drawing that kind waits from here to the commit, and a rollback gives the number back. None
    when the row keeps no counter of that series (`keep_counter`)."""
    taking("numbering")
    sql, answer = _drawing(connection.vendor)
    values = (kind, series or "")
    with connection.cursor() as cursor:
        cursor.execute(sql, values)
        if answer == "returning":
            row = cursor.fetchone()
            return row[0] if row else None
        if cursor.rowcount != 1:
            return None
        if answer == "lastrowid":
            return cursor.lastrowid
        cursor.execute(answer, values)
        return cursor.fetchone()[0]


def keep_counter(kind, series, last):
    """The kind's numbering row keeps `last` as the last number drawn in `series` (None: none
    kept). Its row is locked already, by this transaction's draw or `lock_numbering`."""
    Numeracion.objects.filter(documento=kind).update(serie=series or "", ultimo=last)


# The daily repricing's locks (inventarios.repricing): the company row, then the rows it writes.

def company_for_update():
    """The lock order as the company row is locked for update (the repricing's write phase, a
    change of the company): with it held, products and entries may come in either order, as
    nobody else takes either without waiting at the company row first."""
    running = here()
    if running is not None:
        running.taking("company", running.company_held)
        running.company_held = True


# Rows a statement: PostgreSQL's takes one array a column, and joins it to the table by hash
# when it reads many rows, so fewer statements read the table fewer times there.
ROWS_PER_STATEMENT = {"postgresql": 50_000, "mysql": 1000, "sqlite": 1000}


def _company_row(fields, lock):
    """The shop's company (its first record) as the tuple of its key and `fields`, locked for update
    with `lock`; None before it is entered."""
    query = Empresa.objects.order_by("pk")
    if lock:
        company_for_update()
        query = query.select_for_update()
    return next(iter(query.values_list("pk", *fields)[:1]), None)


def read_company(lock=False):
    return _company_row(COMPANY_SETTINGS, lock)


PRICING_SETTINGS = ("valor_cambiario",) + COMPANY_SETTINGS


def pricing_settings(lock=False):
    """The shop's company as pricing reads it, its key first; None before it is entered."""
    return _company_row(PRICING_SETTINGS, lock)


def lock_rows(model, rows):
    """Locks the rows (pk first in each) in primary-key order, a batch a statement. SQLite has no
    row locks: its writing transaction holds the whole database."""
    taking(KIND[model])
    if connection.vendor == "sqlite" or not rows:
        return
    quote = connection.ops.quote_name
    table, key = quote(model._meta.db_table), quote(model._meta.pk.column)
    keys = sorted(row[0] for row in rows)
    per_statement = ROWS_PER_STATEMENT[connection.vendor]
    with connection.cursor() as cursor:
        for first in range(0, len(keys), per_statement):
            batch = keys[first:first + per_statement]
            if connection.vendor == "postgresql":
                # The keys as one array; the rows are counted, not sent back. FOR NO KEY UPDATE is
                # the lock the UPDATE of the price columns takes: a line linking to the product
                # (its foreign-key check) need not wait for it.
                cursor.execute(f"SELECT count(*) FROM (SELECT 1 FROM {table} WHERE {key} = ANY(%s::bigint[]) "
                               f"ORDER BY {key} FOR NO KEY UPDATE) AS locked", [postgres_array(batch)])
            else:
                marks = ", ".join(["%s"] * len(batch))
                cursor.execute(f"SELECT {key} FROM {table} WHERE {key} IN ({marks}) ORDER BY {key} FOR UPDATE", batch)
            cursor.fetchall()


def postgres_array(values):
    """A PostgreSQL array literal of keys or decimals this job made (never text from outside),
    passed as one parameter."""
    return "{" + ",".join(map(str, values)) + "}"


# The drawer's locks (inventarios.drawer): a till, then a till session.

def till_or_none(pk):
    """The till, locked; None when it is not stored."""
    taking("till")
    return for_update(Caja).filter(pk=pk).first()


def session_or_none(pk):
    """The till session, locked; None when it is not stored."""
    held = here()
    taking("session", already_locked(SesionCaja, pk))
    session = for_update(SesionCaja).filter(pk=pk).first()
    if session is not None and held is not None:
        held.remember((SesionCaja, pk), True)
    return session


# What an operation needs, in one call.

@dataclass
class Taken:
    """The rows an operation locked, as they stand: None for a row no longer stored."""

    sale: object = None
    purchase: object = None
    product: object = None


def take(*, settings=False, sale=None, purchase=None, product=None, products=(), entries_of=None, numbering=(),
         gone=False):
    """Takes what an operation needs, in the shop's lock order: the company settings under their
    shared lock (`settings`, for a save that prices the catalogue), then the sale (`sale`, its key) or the
    purchase, then the products (`product`, one whose record is handed back, or several keys in
    `products`), then the price-list entries of the product `entries_of`, and last the numbering
    rows of the document kinds in `numbering`. A sale or purchase no longer stored is refused with
    its DoesNotExist, or with `gone=True` handed back as None. Refused outside a transaction: a
    lock is held until the transaction ends, and outside one it would end at once."""
    if not connection.in_atomic_block:
        raise TransactionManagementError("the shop's row locks are taken inside a transaction, which holds them")
    taken = Taken()
    if settings:
        lock_settings()
    if sale is not None:
        taken.sale = sale_or_none(sale) if gone else sale_or_refused(sale)
    if purchase is not None:
        taken.purchase = purchase_or_none(purchase) if gone else purchase_or_refused(purchase)
    if products:
        lock_products(products)
    if product is not None:
        taken.product = product_or_none(product)
    if entries_of is not None:
        lock_price_entries(entries_of)
    if numbering:
        lock_numbering(numbering)
    return taken


# The one retry.

ATTEMPTS = 6
FIRST_PAUSE = 0.02  # seconds; doubled on every further try, and drawn at random below it

# How many times this process ran an operation again, by the kind of conflict that ended the try;
# and, as "commit kept", how many COMMITs whose answer was lost were found stored, and not run again.
RETRIES = Counter()
# Each retry, at INFO: a conflict the retry resolves is the shop working as it should, and only an
# operation that fails after its last try reaches its caller (and the log of the request).
RETRY_LOG = logging.getLogger("inventarios.retry")

POSTGRES_CONFLICTS = {"40P01": "deadlock", "40001": "serialization failure", "55P03": "lock not available"}
MARIADB_CONFLICTS = {1213: "deadlock", 1205: "lock wait timeout"}
# MariaDB's client: the server could not be reached, went away, or the connection was lost during a query.
MARIADB_LOST = {2002, 2003, 2006, 2013, 2055}
# PostgreSQL: the connection failed or the server ended the session (terminated, shut down).
POSTGRES_LOST = ("08", "57P01", "57P02", "57P03")
# psycopg: a connection the server closed, or one it could not make, says so with no state of its own.
POSTGRES_LOST_TEXTS = ("server closed the connection", "connection is lost", "consuming input failed",
                       "connection failed", "connection refused", "terminating connection", "ssl syscall error",
                       "no connection to the server", "the connection is closed")


def connection_lost(error):
    """Whether `error` says the database connection itself is gone (a server restart, a killed
    session, a network cut), as opposed to an error of the statement."""
    if connection.vendor == "sqlite" or isinstance(error, (once.OutcomeUnknown, once.Pending)):
        return False
    if isinstance(error, InterfaceError):
        return True
    if error.args and error.args[0] in MARIADB_LOST:
        return True
    state = getattr(error.__cause__, "sqlstate", None) or ""
    if state.startswith(POSTGRES_LOST):
        return True
    if not isinstance(error, OperationalError) or state:
        return False
    # Django drops a connection it could not roll back on: by the time the error reaches the
    # retry, the driver's connection is gone, or closed.
    raw = connection.connection
    if raw is None or getattr(raw, "closed", False) is True:
        return True
    text = str(error).lower()
    return any(words in text for words in POSTGRES_LOST_TEXTS)


def conflict(error):
    """The kind of conflict between transactions that `error` reports, or None for any other error."""
    cause = error.__cause__
    state = getattr(cause, "sqlstate", None)
    if state in POSTGRES_CONFLICTS:
        return POSTGRES_CONFLICTS[state]
    for code in (error.args[:1], getattr(cause, "args", ())[:1]):  # the error as Django raised it, or its driver's
        if code and code[0] in MARIADB_CONFLICTS:
            return MARIADB_CONFLICTS[code[0]]
    if "database is locked" in str(error):  # SQLite: its write lock was not free within the timeout
        return "database locked"
    if connection_lost(error):
        return "connection lost"
    return None


@dataclass
class Done:
    """What an operation run by its key came to: its result, or, when the key was stored before by
    another request, the key's row (`stored`, what the first one produced) and `repeated`."""

    result: object = None
    repeated: bool = False
    stored: object = None


def retried(operation, *args, **kwargs):
    """Runs `operation(*args, **kwargs)` as one transaction, again from the start on a conflict,
    and stores it under a key of its own, drawn before its first try (inventarios.once).

    The operation must read what it changes afresh each time it runs (as every operation of the
    shop does, through its locks). Inside a caller's transaction there is nothing to retry on its
    own: the operation is a savepoint of it, undone whole when it fails, and a conflict is the
    caller's to retry with all of its work; the caller's key covers it. A connection lost on the
    way is closed and opened again for the next try: the transaction it held was rolled back by
    the server with it, so nothing of the try is stored twice. A connection lost while the COMMIT
    was on its way may have kept the transaction: the database is asked, on a fresh connection,
    whether the operation's key is stored, and a stored operation is done (its result is the one
    the try that committed returned); it is run again, claiming its key first, only when not.
    """
    return _run(operation, args, kwargs, once.drawn(), claim_first=False).result


def retried_once(key, operation, *args, **kwargs):
    """`retried`, under the key `key` that the caller drew (a till's page draws its sale's): the
    key is claimed first, and an operation whose key another request stored already is not run.
    Returns Done: the result, or the stored row of the first one, `repeated`."""
    return _run(operation, args, kwargs, key, claim_first=True)


def retried_without_key(operation, *args, **kwargs):
    """`retried` for what may store nothing (a page of the back office that is only looked at):
    no key is stored, and a COMMIT whose answer was lost is not looked up."""
    return _run(operation, args, kwargs, None, claim_first=False).result


def _run(work, args, kwargs, key, claim_first):
    """Runs the operation `work` under `key`: the operation running now (one opened for it by
    something it does, such as the user its prices are entered for) carries the key, or one is
    opened for it."""
    name = once.what(work) if key is not None else None
    with opened() as operation:
        before = operation.key, operation.name
        operation.key, operation.name = key, name
        try:
            if transaction.get_connection().in_atomic_block:
                return _run_inside(operation, work, args, kwargs, key, name, claim_first)
            return _tries(operation, work, args, kwargs, key, name, claim_first)
        finally:
            operation.key, operation.name = before


def _tries(running, operation, args, kwargs, key, name, claim_first):
    """Each try in a transaction of its own, and a scope of the operation's: what a try held is
    forgotten when its transaction ends."""
    earlier = None  # a try whose COMMIT's answer was lost: the result it returned
    for attempt in range(1, ATTEMPTS + 1):
        committing = claimed = False
        try:
            with running.scope(), transaction.atomic(), running.own_transaction(transaction.get_connection().connection):
                if claim_first:
                    once.claim(key, name)
                claimed = True
                result = operation(*args, **kwargs)
                if key is not None:
                    once.record_result(key, name, result, claim_first)
                committing = True
            return Done(result)
        except once.Repeated:
            stored = once.stored(key)
            if stored is None:  # the key's row was removed meanwhile: nothing of it to answer with
                raise
            if earlier is not None and _same(stored, earlier.result):
                RETRIES["commit kept"] += 1
                return earlier  # the try whose answer was lost had committed after all
            return Done(repeated=True, stored=stored)
        except DatabaseError as error:
            kind = conflict(error)
            if committing and kind == "connection lost" and key is not None:
                if once.stored_after_loss(key, connection_lost):
                    RETRIES["commit kept"] += 1
                    return Done(result)
                # Not stored, as far as a fresh connection sees it: run again, claiming the key
                # first, which waits for the lost COMMIT's transaction if it is still ending.
                earlier, claim_first = Done(result), True
                if attempt == ATTEMPTS:  # no try left to settle it: nothing may be said but that
                    raise once.OutcomeUnknown(f"operation {key}: its COMMIT's answer was lost") from error
            if kind is None or attempt == ATTEMPTS:
                if kind == "connection lost":
                    connection.close()  # the next operation opens a connection of its own
                if earlier is not None and not claimed:  # the try whose answer was lost may have been kept
                    raise once.OutcomeUnknown(f"operation {key}: its COMMIT's answer was lost") from error
                if kind not in (None, "connection lost") and not claimed:
                    raise once.Pending(key) from error  # another request held the key all along
                raise
            RETRIES[kind] += 1
            pause = random.uniform(0, FIRST_PAUSE * 2 ** attempt)
            RETRY_LOG.info("%s: attempt %d of %d ended in a %s; trying again in %.3f s", getattr(
                operation, "__qualname__", operation), attempt, ATTEMPTS, kind, pause,
                extra={"kind": kind, "attempt": attempt, "wait": pause})
            if kind == "connection lost":
                connection.close()
        time.sleep(pause)


def _run_inside(running, operation, args, kwargs, key, name, claim_first):
    """An operation inside a caller's transaction: a savepoint of it, and a scope of the
    operation's, which a key the caller drew is claimed in; a key drawn here is the caller's
    transaction's to keep, and is not stored."""
    try:
        with running.scope(run=True), transaction.atomic():
            if claim_first:
                once.claim(key, name)
            result = operation(*args, **kwargs)
            if claim_first:
                once.record_result(key, name, result, True)
        return Done(result)
    except once.Repeated:
        stored = once.stored(key)
        if stored is None:
            raise
        return Done(repeated=True, stored=stored)


def _same(stored, result):
    label, pk = once.produced(result)
    return (stored.modelo, stored.registro) == (label, pk)


def retrying(operation):
    """`operation`, always run through `retried`."""

    @functools.wraps(operation)
    def whole(*args, **kwargs):
        return retried(operation, *args, **kwargs)

    return whole
