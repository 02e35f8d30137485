"""A short run of the concurrent-numbering stress on each reachable database (`make stress`: the full one)."""

import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "scripts"))
from database import reachable  # noqa: E402

BACKENDS = ["sqlite", "postgres", "mariadb"]


def test_concurrent_workers_never_share_a_number_and_leave_no_gap():
    runs = {}
    for backend in BACKENDS:
        if backend != "sqlite" and not reachable(backend):
            continue
        runs[backend] = subprocess.Popen(
            [sys.executable, str(HERE / "support" / "stress_numbering.py"), backend, "--workers", "4", "--sales", "10"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=os.environ.copy(),
        )
    if os.environ.get("CI") == "true":
        assert set(runs) == set(BACKENDS)
    failed = {}
    for backend, process in runs.items():
        output, _ = process.communicate(timeout=300)
        if process.returncode != 0:
            failed[backend] = output
    assert not failed, failed
