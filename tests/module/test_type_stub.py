"""The type stub installed with the module: what a type checker tells the shop's code."""

import ast
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import sender_control

ROOT = Path(__file__).resolve().parents[2]
INSTALLED_STUB = Path(sender_control.__file__).with_name("sender_control.pyi")

RECORDS = """
    import sender_control

    class Empresa: ...
    class Venta: ...
    class VentaAnulada: ...
    class DetalleVenta: ...
    class Tipo_Pago: ...
    class Compra: ...

    class DetallePago:
        monto: int = 0

    class PagoCompra: ...
"""

GOOD = RECORDS + """
    sale = Venta()
    numbered: int = sender_control.facturaN(sale, Empresa, Venta, VentaAnulada, DetalleVenta)
    numbered = sender_control.facturaN(instance=sale, Empresa=Empresa, Venta=Venta, VentaAnulada=VentaAnulada,
                                       DetalleVenta=DetalleVenta)
    line: DetallePago = sender_control.pagos_ventas(instance=DetallePago(), Empresa=Empresa)
    local = line.monto + sender_control.concretar_ventas(line, Empresa=Empresa)
    purchase_line: PagoCompra = sender_control.pagos_compras(PagoCompra(), Empresa)
    completed: int = sender_control.concretar_compras(purchase_line)
    places: int = sender_control.decimales_mc(Tipo_Pago)
"""

# Each line marked "# reported" must be one that mypy reports; no other line may be.
BAD = RECORDS + """
    sender_control.decimales_mc(Tipo_Pago=Tipo_Pago)  # reported
    sender_control.concretar_compras(instance=PagoCompra())  # reported
    sender_control.pagos_ventas(DetallePago(), empresa=Empresa)  # reported
    number: str = sender_control.facturaN(Venta(), Empresa, Venta, VentaAnulada, DetalleVenta)  # reported
    paid: int = sender_control.pagos_ventas(DetallePago(), Empresa)  # reported
"""


@pytest.fixture(scope="module")
def mypy_reports(tmp_path_factory):
    """mypy's error lines for each snippet, checked against the stub as installed (not the source tree)."""
    folder = tmp_path_factory.mktemp("snippets")
    for name, text in {"good": GOOD, "bad": BAD}.items():
        (folder / f"{name}.py").write_text(textwrap.dedent(text))
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir", str(folder / "cache"),
         "good.py", "bad.py"],
        cwd=folder, capture_output=True, text=True,
    )
    assert "error" not in run.stderr, run.stderr
    reports = {"good": set(), "bad": set()}
    for line in run.stdout.splitlines():
        file, _, rest = line.partition(":")
        if " error: " in rest:
            reports[Path(file).stem].add(int(rest.split(":")[0]))
    return reports, run.stdout


def test_the_stub_is_installed_beside_the_module():
    assert INSTALLED_STUB.read_text() == (ROOT / "sender_control.pyi").read_text()


def test_correct_calls_pass_the_type_check(mypy_reports):
    reports, output = mypy_reports
    assert reports["good"] == set(), output


def test_wrong_calls_are_reported(mypy_reports):
    reports, output = mypy_reports
    lines = textwrap.dedent(BAD).splitlines()
    expected = {number for number, text in enumerate(lines, start=1) if text.endswith("# reported")}
    assert reports["bad"] == expected, output


class Probe:
    """A record or record class that the module may bind but never gets any further with."""

    def __getattr__(self, name):
        raise LookupError(name)


def stub_signatures():
    tree = ast.parse(INSTALLED_STUB.read_text())
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            yield node.name, [a.arg for a in node.args.posonlyargs], [a.arg for a in node.args.args]


def test_the_stub_names_every_function_of_the_module():
    functions = {name for name, value in vars(sender_control).items()
                 if type(value).__name__ == "builtin_function_or_method" and value.__module__ == "sender_control"}
    assert {name for name, _, _ in stub_signatures()} == functions


@pytest.mark.parametrize("name, positional, keywords", [pytest.param(*s, id=s[0]) for s in stub_signatures()])
def test_the_module_binds_the_stubs_parameter_names(name, positional, keywords):
    call = getattr(sender_control, name)
    try:
        call(*[Probe() for _ in positional], **{keyword: Probe() for keyword in keywords})
    except TypeError as error:
        # Binding refusals name the function; what it does with a probe once bound is no concern here.
        assert f"{name}()" not in str(error), f"the module refuses the stub's parameters: {error}"
    except Exception:
        pass
