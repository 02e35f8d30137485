"""The shop's own operations that span several records."""

from django.db import transaction

from .models import Venta


def void_sale(sale, user):
    """Deletes a sale on behalf of `user`, keeping it as a voided sale (and a credit note for an invoice).

    The whole deletion is one transaction: the voided sale, its copied lines, the credit note and the
    restored stock are stored together or not at all, and the sale stays when any step fails.
    """
    with transaction.atomic():
        # Stored without the sale's save processing: voiding re-reads the sale and records who
        # deleted it as the one who voided it.
        Venta.objects.filter(pk=sale.pk).update(eliminado_por=user)
        sale.eliminado_por = user
        sale.delete()
