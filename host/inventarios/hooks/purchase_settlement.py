"""Hooks that settle a purchase's payments: a payment line converted (pagos_compras), and the
purchase completed once its payments cover it (concretar_compras).

Before a payment is converted its hook locks the purchase (the shop's lock order,
inventarios.locks) and links the payment to it as it stands: the payment's debt is worked out
from the stored payments, so it may not start from a row another till is changing.
"""

import sender_control

from .. import ledger, services
from ..locks import take
from ..stand_ins import company_records


def lock_the_purchase(record):
    """Locks the record's purchase and links the record to it as stored; a purchase deleted
    meanwhile is refused with Compra.DoesNotExist."""
    record.compra = take(purchase=record.compra_id).purchase
    return record.compra


def apply_purchase_payment(sender, instance, raw=False, **kwargs):
    if raw:
        return
    lock_the_purchase(instance)
    if not instance.valor_tipo_pago:
        # Left at its default, a payment is worth what its payment type is worth.
        instance.valor_tipo_pago = instance.tipo_pago.tasa_recibo
    if not instance.valor_tipo_pago or instance.valor_tipo_pago <= 0:
        ledger.refuse("ledger.payment_needs_value", "valor_tipo_pago", payment_type=instance.tipo_pago)
    with ledger.converted_at_a_rate():
        sender_control.pagos_compras(instance, company_records)
    ledger.purchase_payment_fits(instance)


def complete_paid_purchase(sender, instance, raw=False, **kwargs):
    if raw:
        return
    services.refresh_purchase_debt(instance.compra)
    sender_control.concretar_compras(instance)
