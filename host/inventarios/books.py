"""The sales book and the purchases book an accountant asks for: one row per fiscal document of a
period, in Bs, with its exempt amount, its taxable base and VAT at its rate, and its total.

The sales book lists the invoices by the date they were issued, the credit notes by the date
they were issued (negative, as their lines carry the invoice's prices negated), and the voided
invoices at the date they were issued, with the amounts they were issued for: a voided invoice
is credited by its credit note, so the two add up to nothing and a month already handed to the
accountant reads the same after one of its invoices is voided. Delivery notes and returns are
not fiscal documents and are not in it (the day's close lists them). The purchases book lists
the purchases by their date.

Each document's figures are the ones it was printed with: its total as stored, to 2 places, and
its exempt amount and taxable base from its lines, to 2 places; its VAT is what remains of the
total, so that every row adds up. The book's totals are the sums of its rows.
"""

import csv
import datetime
import io
from collections import defaultdict
from dataclasses import dataclass, field
from decimal import Decimal, localcontext

from django.db.models import Q
from django.utils import timezone

from .models import Compra, DetalleCompra, DetalleVenta, DetalleVentaAnulada, Documento, Empresa, Venta, VentaAnulada
from .money import LOCAL_PLACES, rounded, shown
from .refusals import Refusal
from .services import _stored, entered_in_exchange_currency, purchase_line_worth, sale_line_net

ZERO = Decimal(0)
SALES, PURCHASES = "ventas", "compras"
TITLES = {SALES: "Libro de ventas", PURCHASES: "Libro de compras"}
INVOICE, VOIDED, CREDIT_NOTE, PURCHASE = "Factura", "Factura anulada", "Nota de crédito", "Compra"
# The years a period may fall in, and its longest span: a book is a month, a quarter or a year.
FIRST_YEAR, LAST_YEAR = 1900, 9998
LONGEST = datetime.timedelta(days=366)
READS = 3  # how many times a book is read while voids keep changing it
# A text cell a spreadsheet would read as a formula starts with one of these.
FORMULA_START = ("=", "+", "-", "@", "\t", "\r")


class BadPeriod(Refusal, ValueError):
    """A period the books cannot be read for: its `code` (inventarios.refusals), and the one line
    the user reads as its message."""


@dataclass(frozen=True)
class Figures:
    """A document's amounts in Bs as it was printed, each to 2 places: exempt + base + VAT = total."""

    rate: Decimal
    exempt: Decimal
    base: Decimal
    vat: Decimal
    total: Decimal


def figures(rate, exempt_worth, taxable_base, total):
    """The printed figures of a document whose exempt lines are worth `exempt_worth`, whose other
    lines make `taxable_base` before VAT at `rate`, and whose stored total is `total`."""
    exempt, base, total = (rounded(value, LOCAL_PLACES) for value in (exempt_worth, taxable_base, total))
    return Figures(Decimal(rate or 0), exempt, base, total - exempt - base, total)


def sale_figures(sale):
    """The printed figures of a stored sale, credit note or invoice: what its receipt shows."""
    exempt, taxable = _sale_line_worths(DetalleVenta.objects.filter(venta=sale), "venta_id")[sale.pk]
    return figures(sale.iva, exempt, taxable, sale.total)


def _sale_line_worths(lines, sale_column):
    """{sale id: (exempt worth, taxable worth before VAT)} of the given sale lines, summed exactly."""
    worths = defaultdict(lambda: [ZERO, ZERO])
    with localcontext() as exact:
        exact.prec = 60  # 24-digit amounts times 24-digit quantities, summed without rounding
        for row in lines.values(sale_column, "cantidad", "precio", "descuento", "exento_iva").iterator():
            worth = sale_line_net(_Line(row["cantidad"] or ZERO, row["precio"] or ZERO, row["descuento"] or ZERO))
            worths[row[sale_column]][0 if row["exento_iva"] else 1] += worth
    return worths


@dataclass(frozen=True)
class _Line:
    cantidad: Decimal
    precio: Decimal
    descuento: Decimal


@dataclass
class BookRow:
    day: datetime.date
    kind: str
    number: str
    control: str
    affected: str
    tax_id: str
    name: str
    figures: Figures
    moment: datetime.datetime = field(repr=False, default=None)


@dataclass
class Book:
    book: str
    start: datetime.date
    end: datetime.date  # the period's last day, included
    company: Empresa | None
    rows: list
    rates: list  # the VAT rates of the period's documents, highest first

    @property
    def title(self):
        return TITLES[self.book]

    def column_total(self, value):
        return sum((value(row.figures) for row in self.rows), ZERO)

    @property
    def totals(self):
        """The book's totals: the exempt amount, the base and the VAT of each rate, and the total."""
        return {
            "exempt": self.column_total(lambda f: f.exempt),
            "bases": {rate: self.column_total(lambda f, r=rate: f.base if f.rate == r else ZERO) for rate in self.rates},
            "vat": {rate: self.column_total(lambda f, r=rate: f.vat if f.rate == r else ZERO) for rate in self.rates},
            "total": self.column_total(lambda f: f.total),
        }

    def count(self, kind):
        return sum(1 for row in self.rows if row.kind == kind)


# The period.

def month_period(text):
    """The first and last day of the month written YYYY-MM."""
    try:
        year, month = (int(part) for part in text.split("-"))
        first = datetime.date(year, month, 1)
    except ValueError:
        raise BadPeriod("books.bad_month", text=text) from None
    checked(first, first)  # its year within range before the month's end is worked out
    following = datetime.date(year + (month == 12), month % 12 + 1, 1)
    return checked(first, following - datetime.timedelta(days=1))


def day(text, what):
    try:
        return datetime.date.fromisoformat(text)
    except ValueError:
        raise BadPeriod("books.bad_date", what=what, text=text) from None


def checked(start, end):
    for when in (start, end):
        if not FIRST_YEAR <= when.year <= LAST_YEAR:
            raise BadPeriod("books.out_of_range", day=when.isoformat(), first=FIRST_YEAR, last=LAST_YEAR)
    if end < start:
        raise BadPeriod("books.ends_before_start", start=start, end=end)
    if end - start >= LONGEST:
        raise BadPeriod("books.longer_than_a_year")
    return start, end


def period_from(month="", start="", end=""):
    """The period a request or the command asks for: a month (YYYY-MM), or a first and a last day
    (YYYY-MM-DD, both included); this month when nothing is given."""
    if start or end:
        if not (start and end):
            raise BadPeriod("books.half_a_period")
        return checked(day(start, "desde"), day(end, "hasta"))
    if month:
        return month_period(month)
    today = timezone.localdate()
    return month_period(f"{today.year}-{today.month:02d}")


def bounds(start, end):
    """The period in the shop's time: from its first day's midnight to the midnight after its last."""
    first = timezone.make_aware(datetime.datetime.combine(start, datetime.time.min))
    after = timezone.make_aware(datetime.datetime.combine(end + datetime.timedelta(days=1), datetime.time.min))
    return first, after


# The books.

def sales_book(start, end):
    """The sales book of the period, read while the tills go on selling. A void moves an invoice
    from the sales to the voided sales at once, but between two of the book's reads it would show
    the invoice twice or without its lines: when the period's voided sales changed while the book
    was read, it is read again."""
    first, after = bounds(start, end)
    documents = Venta.objects.filter(
        Q(documento=Documento.FACTURA, fecha_factura__gte=first, fecha_factura__lt=after)
        | Q(documento=Documento.NOTA_CREDITO, fecha_venta__gte=first, fecha_venta__lt=after))
    # A voided invoice keeps its date as the shop's wall-clock time in text, "2027-01-31 23:58".
    voided = VentaAnulada.objects.filter(
        fecha_factura__gte=start.isoformat(), fecha_factura__lt=(end + datetime.timedelta(days=1)).isoformat(),
    ).exclude(Q(factura__isnull=True) | Q(factura=""))
    for _ in range(READS):
        voided_before = set(voided.values_list("pk", flat=True))
        rows = _document_rows(documents) + _voided_rows(voided, start)
        if set(voided.values_list("pk", flat=True)) == voided_before:
            break
    return _book(SALES, start, end, rows)


def _document_rows(documents):
    rows = []
    sales = list(documents.all())  # read afresh on each read of the book, never from a cache
    live = _sale_line_worths(DetalleVenta.objects.filter(venta__in=documents), "venta_id")
    for sale in sales:
        credit = sale.documento == Documento.NOTA_CREDITO
        moment = timezone.localtime(sale.fecha_venta if credit else sale.fecha_factura)
        exempt, taxable = live[sale.pk]
        rows.append(BookRow(moment.date(), CREDIT_NOTE if credit else INVOICE,
                            (sale.nota_credito if credit else sale.factura) or "", sale.nro_control or "",
                            (sale.factura_anulada or "") if credit else "", sale.cedula or "", "",
                            figures(sale.iva, exempt, taxable, sale.total), moment))
    return rows


def _voided_rows(voided, start):
    rows = []
    sales = list(voided.all())
    worths = _sale_line_worths(DetalleVentaAnulada.objects.filter(ventaanulada__in=voided), "ventaanulada_id")
    for sale in sales:
        moment = _voided_moment(sale.fecha_factura, start)
        exempt, taxable = worths[sale.pk]
        # Its total as it was stored, worked out again from its lines, which the void kept as they were.
        total = _stored(exempt + taxable * (1 + Decimal(sale.iva or 0) / 100), Venta, "total")
        rows.append(BookRow(moment.date(), VOIDED, sale.factura, sale.nro_control or "", "", sale.cedula or "", "",
                            figures(sale.iva, exempt, taxable, total), timezone.make_aware(moment)))
    return rows


def _voided_moment(text, start):
    """The shop's time a voided invoice was issued, from the text it keeps; a text the void did
    not write (a backup edited by hand) counts from its day, or from the period's first day."""
    try:
        return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M")
    except ValueError:
        pass
    try:
        return datetime.datetime.combine(datetime.date.fromisoformat(text[:10]), datetime.time.min)
    except ValueError:
        return datetime.datetime.combine(start, datetime.time.min)


def purchases_book(start, end):
    first, after = bounds(start, end)
    of_the_period = Compra.objects.filter(fecha__gte=first, fecha__lt=after)
    company = Empresa.objects.all().first()
    lines = defaultdict(list)
    for line in DetalleCompra.objects.filter(compra__in=of_the_period).order_by("pk"):
        lines[line.compra_id].append(line)
    rows = []
    with localcontext() as exact:
        exact.prec = 60
        for purchase in of_the_period:
            in_exchange = entered_in_exchange_currency(purchase, company)
            exempt = taxable = ZERO
            for line in lines[purchase.pk]:
                worth = purchase_line_worth(line, purchase.iva, in_exchange)
                if line.exento_iva:
                    exempt += worth
                else:
                    taxable += worth
            # A purchase line's price holds its VAT: the base is the taxable worth without it.
            base = taxable / (1 + Decimal(purchase.iva or 0) / 100)
            moment = timezone.localtime(purchase.fecha)
            rows.append(BookRow(moment.date(), PURCHASE, purchase.factura_proveedor, purchase.nro_control,
                                "", purchase.rif_proveedor, purchase.proveedor,
                                figures(purchase.iva, exempt, base, purchase.total), moment))
    return _book(PURCHASES, start, end, rows)


def _book(book, start, end, rows):
    rows.sort(key=lambda row: (row.moment, row.number))
    rates = sorted({row.figures.rate for row in rows}, reverse=True)
    return Book(book, start, end, Empresa.objects.all().first(), rows, rates)


def read(book, start, end):
    return (sales_book if book == SALES else purchases_book)(start, end)


# What the book shows and exports.

def rate_text(rate):
    return shown(rate, max(0, -rate.normalize().as_tuple().exponent))


def columns(book):
    """The book's column headings, in order: a sale's document and the invoice a credit note
    credits, or a purchase's supplier; then the amounts."""
    document = (["Documento", "Número", "N.º de control", "Factura afectada", "RIF / C.I."] if book.book == SALES
                else ["Factura", "N.º de control", "RIF", "Proveedor"])
    per_rate = [heading for rate in book.rates for heading in (f"Base {rate_text(rate)} %", f"IVA {rate_text(rate)} %")]
    return ["Fecha", *document, "Exento", *per_rate, "Total"]


def row_values(book, row):
    """A row's cells in the order of `columns`: texts, then the amounts as exact Decimals."""
    document = ([row.kind, row.number, row.control, row.affected, row.tax_id] if book.book == SALES
                else [row.number, row.control, row.tax_id, row.name])
    per_rate = [amount for rate in book.rates for amount in (
        (row.figures.base, row.figures.vat) if row.figures.rate == rate else (ZERO, ZERO))]
    return [row.day, *document, row.figures.exempt, *per_rate, row.figures.total]


def totals_values(book):
    totals = book.totals
    texts = len(columns(book)) - 2 - 2 * len(book.rates)
    per_rate = [amount for rate in book.rates for amount in (totals["bases"][rate], totals["vat"][rate])]
    return ["Totales", *[""] * (texts - 1), totals["exempt"], *per_rate, totals["total"]]


def header_lines(book):
    company = book.company
    lines = [book.title, company.nombre if company is not None else ""]
    if company is not None and company.rif:
        lines.append(f"RIF {company.rif}")
    if company is not None and company.direccion:
        lines.append(company.direccion)
    lines.append(f"Período del {book.start:%d/%m/%Y} al {book.end:%d/%m/%Y}, montos en Bs")
    return lines


def file_name(book, extension):
    return f"libro-{book.book}-{book.start.isoformat()}-{book.end.isoformat()}.{extension}"


def shown_cell(value):
    """A cell as staff read it: a date as 31/01/2027, an amount with 2 places and a decimal comma."""
    if isinstance(value, datetime.date):
        return f"{value:%d/%m/%Y}"
    if isinstance(value, Decimal):
        return shown(value, LOCAL_PLACES)
    return str(value)


def as_text_cell(value):
    """A text a spreadsheet shows as written: one that would start a formula is quoted."""
    text = str(value)
    return "'" + text if text.startswith(FORMULA_START) else text


def plain(value):
    """A cell of the CSV: a date as YYYY-MM-DD, an amount with 2 places and a decimal point."""
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, Decimal):
        return f"{rounded(value, LOCAL_PLACES):f}"
    return as_text_cell(value)


def as_csv(book):
    """The book as CSV: comma-separated, amounts with a decimal point, UTF-8 with a byte-order mark
    (a spreadsheet then reads the accents), the header lines first, then the headings, the rows and
    the totals."""
    out = io.StringIO()
    out.write("\ufeff")
    writer = csv.writer(out)
    for line in header_lines(book):
        writer.writerow([as_text_cell(line)])
    writer.writerow([])
    writer.writerow(columns(book))
    for row in book.rows:
        writer.writerow([plain(value) for value in row_values(book, row)])
    writer.writerow([plain(value) for value in totals_values(book)])
    return out.getvalue().encode("utf-8")


def as_xlsx(book):
    """The book as an XLSX workbook of one sheet: amounts as numbers with 2 places shown, dates as
    dates, every text as text (never a formula)."""
    from openpyxl import Workbook
    from openpyxl.styles import Font
    from openpyxl.utils import get_column_letter

    workbook = Workbook()
    sheet = workbook.active
    sheet.title = book.title

    def put(row, column, value, bold=False):
        cell = sheet.cell(row=row, column=column)
        if isinstance(value, Decimal):
            cell.value = rounded(value, LOCAL_PLACES)
            cell.number_format = "#,##0.00"
        elif isinstance(value, datetime.date):
            cell.value = value
            cell.number_format = "DD/MM/YYYY"
        else:
            cell.value = str(value)
            cell.data_type = "s"  # a text that starts with "=" stays a text
        if bold:
            cell.font = Font(bold=True)

    for number, line in enumerate(header_lines(book), start=1):
        put(number, 1, line, bold=number == 1)
    top = len(header_lines(book)) + 2
    for column, heading in enumerate(columns(book), start=1):
        put(top, column, heading, bold=True)
        sheet.column_dimensions[get_column_letter(column)].width = 16
    for number, row in enumerate(book.rows, start=top + 1):
        for column, value in enumerate(row_values(book, row), start=1):
            put(number, column, value)
    for column, value in enumerate(totals_values(book), start=1):
        put(top + len(book.rows) + 1, column, value, bold=True)
    sheet.freeze_panes = sheet.cell(row=top + 1, column=1)
    out = io.BytesIO()
    workbook.save(out)
    return out.getvalue()
