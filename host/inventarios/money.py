"""Amounts as the shop's staff read them: the local currency (Bs) with 2 places, the exchange
currency ($) with the places of its payment type (`decimales_mc`), rounded as the shop rounds
prices (ties to even), with a decimal comma and a point between thousands (3.400,00 Bs). The
database keeps every amount with 6 places; only what is shown is rounded; what a database
keeps of a value stored in a decimal field is worked out here too (`keeper`)."""

from decimal import ROUND_HALF_EVEN, ROUND_HALF_UP, Context, Decimal

from django.db import connection

LOCAL, EXCHANGE = "Bs", "$"
LOCAL_PLACES = 2


def rounded(value, places):
    return Decimal(value or 0).quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_EVEN)


def shown(value, places):
    """`value` with `places` places, a decimal comma and a point between thousands, as staff in
    Venezuela read it: 3.647059 with 2 places shows as 3,65, and 3400 as 3.400,00."""
    return f"{rounded(value, places):,f}".translate(GROUPED)


GROUPED = str.maketrans({",": ".", ".": ","})


def trimmed(value, places=2):
    """`value` exactly as stored, without the trailing zeros beyond `places`: 40.000000 shows
    as 40.00 and 3.647059 as 3.647059, so that a form posted back stores what it was given."""
    value = Decimal(value)
    exact = value.normalize()
    if exact.as_tuple().exponent > -places:
        exact = value.quantize(Decimal(1).scaleb(-places))
    return f"{exact:f}"


def quantity(value):
    text = f"{Decimal(value).normalize():f}"
    return text.replace(".", ",")


class Amounts:
    """Shows amounts in both currencies, the exchange currency's with `places` places, read once
    a page (inventarios.models.exchange_places)."""

    def __init__(self, places):
        self.places = places

    def local(self, value):
        return f"{shown(value, LOCAL_PLACES)} {LOCAL}"

    def exchange(self, value):
        return f"{shown(value, self.places)} {EXCHANGE}"

    def in_unit(self, value, in_exchange_currency):
        return self.exchange(value) if in_exchange_currency else self.local(value)


class PriceOutOfRange(ValueError):
    """A computed price does not fit the field that keeps it."""


def keeper(field):
    """The value the shop reads back after storing a value in the decimal `field` on this
    database: PostgreSQL and MariaDB round the exact decimal to the field's places, half away
    from zero; SQLite keeps the text Django sends as a double (an integer when it is one),
    which Django reads back at 15 significant digits and rounds to the field's places, half to
    even. A value the field cannot hold is refused here, before anything is written."""
    places = Decimal(1).scaleb(-field.decimal_places)
    limit = Decimal(10) ** (field.max_digits - field.decimal_places)
    exact = Context(prec=200)
    fifteen = Context(prec=15)
    sqlite = connection.vendor == "sqlite"

    def keep(value):
        if value.__class__ is not Decimal:
            value = Decimal(value)
        if sqlite:
            text = str(value)
            whole = text.lstrip("-").isdigit() and abs(int(text)) < 2 ** 63
            value = fifteen.create_decimal_from_float(int(text) if whole else float(text))
        if not value.is_finite() or abs(value) >= limit:
            raise PriceOutOfRange(f"{value} does not fit {field.name} ({field.max_digits} digits, "
                                  f"{field.decimal_places} after the point)")
        return value.quantize(places, rounding=ROUND_HALF_EVEN if sqlite else ROUND_HALF_UP, context=exact)
    return keep


def kept_exactly(model, field, value):
    """Whether the database keeps `value` in the field as it is (SQLite keeps 15 significant digits)."""
    try:
        return keeper(model._meta.get_field(field))(Decimal(value)) == value
    except PriceOutOfRange:
        return False
