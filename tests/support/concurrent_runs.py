"""Runs a program of concurrent workers (tests/programs) once per reachable database, all databases at once."""

import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PROGRAMS = ROOT / "tests" / "programs"
sys.path.insert(0, str(ROOT / "scripts"))
from database import reachable  # noqa: E402  (importable once the path above is set)

BACKENDS = ["sqlite", "postgres", "mariadb"]


def outputs(script, *arguments, backends=BACKENDS):
    """{backend: (exit status, output)} of `tests/programs/script BACKEND arguments...` on every reachable database
    of `backends` (all of them under CI)."""
    runs = {}
    for backend in backends:
        if backend != "sqlite" and not reachable(backend):
            continue
        runs[backend] = subprocess.Popen(
            [sys.executable, str(PROGRAMS / script), backend, *arguments],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=os.environ.copy(),
        )
    if os.environ.get("CI") == "true":
        assert set(runs) == set(backends)
    results = {}
    for backend, process in runs.items():
        output, _ = process.communicate(timeout=300)
        results[backend] = (process.returncode, output)
    return results
