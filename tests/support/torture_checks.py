"""The torture's checks of the stored shop against what the workers wrote down: stock, special
adjustments, debts, document numbers, voided sales and the backup, each giving a Counter of what
it found wrong."""

from collections import Counter, defaultdict
from decimal import Decimal as D

from support.torture_operations import SALE_FIELDS


def check_backup():
    """The shop the tills left, backed up and restored into the emptied database, backs up the same again."""
    import tempfile
    from pathlib import Path

    from support.backup import restores_exactly

    with tempfile.TemporaryDirectory() as folder:
        return Counter() if restores_exactly(Path(folder)) else Counter({"backup: restored shop differs from its backup": 1})


def check_stock(opening, logs):
    from inventarios.models import DetalleAjusteEspecial, Producto

    expected = dict(opening)
    restored = defaultdict(D)
    for record in logs:
        for pk, change in record.get("moves", ()):
            expected[pk] += change
        for pk, origin, quantity in record.get("restored", ()):
            restored[pk, origin] += quantity
    found = Counter()
    for product in Producto.objects.all():
        if product.stock != expected[product.pk]:
            found["stock: products off"] += 1
            found["stock: units off (sum of |difference|)"] += int(abs(product.stock - expected[product.pk]))
    adjusted = defaultdict(D)
    pairs = Counter()
    for pk, origin, quantity in DetalleAjusteEspecial.objects.values_list("producto_id", "procedente", "cantidad"):
        if quantity > 0:
            adjusted[pk, origin] += quantity
        pairs[pk, origin] += 1 if quantity > 0 else -1
    for key in set(adjusted) | set(restored):
        if adjusted[key] != restored[key]:
            found["adjustments: (product, origin) not adding up to the lines deleted"] += 1
    found["adjustments: unpaired"] += sum(1 for n in pairs.values() if n)
    return found


def check_debts(logs):
    from django.db.models import F, Sum

    from inventarios import services
    from inventarios.models import Compra, DetallePago, PagoCompra, Venta

    # A sale whose line was deleted after it was paid owes the customer the difference: only the
    # others must never be paid beyond their total.
    trimmed = {pk for record in logs for pk in record.get("trimmed", ())}

    found = Counter()
    # Summed by the database, as the shop sums them, and taken to the places the debts are stored with
    # (SQLite keeps more places in the payments than it shows).
    places = D("0.000001")
    paid, paid_mc = defaultdict(D), defaultdict(D)
    for row in DetallePago.objects.values("venta_id").annotate(
            local=Sum(F("monto") - F("pagovariante")), exchange=Sum(F("monto_moneda_cambio") - F("pagovariante_mc"))):
        paid[row["venta_id"]] = D(row["local"]).quantize(places)
        paid_mc[row["venta_id"]] = D(row["exchange"]).quantize(places)
    for sale in Venta.objects.exclude(documento="Nota_Credito"):
        if sale.deuda != sale.total - paid[sale.pk]:
            found["sale debt: sales whose debt is not the total less the payments"] += 1
        if sale.deuda_mc != sale.total_mc - paid_mc[sale.pk] or sale.pagado_mc != paid_mc[sale.pk]:
            found["sale debt: sales whose exchange debt is not the total less the payments"] += 1
        if paid[sale.pk] > sale.total and sale.pk not in trimmed:
            found["sale debt: sales paid beyond their total"] += 1
        if (sale.total, sale.total_mc) != tuple(services.sale_totals(sale).__dict__.values()):
            found["sale total: sales whose totals are not what their lines are worth"] += 1
    purchase_paid = defaultdict(D)
    for row in PagoCompra.objects.values("compra_id").annotate(local=Sum("monto")):
        purchase_paid[row["compra_id"]] = D(row["local"]).quantize(places)
    for purchase in Compra.objects.all():
        if purchase.deuda != purchase.total - purchase_paid[purchase.pk]:
            found["purchase debt: purchases whose debt is not the total less the payments"] += 1
        if purchase_paid[purchase.pk] > purchase.total:
            found["purchase debt: purchases paid beyond their total"] += 1
    return found


def check_numbers():
    from inventarios.models import Empresa, Venta, VentaAnulada

    company = Empresa.objects.get()
    series = defaultdict(list)
    for serie, counter in Venta.objects.filter(documento="Factura").values_list("serie_factura", "corr_factura"):
        series["invoice", serie, company.inicio_factura].append(counter)
    for serie, counter in VentaAnulada.objects.exclude(factura=None).exclude(factura="").values_list(
            "serie_factura", "corr_factura"):
        series["invoice", serie, company.inicio_factura].append(counter)
    for counter in Venta.objects.exclude(corr_nota_entrega=None).values_list("corr_nota_entrega", flat=True):
        series["delivery note", "", 1].append(counter)
    for counter in VentaAnulada.objects.exclude(corr_nota_entrega=None).values_list("corr_nota_entrega", flat=True):
        series["delivery note", "", 1].append(counter)
    for serie, counter in Venta.objects.filter(documento="Nota_Credito").values_list(
            "serie_nota_credito", "corr_nota_credito"):
        series["credit note", serie, company.inicio_nota_credito].append(counter)
    for counter in Venta.objects.filter(documento="Devolucion").values_list("corr_devolucion", flat=True):
        series["return", "", 1].append(counter)
    found = Counter()
    for (kind, _, first), counters in series.items():
        if None in counters:
            found[f"numbers: {kind}s without a number"] += counters.count(None)
            counters = [c for c in counters if c is not None]
        found[f"numbers: {kind} duplicates"] += sum(n - 1 for n in Counter(counters).values())
        found[f"numbers: {kind} gaps"] += len(set(range(first, max(counters, default=first - 1) + 1)) - set(counters))
    return found


def check_voided(logs):
    from inventarios.models import DetalleVentaAnulada, Venta, VentaAnulada

    found = Counter()
    for record in logs:
        held = record.get("voided")
        if held is None:
            continue
        pk = held["sale"]
        kept = VentaAnulada.objects.filter(pk=pk).values(*SALE_FIELDS).first()
        fields = {key: value for key, value in held["fields"].items() if key != "documento"}
        if kept is None or kept != fields:
            found["voided sales: fields not as the sale held them"] += 1
        lines = sorted(DetalleVentaAnulada.objects.filter(ventaanulada_id=pk).values_list("pk", "producto_id", "cantidad"))
        if lines != held["lines"]:
            found["voided sales: lines not as the sale held them"] += 1
        if Venta.objects.filter(pk=pk).exists():
            found["voided sales: still stored as sales"] += 1
    return found


def check_once(witnessed):
    """(operations applied twice, operations stored that their worker did not write down): each
    operation's witness is stored once, and only for the operations its worker was told committed."""
    from inventarios.models import Categoria
    from support.torture_worker import WITNESS

    stored = Counter(Categoria.objects.filter(nombre__startswith=WITNESS.split("{")[0]).values_list("nombre", flat=True))
    told = set(witnessed)
    return sum(n - 1 for n in stored.values()), sum(1 for name in stored if name not in told)
