"""The ledger's rules between records, which the hooks apply whoever stores a record: a till, the
back office's pages, a command or code.

- A numbered document (an invoice, a delivery note, a credit note, a return) keeps its kind, its
  numbers, its lines and its totals: a correction is a void (with its credit note) or a return.
  Only the numbering fills in a number, and only where there was none; a document's kind is
  never typed, and a sale is completed only once nothing is owed on it.
- A purchase is paid at most what it owes: its debt never goes below zero.
- A line's price comes from the catalogue: its product's price, or one of the product's
  price-list entries. Another price needs the permission `inventarios.override_price`, of the
  user the prices are entered for (`prices_entered_by`), or the proof that it was the catalogue's
  when a till that sold without a connection last read it (`prices_shown`).
- An edited line moves the stock by what the edit changed, so that the stock always equals the
  opening stock less the stored sale lines plus the stored purchase lines (the rules say by how
  much; the product moves it, `Producto.move_stock`).
"""

import contextlib
import itertools
import types
from decimal import Decimal, DivisionUndefined, InvalidOperation

from django.core.exceptions import ValidationError

from .locks import company, here
from .models import Documento, Precios, Producto, Venta, fits
from .money import kept_exactly
from .operation import current, doing
from .refusals import validation_error

# Written by the numbering, never typed.
NUMBER_FIELDS = ("factura", "serie_factura", "corr_factura", "fecha_factura", "factura_anulada", "nota_entrega",
                 "corr_nota_entrega", "fecha_nota_entrega", "nota_credito", "serie_nota_credito",
                 "corr_nota_credito", "devolucion", "corr_devolucion")
KIND_FIELDS = ("documento", "documento1")
# What a numbered document's totals follow from, besides its lines.
TOTAL_FIELDS = ("iva",)
# What a line is worth and what it takes out of stock.
LINE_FIELDS = ("producto_id", "cantidad", "precio", "precio_moneda_cambio", "descuento", "tasa", "exento_iva")
UNNUMBERED = (None, "", Documento.VENTA)
NEVER_VOIDED = (Documento.NOTA_CREDITO, Documento.DEVOLUCION)
OVERRIDE_PRICE = "inventarios.override_price"



def numbered(sale):
    """Whether the sale is a fiscal document: it has a kind other than a plain sale, or a number."""
    if sale.documento not in UNNUMBERED or sale.documento1 not in UNNUMBERED:
        return True
    return any(getattr(sale, field) not in (None, "") for field in NUMBER_FIELDS if not field.startswith("fecha"))


def label(sale):
    number = sale.factura or sale.nota_credito or sale.devolucion or sale.nota_entrega
    return f"{sale.documento} {number}" if number else f"{sale.documento} {sale.pk}"


def refuse(code, field=None, **values):
    """Refuses what is being stored: the refusal `code` (inventarios.refusals), its text filled with
    `values`, shown at `field` when it has one."""
    raise validation_error(code, field, **values)


# What the operation is doing, which the rules read (inventarios.operation).

def prices_entered_by(user):
    """Lines stored inside are entered by `user`: a price of their own needs the user's permission."""
    return doing(prices_entered_by=user)


def prices_shown(prices):
    """Lines stored inside may carry a price in `prices`, a set of (product id, local, exchange):
    prices a till showed while it sold without a connection, proven to be the catalogue's then."""
    return doing(prices_shown=frozenset(prices))


def voiding():
    """Inside, the voiding of a sale stores its credit note's lines (numbered as it is stored)."""
    return doing(storing_credit_note=True)


def storing_credit_note():
    """Whether a void is storing its voided sale and credit note now, which carry numbers already given."""
    running = current()
    return running is not None and running.storing_credit_note


def may_override_price():
    running = current()
    user = running.prices_entered_by if running is not None else None
    return user is not None and user.has_perm(OVERRIDE_PRICE)


def _division_by_zero(error):
    # decimal.DivisionByZero is a ZeroDivisionError; 0 / 0 raises InvalidOperation([DivisionUndefined]).
    if isinstance(error, ZeroDivisionError):
        return True
    conditions = error.args[0] if error.args and isinstance(error.args[0], list) else []
    return any(isinstance(c, type) and issubclass(c, DivisionUndefined) for c in conditions)


@contextlib.contextmanager
def converted_at_a_rate():
    """A payment converted at a rate of 0 divides by zero: refused in words instead."""
    try:
        yield
    except (ZeroDivisionError, InvalidOperation) as error:
        if not _division_by_zero(error):
            raise
        refuse("ledger.rate_zero")


# A payment.

# What a customer may hand over on a sale: what it owes, up to this many times over, and this
# many units of the payment's currency more (a note larger than a small debt). Beyond that it is
# a typing slip (an amount in the wrong box, a barcode in the amount), not change to give back.
TENDER_TIMES = 100
TENDER_UNITS = 100


def _in_words(value):
    return f"{value.normalize():f}"


def tender_kept(payment, rate, company_rate):
    """Refuses a sale payment before it is converted when what it hands over, or what that is worth
    in either currency, is more than a payment's fields can keep, and a payment that hands over
    more than the sale's debt allows (`TENDER_TIMES`, `TENDER_UNITS`): no till gives that back as
    change. A negative amount pays whatever is owed."""
    tendered = type(payment)._meta.get_field("monto_tipo_pago").to_python(payment.monto_tipo_pago) or Decimal(0)
    worth = tendered * Decimal(rate or 0)
    if not fits(tendered) or not fits(worth) or (company_rate > 0 and not fits(worth / company_rate)):
        refuse("ledger.payment_too_large", "monto_tipo_pago", payment_type=payment.tipo_pago,
               amount=_in_words(tendered))
    sale = payment.venta
    owed = max(Decimal(sale.deuda or 0), Decimal(0))
    variation = payment.variante.porcentaje if payment.variante_id is not None else 0
    if variation > 0:
        owed *= 1 + variation / 100
    if tendered > 0 and worth > TENDER_TIMES * owed + TENDER_UNITS * Decimal(rate or 0):
        refuse("ledger.tender_beyond_change", "monto_tipo_pago", payment_type=payment.tipo_pago,
               amount=_in_words(tendered), owed=owed, times=TENDER_TIMES, units=TENDER_UNITS)


def purchase_payment_fits(payment):
    """A purchase payment worth more, in either currency, than its fields can keep is refused
    before it is stored."""
    amounts = [Decimal(getattr(payment, field) or 0) for field in ("monto_tipo_pago", "monto", "monto_moneda_cambio")]
    if not all(fits(value) for value in amounts):
        refuse("ledger.payment_too_large", "monto_tipo_pago", payment_type=payment.tipo_pago,
               amount=_in_words(amounts[0]))


def change_fits(sale):
    """The change a payment leaves on a sale must fit the field that keeps it."""
    change = sale.vuelto
    if change is None or hasattr(change, "resolve_expression"):  # nothing, or what the database works out
        return
    change = type(sale)._meta.get_field("vuelto").to_python(change)
    if not fits(change):
        refuse("ledger.change_too_large", "vuelto", document=label(sale), change=_in_words(change))


# A sale.

# What a shop that numbers its invoices by hand types on the sale it invoices.
TYPED_INVOICE_FIELDS = ("factura", "serie_factura", "corr_factura", "fecha_factura")


def numbers_invoices_by_hand():
    settings = company()
    return settings is not None and settings.nro_factura_manual is not False


def sale_kept(sale, stored):
    """Refuses a save that would change a document's kind or a number it has, or a numbered
    document's totals. Filling in a number where there is none is the numbering's (facturaN, whose
    saves while a void stores its credit note are left alone), but for the invoice's own number in a
    shop that numbers its invoices by hand: a number typed in a shop that numbers them itself would
    be written over by the numbering."""
    if storing_credit_note():
        return
    changed = [field for field in NUMBER_FIELDS if _differs(sale, stored, field)
               and (getattr(stored, field) not in UNNUMBERED
                    or not (field in TYPED_INVOICE_FIELDS and numbers_invoices_by_hand()))]
    changed += [field for field in KIND_FIELDS if _differs(sale, stored, field) and not _numbered_as(sale, stored, field)]
    if numbered(stored):
        changed += [field for field in TOTAL_FIELDS if _differs(sale, stored, field)]
    if changed:
        refuse("ledger.numbered_document_kept" if numbered(stored) else "ledger.written_by_numbering",
               document=label(stored), fields=", ".join(changed))


# The kinds numbering gives a plain sale, with the counter it gives it.
NUMBERED_KINDS = {"documento": (Documento.FACTURA, "corr_factura"),
                  "documento1": (Documento.NOTA_ENTREGA, "corr_nota_entrega")}


def _numbered_as(sale, stored, field):
    kind, counter = NUMBERED_KINDS[field]
    return (getattr(stored, field) in UNNUMBERED and getattr(sale, field) == kind
            and getattr(sale, counter) is not None)


def _differs(record, stored, field):
    # As the field keeps it: a counter's series given as the number 0 is the text "0".
    to_python = type(record)._meta.get_field(field).to_python
    return to_python(getattr(record, field)) != getattr(stored, field)


KEPT_FIELDS = KIND_FIELDS + NUMBER_FIELDS + TOTAL_FIELDS


def remember_as_stored(sale):
    """Remembers, for the rest of this transaction (which holds the sale locked), what the sale's
    kind, numbers and VAT are as stored: read under its lock, or just stored. A later save of it in
    the same transaction is held to them without reading the sale again."""
    held = here()
    if held is not None and sale.pk is not None:
        fields = {field: type(sale)._meta.get_field(field).to_python(getattr(sale, field)) for field in KEPT_FIELDS}
        held.remember(("ledger", sale.pk), fields)


def sale_as_stored(pk):
    """The sale's kind, numbers and VAT as stored: as this transaction remembers them, or read."""
    held = here()
    entry = held.recall(("ledger", pk)) if held is not None else None
    if entry is not None:
        return types.SimpleNamespace(pk=pk, **entry[1])
    return Venta.objects.filter(pk=pk).first()


def completion_kept(sale):
    """A sale is completed only once it owes nothing (the debt its stored payments leave)."""
    if sale.concretada and sale.deuda > 0:
        refuse("ledger.completed_owing", "concretada", document=label(sale), debt=sale.deuda)


def deletion_allowed(stored):
    if stored is not None and stored.documento in NEVER_VOIDED:
        refuse("ledger.never_voided", document=label(stored))


# A sale's payment.

def settled(sale):
    """A completed or numbered sale: its payments are part of a document and of a counted drawer."""
    return sale is not None and (sale.concretada or numbered(sale))


# What a payment was given (the rest the settling works out from them).
PAYMENT_FIELDS = ("venta_id", "tipo_pago_id", "variante_id", "monto_tipo_pago", "monto_recibido", "fecha", "sesion_id")


def payment_kept(payment, sale):
    """A stored payment of a completed or numbered sale is not changed (its amount, its payment
    type, its sale, when and where it was taken); stored again as it is, it stays. A correction is
    a void or a credit note."""
    if payment.pk is None or storing_credit_note():
        return
    stored = type(payment).objects.filter(pk=payment.pk).first()
    if stored is None or not [field for field in PAYMENT_FIELDS if _differs(payment, stored, field)]:
        return
    stored_sale = sale if stored.venta_id == sale.pk else Venta.objects.filter(pk=stored.venta_id).first()
    for record in (stored_sale, sale):
        if settled(record):
            refuse("ledger.settled_payment_changed", document=label(record))


def payment_deletion_allowed(sale, origin):
    """A payment of a completed or numbered sale goes only with the whole sale, when it is voided."""
    if settled(sale) and not goes_with_its_sale(origin):
        refuse("ledger.settled_payment_deleted", document=label(sale))


# A line of a sale or a purchase.

def line_rules(line):
    refusals = line.ledger_refusals()
    if refusals:
        raise ValidationError(refusals)


def changed_fields(line, stored):
    return [field for field in LINE_FIELDS if _differs(line, stored, field)]


def sale_line_kept(line, sale, stored):
    """A numbered document's stored lines stay as they are. A sale may be numbered as it is stored,
    before its lines (a return, an invoice or a delivery note asked for on entry), so new lines are
    taken; the admin offers them only while the sale is entered. A credit note takes only the
    lines its void stores."""
    if not numbered(sale):
        return
    if stored is None:
        if sale.documento == Documento.NOTA_CREDITO and not storing_credit_note():
            refuse("ledger.credit_note_lines", document=label(sale))
        return
    if changed_fields(line, stored):
        refuse("ledger.numbered_lines_kept", document=label(sale))


def goes_with_its_sale(origin):
    """Whether a deletion comes from deleting (voiding) a whole sale: `origin` is what Django was
    asked to delete, a sale or a query of sales."""
    model = getattr(origin, "model", None) or type(origin)
    return getattr(model, "_meta", None) is not None and model._meta.model_name == "venta"


def sale_line_deletion_allowed(sale, origin):
    """A numbered document's line goes only with the whole document, when it is voided."""
    if sale is None or not numbered(sale) or goes_with_its_sale(origin):
        return
    refuse("ledger.numbered_lines_deleted", document=label(sale))


def payments_within_total(sale):
    """A line edited or put back may not leave the sale paid beyond its total: its debt would go
    below zero with no change recorded. The payment is reduced or removed first."""
    if sale.documento != Documento.NOTA_CREDITO and sale.deuda < 0:
        refuse("ledger.paid_beyond_total", document=label(sale), total=sale.total, excess=-sale.deuda)


def purchase_paid_within_total(purchase, debt):
    """A purchase is never paid beyond its total: its debt would go below zero, an overpayment the
    supplier owes back that nothing records. A payment beyond what it owes is refused, and so is a
    line edited or deleted below what is paid: a payment is reduced or removed first."""
    if debt < 0:
        total = Decimal(purchase.total or 0)
        refuse("ledger.purchase_paid_beyond_total", purchase=purchase.pk, paid=total - debt, total=total,
               excess=-debt)


def catalogue_price(line, stored):
    """A new line, or one whose product or price changed, takes its price from the catalogue: left
    at 0, the product's; otherwise it must be the product's or one of its price-list entries'."""
    if stored is not None and line.producto_id == stored.producto_id and not _price_changed(line, stored):
        return
    product = line.producto
    local, exchange = Decimal(line.precio or 0), Decimal(line.precio_moneda_cambio or 0)
    if local == 0 and exchange == 0:
        line.precio, line.precio_moneda_cambio = product.precio, product.precio_moneda_cambio
        return
    # The product's own price first: its price-list entries are read only for a line not at it.
    sources = itertools.chain([(product.precio, product.precio_moneda_cambio)],
                              Precios.objects.filter(producto_id=product.pk).values_list("precio", "precio_moneda_cambio"))
    for source_local, source_exchange in sources:
        if local == source_local and exchange in (source_exchange, 0):
            line.precio_moneda_cambio = source_exchange
            return
    running = current()
    if running is not None and (product.pk, local, exchange) in running.prices_shown:
        return
    if not may_override_price():
        refuse("ledger.price_not_in_catalogue", "precio", product=product, local=local, exchange=exchange,
               product_local=product.precio, product_exchange=product.precio_moneda_cambio, permission=OVERRIDE_PRICE)


def _price_changed(line, stored):
    return (line.precio, line.precio_moneda_cambio) != (stored.precio, stored.precio_moneda_cambio)


def totals_fit(record):
    """Refuses a sale's or purchase's total that its fields cannot keep as the lines give it."""
    for field in ("total", "total_mc") if hasattr(record, "total_mc") else ("total",):
        if not kept_exactly(type(record), field, getattr(record, field)):
            refuse("ledger.total_too_large", "cantidad", total=getattr(record, field))


def stock_changes(line, stored, moves):
    """After an edit of a stored line, what moves the stock, as (product, change): its old product
    given back what the line took as stored, and its product moved by what the line now takes.
    `moves(line, product)` is what a line of that quantity moves for that product (negative for a
    sale line). Both products are locked; the hook moves them (Producto.move_stock)."""
    old = Producto.objects.get(pk=stored.producto_id) if stored.producto_id != line.producto_id else line.producto
    back = -moves(stored, old)
    now = moves(line, line.producto)
    if old.pk == line.producto.pk:
        return [(line.producto, now + back)]
    return [(old, back), (line.producto, now)]
