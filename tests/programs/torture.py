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
- backup: the shop the tills left, backed up and restored into the emptied database, backs up the same again.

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
    check_stock,
    check_voided,
)
from support.torture_operations import open_shop  # noqa: E402  (importable once the path above is set)
from support.torture_worker import worker  # noqa: E402  (importable once the path above is set)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("backend", choices=["sqlite", "postgres", "mariadb"])
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=int(time.time()))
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
    for _ in processes:
        reports.append(results.get(timeout=options.seconds + 300))
    for process in processes:
        process.join()
    elapsed = time.monotonic() - started
    died = sum(1 for process in processes if process.exitcode != 0)

    done, empty, refused, failed, retries, logs = Counter(), Counter(), Counter(), Counter(), Counter(), []
    for report in reports:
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
    violations.update(check_backup())
    violations = +violations

    print(f"torture {options.backend}: {options.workers} workers, {elapsed:.0f} s, seed {options.seed}: "
          f"{sum(done.values())} operations committed, {sum(empty.values())} found nothing to do, "
          f"{sum(refused.values())} refused (the record was gone), {sum(failed.values())} failed, "
          f"{sum(retries.values())} retries, {died} workers died")
    print("  committed: " + ", ".join(f"{key} {n}" for key, n in sorted(done.items())))
    if retries:
        print("  retries: " + ", ".join(f"{key} {n}" for key, n in sorted(retries.items())))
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
