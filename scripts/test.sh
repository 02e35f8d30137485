#!/usr/bin/env bash
# The whole suite, layer by layer (the folders of tests/): the module on the fake host, which needs
# no database; the reference shop and the system (processes, browsers, wheels, servers) on SQLite;
# then the shop's and the system's database tests on PostgreSQL and MariaDB when they are reachable
# (both are required when CI=true). The databases that it creates are dropped at the end, whether
# it passes or not. Arguments go to every run; a run whose layer they leave no test to is no failure.
set -euo pipefail
cd "$(dirname "$0")/.."
PY=.venv/bin/python
# The databases the suite's process runs create, named after SHOP_TEST_DB_NAME, go when it ends.
# An interrupted run (Ctrl-C, a killed job) ends through exit, so that they go then too.
trap '$PY tests/programs/drop_run_databases.py sqlite postgres mariadb' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# pytest's status 5 is "no tests collected".
layer() { $PY -m pytest -q "$@" || [ $? = 5 ]; }

echo "== the module on the fake host"
layer tests/module "$@"
echo "== the shop and the system on SQLite"
layer tests/shop tests/system "$@"
for backend in postgres mariadb; do
    if $PY scripts/database.py ready "$backend"; then
        echo "== database tests of the shop and the system on $backend"
        SHOP_DB=$backend layer -m django_db tests/shop tests/system "$@"
    elif [ "${CI:-}" = "true" ]; then
        echo "$backend is required in CI and is not reachable" >&2
        exit 1
    else
        echo "== $backend not reachable: its database tests are skipped"
    fi
done
