"""The shop's WSGI application, for a server that a test kills at a COMMIT: once the file named by
SHOP_DIE_AT holds "before" or "after", the next COMMIT the server sends kills the server whole (its
master and its worker, as a power cut would), just before the COMMIT or just after it was made."""

import os
import signal

from django.contrib.staticfiles.handlers import StaticFilesHandler
from django.db.backends.base.base import BaseDatabaseWrapper

from shop.wsgi import application as shop

# The till's script and styles are served by the application itself, as the development server
# serves them: there is no web server in front of this one.
application = StaticFilesHandler(shop)

MARK = os.environ["SHOP_DIE_AT"]
_commit = BaseDatabaseWrapper.commit


def _armed():
    """"before", "after" or None; the mark is taken away, so that one COMMIT alone dies."""
    taken = f"{MARK}.{os.getpid()}"
    try:
        os.rename(MARK, taken)
    except FileNotFoundError:
        return None
    with open(taken) as mark:
        when = mark.read().strip()
    os.remove(taken)
    return when


def _killed():
    os.kill(os.getppid(), signal.SIGKILL)
    os._exit(1)


def commit(self):
    when = _armed()
    if when == "before":
        _killed()
    _commit(self)
    if when == "after":
        _killed()


BaseDatabaseWrapper.commit = commit
