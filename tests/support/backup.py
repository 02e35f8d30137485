"""A backup of the shop taken with dumpdata and restored with loaddata, as docs/deployment.md gives them."""

import io

from django.core.management import call_command

BACKUP = ["--natural-foreign", "--natural-primary", "--exclude", "contenttypes", "--exclude", "auth.permission",
          "--exclude", "sessions", "--format", "xml", "--indent", "1"]


def backup(path):
    """Takes a backup into `path` and gives its text."""
    call_command("dumpdata", *BACKUP, "--output", str(path), stdout=io.StringIO())
    return path.read_text()


def restore(path):
    """Into an empty shop, as after `migrate` on a new database."""
    call_command("flush", "--no-input", stdout=io.StringIO())
    call_command("loaddata", str(path), stdout=io.StringIO())


def restores_exactly(folder):
    """Whether a backup of the shop as it stands, restored into the emptied shop, gives the same backup again."""
    taken = backup(folder / "backup.xml")
    restore(folder / "backup.xml")
    return backup(folder / "again.xml") == taken
