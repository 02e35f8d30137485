"""Hooks of the pricing records."""
