"""Amounts as the shop's staff read them: the local currency (Bs) with 2 places, the exchange
currency ($) with the places of its payment type (`decimales_mc`), rounded as the shop rounds
prices (ties to even), with a decimal comma and a point between thousands (3.400,00 Bs). The
database keeps every amount with 6 places; only what is shown is rounded."""

from decimal import ROUND_HALF_EVEN, Decimal

import sender_control

LOCAL, EXCHANGE = "Bs", "$"
LOCAL_PLACES = 2


def exchange_places():
    from .models import Tipo_Pago

    return sender_control.decimales_mc(Tipo_Pago)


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
    """Shows amounts in both currencies with the places read once (one query per page)."""

    def __init__(self, places=None):
        self.places = exchange_places() if places is None else places

    def local(self, value):
        return f"{shown(value, LOCAL_PLACES)} {LOCAL}"

    def exchange(self, value):
        return f"{shown(value, self.places)} {EXCHANGE}"

    def in_unit(self, value, in_exchange_currency):
        return self.exchange(value) if in_exchange_currency else self.local(value)
