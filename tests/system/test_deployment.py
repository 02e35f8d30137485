"""The shop as deployed: debug off unless asked for, never served with the development secret key, and
Django's deployment checks clean for an HTTPS site (docs/deployment.md)."""

import os
import secrets
import subprocess
import sys
from pathlib import Path

import pytest

HOST = Path(__file__).resolve().parents[2] / "host"
SHOP_VARIABLES = ("SHOP_DEBUG", "SHOP_SECRET_KEY", "SHOP_HTTPS", "SHOP_HSTS_SECONDS", "SHOP_ALLOWED_HOSTS")


def run(tmp_path, *command, **variables):
    """A command in the shop's folder, with the shop's variables as given and none inherited."""
    env = {name: value for name, value in os.environ.items() if name not in SHOP_VARIABLES}
    env.update(SHOP_DATABASE_URL=f"sqlite://{tmp_path}/shop.sqlite3", **variables)
    return subprocess.run([sys.executable, *command], cwd=HOST, env=env, capture_output=True, text=True, timeout=120)


def own_key():
    return secrets.token_urlsafe(50)


SERVE = ("-c", "import shop.wsgi; from django.conf import settings; print('served, debug', settings.DEBUG)")


@pytest.mark.parametrize("variables, served", [
    ({}, None),
    ({"SHOP_DEBUG": "0"}, None),
    ({"SHOP_SECRET_KEY": "x" * 60}, "served, debug False"),
    ({"SHOP_DEBUG": "1"}, "served, debug True"),
], ids=["nothing-set", "debug-0", "own-key", "debug-asked-for"])
def test_the_shop_is_served_with_debug_off_and_never_with_the_development_key(tmp_path, variables, served):
    result = run(tmp_path, *SERVE, **variables)
    if served:
        assert (result.returncode, result.stdout.strip()) == (0, served), result.stderr
    else:
        assert result.returncode != 0
        assert result.stderr.strip().splitlines()[-1] == (
            "django.core.exceptions.ImproperlyConfigured: set SHOP_SECRET_KEY to a long random text: with debug off "
            "the shop is not served with the development secret key")


def test_commands_run_without_a_key_of_their_own(tmp_path):
    result = run(tmp_path, "manage.py", "migrate", "-v0")
    assert result.returncode == 0, result.stderr


def test_an_https_shop_passes_the_deployment_checks(tmp_path):
    clean = run(tmp_path, "manage.py", "check", "--deploy", "--fail-level", "WARNING", SHOP_HTTPS="1",
                SHOP_SECRET_KEY=own_key(), SHOP_ALLOWED_HOSTS="tienda.example")
    assert (clean.returncode, clean.stdout.strip()) == (0, "System check identified no issues (0 silenced)."), (
        clean.stderr)

    # Without HTTPS the same checks name what is missing.
    plain = run(tmp_path, "manage.py", "check", "--deploy", SHOP_SECRET_KEY=own_key())
    assert all(f"security.{code}" in plain.stderr for code in ("W004", "W008", "W012", "W016")), plain.stderr


def test_the_served_application_is_loaded_whole_and_kept_out_of_the_collectors_way(tmp_path):
    # Every view and the admin imported, then frozen: a worker's full collections skip all of it.
    check = ("import gc, sys; import shop.wsgi; "
             "print(gc.get_freeze_count() > 0, 'inventarios.views' in sys.modules, 'inventarios.admin' in sys.modules)")
    served = run(tmp_path, "-c", check, SHOP_SECRET_KEY=own_key())
    assert served.stdout.split() == ["True", "True", "True"], served.stderr
