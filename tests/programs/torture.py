"""Several tills, the back office and the daily repricing at work on the same rows at once.

    python tests/programs/torture.py BACKEND [--workers 8] [--seconds 60] [--seed N]

BACKEND is sqlite, postgres or mariadb (this machine's servers); the run has a database of its
own, named after SHOP_TEST_DB_NAME. Every worker is a process of its own with its own connection,
and runs, until the time is up, a random mix of the shop's work through its hooks and services on
a few shared products and on the oldest open sales and purchases (so that two tills often pay
one sale at once): sales with lines paid in both currencies, sale-line deletions, returns,
voids, purchases with lines and payments, purchase payments, purchase-line deletions, product
edits in the back office, quotations and set_rate. A worker writes down what an operation did
(the stock it moved, the sale it voided) only once its transaction has committed.

At the end the stored shop is checked against what the workers wrote down:

- stock: each product's stock is its opening stock plus every committed movement;
- adjustments: the special adjustments of each product pair up and add up to the lines deleted;
- sale debt / purchase debt: each debt is the total less the stored payments, in both
  currencies, and no sale is paid beyond its total;
- numbers: every series of document numbers is unique and contiguous from its start;
- voided sales: each voided sale holds what the sale held when it was voided;
- backup: the shop the tills left, backed up and restored into the emptied database, backs up the same again;
- once: no operation applied twice, and none stored that its worker was told had failed (each
  operation stores a witness of its own in its transaction).

With --terminate SECONDS (PostgreSQL and MariaDB), a worker's database session is ended every
SECONDS while they run, every other time one holding rows in an open transaction: the shop's retry
runs again what was rolled back and looks up by its key what may have committed, and no lost
connection may be left to fail an operation.

Prints the operations run, the retries the shop made, the operations that failed and each
invariant violated, with counts; exits 1 when any operation failed or any invariant is violated.
"""

import argparse
import multiprocessing
import sys
import time
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "host"), str(ROOT / "tests")]

from support.run_databases import migrated_database, torture_database_name  # noqa: E402  (importable once the path above is set)
from support.torture_checks import (  # noqa: E402  (importable once the path above is set)
    check_backup,
    check_debts,
    check_numbers,
    check_once,
    check_stock,
    check_voided,
)
from support.torture_operations import open_shop  # noqa: E402  (importable once the path above is set)
from support.torture_terminations import Terminations  # noqa: E402  (importable once the path above is set)
from support.torture_worker import worker  # noqa: E402  (importable once the path above is set)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("backend", choices=["sqlite", "postgres", "mariadb"])
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--terminate", type=float, metavar="SECONDS",
                        help="end a worker's database session every SECONDS (PostgreSQL and MariaDB)")
    options = parser.parse_args()

    migrated_database(options.backend, torture_database_name())
    from django.db import connections

    opening = open_shop()
    connections.close_all()

    context = multiprocessing.get_context("fork")
    results = context.Queue()
    started = time.monotonic()
    processes = [context.Process(target=worker, args=(n, options.seconds, options.seed, results))
                 for n in range(options.workers)]
    for process in processes:
        process.start()
    reports = []
    with Terminations(options.terminate if options.backend != "sqlite" else None, options.seed) as terminations:
        for _ in processes:
            reports.append(results.get(timeout=options.seconds + 300))
    for process in processes:
        process.join()
    elapsed = time.monotonic() - started
    died = sum(1 for process in processes if process.exitcode != 0)

    done, empty, refused, failed, retries, logs = Counter(), Counter(), Counter(), Counter(), Counter(), []
    witnessed, unretried = [], 0
    for report in reports:
        witnessed.extend(report["witnessed"])
        unretried += report["unretried"]
        done.update(report["done"])
        refused.update(report["refused"])
        empty.update(report["empty"])
        failed.update(report["failed"])
        retries.update(report["retries"])
        logs.extend(report["log"])
    violations = Counter()
    violations.update(check_stock(opening, logs))
    violations.update(check_debts(logs))
    violations.update(check_numbers())
    violations.update(check_voided(logs))
    twice, unreported = check_once(witnessed)
    violations.update({"once: operations applied twice": twice,
                       "once: operations stored that their worker was told had failed": unreported,
                       "once: lost connections left unretried": unretried})
    violations.update(check_backup())
    violations = +violations

    print(f"torture {options.backend}: {options.workers} workers, {elapsed:.0f} s, seed {options.seed}: "
          f"{sum(done.values())} operations committed, {sum(empty.values())} found nothing to do, "
          f"{sum(refused.values())} refused (the record was gone), {sum(failed.values())} failed, "
          f"{sum(retries.values())} retries, {died} workers died")
    print("  committed: " + ", ".join(f"{key} {n}" for key, n in sorted(done.items())))
    if retries:
        print("  retries: " + ", ".join(f"{key} {n}" for key, n in sorted(retries.items())))
    if options.terminate and options.backend != "sqlite":
        print(f"  terminations every {options.terminate} s: {sum(terminations.ended.values())} sessions ended ("
              + ", ".join(f"{key} {n}" for key, n in sorted(terminations.ended.items())) + f"); "
              f"{retries['commit kept']} COMMITs whose answer was lost found stored; {twice} operations applied twice, "
              f"{unretried} lost connections left unretried")
    for kind, n in sorted(failed.items()):
        print(f"  failed: {n} x {kind}")
    for report in reports[:2]:
        for text in report["failures"][:1]:
            print("    " + text.replace("\n", "\n    "))
    if violations:
        for kind, n in sorted(violations.items()):
            print(f"  VIOLATED {kind}: {n}")
    else:
        print("  every invariant holds")
    connections.close_all()
    return 1 if violations or failed or died else 0


if __name__ == "__main__":
    sys.exit(main())
