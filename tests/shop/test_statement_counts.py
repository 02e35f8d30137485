"""The statements of a till's sale, step by step, each with the reason it is there.

A till's sale (tests/support/sale_flow.py) is a sale, two lines, a payment and a payment that
settles it, each step one transaction run through the shop's retry, as a till posts it; voiding
it is one more. A save made directly in that transaction takes no savepoint: a failure ends the
whole transaction. In a transaction a caller opened, the save is a savepoint of it. Every statement of a step is named
below by what it does (its verb, its table, whether it locks), in the order the database sees
it, so that a statement that comes back (a row read again, a save that runs every hook again)
fails the test and shows where. SQLite is left out: it takes no row locks and sums decimals as
doubles, so the shop reads a sale's payments again where the servers need not.
"""

import re

import pytest

pytestmark = pytest.mark.django_db(transaction=True)

TRANSACTION = ["BEGIN"]  # the step's transaction, the shop's own: the record's save takes no savepoint in it
# and its key, stored in its transaction: a COMMIT whose answer is lost is looked up by it
END = ["INSERT operacion", "COMMIT"]

STEPS = {
    "sale": TRANSACTION + [
        "INSERT venta",
        "SELECT empresa",  # facturaN reads the company (once a transaction); the new sale draws no number
    ] + END,
    "line": TRANSACTION + [
        "SELECT venta locked",  # the sale, locked and read as it stands
        "SELECT producto locked",  # the product: the stock the line leaves is recorded on the line's INSERT
        "INSERT detalleventa",
        "INSERT ingresoventa",  # a stock-moving line is a row of its own table
        "UPDATE producto",  # the stock, as a movement (stock = stock - 2)
        "SELECT detalleventa",  # the sale's totals from its lines
        "SELECT SUM detallepago",  # the debt they leave against the stored payments
        "UPDATE venta",  # totals and debt, those columns only
    ] + END,
    "payment": ["BEGIN", "SELECT venta"] + [  # the till reads the sale it takes the payment for
        "SELECT venta locked",
        "SELECT SUM detallepago",  # what the sale owes, from its stored payments
        "SELECT empresa",  # pagos_ventas reads the company (once a transaction)
        "INSERT detallepago",
        # the new debt (the payment added to those read) and the change, those columns only, as
        # concretar_ventas does not complete (and so does not save) a sale that still owes
        "UPDATE venta",
    ] + END,
    "settling payment": ["BEGIN", "SELECT venta"] + [
        "SELECT venta locked",
        "SELECT SUM detallepago",
        "SELECT empresa",
        # pagos_ventas marks the settled sale for invoicing and saves it (the module saves it itself),
        # drawing no number yet:
        "SELECT detalleventa",  # that save keeps the totals its lines give
        "UPDATE venta",
        "INSERT detallepago",
        # concretar_ventas completes the paid sale and saves it (the module saves it itself), with
        # the debts the payment leaves and the change: nothing else writes them
        "UPDATE venta",
        # that save draws the invoice's number: the sale's lines, which facturaN takes, read before
        # its numbering row (the sale is locked); then the row advanced to the next number, which
        # locks it from here to the commit, and answers facturaN's question for the greatest invoice
        # counter of the series, live and voided (inventarios.stand_ins.Numbering)
        "SELECT detalleventa",
        "UPDATE numeracion",
        "UPDATE venta",  # facturaN saves the invoiced sale (the module saves it itself)
        # ... and each line with its invoiced quantity, its delivered one: the module saves each, and
        # the shop writes them all in one statement as it returns (inventarios.stand_ins)
        "UPDATE detalleventa",
    ] + END,
    "void": ["BEGIN"] + [
        "SELECT venta locked",
        "SELECT detalleventa",  # the products of its lines ...
        "SELECT producto locked",  # ... locked up front, in key order
        "UPDATE venta",  # who voids it
        "SELECT detalleventa",  # the deletion collects the sale's lines ...
        "SELECT detallepago",  # ... and payments
        # each line gives its stock back (update_stocks_del): its product as locked, two adjustments,
        # and the stock alone as a movement: the product is neither priced again nor its entries stored
        "SELECT producto locked", "INSERT detalleajusteespecial", "INSERT detalleajusteespecial", "UPDATE producto",
        "SELECT producto locked", "INSERT detalleajusteespecial", "INSERT detalleajusteespecial", "UPDATE producto",
        # ventas_anulada_del: the sale as stored, the voided sale (saved under the sale's id, so an
        # UPDATE that finds nothing comes first), its lines copied in two statements
        "SELECT venta", "UPDATE ventaanulada", "INSERT ventaanulada",
        "INSERT detalleventaanulada", "INSERT ingresoventaanulada",
        # the credit note, numbered at once (the module saves it, and facturaN saves it numbered)
        "INSERT venta", "SELECT empresa", "UPDATE numeracion",
        "SELECT detalleventa", "SELECT SUM detallepago", "UPDATE venta",
        # its lines: the voided sale's lines, and each line's product through its link (the module's
        # reads), then each credit-note line stored with its hooks (no stock moves for it)
        "SELECT detalleventa",
        "SELECT producto", "SELECT venta locked", "SELECT producto locked", "INSERT detalleventa",
        "INSERT ingresoventa", "SELECT detalleventa", "UPDATE venta",
        "SELECT producto", "SELECT venta locked", "SELECT producto locked", "INSERT detalleventa",
        "INSERT ingresoventa", "SELECT detalleventa", "UPDATE venta",
        # what its payments gave back from the drawer, recorded before they go
        "INSERT anulacioncaja", "SELECT detallepago", "INSERT pagodevuelto",
        # the sale goes, with its lines and payments: their hooks leave the totals and debts of a
        # sale being voided alone
        "DELETE ingresoventa", "DELETE detalleventa", "DELETE detallepago", "DELETE venta",
        # the void's key, stored in its transaction: a COMMIT whose answer is lost is looked up by it
        "INSERT operacion",
        "COMMIT",
    ],
}


def named(sql):
    """A statement by what it does: its verb, its table, an aggregate or the greatest of a column,
    whether it locks."""
    words = sql.split()
    if sql.startswith("SELECT (SELECT"):  # scalar subqueries, each named by itself
        return "SELECT " + ", ".join(named(part)[len("SELECT "):] for part in re.findall(r"\((SELECT .*?)\)(?:, |$)", sql))
    if words[0] in ("BEGIN", "COMMIT", "SAVEPOINT") or sql.startswith("RELEASE SAVEPOINT"):
        return "RELEASE SAVEPOINT" if words[0] == "RELEASE" else words[0]
    table = re.search(r"inventarios_(\w+)", sql).group(1)
    aggregate = re.match(r"SELECT (MAX|SUM)\(", sql)
    greatest = re.search(r"ORDER BY \S+ DESC LIMIT 1$", sql)
    kind = aggregate.group(1) + " " if aggregate else "greatest " if greatest else ""
    name = f"{words[0]} {kind}{table}"
    return name + " locked" if "FOR UPDATE" in sql or "FOR NO KEY UPDATE" in sql else name


def statements(step):
    from django.db import connection, transaction
    from django.test.utils import CaptureQueriesContext

    with CaptureQueriesContext(connection) as captured:
        step()
    assert not transaction.get_connection().in_atomic_block
    return [named(query["sql"]) for query in captured.captured_queries]


def test_each_step_of_a_sale_takes_the_statements_it_needs_and_no_more():
    from django.db import connection, transaction

    from inventarios.models import Producto, Venta
    from inventarios.services import retried
    from support import sale_flow

    if connection.vendor == "sqlite":
        pytest.skip("SQLite takes no row locks and reads a sale's payments again")
    sale_flow.open_shop(4)
    products = list(Producto.objects.order_by("pk")[:2])
    types = sale_flow.payment_types()
    # A first sale, voided: nothing the steps below count is done only once (a database emptied by
    # an earlier test makes its numbering rows again on the first number of each kind).
    warm, warm_up = sale_flow.steps(products, types)
    for _, step in warm_up:
        transaction.atomic()(step)()
    sale_flow.void(Venta.objects.get(pk=warm["sale"].pk))
    held, steps = sale_flow.steps(products, types)
    found = {}
    for name, step in steps:
        found.setdefault(name, statements(lambda: retried(step)))
    sale = Venta.objects.get(pk=held["sale"].pk)
    assert (sale.documento, sale.concretada, sale.deuda) == ("Factura", True, 0)
    found["void"] = statements(lambda: sale_flow.void(sale))
    for name, expected in STEPS.items():
        assert (name, found[name]) == (name, expected)
    # A line stored in a transaction its caller opened: its save is a savepoint of it.
    _, more = sale_flow.steps(products, types)
    retried(more[0][1])
    assert statements(transaction.atomic()(more[1][1])) == (
        ["BEGIN", "SAVEPOINT"] + STEPS["line"][1:-2] + ["RELEASE SAVEPOINT", "COMMIT"])
    data = {name: sum(1 for s in found[name] if s.split()[0] not in ("BEGIN", "COMMIT", "SAVEPOINT", "RELEASE"))
            for name in found}
    flow = data["sale"] + 2 * data["line"] + data["payment"] + data["settling payment"]
    # the sale's 36 and each step's key; the void's 44, its key and the 3 that record its refund
    assert (flow, data["void"]) == (36 + 5, 48)
