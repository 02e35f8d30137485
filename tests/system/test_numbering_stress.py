"""A short run of the concurrent-numbering stress on each reachable database (`make stress`: the full one,
which also requires the run without the lock to collide; a short run on two cores may not)."""

from support.concurrent_runs import outputs


def test_concurrent_workers_never_share_a_number_and_leave_no_gap():
    failed = {backend: output for backend, (status, output)
              in outputs("stress_numbering.py", "--workers", "4", "--sales", "10").items() if status != 0}
    assert not failed, failed
