"""The books' pages: the sales and the purchases book of a period, to read and print, or as CSV or
XLSX to hand to the accountant. Only staff with the right to see the books (a supervisor's) reach
them; a period or format that cannot be read gets a one-line refusal."""

import datetime
from decimal import Decimal

from django.http import HttpResponse
from django.shortcuts import redirect, render
from django.urls import reverse
from django.views.decorators.http import require_GET

from . import books
from .refusals import Refusal
from .views import staff_only

SEE_BOOKS = "inventarios.view_books"
COUNTED = {books.INVOICE: "Facturas", books.VOIDED: "Facturas anuladas", books.CREDIT_NOTE: "Notas de crédito",
           books.PURCHASE: "Compras"}
FORMATS = {
    "csv": ("text/csv; charset=utf-8", books.as_csv),
    "xlsx": ("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", books.as_xlsx),
}


@staff_only(SEE_BOOKS)
@require_GET
def books_index(request):
    return redirect("sales-book")


@staff_only(SEE_BOOKS)
@require_GET
def sales_book(request):
    return book_page(request, books.SALES)


@staff_only(SEE_BOOKS)
@require_GET
def purchases_book(request):
    return book_page(request, books.PURCHASES)


def refusal(request, book, refused):
    return render(request, "inventarios/book.html", {"error": str(refused), "code": refused.code,
                                                     "title": books.TITLES[book]}, status=400)


def book_page(request, book):
    asked = {name: request.GET.get(name, "")[:40] for name in ("mes", "desde", "hasta", "formato")}
    try:
        start, end = books.period_from(asked["mes"], asked["desde"], asked["hasta"])
    except books.BadPeriod as bad:
        return refusal(request, book, bad)
    form = asked["formato"] or "html"
    if form != "html" and form not in FORMATS:
        return refusal(request, book, Refusal("books.bad_format", form=form))
    read = books.read(book, start, end)
    if form in FORMATS:
        content_type, export = FORMATS[form]
        return HttpResponse(export(read), content_type=content_type,
                            headers={"Content-Disposition": f'attachment; filename="{books.file_name(read, form)}"'})
    period = f"desde={start.isoformat()}&hasta={end.isoformat()}"
    month = start.replace(day=1)
    return render(request, "inventarios/book.html", {
        "book": read, "title": read.title, "header": books.header_lines(read)[1:],
        "columns": [{"text": heading, "amount": number >= books.columns(read).index("Exento")}
                    for number, heading in enumerate(books.columns(read))],
        "rows": [{"row": row, "cells": cells(books.row_values(read, row))} for row in read.rows],
        "totals": cells(books.totals_values(read)),
        "counts": [(COUNTED[kind], read.count(kind)) for kind in COUNTED if (kind == books.PURCHASE) == (book != books.SALES)],
        "month": month, "start": start, "end": end,
        "csv": f"?{period}&formato=csv", "xlsx": f"?{period}&formato=xlsx",
        "other": reverse("purchases-book" if book == books.SALES else "sales-book") + f"?{period}",
        "other_title": books.TITLES[books.PURCHASES if book == books.SALES else books.SALES],
        "previous": f"?mes={(month - datetime.timedelta(days=1)):%Y-%m}",
        "next": f"?mes={(end + datetime.timedelta(days=1)):%Y-%m}",
    })


def cells(values):
    return [{"text": books.shown_cell(value), "amount": isinstance(value, Decimal)} for value in values]
