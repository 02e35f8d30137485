"""A book for the accountant: the sales or the purchases book of a month or a period, printed or
written to a file as CSV or XLSX."""

from django.core.management.base import BaseCommand, CommandError

from inventarios import books

WRITERS = {"csv": books.as_csv, "xlsx": books.as_xlsx}


class Command(BaseCommand):
    help = "The sales or purchases book of a month (YYYY-MM) or a period, as text, CSV or XLSX."

    def add_arguments(self, parser):
        parser.add_argument("libro", choices=[books.SALES, books.PURCHASES], help="ventas or compras")
        parser.add_argument("mes", nargs="?", default="", help="the month, YYYY-MM (this month unless --desde/--hasta)")
        parser.add_argument("--desde", default="", help="the period's first day, YYYY-MM-DD")
        parser.add_argument("--hasta", default="", help="the period's last day, YYYY-MM-DD (included)")
        parser.add_argument("--formato", choices=["texto", *WRITERS], default="texto")
        parser.add_argument("--salida", help="the file to write (CSV and XLSX need it); written as given")

    def handle(self, *args, libro, mes, desde, hasta, formato, salida, **options):
        if mes and (desde or hasta):
            raise CommandError("give either a month or --desde and --hasta, not both")
        try:
            start, end = books.period_from(mes, desde, hasta)
        except books.BadPeriod as bad:
            raise CommandError(str(bad)) from bad  # the refusal, with its code, as the cause
        if formato in WRITERS and not salida:
            raise CommandError(f"--formato {formato} writes a file: name it with --salida")
        book = books.read(libro, start, end)
        if formato == "texto":
            text = as_text(book)
            if salida:
                with open(salida, "w", encoding="utf-8") as out:
                    out.write(text)
            else:
                self.stdout.write(text, ending="")
            return
        try:
            with open(salida, "wb") as out:
                out.write(WRITERS[formato](book))
        except OSError as failure:
            raise CommandError(f"cannot write {salida}: {failure.strerror}") from None
        self.stdout.write(f"{book.title}: {len(book.rows)} documentos en {salida}")


def as_text(book):
    """The book as a plain table, one document a line."""
    lines = [*books.header_lines(book), ""]
    table = [books.columns(book)]
    table += [[books.shown_cell(value) for value in books.row_values(book, row)] for row in book.rows]
    table.append([books.shown_cell(value) for value in books.totals_values(book)])
    widths = [max(len(str(row[column])) for row in table) for column in range(len(table[0]))]
    first_amount = table[0].index("Exento")
    for row in table:
        lines.append("  ".join(str(cell).rjust(width) if column >= first_amount else str(cell).ljust(width)
                               for column, (cell, width) in enumerate(zip(row, widths))).rstrip())
    return "\n".join(lines) + "\n"
