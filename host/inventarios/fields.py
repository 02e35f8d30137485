"""The fields and rules the shop's records are made of: amounts with 6 places, and the rules the
database itself holds whatever writes a row."""

from decimal import Decimal

from django.conf import settings
from django.db import models

from .validators import validate_not_negative


def amount(**extra):
    """A money amount, rate or percentage: 6 places fit both currencies and every rate."""
    return models.DecimalField(max_digits=24, decimal_places=6, default=0, **extra)


def not_negative(**extra):
    return amount(validators=[validate_not_negative], **extra)


def check(name, condition):
    """A rule the database itself holds, whatever writes the row."""
    return models.CheckConstraint(condition=condition, name=name)


def at_least_zero(table, *fields):
    return [check(f"{table}_{field}_no_negativo", models.Q(**{f"{field}__gte": 0})) for field in fields]


def percentage(table, field):
    return check(f"{table}_{field}_porcentaje", models.Q(**{f"{field}__gte": 0, f"{field}__lte": 100}))


# A line's worth, a document's total and a stock must fit the 18 whole digits their fields keep.
AMOUNT_LIMIT = Decimal(10) ** 18


def fits(value):
    return abs(value) < AMOUNT_LIMIT


def user_link(related_name, **extra):
    return models.ForeignKey(
        settings.AUTH_USER_MODEL, null=True, blank=True, on_delete=models.SET_NULL, related_name=related_name, **extra
    )
