"""The till in real Chromium with its server killed just before and just after a sale's COMMIT, then
started again, on each reachable database (tests/programs/till_restarts.py): the page asks until
the shop is back, and each sale is stored once, its stock moved once, its invoice next in the series."""

from support.concurrent_runs import outputs


def test_a_till_whose_server_dies_at_the_commit_stores_each_sale_once():
    failed = {backend: output for backend, (status, output) in outputs("till_restarts.py").items()
              if status != 0 or "every sale stored once" not in output}
    assert not failed, failed
