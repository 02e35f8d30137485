"""Django's loaddata, refusing to restore a backup of the shop over a shop.

A backup loaded onto a database that already holds a shop overwrites the records with the same
keys (the products' stock among them) and keeps everything stored since, such as the sale lines
that moved that stock: the ledger would no longer add up. A backup goes into a new, empty
database (`migrate`, then `loaddata`)."""

from django.core.management.base import CommandError
from django.core.management.commands import loaddata

from inventarios.models import Compra, Empresa, Producto, Venta, VentaAnulada

SHOP_RECORDS = (Empresa, Producto, Venta, VentaAnulada, Compra)


class Command(loaddata.Command):
    def loaddata(self, fixture_labels):
        self.shop_held = [str(model._meta.verbose_name_plural) for model in SHOP_RECORDS
                          if model.objects.using(self.using).exists()]
        return super().loaddata(fixture_labels)

    def save_obj(self, obj):
        # Only a fixture that holds shop records is refused (the load is one transaction, so
        # nothing of it stays); one of users alone, say, still loads.
        if self.shop_held and obj.object._meta.app_label == "inventarios":
            raise CommandError(f"this database already holds a shop ({', '.join(self.shop_held)}): restore a "
                               f"backup into a new, empty database (migrate it, then loaddata)")
        return super().save_obj(obj)
