"""The refusals' table: every code the shop raises has a text, every text is raised, and every
place that raises one fills exactly the placeholders its text takes."""

import ast
import re
from pathlib import Path

import pytest

# The project's root, wherever under tests/ this file sits.
ROOT = next(folder for folder in Path(__file__).resolve().parents if (folder / "pyproject.toml").is_file())
APP = ROOT / "host" / "inventarios"
# What takes a refusal's code as its first argument (a ledger rule's `refuse`, the exceptions, the
# table's own helpers and the views' answers); `refuse` takes the field second.
TAKES_A_CODE = {"refuse", "Refused", "Refusal", "BadPeriod", "OutOfRange", "validation_error", "text",
                "refusal_text", "refused", "refusal_answer"}
AT_A_FIELD = {"refuse", "validation_error"}
CODE = re.compile(r"[a-z]+(_[a-z]+)*(\.[a-z]+(_[a-z]+)*)?")
NOT_VALUES = {"refused": {"status"}}  # the views' JSON refusal takes its HTTP status beside the values


def sources():
    return sorted(path for path in APP.rglob("*.py") if "migrations" not in path.parts)


def calls_with_a_code():
    """(where, code, the named values it is given or None when they are passed on as **values)."""
    for path in sources():
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if not isinstance(node, ast.Call) or not node.args:
                continue
            name = node.func.attr if isinstance(node.func, ast.Attribute) else getattr(node.func, "id", None)
            if name not in TAKES_A_CODE:
                continue
            first = node.args[0]
            choices = [first.body, first.orelse] if isinstance(first, ast.IfExp) else [first]
            if not all(isinstance(choice, ast.Constant) and isinstance(choice.value, str) for choice in choices):
                continue  # a code passed on from elsewhere, checked where it is written
            named = None if any(keyword.arg is None for keyword in node.keywords) else {
                keyword.arg for keyword in node.keywords} - NOT_VALUES.get(name, set())
            for choice in choices:
                yield f"{path.relative_to(APP)}:{node.lineno}", choice.value, named


def codes_written():
    """Every string in the app's code that reads as one of the table's codes."""
    from inventarios.refusals import TEXTS

    for path in sources():
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if isinstance(node, ast.Constant) and node.value in TEXTS:
                yield node.value


def test_every_code_raised_has_a_text_and_fills_exactly_its_placeholders():
    from inventarios.refusals import TEXTS, placeholders

    found = list(calls_with_a_code())
    assert len(found) > 50  # the scan reads the app's refusals, not nothing
    for where, code, named in found:
        assert CODE.fullmatch(code), (where, code)
        assert code in TEXTS, f"{where}: {code} has no text"
        if named is not None:
            assert named == placeholders(TEXTS[code]), (where, code, named)


def test_every_text_is_raised_somewhere_under_a_code_of_the_stable_form():
    from inventarios.refusals import TEXTS

    assert set(TEXTS) - set(codes_written()) == set()
    assert [code for code in TEXTS if not CODE.fullmatch(code)] == []


def test_a_text_is_one_line_and_names_each_of_its_placeholders():
    import string

    from inventarios.refusals import TEXTS

    for code, template in TEXTS.items():
        assert "\n" not in template and template == template.strip(), code
        fields = [name for _, name, _, _ in string.Formatter().parse(template) if name is not None]
        assert all(name.isidentifier() for name in fields), (code, fields)  # no "{}" nor "{0}"


def test_the_ledgers_page_lists_every_code():
    from inventarios.refusals import TEXTS

    page = (ROOT / "docs" / "ledger-rules.md").read_text(encoding="utf-8")
    section = page.split("## Refusals and their codes", 1)[1].split("\n## ", 1)[0]
    rows = [row.split("|")[1] for row in section.splitlines() if row.startswith("| `")]
    listed = [code for row in rows for code in re.findall(r"`([^`]+)`", row)]
    assert sorted(listed) == sorted(set(listed))  # each once
    assert set(listed) | {"till.rate_changed"} == set(TEXTS)


@pytest.mark.parametrize("values", [{}, {"what": "Cantidad"}, {"what": "Cantidad", "text": "x", "more": 1}],
                         ids=["none", "one-missing", "one-too-many"])
def test_a_refusal_raised_without_its_values_or_with_others_fails_where_it_is_raised(values):
    from inventarios.refusals import Refusal

    with pytest.raises(TypeError, match="amount.not_a_number takes"):
        Refusal("amount.not_a_number", **values)


def test_the_code_travels_with_the_refusal_to_a_form_and_to_the_till():
    from django.core.exceptions import ValidationError

    from inventarios import till
    from inventarios.refusals import code_of, codes_of, validation_error

    at_field = validation_error("ledger.line_moved", "venta", document="venta")
    assert (at_field.code, at_field.message_dict) == ("ledger.line_moved", {"venta": ["una línea no se pasa a otra venta"]})
    assert [error.code for error in at_field.error_dict["venta"]] == ["ledger.line_moved"]
    assert code_of(ValidationError({"cantidad": ValidationError("x", code="negative"), "tasa": "y"})) == "negative"
    assert codes_of(ValidationError("Django's own")) == ["refused"]
    passed_on = till.Refused.carrying("ledger.line_moved", "; ".join(at_field.messages))
    assert (passed_on.code, str(passed_on)) == ("ledger.line_moved", "una línea no se pasa a otra venta")
