#!/usr/bin/env bash
# The shop day on a fresh SQLite database.
set -euo pipefail
cd "$(dirname "$0")/../host"
mkdir -p var
rm -f var/demo.sqlite3
export SHOP_DATABASE_URL="sqlite://$(pwd)/var/demo.sqlite3"
../.venv/bin/python manage.py migrate -v0
../.venv/bin/python manage.py shop_day
