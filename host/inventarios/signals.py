"""Connects the shop's hooks (see the hooks package) when the app is ready."""

from . import hooks  # noqa: F401
