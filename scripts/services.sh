#!/usr/bin/env bash
# Starts this machine's PostgreSQL and MariaDB when they are installed but not answering.
set -u
cd "$(dirname "$0")/.."
PY=${PY:-python3}
if ! $PY scripts/database.py ready postgres && [ -d /etc/postgresql ]; then
    pg_ctlcluster --skip-systemctl-redirect "$(ls /etc/postgresql | head -n 1)" main start || true
fi
if ! $PY scripts/database.py ready mariadb && [ -x /usr/sbin/mariadbd ]; then
    start-stop-daemon --start --oknodo --background --exec /usr/sbin/mariadbd || true
fi
for _ in $(seq 1 30); do
    $PY scripts/database.py ready postgres && $PY scripts/database.py ready mariadb && break
    sleep 1
done
exit 0
