"""Statements compiled once a process, for the few that a till runs on every step.

Django writes a statement's SQL afresh from its queryset each time it runs. For the statements
every sale runs several times (its sale and products locked, its payments summed, its lines read
for its totals, its totals and debts written, a stock moved), writing the SQL cost more than
running it. Such a statement is written once, as the queryset it is, by a function of its values
(`Statement`, beside the code that runs it: inventarios.locks, inventarios.services). On its first
use on a database it is compiled with stand-ins for those values; from then on the SQL Django
wrote runs with the values in the stand-ins' places, and what comes back goes through Django's own
conversions for its columns (and becomes records through the model's `from_db`). The SQL is the
one the queryset gives, so the statement reads, locks and writes exactly what its queryset does.

What it takes from Django's query layer, which has no public form for a statement compiled once:
a queryset's `query` and its compiler (`get_compiler`, `as_sql`, and for a SELECT `select`,
`klass_info` and `get_converters`), `UpdateQuery` with `add_update_values` for an UPDATE, and
whether the queryset gives whole records (`_iterable_class`). tests/shop/test_statements.py runs every
statement beside its queryset on each database and Django version, and fails when any of them
changes.
"""

from dataclasses import dataclass

from django.db import connection
from django.db.transaction import TransactionManagementError
from django.db.models.query import ModelIterable
from django.db.models.sql.subqueries import UpdateQuery

# A stand-in for each value: integers no key, amount or quantity of the shop takes, so that each
# is found again among the statement's parameters where Django placed it.
STAND_IN = 7_390_000_000_000_001


@dataclass(frozen=True)
class Compiled:
    sql: str
    arguments: tuple  # for each parameter of the SQL: the index of the value it takes, or None for a constant
    constants: tuple  # the constants themselves, where `arguments` says None
    converters: tuple  # for a SELECT: (column, its converters, its expression), Django's own
    field_names: tuple  # for a SELECT of whole records: the attribute each column sets
    preparations: tuple  # for each value, the field that prepares it (an UPDATE's column), or None: as given
    locks: bool = False  # a SELECT ... FOR UPDATE, which only a transaction can hold (SQLite takes none)

    def parameters(self, values):
        prepared = [value if field is None else field.get_db_prep_save(value, connection)
                    for value, field in zip(values, self.preparations)]
        return [self.constants[n] if index is None else prepared[index] for n, index in enumerate(self.arguments)]


def _placed(params, count):
    """Where each of `count` stand-ins went among the compiled parameters, which must hold each once."""
    stand_ins = [STAND_IN + n for n in range(count)]
    arguments = []
    for param in params:
        found = [n for n, stand_in in enumerate(stand_ins) if _is(param, stand_in)]
        arguments.append(found[0] if found else None)
    missing = set(range(count)) - set(arguments)
    if missing:
        raise AssertionError(f"a statement's values {sorted(missing)} were not found among its parameters {params}")
    return tuple(arguments), tuple(None if index is not None else param for param, index in zip(params, arguments))


def _is(param, stand_in):
    # A text column's value is compared as text: its stand-in is the stand-in's digits.
    if isinstance(param, str):
        return param == str(stand_in)
    return not isinstance(param, (bytes, bool)) and param == stand_in


class Statement:
    """A statement written once as `build(*values)`; `shape` tells apart statements of one builder
    whose SQL differs by more than their values (a lock's model, a suffix)."""

    _compiled = {}

    def __init__(self, build, count, *shape, suffix=""):
        self.build, self.count, self.shape, self.suffix = build, count, shape, suffix

    def compiled(self):
        key = (self.build, self.count, self.shape, self.suffix, connection.alias, connection.vendor)
        compiled = self._compiled.get(key)
        if compiled is None:
            compiled = self._compiled[key] = self._compile()
        return compiled

    def _compile(self):
        made = self.build(*self.shape, *(STAND_IN + n for n in range(self.count)))
        if isinstance(made, tuple):  # an update: the records and the columns they get
            queryset, values = made
            query = queryset.query.chain(UpdateQuery)
            query.add_update_values(values)
            sql, params = query.get_compiler(queryset.db).as_sql()
            fields = {STAND_IN + n: None for n in range(self.count)}
            for name, value in values.items():
                if isinstance(value, int) and value in fields:  # a column set to a value, not to an expression
                    fields[value] = queryset.model._meta.get_field(name)
            arguments, constants = _placed(params, self.count)
            return Compiled(sql + self.suffix, arguments, constants, (), (),
                            tuple(fields[STAND_IN + n] for n in range(self.count)))
        compiler = made.query.get_compiler(using=made.db)
        sql, params = compiler.as_sql()
        arguments, constants = _placed(params, self.count)
        columns = [column for column, _, _ in compiler.select]
        converters = tuple((index, tuple(found), expression)
                           for index, (found, expression) in compiler.get_converters(columns).items())
        field_names = ()
        if made._iterable_class is ModelIterable:
            assert not made.query.select_related and compiler.klass_info["model"] is made.model
            field_names = tuple(column.target.attname for column in columns)
            assert field_names == tuple(field.attname for field in made.model._meta.concrete_fields), field_names
        return Compiled(sql + self.suffix, arguments, constants, converters, field_names, (None,) * self.count,
                        locks=bool(made.query.select_for_update) and connection.features.has_select_for_update)

    def rows(self, *values):
        """The rows the SELECT gives for `values`, each column converted as Django converts it."""
        compiled = self.compiled()
        if compiled.locks and connection.get_autocommit():
            # As Django refuses it: outside a transaction the lock would end with the statement.
            raise TransactionManagementError("select_for_update cannot be used outside of a transaction.")
        with connection.cursor() as cursor:
            cursor.execute(compiled.sql, compiled.parameters(values))
            rows = cursor.fetchall()
        if not compiled.converters:
            return rows
        converted = []
        for row in rows:
            row = list(row)
            for index, found, expression in compiled.converters:
                value = row[index]
                for converter in found:
                    value = converter(value, expression, connection)
                row[index] = value
            converted.append(row)
        return converted

    def records(self, model, *values):
        """The records of `model` the SELECT gives for `values`, as Django makes them from a row."""
        names = self.compiled().field_names
        return [model.from_db(connection.alias, names, row) for row in self.rows(*values)]

    def run(self, *values):
        """Runs the UPDATE with `values`; how many rows it wrote."""
        compiled = self.compiled()
        with connection.cursor() as cursor:
            cursor.execute(compiled.sql, compiled.parameters(values))
            return cursor.rowcount
