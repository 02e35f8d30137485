"""A day at the shop, through the hooks that call sender_control, printed as a ledger."""

from decimal import Decimal

from django.core.management.base import BaseCommand
from django.db import transaction

from inventarios.models import DetallePago, Empresa, Tipo_Pago, Venta


class Command(BaseCommand):
    help = "Runs a shop day on the current database and prints its ledger."

    def handle(self, *args, **options):
        with transaction.atomic():
            company = Empresa.objects.create(nombre="Bodega La Esquina", valor_cambiario=Decimal("40.00"))
            cash = Tipo_Pago.objects.create(nombre="Efectivo", tasa_recibo=Decimal("1"))
            self.line("Company", f"{company.nombre}, rate {company.valor_cambiario} per exchange unit")

            sale = Venta.objects.create(documento="Factura", total=Decimal("100.00"), deuda=Decimal("100.00"),
                                        total_mc=Decimal("2.50"), deuda_mc=Decimal("2.50"))
            self.line("Sale", f"#{sale.pk} total {sale.total} ({sale.total_mc} exchange)")
            for amount in (Decimal("60.00"), Decimal("40.00")):
                DetallePago.objects.create(venta=sale, tipo_pago=cash, monto_tipo_pago=amount, monto=amount,
                                           monto_moneda_cambio=amount / company.valor_cambiario)
                sale.refresh_from_db()
                self.line("  payment", f"{amount} cash, still owed {sale.deuda}")
            state = "completed" if sale.concretada else "open"
            self.line("Sale", f"#{sale.pk} {state}")
        if not sale.concretada:
            raise SystemExit("the paid sale was not completed")

    def line(self, label, text):
        self.stdout.write(f"{label:<12} {text}")
