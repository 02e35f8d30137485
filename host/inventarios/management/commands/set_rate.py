"""The two-currency shop's daily job: a new exchange rate, and every price repriced at it.

The catalogue is priced in memory and checked to fit, the rate stored, and then only the price
columns that change are written, a batch of products at a time (inventarios.repricing), so the
tills keep selling while it runs."""

import sys
from decimal import Decimal, InvalidOperation

from django.core.management.base import BaseCommand, CommandError
from django.db import connection

from inventarios.models import Empresa
from inventarios.money import PriceOutOfRange, keeper
from inventarios.repricing import Repricing


# SQLite writes one transaction at a time: while the new prices are written, every till's sale waits.
SQLITE_WAITS = ("SQLite: every till waits while the new prices are written (about 2 s at 100,000 products while "
                "they are checked and the rate stored, then a few hundredths of a second for each batch of "
                "prices); set the rate before the tills open, or run the shop on PostgreSQL or MariaDB")


class ProgressBar:
    """A one-line bar on a terminal stream, redrawn only when it moves by a whole step."""

    WIDTH = 30

    def __init__(self, stream, total, label):
        self.stream, self.total, self.label = stream, total, label
        self.drawn = None

    def update(self, done):
        filled = self.WIDTH * done // self.total if self.total else self.WIDTH
        percent = 100 * done // self.total if self.total else 100
        if (filled, percent) == self.drawn and done != self.total:
            return
        self.drawn = (filled, percent)
        bar = "#" * filled + "." * (self.WIDTH - filled)
        self.stream.write(f"\r{self.label} [{bar}] {percent:3d}% {done}/{self.total}")
        self.stream.flush()

    def finish(self):
        self.update(self.total)
        self.stream.write("\n")
        self.stream.flush()


def parse_rate(text):
    """The rate typed, if the company's rate field keeps it exactly: a finite number above zero with
    no more whole digits than the field has, no more places than it keeps, and not kept as 0."""
    field = Empresa._meta.get_field("valor_cambiario")
    whole_digits = field.max_digits - field.decimal_places
    try:
        rate = Decimal(text)
    except InvalidOperation:
        raise CommandError(f"the rate must be a number, not {text!r}") from None
    if not rate.is_finite():
        raise CommandError(f"the rate must be a finite number, not {text!r}")
    if rate <= 0:
        raise CommandError(f"the rate must be a positive number, not {text!r}")
    if rate.adjusted() >= whole_digits:
        raise CommandError(f"the rate must be below 10^{whole_digits} (the rate field keeps {field.max_digits} "
                           f"digits, {field.decimal_places} of them after the point), not {text!r}")
    try:
        kept = keeper(field)(rate)
    except PriceOutOfRange:
        raise CommandError(f"the rate must be below 10^{whole_digits} as the rate field keeps it, not {text!r}") from None
    if kept == 0:
        raise CommandError(f"the rate must be at least {Decimal(1).scaleb(-field.decimal_places)} (the rate field "
                           f"keeps {field.decimal_places} places), not {text!r}")
    if kept != rate:
        # Stored rounded, the company would price at another rate than the one typed and echoed.
        raise CommandError(f"the rate field would keep {kept.normalize():f}, not {text!r} (it keeps "
                           f"{field.decimal_places} places): type the rate as it is to be kept")
    return rate


class Command(BaseCommand):
    help = ("Stores the company's new exchange rate and reprices every product and price-list entry. "
            "On SQLite every till waits while the new prices are written.")

    def add_arguments(self, parser):
        parser.add_argument("rate", help="local-currency units for one unit of the exchange currency")

    def handle(self, *args, rate, **options):
        rate = parse_rate(rate)
        stderr = options.get("stderr") or sys.stderr
        if connection.vendor == "sqlite":
            stderr.write(SQLITE_WAITS + "\n")
        job = Repricing(rate, progress=lambda total: ProgressBar(stderr, total, "Repricing"))
        try:
            done = job.read_and_price() and job.store()
        except PriceOutOfRange as error:
            if getattr(job, "unfinished", False):
                raise CommandError(self.cut_short(rate, job, error)) from None
            raise CommandError(f"nothing was stored at the rate {rate}: {error}") from None
        except Exception as error:
            if getattr(job, "unfinished", False) and not connection.in_atomic_block:
                raise CommandError(self.cut_short(rate, job, error)) from error
            raise
        if not done:
            raise CommandError("there is no company record to store the rate in")
        products, entries = job.changed_products, job.changed_entries
        self.stdout.write(
            f"Rate {rate}: {products} of {job.product_total} products and {entries} of "
            f"{job.entry_total} price-list entries changed ({products + entries} records)."
        )
        self.timings = job.timings

    @staticmethod
    def cut_short(rate, job, error):
        return (f"the rate {rate} is stored, but the prices of the products after product {job.reached} are not "
                f"all written yet ({error}): the tills price those at the new rate as they sell them; run "
                f"set_rate {rate} again to write the rest")
