#!/usr/bin/env bash
# The shop day, started afresh in the shop's own SQLite database host/var/shop.sqlite3: the one
# README's commands and `make serve` use when SHOP_DATABASE_URL is not set. A database left there
# from before is kept beside it as shop.sqlite3.previous.
set -euo pipefail
cd "$(dirname "$0")/../host"
mkdir -p var
if [ -f var/shop.sqlite3 ]; then
    mv -f var/shop.sqlite3 var/shop.sqlite3.previous
    echo "demo: the shop's previous database is kept as host/var/shop.sqlite3.previous" >&2
fi
export SHOP_DATABASE_URL="sqlite://$(pwd)/var/shop.sqlite3"
../.venv/bin/python manage.py migrate -v0
../.venv/bin/python manage.py shop_day
