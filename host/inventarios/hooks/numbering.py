"""Hooks of the numbering records."""
