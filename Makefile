PYTHON := .venv/bin/python

.PHONY: all build test catalogue demo serve clean

all: build

.venv/.ready: requirements-dev.txt scripts/setup.sh
	bash scripts/setup.sh

build: .venv/.ready
	$(PYTHON) -m pip install -q --no-build-isolation --no-deps .

test: build
	bash scripts/test.sh

# set_rate on a catalogue of 10,000 products with three price-list entries each, timed.
catalogue: build
	SHOP_CATALOGUE=10000 $(PYTHON) -m pytest -q -s tests/test_set_rate.py -k "catalogue and full"

demo: build
	bash scripts/demo.sh

clean:
	rm -rf build host/var
