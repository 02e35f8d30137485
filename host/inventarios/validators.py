"""Validators of the shop's forms."""

import re

from .refusals import validation_error

# A RIF or a cédula: the kind of person (V, E, J, P, G), then the number, then for a RIF its check digit.
TAX_ID = re.compile(r"[VEJPG]-?[0-9]{5,9}(-?[0-9])?")


def validate_control(value):
    """A fiscal control number holds digits and dashes only."""
    if value and not all(ch.isdigit() or ch == "-" for ch in str(value)):
        raise validation_error("control_number")


def validate_tax_id(value):
    """A RIF as the tax office writes it, J-12345678-9 (a cédula, V-12345678, too)."""
    if value and not TAX_ID.fullmatch(str(value)):
        raise validation_error("rif")


def validate_not_negative(value):
    """A quantity, discount or rate that cannot be below zero."""
    if value is not None and value < 0:
        raise validation_error("negative")


def validate_positive(value):
    """A rate every amount is divided by: 0 would leave every payment without a value."""
    if value is not None and value <= 0:
        raise validation_error("not_positive")


def validate_percentage(value):
    """A percentage of tax, from 0 to 100."""
    if value is not None and not 0 <= value <= 100:
        raise validation_error("percentage")
