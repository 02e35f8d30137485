"""Till sessions on the shop's database (SQLite, PostgreSQL and MariaDB alike): the float, the
sales and payments a session takes, cash in and out, a void giving money back, the count at
closing against what the records expect, and the Z report kept as it was issued."""

from decimal import Decimal

import pytest
from django.core.exceptions import ValidationError
from support.refusals import line, refused
from django.db import DatabaseError, connection, transaction

from support.drawer_sums import cash_in_the_records

pytestmark = pytest.mark.django_db
D = Decimal


@pytest.fixture
def drawer_day(db, company, cash, dollars):
    from django.contrib.auth import get_user_model
    from inventarios.models import Caja, Producto, Tipo_Pago

    card = Tipo_Pago.objects.create(nombre="Tarjeta", tasa_recibo=D("1"))
    harina = Producto.objects.create(nombre="Harina PAN", precio=D("52.00"), precio_moneda_cambio=D("1.30"), stock=D("50"))
    users = get_user_model().objects
    return {"cash": cash, "dollars": dollars, "card": card, "harina": harina, "till": Caja.objects.create(nombre="Caja 1"),
            "ana": users.create_user("ana", is_staff=True), "beto": users.create_user("beto", is_staff=True)}


def sell(day, session, quantity, payments):
    from inventarios import till

    return till.sell([till.Item(day["harina"].pk, D(quantity))],
                     [till.Tender(day[kind].pk, D(amount)) for kind, amount in payments], "Factura", session.cajero,
                     session=session)


def test_a_whole_session_closes_with_the_shortfall_the_records_give_and_a_numbered_z(drawer_day):
    from inventarios import drawer, services
    from inventarios.models import DetallePago, ReporteZ, SesionCaja, Venta

    day = drawer_day
    session = drawer.open_till(day["till"].pk, day["ana"], D("500.00"), D("20.00"))
    first = sell(day, session, "1", [("cash", "60.00")])              # 52.00 Bs, change 8.00 Bs
    sell(day, session, "2", [("dollars", "3.00")])                      # 104.00 Bs = 2.60 $, change 16.00 Bs
    voided = sell(day, session, "1", [("cash", "20.00"), ("dollars", "1.00")])  # 52.00 Bs, change 8.00 Bs
    sell(day, session, "1", [("card", "52.00")])
    drawer.move_cash(session.pk, day["ana"], "salida", "proveedor", False, D("100.00"), "Pan de la mañana")
    drawer.move_cash(session.pk, day["ana"], "entrada", "fondo", True, D("5.00"))
    services.void_sale(Venta.objects.get(pk=voided.pk), day["ana"])
    assert DetallePago.objects.filter(venta_id=voided.pk).count() == 0  # gone with the sale, as voiding does

    # 500 + 60 + 20 − 8 − 16 − 8 − 100 − (20 − 8 given back) = 436.00 Bs; 20 + 3 + 1 + 5 − 1 = 28.00 $.
    x = drawer.figures(SesionCaja.objects.get(pk=session.pk))
    assert (x.drawers["Bs"].expected, x.drawers["$"].expected) == (D("436.00"), D("28.00"))
    assert x.drawers["Bs"].expected == cash_in_the_records(session, False)
    assert x.drawers["$"].expected == cash_in_the_records(session, True)
    assert [(row.payment_type, row.count, row.tendered) for row in x.other_payments] == [("Tarjeta", 1, D("52.00"))]

    report = drawer.close_till(session.pk, day["ana"], D("430.50"), D("28.00"))
    closed = SesionCaja.objects.get(pk=session.pk)
    assert (closed.esperado, closed.contado, closed.diferencia) == (D("436.00"), D("430.50"), D("-5.50"))
    assert (closed.esperado_mc, closed.diferencia_mc) == (D("28.00"), D("0"))
    assert report.numero == 1 and report.cifras["efectivo"]["Bs"]["diferencia"] == str(closed.diferencia)
    [given_back] = report.cifras["anuladas"]
    assert (given_back["documento"], D(given_back["bs"]), D(given_back["mc"])) == (f"Factura {voided.factura}",
                                                                                   D("12.00"), D("1.00"))
    assert report.cifras["ventas"] == 4 and first.sesion_id == session.pk

    # The till is closed to sales, movements and a second closing; the next session's Z is number 2.
    with refused("drawer.session_closed"):
        sell(day, closed, "1", [("cash", "52.00")])
    with refused("drawer.session_closed", drawer.Refused):
        drawer.move_cash(session.pk, day["ana"], "entrada", "fondo", False, D("1"))
    with refused("drawer.session_closed", drawer.Refused):
        drawer.close_till(session.pk, day["ana"], D("0"), D("0"))
    following = drawer.open_till(day["till"].pk, day["beto"], D("0"), D("0"))
    assert drawer.close_till(following.pk, day["beto"], D("0"), D("0")).numero == 2
    assert list(ReporteZ.objects.values_list("numero", flat=True)) == [1, 2]


def test_a_till_has_one_open_session_and_a_cashier_one_till(drawer_day):
    from inventarios import drawer
    from inventarios.models import Caja

    day = drawer_day
    drawer.open_till(day["till"].pk, day["ana"], D("0"), D("0"))
    with refused("drawer.till_busy", drawer.Refused) as caught:
        drawer.open_till(day["till"].pk, day["beto"], D("0"), D("0"))
    assert str(caught.value) == line("drawer.till_busy", till=day["till"], cashier="ana")
    with refused("drawer.cashier_busy", drawer.Refused):
        drawer.open_till(Caja.objects.create(nombre="Caja 2").pk, day["ana"], D("0"), D("0"))


def test_an_issued_z_report_and_its_session_are_never_changed(drawer_day):
    from inventarios import drawer
    from inventarios.models import MovimientoCaja, ReporteZ, SesionCaja

    day = drawer_day
    session = drawer.open_till(day["till"].pk, day["ana"], D("10"), D("0"))
    drawer.move_cash(session.pk, day["ana"], "salida", "deposito", False, D("5"))
    report = drawer.close_till(session.pk, day["ana"], D("5"), D("0"))
    report.cifras = {}
    attempts = [
        (report.save, "drawer.z_report_changed"), (report.delete, "drawer.z_report_deleted"),
        (lambda: ReporteZ.objects.filter(pk=report.pk).update(numero=7), "drawer.closed_records_changed"),
        (lambda: ReporteZ.objects.all().delete(), "drawer.closed_records_deleted"),
        (lambda: SesionCaja.objects.filter(pk=session.pk).update(contado=D("10")), "drawer.closed_records_changed"),
        (SesionCaja.objects.get(pk=session.pk).save, "drawer.closed_session_changed"),
        (SesionCaja.objects.get(pk=session.pk).delete, "drawer.closed_session_deleted"),
        (MovimientoCaja.objects.get().delete, "drawer.closed_movement_deleted"),
        (lambda: MovimientoCaja.objects.update(monto=D("1")), "drawer.closed_records_changed"),
    ]
    for attempt, code in attempts:
        with refused(code, ValidationError):
            attempt()
    # The database itself refuses to rewrite the report, whatever runs the statement.
    with pytest.raises(DatabaseError), transaction.atomic(), connection.cursor() as cursor:
        cursor.execute("UPDATE inventarios_reportez SET numero = 7")
    assert ReporteZ.objects.get().numero == 1 and SesionCaja.objects.get().contado == D("5")


def test_a_paid_payment_of_a_completed_sale_is_never_edited_or_deleted(drawer_day):
    from inventarios import drawer
    from inventarios.models import DetallePago, Venta

    day = drawer_day
    session = drawer.open_till(day["till"].pk, day["ana"], D("0"), D("0"))
    sale = sell(day, session, "1", [("cash", "60.00")])
    payment = DetallePago.objects.get(venta=sale)
    payment.save()  # stored again as it is, it stays
    changed = DetallePago.objects.get(pk=payment.pk)
    changed.monto_tipo_pago = D("10.00")
    for attempt, code in ((changed.save, "ledger.settled_payment_changed"),
                          (payment.delete, "ledger.settled_payment_deleted"),
                          (lambda: DetallePago.objects.filter(venta=sale).delete(), "ledger.settled_payments_deleted"),
                          (lambda: DetallePago.objects.filter(venta=sale).update(monto=D("1")),
                           "ledger.settled_payments_updated")):
        with refused(code, ValidationError):
            attempt()
    stored = Venta.objects.get(pk=sale.pk)
    assert (stored.concretada, stored.deuda, DetallePago.objects.get().monto) == (True, D("0"), D("52.00"))


@pytest.mark.parametrize("fields, code, values", [
    ({"caja": "", "fondo": "0", "fondo_mc": "0"}, "drawer.choose_till", {}),
    ({"caja": "9" * 40, "fondo": "0", "fondo_mc": "0"}, "drawer.choose_till", {}),
    ({"fondo": "abc", "fondo_mc": "0"}, "amount.not_a_number", {"what": "Fondo Bs", "text": "abc"}),
    ({"fondo": "-1", "fondo_mc": "0"}, "amount.zero_or_more", {"what": "Fondo Bs", "text": "-1"}),
    ({"fondo": "0", "fondo_mc": "1e400"}, "amount.zero_or_more", {"what": "Fondo $", "text": "1e400"}),
    ({"fondo": "NaN", "fondo_mc": "0"}, "amount.zero_or_more", {"what": "Fondo Bs", "text": "NaN"}),
])
def test_a_bad_float_is_one_line_and_opens_nothing(client, drawer_day, fields, code, values):
    from django.contrib.auth.models import Permission
    from inventarios.models import SesionCaja

    user = drawer_day["ana"]
    user.user_permissions.set(Permission.objects.filter(codename="add_venta"))
    client.force_login(user)
    response = client.post("/till/sesion/abrir/", {"caja": str(drawer_day["till"].pk), **fields})
    assert response.status_code == 409
    assert f'<p class="refusal" role="alert" data-code="{code}">{line(code, **values)}</p>' in response.content.decode()
    assert not SesionCaja.objects.exists()


def test_a_cashier_sees_their_own_session_and_a_supervisor_every_one(client, drawer_day):
    from django.contrib.auth.models import Permission
    from inventarios import drawer
    from inventarios.models import Caja

    day = drawer_day
    selling = Permission.objects.filter(codename="add_venta")
    for name in ("ana", "beto"):
        day[name].user_permissions.set(selling)
    mine = drawer.open_till(day["till"].pk, day["ana"], D("1"), D("0"))
    theirs = drawer.open_till(Caja.objects.create(nombre="Caja 2").pk, day["beto"], D("2"), D("0"))
    client.force_login(day["ana"])
    assert client.get(f"/till/sesiones/{mine.pk}/").status_code == 200
    assert client.get(f"/till/sesiones/{theirs.pk}/").status_code == 404
    assert "beto" not in client.get("/till/sesiones/").content.decode()
    page = client.get("/till/sesion/").content.decode()
    assert "Cierre del día" not in page and "Reporte X" in page
    day["beto"].user_permissions.add(Permission.objects.get(codename="supervise_drawers"))
    client.force_login(day["beto"])
    assert client.get(f"/till/sesiones/{mine.pk}/").status_code == 200
    assert "Cierre del día" in client.get("/till/sesiones/").content.decode()
    # Cash out posted with a bad amount is one line; a good one shows on the X report.
    assert client.post("/till/sesion/movimiento/", {"tipo": "salida", "motivo": "deposito", "moneda": "Bs",
                                                     "monto": "diez"}).context["code"] == "amount.not_a_number"
    client.post("/till/sesion/movimiento/", {"tipo": "salida", "motivo": "deposito", "moneda": "Bs", "monto": "1,50"})
    report = client.get(f"/till/sesiones/{theirs.pk}/").content.decode()
    assert "Depósito al banco" in report and "0,50 Bs" in report
    response = client.post("/till/sesion/cerrar/", {"contado": "0,50", "contado_mc": "0"})
    assert response.status_code == 302
    assert "Reporte Z 1" in client.get(response["Location"]).content.decode()


def test_a_void_gives_the_money_back_from_the_voiding_cashiers_drawer(drawer_day):
    from inventarios import drawer, services
    from inventarios.models import Caja, SesionCaja, Venta

    day = drawer_day
    hers = drawer.open_till(day["till"].pk, day["ana"], D("100"), D("0"))
    sale = sell(day, hers, "1", [("cash", "60.00")])  # 52.00 Bs, change 8.00 Bs
    his = drawer.open_till(Caja.objects.create(nombre="Caja 2").pk, day["beto"], D("100"), D("0"))
    services.void_sale(Venta.objects.get(pk=sale.pk), day["beto"])
    # Her drawer still holds what the sale took (60 in, 8 out); his gave the 52 back.
    for session, expected in ((hers, D("152.00")), (his, D("48.00"))):
        session = SesionCaja.objects.get(pk=session.pk)
        assert drawer.figures(session).drawers["Bs"].expected == expected == cash_in_the_records(session, False)
    # With no session of the voiding user's, the sale's own (while open) gives it back.
    other = sell(day, hers, "1", [("cash", "52.00")])
    services.void_sale(Venta.objects.get(pk=other.pk), None)
    assert drawer.figures(SesionCaja.objects.get(pk=hers.pk)).drawers["Bs"].expected == D("152.00")
