"""Deletes the operation keys older than an age, a batch at a time.

Every sale, payment, void, purchase, repricing run and page of the back office that writes stores
its key (`Operacion`), so that an operation asked for again is answered with what it stored and
never run twice. Nothing else ever deletes a key: without this job the table grows by a row for
every operation the shop ever stored. A key is asked for only while its operation may still be
sent again (a retry seconds after a lost answer; an offline till's queue, when the till reaches
the shop again), so once it is older than that it can go; the sale or receipt it names stays.
"""

import datetime
import time

from django.core.management.base import BaseCommand, CommandError
from django.utils import timezone

from inventarios.models import Operacion

# The age a key is kept for unless told otherwise, and the shortest age the job accepts.
DEFAULT_DAYS = 90
SHORTEST_DAYS = 7
LONGEST_DAYS = 36500
# Keys deleted per transaction: each batch holds its rows for one short DELETE, and the job rests
# between batches, so that a till waiting for the database (SQLite lets one transaction write at a
# time) gets its turn before the next batch.
DEFAULT_BATCH = 1000
LARGEST_BATCH = 10000
REST = 0.1  # seconds


def whole_number(text, what, lowest, highest, why_lowest=""):
    """`text` as a whole number from `lowest` to `highest`; CommandError with one line otherwise."""
    text = str(text).strip()
    if not text.isdecimal():
        raise CommandError(f"{what} must be a whole number, not {text!r}")
    value = int(text) if len(text) <= len(str(highest)) else highest + 1
    if value < lowest:
        raise CommandError(f"{what} must be at least {lowest}{why_lowest}, not {text!r}")
    if value > highest:
        raise CommandError(f"{what} must be at most {highest}, not {text!r}")
    return value


def rest():
    time.sleep(REST)


def purge(stored_before, batch):
    """Deletes the keys stored before `stored_before`, `batch` at a time in key order, each batch in
    a transaction of its own; returns how many went, and in how many batches."""
    deleted = batches = 0
    last = 0
    while True:
        keys = list(Operacion.objects.filter(pk__gt=last, fecha__lt=stored_before)
                    .order_by("pk").values_list("pk", flat=True)[:batch])
        if not keys:
            return deleted, batches
        if batches:
            rest()
        # Its own transaction, in autocommit: the rows are held for this one statement only.
        gone, _ = Operacion.objects.filter(pk__in=keys, fecha__lt=stored_before).delete()
        deleted, batches, last = deleted + gone, batches + 1, keys[-1]


class Command(BaseCommand):
    help = (f"Deletes the operation keys (Operacion) older than --days, {DEFAULT_DAYS} unless told: a key "
            "lets a sale, payment or void sent again be answered with what it stored instead of being stored "
            "twice, and is asked for only while its operation may still be sent again; a till that sold offline "
            f"sends its sales when it next reaches the shop, so {DEFAULT_DAYS} days covers one left offline for "
            f"weeks, and an age below {SHORTEST_DAYS} days is refused. The keys go in batches of --batch, each in a "
            "short transaction of its own, so the tills keep selling while it runs; the sales and receipts the "
            "keys name are kept.")

    def add_arguments(self, parser):
        parser.add_argument("--days", default=str(DEFAULT_DAYS),
                            help=f"delete the keys stored more than this many days ago (default {DEFAULT_DAYS}, "
                                 f"at least {SHORTEST_DAYS})")
        parser.add_argument("--batch", default=str(DEFAULT_BATCH),
                            help=f"keys deleted per transaction (default {DEFAULT_BATCH}, at most {LARGEST_BATCH})")

    def handle(self, *args, days, batch, **options):
        days = whole_number(days, "--days", SHORTEST_DAYS, LONGEST_DAYS,
                            " (a till may still send again an operation that young)")
        batch = whole_number(batch, "--batch", 1, LARGEST_BATCH)
        stored_before = timezone.now() - datetime.timedelta(days=days)
        deleted, batches = purge(stored_before, batch)
        kept = Operacion.objects.count()
        self.stdout.write(f"Deleted {deleted} operation keys stored before "
                          f"{timezone.localtime(stored_before):%Y-%m-%d %H:%M %Z} ({days} days ago), in {batches} "
                          f"batch{'' if batches == 1 else 'es'}; {kept} kept.")
