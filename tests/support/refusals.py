"""What the tests ask of a refusal: its code, never a fragment of its Spanish text."""

import contextlib

import pytest


@contextlib.contextmanager
def refused(code, exception=Exception):
    """Expects the block to raise `exception` holding the refusal `code` (one of several, for a
    ValidationError that refuses several fields); yields pytest's ExceptionInfo."""
    from inventarios.refusals import codes_of

    with pytest.raises(exception) as caught:
        yield caught
    assert code in codes_of(caught.value), (codes_of(caught.value), str(caught.value))


def line(code, **values):
    """The line a page shows for the refusal `code` filled with `values`, as the table words it."""
    from inventarios.refusals import text

    return text(code, **values)
