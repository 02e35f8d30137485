"""The shop's flows end to end through its hooks, with the module and with the rendering.

Each flow stores records as the shop's admin does; the hooks call sender_control, or the
plain-Python rendering in its place (`swap.calling`). One database per process:

    python benchmarks/bench_flows.py sqlite [--rounds 30] [flow ...]
"""

import argparse
import statistics
import sys
import time
from decimal import Decimal

from shopdb import open_shop

D = Decimal


class Shop:
    """The records every flow starts from: the company, two payment types, a product and a clerk."""

    def __init__(self):
        from django.contrib.auth.models import User

        from inventarios.models import Categoria, Empresa, Tipo_Pago

        Empresa.objects.create(nombre="Bodega", valor_cambiario=D("40.00"), serie_factura="A", inicio_factura=1,
                               serie_nota_credito="NC", inicio_nota_credito=1, generar_factura_pospago=True,
                               ganancia_por_porcentaje=True, precio_otra_moneda=True, descuento_por_porcentaje=True)
        self.cash = Tipo_Pago.objects.create(nombre="Efectivo", moneda_cambio=False, tasa_recibo=D("1"), decimales=2)
        Tipo_Pago.objects.create(nombre="Dólares", moneda_cambio=True, tasa_recibo=D("40.00"), decimales=2)
        self.category = Categoria.objects.create(nombre="Bebidas")
        self.clerk = User.objects.create(username="cajera")
        self.product = self.new_product()

    def new_product(self):
        from inventarios.models import Precios, Producto

        product = Producto.objects.create(nombre="malta", costo_moneda_cambio=D("2.00"), ganancia=D("25"),
                                          descuento_porcentaje=D("10"), stock=D("1000"), mueve_stock=True)
        for k in (1, 2, 3):
            Precios.objects.create(producto=product, porcentaje=D(5 * k), accion=k)
        return product

    def sale(self):
        """An invoice of two lines asked for at once, at the product's price, worth 100.00 = 2.50 $;
        answers it unpaid."""
        from inventarios.models import DetalleVenta, IngresoVenta, Venta

        sale = Venta.objects.create(documento="Venta", generar_factura=True, creado_por=self.clerk,
                                    modificado_por=self.clerk)
        for kind in (DetalleVenta, IngresoVenta):
            kind.objects.create(venta=sale, producto=self.product, categoria=self.category, cantidad=D("0.5"),
                                cantidad_real=D("0.5"), precio=D("100.00"), precio_moneda_cambio=D("2.50"),
                                stock_actual=D("1000"), tasa=D("40"))
        sale.save()  # numbered now that its lines are stored
        return sale

    def pay(self, sale, amount):
        from inventarios.models import DetallePago

        return DetallePago.objects.create(venta=sale, tipo_pago=self.cash, monto_tipo_pago=amount)


def sale_paid_in_two(shop):
    sale = shop.sale()
    shop.pay(sale, D("60.00"))
    shop.pay(sale, D("40.00"))
    return sale


def sale_voided(shop):
    from inventarios.models import Venta
    from inventarios.services import void_sale

    sale = sale_paid_in_two(shop)
    void_sale(Venta.objects.get(pk=sale.pk), shop.clerk)


def purchase(shop):
    from inventarios.models import Compra, DetalleCompra, PagoCompra

    # Worth 1 × 11.20 $ × 40.00, with its VAT: its total follows from the line.
    order = Compra.objects.create(uso_moneda_cambio=True, iva=D("12.00"))
    DetalleCompra.objects.create(compra=order, producto=shop.product, cantidad=D("1"),
                                 precio_moneda_cambio=D("11.20"), tasa=D("40.00"))
    PagoCompra.objects.create(compra=order, tipo_pago=shop.cash, monto_tipo_pago=D("448.00"), valor_tipo_pago=D("1"))


def product_saved(shop):
    """A product stored again: priced, and its three price-list entries with it."""
    shop.product.save()


def price_entry_saved(shop):
    from inventarios.models import Precios

    Precios.objects.filter(producto=shop.product).first().save()


def quotation(shop):
    from inventarios.models import Cotizacion, DetalleCotizacion

    quote = Cotizacion.objects.create()
    for _ in range(3):
        DetalleCotizacion.objects.create(cotizacion=quote, producto=shop.product, cantidad=3)


FLOWS = {flow.__name__: flow for flow in (sale_paid_in_two, sale_voided, purchase, product_saved,
                                          price_entry_saved, quotation)}


def measure(names, rounds):
    """(flow, module ms, rendering ms): medians over `rounds`, the two taken in alternation."""
    from django.db import transaction

    import sender_control
    import sender_control_ref
    from swap import calling

    shop = Shop()
    rows = []
    for name in names:
        flow = FLOWS[name]
        spent = {sender_control: [], sender_control_ref: []}
        for _ in range(rounds):
            for implementation, times in spent.items():
                with calling(implementation):
                    started = time.perf_counter()
                    with transaction.atomic():
                        flow(shop)
                    times.append(time.perf_counter() - started)
        rows.append((name, statistics.median(spent[sender_control]), statistics.median(spent[sender_control_ref])))
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("backend")
    parser.add_argument("flows", nargs="*")
    parser.add_argument("--rounds", type=int, default=30)
    args = parser.parse_args(argv)
    close = open_shop(args.backend, "bench_perf_flows")
    try:
        for name, native, plain in measure(args.flows or list(FLOWS), args.rounds):
            print(f"| {args.backend} | {name} | {native * 1e3:.2f} | {plain * 1e3:.2f} | {plain / native:.2f}× |",
                  flush=True)
    finally:
        close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
