#!/usr/bin/env bash
# The shop day in the demo's own database, made afresh: host/var/demo.sqlite3, or shop_demo on the
# server SHOP_DB picks, or the empty database SHOP_DATABASE_URL names (scripts/shop_database.py).
# The shop's own database, host/var/shop.sqlite3, is never opened.
set -euo pipefail
cd "$(dirname "$0")/../host"
SHOP_DATABASE_URL=$(../.venv/bin/python ../scripts/shop_database.py demo)
export SHOP_DATABASE_URL
../.venv/bin/python manage.py migrate -v0
../.venv/bin/python manage.py shop_day
