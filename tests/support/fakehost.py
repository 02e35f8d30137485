"""An in-memory host: record classes, managers, query results and a log of what was asked.

It offers exactly the host operations the module relies on (first record, fetch by key,
filter, aggregate maximum, create, save, links, a cursor) and nothing more, so a module that
reaches for anything else fails here first. Every query, creation, save and statement is
logged in order, and any of them, or a query's truth test or indexing, can be made to fail.
"""

import datetime as _datetime
from decimal import Decimal


class InjectedFault(Exception):
    """The failure a test asked the fake host to raise."""


class Fault:
    """Raise `error` at the `nth` logged event (1-based) that matches `kind` and `model`."""

    def __init__(self, kind, model=None, nth=1, error=None):
        self.kind, self.model, self.nth = kind, model, nth
        self.error = error or InjectedFault(f"{kind} {model or ''} #{nth}".strip())
        self.seen = 0

    def check(self, event):
        if event[0] == self.kind and (self.model is None or event[1] == self.model):
            self.seen += 1
            if self.seen == self.nth:
                raise self.error.with_traceback(None)


class World:
    """The records of one test, the log of host operations and the faults to inject."""

    record_base = None  # the class the world's records derive from; Record unless a world says otherwise

    def __init__(self):
        self.log = []
        self.faults = []
        self.records = {}  # model name -> list of records, in the host's order
        self.next_id = {}
        self.exit_answer = False  # what a cursor's exit answers: a true answer swallows the error

    def record(self, *event):
        self.probe(*event)
        self.log.append(event)

    def probe(self, *event):
        """A host operation that can be made to fail but is not logged (a query's truth, an index)."""
        for fault in self.faults:
            fault.check(event)

    def fail(self, kind, model=None, nth=1, error=None):
        self.faults.append(Fault(kind, model, nth, error))

    def break_link(self, record, name, error=None):
        """Reading `name` of `record` raises `error`, as a link whose row the database lost."""
        self._field(record, name).broken_reads.append((record, error or InjectedFault(f"read {name}")))

    def freeze(self, record, name, error=None):
        """Setting `name` of `record` raises `error`, as a field the host will not let be written."""
        self._field(record, name).broken_writes.append((record, error or InjectedFault(f"write {name}")))

    @staticmethod
    def _field(record, name):
        cls = type(record)
        field = cls.__dict__.get(name)
        if not isinstance(field, BrokenField):
            field = BrokenField(name)
            setattr(cls, name, field)
        return field

    def model(self, name, **defaults):
        world = self
        cls = type(name, (self.record_base or Record,), {"_world": world, "_defaults": defaults})
        cls.DoesNotExist = type("DoesNotExist", (Exception,), {})
        cls.objects = Manager(cls)
        world.records.setdefault(name, [])
        return cls

    def saves(self):
        return [event for event in self.log if event[0] == "save"]

    def snapshot(self):
        """Every record's fields, for comparing two worlds value by value and type by type."""
        return {
            name: [record.fields() for record in records] for name, records in sorted(self.records.items())
        }


class BrokenField:
    """A field descriptor that raises on reading or on setting for the records it names, and reads
    and sets the stored value for the others."""

    def __init__(self, name):
        self.name, self.broken_reads, self.broken_writes = name, [], []

    @staticmethod
    def _raise_for(record, broken):
        for named, error in broken:
            if named is record:
                raise error.with_traceback(None)

    def __get__(self, record, owner=None):
        if record is None:
            return self
        self._raise_for(record, self.broken_reads)
        try:
            return record.__dict__[self.name]
        except KeyError:
            raise AttributeError(f"'{type(record).__name__}' object has no attribute '{self.name}'") from None

    def __set__(self, record, value):
        self._raise_for(record, self.broken_writes)
        record.__dict__[self.name] = value


def exact(value):
    """A value with its type, so Decimal('1.0') and Decimal('1.00') or 1 and True differ."""
    if isinstance(value, Record):
        return ("record", type(value).__name__, value.__dict__.get("id"))
    return (type(value).__name__, repr(value))


class Record:
    """A host record: fields are attributes, links hold the linked record itself."""

    _world = None
    _defaults = {}
    _setting_up = False

    def __init__(self, **fields):
        if not Record._setting_up:
            self._world.record("create", type(self).__name__, tuple((k, exact(v)) for k, v in fields.items()))
        for key, value in self._defaults.items():
            setattr(self, key, value)
        self.__dict__.setdefault("id", None)
        for key, value in fields.items():
            setattr(self, key, value)

    @classmethod
    def create(cls, **fields):
        """Build a record that is already stored (not logged: the test's own setup)."""
        Record._setting_up = True
        try:
            record = cls(**fields)
        finally:
            Record._setting_up = False
        record._store()
        return record

    def _store(self):
        world = self._world
        name = type(self).__name__
        if self.__dict__.get("id") is None:
            world.next_id[name] = world.next_id.get(name, 0) + 1
            self.id = world.next_id[name]
            while any(r is not self and r.__dict__.get("id") == self.id for r in world.records[name]):
                world.next_id[name] += 1
                self.id = world.next_id[name]
        if not any(r is self for r in world.records[name]):
            world.records[name].append(self)

    @property
    def pk(self):
        return self.__dict__.get("id")

    def save(self):
        self._world.record("save", type(self).__name__, self.__dict__.get("id"), self.fields())
        self._store()

    def fields(self):
        return {key: exact(value) for key, value in sorted(self.__dict__.items()) if not key.startswith("_")}

    def __repr__(self):
        return f"<{type(self).__name__} {self.__dict__.get('id')}>"


def _field_value(record, key):
    if key == "pk":
        key = "id"
    if key.endswith("_id") and key not in record.__dict__:
        linked = record.__dict__.get(key[:-3])
        return linked.__dict__.get("id") if isinstance(linked, Record) else None
    return record.__dict__.get(key)


class Manager:
    def __init__(self, cls):
        self.cls = cls

    @property
    def _name(self):
        return self.cls.__name__

    def _stored(self):
        return list(self.cls._world.records[self._name])

    def all(self):
        self.cls._world.record("all", self._name)
        return Query(self.cls, self._stored())

    def get(self, **keywords):
        self.cls._world.record("get", self._name, tuple(keywords.items()))
        (key, value), = keywords.items()
        found = [r for r in self._stored() if _field_value(r, key) == value]
        if not found:
            raise self.cls.DoesNotExist(f"{self._name} matching query does not exist.")
        return found[0]

    def filter(self, **keywords):
        self.cls._world.record("filter", self._name, tuple(keywords.items()))
        found = [r for r in self._stored() if all(_field_value(r, k) == v for k, v in keywords.items())]
        return Query(self.cls, found)


class Query:
    def __init__(self, cls, records):
        self.cls, self.records = cls, records

    def __bool__(self):
        self.cls._world.probe("truth", self.cls.__name__)
        return bool(self.records)

    def __len__(self):
        return len(self.records)

    def __getitem__(self, index):
        self.cls._world.probe("index", self.cls.__name__)
        return self.records[index]

    def __iter__(self):
        world = self.cls._world
        for record in self.records:
            world.record("yield", self.cls.__name__, record.__dict__.get("id"))
            yield record

    def aggregate(self, **keywords):
        (alias, expression), = keywords.items()
        # Django lists an aggregate's filter (None when it has none) among its source expressions.
        (field,) = [source.name for source in expression.get_source_expressions() if source is not None]
        self.cls._world.record("aggregate", self.cls.__name__, alias, type(expression).__name__, field)
        values = [r.__dict__.get(field) for r in self.records if r.__dict__.get(field) is not None]
        return {alias: max(values) if values else None}


class FakeCursor:
    def __init__(self, world):
        self.world = world

    def execute(self, sql, params=None):
        self.world.record("execute", " ".join(sql.split()), list(params or ()))

    def __enter__(self):
        self.world.record("cursor-enter")
        return self

    def __exit__(self, *exc_info):
        self.world.record("cursor-exit", exc_info[0].__name__ if exc_info[0] else None)
        return self.world.exit_answer


class FakeConnection:
    def __init__(self, world):
        self.world = world

    def cursor(self):
        return FakeCursor(self.world)


FIXED_NOW = _datetime.datetime(2026, 3, 14, 15, 9, 26, tzinfo=_datetime.timezone.utc)
LOCAL_ZONE = _datetime.timezone(_datetime.timedelta(hours=-4))


class FakeTimezone:
    """timezone.now and timezone.localtime at a fixed instant, in the shop's zone (UTC-4)."""

    @staticmethod
    def now():
        return FIXED_NOW

    @staticmethod
    def localtime(value=None):
        return (value or FIXED_NOW).astimezone(LOCAL_ZONE)


class FakeDateTimeModule:
    """datetime.datetime.today() at a fixed local time."""

    class datetime(_datetime.datetime):
        @classmethod
        def today(cls):
            return _datetime.datetime(2026, 3, 14, 11, 9, 26)


def shop(world, with_company=True, **company):
    """The record classes of a shop; its company record stored unless `with_company` is false."""
    classes = {
        name: world.model(name)
        for name in (
            "Empresa", "Venta", "VentaAnulada", "DetalleVenta", "IngresoVenta", "DetallePago",
            "DetalleAjusteEspecial", "Tipo_Pago", "Precios", "Producto", "Compra",
        )
    }
    if with_company:
        defaults = dict(valor_cambiario=Decimal("40.00"), concretar_venta_manual=False)
        defaults.update(company)
        classes["Empresa"].create(**defaults)
    return classes
