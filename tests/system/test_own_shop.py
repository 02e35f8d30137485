"""The guide "Your own shop" (docs/own_shop.md), built from the page in a temporary folder: its
project passes Django's checks, migrates, and sells, pays and voids once as the page says; with
the sale's debt left out of its models, `check` refuses it with the report the page shows, and
without its validators.py with the check that says the module cannot load."""

import sys
from pathlib import Path

import pytest

from support import own_shop
from support.run_databases import create_database, drop_database, make_target_database_name

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))

from database import reachable  # noqa: E402  (importable once the path above is set)


@pytest.fixture(params=["sqlite", "postgres", "mariadb"])
def on_database(request):
    """The page's project as it stands (SQLite, as startproject leaves it), or its settings pointed at
    a fresh database of this suite's own on a local server; dropped afterwards."""
    backend = request.param
    if backend == "sqlite":
        yield own_shop.GUIDE.read_text()
        return
    if not reachable(backend):
        pytest.skip(f"{backend} is not reachable")
    name = make_target_database_name("own_shop")
    create_database(backend, name)
    engine, user, port = {"postgres": ("postgresql", "postgres", 5432), "mariadb": ("mysql", "root", 3306)}[backend]
    settings = (f'DATABASES = {{"default": {{"ENGINE": "django.db.backends.{engine}", "NAME": "{name}", '
                f'"USER": "{user}", "HOST": "127.0.0.1", "PORT": "{port}"}}}}\n')
    appended = '```python\nINSTALLED_APPS += ["sender_control_checks", "inventarios"]\n'
    yield own_shop.GUIDE.read_text().replace(appended, appended + settings)
    drop_database(backend, name)


def test_the_guides_shop_checks_migrates_sells_and_balances(tmp_path, on_database):
    ran = own_shop.build(tmp_path, text=on_database)
    checked = {command: out + err for command, out, err in ran}["python manage.py check"]
    assert "System check identified no issues" in checked
    command, sold, _ = ran[-1]
    assert command == "python manage.py shell < vender.py"
    assert sold.endswith(own_shop.printed_by_the_sale())
    assert own_shop.openings() == {"Café": "5"}
    assert own_shop.unbalanced(tmp_path, text=on_database) == []


# The guide's shop once left its books so: no hook took the stock out (it ended at 7, 5 less 2
# sold plus 2 given back), and the sale's totals were typed by hand, its credit note's left at 0.
UNBALANCED = {
    "no stock taken out": (
        [("        for line in (DetalleVenta, IngresoVenta):\n", "        for line in ():\n")],
        ["Café: stock 7.000000, where it opened at 5 and its stored lines take 0"]),
    "totals typed by hand": (
        [("    store_totals(instance.venta)\n", "\n"),
         ("    venta = Venta.objects.create()\n", '    venta = Venta.objects.create(total=Decimal("20"), '
                                                  'total_mc=Decimal("0.5"), deuda=Decimal("20"))\n')],
        ["Nota_Credito 2: totals 0.000000 Bs, 0.000000 $, where its lines give -20.000000 Bs, -0.500000 $",
         "Nota_Credito 2: debt 0.000000, where its total less its payments is -20.000000"]),
}


@pytest.mark.parametrize("changes, problems", UNBALANCED.values(), ids=UNBALANCED.keys())
def test_books_the_guides_shop_once_left_unbalanced_are_told(tmp_path, changes, problems):
    guide = own_shop.GUIDE.read_text()
    for old, new in changes:
        assert old in guide
        guide = guide.replace(old, new)
    own_shop.build(tmp_path, text=guide)
    assert own_shop.unbalanced(tmp_path, text=guide) == problems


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
