"""A till or the back office of tests/programs/shop_till.py, run in a process of its own beside a
test's own connection: started on the test's database, waited for, and watched until it waits
for a row lock the test holds."""

import json
import os
import sys
import time
from pathlib import Path

PROGRAM = Path(__file__).resolve().parents[1] / "programs" / "shop_till.py"


def start(*action):
    """This till in a process of its own on the database this process's Django uses; returned
    once it is ready to act, with its database session (`session`)."""
    import subprocess

    from django.db import connection

    settings = connection.settings_dict
    scheme = {"postgresql": "postgres", "mysql": "mysql"}[connection.vendor]
    url = f"{scheme}://{settings['USER']}@{settings['HOST']}:{settings['PORT']}/{settings['NAME']}"
    process = subprocess.Popen([sys.executable, str(PROGRAM), *map(str, action)], stdout=subprocess.PIPE, text=True,
                               env=dict(os.environ, SHOP_DATABASE_URL=url))
    said, session = process.stdout.readline().split()
    assert said == "ready"
    process.session = int(session)
    return process


def finished(process):
    """What the till's action printed, once it has ended well."""
    output, _ = process.communicate(timeout=120)
    assert process.returncode == 0
    return json.loads(output)


def own_session():
    """This process's database session on PostgreSQL, which a till may wait for; None on MariaDB."""
    from django.db import connection

    if connection.vendor != "postgresql":
        return None
    with connection.cursor() as cursor:
        cursor.execute("SELECT pg_backend_pid()")
        return cursor.fetchone()[0]


def waits_for_a_lock(observer, till, holder):
    """Whether the till's session waits for a row lock, on PostgreSQL one that session `holder`
    holds. Read live from the server: MariaDB's information_schema.innodb_trx is a copy that the
    server refreshes only once nobody anywhere on it has read it for 0.1 s, and so never while
    another suite on the same server keeps reading it; its InnoDB status is made afresh each time."""
    with observer.cursor() as cursor:
        if observer.vendor == "postgresql":
            cursor.execute("SELECT %s = ANY(pg_blocking_pids(%s))", [holder, till.session])
            return cursor.fetchone()[0]
        cursor.execute("SHOW ENGINE INNODB STATUS")
        status = cursor.fetchone()[2]
    for transaction in status.split("\n---TRANSACTION ")[1:]:
        # Its head: "LOCK WAIT ..." while it waits, then "MariaDB thread id N, ...", then its statement.
        head, found, _ = transaction.partition(f" thread id {till.session},")
        if found:
            return "\nLOCK WAIT " in head
    return False


def until_a_till_waits_for_a_lock(till, seconds=120):
    """Returns once the till started by `start` waits for a row lock (on PostgreSQL, one this
    process holds); asked on a connection of its own, outside this process's transaction. The time
    allowed is only there so that a till that never comes to wait fails the test, not hangs it."""
    from django.db import connections

    holder = own_session()
    observer = connections.create_connection("default")
    try:
        given_up = time.monotonic() + seconds
        while time.monotonic() < given_up:
            if waits_for_a_lock(observer, till, holder):
                return
            if till.poll() is not None:
                raise AssertionError(f"the till ended ({till.returncode}) without waiting for a lock")
            time.sleep(0.05)
        raise AssertionError(f"the till did not wait for a lock within {seconds} s")
    finally:
        observer.close()
