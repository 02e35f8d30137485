"""The shop's database settings from SHOP_DATABASE_URL: the addresses it has always read, read by
dj-database-url, and a deployment's workers keeping their connections between requests."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

HOST = Path(__file__).resolve().parents[2] / "host"
SHOWN = ("import json, shop.settings; d = shop.settings.DATABASES['default']; "
         "print(json.dumps({k: d.get(k) for k in ('ENGINE', 'NAME', 'USER', 'PASSWORD', 'HOST', 'PORT', "
         "'CONN_MAX_AGE', 'CONN_HEALTH_CHECKS', 'OPTIONS')}))")


def database(url, **variables):
    env = {k: v for k, v in os.environ.items() if not k.startswith("SHOP_")}
    env.update(SHOP_DATABASE_URL=url, **variables)
    done = subprocess.run([sys.executable, "-c", SHOWN], cwd=HOST, env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


SQLITE = "django.db.backends.sqlite3"
POSTGRES = "django.db.backends.postgresql"
MYSQL = "django.db.backends.mysql"


@pytest.mark.parametrize("url, variables, expected", [
    ("sqlite:///srv/tienda/shop.sqlite3", {}, (SQLITE, "/srv/tienda/shop.sqlite3", "", "", "", "", 0, False)),
    ("sqlite:////srv/tienda/shop.sqlite3", {}, (SQLITE, "/srv/tienda/shop.sqlite3", "", "", "", "", 0, False)),
    ("sqlite://", {}, (SQLITE, str(HOST / "var" / "shop.sqlite3"), "", "", "", "", 0, False)),
    ("postgres://shop:s%40cret@db.example:5433/tienda", {},
     (POSTGRES, "tienda", "shop", "s@cret", "db.example", "5433", 600, True)),
    ("mysql://root@127.0.0.1:3306/tienda", {}, (MYSQL, "tienda", "root", "", "127.0.0.1", "3306", 600, True)),
    ("mariadb://root@127.0.0.1/tienda", {"SHOP_CONN_MAX_AGE": "0"},
     (MYSQL, "tienda", "root", "", "127.0.0.1", "", 0, True)),
], ids=["sqlite-three-slashes", "sqlite-four-slashes", "sqlite-the-shops-own", "postgres-kept-connections",
        "mysql", "mariadb-a-connection-a-request"])
def test_the_database_address_is_read_as_the_shop_always_has(url, variables, expected):
    assert tuple(database(url, **variables).values())[:-1] == expected


@pytest.mark.parametrize("url, variables, expected", [
    ("postgres://shop@db.example/tienda", {}, {"server_side_binding": True, "prepare_threshold": 2}),
    # behind a pooler in transaction mode: values quoted by psycopg, nothing prepared
    ("postgres://shop@db.example/tienda", {"SHOP_PG_SERVER_BINDING": "0"}, None),
    ("mysql://root@127.0.0.1/tienda", {}, {"charset": "utf8mb4", "isolation_level": "read committed"}),
])
def test_postgresql_binds_values_on_the_server_and_prepares_unless_turned_off(url, variables, expected):
    assert database(url, **variables)["OPTIONS"] == expected


@pytest.mark.django_db
def test_the_shops_connection_binds_on_the_server_and_prepares_what_it_runs_again():
    from django.db import connection

    if connection.vendor != "postgresql" or os.environ.get("SHOP_PG_SERVER_BINDING") == "0":
        pytest.skip("PostgreSQL with server-side binding only")
    from django.db.backends.postgresql.base import ServerBindingCursor

    connection.ensure_connection()
    with connection.cursor() as cursor:
        assert isinstance(cursor.cursor, ServerBindingCursor)
        for _ in range(3):
            cursor.execute("SELECT %s::integer + 1", [41])
            assert cursor.fetchone() == (42,)
        cursor.execute("SELECT count(*) FROM pg_prepared_statements WHERE statement LIKE %s", ["SELECT $1::integer + 1"])
        assert cursor.fetchone() == (1,)


@pytest.mark.parametrize("variables, said", [
    ({"SHOP_DATABASE_URL": "oracle2://x/y"}, "ValueError: SHOP_DATABASE_URL: unknown database kind 'oracle2'"),
    # A bare KeyError: 'postgresql' once.
    ({"SHOP_DB": "postgresql"}, "ValueError: SHOP_DB: unknown database 'postgresql': use one of sqlite, postgres, "
                                "mariadb, or give its address in SHOP_DATABASE_URL"),
], ids=["address", "local-server"])
def test_an_unknown_database_kind_is_refused_with_one_line(variables, said):
    env = {k: v for k, v in os.environ.items() if not k.startswith("SHOP_")}
    done = subprocess.run([sys.executable, "-c", "import shop.settings"], cwd=HOST, capture_output=True, text=True,
                          env={**env, **variables}, timeout=60)
    assert done.stderr.strip().splitlines()[-1] == said
