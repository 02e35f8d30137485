"""The two-currency shop's daily job: a new exchange rate, and every price repriced at it."""

import sys
from decimal import Decimal, InvalidOperation

from django.core.management.base import BaseCommand, CommandError
from django.db import transaction

from inventarios.models import Empresa, Precios, Producto

PRODUCT_PRICES = ("precio", "precio_moneda_cambio", "costo", "costo_moneda_cambio", "ganancia", "descuento")
ENTRY_PRICES = ("precio", "precio_moneda_cambio")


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
    try:
        rate = Decimal(text)
    except InvalidOperation:
        raise CommandError(f"the rate must be a number, not {text!r}") from None
    if not rate.is_finite() or rate <= 0:
        raise CommandError(f"the rate must be a positive number, not {text!r}")
    return rate


def stored_prices(query, fields):
    return {row[0]: row[1:] for row in query.values_list("pk", *fields)}


def changed(before, after):
    return sum(1 for key, values in after.items() if before.get(key) != values)


class Command(BaseCommand):
    help = "Stores the company's new exchange rate and reprices every product and price-list entry."

    def add_arguments(self, parser):
        parser.add_argument("rate", help="local-currency units for one unit of the exchange currency")

    def handle(self, *args, rate, **options):
        rate = parse_rate(rate)
        stderr = options.get("stderr") or sys.stderr
        with transaction.atomic():
            company = Empresa.objects.select_for_update().order_by("pk").first()
            if company is None:
                raise CommandError("there is no company record to store the rate in")
            products_before = stored_prices(Producto.objects.all(), PRODUCT_PRICES)
            entries_before = stored_prices(Precios.objects.all(), ENTRY_PRICES)
            company.valor_cambiario = rate
            company.save(update_fields=["valor_cambiario"])
            # The rate as stored (rounded to the field's places) is the one every price is made from.
            company.refresh_from_db()

            # Saving a product prices it and stores its price-list entries again, which prices them.
            # The company row stays locked until the end, so the hooks read it from memory. Each
            # product is locked as it is read (after the company, in primary-key order): it is stored
            # whole, so no till may change it between this read and its save.
            bar = ProgressBar(stderr, len(products_before), "Repricing")
            products = Producto.objects.select_for_update().order_by("pk")
            with Empresa.objects.held(company):
                for done, product in enumerate(products.iterator(chunk_size=500), start=1):
                    product.save()
                    bar.update(done)
            bar.finish()

            products = changed(products_before, stored_prices(Producto.objects.all(), PRODUCT_PRICES))
            entries = changed(entries_before, stored_prices(Precios.objects.all(), ENTRY_PRICES))
        self.stdout.write(
            f"Rate {rate}: {products} of {len(products_before)} products and {entries} of "
            f"{len(entries_before)} price-list entries changed ({products + entries} records)."
        )
