"""Settings of the reference shop.

The database comes from one environment variable, SHOP_DATABASE_URL, read by dj-database-url:
  sqlite:///path/to/file.sqlite3 (the default: host/var/shop.sqlite3)
  postgres://user[:password]@host:port/name
  mysql://user[:password]@host:port/name   (MariaDB or MySQL; mariadb:// too)
SHOP_DB=postgres or SHOP_DB=mariadb picks this machine's local servers. On PostgreSQL and MariaDB
each worker keeps its connection for SHOP_CONN_MAX_AGE seconds (600; 0 closes it after each
request), checked before it serves a request. On PostgreSQL the values are bound by the server and a
statement a connection runs often is prepared once on it; SHOP_PG_SERVER_BINDING=0 turns both off
(for a pooler in transaction mode, such as PgBouncer's, which cannot keep them: README, "Deployment").

Debug is off unless SHOP_DEBUG=1 asks for it (`make serve` does). With debug off the shop's web
application (shop.wsgi, which gunicorn and runserver load) needs its own SHOP_SECRET_KEY and
refuses to start with the development one; management commands sign nothing and run either way.
SHOP_ALLOWED_HOSTS (comma-separated) adds the names the shop is served under, and
SHOP_HTTPS=1 makes it an HTTPS-only site behind a proxy that sets X-Forwarded-Proto (README,
"Deployment").
"""

import os
from pathlib import Path

import dj_database_url

BASE_DIR = Path(__file__).resolve().parent.parent

DEVELOPMENT_SECRET_KEY = "reference-shop-development-only"
DEBUG = os.environ.get("SHOP_DEBUG") == "1"
SECRET_KEY = os.environ.get("SHOP_SECRET_KEY") or DEVELOPMENT_SECRET_KEY
ALLOWED_HOSTS = ["localhost", "127.0.0.1"] + [
    host.strip() for host in os.environ.get("SHOP_ALLOWED_HOSTS", "").split(",") if host.strip()]

if os.environ.get("SHOP_HTTPS") == "1":
    # Served over HTTPS only, by a proxy in front of the WSGI server that sets X-Forwarded-Proto
    # itself (and drops any the client sent): plain HTTP is redirected, cookies go over HTTPS only,
    # and browsers are told to come back over HTTPS for a year.
    SECURE_PROXY_SSL_HEADER = ("HTTP_X_FORWARDED_PROTO", "https")
    SECURE_SSL_REDIRECT = True
    SESSION_COOKIE_SECURE = CSRF_COOKIE_SECURE = True
    SECURE_HSTS_SECONDS = int(os.environ.get("SHOP_HSTS_SECONDS", 365 * 24 * 3600))
    SECURE_HSTS_INCLUDE_SUBDOMAINS = SECURE_HSTS_PRELOAD = True

INSTALLED_APPS = [
    "django.contrib.admin",
    "django.contrib.auth",
    "django.contrib.contenttypes",
    "django.contrib.sessions",
    "django.contrib.messages",
    "django.contrib.staticfiles",
    "django.contrib.humanize",
    # manage.py check: what sender_control reads and writes of the shop's models (docs/contract.md).
    "sender_control_checks",
    "inventarios",
]

MIDDLEWARE = [
    "django.middleware.security.SecurityMiddleware",
    "django.contrib.sessions.middleware.SessionMiddleware",
    "django.middleware.common.CommonMiddleware",
    "django.middleware.csrf.CsrfViewMiddleware",
    "django.contrib.auth.middleware.AuthenticationMiddleware",
    "django.contrib.messages.middleware.MessageMiddleware",
    "django.middleware.clickjacking.XFrameOptionsMiddleware",
]

ROOT_URLCONF = "shop.urls"

TEMPLATES = [
    {
        "BACKEND": "django.template.backends.django.DjangoTemplates",
        "DIRS": [],
        "APP_DIRS": True,
        "OPTIONS": {
            "context_processors": [
                "django.template.context_processors.request",
                "django.contrib.auth.context_processors.auth",
                "django.contrib.messages.context_processors.messages",
            ],
        },
    },
]

WSGI_APPLICATION = "shop.wsgi.application"

LOCAL_SERVERS = {
    "postgres": "postgres://postgres@127.0.0.1:5432/shop",
    "mariadb": "mysql://root@127.0.0.1:3306/shop",
}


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
        database = dj_database_url.parse("sqlite:///" + (path.rstrip("/") or str(BASE_DIR / "var" / "shop.sqlite3")))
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


def database_url():
    if os.environ.get("SHOP_DATABASE_URL"):
        return os.environ["SHOP_DATABASE_URL"]
    kind = os.environ.get("SHOP_DB", "sqlite")
    if kind == "sqlite":
        # The shop's own database (make demo, make serve and README's commands): its folder is made
        # on first use, so that the first `migrate` of a fresh clone can create it.
        (BASE_DIR / "var").mkdir(exist_ok=True)
        return "sqlite://" + str(BASE_DIR / "var" / "shop.sqlite3")
    return LOCAL_SERVERS[kind]


DATABASES = {"default": database_from_url(database_url())}
# Parallel runs (several checkouts on one server) keep their test databases apart.
if os.environ.get("SHOP_TEST_DB_NAME"):
    DATABASES["default"]["TEST"] = {"NAME": os.environ["SHOP_TEST_DB_NAME"]}

DEFAULT_AUTO_FIELD = "django.db.models.BigAutoField"

AUTH_PASSWORD_VALIDATORS = []

LANGUAGE_CODE = "es-ve"
TIME_ZONE = "America/Caracas"
USE_I18N = True
USE_TZ = True

STATIC_URL = "static/"
# `manage.py collectstatic` gathers the admin's files here, for the web server in front to serve.
STATIC_ROOT = os.environ.get("SHOP_STATIC_ROOT") or str(BASE_DIR / "var" / "static")

# A server error is written to standard error with its traceback, debug or not: Django's own
# logging sends it to the console only in debug mode, and by mail to ADMINS, which the shop has not.
LOGGING = {
    "version": 1,
    "disable_existing_loggers": False,
    "handlers": {
        "stderr": {"class": "logging.StreamHandler", "stream": "ext://sys.stderr", "level": "ERROR"},
    },
    "loggers": {
        "django.request": {"handlers": ["stderr"], "level": "ERROR", "propagate": False},
    },
}
