#!/usr/bin/env bash
# The whole suite: the fake host and the reference shop on SQLite, then the database tests on
# PostgreSQL and MariaDB when they are reachable (both are required when CI=true).
set -euo pipefail
cd "$(dirname "$0")/.."
PY=.venv/bin/python

$PY -m pytest -q tests "$@"
for backend in postgres mariadb; do
    if $PY scripts/database.py ready "$backend"; then
        echo "== database tests on $backend"
        SHOP_DB=$backend $PY -m pytest -q -m django_db tests "$@"
    elif [ "${CI:-}" = "true" ]; then
        echo "$backend is required in CI and is not reachable" >&2
        exit 1
    else
        echo "== $backend not reachable: its database tests are skipped"
    fi
done
