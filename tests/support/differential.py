"""Runs the native module and its plain-Python rendering on the same records and compares.

`compare(function, build)` builds a fresh fake world twice with `build(world)`, which returns
the call's arguments, calls the function of each implementation on its own world, and asserts
that both give the same result (or the same exception type), leave every record with the same
field values and types, and asked the host for the same operations in the same order.
"""

import contextlib

import sender_control
import sender_control_ref
from sender_control_ref import numbering, pricing, purchase_settlement, sales_settlement, voiding

from support.fakehost import FakeConnection, FakeDateTimeModule, FakeTimezone, World, exact

REFERENCE_MODULES = (numbering, pricing, purchase_settlement, sales_settlement, voiding)


@contextlib.contextmanager
def namespace(**names):
    """Rebinds names in the module's namespace and in the rendering's, for one call."""
    targets = [sender_control, *REFERENCE_MODULES]
    saved = [(target, name, target.__dict__.get(name, _MISSING)) for target in targets for name in names]
    try:
        for target in targets:
            for name, value in names.items():
                setattr(target, name, value)
        yield
    finally:
        for target, name, value in saved:
            if value is _MISSING:
                delattr(target, name)
            else:
                setattr(target, name, value)


_MISSING = object()


def _plain(value):
    if isinstance(value, tuple):
        return tuple(_plain(v) for v in value)
    if isinstance(value, list):
        return [_plain(v) for v in value]
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    if isinstance(value, (str, type(None))):
        return value
    return exact(value)


def outcome(implementation, function, build):
    world = World()
    arguments = build(world)
    names = dict(connection=FakeConnection(world), timezone=FakeTimezone, datetime=FakeDateTimeModule)
    raised = None
    with namespace(**names):
        try:
            result = ("result", exact(getattr(implementation, function)(*arguments)))
        except Exception as error:  # the exception type is part of what must agree
            result, raised = ("error", type(error).__name__), error
    return {"result": result, "records": world.snapshot(), "log": _plain(world.log), "error": raised}


def compare(function, build):
    """Asserts that both implementations agree; returns the native outcome (its `error` is the
    exception the native call raised, or None) for further checks."""
    native = outcome(sender_control, function, build)
    reference = outcome(sender_control_ref, function, build)
    assert native["result"] == reference["result"]
    assert native["records"] == reference["records"]
    assert native["log"] == reference["log"]
    return native
