"""The admin served by gunicorn with several worker processes, several tills posting at once, on each
reachable database: every accepted sale is stored, stocked, paid and numbered once."""

from support.concurrent_runs import outputs


def test_several_tills_on_the_admin_under_gunicorn_lose_nothing():
    failed = {backend: output for backend, (status, output)
              in outputs("wsgi_tills.py", "--clients", "4", "--requests", "8").items() if status != 0}
    assert not failed, failed
