"""The shop's hooks made to call another implementation of sender_control, for the benchmarks."""

import contextlib
import importlib
import pkgutil


def hook_modules():
    """The shop's modules that call sender_control through a global of that name: every module of
    the hooks package that has one, and the services if they do."""
    import inventarios.hooks

    names = [f"inventarios.hooks.{module.name}" for module in pkgutil.iter_modules(inventarios.hooks.__path__)]
    modules = [importlib.import_module(name) for name in [*names, "inventarios.services"]]
    return [module for module in modules if hasattr(module, "sender_control")]


@contextlib.contextmanager
def calling(implementation):
    """Every hook calls `implementation` in place of sender_control while the block runs: an
    object with the same fourteen functions, such as the plain-Python rendering the shop is
    benchmarked against."""
    modules = hook_modules()
    saved = [module.sender_control for module in modules]
    try:
        for module in modules:
            module.sender_control = implementation
        yield
    finally:
        for module, original in zip(modules, saved):
            module.sender_control = original
