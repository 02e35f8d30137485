"""The shop's hooks, one module per part of the shop that calls sender_control."""

import contextlib

from . import numbering, pricing, purchases, sales, voiding

HOOK_MODULES = (numbering, pricing, purchases, sales, voiding)


@contextlib.contextmanager
def calling(implementation):
    """Every hook calls `implementation` in place of sender_control while the block runs: an
    object with the same fourteen functions, such as the plain-Python rendering the shop is
    benchmarked against."""
    saved = [module.sender_control for module in HOOK_MODULES]
    try:
        for module in HOOK_MODULES:
            module.sender_control = implementation
        yield
    finally:
        for module, original in zip(HOOK_MODULES, saved):
            module.sender_control = original
