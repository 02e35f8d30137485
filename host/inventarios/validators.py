"""Validators of the shop's forms."""

from django.core.exceptions import ValidationError


def validate_control(value):
    """A fiscal control number holds digits and dashes only."""
    if value and not all(ch.isdigit() or ch == "-" for ch in str(value)):
        raise ValidationError("El número de control solo admite dígitos y guiones.")


def validate_not_negative(value):
    """A quantity, discount or rate that cannot be below zero."""
    if value is not None and value < 0:
        raise ValidationError("No puede ser negativo.", code="negative")


def validate_positive(value):
    """A rate every amount is divided by: 0 would leave every payment without a value."""
    if value is not None and value <= 0:
        raise ValidationError("Debe ser mayor que cero.", code="not_positive")


def validate_percentage(value):
    """A percentage of tax, from 0 to 100."""
    if value is not None and not 0 <= value <= 100:
        raise ValidationError("Debe estar entre 0 y 100.", code="percentage")
