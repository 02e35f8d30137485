"""The databases of the suite's process runs (the numbering stress, the torture and the torture
under a WSGI server): each named after SHOP_TEST_DB_NAME, created fresh and migrated for a run,
dropped when the suite ends."""

import os
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def _base():
    base = os.environ.get("SHOP_TEST_DB_NAME") or "test_shop"
    if not re.fullmatch(r"\w+", base):
        raise SystemExit(f"SHOP_TEST_DB_NAME may hold letters, digits and underscores only, not {base!r}")
    return base


def stress_database_name():
    """The numbering stress's database."""
    base = _base()
    return f"{base}_stress" if "numbering" in base else f"{base}_stress_numbering"


def torture_database_name():
    """The torture's database; the torture under a WSGI server adds "_wsgi", the till whose server is
    killed "_restarts"."""
    return f"{_base()}_torture"


def make_target_database_name(target):
    """The database a test has `make serve` or `make demo` open (and make when missing), or the
    guide's own shop run on."""
    return f"{_base()}_{target}"


def run_databases():
    """Every database a process run of the suite creates."""
    return [stress_database_name(), torture_database_name(), torture_database_name() + "_wsgi",
            torture_database_name() + "_restarts", *map(make_target_database_name, ("serve", "demo", "own_shop"))]


def database_url(backend, name):
    if backend == "sqlite":
        return f"sqlite://{ROOT / 'host' / 'var' / name}.sqlite3"
    if backend == "postgres":
        return f"postgres://postgres@127.0.0.1:5432/{name}"
    if backend == "mariadb":
        return f"mysql://root@127.0.0.1:3306/{name}"
    raise SystemExit(f"unknown backend {backend}")


def sqlite_files(name):
    return (ROOT / "host" / "var").glob(f"{name}.sqlite3*")


def on_server(backend, *statements):
    """Runs statements on a database server outside any database (creating or dropping one)."""
    if backend == "postgres":
        import psycopg

        with psycopg.connect("host=127.0.0.1 port=5432 user=postgres dbname=postgres", autocommit=True) as server:
            for statement in statements:
                server.execute(statement)
    else:
        import MySQLdb

        server = MySQLdb.connect(host="127.0.0.1", port=3306, user="root")
        try:
            for statement in statements:
                server.cursor().execute(statement)
        finally:
            server.close()


def drop_statement(backend, name):
    return f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)' if backend == "postgres" else f"DROP DATABASE IF EXISTS `{name}`"


def create_database(backend, name):
    """A fresh, empty database of the run's own name."""
    if backend == "sqlite":
        (ROOT / "host" / "var").mkdir(exist_ok=True)
        for leftover in sqlite_files(name):
            leftover.unlink()
    elif backend == "postgres":
        on_server(backend, drop_statement(backend, name), f'CREATE DATABASE "{name}"')
    else:
        on_server(backend, drop_statement(backend, name), f"CREATE DATABASE `{name}` CHARACTER SET utf8mb4")


def drop_database(backend, name):
    if backend == "sqlite":
        for leftover in sqlite_files(name):
            leftover.unlink()
    else:
        on_server(backend, drop_statement(backend, name))


def migrated_database(backend, name):
    """A fresh database of the run's own name, migrated, and Django set up on it."""
    create_database(backend, name)
    os.environ["SHOP_DATABASE_URL"] = database_url(backend, name)
    os.environ.setdefault("DJANGO_SETTINGS_MODULE", "shop.settings")
    import django
    from django.core.management import call_command

    django.setup()
    call_command("migrate", verbosity=0)
