"""The shop's records, as sender_control reads and writes them."""

import contextlib
from decimal import Decimal

from django.core.exceptions import FieldDoesNotExist, ValidationError
from django.core.validators import MaxValueValidator, MinValueValidator
from django.db import models, transaction
from django.db.models import F, Value
from django.db.models.functions import Coalesce
from django.utils import timezone

import sender_control

from .fields import AMOUNT_LIMIT, amount, at_least_zero, check, fits, not_negative, percentage, user_link  # noqa: F401
from .money import kept_exactly
from .operation import opened
from .refusals import validation_error
from .statements import Statement
from .validators import validate_control, validate_not_negative, validate_percentage, validate_positive, validate_tax_id


class LedgerLine:
    """What a sale or purchase line may hold, whoever enters it: no negative quantity, discount or
    rate (the database refuses them too), a discount no larger than the line, and a worth its
    document's total can keep. The form shows each refusal at its field; the line's hooks refuse
    the same before the line is stored."""

    def ledger_refusals(self):
        """The refusals by field, each a ValidationError with its code (inventarios.refusals)."""
        refusals = {}
        for field in ("cantidad", "descuento", "tasa"):
            value = getattr(self, field)
            if value is not None and Decimal(value) < 0:
                refusals[field] = validation_error("negative")
        if refusals:
            return refusals
        quantity, discount = Decimal(self.cantidad or 0), Decimal(self.descuento or 0)
        prices = [Decimal(getattr(self, field) or 0) for field in ("precio", "precio_moneda_cambio")]
        if not any(prices) and self.producto_id is not None:
            # A line left unpriced takes its product's price (inventarios.ledger).
            prices = [Decimal(self.producto.precio), Decimal(self.producto.precio_moneda_cambio)]
        worth = [quantity * price for price in prices]
        if not all(fits(value) for value in worth) or not fits(quantity):
            refusals["cantidad"] = validation_error("ledger.line_too_large")
        elif discount and worth[0] >= 0 and discount > worth[0]:
            refusals["descuento"] = validation_error("ledger.discount_beyond_line", discount=discount, worth=worth[0])
        return refusals

    def clean(self):
        super().clean()
        refusals = self.ledger_refusals()
        if refusals:
            raise ValidationError(refusals)


class LabelledByProduct:
    """A line of a document, labelled by its product (the admin's rows, messages)."""

    def __str__(self):
        return str(self.producto) if self.producto_id else f"{type(self).__name__} {self.pk}"


class LabelledByPaymentType:
    """A payment line, labelled by how it was paid."""

    def __str__(self):
        return str(self.tipo_pago) if self.tipo_pago_id else f"{type(self).__name__} {self.pk}"


def in_shops_own_transaction(running, using=None):
    """Whether `running` (an operation) runs directly in the transaction the retry opened for it:
    a failure anywhere in it ends that whole transaction, and nothing carries on in it, so a save
    made in it needs no savepoint of its own. A save in a transaction a caller opened keeps its
    savepoint, and the caller's transaction survives a failed save."""
    return running.own is not None and running.own is transaction.get_connection(using).connection


def with_what_its_hooks_work_out(record, kwargs):
    """The save's arguments, so that a save of some of the record's columns only (`update_fields`,
    or a record read with `only()` or `defer()`, of which Django stores the columns read) that
    touches what its save hooks work from (`worked_out_from`) or work out (`worked_out`) stores all
    they work out, as a whole save does: a cost saved alone stores the prices priced from it."""
    if not record.worked_out or record._state.adding or kwargs.get("force_insert"):
        return kwargs
    fields = kwargs.get("update_fields")
    if fields is None:
        deferred = record.get_deferred_fields()
        if not deferred:
            return kwargs
        fields = [field.attname for field in record._meta.concrete_fields
                  if not field.primary_key and not field.generated and field.attname not in deferred]
    try:
        names = {record._meta.get_field(name).attname for name in fields}
    except FieldDoesNotExist:
        return kwargs  # Django refuses the save with its own error
    if names.isdisjoint(record.worked_out_from) and names.isdisjoint(record.worked_out):
        return kwargs
    return {**kwargs, "update_fields": sorted(names.union(record.worked_out))}


class SavesWhatChanged:
    """A record whose plain `save()` writes only the columns it holds otherwise than as it was read
    (and what its save hooks work out), Django's own `from_db` and `save(update_fields=...)`: the
    module saves a sale and its lines whole several times while the invoice's numbering row is
    held, and each such save then writes a few columns, not all of them. A record not read from the
    database, or saved with arguments of its own, is saved as Django saves it."""

    @classmethod
    def from_db(cls, db, field_names, values, **kwargs):
        # Django 6.1 passes how related records are fetched (fetch_mode) on to the record.
        record = super().from_db(db, field_names, values, **kwargs)
        record.__dict__["_as_read"] = dict(zip(field_names, values))
        return record

    def refresh_from_db(self, using=None, fields=None, **kwargs):
        super().refresh_from_db(using=using, fields=fields, **kwargs)
        self._now_as_read(fields)

    def _written_columns(self):
        return [field for field in self._meta.concrete_fields if not field.primary_key and not field.generated]

    def columns_changed(self):
        """The columns this record holds otherwise than as read; None for one never read."""
        as_read = self.__dict__.get("_as_read")
        if as_read is None or self._state.adding:
            return None
        held = self.__dict__
        return {field.attname for field in self._written_columns()
                if field.attname in held and (field.attname not in as_read or held[field.attname] != as_read[field.attname])}

    def _now_as_read(self, fields=None):
        # What the record now holds in memory is what is stored: its next save writes only what changes after.
        as_read = self.__dict__.setdefault("_as_read", {})
        for field in self._meta.concrete_fields:
            if field.attname in self.__dict__ and (fields is None or field.attname in fields or field.name in fields):
                value = self.__dict__[field.attname]
                if not hasattr(value, "resolve_expression"):
                    as_read[field.attname] = value

    def save(self, *args, **kwargs):
        if not args and set(kwargs) <= {"using"}:
            changed = self.columns_changed()
            if changed is not None:
                kwargs["update_fields"] = sorted(changed.union(self.worked_out))
        super().save(*args, **kwargs)
        self._now_as_read(kwargs.get("update_fields"))


class StoredWithItsHooks(models.Model):
    """A record whose save hooks store other records: the save and all that they store are one
    transaction, so a failure anywhere in them leaves the shop as it was before the save."""

    # What its save hooks work out as it is stored, and the columns they work it out from.
    worked_out = ()
    worked_out_from = ()

    class Meta:
        abstract = True

    def save(self, *args, **kwargs):
        kwargs = with_what_its_hooks_work_out(self, kwargs)
        # Inside a caller's transaction this is a savepoint: a failed save is undone whole and the
        # caller's transaction goes on. A record its hooks store while another such save is under way
        # (the sale a payment settles, the lines an invoice numbers) needs no savepoint of its own: a
        # failure of it propagates through the save that stores it, whose savepoint undoes both.
        # Made directly in the shop's own transaction, it needs none either (`in_shops_own_transaction`).
        # The save is a scope of the operation that makes it (one is opened for a save made outside
        # any): what its hooks lock and read is forgotten if it fails.
        using = kwargs.get("using")
        adding = self._state.adding
        with opened() as running, running.scope():
            nested = running.saving > 0 or in_shops_own_transaction(running, using)
            running.saving += 1
            try:
                with transaction.atomic(using=using, savepoint=not nested):
                    super().save(*args, **kwargs)
            finally:
                running.saving -= 1
            if adding:  # a row it inserted: nobody else sees it before the commit, as good as locked
                running.remember((type(self), self.pk), True)

    def delete(self, *args, **kwargs):
        # Likewise a deletion its hooks refuse (a numbered document's line) leaves the caller's
        # transaction usable: Django's own deletion is no savepoint. A sale is deleted by voiding
        # it (services.void_sale), whose retry is its savepoint already.
        if isinstance(self, Venta):
            return super().delete(*args, **kwargs)
        using = kwargs.get("using")
        with opened() as running, running.scope():
            with transaction.atomic(using=using, savepoint=not in_shops_own_transaction(running, using)):
                return super().delete(*args, **kwargs)


class CompanySettings(models.QuerySet):
    """The company's records. A change of them is forgotten by what this transaction read of them
    (inventarios.locks.company_rows) and reprices the catalogue (`company_changing`)."""

    def update(self, **fields):
        with company_changing():
            rows = super().update(**fields)
        if "valor_cambiario" in fields and rows:
            rate_changed(fields["valor_cambiario"])
        return rows

    def delete(self):
        with company_changing():
            return super().delete()

    def bulk_create(self, *args, **kwargs):
        with company_changing():
            return super().bulk_create(*args, **kwargs)


# What follows every change of the company's records (its page, code saving, updating, creating or
# deleting them): what this transaction read of them is forgotten, and the catalogue is repriced
# at the new rate or pricing settings (inventarios.repricing). The records stand below the locks
# and the repricing, so the app connects them when it is ready (inventarios.apps). Each is a
# context, not a signal: it locks the company row before the change and reprices after it, in
# the change's one transaction.
COMPANY_FOLLOWERS = []


@contextlib.contextmanager
def company_changing():
    with contextlib.ExitStack() as following:
        for follower in COMPANY_FOLLOWERS:
            following.enter_context(follower())
        yield


class Empresa(models.Model):
    """The company's settings; the shop uses its first record."""

    objects = CompanySettings.as_manager()

    nombre = models.CharField(max_length=120, default="")
    # What a fiscal document and the books' header print under the company's name.
    rif = models.CharField("RIF", max_length=20, default="", blank=True, validators=[validate_tax_id])
    direccion = models.CharField("dirección fiscal", max_length=200, default="", blank=True)
    # Every payment and price is converted at it: 0 would divide by zero. A company made in code
    # before its rate is known keeps 0 (its catalogue is priced once the rate is entered).
    valor_cambiario = amount(validators=[validate_positive], verbose_name="tasa de cambio (Bs por $)")
    nro_factura_manual = models.BooleanField("numeración de facturas a mano", default=False)
    serie_factura = models.CharField("serie de facturas", max_length=20, null=True, blank=True, default="")
    inicio_factura = models.IntegerField("primera factura", default=1)
    serie_nota_credito = models.CharField("serie de notas de crédito", max_length=20, null=True, blank=True, default="")
    inicio_nota_credito = models.IntegerField("primera nota de crédito", default=1)
    generar_factura_pospago = models.BooleanField("facturar al pagar", default=True)
    concretar_venta_manual = models.BooleanField("concretar ventas a mano", default=False)
    ganancia_por_porcentaje = models.BooleanField("ganancia en porcentaje", default=False)
    ganancia_por_precio = models.BooleanField("ganancia sobre el precio", default=False)
    precio_otra_moneda = models.BooleanField("precios en moneda de cambio", default=False)
    descuento_por_porcentaje = models.BooleanField("descuento en porcentaje", default=False)
    # While `set_rate` writes a new rate's prices, a batch of products at a time: the highest
    # product key already priced at the company's rate (0 before the first batch). A product above
    # it still holds an earlier rate's prices, and whoever prices a sale line from it prices it at
    # the rate first (repricing.bring_to_the_rate). None once the whole catalogue is at the rate.
    repreciado_hasta = models.BigIntegerField("repreciado hasta el producto", null=True, blank=True, default=None,
                                              editable=False)

    class Meta:
        verbose_name = "empresa"
        verbose_name_plural = "empresas"
        ordering = ["id"]
        permissions = [("view_books", "Puede ver los libros de compras y ventas")]
        constraints = at_least_zero("empresa", "valor_cambiario")

    def __str__(self):
        return self.nombre or f"Empresa {self.pk}"

    def save(self, *args, **kwargs):
        if kwargs.get("update_fields") is None and not self._state.adding and not kwargs.get("force_insert"):
            # How far the repricing has come is the job's alone to write: a company read before a
            # batch committed and saved whole after it must not put its progress back.
            kwargs["update_fields"] = [f.name for f in self._meta.concrete_fields
                                       if not f.primary_key and f.name != "repreciado_hasta"]
        with company_changing():
            super().save(*args, **kwargs)

    def delete(self, *args, **kwargs):
        with company_changing():
            return super().delete(*args, **kwargs)


class TasaCambio(models.Model):
    """The company's exchange rate from a moment on: one row each time a rate other than the last
    one is written (every change of the rate is written by the repricing that follows it,
    inventarios.repricing, as an update of the company), so the day's close can name every rate
    the day used and since when."""

    tasa = amount()
    desde = models.DateTimeField(default=timezone.now)

    class Meta:
        verbose_name = "tasa de cambio"
        verbose_name_plural = "tasas de cambio"
        indexes = [models.Index(fields=["desde"], name="tasacambio_desde")]

    def __str__(self):
        return f"{self.tasa} desde {timezone.localtime(self.desde):%d/%m/%Y %H:%M}"


def rate_changed(rate):
    if hasattr(rate, "resolve_expression"):  # an update by expression: the rate as it now stands
        rate = models.QuerySet(Empresa).order_by("pk").values_list("valor_cambiario", flat=True).first()
    rate = Empresa._meta.get_field("valor_cambiario").to_python(rate)
    if list(TasaCambio.objects.order_by("-desde", "-pk").values_list("tasa", flat=True)[:1]) != [rate]:
        TasaCambio.objects.create(tasa=rate)


class Documento(models.TextChoices):
    """The kinds of document a sale is (`documento`, and `documento1` for its delivery note), stored
    as the texts the shop's numbering compares and shown by their names: a plain sale until it is
    numbered, an invoice, a delivery note, a credit note that a void issues for an invoice, or a return."""

    VENTA = "Venta", "Venta"
    FACTURA = "Factura", "Factura"
    NOTA_ENTREGA = "Nota_Entrega", "Nota de entrega"
    NOTA_CREDITO = "Nota_Credito", "Nota de crédito"
    DEVOLUCION = "Devolucion", "Devolución"


def document_kind(*args, **extra):
    """A field that holds a kind of document."""
    return models.CharField(*args, max_length=20, choices=Documento.choices, **extra)


class NumeracionManager(models.Manager):
    def get_by_natural_key(self, documento):
        return self.get(documento=documento)


class Numeracion(models.Model):
    """The numbering row of one document kind: it keeps the last number drawn of the kind (`ultimo`,
    in the series `serie`, "" for none), and a till draws the next by advancing it, which locks the
    row until its transaction ends (inventarios.locks): the number is held from that one statement to
    the commit, and a till that rolls back gives it back.

    A row that keeps no counter (`ultimo` empty: made afresh, or the company's series changed since)
    has the kind's next number worked out from the greatest counter stored on the sales and the
    voided sales, under the row's lock, and then keeps it. A restored backup sets each counter to
    what its restored records say (inventarios.hooks.numbering).

    A backup names it by its kind, not its key: `migrate` makes the rows in one order and a shop
    emptied since makes them again as each kind is first numbered, so the same kind may stand
    under another key in the database a backup is restored into."""

    documento = document_kind(unique=True)
    serie = models.CharField("serie", max_length=20, default="", blank=True)
    ultimo = models.IntegerField("último número", null=True, blank=True)

    objects = NumeracionManager()

    def natural_key(self):
        return (self.documento,)

    class Meta:
        verbose_name = "numeración"
        verbose_name_plural = "numeraciones"

    def __str__(self):
        return self.get_documento_display()


class Categoria(models.Model):
    nombre = models.CharField(max_length=80)

    class Meta:
        verbose_name = "categoría"
        verbose_name_plural = "categorías"

    def __str__(self):
        return self.nombre


# What separates the words of a name, as the till's search reads them.
NAME_PUNCTUATION = "-.,/()&+"
# Accented letters of the shop's names, each with its plain letter: SQLite's LOWER knows only ASCII
# (and its parser no more than about 25 nested calls, which these and the marks above take).
PLAIN_LETTERS = {letter: plain for plain, letters in (("a", "áÁ"), ("e", "éÉ"), ("i", "íÍ"), ("o", "óÓ"),
                                                     ("u", "úÚüÜ"), ("n", "ñÑ")) for letter in letters}


class SearchText(models.Func):
    """A product's name as the till searches it: a space, then its words in lower case without
    accents, one space between them, so that "% word%" finds a word by its start. The database
    computes it (a stored generated column), so a product stored in bulk or by raw SQL is found
    as surely as one saved from a form. PostgreSQL strips the accents with its unaccent
    extension (the migration product_search makes the function); SQLite by the letters above; MariaDB compares
    without accents and case by its collation, so it keeps the name lowered."""

    arity = 1
    output_field = models.CharField(max_length=130)

    @staticmethod
    def replaced(sql, pairs):
        for old, new in pairs:
            sql = f"REPLACE({sql}, '{old}', '{new}')"
        return sql

    def as_sql(self, compiler, connection, **extra_context):
        name, params = compiler.compile(self.source_expressions[0])
        if connection.vendor == "postgresql":
            return f"inventarios_busqueda({name})", params
        text = f"LOWER({name})"
        if connection.vendor == "sqlite":
            text = self.replaced(text, PLAIN_LETTERS.items())
        text = self.replaced(text, [(mark, " ") for mark in NAME_PUNCTUATION])
        return f"(' ' || {text})" if connection.vendor == "sqlite" else f"CONCAT(' ', {text})", params


# What pricing reads of the company besides its rate.
COMPANY_SETTINGS = ("ganancia_por_porcentaje", "ganancia_por_precio", "precio_otra_moneda", "descuento_por_porcentaje")
# What pricing a product reads, and of it what pricing writes.
PRODUCT_PRICING = ("precio", "precio_moneda_cambio", "costo", "costo_moneda_cambio", "ganancia",
                   "descuento_porcentaje", "descuento", "omitir_moneda_cambio")
PRODUCT_PRICES = ("precio", "precio_moneda_cambio", "costo", "costo_moneda_cambio", "ganancia", "descuento")


class Producto(StoredWithItsHooks):
    worked_out, worked_out_from = PRODUCT_PRICES, PRODUCT_PRICING
    nombre = models.CharField(max_length=120, default="")
    # The name as the till's search reads it (SearchText), kept by the database itself.
    busqueda = models.GeneratedField(expression=SearchText("nombre"), output_field=models.CharField(max_length=130),
                                     db_persist=True, verbose_name="búsqueda")
    # What a barcode scanner types at the till; a product without one is found by its name.
    codigo = models.CharField("código", max_length=40, null=True, blank=True, unique=True)
    categoria = models.ForeignKey(Categoria, null=True, blank=True, on_delete=models.SET_NULL, verbose_name="categoría")
    precio = amount(verbose_name="precio Bs")
    precio_moneda_cambio = amount(verbose_name="precio $")
    costo = amount(verbose_name="costo Bs")
    costo_moneda_cambio = amount(verbose_name="costo $")
    ganancia = amount()
    descuento_porcentaje = amount(verbose_name="descuento (%)")
    descuento = amount(verbose_name="descuento Bs")
    omitir_moneda_cambio = models.BooleanField("solo en Bs", default=False)
    exento_iva = models.BooleanField("exento de IVA", default=False)
    stock = amount(verbose_name="existencia")
    mueve_stock = models.BooleanField("mueve existencia", default=True)
    bloqueado = models.BooleanField(default=False)

    class Meta:
        verbose_name = "producto"
        verbose_name_plural = "productos"

    def __str__(self):
        return self.nombre or f"Producto {self.pk}"

    # The stock moves by updates of the stored value, never by storing a value read earlier: a
    # product stored whole (the back office's product page, a purchase's costing, the module giving
    # stock back) writes its stock as the stored stock plus whatever this save changed since the
    # product was read, so a sale stored meanwhile by another till is never overwritten. A save that
    # changes the stock alone is that one UPDATE: nothing else of the product changed, so it is not
    # priced again and its price-list entries are not stored again.

    @classmethod
    def from_db(cls, db, field_names, values, **kwargs):
        # Django 6.1 passes how related records are fetched (fetch_mode) on to the record.
        record = super().from_db(db, field_names, values, **kwargs)
        record._as_read = dict(zip(field_names, values))
        return record

    def refresh_from_db(self, using=None, fields=None, **kwargs):
        super().refresh_from_db(using=using, fields=fields, **kwargs)
        as_read = self.__dict__.setdefault("_as_read", {})
        for field in self._meta.concrete_fields:
            if (fields is None or field.attname in fields or field.name in fields) and field.attname in self.__dict__:
                as_read[field.attname] = self.__dict__[field.attname]

    def changed_since_read(self):
        """The columns this product holds otherwise than as read; None for one never read."""
        as_read = self.__dict__.get("_as_read")
        if as_read is None:
            return None
        return {field.attname for field in self._meta.concrete_fields
                if field.attname in self.__dict__ and (field.attname not in as_read
                                                       or self.__dict__[field.attname] != as_read[field.attname])}

    def save(self, *args, update_fields=None, **kwargs):
        as_read = self.__dict__.get("_as_read") or {}
        stock = self.__dict__.get("stock")
        if (self._state.adding or "stock" not in as_read or hasattr(stock, "resolve_expression")
                or (update_fields is not None and "stock" not in update_fields)):
            super().save(*args, update_fields=update_fields, **kwargs)
            self._stock_read_as(self.__dict__.get("stock"))
            return
        meant = self._meta.get_field("stock").to_python(stock)
        change = meant - as_read["stock"]
        stock_alone = self.changed_since_read() == {"stock"} and not args and not kwargs.get("force_insert")
        # The stock as it stands, then moved: a movement the stock cannot keep is refused before
        # anything is written, and a save that fails leaves the product holding the stock it meant.
        self.stock = as_read["stock"]
        try:
            self.stock_fits(change)
            if stock_alone:
                self.move_stock(change)
                return
            # Stored whole: the other columns as they are now, and the stock moved, in one transaction.
            using = kwargs.get("using")
            with (contextlib.nullcontext() if transaction.get_connection(using).in_atomic_block
                  else transaction.atomic(using=using)):
                self.stock = F("stock")
                super().save(*args, update_fields=update_fields, **kwargs)
                self.stock = as_read["stock"]
                if change:
                    self.move_stock(change)
        except BaseException:
            self.stock = meant
            raise
        if not change:
            self._stock_read_as(meant)

    def stock_fits(self, change):
        """Refuses a movement of `change` that would leave a stock its field cannot keep."""
        after = Decimal(self.stock) + change
        if not (fits(after) and kept_exactly(Producto, "stock", after)):
            raise validation_error("ledger.stock_too_large", "cantidad", product=self, stock=self.stock, change=change)

    def move_stock(self, change, line=None):
        """Moves the product's stock by `change`: the one way the shop's stock moves, whoever moves
        it (a sale or purchase line stored or edited, the module giving stock back, a save of the
        product). A movement the stock cannot keep is refused before anything is written.

        The stock is written as an update of the stock as stored (stock = stock + change), so
        neither the product's nor the line's save hooks run again, and a movement another till
        stored meanwhile is kept. `line`, the sale or purchase line that moves it, records the
        stock it leaves behind. Called for a line not yet stored (by its hook before its INSERT,
        the product locked), it records that stock from the product as locked, which the INSERT
        then stores, and writes nothing yet: called again once the line is stored, it moves the
        stock and writes the line no second time."""
        self.stock_fits(change)
        if line is not None and line._state.adding:
            line.stock_actual = self.stock + change
            line._stock_left = change
            return
        STOCK_MOVED.run(self.pk, change)
        if line is None:
            self.stock += change
            self._stock_read_as(self.stock)
        elif line.__dict__.pop("_stock_left", None) == change:
            self.stock = line.stock_actual
            self._stock_read_as(line.stock_actual)
        else:
            self.refresh_from_db(fields=["stock"])
            line.stock_actual = self.stock
            type(line).objects.filter(pk=line.pk).update(stock_actual=line.stock_actual)

    def _stock_read_as(self, stock):
        # What the product now holds in memory counts as read: its next save moves only what changes after.
        if stock is not None and not hasattr(stock, "resolve_expression"):
            as_read = self.__dict__.setdefault("_as_read", {})
            for field in self._meta.concrete_fields:
                if field.attname in self.__dict__:
                    as_read[field.attname] = self.__dict__[field.attname]
            as_read["stock"] = stock


def _stock_moved(pk, change):
    return Producto.objects.filter(pk=pk), {"stock": F("stock") + Value(change, output_field=models.DecimalField())}


STOCK_MOVED = Statement(_stock_moved, 2)  # a product's stock moved (inventarios.statements)


class Tipo_Pago(models.Model):
    """A payment type; the one flagged `moneda_cambio` is the exchange currency.

    An exchange-currency payment type converts at the company's rate (`valor_cambiario`), so the
    daily rate change reaches it; only one marked `tasa_propia` converts at its own `tasa_recibo`.
    """

    nombre = models.CharField(max_length=60, default="")
    moneda_cambio = models.BooleanField("moneda de cambio", default=False)
    tasa_recibo = amount(validators=[validate_not_negative], verbose_name="tasa")
    tasa_propia = models.BooleanField(
        "mantiene su propia tasa", default=False,
        help_text="Solo para la moneda de cambio: sin marcar, convierte a la tasa de la empresa.")
    decimales = models.IntegerField(default=2, validators=[MinValueValidator(0), MaxValueValidator(6)])
    # Cash is counted in the drawer at closing; every other payment type is read from the records.
    efectivo = models.BooleanField(
        "efectivo en la gaveta", default=False,
        help_text="Se cuenta en la gaveta al cerrar la caja (en Bs, o en $ si es la moneda de cambio).")

    class Meta:
        ordering = ["id"]
        verbose_name = "tipo de pago"
        verbose_name_plural = "tipos de pago"
        constraints = [*at_least_zero("tipo_pago", "tasa_recibo"),
                       check("tipo_pago_decimales_0_a_6", models.Q(decimales__gte=0, decimales__lte=6))]

    def __str__(self):
        return self.nombre or f"Tipo de pago {self.pk}"

    @property
    def follows_company_rate(self):
        return self.moneda_cambio and not self.tasa_propia

    def rate(self, company):
        """Local-currency units for one unit of this payment type, as a payment converts it."""
        if self.follows_company_rate and company is not None:
            return company.valor_cambiario
        return self.tasa_recibo


def exchange_places():
    """The places of the exchange currency's payment type, as the module reads them (2 without one)."""
    return sender_control.decimales_mc(Tipo_Pago)


class Variante(models.Model):
    """A payment variation: a surcharge (or discount) on the debt for one way of paying."""

    nombre = models.CharField(max_length=60, default="")
    porcentaje = amount()

    class Meta:
        verbose_name = "variante de pago"
        verbose_name_plural = "variantes de pago"

    def __str__(self):
        return f"{self.nombre} ({self.porcentaje}%)"


class Venta(SavesWhatChanged, StoredWithItsHooks):
    """A sale; also a credit note or a return, told apart by `documento`."""

    worked_out, worked_out_from = ("total", "total_mc", "deuda", "deuda_mc", "pagado_mc"), ("iva",)

    documento = document_kind(null=True, blank=True, default=Documento.VENTA)
    documento1 = document_kind("documento de entrega", null=True, blank=True, default=Documento.VENTA)
    generar_factura = models.BooleanField("generar factura", default=False)
    generar_nota_entrega = models.BooleanField("generar nota de entrega", default=False)
    factura = models.CharField(max_length=40, null=True, blank=True)
    serie_factura = models.CharField("serie de la factura", max_length=20, null=True, blank=True)
    corr_factura = models.IntegerField("correlativo de la factura", null=True, blank=True)
    fecha_factura = models.DateTimeField("fecha de la factura", null=True, blank=True)
    factura_anulada = models.CharField("factura anulada", max_length=40, null=True, blank=True)
    nota_entrega = models.IntegerField("nota de entrega", null=True, blank=True)
    corr_nota_entrega = models.IntegerField("correlativo de la nota de entrega", null=True, blank=True)
    fecha_nota_entrega = models.DateTimeField("fecha de la nota de entrega", null=True, blank=True)
    nota_credito = models.CharField("nota de crédito", max_length=40, null=True, blank=True)
    serie_nota_credito = models.CharField("serie de la nota de crédito", max_length=20, null=True, blank=True)
    corr_nota_credito = models.IntegerField("correlativo de la nota de crédito", null=True, blank=True)
    devolucion = models.CharField("devolución", max_length=40, null=True, blank=True)
    corr_devolucion = models.IntegerField("correlativo de la devolución", null=True, blank=True)
    total = amount(verbose_name="total Bs")
    total_mc = amount(verbose_name="total $")
    deuda = amount(verbose_name="deuda Bs")
    deuda_mc = amount(verbose_name="deuda $")
    pagado_mc = amount(verbose_name="pagado $")
    vuelto = amount()
    concretada = models.BooleanField(default=False)
    fecha_venta = models.DateTimeField("fecha de venta", default=timezone.now)
    fecha_modificado = models.DateTimeField("fecha de modificación", default=timezone.now)
    modalidad = models.CharField(max_length=30, default="contado", blank=True)
    cedula = models.CharField("cédula", max_length=20, default="", blank=True)
    # A sale a till took while it could not reach the shop, sent when the link came back: when the
    # cashier completed it, and what the back office has to look at (one line each), if anything.
    tomada_sin_conexion = models.DateTimeField("tomada sin conexión", null=True, blank=True)
    revisar = models.TextField("por revisar", default="", blank=True)
    iva = amount(validators=[validate_percentage], verbose_name="IVA (%)")
    retencion_iva = amount(verbose_name="retención de IVA")
    comprobante = models.CharField(max_length=40, null=True, blank=True)
    fecha_comprobante = models.DateTimeField("fecha del comprobante", null=True, blank=True)
    corr_control = models.IntegerField("correlativo de control", null=True, blank=True)
    serie_control = models.CharField("serie de control", max_length=20, null=True, blank=True)
    nro_control = models.CharField("número de control", max_length=40, null=True, blank=True, validators=[validate_control])
    creado_por = user_link("ventas_creadas", verbose_name="creada por")
    modificado_por = user_link("ventas_modificadas", verbose_name="modificada por")
    eliminado_por = user_link("ventas_eliminadas", verbose_name="anulada por")
    # The till session that took the sale (none for a sale entered in the back office).
    sesion = models.ForeignKey("inventarios.SesionCaja", null=True, blank=True, on_delete=models.PROTECT,
                               related_name="ventas", verbose_name="sesión de caja")
    # The series of an invoice ("" for none), and nothing for every other document: credit notes
    # issued for a voided invoice all carry the counter 0 in the series "0", and only invoices
    # must be unique. A stored generated column, because MariaDB has no partial indexes.
    serie_factura_emitida = models.GeneratedField(
        expression=models.Case(
            models.When(documento=Documento.FACTURA, then=Coalesce("serie_factura", models.Value(""))), default=None
        ),
        output_field=models.CharField(max_length=20, null=True),
        db_persist=True,
    )

    class Meta:
        verbose_name = "venta"
        verbose_name_plural = "ventas"
        indexes = [
            models.Index(fields=["serie_factura", "corr_factura"], name="venta_serie_corr_factura"),
            models.Index(fields=["serie_nota_credito", "corr_nota_credito"], name="venta_serie_corr_nota_cred"),
            models.Index(fields=["corr_nota_entrega"], name="venta_corr_nota_entrega"),
            models.Index(fields=["corr_devolucion"], name="venta_corr_devolucion"),
            # The sales list's filter asks, kind by kind, whether any sale of it is stored.
            models.Index(fields=["documento"], name="venta_documento"),
            # The day's close reads one day's documents by their dates.
            models.Index(fields=["fecha_venta"], name="venta_fecha_venta"),
            models.Index(fields=["fecha_factura"], name="venta_fecha_factura"),
            models.Index(fields=["fecha_nota_entrega"], name="venta_fecha_nota_entrega"),
        ]
        constraints = [
            models.UniqueConstraint(fields=["serie_factura_emitida", "corr_factura"], name="venta_factura_unica"),
            percentage("venta", "iva"),
        ]

    def __str__(self):
        number = self.factura or self.nota_credito or self.devolucion or self.nota_entrega or self.pk
        return f"{self.get_documento_display() or Documento.VENTA.label} {number}"


class VentaAnulada(models.Model):
    """A voided sale, kept under the sale's id with the numbers it had."""

    fecha_venta = models.CharField("fecha de venta", max_length=16, null=True, blank=True)
    fecha_modificado = models.CharField("fecha de modificación", max_length=16, null=True, blank=True)
    fecha_factura = models.CharField("fecha de la factura", max_length=16, null=True, blank=True)
    modalidad = models.CharField(max_length=30, default="", blank=True)
    cedula = models.CharField("cédula", max_length=20, default="", blank=True)
    iva = amount(null=True, verbose_name="IVA (%)")
    concretada = models.BooleanField(default=False)
    creado_por = user_link("anuladas_creadas", verbose_name="creada por")
    modificado_por = user_link("anuladas_modificadas", verbose_name="modificada por")
    corr_factura = models.IntegerField("correlativo de la factura", null=True, blank=True)
    serie_factura = models.CharField("serie de la factura", max_length=20, null=True, blank=True)
    factura = models.CharField(max_length=40, null=True, blank=True)
    anulado_por = user_link("ventas_anuladas", verbose_name="anulada por")
    vuelto = amount(null=True)
    retencion_iva = amount(null=True, verbose_name="retención de IVA")
    comprobante = models.CharField(max_length=40, null=True, blank=True)
    corr_control = models.IntegerField(null=True, blank=True)
    serie_control = models.CharField(max_length=20, null=True, blank=True)
    nro_control = models.CharField(max_length=40, null=True, blank=True)
    fecha_comprobante = models.DateTimeField(null=True, blank=True)
    generar_factura = models.BooleanField(default=False)
    generar_nota_entrega = models.BooleanField(default=False)
    fecha_nota_entrega = models.DateTimeField(null=True, blank=True)
    nota_entrega = models.IntegerField("nota de entrega", null=True, blank=True)
    corr_nota_entrega = models.IntegerField("correlativo de la nota de entrega", null=True, blank=True)
    documento1 = document_kind("documento de entrega", null=True, blank=True)

    class Meta:
        verbose_name = "venta anulada"
        verbose_name_plural = "ventas anuladas"
        indexes = [
            models.Index(fields=["serie_factura", "corr_factura"], name="anulada_serie_corr_factura"),
            models.Index(fields=["corr_nota_entrega"], name="anulada_corr_nota_entrega"),
            models.Index(fields=["fecha_factura"], name="anulada_fecha_factura"),
            models.Index(fields=["fecha_nota_entrega"], name="anulada_fecha_nota_entrega"),
        ]

    def __str__(self):
        return f"Anulada {self.factura or self.pk}"


# What a sale line is worth follows from these columns alone (services.sale_totals).
LINE_WORTH = ("venta_id", "cantidad", "precio", "precio_moneda_cambio", "descuento", "tasa", "exento_iva")


def worth_changed(line):
    """Whether the sale line holds another worth than it was read with (True for one never read)."""
    as_read = line.__dict__.get("_worth_as_read")
    return as_read is None or as_read != tuple(line.__dict__.get(name) for name in LINE_WORTH)


class DetalleVenta(LedgerLine, LabelledByProduct, SavesWhatChanged, StoredWithItsHooks):
    """A sale line; storing it takes its stock out, in the same transaction."""

    worked_out, worked_out_from = ("precio", "precio_moneda_cambio"), ("venta_id", "producto_id")

    @classmethod
    def from_db(cls, db, field_names, values, **kwargs):
        line = super().from_db(db, field_names, values, **kwargs)
        line.__dict__["_worth_as_read"] = tuple(line.__dict__.get(name) for name in LINE_WORTH)
        return line

    venta = models.ForeignKey(Venta, on_delete=models.CASCADE, related_name="detalles")
    producto = models.ForeignKey(Producto, on_delete=models.PROTECT)
    categoria = models.ForeignKey(Categoria, null=True, blank=True, on_delete=models.SET_NULL, verbose_name="categoría")
    cantidad = not_negative()
    cantidad_real = not_negative(verbose_name="cantidad entregada")
    cantidad_fact = amount(verbose_name="cantidad facturada")
    cantidad_nota = amount(verbose_name="cantidad en nota")
    # Taken from the product or one of its price-list entries (ledger.catalogue_price); a credit
    # note's lines carry its invoice's prices negated.
    precio = amount(verbose_name="precio Bs")
    precio_moneda_cambio = amount(verbose_name="precio $")
    descuento = not_negative(verbose_name="descuento Bs")
    tasa = not_negative()
    rcv = models.CharField(max_length=20, null=True, blank=True)
    exento_iva = models.BooleanField("exento de IVA", default=False)
    stock_actual = amount(verbose_name="existencia después")
    fecha_ajuste = models.DateTimeField("fecha de ajuste", default=timezone.now, null=True, blank=True)

    class Meta:
        verbose_name = "línea de venta"
        verbose_name_plural = "líneas de venta"
        permissions = [("override_price", "Puede escribir un precio distinto del catálogo")]
        # Not the discount: a credit note's lines carry its invoice's discounts negated.
        constraints = at_least_zero("detalleventa", "cantidad", "cantidad_real", "tasa")


class IngresoVenta(DetalleVenta):
    """A sale line that moves stock (its table extends the sale line's)."""

    class Meta:
        verbose_name = "ingreso de venta"
        verbose_name_plural = "ingresos de venta"


class DetalleVentaAnulada(LabelledByProduct, models.Model):
    """A voided sale line, copied from its line under the same id."""

    ventaanulada = models.ForeignKey(VentaAnulada, on_delete=models.CASCADE, related_name="detalles")
    categoria = models.ForeignKey(Categoria, null=True, blank=True, on_delete=models.SET_NULL, verbose_name="categoría")
    producto = models.ForeignKey(Producto, null=True, blank=True, on_delete=models.SET_NULL)
    cantidad = amount(null=True)
    precio = amount(null=True, verbose_name="precio Bs")
    rcv = models.CharField(max_length=20, null=True, blank=True)
    exento_iva = models.BooleanField("exento de IVA", default=False)
    descuento = amount(null=True, verbose_name="descuento Bs")
    stock_actual = amount(null=True, verbose_name="existencia después")
    fecha_ajuste = models.DateTimeField("fecha de ajuste", null=True, blank=True)

    class Meta:
        verbose_name = "línea de venta anulada"
        verbose_name_plural = "líneas de venta anulada"


class IngresoVentaAnulada(DetalleVentaAnulada):
    """A voided stock-moving sale line."""

    class Meta:
        verbose_name = "ingreso de venta anulada"
        verbose_name_plural = "ingresos de venta anulada"


class SalePayments(models.QuerySet):
    """Payment lines. A query never rewrites or deletes a payment of a completed or numbered sale
    (a save or a deletion is held to the same by its hooks, inventarios.ledger); it is refused
    before anything is written."""

    def _refuse_settled(self, code):
        settled = models.Q(venta__concretada=True) | models.Q(venta__documento__in=NUMBERED_KINDS) | models.Q(
            venta__documento1__in=NUMBERED_KINDS)
        if self.filter(settled).exists():
            raise validation_error(code)

    def update(self, **fields):
        self._refuse_settled("ledger.settled_payments_updated")
        return super().update(**fields)

    def delete(self):
        self._refuse_settled("ledger.settled_payments_deleted")
        return super().delete()


# A sale of one of these kinds is a numbered document.
NUMBERED_KINDS = ("Factura", "Nota_Entrega", "Nota_Credito", "Devolucion")


class DetallePago(LabelledByPaymentType, StoredWithItsHooks):
    """A payment line of a sale."""

    objects = SalePayments.as_manager()
    worked_out = ("monto_tipo_pago", "monto_recibido", "monto", "monto_moneda_cambio", "pagovariante", "pagovariante_mc")
    worked_out_from = ("venta_id", "tipo_pago_id", "variante_id")

    venta = models.ForeignKey(Venta, on_delete=models.CASCADE, related_name="pagos")
    tipo_pago = models.ForeignKey(Tipo_Pago, on_delete=models.PROTECT, verbose_name="tipo de pago")
    variante = models.ForeignKey(Variante, null=True, blank=True, on_delete=models.SET_NULL)
    monto_tipo_pago = amount(verbose_name="monto en su moneda")
    # What the customer handed over, in the payment type's unit: a payment beyond the debt is
    # stored as the debt (`monto_tipo_pago`), and the excess goes back as the sale's change.
    monto_recibido = amount(verbose_name="recibido")
    monto = amount(verbose_name="monto Bs")
    monto_moneda_cambio = amount(verbose_name="monto $")
    pagovariante = amount(verbose_name="recargo Bs")
    pagovariante_mc = amount(verbose_name="recargo $")
    # When and at which till session the payment was taken: the day's close counts it on its own
    # day, whatever day its sale was entered.
    fecha = models.DateTimeField("fecha del pago", default=timezone.now)
    sesion = models.ForeignKey("inventarios.SesionCaja", null=True, blank=True, on_delete=models.PROTECT,
                               related_name="pagos", verbose_name="sesión de caja")

    class Meta:
        verbose_name = "pago de venta"
        verbose_name_plural = "pagos de venta"
        indexes = [models.Index(fields=["fecha"], name="detallepago_fecha")]


class DetalleAjusteEspecial(LabelledByProduct, models.Model):
    """A special stock adjustment: the trace a deleted line leaves in the stock."""

    producto = models.ForeignKey(Producto, on_delete=models.CASCADE, related_name="ajustes")
    cantidad = amount()
    precio = amount(verbose_name="precio Bs")
    precio_moneda_cambio = amount(verbose_name="precio $")
    tasa = amount()
    rcv = models.CharField(max_length=20, null=True, blank=True)
    exento_iva = models.BooleanField("exento de IVA", default=False)
    descuento = amount(verbose_name="descuento Bs")
    stock_actual = amount(verbose_name="existencia después")
    fecha_ajuste = models.DateTimeField("fecha de ajuste", null=True, blank=True)
    procedente = models.CharField(max_length=10)

    class Meta:
        verbose_name = "ajuste especial"
        verbose_name_plural = "ajustes especiales"


class Precios(StoredWithItsHooks):
    """A price-list entry: an alternative price of one product."""

    worked_out, worked_out_from = ("precio", "precio_moneda_cambio"), ("producto_id", "porcentaje", "accion")

    producto = models.ForeignKey(Producto, on_delete=models.CASCADE, related_name="precios")
    nombre = models.CharField(max_length=60, default="", blank=True)
    porcentaje = amount()
    accion = models.IntegerField("acción", default=1, help_text="1 lowers the product's price; any other value raises it")
    precio = amount(verbose_name="precio Bs")
    precio_moneda_cambio = amount(verbose_name="precio $")

    class Meta:
        verbose_name = "precio de lista"
        verbose_name_plural = "precios de lista"

    def __str__(self):
        return f"{self.producto} «{self.nombre}»" if self.nombre else f"{self.producto}"


class Compra(StoredWithItsHooks):
    """A purchase from a supplier."""

    worked_out, worked_out_from = ("total", "deuda", "concretada"), ("iva", "uso_moneda_cambio")

    proveedor = models.CharField(max_length=120, default="", blank=True)
    # The supplier's invoice as the purchases book lists it.
    rif_proveedor = models.CharField("RIF del proveedor", max_length=20, default="", blank=True,
                                     validators=[validate_tax_id])
    factura_proveedor = models.CharField("factura del proveedor", max_length=40, default="", blank=True)
    nro_control = models.CharField("número de control", max_length=40, default="", blank=True,
                                   validators=[validate_control])
    total = amount(verbose_name="total Bs")
    deuda = amount(verbose_name="deuda Bs")
    concretada = models.BooleanField(default=False)
    uso_moneda_cambio = models.BooleanField("en moneda de cambio", default=False)
    iva = amount(validators=[validate_percentage], verbose_name="IVA (%)")
    fecha = models.DateTimeField(default=timezone.now)

    class Meta:
        verbose_name = "compra"
        verbose_name_plural = "compras"
        constraints = [percentage("compra", "iva"), *at_least_zero("compra", "deuda")]


class DetalleCompra(LedgerLine, LabelledByProduct, StoredWithItsHooks):
    """A purchase line."""

    worked_out = ("precio", "precio_moneda_cambio", "tasa", "exento_iva")
    worked_out_from = ("compra_id", "producto_id")

    compra = models.ForeignKey(Compra, on_delete=models.CASCADE, related_name="detalles")
    producto = models.ForeignKey(Producto, on_delete=models.PROTECT)
    cantidad = not_negative()
    precio = not_negative(verbose_name="precio Bs")
    precio_moneda_cambio = not_negative(verbose_name="precio $")
    tasa = not_negative()
    descuento = not_negative(verbose_name="descuento Bs")
    stock_actual = amount(verbose_name="existencia después")
    rcv = models.CharField(max_length=20, null=True, blank=True)
    exento_iva = models.BooleanField("exento de IVA", default=False)
    fecha_ajuste = models.DateTimeField("fecha de ajuste", default=timezone.now, null=True, blank=True)

    class Meta:
        verbose_name = "línea de compra"
        verbose_name_plural = "líneas de compra"
        constraints = at_least_zero("detallecompra", "cantidad", "descuento", "tasa")


class PagoCompra(LabelledByPaymentType, StoredWithItsHooks):
    """A payment line of a purchase."""

    worked_out = ("monto_tipo_pago", "valor_tipo_pago", "monto", "monto_moneda_cambio")
    worked_out_from = ("compra_id", "tipo_pago_id")

    compra = models.ForeignKey(Compra, on_delete=models.CASCADE, related_name="pagos")
    tipo_pago = models.ForeignKey(Tipo_Pago, on_delete=models.PROTECT, verbose_name="tipo de pago")
    monto_tipo_pago = amount(verbose_name="monto en su moneda")
    # Local-currency units per unit of the payment type; left at 0, the payment type's own rate
    # (hooks/purchase_settlement.py), so that a payment is never stored as worth nothing.
    valor_tipo_pago = not_negative(verbose_name="tasa")
    monto = amount(verbose_name="monto Bs")
    monto_moneda_cambio = amount(verbose_name="monto $")

    class Meta:
        verbose_name = "pago de compra"
        verbose_name_plural = "pagos de compra"
        constraints = at_least_zero("pagocompra", "valor_tipo_pago")


class Cotizacion(models.Model):
    """A quotation for a customer."""

    cliente = models.CharField(max_length=120, default="", blank=True)
    fecha = models.DateTimeField(default=timezone.now)

    class Meta:
        verbose_name = "cotización"
        verbose_name_plural = "cotizaciones"


class DetalleCotizacion(LabelledByProduct, models.Model):
    """A quotation line."""

    worked_out = ("cantidad", "precio", "descuento", "precio_moneda_cambio", "tasa", "exento_iva")
    worked_out_from = ("producto_id",)

    def save(self, *args, **kwargs):
        super().save(*args, **with_what_its_hooks_work_out(self, kwargs))

    cotizacion = models.ForeignKey(Cotizacion, on_delete=models.CASCADE, related_name="detalles")
    producto = models.ForeignKey(Producto, on_delete=models.PROTECT)
    cantidad = amount()
    precio = amount(verbose_name="precio Bs")
    precio_moneda_cambio = amount(verbose_name="precio $")
    tasa = amount()
    descuento = amount(verbose_name="descuento Bs")
    exento_iva = models.BooleanField("exento de IVA", default=False)

    class Meta:
        verbose_name = "línea de cotización"
        verbose_name_plural = "líneas de cotización"


class Operacion(models.Model):
    """An operation the shop stored, by its key: a till's sale, a payment, a void, a purchase, a
    repricing run, a page of the back office that wrote. The key is drawn before the operation's
    first try (a till's sale draws it in the page) and stored in the operation's own transaction,
    so that an operation whose COMMIT's answer was lost, or a sale the page sent again, is found
    stored and never run twice. The database keeps the key unique."""

    clave = models.UUIDField(unique=True, editable=False)
    operacion = models.CharField("operación", max_length=80)
    modelo = models.CharField(max_length=100, blank=True, default="")  # what it produced, as app_label.model
    registro = models.BigIntegerField(null=True, blank=True)  # and its key
    fecha = models.DateTimeField(default=timezone.now, editable=False)

    class Meta:
        verbose_name = "operación"
        verbose_name_plural = "operaciones"

    def __str__(self):
        return f"{self.operacion} {self.clave}"


from .drawer_models import AnulacionCaja, Caja, MovimientoCaja, PagoDevuelto, ReporteZ, SesionCaja  # noqa: E402,F401
