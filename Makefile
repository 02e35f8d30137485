PYTHON := .venv/bin/python

.PHONY: all help build test test-pythons wheels fuzz stress torture torture-terminations ledger-machine catalogue catalogue-bench till-catalogue bench tills-bench shop-floor-bench demo serve clean sanitize soak lint format-src

all: build

# The targets, one line each: the "## " comment on a target's line.
help: ## this list
	@grep -E '^[a-z-]+:.*## ' $(MAKEFILE_LIST) | sed -E 's/^([a-z-]+):.*## (.*)/  make \1\t\2/' | expand -t 24

.venv/.ready: requirements-dev.txt scripts/setup.sh
	bash scripts/setup.sh

# The project's own builds treat compiler warnings as errors; a shop's pip install does not.
WERROR := --config-settings=cmake.define.SENDER_CONTROL_WERROR=ON

build: .venv/.ready ## the virtual environment (.venv) and the module, warnings as errors
	$(PYTHON) -m pip install -q --no-build-isolation --no-deps $(WERROR) .

test: build ## the whole suite: SQLite, then PostgreSQL and MariaDB when reachable (about 6 min)
	bash scripts/test.sh

# The module on every supported CPython this machine has (pyenv or PATH), built with warnings as
# errors, and on each the suite that needs no database; a version the machine lacks is skipped
# with a message (under CI=true every one is required). Where the environment has Django 6.1
# (3.12, 3.13) the database suites run too, on SQLite and PostgreSQL. The versions run side by
# side: about 5.5 minutes on 15 cores, 17 minutes of processor time in all.
test-pythons: ## the module and its database-free suite on every CPython 3.10-3.13 found; the database suites too where Django is 6.1
	bash scripts/test_pythons.sh

# One manylinux wheel per supported CPython found, in build/wheels/: each installed without a
# compiler into a fresh environment and run in the reference shop.
wheels: .venv/.ready ## one manylinux wheel per CPython found, each tried in a fresh environment
	bash scripts/wheels.sh

# Every function on hostile records, 5,000 examples each, and each field of its records on its own,
# 500 examples a field (SHOP_FUZZ_EXAMPLES=n for n and n/10); about 17 minutes.
SHOP_FUZZ_EXAMPLES ?= 5000
fuzz: build ## every function on hostile records (SHOP_FUZZ_EXAMPLES, about 17 min)
	SHOP_FUZZ_EXAMPLES=$(SHOP_FUZZ_EXAMPLES) $(PYTHON) -m pytest -q tests/module/test_hostile_input.py --durations=20 \
	    --hypothesis-show-statistics

# Eight workers number fifty sales each on every reachable database, with and without the lock.
stress: build ## eight workers numbering sales at once on every reachable database
	for backend in sqlite postgres mariadb; do \
		if [ $$backend = sqlite ] || $(PYTHON) scripts/database.py ready $$backend; then \
			$(PYTHON) tests/programs/stress_numbering.py $$backend --workers 8 --sales 50 --unlocked-must-collide || exit 1; \
		fi; \
	done
# Several tills, the back office and set_rate at once: TORTURE_WORKERS processes for TORTURE_SECONDS
# on every reachable database, then every stock, debt, number and voided sale checked exactly.
TORTURE_WORKERS ?= 8
TORTURE_SECONDS ?= 60
torture: build ## several tills, the back office and set_rate at once, then every figure checked
	for backend in sqlite postgres mariadb; do \
		if [ $$backend = sqlite ] || $(PYTHON) scripts/database.py ready $$backend; then \
			$(PYTHON) tests/programs/torture.py $$backend --workers $(TORTURE_WORKERS) --seconds $(TORTURE_SECONDS) || exit 1; \
		fi; \
	done
# The same with a worker's database session ended every TERMINATE_EVERY seconds (the row holders
# among them), on PostgreSQL and MariaDB: no operation applied twice, no lost connection unretried.
TERMINATE_EVERY ?= 0.3
torture-terminations: build ## the torture with database sessions ended under the tills
	for backend in postgres mariadb; do \
		if $(PYTHON) scripts/database.py ready $$backend; then \
			$(PYTHON) tests/programs/torture.py $$backend --workers $(TORTURE_WORKERS) --seconds $(TORTURE_SECONDS) \
				--terminate $(TERMINATE_EVERY) || exit 1; \
		fi; \
	done
# Random days of the three kinds of staff through the admin and the ORM, the ledger's rules checked
# after every step, on every reachable database: LEDGER_EXAMPLES days of LEDGER_STEPS steps each.
LEDGER_EXAMPLES ?= 200
LEDGER_STEPS ?= 40
ledger-machine: build ## random days of the three kinds of staff, the ledger's rules checked after every step
	for backend in sqlite postgres mariadb; do \
		if [ $$backend = sqlite ] || $(PYTHON) scripts/database.py ready $$backend; then \
			SHOP_DB=$$backend SHOP_LEDGER_EXAMPLES=$(LEDGER_EXAMPLES) SHOP_LEDGER_STEPS=$(LEDGER_STEPS) \
			    $(PYTHON) -m pytest -q tests/shop/test_ledger_state_machine.py --hypothesis-show-statistics || exit 1; \
		fi; \
	done
# set_rate on a catalogue of 10,000 products with three price-list entries each, timed.
catalogue: build ## set_rate on 10,000 products, timed
	SHOP_CATALOGUE=10000 $(PYTHON) -m pytest -q -s tests/shop/test_set_rate.py -k "catalogue and full"

# set_rate on 10^4 and 10^5 products on every reachable database, where its time goes, and on
# the servers the longest each of three selling tills waited while it ran, and whether none was
# held past 0.2 s, beside the load (BENCHMARKS.md); about 3 minutes.
catalogue-bench: build ## set_rate on 10^4 and 10^5 products on every reachable database
	$(PYTHON) benchmarks/run.py --only set_rate --backends sqlite,postgres,mariadb

# The till's catalogue of 100,000 products read into Chromium a page at a time, and searched
# with the link to the shop cut (make test reads 2,000); the times are printed.
till-catalogue: build ## 10^5 products kept by the till in Chromium and searched offline, timed
	SHOP_TILL_CATALOGUE=100000 $(PYTHON) -m pytest -q -s tests/system/test_till_offline_browser.py -k whole_catalogue

# 1 and 8 till processes selling at once on PostgreSQL and MariaDB, step by step and as the till
# page posts a sale, each beside the ORM and raw-SQL floors in the same rounds: sales/s, ratios
# within each round, p99, the numbering row's hold, statements a sale, the load, and the targets
# (BENCHMARKS.md); about 5 minutes. TILLS=1,2,4,8 for more.
TILLS ?= 1,8
TILLS_SECONDS ?= 3
TILLS_RUNS ?= 3
tills-bench: build ## 1 and 8 tills selling at once on PostgreSQL and MariaDB, beside the ORM and raw-SQL floors
	$(PYTHON) benchmarks/tills.py --tills $(TILLS) --seconds $(TILLS_SECONDS) --runs $(TILLS_RUNS)

# The till over HTTP (gunicorn, debug off) at 10^3 and 10^5 products on every reachable database:
# search, scan, and five scans with the sale and its receipt, p50 and p99, the targets checked
# (BENCHMARKS.md); about 3 minutes.
FLOOR_REQUESTS ?= 400
shop-floor-bench: build ## the till over HTTP at 10^3 and 10^5 products on every reachable database, the targets checked
	$(PYTHON) benchmarks/shop_floor.py --sizes 1000,100000 --requests $(FLOOR_REQUESTS) --targets

# A million calls over every path of the fourteen functions; the resident memory must stay flat.
soak: build ## a million calls; the resident memory must stay flat
	$(PYTHON) tests/programs/soak.py --calls 1000000

# The module against the plain-Python rendering: in memory, by instruction counts, end to end on
# every reachable database, as the sales grow, and set_rate. BENCH_ARGS="--quick" or
# BENCH_ARGS="--only functions,instructions" runs a part (see benchmarks/run.py).
bench: build ## the module against the plain-Python rendering (BENCH_ARGS)
	$(PYTHON) benchmarks/run.py $(BENCH_ARGS)

# The demo runs in a database of its own, made afresh each time (host/var/demo.sqlite3, shop_demo on
# the server SHOP_DB picks, or the empty database SHOP_DATABASE_URL names): never the shop's.
demo: build ## a whole shop day printed as a ledger, in the demo's own fresh database
	bash scripts/demo.sh

# The shop on its own database (SHOP_DATABASE_URL, else SHOP_DB, else host/var/shop.sqlite3, said
# first, made when missing): the till at http://127.0.0.1:$(PORT)/till/, the admin at /admin/.
# With SHOP_ADMIN_PASSWORD set, the admin user (SHOP_ADMIN_USER, default admin) is created or
# reset first.
PORT ?= 8000
# Django's development server, in debug mode with the development secret key (a deployed shop
# runs with neither: docs/deployment.md).
serve: export SHOP_DEBUG ?= 1
serve: build ## the till and the admin at http://127.0.0.1:8000/ (or PORT=...), on the shop's database
	@case "$(PORT)" in ''|*[!0-9]*) echo "serve: PORT must be a port number, not '$(PORT)'" >&2; exit 2;; esac
	@url=$$($(PYTHON) scripts/shop_database.py serve) && export SHOP_DATABASE_URL="$$url" && cd host && \
	../$(PYTHON) manage.py migrate -v0 && \
	if [ -n "$$SHOP_ADMIN_PASSWORD" ]; then ../$(PYTHON) manage.py demo_admin; \
	else echo "serve: SHOP_ADMIN_PASSWORD is not set, so no admin user was created or reset"; fi && \
	../$(PYTHON) manage.py runserver 127.0.0.1:$(PORT)

# The build and what the shop's commands leave in host/var, but not the shop's own database
# (host/var/shop.sqlite3, and a shop.sqlite3.previous an older make demo kept): it holds the shop's sales.
clean: ## remove build/ and host/var/static, keeping the shop's SQLite database
	rm -rf build host/var/static
	@if ls host/var/shop.sqlite3* >/dev/null 2>&1; then \
		echo "clean: kept the shop's database: $$(ls host/var/shop.sqlite3* | paste -sd' '); delete it by hand if the shop is done with"; \
	fi

# The module built with AddressSanitizer and UndefinedBehaviorSanitizer, and the whole suite on it.
SANITIZE_DIR := build/sanitize
sanitize: build ## the module under AddressSanitizer and UBSan, and the whole suite on it
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENDER_CONTROL_SANITIZE=ON -DSENDER_CONTROL_WERROR=ON \
	    -DPython_EXECUTABLE=$(abspath $(PYTHON)) >/dev/null
	cmake --build $(SANITIZE_DIR) -j4
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so):$$(g++ -print-file-name=libubsan.so)" \
	ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	SENDER_CONTROL_EXPECT=$(abspath $(SANITIZE_DIR)) PYTHONPATH=$(abspath $(SANITIZE_DIR)) bash scripts/test.sh

# ruff over the Python (its rules in pyproject.toml) and clang-format over src/ (.clang-format);
# changes nothing. `make format-src` rewrites src/ as clang-format wants it.
CXX_SOURCES = $(shell find src -name '*.cpp' -o -name '*.hpp')
lint: .venv/.ready ## ruff over the Python and clang-format over src/, changing nothing
	.venv/bin/ruff check --no-cache .
	@clang-format --dry-run -Werror $(CXX_SOURCES) && echo "clang-format: $(words $(CXX_SOURCES)) files of src/ as .clang-format lays them out"

format-src: ## rewrite src/ as .clang-format lays it out
	clang-format -i $(CXX_SOURCES)
