"""Loading the module, its namespace, its function table and its argument binding."""

import importlib
import os
import re
import shutil
import subprocess
import sys
import textwrap
import types
from pathlib import Path

import pytest

import sender_control
from support.checks import assert_traced, exported_symbols, trace_entries, trace_entry

FUNCTIONS = [
    "facturaN", "pagos_ventas", "concretar_ventas", "update_stocks_del", "ventas_anulada_del",
    "pagos_compras", "concretar_compras", "update_stocks_compra_del", "precio_cotizas", "decimales_mc",
    "monedas_cambiaria", "moneda_cambiaria_compras", "precios_productos", "post_productos",
]

NAMESPACE = [
    "__builtins__", "models", "Count", "Sum", "F", "Max", "locale", "intcomma", "render", "HttpResponse",
    "connection", "timezone", "datetime", "decimal", "validate_control", "Http404", *FUNCTIONS, "__test__",
]

PARAMETERS = {
    "facturaN": ["instance", "Empresa", "Venta", "VentaAnulada", "DetalleVenta"],
    "pagos_ventas": ["instance", "Empresa"],
    "concretar_ventas": ["instance", "Empresa"],
    "update_stocks_del": ["instance", "DetalleAjusteEspecial"],
    "ventas_anulada_del": ["instance", "Venta", "VentaAnulada", "Empresa", "IngresoVenta", "DetalleVenta", "DetallePago"],
    "pagos_compras": ["instance", "Empresa"],
    "update_stocks_compra_del": ["instance", "DetalleAjusteEspecial"],
    "precio_cotizas": ["instance", "Empresa"],
    "monedas_cambiaria": ["instance", "Empresa", "Tipo_Pago"],
    "moneda_cambiaria_compras": ["instance", "Empresa"],
    "precios_productos": ["instance", "Empresa"],
    "post_productos": ["instance", "Precios"],
}



def test_exports_only_the_initialisation_entry():
    assert exported_symbols(sender_control.__file__) == ["PyInit_sender_control"]


def test_namespace_holds_its_names_in_load_order():
    names = [name for name in vars(sender_control) if name in NAMESPACE]
    assert names == NAMESPACE
    assert sender_control.__builtins__ is importlib.import_module("builtins")
    assert sender_control.__test__ == {}
    assert sender_control.__doc__ is None


def test_host_services_are_the_hosts_own():
    import datetime
    import decimal
    import locale

    from django.db import connection, models
    from django.db.models import Max
    from django.http import Http404
    from django.utils import timezone
    from inventarios.validators import validate_control

    for name, value in dict(models=models, Max=Max, connection=connection, timezone=timezone, datetime=datetime,
                            decimal=decimal, locale=locale, validate_control=validate_control, Http404=Http404).items():
        assert getattr(sender_control, name) is value, name


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_are_built_ins_of_the_module_without_doc_text(name):
    function = getattr(sender_control, name)
    assert isinstance(function, types.BuiltinFunctionType)
    assert function.__name__ == name
    assert function.__module__ == "sender_control"
    assert function.__doc__ is None


def test_importing_twice_yields_the_same_module():
    assert importlib.import_module("sender_control") is sender_control
    import sender_control as again

    assert again is sender_control


class Anything:
    """An argument no function can use: every call on it fails inside the function."""


ARITY = "{}() takes exactly {} positional arguments ({} given)"

BINDING_ERRORS = [
    ("facturaN", (), dict(instance=1, Empresa=2), ARITY.format("facturaN", 5, 2)),
    ("facturaN", (1, 2, 3), dict(VentaAnulada=4), ARITY.format("facturaN", 5, 4)),
    ("facturaN", (1, 2, 3, 4, 5, 6), {}, ARITY.format("facturaN", 5, 6)),
    ("pagos_ventas", (1,), {}, ARITY.format("pagos_ventas", 2, 1)),
    ("pagos_ventas", (1, 2, 3), {}, ARITY.format("pagos_ventas", 2, 3)),
    ("pagos_ventas", (), {}, ARITY.format("pagos_ventas", 2, 0)),
    ("pagos_ventas", (1, 2), dict(Empresa=3), "pagos_ventas() got multiple values for keyword argument 'Empresa'"),
    ("pagos_ventas", (1, 2), dict(instance=3), "pagos_ventas() got multiple values for keyword argument 'instance'"),
    ("pagos_ventas", (1, 2), dict(cliente=3), "pagos_ventas() got an unexpected keyword argument 'cliente'"),
    ("pagos_ventas", (1,), dict(Empresa=2, cliente=3), "pagos_ventas() got an unexpected keyword argument 'cliente'"),
    # a missing parameter is reported before a stray keyword
    ("pagos_ventas", (1,), dict(cliente=3), ARITY.format("pagos_ventas", 2, 1)),
    ("ventas_anulada_del", (1, 2, 3), dict(Empresa=4, DetallePago=7), ARITY.format("ventas_anulada_del", 7, 4)),
    ("monedas_cambiaria", (), dict(instance=1, Empresa=2, Tipo_Pago=3, tipo_pago=4),
     "monedas_cambiaria() got an unexpected keyword argument 'tipo_pago'"),
]


@pytest.mark.parametrize("name, args, kwargs, message", BINDING_ERRORS)
def test_binding_errors_carry_the_hosts_messages_and_a_trace_entry(name, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        getattr(sender_control, name)(*args, **kwargs)
    assert str(caught.value) == message
    assert_traced(caught.value, name)


def test_a_trace_entry_names_the_line_of_the_failing_step():
    # a missing argument: the entry's line is the one that reports the missing parameter
    with pytest.raises(TypeError) as caught:
        sender_control.pagos_ventas(1)
    name, filename, line = trace_entries(caught.value)[-1]
    source = (Path(__file__).resolve().parents[2] / filename).read_text().splitlines()
    assert name == "sender_control.pagos_ventas" and "wrong_count(" in source[line - 1]


@pytest.mark.parametrize("name", sorted(PARAMETERS))
def test_every_parameter_is_required(name):
    parameters = PARAMETERS[name]
    for missing in range(len(parameters)):
        kwargs = {p: Anything() for i, p in enumerate(parameters) if i != missing}
        with pytest.raises(TypeError) as caught:
            getattr(sender_control, name)(**kwargs)
        assert str(caught.value) == ARITY.format(name, len(parameters), missing)


@pytest.mark.parametrize("name", ["concretar_compras", "decimales_mc"])
def test_one_argument_functions_are_checked_by_the_host(name):
    function = getattr(sender_control, name)
    for call in (lambda: function(), lambda: function(1, 2), lambda: function(Tipo_Pago=1), lambda: function(instance=1)):
        with pytest.raises(TypeError) as caught:
            call()
        # rejected before the function runs: the innermost entry is the caller's, not ours
        assert not trace_entry(caught.value)[0].startswith("sender_control.")


def test_positional_keyword_and_mixed_calls_are_the_same_call(world):
    from support.fakehost import shop

    outcomes = []
    for form in ("positional", "keyword", "mixed"):
        classes = shop(world)
        sale = classes["Venta"].create(deuda=0, documento="Factura")
        line = classes["DetallePago"].create(venta=sale)
        values = [line, classes["Empresa"]]
        if form == "positional":
            result = sender_control.concretar_ventas(*values)
        elif form == "keyword":
            result = sender_control.concretar_ventas(Empresa=values[1], instance=values[0])
        else:
            result = sender_control.concretar_ventas(values[0], Empresa=values[1])
        outcomes.append((result, sale.concretada))
    assert outcomes == [(1, True)] * 3


def test_invoice_numbering_binds_five_arguments_every_way():
    values = [Anything() for _ in range(5)]
    names = PARAMETERS["facturaN"]
    calls = [
        lambda: sender_control.facturaN(*values),
        lambda: sender_control.facturaN(**dict(zip(names, values))),
        lambda: sender_control.facturaN(values[0], values[1], **dict(zip(names[2:], values[2:]))),
    ]
    seen = set()
    for call in calls:
        with pytest.raises(Exception) as caught:
            call()
        assert_traced(caught.value, "facturaN")
        seen.add((type(caught.value), str(caught.value)))
    assert len(seen) == 1


LOAD_SCRIPT = textwrap.dedent(
    """
    import os, sys, traceback
    sys.path[:] = [p for p in sys.path if not p.rstrip("/").endswith("/host")]
    try:
        import sender_control
    except ImportError as error:
        entries = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
        print("first:", type(error).__name__, "init sender_control" in entries, "sender_control" in sys.modules)
    else:
        print("first: loaded")
    expected = os.environ.get("SENDER_CONTROL_EXPECT")
    spec = __import__("importlib.util").util.find_spec("sender_control")
    assert not expected or spec.origin.startswith(expected), spec.origin
    package = os.path.join(sys.argv[1], "inventarios")
    os.makedirs(package)
    open(os.path.join(package, "__init__.py"), "w").close()
    with open(os.path.join(package, "validators.py"), "w") as f:
        f.write(sys.argv[2])
    sys.path.insert(0, sys.argv[1])
    try:
        import sender_control
    except ImportError as error:
        print("second:", type(error).__name__, error, "sender_control" in sys.modules)
    else:
        print("second: loaded", callable(sender_control.facturaN), sender_control is sys.modules["sender_control"])
    """
)


def run_load_script(tmp_path, validators_source):
    # PYTHONPATH stays: under make sanitize it names the instrumented build, which must be the one loaded.
    env = {k: v for k, v in os.environ.items() if k != "DJANGO_SETTINGS_MODULE"}
    result = subprocess.run(
        [sys.executable, "-c", LOAD_SCRIPT, str(tmp_path), validators_source],
        capture_output=True, text=True, env=env, cwd=tmp_path, timeout=120,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


def test_a_failed_load_leaves_nothing_behind_and_a_later_import_starts_afresh(tmp_path):
    lines = run_load_script(tmp_path, "def validate_control(value):\n    pass\n")
    assert lines == ["first: ModuleNotFoundError True False", "second: loaded True True"]


def test_a_host_module_that_lacks_a_name_cannot_load_the_module(tmp_path):
    lines = run_load_script(tmp_path, "other = 1\n")
    assert lines[1] == "second: ImportError cannot import name validate_control False"


# --- a second interpreter in the process ------------------------------------------------------

# Imports sender_control in a sub-interpreter, before or after the main interpreter loaded it, with
# one of the interpreter's own facilities: "legacy" (_testcapi.run_in_subinterp: the sub-interpreter
# shares the main one's lock and may load single-phase modules, as WSGI servers' sub-interpreters
# do) or "interpreters" (the interpreters module: from 3.12 an isolated sub-interpreter).
SUBINTERPRETER_SCRIPT = textwrap.dedent(
    """
    import os, sys
    order, facility, folder, code = sys.argv[1:5]
    package = os.path.join(folder, "inventarios")
    os.makedirs(package)
    open(os.path.join(package, "__init__.py"), "w").close()
    with open(os.path.join(package, "validators.py"), "w") as f:
        f.write("def validate_control(value):\\n    pass\\n")
    sys.path.insert(0, folder)

    def main_interpreter_works():
        import sender_control
        try:
            sender_control.pagos_ventas()
        except TypeError as error:
            return sender_control is sys.modules["sender_control"] and "takes exactly 2" in str(error)

    if order == "main-first":
        assert main_interpreter_works()
    read_end, write_end = os.pipe()
    code = code.replace("WRITE_END", str(write_end))
    if facility == "legacy":
        import _testcapi
        assert _testcapi.run_in_subinterp(code) == 0
    else:
        try:
            import _interpreters as interpreters
        except ImportError:
            import _xxsubinterpreters as interpreters
        interpreter = interpreters.create()
        interpreters.run_string(interpreter, code)
        interpreters.destroy(interpreter)
    os.close(write_end)
    print(os.read(read_end, 65536).decode())
    print("main works" if main_interpreter_works() else "main broken")
    """
)

# What runs in the sub-interpreter: two imports, and whether either left an entry in sys.modules.
SUBINTERPRETER_CODE = textwrap.dedent(
    """
    import os, sys, traceback
    outcomes = []
    for attempt in range(2):
        try:
            import sender_control
            outcomes.append("loaded")
        except ImportError as error:
            innermost = traceback.extract_tb(error.__traceback__)[-1].name
            outcomes.append(str(error) + ("|traced" if innermost == "init sender_control" else "|untraced"))
    outcomes.append("in sys.modules" if "sender_control" in sys.modules else "not in sys.modules")
    os.write(WRITE_END, "\\n".join(outcomes).encode())
    """
)

REFUSAL = "sender_control can only be loaded in the main interpreter of a process, not in a sub-interpreter"

# Where the interpreter itself refuses before the module is asked, in its own words: an isolated
# sub-interpreter (the interpreters module's default from 3.12) refuses a module that is initialised
# in a single phase once the main interpreter holds it, and from 3.13 whether it does or not.
INTERPRETER_REFUSAL = "module sender_control does not support loading in subinterpreters"


def interpreter_refuses(facility, order):
    if facility != "interpreters":
        return False
    return sys.version_info >= (3, 13) or (sys.version_info >= (3, 12) and order == "main-first")


@pytest.mark.parametrize("facility", ["legacy", "interpreters"])
@pytest.mark.parametrize("order", ["main-first", "sub-first"])
def test_a_sub_interpreter_cannot_load_the_module_and_the_main_one_keeps_it(tmp_path, order, facility):
    env = {k: v for k, v in os.environ.items() if k != "DJANGO_SETTINGS_MODULE"}
    result = subprocess.run([sys.executable, "-c", SUBINTERPRETER_SCRIPT, order, facility, str(tmp_path),
                             SUBINTERPRETER_CODE],
                            capture_output=True, text=True, env=env, cwd=tmp_path, timeout=120)
    assert result.returncode == 0, result.stderr
    refusal = f"{INTERPRETER_REFUSAL}|untraced" if interpreter_refuses(facility, order) else f"{REFUSAL}|traced"
    # refused every time, nothing left behind in either interpreter, and the main one loads and works
    assert result.stdout.splitlines() == [refusal, refusal, "not in sys.modules", "main works"]


# --- the version warning --------------------------------------------------------------------

# make test-pythons hands each version the build made for the next older one it tested.
OLDER_BUILD = os.environ.get("SENDER_CONTROL_OLDER_BUILD")

VERSION_SCRIPT = textwrap.dedent(
    """
    import sys, traceback, warnings
    sys.path.insert(0, sys.argv[1])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter(sys.argv[2], RuntimeWarning)
        try:
            import sender_control
        except RuntimeWarning as error:
            names = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
            print("failed:", error, names[-1], "sender_control" in sys.modules)
        else:
            print("loaded:", sender_control.__file__ == sys.argv[3], callable(sender_control.facturaN))
    for warning in caught:
        print("warning:", warning.category.__name__, warning.message)
    """
)


@pytest.mark.skipif(not OLDER_BUILD, reason="needs the build for an older version (make test-pythons)")
@pytest.mark.parametrize("action", ["always", "error"])
def test_a_build_for_another_version_warns_and_loads_unless_the_warning_is_an_error(tmp_path, action):
    built_for = re.search(r"cpython-3(\d+)-", os.path.basename(OLDER_BUILD)).group(1)
    copy = tmp_path / "build" / "sender_control.so"
    copy.parent.mkdir()
    shutil.copy(OLDER_BUILD, copy)
    (tmp_path / "inventarios").mkdir()
    (tmp_path / "inventarios" / "__init__.py").write_text("")
    (tmp_path / "inventarios" / "validators.py").write_text("def validate_control(value):\n    pass\n")
    env = {k: v for k, v in os.environ.items() if k not in ("DJANGO_SETTINGS_MODULE", "PYTHONPATH")}
    env["PYTHONPATH"] = str(tmp_path)
    result = subprocess.run([sys.executable, "-c", VERSION_SCRIPT, str(copy.parent), action, str(copy)],
                            capture_output=True, text=True, env=env, cwd=tmp_path, timeout=120)
    assert result.returncode == 0, result.stderr
    message = (f"compiletime version 3.{built_for} of module 'sender_control' does not match runtime version "
               f"{sys.version_info.major}.{sys.version_info.minor}")
    if action == "error":
        assert result.stdout.splitlines() == [f"failed: {message} init sender_control False"]
    else:
        assert result.stdout.splitlines() == ["loaded: True True", f"warning: RuntimeWarning {message}"]
