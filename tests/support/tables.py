"""Case tables run by pytest: each row a named tuple whose first field, `id`, names the case."""

import pytest


def parametrized(rows):
    """One test a row of `rows`, named by the row's id; the row's other fields are the test's
    arguments of the same names."""
    fields = rows[0]._fields[1:]
    return pytest.mark.parametrize(fields, [row[1:] for row in rows], ids=[row.id for row in rows])
