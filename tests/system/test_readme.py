"""The commands of README and the docs' pages, as written, on a fresh copy of the project: each shell
line of those pages is run here or named below with the reason it is not. The function table of
docs/function-table.md is checked against the tree."""

import datetime
import os
import re
import subprocess
from pathlib import Path
from zoneinfo import ZoneInfo

import pytest

from support.clone import clone

ROOT = Path(__file__).resolve().parents[2]
# README and the docs' pages whose commands are checked here; "Your own shop" is built and run from its own
# page by tests/system/test_own_shop.py.
PAGES = [ROOT / "README.md", *sorted(page for page in (ROOT / "docs").glob("*.md") if page.name != "own_shop.md")]
SHOP_TIME = ZoneInfo("America/Caracas")  # the shop's TIME_ZONE, whose month the book is

# Lines of the pages' shell blocks that this test does not run, and why.
NOT_RUN = {
    "make test": "this suite is what it runs",
    "SHOP_ADMIN_PASSWORD='choose-one' make serve": "a server that runs until stopped (tests/system/test_browser.py drives the admin)",
    "SHOP_ADMIN_PASSWORD='choose-one' make serve PORT=8080": "a server that runs until stopped "
                                                             "(test_make_serve_serves_on_the_port_asked_for)",
    ".venv/bin/python -m pip install gunicorn": "downloads a package",
    "make wheels": "builds and checks a wheel on every CPython the machine has, its own target of several minutes",
    "pip install build/wheels/sender_control-*-cp$(python -c 'import sys; print(\"%d%d\" % sys.version_info[:2])')-*.whl":
        "installs into the caller's environment; make wheels installs each wheel into a fresh one and runs the shop",
    "cd host && ../.venv/bin/gunicorn shop.wsgi --workers 4 --bind 127.0.0.1:8000": "a server that runs until stopped",
}
# The deployment's variables: the commands after it run with them, on the copy's own database.
DEPLOYMENT = ("export SHOP_DATABASE_URL=postgres://shop@127.0.0.1:5432/shop SHOP_HTTPS=1 "
              "SHOP_ALLOWED_HOSTS=tienda.example SHOP_SECRET_KEY=\"$(python3 -c 'import secrets; "
              "print(secrets.token_urlsafe(50))')\"")
# What `make demo` runs once the module is built, and the line that points the pages' commands at its database.
DEMO_RECIPE = "bash scripts/demo.sh"
DEMO_DATABASE = "export SHOP_DATABASE_URL=sqlite://$PWD/host/var/demo.sqlite3"
BACKUP = (".venv/bin/python host/manage.py dumpdata --natural-foreign --natural-primary --exclude contenttypes "
          "--exclude auth.permission --exclude sessions --format xml --output backup.xml")
MIGRATE = ".venv/bin/python host/manage.py migrate"
RESTORE = ".venv/bin/python host/manage.py loaddata backup.xml"
SET_RATE = ".venv/bin/python host/manage.py set_rate 42.50"
CLOSE_DAY = ".venv/bin/python host/manage.py close_day"
BOOK = ".venv/bin/python host/manage.py libro ventas"
BOOK_CSV = ".venv/bin/python host/manage.py libro ventas 2027-01 --formato csv --salida ventas-2027-01.csv"
BOOK_XLSX = ".venv/bin/python host/manage.py libro compras 2027-01 --formato xlsx --salida compras-2027-01.xlsx"
DEPLOY = [MIGRATE, ".venv/bin/python host/manage.py collectstatic --no-input",
          ".venv/bin/python host/manage.py check --deploy"]


def readme_commands():
    """Every command line of the pages' shell blocks, continuation lines joined, comments left out."""
    blocks = [block for page in PAGES for block in re.findall(r"^```sh\n(.*?)^```", page.read_text(), re.M | re.S)]
    lines = "\n".join(blocks).replace("\\\n", " ").splitlines()
    return [re.sub(r"\s+", " ", line.split("  #")[0]).strip() for line in lines if line.strip()]


@pytest.fixture(scope="module")
def fresh_copy(tmp_path_factory):
    return clone(tmp_path_factory.mktemp("clone"))


def shell(copy, line, **variables):
    env = {name: value for name, value in os.environ.items() if not name.startswith("SHOP_")}
    result = subprocess.run(["bash", "-c", line], cwd=copy, env={**env, **variables}, capture_output=True,
                            text=True, timeout=300)
    assert result.returncode == 0, f"{line}\n{result.stdout}\n{result.stderr}"
    return result.stdout


def test_every_command_of_the_pages_is_run_here_or_said_why_not():
    run_here = {"make demo", DEMO_DATABASE, SET_RATE, CLOSE_DAY, BOOK, BOOK_CSV, BOOK_XLSX, BACKUP, RESTORE, DEPLOYMENT,
                *DEPLOY}
    assert set(readme_commands()) == run_here | set(NOT_RUN)
    assert re.search(rf"^demo: build( ## .*)?\n\t{DEMO_RECIPE}\n", (ROOT / "Makefile").read_text(), re.M)


def test_the_commands_after_the_demo_act_on_its_database_once_it_is_named(fresh_copy):
    ledger = shell(fresh_copy, DEMO_RECIPE)
    assert "== Evening: the rate goes to 42.50 ==" in ledger
    # The rate the demo's day ended with, stored again in the demo's own database.
    assert "42.50" in shell(fresh_copy, f"{DEMO_DATABASE} && {SET_RATE}")
    # The day just run, closed: its three invoices, the second voided.
    assert "Factura serie A: del 1 al 3 (3 emitidos); 1 anulado: A-000002; sin saltos" in shell(
        fresh_copy, f"{DEMO_DATABASE} && {CLOSE_DAY}")
    # This month's sales book: the voided invoice listed as issued, its credit note taking it back
    # (unless the month turned between the demo and the book).
    month = datetime.datetime.now(SHOP_TIME).month
    book = shell(fresh_copy, f"{DEMO_DATABASE} && {BOOK}")
    if datetime.datetime.now(SHOP_TIME).month == month:
        assert re.search(r"Factura anulada +A-000002", book) and re.search(r"Nota de crédito +NC-000001 +A-000002", book)
    shell(fresh_copy, f"{DEMO_DATABASE} && {BOOK_CSV}")
    assert (fresh_copy / "ventas-2027-01.csv").read_text(encoding="utf-8-sig").splitlines()[0] == "Libro de ventas"
    shell(fresh_copy, f"{DEMO_DATABASE} && {BOOK_XLSX}")
    assert (fresh_copy / "compras-2027-01.xlsx").read_bytes()[:2] == b"PK"


def test_the_backup_restores_into_a_new_database_as_the_page_gives_it(fresh_copy):
    shell(fresh_copy, DEMO_RECIPE)
    shell(fresh_copy, f"{DEMO_DATABASE} && {BACKUP}")
    taken = (fresh_copy / "backup.xml").read_text()
    (fresh_copy / "host" / "var" / "demo.sqlite3").rename(fresh_copy / "host" / "var" / "old.sqlite3")
    for line in (MIGRATE, RESTORE, BACKUP):
        shell(fresh_copy, f"{DEMO_DATABASE} && {line}")
    assert (fresh_copy / "backup.xml").read_text() == taken


def test_the_deployment_commands_run_with_its_variables(fresh_copy, tmp_path):
    printed = []
    for line in DEPLOY:
        # The deployment page's own variables, its secret key among them; the copy's own database and static folder.
        printed.append(shell(fresh_copy, f"{DEPLOYMENT} && export SHOP_DATABASE_URL=sqlite://{tmp_path}/deployed.sqlite3"
                                         f" && {line}", SHOP_STATIC_ROOT=str(tmp_path / "static")))
    assert (tmp_path / "static" / "admin" / "css" / "base.css").is_file()
    assert printed[-1].strip() == "System check identified no issues (0 silenced)."


def test_a_bare_import_outside_the_shop_names_what_is_missing(fresh_copy):
    result = subprocess.run([".venv/bin/python", "-c", "import sender_control"], cwd=fresh_copy, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 1
    assert result.stderr.strip().splitlines()[-1] == "ModuleNotFoundError: No module named 'inventarios'"
    assert "init sender_control" in result.stderr
    loaded = subprocess.run(["../.venv/bin/python", "-c", "import sender_control; print(sender_control.facturaN)"],
                            cwd=fresh_copy / "host", capture_output=True, text=True, timeout=60)
    assert loaded.stdout.strip() == "<built-in function facturaN>", loaded.stderr


def test_make_help_lists_every_target_with_one_line():
    phony = re.search(r"^\.PHONY: (.*)$", (ROOT / "Makefile").read_text(), re.M).group(1).split()
    listed = subprocess.run(["make", "-s", "help"], cwd=ROOT, capture_output=True, text=True, check=True).stdout
    targets = [line.split()[1] for line in listed.splitlines()]
    assert sorted(targets) == sorted(set(phony) - {"all"})
    assert all(len(line.split()) > 2 for line in listed.splitlines())


@pytest.mark.parametrize("port, served", [(None, "127.0.0.1:8000"), ("8123", "127.0.0.1:8123")],
                         ids=["default", "chosen"])
def test_make_serve_serves_on_the_port_asked_for(port, served):
    # -n prints the recipe without running it.
    args = ["make", "-n", "serve"] + ([f"PORT={port}"] if port else [])
    recipe = subprocess.run(args, cwd=ROOT, capture_output=True, text=True, check=True).stdout
    assert f"manage.py runserver {served}" in recipe


def function_table():
    """The function table's "Where each function is": one row of cells a function, backquotes stripped."""
    text = (ROOT / "docs" / "function-table.md").read_text()
    section = text.split("\n## Where each function is\n", 1)[1]
    section = re.split(r"^#", section, flags=re.M)[0]  # up to the next heading
    rows = [line for line in section.splitlines() if line.startswith("| `")]
    return [[re.findall(r"`([^`]+)`", cell) for cell in row.strip("|").split("|")] for row in rows]


def test_the_table_of_where_each_function_is_matches_the_tree():
    import sender_control_ref

    rows = function_table()
    assert sorted(row[0][0] for row in rows) == sorted(sender_control_ref.__all__)
    apps = (ROOT / "host" / "inventarios" / "apps.py").read_text()
    for (function,), (cpp,), (rendering,), hook, (cases,), tests in rows:
        capability = cpp.split("/")[0]
        # One capability name in every place.
        assert {rendering, cases} == {f"{capability}.py"}, function
        assert re.search(rf"\b{function}\(", (ROOT / "src" / cpp).read_text()), (function, cpp)
        assert f"def {function}(" in (ROOT / "reference" / "sender_control_ref" / rendering).read_text(), function
        assert (ROOT / "tests" / "support" / "cases" / cases).is_file(), cases
        for test in tests:
            assert (ROOT / "tests" / test).is_file(), test
        assert function in (ROOT / "tests" / tests[0]).read_text(), (function, tests[0])
        if function == "decimales_mc":  # called by monedas_cambiaria, through the module's namespace
            assert hook == ["monedas_cambiaria"]
            continue
        module, receiver = hook[0].split(".")
        assert module == capability, (function, hook)
        source = (ROOT / "host" / "inventarios" / "hooks" / f"{module}.py").read_text()
        assert f"def {receiver}(" in source and f"sender_control.{function}(" in source, (function, hook)
        assert f"{module}.{receiver})" in apps, (function, hook)
