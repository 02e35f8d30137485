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
    once it is ready to act."""
    import subprocess

    from django.db import connection

    settings = connection.settings_dict
    scheme = {"postgresql": "postgres", "mysql": "mysql"}[connection.vendor]
    url = f"{scheme}://{settings['USER']}@{settings['HOST']}:{settings['PORT']}/{settings['NAME']}"
    process = subprocess.Popen([sys.executable, str(PROGRAM), *map(str, action)], stdout=subprocess.PIPE, text=True,
                               env=dict(os.environ, SHOP_DATABASE_URL=url))
    assert process.stdout.readline().strip() == "ready"
    return process


def finished(process):
    """What the till's action printed, once it has ended well."""
    output, _ = process.communicate(timeout=120)
    assert process.returncode == 0
    return json.loads(output)


def until_a_till_waits_for_a_lock(seconds=120):
    """Returns once another connection to this process's database waits for a row lock (one this
    process holds, say); asked on a connection of its own, outside this process's transaction."""
    from django.db import connections

    ask = {"postgresql": "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                         "AND wait_event_type = 'Lock'",
           "mysql": "SELECT count(*) FROM information_schema.innodb_trx t JOIN information_schema.processlist p "
                    "ON p.id = t.trx_mysql_thread_id WHERE t.trx_state = 'LOCK WAIT' AND p.db = DATABASE()"}
    observer = connections.create_connection("default")
    try:
        given_up = time.monotonic() + seconds
        while time.monotonic() < given_up:
            with observer.cursor() as cursor:
                cursor.execute(ask[observer.vendor])
                if cursor.fetchone()[0]:
                    return
            # MariaDB refreshes what innodb_trx shows only once it has gone unread for 0.1 s.
            time.sleep(0.2)
        raise AssertionError(f"no till waited for a lock within {seconds} s")
    finally:
        observer.close()
