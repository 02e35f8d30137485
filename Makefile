PYTHON := .venv/bin/python

.PHONY: all build test stress demo serve clean

all: build

.venv/.ready: requirements-dev.txt scripts/setup.sh
	bash scripts/setup.sh

build: .venv/.ready
	$(PYTHON) -m pip install -q --no-build-isolation --no-deps .

test: build
	bash scripts/test.sh

# Eight workers number fifty sales each on every reachable database, with and without the lock.
stress: build
	for backend in sqlite postgres mariadb; do \
		if [ $$backend = sqlite ] || $(PYTHON) scripts/database.py ready $$backend; then \
			$(PYTHON) tests/stress_numbering.py $$backend --workers 8 --sales 50 || exit 1; \
		fi; \
	done

demo: build
	bash scripts/demo.sh

clean:
	rm -rf build host/var
