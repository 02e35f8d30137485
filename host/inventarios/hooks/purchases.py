"""Hooks of the purchases records."""
