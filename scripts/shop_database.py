"""The database a make target opens, chosen as the shop's settings choose it (SHOP_DATABASE_URL,
else SHOP_DB, else the shop's own SQLite file), said in one line on standard error, made when it
is missing, and its address printed for the target to use:

    python scripts/shop_database.py serve   # the shop's database: the one the till sells into
    python scripts/shop_database.py demo    # the demo's own database, made afresh

The demo never opens the shop's database: unless SHOP_DATABASE_URL names one, it runs in a database
of its own, host/var/demo.sqlite3 (or shop_demo on the server SHOP_DB picks), which it replaces each
time; a database that SHOP_DATABASE_URL names is never replaced, and the shop day refuses one that
already holds a shop. A setting it cannot use ends it with one line and status 2; a server that does
not answer, or a database it may not create, with one line naming how to create it and status 1.
"""

import os
import sys
from pathlib import Path

HOST = Path(__file__).resolve().parents[1] / "host"
sys.path.insert(0, str(HOST))

from shop.database import database_from_url, database_url, local_server  # noqa: E402  (once host/ is on the path)

DEMO_SQLITE = HOST / "var" / "demo.sqlite3"
DEMO_NAME = "shop_demo"
SERVERS = {"postgresql": "PostgreSQL", "mysql": "MariaDB"}


class Refused(Exception):
    """What a target cannot go on with, in one line; `status` 2 for a setting, 1 for the server."""

    def __init__(self, line, status=1):
        super().__init__(line)
        self.status = status


def chosen(target):
    """The address of the database `target` opens, and whether the target may replace it."""
    if target == "serve" or os.environ.get("SHOP_DATABASE_URL"):
        return database_url(), False
    server = local_server(os.environ.get("SHOP_DB") or "sqlite")
    if server is None:
        return "sqlite://" + str(DEMO_SQLITE), True
    return server.rsplit("/", 1)[0] + "/" + DEMO_NAME, True


def described(database):
    if database["ENGINE"].endswith("sqlite3"):
        path = Path(database["NAME"]).resolve()
        return f"SQLite file {path.relative_to(HOST.parent) if path.is_relative_to(HOST.parent) else path}"
    server = SERVERS[database["ENGINE"].rsplit(".", 1)[1]]
    return f"{server} database {database['NAME']} on {database['HOST']}:{database['PORT'] or 'its default port'}" \
           f" as {database['USER'] or 'the default user'}"


class PostgreSQL:
    def __init__(self, database):
        import psycopg

        self.database, self.errors = database, psycopg.Error
        self.connection = psycopg.connect(host=database["HOST"] or None, port=database["PORT"] or None,
                                          user=database["USER"] or None, password=database["PASSWORD"] or None,
                                          dbname="postgres", autocommit=True, connect_timeout=10)

    def exists(self):
        return self.connection.execute("SELECT 1 FROM pg_database WHERE datname = %s",
                                       [self.database["NAME"]]).fetchone() is not None

    def run(self, statement):
        from psycopg import sql

        self.connection.execute(sql.SQL(statement).format(sql.Identifier(self.database["NAME"])))

    def create(self):
        self.run("CREATE DATABASE {}")

    def drop(self):
        self.run("DROP DATABASE IF EXISTS {} WITH (FORCE)")

    def how_to_create(self):
        d = self.database
        return f"createdb -h {d['HOST'] or 'localhost'} -p {d['PORT'] or 5432} -U {d['USER'] or 'postgres'} {d['NAME']}"


class MariaDB:
    def __init__(self, database):
        import MySQLdb

        self.database, self.errors = database, MySQLdb.Error
        options = {"host": database["HOST"] or "localhost", "user": database["USER"] or "root",
                   "password": database["PASSWORD"] or "", "connect_timeout": 10}
        if database["PORT"]:
            options["port"] = int(database["PORT"])
        self.connection = MySQLdb.connect(**options)

    def quoted(self):
        return "`" + self.database["NAME"].replace("`", "``") + "`"

    def exists(self):
        with self.connection.cursor() as cursor:
            cursor.execute("SELECT 1 FROM information_schema.schemata WHERE schema_name = %s", [self.database["NAME"]])
            return cursor.fetchone() is not None

    def create(self):
        with self.connection.cursor() as cursor:
            cursor.execute(f"CREATE DATABASE {self.quoted()} CHARACTER SET utf8mb4")

    def drop(self):
        with self.connection.cursor() as cursor:
            cursor.execute(f"DROP DATABASE IF EXISTS {self.quoted()}")

    def how_to_create(self):
        d = self.database
        return (f"mysql -h {d['HOST'] or 'localhost'} -P {d['PORT'] or 3306} -u {d['USER'] or 'root'} -p "
                f"-e 'CREATE DATABASE {self.quoted()} CHARACTER SET utf8mb4'")


def prepare_server(target, database, fresh):
    kind = SERVERS[database["ENGINE"].rsplit(".", 1)[1]]
    where = f"{database['HOST'] or 'localhost'}:{database['PORT'] or 'its default port'}"
    try:
        server = (PostgreSQL if kind == "PostgreSQL" else MariaDB)(database)
    except Exception as error:  # the driver's own error, whatever stopped the connection
        raise Refused(f"{target}: could not connect to {kind} at {where}: {str(error).strip().splitlines()[0]}") from None
    try:
        if fresh:
            server.drop()
        if not server.exists():
            try:
                server.create()
            except server.errors as error:
                raise Refused(f"{target}: the {kind} database {database['NAME']} on {where} does not exist and "
                              f"could not be made ({str(error).strip().splitlines()[0]}); make it with: "
                              f"{server.how_to_create()}") from None
            if not fresh:
                print(f"{target}: made the {kind} database {database['NAME']} on {where}", file=sys.stderr)
    finally:
        server.connection.close()


def prepare(target):
    try:
        url, fresh = chosen(target)
        database = database_from_url(url)
    except ValueError as error:
        raise Refused(f"{target}: {error}", status=2) from None
    engine = database["ENGINE"].rsplit(".", 1)[1]
    if engine != "sqlite3" and engine not in SERVERS:
        raise Refused(f"{target}: SHOP_DATABASE_URL: the shop runs on SQLite, PostgreSQL or MariaDB, not {engine}",
                      status=2)
    if database["ENGINE"].endswith("sqlite3"):
        path = Path(database["NAME"])
        if fresh:
            for leftover in (path, path.with_name(path.name + "-wal"), path.with_name(path.name + "-shm")):
                leftover.unlink(missing_ok=True)
        path.parent.mkdir(parents=True, exist_ok=True)
    else:
        prepare_server(target, database, fresh)
    print(f"{target}: database: {described(database)}" + (", made afresh" if fresh else ""), file=sys.stderr)
    return url


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in ("serve", "demo"):
        sys.exit("usage: shop_database.py serve|demo")
    try:
        print(prepare(sys.argv[1]))
    except Refused as refused:
        print(refused, file=sys.stderr)
        sys.exit(refused.status)
