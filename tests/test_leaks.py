"""No path through a function keeps a reference it should have given back."""

from decimal import Decimal

import pytest

import sender_control
from fakehost import InjectedFault, World, shop
from leakcheck import assert_no_leak


class QuietWorld(World):
    """Logs nothing, so the log does not grow with the calls being counted."""

    def record(self, *event):
        for fault in self.faults:
            fault.seen = 0
            fault.check(event)


def completion_world(debt, with_company=True, save_fails=False, document="Factura"):
    world = QuietWorld()
    classes = shop(world, with_company=with_company)
    sale = classes["Venta"].create(deuda=debt, documento=document, concretada=False)
    line = classes["DetallePago"].create(venta=sale)
    if save_fails:
        world.fail("save", "Venta")
    return (line, classes["Empresa"]), [line, sale, classes["Empresa"], debt, document]


COMPLETION_PATHS = {
    "completed": dict(debt=Decimal("0.00")),
    "still-owes": dict(debt=Decimal("0.01")),
    "credit-note": dict(debt=Decimal("0"), document="Nota_Credito"),
    "no-company": dict(debt=Decimal("0"), with_company=False),
    "save-fails": dict(debt=Decimal("0"), save_fails=True),
    "no-debt-field": dict(debt=None),
}


def calling(function, arguments):
    def call():
        try:
            function(*arguments)
        except (InjectedFault, IndexError, AttributeError, TypeError):
            pass

    return call


@pytest.mark.parametrize("path", COMPLETION_PATHS)
def test_sale_completion(path):
    arguments, touched = completion_world(**COMPLETION_PATHS[path])
    assert_no_leak(calling(sender_control.concretar_ventas, arguments), touched)


def test_argument_binding_errors():
    values = [object(), object()]
    calls = [
        lambda: sender_control.pagos_ventas(values[0]),
        lambda: sender_control.pagos_ventas(*values, Empresa=values[1]),
        lambda: sender_control.pagos_ventas(*values, cliente=values[1]),
        lambda: sender_control.facturaN(instance=values[0], Empresa=values[1]),
    ]

    def call():
        for each in calls:
            try:
                each()
            except TypeError:
                pass

    assert_no_leak(call, values)
