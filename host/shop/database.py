"""The shop's database, as SHOP_DATABASE_URL or SHOP_DB names it (shop.settings), read by
dj-database-url. scripts/shop_database.py reads it the same way for the make targets."""

import os
from pathlib import Path

import dj_database_url

BASE_DIR = Path(__file__).resolve().parent.parent
# The shop's own SQLite database: the one the docs' commands and `make serve` use when nothing is set.
SHOP_SQLITE = BASE_DIR / "var" / "shop.sqlite3"

LOCAL_SERVERS = {
    "postgres": "postgres://postgres@127.0.0.1:5432/shop",
    "mariadb": "mysql://root@127.0.0.1:3306/shop",
}
KINDS = ("sqlite", *LOCAL_SERVERS)

# How long a worker keeps its database connection between requests (seconds), checked before each
# request is served on it: a deployment does not open a new connection for every request.
CONNECTION_SECONDS = int(os.environ.get("SHOP_CONN_MAX_AGE", 600))

# PostgreSQL: server-side binding with prepared statements, unless SHOP_PG_SERVER_BINDING=0 (a
# pooler in transaction mode hands each transaction another server connection, which knows
# neither the statements prepared nor their names).
SERVER_BINDING = os.environ.get("SHOP_PG_SERVER_BINDING", "1") != "0"
PREPARE_AFTER = 2


def database_from_url(url):
    """Django's database settings for SHOP_DATABASE_URL, read by dj-database-url."""
    scheme, _, rest = url.partition("://")
    if scheme == "sqlite":
        # sqlite:///abs/path names an absolute path, as this shop has always read it, where
        # dj-database-url wants four slashes; sqlite:// alone is the shop's own database.
        path = rest[1:] if rest.startswith("//") else rest
        database = dj_database_url.parse("sqlite:///" + (path.rstrip("/") or str(SHOP_SQLITE)))
        database["OPTIONS"] = {"transaction_mode": "IMMEDIATE", "timeout": 30}
        return database
    if scheme == "mariadb":
        url = "mysql://" + rest
    try:
        database = dj_database_url.parse(url, conn_max_age=CONNECTION_SECONDS, conn_health_checks=True)
    except ValueError as unknown:
        raise ValueError(f"SHOP_DATABASE_URL: unknown database kind {scheme!r}") from unknown
    database["PORT"] = str(database["PORT"] or "")
    if database["ENGINE"].endswith("mysql"):
        database["OPTIONS"] = {"charset": "utf8mb4", "isolation_level": "read committed"}
    elif database["ENGINE"].endswith("postgresql") and SERVER_BINDING:
        # The server binds each statement's values itself (psycopg quotes none of them into the
        # SQL), and a statement a connection has run PREPARE_AFTER times is prepared on it and runs
        # from then on without being parsed and planned again: a till's sale runs the same few
        # statements each step.
        database["OPTIONS"] = {"server_side_binding": True, "prepare_threshold": PREPARE_AFTER}
    return database


def local_server(kind):
    """The address of this machine's server of `kind` (SHOP_DB); a kind it does not know is refused
    in one line that names those it does."""
    if kind not in KINDS:
        raise ValueError(f"SHOP_DB: unknown database {kind!r}: use one of {', '.join(KINDS)}, "
                         f"or give its address in SHOP_DATABASE_URL")
    return LOCAL_SERVERS.get(kind)


def database_url():
    if os.environ.get("SHOP_DATABASE_URL"):
        return os.environ["SHOP_DATABASE_URL"]
    server = local_server(os.environ.get("SHOP_DB") or "sqlite")
    if server is None:
        # The shop's own database: its folder is made on first use, so that the first `migrate` of
        # a fresh clone can create it.
        SHOP_SQLITE.parent.mkdir(exist_ok=True)
        return "sqlite://" + str(SHOP_SQLITE)
    return server
