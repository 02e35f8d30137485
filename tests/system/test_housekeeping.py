"""What make test and make clean leave behind: the suite's process runs drop the databases named
after their own SHOP_TEST_DB_NAME and nothing else; make clean keeps the shop's database."""

import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
VAR = ROOT / "host" / "var"


def test_the_runs_databases_go_and_every_other_stays(tmp_path):
    ours = "test_housekeeping_ours"
    names = [f"{ours}_stress_numbering.sqlite3", f"{ours}_torture.sqlite3-wal", f"{ours}_torture_wsgi.sqlite3"]
    kept = ["test_housekeeping_other_torture.sqlite3", f"{ours}_notes.sqlite3"]
    VAR.mkdir(exist_ok=True)
    try:
        for name in names + kept:
            (VAR / name).touch()
        env = {**os.environ, "SHOP_TEST_DB_NAME": ours}
        subprocess.run([sys.executable, "tests/programs/drop_run_databases.py", "sqlite"], cwd=ROOT, env=env,
                       check=True, timeout=60)
        assert sorted(p.name for p in VAR.glob("test_housekeeping_*")) == sorted(kept)
    finally:
        for name in names + kept:
            (VAR / name).unlink(missing_ok=True)


def test_make_clean_keeps_the_shops_database(tmp_path):
    copy = tmp_path / "clone"
    (copy / "host" / "var" / "static").mkdir(parents=True)
    (copy / "build").mkdir()
    (copy / "host" / "var" / "shop.sqlite3").write_text("the shop's sales")
    (copy / "Makefile").write_bytes((ROOT / "Makefile").read_bytes())
    done = subprocess.run(["make", "-s", "clean"], cwd=copy, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in copy.rglob("*") if p.name != "Makefile") == ["host", "shop.sqlite3", "var"]
    assert "kept the shop's database: host/var/shop.sqlite3" in done.stdout
