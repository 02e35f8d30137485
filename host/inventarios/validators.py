"""Validators of the shop's forms."""

from django.core.exceptions import ValidationError


def validate_control(value):
    """A fiscal control number holds digits and dashes only."""
    if value and not all(ch.isdigit() or ch == "-" for ch in str(value)):
        raise ValidationError("El número de control solo admite dígitos y guiones.")
