"""Which database each make target opens: `make serve` the one the settings name (the shop's own
SQLite file unless SHOP_DATABASE_URL or SHOP_DB names another), made when missing; `make demo` one
of its own, never the shop's; each says first which one it uses, and a setting it cannot use is
refused in one line."""

import hashlib
import os
import socket
import sqlite3
import subprocess
import sys
import time
from pathlib import Path

import pytest

from support.clone import clone
from support.run_databases import database_url, drop_database, make_target_database_name

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))

from database import reachable  # noqa: E402  (importable once the path above is set)

def environment(**variables):
    env = {name: value for name, value in os.environ.items() if not name.startswith(("SHOP_", "DJANGO_"))}
    return {**env, "SHOP_TEST_DB_NAME": os.environ.get("SHOP_TEST_DB_NAME", "test_shop"), **variables}


def run(command, cwd=ROOT, **variables):
    return subprocess.run(command, cwd=cwd, env=environment(**variables), capture_output=True, text=True, timeout=300)


def exists(backend, name):
    if backend == "postgres":
        import psycopg

        with psycopg.connect("host=127.0.0.1 port=5432 user=postgres dbname=postgres") as server:
            return server.execute("SELECT 1 FROM pg_database WHERE datname = %s", [name]).fetchone() is not None
    import MySQLdb

    server = MySQLdb.connect(host="127.0.0.1", port=3306, user="root")
    try:
        cursor = server.cursor()
        cursor.execute("SELECT 1 FROM information_schema.schemata WHERE schema_name = %s", [name])
        return cursor.fetchone() is not None
    finally:
        server.close()


@pytest.fixture
def missing_database(request, tmp_path):
    """The address of a database of this suite's own that does not exist yet, on `backend`; dropped afterwards."""
    backend, target = request.param
    name = make_target_database_name(target)
    if backend == "sqlite":
        yield backend, name, f"sqlite://{tmp_path / name}.sqlite3"
        return
    drop_database(backend, name)
    yield backend, name, database_url(backend, name)
    drop_database(backend, name)


@pytest.mark.parametrize("variables, said", [
    ({"SHOP_DB": "postgresql"}, "serve: SHOP_DB: unknown database 'postgresql': use one of sqlite, postgres, mariadb, "
                                "or give its address in SHOP_DATABASE_URL"),
    ({"SHOP_DATABASE_URL": "oracle://shop@db/shop"}, "serve: SHOP_DATABASE_URL: the shop runs on SQLite, PostgreSQL or MariaDB, not "
                                                      "oracle"),
], ids=["unknown-kind", "unknown-address"])
def test_a_setting_make_cannot_use_is_refused_in_one_line(variables, said):
    done = run(["make", "-s", "-o", "build", "serve"], **variables)
    assert done.returncode == 2
    assert done.stderr.splitlines()[0] == said
    assert "Traceback" not in done.stderr


def test_a_server_that_refuses_the_user_is_named_in_one_line():
    if not reachable("postgres"):
        pytest.skip("postgres is not reachable")
    done = run([sys.executable, "scripts/shop_database.py", "serve"],
               SHOP_DATABASE_URL="postgres://no_such_shop_user@127.0.0.1:5432/shop")
    assert (done.returncode, done.stdout, len(done.stderr.splitlines())) == (1, "", 1)
    assert done.stderr.startswith("serve: could not connect to PostgreSQL at 127.0.0.1:5432: ")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def admins(backend, url, name):
    """The staff users stored in the database `make serve` was given."""
    if backend == "sqlite":
        with sqlite3.connect(url.removeprefix("sqlite://")) as database:
            return [row[0] for row in database.execute("SELECT username FROM auth_user WHERE is_staff")]
    if backend == "postgres":
        import psycopg

        with psycopg.connect(f"host=127.0.0.1 port=5432 user=postgres dbname={name}") as database:
            return [row[0] for row in database.execute("SELECT username FROM auth_user WHERE is_staff")]
    import MySQLdb

    database = MySQLdb.connect(host="127.0.0.1", port=3306, user="root", database=name)
    try:
        cursor = database.cursor()
        cursor.execute("SELECT username FROM auth_user WHERE is_staff")
        return [row[0] for row in cursor.fetchall()]
    finally:
        database.close()


@pytest.mark.parametrize("missing_database", [(backend, "serve") for backend in ("sqlite", "postgres", "mariadb")],
                         indirect=True, ids=["sqlite", "postgres", "mariadb"])
def test_make_serve_makes_migrates_and_serves_the_database_it_is_given(missing_database, tmp_path):
    """`make serve` set SQLite's shop database whatever it was given: the admin user went there and
    a PostgreSQL database it was named was never even made."""
    backend, name, url = missing_database
    if backend != "sqlite" and not reachable(backend):
        pytest.skip(f"{backend} is not reachable")
    shop = ROOT / "host" / "var" / "shop.sqlite3"
    before = shop.read_bytes() if shop.exists() else None
    port, log = free_port(), tmp_path / "serve.log"
    with open(log, "w") as out:
        server = subprocess.Popen(["make", "-s", "-o", "build", "serve", f"PORT={port}"], cwd=ROOT, stdout=out,
                                  stderr=subprocess.STDOUT, start_new_session=True,
                                  env=environment(SHOP_DATABASE_URL=url, SHOP_ADMIN_PASSWORD="una-clave"))
    try:
        # Only there so that a server that never comes up fails the test rather than hanging it.
        given_up = time.monotonic() + 240
        while not answers(port):
            assert server.poll() is None, log.read_text()
            assert time.monotonic() < given_up, log.read_text()
            time.sleep(0.2)
    finally:
        os.killpg(server.pid, 15)
        server.wait(timeout=60)
    said = log.read_text()
    assert admins(backend, url, name) == ["admin"], said
    if backend == "sqlite":
        assert f"serve: database: SQLite file {url.removeprefix('sqlite://')}" in said
    else:
        kind, port_of = {"postgres": ("PostgreSQL", 5432), "mariadb": ("MariaDB", 3306)}[backend]
        assert f"serve: made the {kind} database {name} on 127.0.0.1:{port_of}" in said
        assert f"serve: database: {kind} database {name} on 127.0.0.1:{port_of} as " in said
    assert (shop.read_bytes() if shop.exists() else None) == before


def fingerprint(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def test_make_demo_never_opens_the_shops_database(tmp_path):
    """The demo replaced host/var/shop.sqlite3, the database `make serve` sells into, and kept one
    copy of it: two demos later the shop's sales were gone."""
    copy = clone(tmp_path / "clone")
    shop = copy / "host" / "var" / "shop.sqlite3"
    for line in ("migrate -v0", "shell -c \"from inventarios.models import Categoria; "
                                "Categoria.objects.create(nombre='las ventas de la tienda')\""):
        done = run(["bash", "-c", f"../.venv/bin/python manage.py {line}"], cwd=copy / "host")
        assert done.returncode == 0, done.stderr
    sold = fingerprint(shop)

    for _ in range(2):
        done = run(["bash", "scripts/demo.sh"], cwd=copy)
        assert done.returncode == 0, done.stderr
        assert "== Evening: the rate goes to 42.50 ==" in done.stdout
        assert "demo: database: SQLite file host/var/demo.sqlite3, made afresh" in done.stderr

    assert fingerprint(shop) == sold
    assert sorted(p.name for p in shop.parent.glob("*.sqlite3*")) == ["demo.sqlite3", "shop.sqlite3"]


@pytest.mark.parametrize("missing_database", [(backend, "demo") for backend in ("postgres", "mariadb")],
                         indirect=True, ids=["postgres", "mariadb"])
def test_make_demo_on_a_database_it_is_named_makes_it_and_never_replaces_it(missing_database):
    backend, name, url = missing_database
    if not reachable(backend):
        pytest.skip(f"{backend} is not reachable")
    first = run(["bash", "scripts/demo.sh"], SHOP_DATABASE_URL=url)
    assert first.returncode == 0, first.stderr
    assert "== Evening: the rate goes to 42.50 ==" in first.stdout
    assert exists(backend, name)

    # Named by the caller, it is the caller's: a second demo is refused there, and the first day stays.
    again = run(["bash", "scripts/demo.sh"], SHOP_DATABASE_URL=url)
    assert again.returncode == 1
    assert "fresh database" in again.stderr
    assert admins(backend, url, name) == [] and exists(backend, name)
