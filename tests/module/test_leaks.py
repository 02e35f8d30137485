"""No path through a function, and no load of the module, keeps a reference or memory it should have given back."""

import ctypes
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import sender_control
from support.checks import resident_memory_tells
from support.differential import namespace
from support.leakcheck import assert_no_leak
from support.paths import ALL_PATHS, FAKE_NAMES, Replay

TESTS = Path(__file__).resolve().parents[1]  # where support is imported from


@pytest.fixture(scope="module", autouse=True)
def fake_names():
    with namespace(**FAKE_NAMES):
        yield


@pytest.mark.parametrize("function, path", ALL_PATHS, ids=[f"{f}:{p}" for f, p in ALL_PATHS])
def test_every_path_gives_back_what_it_takes(function, path):
    replay = Replay(function, path)
    # the records, classes, field values and faults of the world, and the module's own names
    watched = replay.involved() + list(vars(sender_control).values())
    assert_no_leak(replay.call, watched, rounds=400)


def test_argument_binding_errors():
    values = [object(), object()]
    calls = [
        lambda: sender_control.pagos_ventas(values[0]),
        lambda: sender_control.pagos_ventas(*values, Empresa=values[1]),
        lambda: sender_control.pagos_ventas(*values, cliente=values[1]),
        lambda: sender_control.facturaN(instance=values[0], Empresa=values[1]),
        lambda: sender_control.concretar_compras(values[0], values[1]),
        lambda: sender_control.decimales_mc(Tipo_Pago=values[0]),
    ]

    def call():
        for each in calls:
            try:
                each()
            except TypeError:
                pass

    assert_no_leak(call, values)


# --- the harness itself: each of its measures catches the leak it is there for ---------------

KEPT = []


def keeps_a_reference(record):
    """What a native function that forgets to give back a reference does."""
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(record))


def keeps_a_temporary(record):
    """A native function that forgets a text it made: untracked by the collector on every version
    (a Decimal is tracked from 3.13 on)."""
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(str(id(record)) + "-kept"))


def keeps_a_list(record):
    KEPT.append([record.id])


@pytest.mark.parametrize(
    "stand_in, message",
    [(keeps_a_reference, "reference counts changed"), (keeps_a_list, "live objects went"),
     (keeps_a_temporary, "memory grew")],
    ids=["reference", "container", "temporary"],
)
def test_the_harness_catches_a_leaking_stand_in(stand_in, message):
    record = Replay("concretar_ventas", "completed").arguments[0]
    with pytest.raises(AssertionError, match=message):
        assert_no_leak(lambda: stand_in(record), [record], rounds=400)


# --- loading the module -------------------------------------------------------------------

# Loads `name` again and again in a fresh interpreter, each time after taking it out of
# sys.modules, under the same harness; prints "clean" or what grew, and how far the resident
# memory went over all the loads.
LOAD_SCRIPT = textwrap.dedent(
    """
    import importlib, importlib.util, os, sys
    name, expected, loads = sys.argv[1], sys.argv[2], int(sys.argv[3])
    sys.path[:] = [p for p in sys.path if not p.rstrip("/").endswith("/host")]
    sys.path[:0] = sys.argv[4:]
    from support.leakcheck import assert_no_leak

    def resident():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    def load():
        sys.modules.pop(name, None)
        try:
            importlib.import_module(name)
            outcome = "loaded"
        except ImportError:
            outcome = "failed"
            assert name not in sys.modules
        assert outcome == expected, outcome

    load()
    # under make sanitize the instrumented build, not the installed one
    expected_build = os.environ.get("SENDER_CONTROL_EXPECT")
    origin = importlib.util.find_spec(name).origin
    assert name != "sender_control" or not expected_build or origin.startswith(expected_build), origin
    import builtins, datetime, decimal, locale
    import django.db, django.db.models, django.http, django.utils.timezone
    host = [builtins, datetime, decimal, locale, django.db, django.db.models, django.db.connection, django.http,
            django.utils.timezone, django.db.models.Max]
    if "inventarios.validators" in sys.modules:
        host.append(sys.modules["inventarios.validators"].validate_control)
    before = resident()
    try:
        assert_no_leak(load, host, rounds=loads, bytes_per_call=16, settling=64 * 1024)
        verdict = "clean"
    except AssertionError as error:
        verdict = str(error).splitlines()[0]
    print(verdict)
    print(resident() - before)
    """
)


def run_loads(tmp_path, name, expected, validators=None, loads=400, extra_path=()):
    folders = [str(TESTS), *extra_path]
    if validators is not None:
        package = tmp_path / "inventarios"
        package.mkdir()
        (package / "__init__.py").write_text("")
        (package / "validators.py").write_text(validators)
        folders.append(str(tmp_path))
    env = {k: v for k, v in os.environ.items() if k != "DJANGO_SETTINGS_MODULE"}
    result = subprocess.run([sys.executable, "-c", LOAD_SCRIPT, name, expected, str(loads), *folders],
                            capture_output=True, text=True, env=env, cwd=tmp_path, timeout=600)
    assert result.returncode == 0, result.stderr
    verdict, grown = result.stdout.splitlines()
    return verdict, int(grown)


VALIDATORS = "def validate_control(value):\n    pass\n"


@pytest.mark.parametrize("validators, expected", [(None, "failed"), (VALIDATORS, "loaded")],
                         ids=["host-lacks-validators", "loaded"])
def test_loading_again_and_again_leaks_nothing(tmp_path, validators, expected):
    verdict, grown = run_loads(tmp_path, "sender_control", expected, validators)
    assert verdict == "clean"
    # Resident memory over the loads: memory a load kept outside the interpreter's objects shows
    # only here. Under the sanitizer it says nothing (freed memory is held back), so it is not read.
    if resident_memory_tells():
        assert grown < 4 * 1024 * 1024, grown


LEAKING_LOADER = """
import ctypes, decimal
# keeps a reference to a host module it imported, then fails like a host that lacks a name
ctypes.pythonapi.Py_IncRef(ctypes.py_object(decimal))
raise ImportError("cannot import name validate_control")
"""


def test_the_load_harness_catches_a_leaking_stand_in(tmp_path):
    (tmp_path / "leaky_loader.py").write_text(LEAKING_LOADER)
    verdict, _ = run_loads(tmp_path, "leaky_loader", "failed", extra_path=[str(tmp_path)])
    assert verdict.startswith("reference counts changed")
