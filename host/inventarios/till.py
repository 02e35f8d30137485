"""The till: a cashier's sale, from the products scanned to the numbered document.

A till sale is stored through the same records, hooks and services as every other way in: the
sale, then its lines (each takes its stock out under the product's lock), then its payments
(each settled by the payment hook, the settling one marking the sale for invoicing), all in one
transaction run through `services.retried`. The prices come from the catalogue as stored when
the sale is completed (the product's, or the price-list entry the cashier picked), never from
the page. Whatever refuses the sale (too little stock, a blocked product, payments short of the
total, a conflict that outlasted the retries) leaves nothing stored.

A sale the till took while it could not reach the shop comes later, with `offline`: its goods
have left, so what would refuse it online is stored and written down for the back office
instead (`Venta.revisar`). Each line is stored at the price the till showed when the catalogue
the till last read proves it (the price is signed by the shop when it hands the catalogue out),
at the catalogue's price otherwise; its stock is taken out even below 0 or from a blocked
product. Only a sale that names what no longer exists (a product, a payment type) is refused.
"""

import datetime
from dataclasses import dataclass
from decimal import Decimal, InvalidOperation

from django.core import signing
from django.core.exceptions import ValidationError
from django.db import DatabaseError
from django.utils import timezone

from . import drawer, ledger, once, repricing, search, services
from .money import LOCAL_PLACES
from .money import shown as shown_amount
from .locks import company as company_settings
from .models import DetallePago, DetalleVenta, Documento, Precios, Producto, Tipo_Pago, Venta
from .refusals import Refusal, code_of, text as refusal_text

INVOICE, DELIVERY_NOTE = Documento.FACTURA, Documento.NOTA_ENTREGA
# Quantities and amounts fit the fields that keep them (24 digits, 6 of them places).
LARGEST = Decimal(10) ** 12


# How long a price the shop handed to a till proves what the catalogue said: a till offline for
# longer sells at the catalogue's prices of the day its sale is stored.
PROOF_DAYS = 7
_proofs = signing.TimestampSigner(salt="inventarios.till.price-shown")


class Refused(Refusal):
    """A sale the till does not store: its `code` (inventarios.refusals), and the one line the
    cashier reads as its message."""


@dataclass(frozen=True)
class Offline:
    """What a till that sold without a connection says of its sale: when it was completed, per
    line the shop's signed proof of the price it showed (None where it has none), and the user
    logged in at the till when it was taken ("" when it does not say)."""
    taken: datetime.datetime
    proofs: tuple
    cashier: str = ""


def price_proof(product, entry, local, exchange):
    """The shop's signature on a price it hands a till: product, price-list entry and both prices."""
    return _proofs.sign(f"{product}|{entry or ''}|{local}|{exchange}")


def proven_price(proof, product, entry):
    """The (local, exchange) price `proof` signs for this product and entry, if it is genuine and
    not older than PROOF_DAYS; None otherwise."""
    if not isinstance(proof, str) or len(proof) > 400:
        return None
    try:
        signed = _proofs.unsign(proof, max_age=datetime.timedelta(days=PROOF_DAYS))
        pk, signed_entry, local, exchange = signed.split("|")
        if (int(pk), int(signed_entry) if signed_entry else None) != (product, entry):
            return None
        return Decimal(local), Decimal(exchange)
    except (signing.BadSignature, ValueError, InvalidOperation):
        return None


@dataclass(frozen=True)
class Item:
    product: int
    quantity: Decimal
    entry: int | None = None


@dataclass(frozen=True)
class Tender:
    payment_type: int
    amount: Decimal


def number(text, what):
    """A quantity or an amount typed at the till: a plain decimal above 0 with at most 6 places."""
    try:
        value = Decimal(str(text).strip().replace(",", "."))
    except (InvalidOperation, ValueError):
        raise Refused("amount.not_a_number", what=what, text=text) from None
    if not value.is_finite() or value <= 0 or value >= LARGEST or value.as_tuple().exponent < -6:
        raise Refused("amount.above_zero", what=what, text=text)
    return value


# The largest key a record has (a 64-bit integer on every database).
LARGEST_KEY = 2 ** 63 - 1


def identifier(value, what):
    if isinstance(value, bool) or not isinstance(value, int) or not 0 < value <= LARGEST_KEY:
        raise Refused("till.bad_identifier", what=what)
    return value


def listed(data, key, what):
    """The list posted under `key` (none posted: an empty one)."""
    value = data.get(key) or []
    if not isinstance(value, list):
        raise Refused("till.not_a_list", what=what)
    return value


def order_from(data):
    """The items, payments and document of a posted sale, checked for form; the records they name
    are checked when the sale is stored."""
    if not isinstance(data, dict):
        raise Refused("till.incomplete")
    items = []
    for line in listed(data, "lines", "Las líneas"):
        if not isinstance(line, dict):
            raise Refused("till.bad_line")
        entry = line.get("entry")
        items.append(Item(identifier(line.get("product"), "Producto"), number(line.get("quantity"), "Cantidad"),
                          None if entry in (None, "") else identifier(entry, "Precio de lista")))
    if not items:
        raise Refused("till.no_lines")
    tenders = []
    for payment in listed(data, "payments", "Los pagos"):
        if not isinstance(payment, dict):
            raise Refused("till.bad_payment")
        tenders.append(Tender(identifier(payment.get("type"), "Tipo de pago"), number(payment.get("amount"), "Pago")))
    if not tenders:
        raise Refused("till.no_payments")
    document = data.get("document") or INVOICE
    if document not in (INVOICE, DELIVERY_NOTE):
        raise Refused("till.unknown_document", document=document)
    cedula = str(data.get("cedula") or "").strip()
    if len(cedula) > Venta._meta.get_field("cedula").max_length:
        raise Refused("till.cedula_too_long")
    return items, tenders, document, cedula


def offline_from(data, lines):
    """The `offline` part of a posted sale of `lines` lines, checked for form; None for a sale sold online.
    It reads {"taken": ISO time, "lines": [{"proof": ...}, ...]}, one entry per line."""
    offline = data.get("offline") if isinstance(data, dict) else None
    if offline is None:
        return None
    if not isinstance(offline, dict) or not isinstance(offline.get("taken"), str):
        raise Refused("till.offline_without_time")
    try:
        taken = datetime.datetime.fromisoformat(offline["taken"].replace("Z", "+00:00"))
    except ValueError:
        raise Refused("till.offline_bad_time", text=offline["taken"][:40]) from None
    if timezone.is_naive(taken):
        taken = timezone.make_aware(taken)
    shown = offline.get("lines") or []
    if not isinstance(shown, list) or len(shown) != lines or not all(isinstance(line, dict) for line in shown):
        raise Refused("till.offline_without_prices")
    # A till's clock ahead of the shop's does not date a sale after it was stored.
    cashier = offline.get("cashier")
    cashier = cashier[:150] if isinstance(cashier, str) else ""
    return Offline(min(taken, timezone.now()), tuple(line.get("proof") for line in shown), cashier)


@dataclass(frozen=True)
class Sold:
    """A sale the till stored under its key: `sale` is its key in the database (the one the page was
    answered with first), `repeated` whether it was stored by an earlier request with that key."""

    sale: int
    key: object
    repeated: bool = False
    record: object = None  # the sale as stored, numbered, when this request stored it


def sell(items, tenders, document, user, cedula="", offline=None, session=None):
    """Stores the sale whole and returns it as stored, numbered; raises Refused with one line.
    With a till session, the sale and its payments belong to it (it must still be open)."""
    return sell_once(items, tenders, document, user, cedula, once.drawn(), offline, session=session).record


def sell_once(items, tenders, document, user, cedula, key, offline=None, session=None):
    """Stores the sale whole under the page's key `key` and returns what was stored; a key stored
    already returns the sale first stored with it, and stores nothing. Raises Refused with one
    line; once.Pending while another request is still storing that key; once.OutcomeUnknown when
    the database could not be asked whether a sale whose COMMIT's answer was lost was kept. With a
    till session, the sale and its payments belong to it (it must still be open)."""
    try:
        done = services.retried_once(key, _sell, items, tenders, document, user, cedula, offline, session, key)
    except Refused:
        raise
    except drawer.Refused as refusal:
        raise Refused.carrying(refusal.code, str(refusal)) from None
    except Venta.DoesNotExist:
        raise Refused("till.voided_meanwhile") from None
    except ValidationError as error:
        raise Refused.carrying(code_of(error), "; ".join(error.messages)) from None
    except DatabaseError as error:
        if isinstance(error, (once.Pending, once.OutcomeUnknown)) or services.conflict(error) is None:
            raise
        if services.conflict(error) == "connection lost":  # before its COMMIT: rolled back whole
            raise Refused("till.connection_lost") from None
        raise Refused("till.products_busy") from None
    if done.repeated:
        return Sold(done.stored.registro, key, repeated=True)
    return Sold(done.result.pk, key, record=done.result)


def stored_sale(key):
    """The sale stored under the page's key `key`; None when nothing of it is stored."""
    row = once.stored(key)
    return None if row is None or row.registro is None else Sold(row.registro, key, repeated=True)


def _sell(items, tenders, document, user, cedula, offline, session=None, key=None):
    if session is not None:
        session = drawer.session_still_open(session.pk)  # first in the lock order: closing waits for this sale
    review = []  # what an offline sale stored that a sale online would have been refused for
    if offline and offline.cashier and user is not None and offline.cashier != user.get_username():
        # Sent once the link returned, under whoever was logged in at the till by then.
        review.append(f"Tomada sin conexión con la sesión de {offline.cashier}; enviada con la de {user.get_username()}")
    sale = Venta(documento=Documento.VENTA, documento1=Documento.VENTA, cedula=cedula, creado_por=user,
                 modificado_por=user, tomada_sin_conexion=offline.taken if offline else None, sesion=session)
    # A new row, which nobody else sees before commit, takes no lock; its save reads the company's
    # settings once for the transaction, unlocked: a till's sale never locks the company row.
    sale.save()
    if key is not None:
        once.record_ahead(key, sale)  # the sale's key names it now: its last statements are its numbering's
    services.lock_products(item.product for item in items)
    products = Producto.objects.in_bulk({item.product for item in items})
    company = company_settings()  # as this transaction read it, once the products were ours
    if _at_the_rate(products, company):
        products = Producto.objects.in_bulk(products)
    _check_stock(items, products, review if offline else None)
    proofs = offline.proofs if offline else [None] * len(items)
    proven = [proven_price(proof, item.product, item.entry) for item, proof in zip(items, proofs)]
    # The sale as the last line's hooks left it: locked, with the totals and debt its lines give.
    as_stored = None
    with ledger.prices_shown((item.product, *price) for item, price in zip(items, proven) if price):
        for item, price in zip(items, proven):
            as_stored = _add_line(sale, item, products[item.product], company, price,
                                  review if offline else None).venta

    if document == DELIVERY_NOTE:
        sale = Venta.objects.get(pk=sale.pk)
        sale.generar_nota_entrega = True
        sale.save()
        as_stored = None  # numbered by that save, and read again below
    payment_types = Tipo_Pago.objects.in_bulk({tender.payment_type for tender in tenders})
    # Each payment is taken against the sale as the one before it left it: the sale its hooks locked
    # and settled, which this transaction holds locked, in memory as it is stored (its debts, and,
    # once it is paid, its completion and numbers). The first, against the sale as its last line
    # left it (read again where it has none, or a delivery note was numbered).
    sale = as_stored if as_stored is not None else Venta.objects.get(pk=sale.pk)
    for tender in tenders:
        paid = _pay(sale, tender, payment_types, review if offline else None, session)
        if paid is not None:
            sale = paid.venta

    if sale.deuda > 0:
        owed = shown_amount(sale.deuda, LOCAL_PLACES)
        if not offline:
            raise Refused("till.owed", owed=owed)
        # Left owing, unnumbered, for the back office to collect or settle.
        review.append(f"Faltan {owed} Bs por pagar: no se numeró")
    elif document == INVOICE and not sale.factura:
        # A shop that does not invoice on payment numbers the till's invoice when it is completed.
        sale.generar_factura = True
        sale.save()
        sale = Venta.objects.get(pk=sale.pk)
    if review:
        sale.revisar = "\n".join(review)
        Venta.objects.filter(pk=sale.pk).update(revisar=sale.revisar)
    return sale


def _at_the_rate(products, company):
    """Prices at the company's rate the products `set_rate` has not reached yet (it writes the new
    prices a batch at a time, the rate first): the sale is charged at the rate and prices of one
    moment. True when a price was written."""
    try:
        return repricing.bring_to_the_rate(products, company)
    except repricing.PriceOutOfRange:
        raise Refused("till.price_beyond_field") from None


def _check_stock(items, products, review):
    """Refuses a sale online; offline (`review` a list) writes down what it would have been refused for."""
    wanted = {}
    for item in items:
        product = products.get(item.product)
        if product is None:
            raise Refused("till.product_gone")
        if product.bloqueado:
            if review is None:
                raise Refused("till.product_blocked", product=product)
            if item.product not in wanted:
                review.append(f"{product} está bloqueado y se vendió sin conexión")
        wanted[item.product] = wanted.get(item.product, 0) + item.quantity
    for pk, amount in wanted.items():
        product = products[pk]
        if product.mueve_stock and amount > product.stock:
            short = {"product": product, "stock": product.stock.normalize(), "wanted": amount.normalize()}
            if review is None:
                raise Refused("till.short_of_stock", **short)
            review.append(f"{refusal_text('till.short_of_stock', **short)}; la existencia queda en "
                          f"{(product.stock - amount).normalize():f}")


def _add_line(sale, item, product, company, shown, review):
    """Stores one line, priced from the catalogue; or, offline, at `shown` (the price the till
    showed, proven), or at the catalogue's with a word for the back office when it has no proof.
    Hands the line back, its `venta` the sale as the line's hooks left it."""
    source = product
    if item.entry is not None:
        source = Precios.objects.filter(pk=item.entry, producto=product).first()
        if source is None and shown is None:
            raise Refused("till.price_entry_gone", product=product)
        if source is None:
            review.append(f"{product}: el precio de lista vendido ya no existe")
    line = DetalleVenta(venta_id=sale.pk, producto=product, cantidad=item.quantity, cantidad_real=item.quantity)
    if shown is not None:
        line.precio, line.precio_moneda_cambio = shown
        if source is not None and shown != (source.precio, source.precio_moneda_cambio):
            review.append(f"{product}: vendido a {shown[0].normalize():f} Bs / {shown[1].normalize():f} $, "
                          f"el catálogo dice ahora {source.precio.normalize():f} Bs / "
                          f"{source.precio_moneda_cambio.normalize():f} $")
    elif review is not None:
        review.append(f"{product}: la caja no pudo probar el precio que mostró; se cobró el del catálogo")
    services.price_from_catalogue(line, source or product, company)
    if line.precio <= 0:
        raise Refused("till.no_price", product=product)
    line.save()
    return line


def _pay(sale, tender, payment_types, review, session=None):
    """The payment stored against `sale` (its `venta` the sale as it left it); None where none is."""
    payment_type = payment_types.get(tender.payment_type)
    if payment_type is None:
        raise Refused("till.payment_type_gone")
    if sale.deuda <= 0:
        if review is None:
            raise Refused("till.paid_already", payment_type=payment_type)
        review.append(f"Sobró un pago de {tender.amount.normalize():f} en {payment_type}: no se guardó")
        return None
    return DetallePago.objects.create(venta=sale, tipo_pago=payment_type, monto_tipo_pago=tender.amount, sesion=session)


def find_products(text, limit=20):
    """The products the cashier's text names (inventarios.search), their price-list entries read."""
    return search.find_products(text, limit)
