"""A drawer's figures summed straight from the stored rows, to hold the reports against."""

from decimal import Decimal as D


def cash_in_the_records(session, currency_is_exchange):
    """What the drawer of one currency should hold, summed straight from the stored rows."""
    from django.db.models import Sum
    from inventarios.models import AnulacionCaja, DetallePago, MovimientoCaja, PagoDevuelto, Venta

    def total(query, column):
        return query.aggregate(total=Sum(column))["total"] or D(0)

    cash = {"tipo_pago__efectivo": True, "tipo_pago__moneda_cambio": currency_is_exchange}
    received = total(DetallePago.objects.filter(sesion=session, **cash), "monto_recibido") + total(
        PagoDevuelto.objects.filter(sesion_pago=session, **cash), "monto_recibido")
    back = total(PagoDevuelto.objects.filter(anulacion__sesion=session, **cash), "monto_recibido")
    moves = MovimientoCaja.objects.filter(sesion=session, moneda_cambio=currency_is_exchange)
    expected = (session.fondo_mc if currency_is_exchange else session.fondo) + received - back \
        + total(moves.filter(tipo="entrada"), "monto") - total(moves.filter(tipo="salida"), "monto")
    if not currency_is_exchange:
        expected -= total(Venta.objects.filter(sesion=session), "vuelto")
        expected -= total(AnulacionCaja.objects.filter(sesion_venta=session), "vuelto")
        expected += total(AnulacionCaja.objects.filter(sesion=session), "vuelto")
    return expected
