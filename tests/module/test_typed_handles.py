"""A record and a record class are different C++ types in the module: the compiler refuses one
where the other is meant.

Each case is one statement put into a small translation unit that includes the module's own
headers and is run through the compiler that builds the module. The statement that uses each
handle as it is meant must compile, so that the refusals below are the compiler's answer to
the statement, not to a broken include path; each refusal must be reported on the statement's
own line. The module's function table, compiled with two of a row's parameters swapped, must be
refused too: the binding hands each argument in as the handle the function's parameter names.
"""

import os
import shutil
import subprocess
import sysconfig
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
COMPILER = os.environ.get("CXX") or shutil.which("g++")

PREAMBLE = """\
#include "host/fields.hpp"
#include "host/ops.hpp"
#include "numbering/numbering.hpp"
#include "pricing/pricing.hpp"
#include "sales_settlement/sales_settlement.hpp"

using namespace fields;

host::Owned statement(const host::Record& instance, const host::RecordClass& companies)
{
"""
STATEMENT_LINE = PREAMBLE.count("\n") + 1
CLOSING = "\n    return host::none();\n}\n"

# The statements that use each handle as it is meant: a function's arguments in order, a class
# asked for its records, a record's field read, written and saved, a link followed, a record
# handed on as a plain value.
MEANT = """\
    host::Owned settled = sales_settlement::pagos_ventas(instance, companies);
    host::Record company = host::first_record(companies);
    host::Owned rate = host::get(company, Empresa::valor_cambiario);
    host::set(instance, DetallePago::monto, rate);
    host::Record sale = host::link(instance, DetallePago::venta);
    host::save(sale);
    host::Owned same = host::is_true(host::get(sale, Venta::concretada)) ? instance.share() : company.share();
    host::Owned entries = host::filter(companies, host::Keywords{"pk"}, host::get(sale, Venta::id));
    host::Record moved = std::move(company);
"""

REFUSED = {
    "the payment line and the companies swapped": "sales_settlement::pagos_ventas(companies, instance);",
    "a record class where the sale is meant": "numbering::facturaN(companies, companies, companies, companies, companies);",
    "a record where the payment types are meant": "pricing::decimales_mc(instance);",
    "a record asked for the first of its class": "host::first_record(instance);",
    "a record asked for its records": "host::filter(instance, host::Keywords{\"pk\"}, host::none());",
    "a record asked to make one": "host::create(instance, host::Keywords{\"pk\"}, {Py_None});",
    "a record fetched by key from a record": "host::fetch_by_key(instance, host::none());",
    "a field read from a class": "host::get(companies, Empresa::valor_cambiario);",
    "a field written on a class": "host::set(companies, Empresa::valor_cambiario, host::none());",
    "a class saved": "host::save(companies);",
    "a link followed from a class": "host::link(companies, DetallePago::venta);",
    "a record copied": "host::Record copy = instance;",
    "a class copied": "host::RecordClass copy = companies;",
    "a plain object taken for a record": "host::Record made{host::none()};",
    "a plain pointer taken for a class": "host::RecordClass made{Py_None};",
}


def compile_source(name, text, tmp_path):
    """Runs the compiler over `text` as the file `name`, with the module's include paths."""
    source = tmp_path / name
    source.write_text(text)
    include = sysconfig.get_paths()["include"]
    command = [COMPILER, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", "-fno-diagnostics-color",
               f"-I{ROOT / 'src'}", f"-I{include}", str(source)]
    return subprocess.run(command, capture_output=True, text=True)


def compile_statement(statement, tmp_path):
    return compile_source("statement.cpp", PREAMBLE + statement + CLOSING, tmp_path)


needs_compiler = pytest.mark.skipif(COMPILER is None, reason="no C++ compiler on this machine")


@needs_compiler
def test_each_handle_used_as_it_is_meant_compiles(tmp_path):
    compiled = compile_statement(MEANT, tmp_path)
    assert compiled.returncode == 0, compiled.stderr


@needs_compiler
@pytest.mark.parametrize("statement", list(REFUSED.values()), ids=list(REFUSED))
def test_the_compiler_refuses_one_handle_for_the_other(statement, tmp_path):
    compiled = compile_statement(f"    {statement}", tmp_path)
    assert compiled.returncode != 0
    assert f"statement.cpp:{STATEMENT_LINE}:" in compiled.stderr, compiled.stderr
    assert "error:" in compiled.stderr



@needs_compiler
def test_the_function_table_names_each_parameter_as_the_function_takes_it(tmp_path):
    table = (ROOT / "src/module/functions.cpp").read_text()
    row = '("pagos_ventas", instance, companies)'
    assert table.count(row) == 1
    assert compile_source("functions.cpp", table, tmp_path).returncode == 0
    swapped = compile_source("functions.cpp", table.replace(row, '("pagos_ventas", companies, instance)'), tmp_path)
    assert swapped.returncode != 0
    assert "each parameter a record or a record class, as the function takes it" in swapped.stderr
