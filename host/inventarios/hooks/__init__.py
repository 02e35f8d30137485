"""The shop's hooks, one module per part of the shop that calls sender_control."""

from . import numbering, pricing, purchases, sales, voiding  # noqa: F401  (connects their receivers)
