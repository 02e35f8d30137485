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

# The shop's admin on a local SQLite database, at http://127.0.0.1:8000/admin/. With
# SHOP_ADMIN_PASSWORD set, the admin user (SHOP_ADMIN_USER, default admin) is created or reset first.
serve: export SHOP_DATABASE_URL = sqlite://$(CURDIR)/host/var/shop.sqlite3
serve: build
	mkdir -p host/var
	cd host && ../$(PYTHON) manage.py migrate -v0
	@if [ -n "$$SHOP_ADMIN_PASSWORD" ]; then cd host && ../$(PYTHON) manage.py demo_admin; \
	else echo "serve: SHOP_ADMIN_PASSWORD is not set, so no admin user was created or reset"; fi
	cd host && ../$(PYTHON) manage.py runserver 127.0.0.1:8000

clean:
	rm -rf build host/var
