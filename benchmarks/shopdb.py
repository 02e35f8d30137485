"""A fresh reference-shop database for one benchmark process, on SQLite or a local server.

Django reads its database once, when it is set up, so each process benchmarks one database:
`open_shop(backend, name)` points the settings at it, sets Django up, creates the database
under `name` (always a name starting with "bench_", with the process id added) with every migration, and answers a
function that drops it again.
"""

import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(ROOT, "host"), os.path.join(ROOT, "tests"), os.path.join(ROOT, "reference")]

BACKENDS = ("sqlite", "postgres")


def open_shop(backend, name):
    if not name.startswith("bench_"):
        raise ValueError(f"benchmark databases are named bench_..., not {name!r}")
    os.environ.setdefault("DJANGO_SETTINGS_MODULE", "shop.settings")
    os.environ.pop("SHOP_DATABASE_URL", None)
    os.environ["SHOP_DB"] = backend
    # Two benchmark processes on one server never share a database.
    name = f"{name}_{os.getpid()}"
    if backend == "sqlite":
        # A file, as a shop keeps it, in the system's temporary folder.
        name = os.path.join(tempfile.gettempdir(), name + ".sqlite3")
    os.environ["SHOP_TEST_DB_NAME"] = name

    import django

    django.setup()
    from django.db import connection

    connection.creation.create_test_db(verbosity=0, autoclobber=True, serialize=False)

    def close():
        connection.creation.destroy_test_db(connection.settings_dict["NAME"], verbosity=0)

    return close


def reachable(backend):
    if backend == "sqlite":
        return True
    sys.path.insert(0, os.path.join(ROOT, "scripts"))
    import database

    return database.reachable(backend)
