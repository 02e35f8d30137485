"""The whole catalogue repriced at a new exchange rate, while the shop keeps selling.

The catalogue is read once, without locks, and every product and price-list entry is priced in
memory by the same sender_control functions the save hooks call, on records held here: a
product through `monedas_cambiaria`, then each of its entries through `precios_productos`,
linked to the product as the database will keep it (its new prices at the fields' places).
Then, in one short transaction, the company row is locked (first in the shop's lock order),
the catalogue is read again, whatever the back office or a purchase changed meanwhile is priced
again from what it holds now, and only the products and entries whose prices change are locked
(by primary key) and their price columns written, a thousand rows or more a statement, the
company's new rate last. Every save that prices takes the company row shared before it reads the
rate, so none can change the catalogue while the job holds it, and each prices at the new rate
once the job commits. Stock and every other column are never written, so a sale or an edit made
while the job runs is kept.
"""

import contextlib
import time

from django.db import connection, transaction

import sender_control

from .locks import ROWS_PER_STATEMENT, forget, lock_rows, postgres_array, pricing_settings, read_company, retried
from .models import COMPANY_SETTINGS, PRODUCT_PRICES, Empresa, Precios, Producto, Tipo_Pago
from .models import PRODUCT_PRICING as PRODUCT_FIELDS
from .money import PriceOutOfRange, keeper
from .operation import current, doing
from .refusals import validation_error

__all__ = ["ROWS_PER_STATEMENT", "MemoryRecord", "MemoryRecords", "PriceOutOfRange", "Repricing",
           "catalogue_following_the_company", "keeper", "lock_rows", "read_company"]

ENTRY_FIELDS = ("producto_id", "porcentaje", "accion", "precio", "precio_moneda_cambio")
ENTRY_PRICES = ("precio", "precio_moneda_cambio")


class MemoryRecord:
    """A record the job prices in memory: its fields as plain attributes; nothing is read or stored."""

    def __init__(self, **fields):
        self.__dict__ = fields


def memory_record(fields):
    """A record in memory whose attributes are the dictionary `fields` itself."""
    record = object.__new__(MemoryRecord)
    record.__dict__ = fields
    return record


class MemoryRecords:
    """Stands in for a record class whose records were read once: `objects.all()`,
    `objects.filter(field=value)` and `DoesNotExist`, which is all the pricing functions ask of
    the company and payment-type classes."""

    def __init__(self, records, does_not_exist):
        self.records = list(records)
        self.objects = self
        self.DoesNotExist = does_not_exist

    def all(self):
        return list(self.records)

    def filter(self, **lookups):
        return [r for r in self.records if all(getattr(r, k) == v for k, v in lookups.items())]


class Catalogue:
    """Every product and entry as read, and its prices as they will be stored."""

    def __init__(self, company, currencies, rate):
        self.products, self.entries = {}, {}              # pk -> fields as read
        self.product_prices, self.entry_prices = {}, {}   # pk -> prices as they will be stored
        self.links = {}                                   # product pk -> the product as it will be stored
        self.keep_product = [keeper(Producto._meta.get_field(f)) for f in PRODUCT_PRICES]
        self.keep_entry = [keeper(Precios._meta.get_field(f)) for f in ENTRY_PRICES]
        self.rate = rate
        self.set_company(company, currencies)

    def set_company(self, company, currencies):
        self.company, self.currencies = company, currencies
        settings = MemoryRecord(**dict(zip(COMPANY_SETTINGS, company[1:])), pk=company[0], valor_cambiario=self.rate)
        self.company_class = MemoryRecords([settings], Empresa.DoesNotExist)
        self.currency_class = MemoryRecords(
            [MemoryRecord(pk=pk, moneda_cambio=True, decimales=places) for pk, places in currencies], Tipo_Pago.DoesNotExist)

    def price_product(self, pk, row):
        self.products[pk] = row
        fields = dict(zip(PRODUCT_FIELDS, row))
        fields["pk"] = fields["id"] = pk
        product = memory_record(fields)
        try:
            sender_control.monedas_cambiaria(product, self.company_class, self.currency_class)
            prices = tuple(keep(getattr(product, f)) for keep, f in zip(self.keep_product, PRODUCT_PRICES))
        except PriceOutOfRange as error:
            raise PriceOutOfRange(f"product {pk}: {error}") from None
        self.product_prices[pk] = prices
        self.links[pk] = MemoryRecord(pk=pk, id=pk, precio=prices[0], precio_moneda_cambio=prices[1],
                              omitir_moneda_cambio=product.omitir_moneda_cambio)

    def price_entry(self, pk, row):
        self.entries[pk] = row
        fields = dict(zip(ENTRY_FIELDS, row))
        fields["pk"] = fields["id"] = pk
        fields["producto"] = self.links[row[0]]
        entry = memory_record(fields)
        try:
            sender_control.precios_productos(entry, self.company_class)
            self.entry_prices[pk] = tuple(keep(getattr(entry, f)) for keep, f in zip(self.keep_entry, ENTRY_PRICES))
        except PriceOutOfRange as error:
            raise PriceOutOfRange(f"price-list entry {pk}: {error}") from None


def read_currencies():
    return tuple(Tipo_Pago.objects.filter(moneda_cambio=True).values_list("pk", "decimales"))


def read_rows(model, fields):
    return model.objects.order_by("pk").values_list("pk", *fields)


class Repricing:
    """One run of the job: `read_and_price`, then `store` (which locks, re-checks and writes)."""

    def __init__(self, rate, progress=None):
        self.rate_as_typed = rate
        self.rate = keeper(Empresa._meta.get_field("valor_cambiario"))(rate)
        self.progress = progress
        self.timings = {}
        self.changed_products = self.changed_entries = 0

    def timed(self, name, started):
        now = time.perf_counter()
        self.timings[name] = self.timings.get(name, 0.0) + now - started
        return now

    def read_and_price(self):
        started = time.perf_counter()
        company = read_company()
        if company is None:
            return False
        catalogue = self.catalogue = Catalogue(company, read_currencies(), self.rate)
        products = [(row[0], row[1:]) for row in read_rows(Producto, PRODUCT_FIELDS)]
        entries = [(row[0], row[1:]) for row in read_rows(Precios, ENTRY_FIELDS)]
        started = self.timed("read", started)
        self.product_total, self.entry_total = len(products), len(entries)
        by_product = {}
        for pk, row in entries:
            by_product.setdefault(row[0], []).append((pk, row))
        bar = self.progress(len(products)) if self.progress else None
        for done, (pk, row) in enumerate(products, start=1):
            catalogue.price_product(pk, row)
            for entry_pk, entry_row in by_product.pop(pk, ()):
                catalogue.price_entry(entry_pk, entry_row)
            if bar:
                bar.update(done)
        if bar:
            bar.finish()
        # What is left in by_product belongs to products stored after they were read: the write
        # phase finds those products and prices them with their entries.
        self.timed("price", started)
        return True

    def store(self):
        """Locks, prices again what changed since it was read, writes: one transaction, run whole
        again by the shop's retry when the database gives up a lock wait to break a deadlock (or
        the connection is lost), and never retried on its own inside a caller's transaction."""
        with doing(storing_rate=True):  # the job writes the rate it priced at
            stored = retried(self.store_once)
        started = self.timed("commit", self.written)
        if stored and connection.vendor == "postgresql":
            # Rewritten prices leave PostgreSQL's statistics of both tables behind, and its plans
            # for the till's searches with them (twice as slow until the next autovacuum came).
            with connection.cursor() as cursor:
                cursor.execute(f"ANALYZE {Producto._meta.db_table}, {Precios._meta.db_table}")
            self.timed("analyze", started)
        return stored

    def store_once(self):
        catalogue = self.catalogue
        started = time.perf_counter()
        # The shop's lock order: the company row, then products by primary key.
        company = read_company(lock=True)
        if company is None:
            return False
        currencies = read_currencies()
        everything_again = (company, currencies) != (catalogue.company, catalogue.currencies)
        if everything_again:
            catalogue.set_company(company, currencies)
        # With the company row locked, nothing that prices can change the catalogue until this
        # transaction ends: every save that prices takes the row shared first (locks.lock_settings).
        # So the catalogue is read again as it stands, without locks, and only the rows whose
        # prices change are locked, each by primary key, and written: a till selling a product
        # whose price stays as it is waits for nothing.
        stored_products, stored_entries = self.read_again(everything_again)
        product_writes = self.price_changes(stored_products, catalogue.product_prices, PRODUCT_FIELDS,
                                            PRODUCT_PRICES)
        entry_writes = self.price_changes(stored_entries, catalogue.entry_prices, ENTRY_FIELDS, ENTRY_PRICES)
        started = self.timed("lock and check", started)

        # The entries before their products, against the shop's order of products then entries:
        # only saves that price lock entries, and all of them wait at the company row, so no one
        # holds an entry here; and the products a till sells stay locked for their own writes only.
        lock_rows(Precios, entry_writes)
        write_columns(Precios, ENTRY_PRICES, entry_writes)
        lock_rows(Producto, product_writes)
        write_columns(Producto, PRODUCT_PRICES, product_writes)
        # The rate last: the company row was locked first, as every job of the shop locks it, and
        # only for this short phase, so a sale being numbered waits for the writes alone.
        Empresa.objects.filter(pk=company[0]).update(valor_cambiario=self.rate_as_typed)
        self.written = self.timed("write", started)
        self.product_total, self.entry_total = len(stored_products), len(stored_entries)
        self.changed_products, self.changed_entries = len(product_writes), len(entry_writes)
        return True

    def read_again(self, everything_again):
        """The products and entries as they stand, each priced again where what pricing reads
        changed since the catalogue was first read (or everything, the company's settings having
        changed)."""
        catalogue = self.catalogue
        stored_products = {}
        repriced = set()
        for row in read_rows(Producto, PRODUCT_FIELDS):
            pk, fields = row[0], row[1:]
            stored_products[pk] = fields
            if everything_again or catalogue.products.get(pk) != fields:
                catalogue.price_product(pk, fields)
                repriced.add(pk)
        stored_entries = {}
        for row in read_rows(Precios, ENTRY_FIELDS):
            pk, fields = row[0], row[1:]
            if fields[0] not in stored_products:
                continue  # a product stored after the catalogue was read again: not this job's
            stored_entries[pk] = fields
            if fields[0] in repriced or catalogue.entries.get(pk) != fields:
                catalogue.price_entry(pk, fields)
        return stored_products, stored_entries

    @staticmethod
    def price_changes(stored, prices, fields, price_fields):
        """(pk, price, ...) of each stored row whose new prices differ from those it holds."""
        return [(pk, *prices[pk]) for pk, row in stored.items() if prices[pk] != prices_of(row, fields, price_fields)]


def prices_of(fields, names, prices):
    return tuple(fields[names.index(name)] for name in prices)


def write_columns(model, columns, rows):
    """Sets `columns` of each row given as (pk, value, ...), a batch of rows a statement."""
    if not rows:
        return
    quote = connection.ops.quote_name
    table = quote(model._meta.db_table)
    key = quote(model._meta.pk.column)
    names = [quote(model._meta.get_field(c).column) for c in columns]
    per_statement = ROWS_PER_STATEMENT[connection.vendor]
    with connection.cursor() as cursor:
        for first in range(0, len(rows), per_statement):
            batch = rows[first:first + per_statement]
            statement, params = update_statement(table, key, names, batch)
            cursor.execute(statement, params)


def update_statement(table, key, names, rows):
    """One UPDATE that sets the named columns of every row in `rows` ((pk, value, ...) each)."""
    width = len(names) + 1
    if connection.vendor == "postgresql":
        # One array a column: the statement stays the same size whatever the number of rows, and
        # the values (keys and decimals this job made, never text from outside) go as parameters.
        arrays = ", ".join(["%s::bigint[]"] + ["%s::numeric[]"] * (width - 1))
        columns = ", ".join(["k"] + [f"c{n}" for n in range(1, width)])
        sets = ", ".join(f"{name} = v.c{n}" for n, name in enumerate(names, start=1))
        params = [postgres_array(column) for column in zip(*rows)]
        return (f"UPDATE {table} SET {sets} FROM unnest({arrays}) AS v({columns}) WHERE {table}.{key} = v.k",
                params)
    params = [value for row in rows for value in row]
    if connection.vendor == "mysql":
        first = "SELECT " + ", ".join(["%s AS k"] + [f"%s AS c{n}" for n in range(1, width)])
        other = "SELECT " + ", ".join(["%s"] * width)
        union = " UNION ALL ".join([first] + [other] * (len(rows) - 1))
        sets = ", ".join(f"{table}.{name} = v.c{n}" for n, name in enumerate(names, start=1))
        return f"UPDATE {table} JOIN ({union}) AS v ON {table}.{key} = v.k SET {sets}", params
    # SQLite names the columns of a VALUES list column1, column2, ...
    row = "(" + ", ".join(["%s"] * width) + ")"
    sets = ", ".join(f"{name} = v.column{n + 1}" for n, name in enumerate(names, start=1))
    return (f"UPDATE {table} SET {sets} FROM (VALUES {', '.join([row] * len(rows))}) AS v "
            f"WHERE {table}.{key} = v.column1", params)


# A change of the company, by any way in, reprices the catalogue as the job does.

@contextlib.contextmanager
def catalogue_following_the_company():
    """Whatever changes the company records inside (the company's page, code saving, updating,
    creating or deleting them): once the shop's rate or pricing settings are no longer what they
    were, the catalogue is repriced at them before the change commits, as `set_rate` reprices it,
    so no till sells at a price of another rate. One transaction, the company row locked first (the
    shop's lock order); a price that would not fit its field refuses the change, and nothing is
    stored. The job's own write of its rate reprices nothing more. What this transaction read of
    the company is forgotten first. Connected to every change of the company by the app
    (inventarios.models.COMPANY_FOLLOWERS)."""
    forget("company")
    running = current()
    if running is not None and running.storing_rate:
        yield
        return
    with transaction.atomic():
        before = pricing_settings(lock=True)
        yield
        after = pricing_settings()
        if after is None or after == before:
            return
        job = Repricing(after[1])
        try:
            job.read_and_price() and job.store()
        except PriceOutOfRange as error:
            raise validation_error("ledger.rate_prices_too_large", "valor_cambiario", rate=after[1].normalize(),
                                   error=error) from None
