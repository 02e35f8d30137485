"""A short torture run on each reachable database (`make torture`: the long one).

Four workers for a few seconds already find lost stock movements, doubled payments and gaps in
the numbers on a shop that takes its locks out of order or not at all; here none may be found,
no operation may fail and no worker may die. With the workers' database sessions ended every 0.3 s
(`make torture-terminations`: the long one), no operation may be applied twice and no lost
connection may be left unretried.
"""

import re

from support.concurrent_runs import outputs


def test_several_tills_at_once_lose_nothing_and_no_operation_fails():
    failed = {}
    for backend, (status, output) in outputs("torture.py", "--workers", "4", "--seconds", "8").items():
        committed = re.search(r"(\d+) operations committed", output)
        if status != 0 or not committed or int(committed.group(1)) == 0:
            failed[backend] = output
    assert not failed, failed


def test_sessions_ended_under_the_tills_apply_no_operation_twice_and_leave_none_unretried():
    failed = {}
    runs = outputs("torture.py", "--workers", "4", "--seconds", "8", "--terminate", "0.3",
                   backends=["postgres", "mariadb"])
    for backend, (status, output) in runs.items():
        ended = re.search(r"(\d+) sessions ended", output)
        twice = re.search(r"(\d+) operations applied twice, (\d+) lost connections left unretried", output)
        if status != 0 or not ended or int(ended.group(1)) == 0 or not twice or twice.groups() != ("0", "0"):
            failed[backend] = output
    assert not failed, failed
