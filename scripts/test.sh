#!/usr/bin/env bash
# The whole suite: the fake host and the reference shop on SQLite, then the database tests on
# PostgreSQL and MariaDB when they are reachable (both are required when CI=true). The databases
# that it creates are dropped at the end, whether it passes or not.
set -euo pipefail
cd "$(dirname "$0")/.."
PY=.venv/bin/python
# The databases the suite's process runs create, named after SHOP_TEST_DB_NAME, go when it ends.
# An interrupted run (Ctrl-C, a killed job) ends through exit, so that they go then too.
trap '$PY tests/programs/drop_run_databases.py sqlite postgres mariadb' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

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
