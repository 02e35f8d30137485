"""The whole catalogue repriced at a new exchange rate, while the shop keeps selling.

The catalogue is read once, without locks, and every product and price-list entry is priced in
memory by the same sender_control functions the save hooks call, on records held here: a
product through `monedas_cambiaria`, then each of its entries through `precios_productos`,
linked to the product as the database will keep it (its new prices at the fields' places).

Then, in one short transaction, the company row is locked (first in the shop's lock order), the
catalogue is read again, whatever the back office or a purchase changed meanwhile is priced again
from what it holds now, and the new rate is stored only once every price is known to fit its
field: a rate at which one would not is refused whole, nothing written. The company also notes
that no product is at the rate yet (`Empresa.repreciado_hasta`, 0).

Then the products in key order, a batch at a time with their entries, each batch a transaction of
its own: the company row locked, the batch's rows read again and priced again where they
changed, only the rows whose prices change locked (products, then entries) and their price
columns written, and the company's note moved on to the batch's last product (None after the
last batch). A till selling a product waits for one batch at most. Every save that prices takes
the company row shared before it reads the rate, and so prices at the new rate from the first
commit on; a sale line priced from a product the note says is not reached yet prices that
product at the rate first (`bring_to_the_rate`), so no sale is charged an old price at the new
rate. Stock and every other column are never written, so a sale or an edit made while the job
runs is kept.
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
# Products a transaction of the new prices writes, with their entries: a till selling one of them
# waits for one batch at most.
PRODUCTS_PER_BATCH = 1000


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

    def price_again(self, products, entries, everything_again=False):
        """The rows as they stand, (pk -> fields) for products and entries, each priced again where
        what pricing reads changed since the catalogue was read (everything, with `everything_again`)."""
        stored_products = {}
        repriced = set()
        for row in products:
            pk, fields = row[0], row[1:]
            stored_products[pk] = fields
            if everything_again or self.products.get(pk) != fields:
                self.price_product(pk, fields)
                repriced.add(pk)
        stored_entries = {}
        for row in entries:
            pk, fields = row[0], row[1:]
            if fields[0] not in stored_products:
                continue  # a product stored after the products were read: not this job's
            stored_entries[pk] = fields
            if fields[0] in repriced or self.entries.get(pk) != fields:
                self.price_entry(pk, fields)
        return stored_products, stored_entries


def read_currencies():
    return tuple(Tipo_Pago.objects.filter(moneda_cambio=True).values_list("pk", "decimales"))


def read_rows(model, fields):
    return model.objects.order_by("pk").values_list("pk", *fields)


class Repricing:
    """One run of the job: `read_and_price`, then `store` (which checks and stores the rate, then
    writes the prices a batch a transaction)."""

    def __init__(self, rate, progress=None, changed=False):
        """`changed`: the rate or the pricing settings were changed just now, in this transaction
        (no product is at them yet, whatever the company says of an earlier run)."""
        self.changed = changed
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
        """Checks and stores the rate, then writes the new prices a batch of products at a time.

        The rate first, in one short transaction with the company row locked: the catalogue is
        read again as it stands and priced again where it changed, so a price that would not fit
        its field refuses the rate before anything is written; then the rate is stored, with the
        company's note that its catalogue is repriced up to no product yet (`repreciado_hasta`).
        From that commit the new rate is the shop's: every save that prices, prices at it.

        Then the products in key order, PRODUCTS_PER_BATCH at a time with their entries, each
        batch a transaction of its own that moves the note on (to None after the last), so a till
        selling a product waits at most for one batch. A sale line priced from a product the note
        says is not reached yet prices that product at the rate first (`bring_to_the_rate`): no
        sale mixes the new rate with an old price. A run cut between batches leaves the note: the
        tills still price at the new rate, and `set_rate` again at the same rate goes on from it.

        Each transaction runs through the shop's one retry, under a key of its own: one given up
        by the database to break a deadlock (or whose connection was lost) runs again whole, and
        one whose COMMIT was kept is not run twice. Inside a caller's transaction everything is
        part of the caller's work (no one sees the batches apart), and the caller retries it."""
        self.unfinished = False  # the rate stored, its prices not all written
        with doing(storing_rate=True):  # the job writes the rate it priced at
            stored = self.unfinished = retried(self.store_rate)
            if stored:
                stored = self.store_batches()
            self.unfinished = False
        started = time.perf_counter()
        if stored and connection.vendor == "postgresql":
            # Rewritten prices leave PostgreSQL's statistics of both tables behind, and its plans
            # for the till's searches with them (twice as slow until the next autovacuum came).
            with connection.cursor() as cursor:
                cursor.execute(f"ANALYZE {Producto._meta.db_table}, {Precios._meta.db_table}")
            self.timed("analyze", started)
        return stored

    def store_rate(self):
        catalogue = self.catalogue
        started = time.perf_counter()
        # The shop's lock order: the company row first.
        company = read_company(lock=True)
        if company is None:
            return False
        stored_rate, progress = Empresa.objects.filter(pk=company[0]).values_list(
            "valor_cambiario", "repreciado_hasta").get()
        currencies = read_currencies()
        everything_again = (company, currencies) != (catalogue.company, catalogue.currencies)
        if everything_again:
            catalogue.set_company(company, currencies)
        # With the company row locked nothing that prices can change the catalogue until this
        # transaction ends (every save that prices takes the row shared first, locks.lock_settings):
        # the catalogue as it stands is priced whole, and every price is known to fit, before the
        # rate is stored.
        stored_products, stored_entries = self.read_again(everything_again)
        if self.changed or stored_rate != self.rate or company != catalogue.company:
            progress = 0  # a new rate or new settings: no product is at them yet
        # Else the same rate again: a run cut between batches goes on after the last one it
        # stored; a finished one stays finished, and its batches only mend what drifted.
        # Each batch's last product (the last batch's open, for products stored meanwhile).
        lasts = sorted(stored_products)[PRODUCTS_PER_BATCH - 1:-1:PRODUCTS_PER_BATCH]
        self.batches = list(zip([0] + lasts, lasts + [None]))
        if progress is not None:  # the batches not written yet, the first from after the last one written
            self.batches = [(after, through) for after, through in self.batches if through is None or through > progress]
            self.batches[0] = (max(self.batches[0][0], progress), self.batches[0][1])
        self.company_row, self.progress_noted = company, progress is not None
        self.product_total, self.entry_total = len(stored_products), len(stored_entries)
        self.changed_products = self.changed_entries = 0
        Empresa.objects.filter(pk=company[0]).update(valor_cambiario=self.rate_as_typed, repreciado_hasta=progress)
        self.timed("lock and check", started)
        return True

    def store_batches(self):
        started = time.perf_counter()
        longest = 0.0
        for after, through in self.batches:
            self.reached = after
            begun = time.perf_counter()
            written = retried(self.store_batch, after, through)
            longest = self.timings["longest batch"] = max(longest, time.perf_counter() - begun)
            if written is None:
                return False
            self.changed_products += written[0]
            self.changed_entries += written[1]
        self.timed("write", started)
        return True

    def store_batch(self, after, through):
        """The products keyed above `after` up to `through` (all above it, for the last batch)
        and their entries, priced again where they changed and written where their prices change,
        and the company's note moved on to `through`. Returns how many products and entries it
        wrote; None when the company no longer holds the rate and settings this run stored (a
        newer change reprices the catalogue itself)."""
        catalogue = self.catalogue
        settings = pricing_settings(lock=True)  # first in the lock order, as every batch: one at a time
        if settings is None or (settings[0], *settings[2:]) != self.company_row or settings[1] != self.rate:
            return None
        company = self.company_row
        products = read_rows(Producto, PRODUCT_FIELDS).filter(pk__gt=after)
        entries = read_rows(Precios, ENTRY_FIELDS).filter(producto_id__gt=after)
        if through is not None:
            products, entries = products.filter(pk__lte=through), entries.filter(producto_id__lte=through)
        # A till that found a product not yet reached holds it and locks its entries, never the company row.
        product_writes, entry_writes = write_changed_prices(catalogue, *catalogue.price_again(products, entries))
        if self.progress_noted:
            Empresa.objects.filter(pk=company[0]).update(repreciado_hasta=through)
        return len(product_writes), len(entry_writes)

    def read_again(self, everything_again):
        """The products and entries as they stand, each priced again where what pricing reads
        changed since the catalogue was first read (or everything, the company's settings having
        changed)."""
        return self.catalogue.price_again(read_rows(Producto, PRODUCT_FIELDS), read_rows(Precios, ENTRY_FIELDS),
                                          everything_again)

    @staticmethod
    def price_changes(stored, prices, fields, price_fields):
        """(pk, price, ...) of each stored row whose new prices differ from those it holds."""
        return [(pk, *prices[pk]) for pk, row in stored.items() if prices[pk] != prices_of(row, fields, price_fields)]


def bring_to_the_rate(products, company):
    """Prices at the company's rate, and stores, those of `products` (the products a sale line is
    about to be priced from, locked by this transaction, by key) that the company says `set_rate`
    has not reached yet, with their price-list entries; True if any price was written, and the
    products are to be read again. The company is the record this transaction read after it
    locked them: the rate a sale is charged at is the one its prices are at.

    This takes no lock on the company row (a till's sale never does): a batch of `set_rate` holds
    it and may be waiting for these very products; their entries are locked after them, as the
    shop's lock order has it. A price that would not fit its field is refused (PriceOutOfRange)."""
    behind = sorted(pk for pk in products if not_reached(pk, company))
    if not behind:
        return False
    catalogue = at_the_rate(company)
    stored = catalogue.price_again(read_rows(Producto, PRODUCT_FIELDS).filter(pk__in=behind),
                                   read_rows(Precios, ENTRY_FIELDS).filter(producto_id__in=behind), everything_again=True)
    product_writes, entry_writes = write_changed_prices(catalogue, *stored, products_held=True)
    return bool(product_writes or entry_writes)


def shown_at_the_rate(products, company):
    """Sets, on the products in memory (their `precios` prefetched), the prices the rate gives
    those that `set_rate` has not reached yet, nothing stored: a till that asks for prices while
    the job writes them (or after a run cut between its batches) is shown what a sale of them is
    charged, at the rate it is shown with. Returns the products."""
    behind = [product for product in products if not_reached(product.pk, company)]
    if not behind:
        return products
    catalogue = at_the_rate(company)
    for product in behind:
        entries = product.precios.all()
        try:
            catalogue.price_product(product.pk, tuple(getattr(product, f) for f in PRODUCT_FIELDS))
            for entry in entries:
                catalogue.price_entry(entry.pk, tuple(getattr(entry, f) for f in ENTRY_FIELDS))
        except PriceOutOfRange:
            continue  # shown as stored: a sale of it is refused at this rate
        for field, price in zip(PRODUCT_PRICES, catalogue.product_prices[product.pk]):
            setattr(product, field, price)
        for entry in entries:
            entry.precio, entry.precio_moneda_cambio = catalogue.entry_prices[entry.pk]
    return products


def not_reached(product_pk, company):
    """Whether the company (a record) says `set_rate` has not yet written the product's prices at its rate."""
    reached = company.repreciado_hasta if company is not None else None
    return reached is not None and product_pk > reached


def at_the_rate(company):
    """A catalogue that prices at the company's (a record's) rate and settings."""
    return Catalogue((company.pk, *(getattr(company, f) for f in COMPANY_SETTINGS)), read_currencies(),
                     company.valor_cambiario)


def write_changed_prices(catalogue, stored_products, stored_entries, products_held=False):
    """Writes the new prices of the rows as they stand (`Catalogue.price_again`) where they change,
    locked in the shop's order: the products (unless this transaction holds them already, as a
    till does), then their entries. The rows written, products and entries."""
    product_writes = Repricing.price_changes(stored_products, catalogue.product_prices, PRODUCT_FIELDS, PRODUCT_PRICES)
    entry_writes = Repricing.price_changes(stored_entries, catalogue.entry_prices, ENTRY_FIELDS, ENTRY_PRICES)
    if not products_held:
        lock_rows(Producto, product_writes)
    lock_rows(Precios, entry_writes)
    write_columns(Producto, PRODUCT_PRICES, product_writes)
    write_columns(Precios, ENTRY_PRICES, entry_writes)
    return product_writes, entry_writes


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
        job = Repricing(after[1], changed=True)
        try:
            job.read_and_price() and job.store()
        except PriceOutOfRange as error:
            raise validation_error("ledger.rate_prices_too_large", "valor_cambiario", rate=after[1].normalize(),
                                   error=error) from None
