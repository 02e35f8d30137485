"""The guide "Your own shop" (docs/own_shop.md), built from the page in a temporary folder: its
project passes Django's checks, migrates, and sells, pays and voids once as the page says; with
the sale's debt left out of its models, `check` refuses it with the report the page shows, and
without its validators.py with the check that says the module cannot load."""

import pytest

from support import own_shop


def test_the_guides_shop_checks_migrates_and_sells(tmp_path):
    ran = own_shop.build(tmp_path)
    checked = {command: out + err for command, out, err in ran}["python manage.py check"]
    assert "System check identified no issues" in checked
    command, sold, _ = ran[-1]
    assert command == "python manage.py shell < vender.py"
    assert sold.endswith(own_shop.printed_by_the_sale())


def test_the_guides_shop_without_the_sales_debt_is_refused_by_check(tmp_path):
    guide = own_shop.GUIDE.read_text()
    sale_model = guide.index("class Venta(models.Model):")
    debt = guide.index("    deuda = amount()\n", sale_model)
    broken = guide[:debt] + guide[debt + len("    deuda = amount()\n"):]
    with pytest.raises(RuntimeError) as refused:
        own_shop.build(tmp_path, text=broken)
    assert str(refused.value).startswith("python manage.py check failed (1)")
    assert own_shop.shown("reports:", guide) in str(refused.value)


def test_the_guides_shop_without_its_validators_is_told_the_module_cannot_load(tmp_path):
    """The shop's hooks import sender_control as the app gets ready, before any check runs: the
    import's ModuleNotFoundError came out as a traceback and the check's E009 never appeared."""
    guide = own_shop.GUIDE.read_text()
    start = guide.index("File `inventarios/validators.py`:")
    end = guide.index("```\n", guide.index("```python", start) + 3) + 4
    with pytest.raises(RuntimeError) as refused:
        own_shop.build(tmp_path, text=guide[:start] + guide[end:])
    said = str(refused.value)
    assert said.startswith("python manage.py check failed (1)")
    assert said.strip().splitlines()[-2:] == [
        "django.core.exceptions.ImproperlyConfigured: (sender_control.E009) import sender_control will fail: it "
        "imports validate_control from inventarios.validators (ModuleNotFoundError: No module named "
        "'inventarios.validators').",
        "\tHINT: Give the app inventarios a module validators.py with a function validate_control(value) (a form "
        "validator; the module imports it and calls it never)."]
