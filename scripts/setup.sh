#!/usr/bin/env bash
# Prepares a fresh machine: the client headers the MariaDB driver compiles against, clang-format
# for make lint, Chromium and its driver for the browser tests of the shop's admin, and a virtual
# environment with the build, test and lint tools.
set -euo pipefail
cd "$(dirname "$0")/.."

need_apt=()
command -v mariadb_config >/dev/null 2>&1 || command -v mysql_config >/dev/null 2>&1 || need_apt+=(libmariadb-dev)
command -v pkg-config >/dev/null 2>&1 || need_apt+=(pkg-config)
command -v g++ >/dev/null 2>&1 || need_apt+=(g++)
command -v cmake >/dev/null 2>&1 || need_apt+=(cmake)
# What only some targets need: without it (and no root to install it) they skip or say so. The
# browser tests drive the system Chromium.
need_optional=()
[ -x /usr/bin/chromium ] || need_optional+=(chromium)
[ -x /usr/bin/chromedriver ] || need_optional+=(chromium-driver)
# make lint checks the C++ with clang-format; without it (and no root to install it) make lint says so.
command -v clang-format >/dev/null 2>&1 || need_optional+=(clang-format)
if [ $(( ${#need_apt[@]} + ${#need_optional[@]} )) -gt 0 ]; then
    if [ "$(id -u)" = 0 ]; then
        apt-get -o DPkg::Lock::Timeout=300 update -qq
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq "${need_apt[@]}" "${need_optional[@]}" >/dev/null
    elif [ ${#need_apt[@]} -gt 0 ]; then
        echo "setup: please install ${need_apt[*]} ${need_optional[*]} (for example with apt-get)" >&2
        exit 1
    else
        echo "setup: the browser tests skip and make lint stops until ${need_optional[*]} is installed (apt-get as root)" >&2
    fi
fi

PYTHON=${PYTHON:-python3}
[ -x .venv/bin/python ] || "$PYTHON" -m venv .venv
.venv/bin/python -m pip install -q --upgrade pip >/dev/null
.venv/bin/python -m pip install -q -r requirements-dev.txt
touch .venv/.ready
