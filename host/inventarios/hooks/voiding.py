"""Hooks of the voiding records."""
