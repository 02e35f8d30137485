"""The sales and purchases books of a month with invoices, credit notes, voids and two VAT rates,
on the shop's database (SQLite, PostgreSQL and MariaDB alike): each row as the document was
printed, the totals as the stored documents add up, the CSV and XLSX carrying exactly that, and
the pages for a supervisor only."""

import csv
import datetime
import io
from decimal import Decimal
from zoneinfo import ZoneInfo

import pytest

pytestmark = [pytest.mark.django_db, pytest.mark.usefixtures("typed_prices")]
D = Decimal
CARACAS = ZoneInfo("America/Caracas")
JANUARY = (datetime.date(2027, 1, 1), datetime.date(2027, 1, 31))
DECEMBER = (datetime.date(2026, 12, 1), datetime.date(2026, 12, 31))


def at(*moment):
    return datetime.datetime(*moment, tzinfo=CARACAS)


def stored_sale(pk):
    from inventarios.models import Venta

    return Venta.objects.get(pk=pk)


def invoice(cash, iva, when, lines, cedula=""):
    """A sale of `lines` (price, quantity, discount, exempt) at `iva` %, paid in cash, so invoiced;
    then dated `when`, as if it had been sold and invoiced then."""
    from inventarios.models import DetallePago, DetalleVenta, Producto, Venta

    sale = Venta.objects.create(iva=D(iva), cedula=cedula)
    for price, amount, discount, exempt in lines:
        product = Producto.objects.create(nombre=f"producto {price}", stock=D(1000))
        DetalleVenta.objects.create(venta=sale, producto=product, cantidad=D(amount), cantidad_real=D(amount),
                                    precio=D(price), descuento=D(discount), tasa=D(40), exento_iva=exempt)
    DetallePago.objects.create(venta=sale, tipo_pago=cash, monto_tipo_pago=stored_sale(sale.pk).total)
    Venta.objects.filter(pk=sale.pk).update(fecha_venta=when, fecha_factura=when)
    return stored_sale(sale.pk)


def void(sale, when):
    """Voids the invoice `sale` at `when`: its credit note is dated then."""
    from inventarios.models import Venta
    from inventarios.services import void_sale

    void_sale(sale, None)
    note = Venta.objects.get(documento="Nota_Credito", factura_anulada=sale.factura)
    Venta.objects.filter(pk=note.pk).update(fecha_venta=when)
    return note


@pytest.fixture
def books_world(company, cash):
    """December's invoice voided in January; in January an invoice with an exempt line at 16 %, one
    at 8 % voided, one at 16 % that rounds, at 23:50 on the 31st, and a delivery note; one invoice in
    February. Purchases at 16 % (with an exempt line) and 8 % in January, one in February."""
    from inventarios.models import Compra, DetalleCompra, Producto, Venta
    from inventarios.services import void_sale

    company.rif, company.direccion = "J-40123456-7", "Av. Bolívar, Caracas"
    company.save()
    december = invoice(cash, "16", at(2026, 12, 30, 10), [("100.00", "1", "0", False)])
    january = invoice(cash, "16", at(2027, 1, 5, 11), [("50.00", "2", "0", False), ("30.00", "1", "0", True)],
                      cedula="V-12345678")
    eight = invoice(cash, "8", at(2027, 1, 10, 12), [("10.00", "3", "1.00", False)])
    rounding = invoice(cash, "16", at(2027, 1, 31, 23, 50), [("12.345", "1", "0", False), ("2.50", "1", "0", True)])
    invoice(cash, "16", at(2027, 2, 1, 0, 10), [("10.00", "1", "0", False)])
    # Delivery notes are not fiscal documents: neither this one nor a voided one is in the book.
    for kept in (True, False):
        delivered = Venta.objects.create(generar_nota_entrega=True)
        assert stored_sale(delivered.pk).nota_entrega
        if not kept:
            void_sale(delivered, None)
    void(december, at(2027, 1, 3, 9))
    void(eight, at(2027, 1, 20, 9))

    def purchase(when, iva, lines, **supplier):
        order = Compra.objects.create(iva=D(iva), fecha=when, uso_moneda_cambio=False, **supplier)
        for price, amount, exempt in lines:
            product = Producto.objects.create(nombre=f"insumo {price}", exento_iva=exempt)
            DetalleCompra.objects.create(compra=order, producto=product, cantidad=D(amount), precio=D(price),
                                         tasa=D(40), exento_iva=exempt)
        return Compra.objects.get(pk=order.pk)

    purchase(at(2027, 1, 7, 9), "16", [("25.00", "10", False), ("5.00", "4", True)], proveedor="Distribuidora Caracas",
             rif_proveedor="J-30123456-7", factura_proveedor="0091", nro_control="00-0091")
    purchase(at(2027, 1, 15, 9), "8", [("100.00", "1", False)], proveedor="Molinos", rif_proveedor="J-30999888-1",
             factura_proveedor="7", nro_control="00-0007")
    purchase(at(2027, 2, 2, 9), "16", [("1.00", "1", False)], proveedor="Febrero")
    return {"january": january, "rounding": rounding}


def rows_of(book):
    from inventarios import books

    return [tuple(books.shown_cell(value) if isinstance(value, datetime.date) else value
                  for value in books.row_values(book, row)) for row in book.rows]


def test_the_sales_book_lists_each_fiscal_document_of_the_month_as_it_was_printed(books_world):
    from inventarios import books

    book = books.sales_book(*JANUARY)
    assert books.columns(book) == ["Fecha", "Documento", "Número", "N.º de control", "Factura afectada", "RIF / C.I.",
                                   "Exento", "Base 16 %", "IVA 16 %", "Base 8 %", "IVA 8 %", "Total"]
    assert rows_of(book) == [
        # December's invoice, voided on the 3rd: its credit note takes it back in January.
        ("03/01/2027", "Nota de crédito", "NC-000001", "", "A-000001", "", D("0.00"), D("-100.00"), D("-16.00"),
         D("0"), D("0"), D("-116.00")),
        ("05/01/2027", "Factura", "A-000002", "", "", "V-12345678", D("30.00"), D("100.00"), D("16.00"), D("0"), D("0"),
         D("146.00")),
        # Voided in the same month: listed as issued, and its credit note nets it to nothing.
        ("10/01/2027", "Factura anulada", "A-000003", "", "", "", D("0.00"), D("0"), D("0"), D("29.00"), D("2.32"),
         D("31.32")),
        ("20/01/2027", "Nota de crédito", "NC-000002", "", "A-000003", "", D("0.00"), D("0"), D("0"), D("-29.00"),
         D("-2.32"), D("-31.32")),
        # 12.345 × 1.16 = 14.3202: the base 12.34 (ties to even) and the VAT what the total leaves, 1.98.
        ("31/01/2027", "Factura", "A-000004", "", "", "", D("2.50"), D("12.34"), D("1.98"), D("0"), D("0"), D("16.82")),
    ]
    assert books.totals_values(book)[-6:] == [D("32.50"), D("12.34"), D("1.98"), D("0.00"), D("0.00"), D("46.82")]
    assert (book.count(books.INVOICE), book.count(books.VOIDED), book.count(books.CREDIT_NOTE)) == (2, 1, 2)


@pytest.mark.parametrize("period", [JANUARY, DECEMBER, (datetime.date(2026, 12, 1), datetime.date(2027, 2, 28))],
                         ids=["january", "december", "three-months"])
def test_a_books_totals_equal_the_stored_documents_of_its_period(books_world, period):
    """The total of the invoices and credit notes stored in the period, each to the 2 places it was
    printed with, and of the voided invoices issued in it, each worth what its credit note takes back."""
    from inventarios import books
    from inventarios.models import Venta, VentaAnulada

    first, after = books.bounds(*period)
    cent = D("0.01")
    invoices = Venta.objects.filter(documento="Factura", fecha_factura__gte=first, fecha_factura__lt=after)
    notes = Venta.objects.filter(documento="Nota_Credito", fecha_venta__gte=first, fecha_venta__lt=after)
    voided = [sale.factura for sale in VentaAnulada.objects.filter(factura__isnull=False)
              if first <= datetime.datetime.strptime(sale.fecha_factura, "%Y-%m-%d %H:%M").replace(tzinfo=CARACAS) < after]
    expected = sum((sale.total.quantize(cent) for sale in [*invoices, *notes]), D(0)) - sum(
        (Venta.objects.get(factura_anulada=number).total.quantize(cent) for number in voided), D(0))
    book = books.sales_book(*period)
    assert book.totals["total"] == expected
    assert len(book.rows) == invoices.count() + notes.count() + len(voided)
    # Every row adds up: exempt + bases + VAT = total.
    for row in book.rows:
        f = row.figures
        assert f.exempt + f.base + f.vat == f.total


def test_a_month_handed_to_the_accountant_reads_the_same_after_one_of_its_invoices_is_voided(company, cash):
    from inventarios import books

    sale = invoice(cash, "16", at(2026, 12, 30, 10), [("100.00", "1", "0", False), ("5.00", "2", "0", True)],
                   cedula="V-1234567")
    before = books.sales_book(*DECEMBER)
    void(sale, at(2027, 1, 3, 9))
    after = books.sales_book(*DECEMBER)
    assert [row.kind for row in before.rows] == ["Factura"] and [row.kind for row in after.rows] == ["Factura anulada"]
    assert [(row.number, row.tax_id, row.figures) for row in after.rows] == [
        (row.number, row.tax_id, row.figures) for row in before.rows]
    assert before.totals == after.totals and after.totals["total"] == D("126.00")
    assert books.sales_book(*JANUARY).totals["total"] == D("-126.00")


def test_a_void_stored_while_the_book_is_read_leaves_no_invoice_twice(books_world, monkeypatch):
    """Another till voids January's A-000002 after the book has read the month's invoices: the book
    is read again, and lists it once, voided, with its credit note."""
    from inventarios import books

    read_voided, reads = books._voided_rows, []

    def voided_meanwhile(voided, start):
        if not reads:
            void(books_world["january"], at(2027, 1, 25, 9))
        reads.append(voided)
        return read_voided(voided, start)

    monkeypatch.setattr(books, "_voided_rows", voided_meanwhile)
    book = books.sales_book(*JANUARY)
    assert len(reads) == 2
    assert [(row.kind, row.number) for row in book.rows if "A-000002" in (row.number, row.affected)] == [
        ("Factura anulada", "A-000002"), ("Nota de crédito", "NC-000003")]
    # January's 46.82 less the 146.00 that A-000002's credit note takes back.
    assert book.totals["total"] == D("-99.18")


def test_the_purchases_book_splits_each_purchase_into_exempt_base_and_vat(books_world):
    from inventarios import books

    book = books.purchases_book(*JANUARY)
    assert books.columns(book) == ["Fecha", "Factura", "N.º de control", "RIF", "Proveedor", "Exento", "Base 16 %",
                                   "IVA 16 %", "Base 8 %", "IVA 8 %", "Total"]
    # 10 × 25.00 net, worth 290.00 with its 16 %, and 4 × 5.00 exempt; 100.00 at 8 %.
    assert rows_of(book) == [
        ("07/01/2027", "0091", "00-0091", "J-30123456-7", "Distribuidora Caracas", D("20.00"), D("250.00"),
         D("40.00"), D("0"), D("0"), D("310.00")),
        ("15/01/2027", "7", "00-0007", "J-30999888-1", "Molinos", D("0.00"), D("0"), D("0"), D("100.00"), D("8.00"),
         D("108.00")),
    ]
    assert book.totals["total"] == D("418.00")


def test_the_csv_and_the_xlsx_carry_the_book_exactly(books_world):
    from openpyxl import load_workbook

    from inventarios import books

    book = books.sales_book(*JANUARY)
    expected = [books.columns(book)] + [[books.plain(value) for value in books.row_values(book, row)]
                                        for row in book.rows] + [[books.plain(v) for v in books.totals_values(book)]]
    data = books.as_csv(book)
    assert data.startswith("\ufeff".encode())
    lines = list(csv.reader(io.StringIO(data.decode("utf-8-sig"))))
    assert lines[:4] == [["Libro de ventas"], ["Bodega La Esquina"], ["RIF J-40123456-7"], ["Av. Bolívar, Caracas"]]
    start = lines.index(books.columns(book))
    assert lines[start:] == expected
    assert lines[start + 1][:3] == ["2027-01-03", "Nota de crédito", "NC-000001"] and lines[-1][-1] == "46.82"

    sheet = load_workbook(io.BytesIO(books.as_xlsx(book))).active
    cells = [list(row) for row in sheet.iter_rows(values_only=True)]
    top = cells.index(books.columns(book))
    read_back = [[D(repr(value)) if isinstance(value, (int, float)) else value for value in row]
                 for row in cells[top + 1:]]
    wanted = [books.row_values(book, row) for row in book.rows] + [books.totals_values(book)]
    assert [[value.date() if isinstance(value, datetime.datetime) else (value or "") if not isinstance(value, D)
             else value for value in row] for row in read_back] == wanted


@pytest.mark.parametrize("typed, csv_cell", [
    ("=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"),
    ("-2+3", "'-2+3"),
    ("+58-212", "'+58-212"),
    ("@SUM(A1)", "'@SUM(A1)"),
    ("V-12345678", "V-12345678"),
], ids=["formula", "minus", "plus", "at-sign", "a-plain-cedula"])
def test_a_typed_text_never_becomes_a_formula_in_the_exports(company, cash, typed, csv_cell):
    from openpyxl import load_workbook

    from inventarios import books

    invoice(cash, "16", at(2027, 1, 5, 11), [("10.00", "1", "0", False)], cedula=typed)
    book = books.sales_book(*JANUARY)
    lines = list(csv.reader(io.StringIO(books.as_csv(book).decode("utf-8-sig"))))
    assert lines[lines.index(books.columns(book)) + 1][5] == csv_cell
    sheet = load_workbook(io.BytesIO(books.as_xlsx(book))).active
    [cell] = [row[5] for row in sheet.iter_rows() if row[1].value == "Factura"]
    assert (cell.value, cell.data_type) == (typed, "s")


@pytest.fixture
def supervisor(db, django_user_model):
    from django.contrib.auth.models import Permission

    user = django_user_model.objects.create_user(username="supervisora", password="x", is_staff=True)
    user.user_permissions.add(Permission.objects.get(codename="view_books"))
    return user


@pytest.mark.parametrize("who, url, status", [
    ("nobody", "/till/libros/ventas/", 302),
    ("staff-who-sees-sales", "/till/libros/ventas/", 403),
    ("staff-who-sees-sales", "/till/libros/compras/?formato=csv", 403),
    ("supervisor", "/till/libros/", 302),
    ("supervisor", "/till/libros/ventas/?mes=2027-01", 200),
    ("supervisor", "/till/libros/compras/?desde=2027-01-01&hasta=2027-03-31", 200),
], ids=["needs-a-login", "needs-the-right-to-see-the-books", "so-does-an-export", "the-index-goes-to-sales",
        "a-month", "a-quarter"])
def test_the_books_are_for_a_supervisor(client, company, django_user_model, supervisor, who, url, status):
    from django.contrib.auth.models import Permission

    if who == "supervisor":
        client.force_login(supervisor)
    elif who != "nobody":
        user = django_user_model.objects.create_user(username="cajera", is_staff=True)
        user.user_permissions.add(*Permission.objects.filter(codename__in=["view_venta", "view_compra"]))
        client.force_login(user)
    assert client.get(url).status_code == status


@pytest.mark.parametrize("query, code, values", [
    ("mes=2027-13", "books.bad_month", {"text": "2027-13"}),
    ("mes=enero", "books.bad_month", {"text": "enero"}),
    ("mes=9999-12", "books.out_of_range", {"day": "9999-12-01", "first": 1900, "last": 9998}),
    ("mes=0001-01", "books.out_of_range", {"day": "0001-01-01", "first": 1900, "last": 9998}),
    ("desde=2027-01-01", "books.half_a_period", {}),
    ("desde=2027-01-01&hasta=31/01/2027", "books.bad_date", {"what": "hasta", "text": "31/01/2027"}),
    ("desde=2027-02-01&hasta=2027-01-31", "books.ends_before_start",
     {"start": datetime.date(2027, 2, 1), "end": datetime.date(2027, 1, 31)}),
    ("desde=2025-01-01&hasta=2027-01-31", "books.longer_than_a_year", {}),
    ("mes=2027-01&formato=pdf", "books.bad_format", {"form": "pdf"}),
    ("mes=" + "9" * 5000, "books.bad_month", {"text": "9" * 40}),
], ids=["month-13", "not-a-number", "the-last-year", "the-first-year", "half-a-period", "a-day-written-otherwise",
        "backwards", "longer-than-a-year", "unknown-format", "a-huge-number"])
def test_a_period_that_cannot_be_read_gets_a_one_line_refusal(client, company, supervisor, query, code, values):
    from support.refusals import line

    client.force_login(supervisor)
    response = client.get(f"/till/libros/ventas/?{query}")
    assert response.status_code == 400
    assert f'<p class="refusal" role="alert" data-code="{code}">{line(code, **values)}</p>' in response.content.decode()


def test_the_page_shows_the_book_and_exports_it(client, books_world, supervisor):
    from openpyxl import load_workbook

    client.force_login(supervisor)
    page = client.get("/till/libros/ventas/?mes=2027-01").content.decode()
    assert "RIF J-40123456-7" in page and "Período del 01/01/2027 al 31/01/2027, montos en Bs" in page
    assert 'data-kind="Factura anulada" data-number="A-000003"' in page
    assert '<th class="num">46,82</th>' in page and "Libros" in page
    assert "Facturas: 2 · Facturas anuladas: 1 · Notas de crédito: 2" in page
    exported = client.get("/till/libros/ventas/?desde=2027-01-01&hasta=2027-01-31&formato=csv")
    assert exported["Content-Type"] == "text/csv; charset=utf-8"
    assert exported["Content-Disposition"] == 'attachment; filename="libro-ventas-2027-01-01-2027-01-31.csv"'
    assert exported.content.decode("utf-8-sig").splitlines()[-1].endswith(",46.82")
    workbook = client.get("/till/libros/compras/?mes=2027-01&formato=xlsx")
    assert workbook["Content-Disposition"] == 'attachment; filename="libro-compras-2027-01-01-2027-01-31.xlsx"'
    assert load_workbook(io.BytesIO(workbook.content)).active.title == "Libro de compras"


def test_a_voided_invoices_date_the_void_did_not_write_still_gives_the_book(client, books_world, supervisor):
    from inventarios.models import VentaAnulada

    VentaAnulada.objects.filter(factura="A-000003").update(fecha_factura="2027-01-1x")  # a backup edited by hand
    client.force_login(supervisor)
    response = client.get("/till/libros/ventas/?mes=2027-01")
    assert response.status_code == 200
    assert '<tr class="voided" data-kind="Factura anulada" data-number="A-000003"><td>01/01/2027</td>' in (
        response.content.decode())


def test_the_receipt_shows_the_companys_fiscal_ids_and_its_vat(client, books_world, supervisor, django_user_model):
    from django.contrib.auth.models import Permission

    cashier = django_user_model.objects.create_user(username="cajera", is_staff=True)
    cashier.user_permissions.add(Permission.objects.get(codename="add_venta"))
    client.force_login(cashier)
    page = client.get(f"/till/recibo/{books_world['january'].pk}/").content.decode()
    assert '<p id="receipt-rif">RIF J-40123456-7</p>' in page and "Av. Bolívar, Caracas" in page
    for label, amount in (("Exento", "receipt-exempt\">30,00 Bs"), ("Base imponible 16 %", "receipt-base\">100,00 Bs"),
                          ("IVA 16 %", "receipt-vat-amount\">16,00 Bs")):
        assert label in page and amount in page
    assert "Libros" not in page  # the nav shows the books only to whom may see them


def test_the_command_prints_or_writes_a_book_and_refuses_a_bad_month(books_world, tmp_path):
    from django.core.management import CommandError, call_command
    from openpyxl import load_workbook

    out = io.StringIO()
    call_command("libro", "ventas", "2027-01", stdout=out)
    text = out.getvalue()
    assert "Libro de ventas" in text and "A-000003" in text and text.splitlines()[-1].endswith("46,82")
    target = tmp_path / "enero ventas.xlsx"
    call_command("libro", "compras", "--desde", "2027-01-01", "--hasta", "2027-01-31", "--formato", "xlsx",
                 "--salida", str(target), stdout=io.StringIO())
    assert load_workbook(target).active.title == "Libro de compras"
    with pytest.raises(CommandError) as refused:
        call_command("libro", "ventas", "2027-13", stdout=io.StringIO())
    assert refused.value.__cause__.code == "books.bad_month"
    for arguments, message in ((["ventas", "2027-01", "--formato", "csv"], "name it with --salida"),
                               (["ventas", "2027-01", "--formato", "csv", "--salida", str(tmp_path / "no" / "x.csv")],
                                "cannot write")):
        with pytest.raises(CommandError, match=message):
            call_command("libro", *arguments, stdout=io.StringIO())


@pytest.mark.parametrize("rif, control, refused", [
    ("J-30123456-7", "00-0091", set()),
    ("V12345678", "", set()),
    ("", "", set()),
    ("30123456", "00-0091", {"rif_proveedor"}),
    ("J-30123456-7'; --", "A1", {"rif_proveedor", "nro_control"}),
], ids=["a-company", "a-person-without-dashes", "not-given", "without-its-letter", "anything-else"])
def test_a_suppliers_rif_and_control_number_are_checked_where_they_are_typed(company, rif, control, refused):
    from django.core.exceptions import ValidationError

    from inventarios.models import Compra

    purchase = Compra(proveedor="Molinos", rif_proveedor=rif, nro_control=control, iva=D("16"))
    try:
        purchase.full_clean()
        errors = set()
    except ValidationError as refusal:
        errors = set(refusal.message_dict)
    assert errors == refused
