"""The drawer's records: the shop's tills, a cashier's session at one of them (its float, what was
counted at closing and what was expected), the cash put in or taken out during it, the Z report
issued when it closes, and what a voided sale gave back from a drawer.

A closed session and its Z report are history: neither is changed nor deleted once stored, by the
back office, code or a query (the Z report's row is also guarded by the database itself, see the
migration that creates it). A session's counted cash may be short or over; the difference is
stored, never refused.
"""

from django.db import models
from django.utils import timezone

from .fields import amount, at_least_zero, check, not_negative, user_link
from .refusals import validation_error


def user(related_name, verbose_name):
    from django.conf import settings

    return models.ForeignKey(settings.AUTH_USER_MODEL, on_delete=models.PROTECT, related_name=related_name,
                             verbose_name=verbose_name)


def refuse(code, **values):
    raise validation_error(code, **values)


class KeptQuerySet(models.QuerySet):
    """Records that are history: a query never updates or deletes them (`kept_rows` says which)."""

    def kept_rows(self):
        return self

    def update(self, **fields):
        if self.kept_rows().exists():
            refuse("drawer.closed_records_changed", records=self.model._meta.verbose_name_plural)
        return super().update(**fields)

    def delete(self):
        if self.kept_rows().exists():
            refuse("drawer.closed_records_deleted", records=self.model._meta.verbose_name_plural)
        return super().delete()


class Caja(models.Model):
    """One of the shop's tills (a drawer), where cashiers open their sessions."""

    nombre = models.CharField(max_length=40, unique=True)
    activa = models.BooleanField(default=True, help_text="Solo en una caja activa se abre una sesión.")

    class Meta:
        verbose_name = "caja"
        verbose_name_plural = "cajas"
        ordering = ["nombre"]
        permissions = [("supervise_drawers", "Puede ver las sesiones de otros cajeros y el cierre del día")]

    def __str__(self):
        return self.nombre


class ClosedSessions(KeptQuerySet):
    def kept_rows(self):
        return self.filter(cerrada__isnull=False)


class SesionCaja(models.Model):
    """A cashier's turn at one till, from the float counted in to the cash counted out.

    At most one session is open at a till, and a cashier has at most one open session: both are
    unique columns that hold the till's or the cashier's id only while the session is open (stored
    generated columns, as MariaDB has no partial indexes)."""

    caja = models.ForeignKey(Caja, on_delete=models.PROTECT, related_name="sesiones")
    cajero = user("sesiones_caja", "cajero")
    abierta = models.DateTimeField("abierta el", default=timezone.now)
    cerrada = models.DateTimeField("cerrada el", null=True, blank=True)
    cerrada_por = user_link("sesiones_cerradas", verbose_name="cerrada por")
    fondo = not_negative(verbose_name="fondo Bs")
    fondo_mc = not_negative(verbose_name="fondo $")
    # Written once, at closing: what the cashier counted, what the records say should be there,
    # and the difference (negative when the drawer is short).
    contado = amount(null=True, blank=True, verbose_name="contado Bs")
    contado_mc = amount(null=True, blank=True, verbose_name="contado $")
    esperado = amount(null=True, blank=True, verbose_name="esperado Bs")
    esperado_mc = amount(null=True, blank=True, verbose_name="esperado $")
    diferencia = amount(null=True, blank=True, verbose_name="diferencia Bs")
    diferencia_mc = amount(null=True, blank=True, verbose_name="diferencia $")
    caja_abierta = models.GeneratedField(
        expression=models.Case(models.When(cerrada__isnull=True, then=models.F("caja_id")), default=None),
        output_field=models.BigIntegerField(null=True), db_persist=True, unique=True)
    cajero_abierto = models.GeneratedField(
        expression=models.Case(models.When(cerrada__isnull=True, then=models.F("cajero_id")), default=None),
        output_field=models.BigIntegerField(null=True), db_persist=True, unique=True)

    objects = ClosedSessions.as_manager()

    class Meta:
        verbose_name = "sesión de caja"
        verbose_name_plural = "sesiones de caja"
        ordering = ["-abierta", "-pk"]
        indexes = [models.Index(fields=["abierta"], name="sesion_abierta")]
        constraints = [*at_least_zero("sesioncaja", "fondo", "fondo_mc"),
                       check("sesioncaja_cierre_completo", models.Q(cerrada__isnull=True)
                             | models.Q(contado__isnull=False, contado_mc__isnull=False, esperado__isnull=False,
                                        esperado_mc__isnull=False, diferencia__isnull=False,
                                        diferencia_mc__isnull=False))]

    def __str__(self):
        return f"{self.caja} · {self.cajero} · {timezone.localtime(self.abierta):%d/%m/%Y %H:%M}"

    @property
    def is_open(self):
        return self.cerrada is None

    def save(self, *args, **kwargs):
        if self.pk is not None and type(self).objects.filter(pk=self.pk, cerrada__isnull=False).exists():
            refuse("drawer.closed_session_changed", session=self.pk)
        super().save(*args, **kwargs)

    def delete(self, *args, **kwargs):
        if self.cerrada is not None or type(self).objects.filter(pk=self.pk, cerrada__isnull=False).exists():
            refuse("drawer.closed_session_deleted", session=self.pk)
        return super().delete(*args, **kwargs)


class KeptMovements(KeptQuerySet):
    def kept_rows(self):
        return self.filter(sesion__cerrada__isnull=False)


class MovimientoCaja(models.Model):
    """Cash put into or taken out of the drawer during a session, with its reason."""

    class Tipo(models.TextChoices):
        ENTRADA = "entrada", "Entrada"
        SALIDA = "salida", "Salida"

    class Motivo(models.TextChoices):
        FONDO = "fondo", "Fondo de cambio"
        PROVEEDOR = "proveedor", "Pago a proveedor"
        DEPOSITO = "deposito", "Depósito al banco"
        OTRO = "otro", "Otro"

    sesion = models.ForeignKey(SesionCaja, on_delete=models.PROTECT, related_name="movimientos",
                               verbose_name="sesión")
    tipo = models.CharField(max_length=10, choices=Tipo.choices)
    motivo = models.CharField(max_length=12, choices=Motivo.choices)
    moneda_cambio = models.BooleanField("en moneda de cambio", default=False)
    monto = amount()
    nota = models.CharField(max_length=200, blank=True, default="")
    usuario = user("movimientos_caja", "registrado por")
    fecha = models.DateTimeField(default=timezone.now)

    objects = KeptMovements.as_manager()

    class Meta:
        verbose_name = "movimiento de caja"
        verbose_name_plural = "movimientos de caja"
        ordering = ["fecha", "pk"]
        constraints = [check("movimientocaja_monto_positivo", models.Q(monto__gt=0)),
                       check("movimientocaja_tipo", models.Q(tipo__in=["entrada", "salida"]))]

    def __str__(self):
        return f"{self.get_tipo_display()} {self.get_motivo_display()}"

    # A movement is part of its session's count: once the session is closed it stays as it is.
    def save(self, *args, **kwargs):
        if SesionCaja.objects.filter(pk=self.sesion_id, cerrada__isnull=False).exists():
            refuse("drawer.closed_movement_changed")
        super().save(*args, **kwargs)

    def delete(self, *args, **kwargs):
        if SesionCaja.objects.filter(pk=self.sesion_id, cerrada__isnull=False).exists():
            refuse("drawer.closed_movement_deleted")
        return super().delete(*args, **kwargs)


class EveryReport(KeptQuerySet):
    pass


class ReporteZ(models.Model):
    """The report issued when a session closes, numbered per till without gaps. Its figures are
    kept as the report showed them (text, in both currencies) and never change."""

    caja = models.ForeignKey(Caja, on_delete=models.PROTECT, related_name="reportes_z")
    numero = models.PositiveIntegerField("número")
    sesion = models.OneToOneField(SesionCaja, on_delete=models.PROTECT, related_name="reporte_z",
                                  verbose_name="sesión")
    emitido = models.DateTimeField("emitido el", default=timezone.now)
    emitido_por = user("reportes_z", "emitido por")
    cifras = models.JSONField(default=dict)

    objects = EveryReport.as_manager()

    class Meta:
        verbose_name = "reporte Z"
        verbose_name_plural = "reportes Z"
        ordering = ["caja", "numero"]
        constraints = [models.UniqueConstraint(fields=["caja", "numero"], name="reportez_numero_por_caja"),
                       check("reportez_numero_positivo", models.Q(numero__gte=1))]

    def __str__(self):
        return f"Z {self.numero} · {self.caja}"

    def save(self, *args, **kwargs):
        if self.pk is not None and type(self).objects.filter(pk=self.pk).exists():
            refuse("drawer.z_report_changed", number=self.numero, till=self.caja)
        super().save(*args, **kwargs)

    def delete(self, *args, **kwargs):
        refuse("drawer.z_report_deleted", number=self.numero, till=self.caja)


class AnulacionCaja(models.Model):
    """What a voided sale gave back from a drawer: recorded as the sale is voided, before its
    payments go with it. `sesion` is the drawer the money left (the voiding cashier's open session,
    or the sale's own while it is open); `sesion_venta` is the session that took the sale."""

    venta_anulada = models.OneToOneField("inventarios.VentaAnulada", on_delete=models.PROTECT, related_name="devuelto",
                                         verbose_name="venta anulada")
    documento = models.CharField(max_length=60, default="", blank=True)
    sesion = models.ForeignKey(SesionCaja, null=True, blank=True, on_delete=models.PROTECT,
                               related_name="anulaciones", verbose_name="sesión que devolvió")
    sesion_venta = models.ForeignKey(SesionCaja, null=True, blank=True, on_delete=models.PROTECT,
                                     related_name="anulaciones_de_sus_ventas", verbose_name="sesión de la venta")
    fecha = models.DateTimeField(default=timezone.now)
    fecha_venta = models.DateTimeField("fecha de la venta", null=True, blank=True)
    usuario = user_link("anulaciones_caja", verbose_name="anulada por")
    total = amount(verbose_name="total Bs")
    total_mc = amount(verbose_name="total $")
    vuelto = amount(verbose_name="vuelto que se había dado")

    class Meta:
        verbose_name = "devolución por anulación"
        verbose_name_plural = "devoluciones por anulación"
        ordering = ["fecha", "pk"]
        indexes = [models.Index(fields=["fecha"], name="anulacioncaja_fecha")]

    def __str__(self):
        return f"Anulación de {self.documento or self.venta_anulada_id}"


class PagoDevuelto(models.Model):
    """One payment of a voided sale, as it was stored when it was taken."""

    anulacion = models.ForeignKey(AnulacionCaja, on_delete=models.PROTECT, related_name="pagos",
                                  verbose_name="anulación")
    tipo_pago = models.ForeignKey("inventarios.Tipo_Pago", on_delete=models.PROTECT, verbose_name="tipo de pago")
    fecha_pago = models.DateTimeField("fecha del pago", null=True, blank=True)
    sesion_pago = models.ForeignKey(SesionCaja, null=True, blank=True, on_delete=models.PROTECT,
                                    related_name="pagos_anulados", verbose_name="sesión que lo cobró")
    monto_recibido = amount(verbose_name="recibido")
    monto = amount(verbose_name="monto Bs")
    monto_moneda_cambio = amount(verbose_name="monto $")

    class Meta:
        verbose_name = "pago devuelto"
        verbose_name_plural = "pagos devueltos"

    def __str__(self):
        return str(self.tipo_pago)
