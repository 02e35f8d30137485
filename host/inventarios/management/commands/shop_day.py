"""A day at the shop, through the hooks that call sender_control, printed as a ledger."""

from django.core.management.base import BaseCommand

from inventarios.shop_day import run_shop_day


class Command(BaseCommand):
    help = "Runs a shop day on a fresh database and prints its ledger."

    def handle(self, *args, **options):
        self.stdout.write(run_shop_day(), ending="")
