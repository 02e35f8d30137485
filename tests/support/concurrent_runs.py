"""Runs a script of concurrent workers once per reachable database, all databases at once."""

import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "scripts"))
from database import reachable  # noqa: E402  (importable once the path above is set)

BACKENDS = ["sqlite", "postgres", "mariadb"]


def outputs(script, *arguments):
    """{backend: (exit status, output)} of `script BACKEND arguments...` on every reachable database
    (all of them under CI)."""
    runs = {}
    for backend in BACKENDS:
        if backend != "sqlite" and not reachable(backend):
            continue
        runs[backend] = subprocess.Popen(
            [sys.executable, str(HERE / script), backend, *arguments],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=os.environ.copy(),
        )
    if os.environ.get("CI") == "true":
        assert set(runs) == set(BACKENDS)
    results = {}
    for backend, process in runs.items():
        output, _ = process.communicate(timeout=300)
        results[backend] = (process.returncode, output)
    return results
