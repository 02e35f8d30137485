"""Database sessions ended while the torture's workers run, as a server restart or a network cut ends
them: every INTERVAL seconds one of the workers' sessions is terminated (pg_terminate_backend, or
MariaDB's KILL CONNECTION), every other time one that holds rows in an open transaction."""

import random
import threading
from collections import Counter

SESSIONS = {
    "postgresql": "SELECT pid, xact_start IS NOT NULL AND backend_xid IS NOT NULL FROM pg_stat_activity "
                  "WHERE datname = current_database() AND pid <> pg_backend_pid() AND backend_type = 'client backend'",
    "mysql": "SELECT p.ID, t.trx_id IS NOT NULL AND t.trx_rows_locked > 0 FROM information_schema.PROCESSLIST p "
             "LEFT JOIN information_schema.INNODB_TRX t ON t.trx_mysql_thread_id = p.ID "
             "WHERE p.DB = DATABASE() AND p.ID <> CONNECTION_ID()",
}
ENDED = {"postgresql": "SELECT pg_terminate_backend(%s)", "mysql": "KILL CONNECTION %s"}


class Terminations:
    """Ends a worker's session every `interval` seconds (never, for None) until stopped; counts what it ended."""

    def __init__(self, interval, seed):
        self.interval = interval
        self.rng = random.Random(seed)
        self.stop = threading.Event()
        self.ended = Counter()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        if self.interval:
            self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        if self.interval:
            self.thread.join()

    def _run(self):
        from django.db import DatabaseError, connection

        turn = 0
        try:
            while not self.stop.wait(self.interval):
                turn += 1
                try:
                    with connection.cursor() as cursor:
                        cursor.execute(SESSIONS[connection.vendor])
                        sessions = cursor.fetchall()
                        holders = [pid for pid, holds in sessions if holds]
                        chosen = holders if holders and turn % 2 == 0 else [pid for pid, _ in sessions]
                        if not chosen:
                            continue
                        cursor.execute(ENDED[connection.vendor] % int(self.rng.choice(chosen)))
                    self.ended["holding rows" if chosen is holders else "any"] += 1
                except DatabaseError:  # the session ended on its own meanwhile
                    self.ended["already gone"] += 1
        finally:
            connection.close()
