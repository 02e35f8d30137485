"""The day's close, printed: what the tills took in one day (today unless a date is given)."""

import datetime

from django.core.management.base import BaseCommand, CommandError
from django.utils import timezone

from inventarios.closing import OutOfRange, as_text, close_day
from inventarios.models import exchange_places
from inventarios.money import Amounts


def parse_day(text):
    try:
        return datetime.date.fromisoformat(text)
    except ValueError:
        raise CommandError(f"not a date: {text!r} (write it as YYYY-MM-DD)") from None


class Command(BaseCommand):
    help = "Prints the day's close: payments by payment type and currency, numbers by series with gaps, change."

    def add_arguments(self, parser):
        parser.add_argument("day", nargs="?", help="the day to close, YYYY-MM-DD (today in the shop's time zone)")

    def handle(self, *args, day=None, **options):
        day = parse_day(day) if day else timezone.localdate()
        try:
            close = close_day(day)
        except OutOfRange as refusal:
            raise CommandError(str(refusal)) from refusal  # the refusal, with its code, as the cause
        self.stdout.write(as_text(close, Amounts(exchange_places())), ending="")
