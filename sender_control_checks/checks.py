"""The record contract (contract.py) checked against the shop's models."""

import importlib

from django.apps import apps as django_apps
from django.conf import settings
from django.core import checks
from django.db import models

from . import contract
from .contract import LINK, RECORDS, STORED, TABLES, TEXT, USER

APP = "inventarios"
# SENDER_CONTROL_MODELS maps a record of the contract to the shop's model ("app_label.Model"), or to
# None for a record the shop never hands the module (a shop that buys nothing: the purchase lines).
SETTING = "SENDER_CONTROL_MODELS"

RECORD_MISSING = "sender_control.E001"
FIELD_MISSING = "sender_control.E002"
WRONG_KIND = "sender_control.E003"
WRONG_LINK = "sender_control.E004"
TOO_SHORT = "sender_control.E005"
NOT_EXTENDED = "sender_control.E006"
TABLE_MISSING = "sender_control.E007"
COLUMN_MISSING = "sender_control.E008"
CANNOT_LOAD = "sender_control.E009"


def _functions(names):
    return ", ".join(names)


def resolve_models(apps):
    """Each record of the contract with its model: None where the model is missing, and records
    the setting leaves out not at all; and the errors of a setting that names no model."""
    chosen = getattr(settings, SETTING, {}) or {}
    found, errors = {}, []
    for record in RECORDS:
        label = chosen.get(record.name, f"{APP}.{record.model}")
        if record.name in chosen and chosen[record.name] is None:
            continue
        try:
            found[record.name] = apps.get_model(label)
        except (LookupError, ValueError):
            found[record.name] = None
            errors.append(checks.Error(
                f"sender_control needs the record {record.name} ({record.what}), and there is no model {label}.",
                hint=f"Define the model {label}, or name the shop's own model in settings.{SETTING}"
                     f"[{record.name!r}]. Needed by {_functions(record.functions)}.",
                id=RECORD_MISSING,
            ))
    return found, errors


def _model_field(model, name):
    """The model's field called `name`, or whose column attribute is `name` (`venta_id`)."""
    for candidate in model._meta.get_fields():
        if candidate.concrete and (candidate.name == name or getattr(candidate, "attname", None) == name):
            return candidate
    return None


def _holds_kind(model_field, kind, wanted_name):
    if kind == STORED:
        return True
    if wanted_name.endswith("_id") and model_field.name != wanted_name:
        return True  # the id of a link
    if kind == LINK:
        return model_field.many_to_one or model_field.one_to_one
    classes = [getattr(models, name) for name in contract.KIND_FIELDS[kind]]
    return isinstance(model_field, tuple(classes))


def _kind_of(model_field):
    if model_field.is_relation:
        return "a link"
    name = type(model_field).__name__
    return f"{'an' if name[:1] in 'AEIOU' else 'a'} {name}"


def _link_target(to, found, apps):
    if to == USER:
        return apps.get_model(settings.AUTH_USER_MODEL)
    return found.get(to)


def check_fields(record, model, found, apps):
    errors = []
    label = model._meta.label
    for wanted in record.fields:
        needed_by = _functions(wanted.functions)
        model_field = _model_field(model, wanted.name)
        what = "a link to " + (wanted.to or "a record") if wanted.kind == LINK else f"kind {wanted.kind}"
        if model_field is None:
            errors.append(checks.Error(
                f"sender_control reads or writes {record.name}.{wanted.name} ({what}), which the model "
                f"{label} lacks.",
                hint=f"Add the field {wanted.name} ({_django_fields(wanted)}) to {label}. "
                     f"Needed by {needed_by}.",
                obj=model, id=FIELD_MISSING,
            ))
            continue
        if not _holds_kind(model_field, wanted.kind, wanted.name):
            errors.append(checks.Error(
                f"{label}.{model_field.name} is {_kind_of(model_field)}; sender_control uses it as {what}.",
                hint=f"Make {wanted.name} {_django_fields(wanted)}. Needed by {needed_by}.",
                obj=model_field, id=WRONG_KIND,
            ))
            continue
        target = _link_target(wanted.to, found, apps) if wanted.kind == LINK and wanted.to else None
        if target is not None and model_field.related_model is not target:
            errors.append(checks.Error(
                f"{label}.{model_field.name} links to {model_field.related_model._meta.label}; sender_control "
                f"follows it to {wanted.to} ({target._meta.label}).",
                hint=f"Point {wanted.name} at {target._meta.label}. Needed by {needed_by}.",
                obj=model_field, id=WRONG_LINK,
            ))
        if wanted.kind == TEXT and wanted.holds and isinstance(model_field, models.CharField):
            if model_field.max_length is not None and model_field.max_length < wanted.holds:
                errors.append(checks.Error(
                    f"{label}.{model_field.name} holds {model_field.max_length} characters; sender_control "
                    f"writes up to {wanted.holds} into it.",
                    hint=f"Give {wanted.name} max_length={wanted.holds} or more. Needed by {needed_by}.",
                    obj=model_field, id=TOO_SHORT,
                ))
    return errors


def _django_fields(wanted):
    if wanted.kind == STORED:
        return "any field"
    if wanted.kind == LINK:
        target = "settings.AUTH_USER_MODEL" if wanted.to == USER else (wanted.to or "its record")
        return f"a ForeignKey to {target}"
    return "a " + " or ".join(f"models.{name}" for name in contract.KIND_FIELDS[wanted.kind])


def check_extension(record, model, found):
    parent = found.get(record.extends)
    if parent is None or parent in model._meta.parents:
        return []
    return [checks.Error(
        f"{model._meta.label} does not extend {parent._meta.label}; sender_control stores a "
        f"{record.name} as a {record.extends} that shares its id.",
        hint=f"Declare it as class {model.__name__}({parent.__name__}) (multi-table inheritance). "
             f"Needed by {_functions(record.functions)}.",
        obj=model, id=NOT_EXTENDED,
    )]


def check_tables(apps):
    """The tables and columns of the voided-sale copy statements, which name them as they stand."""
    errors = []
    by_table = {}
    for model in apps.get_models(include_auto_created=True):
        by_table.setdefault(model._meta.db_table, model)
    for table in TABLES:
        verb = "writes" if table.written else "reads"
        model = by_table.get(table.name)
        if model is None:
            errors.append(checks.Error(
                f"ventas_anulada_del {verb} the table {table.name} ({table.what}) by SQL, and no model "
                f"has that table.",
                hint=f"Define a model whose table is {table.name} (the model {APP}.{table.model}, or "
                     f"Meta.db_table = {table.name!r}) with the columns {', '.join(table.columns)}.",
                id=TABLE_MISSING,
            ))
            continue
        columns = {f.column for f in model._meta.local_concrete_fields}
        for column in table.columns:
            if column not in columns:
                errors.append(checks.Error(
                    f"ventas_anulada_del {verb} the column {table.name}.{column} by SQL, which the model "
                    f"{model._meta.label} lacks.",
                    hint=f"Add the field whose column is {column} to {model._meta.label}.",
                    obj=model, id=COLUMN_MISSING,
                ))
    return errors


def check_loading():
    """What the module imports from the shop when it loads."""
    try:
        module = importlib.import_module(contract.VALIDATORS_MODULE)
        getattr(module, contract.VALIDATOR)
    except (ImportError, AttributeError) as error:
        return [checks.Error(
            f"import sender_control will fail: it imports {contract.VALIDATOR} from "
            f"{contract.VALIDATORS_MODULE} ({type(error).__name__}: {error}).",
            hint=f"Give the app {APP} a module validators.py with a function {contract.VALIDATOR}(value) "
                 f"(a form validator; the module imports it and calls it never).",
            id=CANNOT_LOAD,
        )]
    return []


def contract_errors(apps=django_apps):
    """Every way the models of a registry (the project's, or a copy of it) fall short of the contract."""
    found, errors = resolve_models(apps)
    for record in RECORDS:
        model = found.get(record.name)
        if model is None:
            continue
        errors += check_fields(record, model, found, apps)
        if record.extends:
            errors += check_extension(record, model, found)
    return errors + check_tables(apps) + check_loading()


def check_record_contract(app_configs=None, **kwargs):
    return contract_errors()

