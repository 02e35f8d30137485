"""Drops the databases that the suite's process runs create under SHOP_TEST_DB_NAME (the
numbering stress, the torture and the torture under a WSGI server), on SQLite and on each
server named that answers; scripts/test.sh runs it when the suite ends.

    python tests/programs/drop_run_databases.py sqlite postgres mariadb
"""

import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "tests"), str(ROOT / "scripts")]

from database import reachable  # noqa: E402  (importable once the path above is set)
from support.run_databases import drop_database, run_databases  # noqa: E402  (importable once the path above is set)

if __name__ == "__main__":
    for backend in sys.argv[1:]:
        if backend == "sqlite" or reachable(backend):
            for name in run_databases():
                drop_database(backend, name)
