"""Hooks that settle a sale's payments: a payment line converted and applied against the sale's
debt (pagos_ventas), and the sale completed once it is paid (concretar_ventas).

Before a payment is stored, the hook locks the sale (the shop's lock order, inventarios.locks),
and the payment is settled against the debt as the stored payments leave it, not as the sale
object in hand says.
"""

import copy

import sender_control

from .. import ledger, services
from ..locks import company, take
from ..models import Venta
from ..stand_ins import company_records
from .numbering import number_if_owed, numbered_once_paid, times_stored


def apply_payment(sender, instance, raw=False, **kwargs):
    if raw:
        return
    # What the sale owes as its stored payments leave it (a payment being changed without its old amount).
    # The sale is locked and linked as stored; one voided by another till meanwhile is refused
    # with Venta.DoesNotExist.
    instance.venta = take(sale=instance.venta_id).sale
    ledger.payment_kept(instance, instance.venta)
    ledger.remember_as_stored(instance.venta)
    services.refresh_sale_debt(instance.venta, leaving_out=instance if instance.pk is not None else None)
    services.keep_tendered(instance)
    # An exchange-currency payment type converts at the company's rate of the moment, unless it keeps
    # its own. The line is handed a copy, so that the payment type in hand is never stored with that rate.
    settings = company()  # the company as this transaction read it
    if instance.tipo_pago.follows_company_rate:
        payment_type = copy.copy(instance.tipo_pago)
        payment_type.tasa_recibo = payment_type.rate(settings)
        instance.tipo_pago = payment_type
    # Nothing is converted that a payment's fields, or the change it leaves, could not keep.
    ledger.tender_kept(instance, instance.tipo_pago.tasa_recibo, settings.valor_cambiario if settings else 0)
    # Converts the tendered amount into both currencies and settles it against the sale; a
    # settling payment marks the sale for invoicing and saves it, and the number is drawn once the
    # payment is stored (complete_paid_sale).
    with ledger.converted_at_a_rate(), numbered_once_paid(instance.venta):
        sender_control.pagos_ventas(instance, company_records)


def complete_paid_sale(sender, instance, created=False, raw=False, **kwargs):
    if raw:
        return
    # The sale object the line links to holds what the payment wrote on it in memory (the change
    # among it) and, from here, the debts the payment leaves. A payment that settles the sale has
    # already had it saved whole, with its hooks, by pagos_ventas; concretar_ventas saves it whole
    # once more when it completes it. Only when that save does not come are the debts and the
    # change written here, as an update of those columns: the sale is written once for them.
    sale = instance.venta
    if not created:
        services.forget_worked_out(Venta, sale.pk, "paid")
    else:
        services.count_as_paid(sale, instance)
    services.refresh_sale_debt(sale)
    saves = times_stored(sale)
    # Completing the sale saves it, which draws the number a settling payment left it owing
    # (apply_payment); a sale left uncompleted (a shop that completes its sales by hand) is numbered
    # here, by the module's own save of it.
    sender_control.concretar_ventas(instance, company_records)
    number_if_owed(sale)
    if times_stored(sale) == saves:
        ledger.change_fits(sale)
        services.store_sale_debts(sale, change=True)
