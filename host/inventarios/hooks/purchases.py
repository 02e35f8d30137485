"""Hooks of the purchases records: a purchase's lines are costed and stocked, its payments
converted, and the purchase completed once they cover it.

Each hook first locks the purchase, and a line's hook its product (the shop's lock order,
inventarios.locks), and links the record to them as they stand: costing a line stores its product's
cost, and a payment's debt is worked out from the stored payments, so neither may start from a
row another till is changing.
"""

import sender_control

from .. import ledger, services
from ..locks import take
from ..models import DetalleCompra, Empresa


def lock_the_purchase(record):
    """Locks the record's purchase and links the record to it as stored; a purchase deleted
    meanwhile is refused with Compra.DoesNotExist."""
    record.compra = take(purchase=record.compra_id).purchase
    return record.compra


def purchase_kept(sender, instance, raw=False, **kwargs):
    """A purchase stored whole keeps the total its stored lines give and the debt its stored
    payments leave, and stays completed once it was, whatever the object in hand carries (read
    before a line or a payment was stored, say). A purchase without lines keeps the total it was given."""
    if raw or instance.pk is None:
        return
    # Also a record made afresh under a stored purchase's key, which stores over it.
    stored = take(purchase=instance.pk, gone=True).purchase
    if stored is None:
        return
    if instance.detalles.exists():
        instance.total = services.purchase_totals(instance).local
    services.refresh_purchase_debt(instance)
    instance.concretada = instance.concretada or stored.concretada


def payment_converted(sender, instance, raw=False, **kwargs):
    if raw:
        return
    lock_the_purchase(instance)
    if not instance.valor_tipo_pago:
        # Left at its default, a payment is worth what its payment type is worth.
        instance.valor_tipo_pago = instance.tipo_pago.tasa_recibo
    if not instance.valor_tipo_pago or instance.valor_tipo_pago <= 0:
        ledger.refuse(f"{instance.tipo_pago}: el pago necesita el valor de su tipo de pago en moneda local",
                      "valor_tipo_pago")
    with ledger.converted_at_a_rate():
        sender_control.pagos_compras(instance, Empresa)


def payment_stored(sender, instance, raw=False, **kwargs):
    if raw:
        return
    services.refresh_purchase_debt(instance.compra)
    sender_control.concretar_compras(instance)


def payment_deleting(sender, instance, **kwargs):
    purchase = take(purchase=instance.compra_id, gone=True).purchase
    if purchase is not None:
        instance.compra = purchase


def payment_deleted(sender, instance, **kwargs):
    services.refresh_purchase_debt(instance.compra)


def line_costed(sender, instance, raw=False, **kwargs):
    instance._as_stored = None
    if raw:
        return
    # Costing stores the product whole: it must be the product as it stands, locked. A stored line
    # being edited also locks the product it named (in key order) and keeps the line as stored.
    stored = DetalleCompra.objects.filter(pk=instance.pk).first() if instance.pk is not None else None
    if stored is not None and stored.compra_id != instance.compra_id:
        ledger.refuse("una línea no se pasa a otra compra", "compra")
    # The settings first, shared: costing writes the product's cost at the company's rate.
    taken = take(settings=True, purchase=instance.compra_id, product=instance.producto_id,
                 products=[stored.producto_id, instance.producto_id] if stored is not None else ())
    instance.compra = taken.purchase
    if taken.product is not None:
        instance.producto = taken.product
    instance._as_stored = stored
    ledger.line_rules(instance)
    sender_control.moneda_cambiaria_compras(instance, Empresa)


def brought_into_stock(line, product):
    return line.cantidad if product.mueve_stock else 0


def line_stocked(sender, instance, created, raw=False, **kwargs):
    """A new line brings its quantity into stock and records the stock it leaves behind; an edited
    one moves the stock by what the edit changed (its old product losing what the line brought).

    Both are written as updates, so neither the product's nor the line's save hooks run again.
    """
    if raw:
        return
    stored = getattr(instance, "_as_stored", None)
    if created:
        change = brought_into_stock(instance, instance.producto)
    elif stored is not None:
        change = ledger.stock_change(instance, stored, brought_into_stock)
    else:
        return
    if change:
        ledger.stock_fits(instance.producto, change)
        services.move_stock(instance, change)


def line_totalled(sender, instance, raw=False, **kwargs):
    if not raw:
        services.store_purchase_totals(instance.compra)
        ledger.totals_fit(instance.compra)
