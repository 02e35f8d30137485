"""In-memory shop scenarios for timing each function: the module against its plain rendering.

Each scenario builds a small fake world once and returns a call that can be repeated; the
records it touches are reset by the call itself where a function would otherwise change what
the next call sees.
"""

import os
import sys
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tests"), os.path.join(HERE, "..", "reference")]

from fakehost import FakeConnection, FakeDateTimeModule, FakeTimezone, World, shop  # noqa: E402


class QuietWorld(World):
    """A fake world that keeps no log: the log would grow with every timed call."""

    def record(self, *event):
        pass


def concretar_ventas(implementation):
    world = QuietWorld()
    classes = shop(world)
    sale = classes["Venta"].create(deuda=Decimal("0.00"), documento="Factura", concretada=False)
    line = classes["DetallePago"].create(venta=sale)
    empresa = classes["Empresa"]
    function = implementation.concretar_ventas
    return lambda: function(line, empresa)


SCENARIOS = {
    "concretar_ventas": concretar_ventas,
}

NAMESPACE_FAKES = dict(connection=None, timezone=FakeTimezone, datetime=FakeDateTimeModule)
__all__ = ["SCENARIOS", "NAMESPACE_FAKES", "FakeConnection", "QuietWorld"]
