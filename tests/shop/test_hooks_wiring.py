"""The app connects each hook once, and a record's hooks run in the order they must.

Django calls the receivers of one signal and sender in the order they were connected
(inventarios.apps.hooks). Where one hook works from what another leaves on the record, the order
shows in what the shop stores, so each test below stores records as a till or the back office
does and fails when the hooks of that record run in another order:

- a sale: its invoice and delivery-note dates are made the shop's wall-clock time before the
  rules of a numbered document compare them with the stored ones;
- a sale: its debt is worked out from the stored payments before the rule of completion reads it;
- a sale line: the line as stored (and its sale as stored) is taken before the rules of a
  numbered document's lines compare the line with it.

Which receivers are connected is asked through Django's public Signal.send, with a record loaded
from a backup (`raw`), which every save hook of the shop leaves alone.
"""

import importlib.util
import pkgutil
from decimal import Decimal

import pytest
from support.refusals import refused as refusal
from django.core.exceptions import ValidationError
from django.utils import timezone

D = Decimal


def shop_receivers():
    """{(signal, record class): the shop's receivers, in the order Django calls them} for saves."""
    from django.apps import apps
    from django.db.models.signals import post_save, pre_save

    found = {}
    for signal, name in ((pre_save, "pre_save"), (post_save, "post_save")):
        for model in apps.get_app_config("inventarios").get_models():
            called = signal.send(sender=model, instance=model(), raw=True, created=False, using="default",
                                 update_fields=None)
            ours = [receiver for receiver, _ in called if receiver.__module__.startswith("inventarios.")]
            if ours:
                found[name, model.__name__] = ours
    return found


def test_each_save_hook_is_connected_once():
    receivers = shop_receivers()
    assert ("pre_save", "Venta") in receivers and ("post_save", "DetalleVenta") in receivers
    assert {key: len(set(hooks)) for key, hooks in receivers.items()} == {key: len(hooks) for key, hooks in receivers.items()}


def test_loading_the_hooks_modules_again_connects_nothing():
    """A hooks module loaded afresh (as a second import under another name would) defines its hooks
    again and connects none of them: only the app connects hooks, once."""
    import inventarios.hooks

    before = shop_receivers()
    for module in pkgutil.iter_modules(inventarios.hooks.__path__):
        spec = importlib.util.spec_from_file_location(f"inventarios.hooks.{module.name}_again",
                                                      f"{inventarios.hooks.__path__[0]}/{module.name}.py")
        spec.loader.exec_module(importlib.util.module_from_spec(spec))
    assert shop_receivers() == before


def stored(record):
    record.refresh_from_db()
    return record


@pytest.mark.django_db
def test_an_invoice_stored_again_with_its_date_in_the_shops_wall_clock_time_is_kept(company):
    """The admin may hand the invoice date back as the shop's wall-clock time, without a zone: it
    is made the shop's time before it is compared with the stored one, so the same date is no change."""
    from inventarios.models import Venta

    invoice = stored(Venta.objects.create(generar_factura=True))
    assert invoice.documento == "Factura" and invoice.fecha_factura is not None
    dated = invoice.fecha_factura
    invoice.fecha_factura = timezone.make_naive(dated)
    invoice.save()
    assert stored(invoice).fecha_factura == dated


@pytest.mark.django_db
@pytest.mark.parametrize("in_hand, paid, refused", [(D("100.00"), D("100.00"), False), (D("0.00"), D("40.00"), True)],
                         ids=["read-before-its-payment", "typed-as-owing-nothing"])
def test_a_sale_is_completed_on_the_debt_its_stored_payments_leave(company, cash, in_hand, paid, refused):
    """Completing a sale by hand is held to what its stored payments leave owing, not to the debt the
    object in hand carries."""
    from inventarios.models import DetallePago, Venta

    company.concretar_venta_manual, company.generar_factura_pospago = True, False  # completed by hand, not invoiced
    company.save()
    sale = Venta.objects.create(total=D("100.00"), deuda=D("100.00"), total_mc=D("2.50"), deuda_mc=D("2.50"))
    DetallePago.objects.create(venta=Venta.objects.get(pk=sale.pk), tipo_pago=cash, monto_tipo_pago=paid)

    sale.deuda, sale.concretada = in_hand, True
    if refused:
        with refusal("ledger.completed_owing", ValidationError):
            sale.save()
        assert stored(sale).concretada is False
    else:
        sale.save()
        assert (stored(sale).concretada, sale.deuda) == (True, D("0.00"))


@pytest.mark.django_db
def test_a_line_of_an_invoice_is_held_to_the_line_as_stored(company):
    """Editing a line of a numbered document is refused: the line is compared with the line as it is
    stored, which the hook that locks the line's sale and product reads first."""
    from inventarios.models import DetalleVenta, Producto, Venta

    flour = Producto.objects.create(nombre="Harina", precio=D("10.00"), stock=D("10"))
    sale = Venta.objects.create()
    DetalleVenta.objects.create(venta=sale, producto=flour, cantidad=D("1"), cantidad_real=D("1"), precio=flour.precio,
                                precio_moneda_cambio=stored(flour).precio_moneda_cambio)
    sale = Venta.objects.get(pk=sale.pk)
    sale.generar_factura = True
    sale.save()
    assert stored(sale).documento == "Factura"

    line = DetalleVenta.objects.get(venta=sale)
    line.cantidad = line.cantidad_real = D("2")
    with refusal("ledger.numbered_lines_kept", ValidationError):
        line.save()
    assert DetalleVenta.objects.get(pk=line.pk).cantidad == D("1")
