"""Stand-ins for the record classes handed to sender_control, where the shop answers the module's
question itself rather than through Django's query for it.

Each stands in for a class only in what the module asks of it, and says so at the one line that
calls the module:

- `company_records`: the company, as this transaction read it (inventarios.locks.company_rows),
  so the settings are read once however many hooks and module functions ask for them;
- `Numbering`: the sales and voided sales numbering asks the greatest counter of a series of,
  answered from the numbering row as it draws the next number (or, where the row keeps none,
  from the one index entry that counter is while the row is held);
- `SaleLinesRecords`: the lines of a sale, read by a statement built once (inventarios.statements),
  with what numbering records on them written for all of them in one statement.
"""

from django.core.exceptions import FieldDoesNotExist
from django.db import connection, models
from django.db.models import F

from .locks import company_rows, draw_number, keep_counter, lock_numbering
from .models import Documento, Empresa
from .statements import Statement


class CompanyRecords:
    """Stands in for `Empresa`: `objects.all()`, the company's records, which is all the module
    asks of the company. Inside a transaction they are the records as it first read them; outside
    one, read afresh."""

    def __init__(self):
        self.objects = self
        self.DoesNotExist = Empresa.DoesNotExist

    def all(self):
        rows = company_rows()
        return list(Empresa.objects.all()) if rows is None else list(rows)


company_records = CompanyRecords()


# The document kind each counter numbers, and the series column its numbering asks by (None: no series).
COUNTERS = {"corr_factura": (Documento.FACTURA, "serie_factura"),
            "corr_nota_entrega": (Documento.NOTA_ENTREGA, None),
            "corr_nota_credito": (Documento.NOTA_CREDITO, "serie_nota_credito"),
            "corr_devolucion": (Documento.DEVOLUCION, None)}


class Numbering:
    """What one numbering of a sale (one facturaN call) asks of the sales (`sales`) and of the voided
    sales (`voided`), whose records it is handed in their place: the greatest counter of a series,
    `objects.filter(series=value)` or `objects.all()`, then `aggregate(n=Max(counter))`.

    The sales are asked first. That question draws the kind's next number from its numbering row
    (inventarios.locks.draw_number), one statement that locks the row until commit, and answers
    with the number before it: the row keeps the last number drawn, the greatest counter stored of
    the kind, live or voided. The voided sales' same question that follows is answered alike, and
    the module works out the number drawn. Where the row keeps no counter of the series, the row
    is locked and both answers are read from the records, each exactly the greatest counter of its
    own records, in one statement; the row then keeps the number the sale was given (`settle`).
    Anything else asked of the records is Django's own query."""

    def __init__(self, sales, voided):
        self.sales = NumberedRecords(sales, self)
        self.voided = NumberedRecords(voided, self)
        self.answered = {}  # (counter, series) -> the voided sales' greatest, answered with the sales'
        self.drawn = {}  # counter -> (kind, series, number drawn, or None where read from the records)

    def greatest(self, model, counter, within):
        if model is self.voided.model:
            key = (counter, within)
            if key in self.answered:
                return self.answered.pop(key)
            return _greatest_counter(model, counter, within)
        kind, series_column = COUNTERS.get(counter, (None, None))
        if (kind is None or model is not self.sales.model or (within[0] if within else None) != series_column
                or counter in self.drawn):
            return self.read(model, counter, within)
        series = within[1] if within else None
        drawn = draw_number(kind, series)
        self.drawn[counter] = (kind, series, drawn)
        if drawn is not None:
            self.answered[(counter, within)] = drawn - 1
            return drawn - 1
        lock_numbering([kind])
        return self.read(model, counter, within)

    def read(self, model, counter, within):
        """The sales' greatest counter read from the records, and the voided sales' with it."""
        if not _asked_alike(self.voided.model, counter, within):
            return _greatest_counter(model, counter, within)
        live, voided = _greatest_counters(model, self.voided.model, counter, within)
        self.answered[(counter, within)] = voided
        return live

    def settle(self, sale):
        """Once the module numbered `sale`: each numbering row it drew from keeps the greatest number
        of its kind stored, as the module gave it (a number worked out from the records, or one
        other than the number drawn, as a first number of a series may be)."""
        for counter, (kind, series, drawn) in self.drawn.items():
            given = getattr(sale, counter)
            if given is None:
                given = None if drawn is None else drawn - 1
            elif drawn is not None:
                given = max(given, drawn - 1)
            if given != drawn:
                keep_counter(kind, series, given)
        self.drawn.clear()


class NumberedRecords:
    """Stands in for the sales or the voided sales while a sale is numbered (`Numbering`)."""

    def __init__(self, model, numbering):
        self.model, self.numbering = model, numbering
        self.objects = self
        self.DoesNotExist = model.DoesNotExist

    def all(self):
        return CountersOf(self, None)

    def filter(self, *args, **lookups):
        if not args and len(lookups) == 1:
            ((name, value),) = lookups.items()
            field = _plain_field(self.model, name)
            if (value is None or type(value) is str) and isinstance(field, models.CharField):
                return CountersOf(self, (name, value))
        return self.model.objects.filter(*args, **lookups)


class CountersOf:
    """The records of one series (or all of them, `within` None) whose greatest counter is asked."""

    def __init__(self, records, within):
        self.model, self.numbering, self.within = records.model, records.numbering, within

    def records(self):
        if self.within is None:
            return self.model.objects.all()
        name, value = self.within
        return self.model.objects.filter(**{name: value})

    def aggregate(self, *args, **asked):
        if not args and len(asked) == 1:
            ((alias, greatest),) = asked.items()
            counter = _counter_of(self.model, greatest)
            if counter is not None:
                return {alias: self.numbering.greatest(self.model, counter, self.within)}
        return self.records().aggregate(*args, **asked)

    def __iter__(self):
        return iter(self.records())

    def __bool__(self):
        return self.records().exists()

    def __getitem__(self, index):
        return self.records()[index]


def _plain_field(model, name):
    """The concrete column `name` of `model`, or None for a lookup, a relation or anything else."""
    try:
        field = model._meta.get_field(name)
    except FieldDoesNotExist:
        return None
    return field if field.concrete and not field.is_relation and field.attname == name else None


def _counter_of(model, greatest):
    """The counter `Max(counter)` asks for, when it is that and nothing more (no filter, default,
    distinct or ordering) over an integer column; otherwise None."""
    if type(greatest) is not models.Max or greatest.filter is not None or greatest.default is not None:
        return None
    if getattr(greatest, "distinct", False) or getattr(greatest, "order_by", None) is not None:
        return None
    # An aggregate's sources end with its filter (and on Django 6 its ordering), both None here.
    sources = [source for source in greatest.get_source_expressions() if source is not None]
    source = sources[0] if len(sources) == 1 else None
    if type(source) is not F:
        return None
    field = _plain_field(model, source.name)
    return source.name if type(field) is models.IntegerField else None


def _greatest_stored(model, counter, series, null, *values):
    # MAX over a column is its greatest value that is not null: the first such, greatest first.
    query = models.QuerySet(model).filter(**{f"{counter}__isnull": False})
    if series:
        query = query.filter(**{series: None if null else values[0]})
    return query.order_by(f"-{counter}").values_list(counter)[:1]


def _greatest_statement(model, counter, within):
    """The statement of the greatest counter, built once, and the values it runs with."""
    series, value = within or (None, None)
    null = series is None or value is None
    return Statement(_greatest_stored, 0 if null else 1, model, counter, series, null), (() if null else (value,))


def _greatest_counter(model, counter, within):
    statement, values = _greatest_statement(model, counter, within)
    rows = statement.rows(*values)
    return rows[0][0] if rows else None


def _asked_alike(model, counter, within):
    """Whether `model` has the same counter and series columns, so the same question is asked of it."""
    return (_counter_of(model, models.Max(counter)) is not None
            and (within is None or isinstance(_plain_field(model, within[0]), models.CharField)))


def _greatest_counters(live, voided, counter, within):
    """The greatest counters of `live` and of `voided`, in one statement: each its own statement
    built once, as a scalar subquery of one SELECT (NULL where a table holds no counter)."""
    (first, values), (second, _) = (_greatest_statement(model, counter, within) for model in (live, voided))
    first, second = first.compiled(), second.compiled()
    with connection.cursor() as cursor:
        cursor.execute(f"SELECT ({first.sql}), ({second.sql})", [*first.parameters(values), *second.parameters(values)])
        return cursor.fetchone()


class SaleLinesRecords:
    """Stands in for `DetalleVenta` while a sale is numbered: `objects.filter(venta_id=pk)`, the
    sale's lines as Django gives them, read by the statement built once for it. Any other filter is
    Django's own.

    `read_before(pk)` reads the sale's lines before the numbering row is taken, and the first
    question for them is answered with those records: the sale is locked by this transaction, and
    nobody can add, change or delete a line of it without that lock, so they are the lines as they
    stand when numbering asks, and the row is held one round trip less.

    Each line is handed out as a `LineBeingNumbered`, whose save is kept: what numbering records on
    a sale's lines (the invoiced or delivered quantity, each its line's delivered quantity) is then
    written for all of them in one statement by `store_kept`, which the numbering calls as the
    module returns, while it still holds the numbering row, and which any further question for
    lines calls first, so that it is answered with what the lines hold."""

    def __init__(self, model):
        self.model = model
        self.objects = self
        self.DoesNotExist = model.DoesNotExist
        self.read = {}  # sale pk -> its lines, read before they were asked for
        self.kept = []  # the lines the module saved, in the order it saved them, not yet written

    def read_before(self, sale):
        self.read[sale] = self.lines_of(sale)

    def lines_of(self, sale):
        return Statement(_lines_of_sale, 1, self.model).records(self.model, sale)

    def filter(self, *args, **lookups):
        self.store_kept()
        if not args and lookups.keys() == {"venta_id"} and type(lookups["venta_id"]) is int:
            sale = lookups["venta_id"]
            read = self.read.pop(sale, None)
            lines = read if read is not None else self.lines_of(sale)
            return [LineBeingNumbered(line, self.kept) for line in lines]
        return self.model.objects.filter(*args, **lookups)

    def store_kept(self):
        """Writes what the module set on the lines it saved: the lines whose only change is
        numbering's copy of their delivered quantity into the same columns, in one UPDATE a set of
        columns (`SET cantidad_fact = cantidad_real`); any other line by its own save, as it was
        saved."""
        kept, self.kept[:] = list(self.kept), []
        copied = {}  # the columns copied -> the lines they are copied on
        for line in dict.fromkeys(kept):  # a line saved twice is written once, with all it holds
            changed = line.columns_changed()
            if (changed and changed <= RECORDED_ON_LINES and line.cantidad_real is not None
                    and all(line.__dict__[name] == line.cantidad_real for name in changed)):
                copied.setdefault(frozenset(changed), []).append(line)
            elif changed is None or changed:
                line.save()
        for columns, lines in copied.items():
            pks, columns = [line.pk for line in lines], tuple(sorted(columns))
            if len(pks) <= MOST_LINES_COPIED:  # under the numbering row: built once (inventarios.statements)
                Statement(_delivered_copied, len(pks), self.model, columns).run(*pks)
            else:
                lines_of_sale, copied_columns = _delivered_copied(self.model, columns, *pks)
                lines_of_sale.update(**copied_columns)
            for line in lines:
                line._now_as_read(columns)


# What numbering records on a sale's lines, each its line's delivered quantity (`cantidad_real`).
RECORDED_ON_LINES = frozenset({"cantidad_fact", "cantidad_nota"})
# A statement for each number of lines written at once, up to this many (a till's sale has a few).
MOST_LINES_COPIED = 32


def _delivered_copied(model, columns, *pks):
    return model.objects.filter(pk__in=pks), {name: F("cantidad_real") for name in columns}


class LineBeingNumbered:
    """Stands in for one sale line while its sale is numbered (`SaleLinesRecords`): its fields are
    the line's own, read and set, and its `save()` keeps the line for `store_kept` to write. A save
    with arguments is the line's own, at once."""

    __slots__ = ("_line", "_kept")

    def __init__(self, line, kept):
        object.__setattr__(self, "_line", line)
        object.__setattr__(self, "_kept", kept)

    def __getattr__(self, name):
        return getattr(self._line, name)

    def __setattr__(self, name, value):
        setattr(self._line, name, value)

    def save(self, *args, **kwargs):
        if args or kwargs:
            self._line.save(*args, **kwargs)
        else:
            self._kept.append(self._line)


def _lines_of_sale(model, sale):
    return models.QuerySet(model).filter(venta_id=sale)
