"""Settings of the reference shop.

The database comes from one environment variable, SHOP_DATABASE_URL, read by dj-database-url:
  sqlite:///path/to/file.sqlite3 (the default: host/var/shop.sqlite3)
  postgres://user[:password]@host:port/name
  mysql://user[:password]@host:port/name   (MariaDB or MySQL; mariadb:// too)
SHOP_DB=postgres or SHOP_DB=mariadb picks this machine's local servers. On PostgreSQL and MariaDB
each worker keeps its connection for SHOP_CONN_MAX_AGE seconds (600; 0 closes it after each
request), checked before it serves a request. On PostgreSQL the values are bound by the server and a
statement a connection runs often is prepared once on it; SHOP_PG_SERVER_BINDING=0 turns both off
(for a pooler in transaction mode, such as PgBouncer's, which cannot keep them: docs/deployment.md).

Debug is off unless SHOP_DEBUG=1 asks for it (`make serve` does). With debug off the shop's web
application (shop.wsgi, which gunicorn and runserver load) needs its own SHOP_SECRET_KEY and
refuses to start with the development one; management commands sign nothing and run either way.
SHOP_ALLOWED_HOSTS (comma-separated) adds the names the shop is served under, and
SHOP_HTTPS=1 makes it an HTTPS-only site behind a proxy that sets X-Forwarded-Proto
(docs/deployment.md).
"""

import os
from pathlib import Path

from shop.database import database_from_url, database_url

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

# How often (seconds) an open till asks for the day's rate and its sale's prices (0: never).
TILL_POLL_SECONDS = int(os.environ.get("SHOP_TILL_POLL_SECONDS", 15))

STATIC_URL = "static/"
# `manage.py collectstatic` gathers the admin's files here, for the web server in front to serve.
STATIC_ROOT = os.environ.get("SHOP_STATIC_ROOT") or str(BASE_DIR / "var" / "static")

# A server error is written to standard error with its traceback, debug or not: Django's own
# logging sends it to the console only in debug mode, and by mail to ADMINS, which the shop has not.
# Each retry of an operation after a conflict between transactions (a deadlock, a lock wait, a lost
# connection) goes to standard error too, at INFO, with the operation, its kind, the attempt and
# the wait: a shop that sees many of them has tills contending for the same rows.
LOGGING = {
    "version": 1,
    "disable_existing_loggers": False,
    "formatters": {
        "shop": {"format": "{asctime} {levelname} {name}: {message}", "style": "{"},
    },
    "handlers": {
        "stderr": {"class": "logging.StreamHandler", "stream": "ext://sys.stderr", "level": "ERROR"},
        "retries": {"class": "logging.StreamHandler", "stream": "ext://sys.stderr", "formatter": "shop"},
    },
    "loggers": {
        "django.request": {"handlers": ["stderr"], "level": "ERROR", "propagate": False},
        "inventarios.retry": {"handlers": ["retries"], "level": "INFO"},
    },
}
