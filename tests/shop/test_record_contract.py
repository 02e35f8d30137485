"""The record contract as Django's system checks see it: the same list the extension is compiled
against, the reference shop holding it, and a copy of the shop's models broken in each way a
shop of one's own can get it wrong, with the report each gives."""

import re
import sys
import types
from pathlib import Path

import pytest
from django.apps import apps
from django.core.management import call_command
from django.db import models
from django.db.migrations.state import ModelState, ProjectState

from sender_control_checks import checks
from sender_control_checks.contract import BY_NAME, FUNCTIONS, RECORDS, TABLES

ROOT = Path(__file__).resolve().parents[2]


def compiled_fields():
    """Each record namespace of src/host/fields.hpp with the field names it brings in."""
    text = (ROOT / "src/host/fields.hpp").read_text()
    spaces = {}
    for name, body in re.findall(r"^namespace (\w+) \{\n(.*?)^\}", text, re.M | re.S):
        if name in ("fields", "detail", "document_kind"):
            continue
        names = set(re.findall(r"detail::(\w+)", body))
        for included in re.findall(r"using namespace (\w+);", body):
            names |= spaces[included]
        spaces[name] = names
    spaces.pop("stock_line")  # what sale and purchase lines share, not a record of its own
    return spaces


def contract_fields():
    spaces = {}
    for record in RECORDS:
        names = {field.name for field in record.fields}
        if record.extends:
            names |= {field.name for field in BY_NAME[record.extends].fields}
        spaces[record.name] = names
    return spaces


def test_the_contract_names_the_fields_the_module_is_compiled_against():
    import sender_control

    assert contract_fields() == compiled_fields()
    functions = [name for name, value in vars(sender_control).items() if type(value).__name__ == "builtin_function_or_method"]
    assert list(FUNCTIONS) == functions


def test_the_contract_names_the_tables_and_columns_of_the_copy_statements():
    source = (ROOT / "src/voiding/ventas_anulada_del.cpp").read_text()
    sql = "".join(re.findall(r'^\s*"([^"]*)"', source, re.M))
    used = {}
    for table, columns in re.findall(r"INSERT INTO (\w+) \(([^)]*)\)", sql):
        used.setdefault(table, set()).update(re.findall(r"\w+", columns))
    for columns, table, where in re.findall(r"SELECT ([\w, ]+?) FROM (\w+)(?: WHERE (\w+))?", sql):
        used.setdefault(table, set()).update(re.findall(r"\w+", columns), [where] if where else [])
    assert used == {table.name: set(table.columns) for table in TABLES}


# Django 6 runs the database's own checks too (a Z report's figures are a JSON field), so the
# check reaches the test database.
@pytest.mark.django_db
def test_the_reference_shop_holds_the_contract(capsys):
    assert checks.contract_errors() == []
    call_command("check")
    assert "no issues" in capsys.readouterr().out


def copy_of_the_models():
    """The project's models as migrations see them, to break before rendering them anew."""
    return ProjectState.from_apps(apps)


def drop_field(model, name):
    def change(state):
        state.models["inventarios", model].fields.pop(name)
    return change


def set_field(model, name, field):
    def change(state):
        state.models["inventarios", model].fields[name] = field
    return change


def set_table(model, table):
    def change(state):
        state.models["inventarios", model].options["db_table"] = table
    return change


def drop_model(model):
    def change(state):
        state.models.pop(("inventarios", model))
    return change


def rename_model(model, new_name):
    def change(state):
        moved = state.models.pop(("inventarios", model))
        moved.name = new_name
        state.models["inventarios", new_name.lower()] = moved
    return change


def stand_alone_stock_line(state):
    """IngresoVenta as a table of its own with the sale line's fields, not extending it."""
    line = state.models["inventarios", "detalleventa"]
    fields = [("id", models.BigAutoField(primary_key=True))]
    for name, field in line.fields.items():
        if name != "id":
            copied = field.clone()
            if copied.is_relation:
                copied.remote_field.related_name = "+"
            fields.append((name, copied))
    state.models["inventarios", "ingresoventa"] = ModelState("inventarios", "IngresoVenta", fields)


BROKEN = {
    "a field missing": (
        [drop_field("venta", "deuda")], None,
        [("sender_control.E002", "inventarios.Venta", "Venta.deuda", "pagos_ventas, concretar_ventas")]),
    "a float where the module computes with decimals": (
        [set_field("empresa", "valor_cambiario", models.FloatField(default=0))], None,
        [("sender_control.E003", "inventarios.Empresa.valor_cambiario", "is a FloatField;",
          "pagos_ventas, pagos_compras, precio_cotizas, monedas_cambiaria, moneda_cambiaria_compras, "
          "precios_productos")]),
    "a whole number where the stock is a decimal": (
        [set_field("producto", "stock", models.IntegerField(default=0))], None,
        [("sender_control.E003", "inventarios.Producto.stock", "is an IntegerField;",
          "update_stocks_del, update_stocks_compra_del, precio_cotizas")]),
    "a link to the wrong record": (
        [set_field("detallepago", "tipo_pago", models.ForeignKey("inventarios.Variante", models.PROTECT))], None,
        [("sender_control.E004", "inventarios.DetallePago.tipo_pago", "Tipo_Pago", "pagos_ventas")]),
    "a document kind too long for its field": (
        [set_field("venta", "documento", models.CharField(max_length=8, default="Venta"))], None,
        [("sender_control.E005", "inventarios.Venta.documento", "12", "facturaN")]),
    # "A-000001" fits in 8 characters, and a longer series or counter then fails at the database.
    "an invoice number too long for its field": (
        [set_field("venta", "factura", models.CharField(max_length=5, null=True)),
         set_field("ventaanulada", "factura", models.CharField(max_length=8, null=True))], None,
        [("sender_control.E005", "inventarios.Venta.factura", "holds 5 characters; sender_control writes up to 32",
          "facturaN, ventas_anulada_del"),
         ("sender_control.E005", "inventarios.VentaAnulada.factura", "holds 8", "ventas_anulada_del")]),
    "a series too short for the company's": (
        [set_field("venta", "serie_factura", models.CharField(max_length=4, null=True))], None,
        [("sender_control.E005", "inventarios.Venta.serie_factura", "up to 20", "facturaN, ventas_anulada_del")]),
    "a return's number too long for its field": (
        [set_field("venta", "devolucion", models.CharField(max_length=6, null=True))], None,
        [("sender_control.E005", "inventarios.Venta.devolucion", "up to 11", "facturaN")]),
    "a voided line table renamed": (
        [set_table("detalleventaanulada", "lineas_anuladas")], None,
        [("sender_control.E007", None, "inventarios_detalleventaanulada", "ventaanulada_id")]),
    "a column of the copy renamed": (
        [set_field("detalleventa", "stock_actual", models.DecimalField(max_digits=24, decimal_places=6,
                                                                      db_column="existencia"))], None,
        [("sender_control.E008", "inventarios.DetalleVenta", "inventarios_detalleventa.stock_actual", "")]),
    "a stock-moving line that does not extend the sale line": (
        [stand_alone_stock_line], None,
        [("sender_control.E006", "inventarios.IngresoVenta", "DetalleVenta", "ventas_anulada_del"),
         ("sender_control.E008", "inventarios.IngresoVenta", "inventarios_ingresoventa.detalleventa_ptr_id", "")]),
    "a record without a model": (
        [drop_model("detallecotizacion")], None,
        [("sender_control.E001", None, "quotation_line", "precio_cotizas")]),
    "a record the shop never hands the module": (
        [drop_model("detallecotizacion")], {"quotation_line": None}, []),
    "a record under a name of the shop's own": (
        [rename_model("detallecotizacion", "LineaPresupuesto")], {"quotation_line": "inventarios.LineaPresupuesto"},
        []),
    "a setting that names no model": (
        [], {"quotation_line": "inventarios.Presupuesto"},
        [("sender_control.E001", None, "inventarios.Presupuesto", "precio_cotizas")]),
}


def label(obj):
    if obj is None:
        return None
    if isinstance(obj, models.Field):
        return f"{obj.model._meta.label}.{obj.name}"
    return obj._meta.label


@pytest.mark.parametrize("changes, setting, expected", BROKEN.values(), ids=BROKEN.keys())
def test_a_broken_copy_of_the_models_is_reported(changes, setting, expected, settings):
    if setting is not None:
        settings.SENDER_CONTROL_MODELS = setting
    state = copy_of_the_models()
    for change in changes:
        change(state)
    errors = checks.contract_errors(state.apps)
    assert [(error.id, label(error.obj)) for error in errors] == [(e[0], e[1]) for e in expected]
    for error, (_, _, said, needed_by) in zip(errors, expected):
        assert error.level == checks.checks.ERROR
        assert said in error.msg
        assert needed_by in error.hint


def test_a_shop_whose_validators_the_module_cannot_import_is_told_so(monkeypatch):
    monkeypatch.setitem(sys.modules, "inventarios.validators", types.ModuleType("inventarios.validators"))
    (error,) = checks.contract_errors()
    assert error.id == "sender_control.E009"
    assert "validate_control" in error.msg and "inventarios.validators" in error.msg


def test_the_contract_page_shows_the_contract_and_every_check():
    from sender_control_checks.document import record_tables, table_tables

    page = (ROOT / "docs/contract.md").read_text()
    assert record_tables() in page
    assert table_tables() in page
    ids = sorted(value for name, value in vars(checks).items() if name.isupper() and str(value).startswith("sender_"))
    assert re.findall(r"^\| `(sender_control\.E\d+)` \|", page, re.M) == ids


# Where each function's C++ lives (with the helpers it calls), and the namespaces of fields.hpp
# that its code names under another name.
SOURCES = {
    "facturaN": ["numbering/factura_n.cpp"],
    "pagos_ventas": ["sales_settlement/pagos_ventas.cpp"],
    "concretar_ventas": ["sales_settlement/concretar_ventas.cpp"],
    "update_stocks_del": ["voiding/update_stocks.cpp"],
    "ventas_anulada_del": ["voiding/ventas_anulada_del.cpp"],
    "pagos_compras": ["purchase_settlement/pagos_compras.cpp"],
    "concretar_compras": ["purchase_settlement/concretar_compras.cpp"],
    "update_stocks_compra_del": ["voiding/update_stocks.cpp"],
    "precio_cotizas": ["pricing/precio_cotizas.cpp"],
    "decimales_mc": ["pricing/decimales_mc.cpp"],
    "monedas_cambiaria": ["pricing/monedas_cambiaria.cpp", "pricing/currency.cpp", "pricing/decimales_mc.cpp"],
    "moneda_cambiaria_compras": ["pricing/moneda_cambiaria_compras.cpp"],
    "precios_productos": ["pricing/precios_productos.cpp", "pricing/currency.cpp"],
    "post_productos": ["pricing/post_productos.cpp"],
}
# What the comparison below cannot see from the names alone.
NAMED_OTHERWISE = {
    # The voided sales are filtered by the invoice series under the sale's name for the field.
    "facturaN": {"contract": {("VentaAnulada", "serie_factura")}},
    # The sale line's part of the file both stock restorations share.
    "update_stocks_compra_del": {"source": {("DetalleVenta", "venta"), ("Venta", "documento")}},
    # The product's prices are read under the entry's names for them; the margin is the shared
    # helper's, for monedas_cambiaria.
    "precios_productos": {"contract": {("Producto", "precio"), ("Producto", "precio_moneda_cambio")},
                          "source": {("Producto", "ganancia")}},
}


def named_in_source(function):
    records = {record.name for record in RECORDS}
    line = "DetalleVenta" if function == "update_stocks_del" else "purchase_line"
    named = set()
    for path in SOURCES[function]:
        text = (ROOT / "src" / path).read_text()
        for space, field in re.findall(r"\b(\w+)::(\w+)\b", text):
            space = {"payment": "purchase_payment_line", "stock_line": line}.get(space, space)
            if space in records:
                named.add((space, field))
    return named


@pytest.mark.parametrize("function", list(SOURCES))
def test_the_contract_gives_each_function_the_fields_its_code_names(function):
    said = {(record.name, field.name) for record in RECORDS for field in record.fields if function in field.functions}
    otherwise = NAMED_OTHERWISE.get(function, {})
    assert said - otherwise.get("contract", set()) == named_in_source(function) - otherwise.get("source", set())
