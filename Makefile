PYTHON := .venv/bin/python

.PHONY: all build test demo serve clean

all: build

.venv/.ready: requirements-dev.txt scripts/setup.sh
	bash scripts/setup.sh

build: .venv/.ready
	$(PYTHON) -m pip install -q --no-build-isolation --no-deps .

test: build
	bash scripts/test.sh

demo: build
	bash scripts/demo.sh

clean:
	rm -rf build host/var
