"""What sender_control reads and writes of the shop's records, record by record.

This is the list the extension is compiled against (src/host/fields.hpp names the same fields by
record), with what the C++ cannot say: each field's kind and which functions read or write it.
The system checks (checks.py) and the contract page (docs/contract.md) are made from it.
"""

from dataclasses import dataclass

DECIMAL = "decimal"
INTEGER = "integer"
TEXT = "text"
BOOLEAN = "boolean"
DATETIME = "date-time"
LINK = "link"
STORED = "as stored"

# The kinds and the Django fields that hold them (a field class or any subclass of it).
KIND_FIELDS = {
    DECIMAL: ("DecimalField",),
    INTEGER: ("IntegerField",),
    TEXT: ("CharField", "TextField"),
    BOOLEAN: ("BooleanField",),
    DATETIME: ("DateTimeField",),
    LINK: ("ForeignKey",),
    STORED: (),
}

USER = "the user model"

FUNCTIONS = (
    "facturaN", "pagos_ventas", "concretar_ventas", "update_stocks_del", "ventas_anulada_del", "pagos_compras",
    "concretar_compras", "update_stocks_compra_del", "precio_cotizas", "decimales_mc", "monedas_cambiaria",
    "moneda_cambiaria_compras", "precios_productos", "post_productos",
)


@dataclass(frozen=True)
class Field:
    name: str
    kind: str
    reads: tuple = ()
    writes: tuple = ()
    # A link's record (a record of this contract, USER, or None for any record).
    to: str | None = None
    # The longest text the module writes into it, which the field must hold.
    holds: int = 0

    @property
    def functions(self):
        return tuple(f for f in FUNCTIONS if f in self.reads or f in self.writes)


@dataclass(frozen=True)
class Record:
    name: str
    what: str
    # The model that is the record in the reference shop, app inventarios.
    model: str
    fields: tuple
    # The functions that receive the record's class as an argument.
    passed_to: tuple = ()
    # A record whose table extends another record's (multi-table inheritance, sharing its id).
    extends: str | None = None
    note: str = ""

    @property
    def functions(self):
        used = set(self.passed_to)
        for f in self.fields:
            used.update(f.functions)
        return tuple(f for f in FUNCTIONS if f in used)


def _fields(kind, names, **usage):
    return tuple(Field(name, kind, **usage) for name in names.split())


F, PV, CV, USD, VAD = "facturaN", "pagos_ventas", "concretar_ventas", "update_stocks_del", "ventas_anulada_del"
PC, CC, USC, PCO, DMC = "pagos_compras", "concretar_compras", "update_stocks_compra_del", "precio_cotizas", "decimales_mc"
MC, MCC, PP, POST = "monedas_cambiaria", "moneda_cambiaria_compras", "precios_productos", "post_productos"

# The longest document kind ("Nota_Credito", "Nota_Entrega") and a voided sale's date text
# ("2026-12-24 14:07").
DOCUMENT_KIND = 12
MINUTE_TEXT = 16
# A company series, copied onto the sale (the reference shop's hold up to 20 characters); a
# counter as text, padded to 6 digits: an IntegerField's reaches 11 characters ("-2147483648");
# an invoice's or credit note's number: the series, "-" and the counter.
SERIES = 20
COUNTER_TEXT = 11
DOCUMENT_NUMBER = SERIES + 1 + COUNTER_TEXT

RECORDS = (
    Record(
        "Empresa", "company settings, always the first record; never written", "Empresa",
        passed_to=(F, PV, CV, VAD, PC, PCO, MC, MCC, PP),
        fields=(
            Field("valor_cambiario", DECIMAL, reads=(PV, PC, MC, MCC, PP, PCO)),
            Field("nro_factura_manual", BOOLEAN, reads=(F,)),
            Field("serie_factura", TEXT, reads=(F,)),
            Field("inicio_factura", INTEGER, reads=(F,)),
            Field("serie_nota_credito", TEXT, reads=(F,)),
            Field("inicio_nota_credito", INTEGER, reads=(F,)),
            Field("generar_factura_pospago", BOOLEAN, reads=(PV,)),
            Field("concretar_venta_manual", BOOLEAN, reads=(CV,)),
            Field("ganancia_por_porcentaje", BOOLEAN, reads=(MC,)),
            Field("ganancia_por_precio", BOOLEAN, reads=(MC,)),
            Field("precio_otra_moneda", BOOLEAN, reads=(MC, MCC, PP)),
            Field("descuento_por_porcentaje", BOOLEAN, reads=(MC,)),
        ),
    ),
    Record(
        "Venta", "a sale, which is also an invoice, a delivery note, a credit note or a return", "Venta",
        passed_to=(F, VAD),
        fields=(
            Field("id", INTEGER, reads=(F, VAD), writes=(VAD,)),
            Field("documento", TEXT, reads=(F, CV, USD, VAD), writes=(F, VAD), holds=DOCUMENT_KIND),
            Field("documento1", TEXT, reads=(F, VAD), writes=(F,), holds=DOCUMENT_KIND),
            Field("generar_factura", BOOLEAN, reads=(F, VAD), writes=(F, PV, VAD)),
            Field("generar_nota_entrega", BOOLEAN, reads=(F, VAD)),
            Field("factura", TEXT, reads=(F, VAD), writes=(F,), holds=DOCUMENT_NUMBER),
            Field("serie_factura", TEXT, reads=(F, VAD), writes=(F, VAD), holds=SERIES),
            Field("corr_factura", INTEGER, reads=(F, VAD), writes=(F, VAD)),
            Field("fecha_factura", DATETIME, reads=(VAD,), writes=(F, VAD)),
            Field("factura_anulada", TEXT, writes=(VAD,), holds=DOCUMENT_NUMBER),
            Field("nota_entrega", INTEGER, reads=(VAD,), writes=(F,)),
            Field("corr_nota_entrega", INTEGER, reads=(F, VAD), writes=(F,)),
            Field("fecha_nota_entrega", DATETIME, reads=(VAD,), writes=(F,)),
            Field("nota_credito", TEXT, reads=(F,), writes=(F,), holds=DOCUMENT_NUMBER),
            Field("serie_nota_credito", TEXT, reads=(F,), writes=(F,), holds=SERIES),
            Field("corr_nota_credito", INTEGER, reads=(F,), writes=(F,)),
            Field("devolucion", TEXT, reads=(F,), writes=(F,), holds=COUNTER_TEXT),
            Field("corr_devolucion", INTEGER, reads=(F,), writes=(F,)),
            Field("deuda", DECIMAL, reads=(PV, CV)),
            Field("deuda_mc", DECIMAL, reads=(PV,)),
            Field("total_mc", DECIMAL, reads=(PV,)),
            Field("pagado_mc", DECIMAL, reads=(PV,)),
            Field("vuelto", DECIMAL, reads=(VAD,), writes=(PV, VAD)),
            Field("concretada", BOOLEAN, reads=(VAD,), writes=(CV, VAD)),
            Field("fecha_venta", DATETIME, reads=(VAD,)),
            Field("fecha_modificado", DATETIME, reads=(VAD,)),
            *_fields(STORED, "modalidad cedula iva retencion_iva comprobante fecha_comprobante",
                     reads=(VAD,), writes=(VAD,)),
            *_fields(STORED, "corr_control serie_control nro_control", reads=(VAD,)),
            Field("creado_por", LINK, reads=(VAD,), writes=(VAD,), to=USER),
            Field("modificado_por", LINK, reads=(VAD,), writes=(VAD,), to=USER),
            Field("eliminado_por_id", INTEGER, reads=(VAD,), writes=(VAD,)),
        ),
        note="`eliminado_por_id` is the id of the user who deletes the sale: a link `eliminado_por` to the "
             "user model gives it.",
    ),
    Record(
        "VentaAnulada", "a voided sale, under the sale's id, with the numbers it had", "VentaAnulada",
        passed_to=(F, VAD),
        fields=(
            Field("id", INTEGER, writes=(VAD,)),
            *_fields(TEXT, "fecha_venta fecha_modificado fecha_factura", writes=(VAD,), holds=MINUTE_TEXT),
            *_fields(STORED, "modalidad cedula iva", writes=(VAD,)),
            Field("concretada", BOOLEAN, writes=(VAD,)),
            Field("creado_por", LINK, writes=(VAD,), to=USER),
            Field("modificado_por", LINK, writes=(VAD,), to=USER),
            Field("corr_factura", INTEGER, reads=(F,), writes=(VAD,)),
            Field("serie_factura", TEXT, reads=(F,), writes=(VAD,), holds=SERIES),
            Field("factura", TEXT, writes=(VAD,), holds=DOCUMENT_NUMBER),
            Field("anulado_por_id", INTEGER, writes=(VAD,)),
            Field("vuelto", DECIMAL, writes=(VAD,)),
            *_fields(STORED, "retencion_iva comprobante corr_control serie_control nro_control", writes=(VAD,)),
            Field("fecha_comprobante", DATETIME, writes=(VAD,)),
            *_fields(BOOLEAN, "generar_factura generar_nota_entrega", writes=(VAD,)),
            Field("fecha_nota_entrega", DATETIME, writes=(VAD,)),
            Field("nota_entrega", INTEGER, writes=(VAD,)),
            Field("corr_nota_entrega", INTEGER, reads=(F,), writes=(VAD,)),
            Field("documento1", TEXT, writes=(VAD,), holds=DOCUMENT_KIND),
        ),
        note="The three dates arrive as text, local time to the minute. `anulado_por_id` is the id of the "
             "user who voided the sale: a link `anulado_por` to the user model gives it.",
    ),
    Record(
        "DetalleVenta", "a sale line", "DetalleVenta",
        passed_to=(F, VAD),
        fields=(
            Field("venta", LINK, reads=(USD,), to="Venta"),
            Field("venta_id", INTEGER, reads=(F, VAD)),
            Field("producto", LINK, reads=(USD, VAD), to="Producto"),
            Field("categoria", LINK, reads=(VAD,)),
            Field("cantidad", DECIMAL, reads=(USD, VAD)),
            Field("cantidad_real", DECIMAL, reads=(F,)),
            Field("cantidad_fact", DECIMAL, reads=(VAD,), writes=(F,)),
            Field("cantidad_nota", DECIMAL, writes=(F,)),
            *_fields(DECIMAL, "precio precio_moneda_cambio descuento", reads=(USD, VAD)),
            Field("tasa", DECIMAL, reads=(USD,)),
            Field("rcv", STORED, reads=(USD, VAD)),
            Field("exento_iva", BOOLEAN, reads=(USD, VAD)),
            Field("stock_actual", DECIMAL, reads=(USD,)),
            Field("fecha_ajuste", DATETIME, reads=(USD,)),
        ),
        note="`venta_id` is the id of the link `venta`.",
    ),
    Record(
        "IngresoVenta", "a stock-moving sale line: it extends a sale line and shares its id", "IngresoVenta",
        passed_to=(VAD,), extends="DetalleVenta",
        fields=(
            Field("venta_id", INTEGER, writes=(VAD,)),
            *_fields(LINK, "categoria", writes=(VAD,)),
            Field("producto", LINK, writes=(VAD,), to="Producto"),
            *_fields(DECIMAL, "cantidad precio precio_moneda_cambio descuento cantidad_fact", writes=(VAD,)),
            Field("rcv", STORED, writes=(VAD,)),
            Field("exento_iva", BOOLEAN, writes=(VAD,)),
        ),
        note="Its fields are the sale line's: it is a child model of `DetalleVenta` (class IngresoVenta"
             "(DetalleVenta)). `ventas_anulada_del` creates one per line of a voided invoice's credit note.",
    ),
    Record(
        "DetalleAjusteEspecial", "a special stock adjustment: the trace a deleted line leaves in the stock",
        "DetalleAjusteEspecial",
        passed_to=(USD, USC),
        fields=(
            Field("producto", LINK, writes=(USD, USC), to="Producto"),
            *_fields(DECIMAL, "cantidad precio precio_moneda_cambio tasa descuento stock_actual", writes=(USD, USC)),
            Field("rcv", STORED, writes=(USD, USC)),
            Field("exento_iva", BOOLEAN, writes=(USD, USC)),
            Field("fecha_ajuste", DATETIME, writes=(USD, USC)),
            Field("procedente", TEXT, writes=(USD, USC), holds=len("compra")),
        ),
        note='`procedente` is "venta" or "compra": where the adjustment comes from.',
    ),
    Record(
        "Tipo_Pago", "a payment type; the one flagged `moneda_cambio` is the exchange currency", "Tipo_Pago",
        passed_to=(DMC, MC),
        fields=(
            Field("moneda_cambio", BOOLEAN, reads=(PV, PC, DMC, MC)),
            Field("tasa_recibo", DECIMAL, reads=(PV,)),
            Field("decimales", INTEGER, reads=(DMC, MC)),
        ),
        note="`monedas_cambiaria` reads them through `decimales_mc`.",
    ),
    Record(
        "Precios", "a price-list entry: an alternative price of one product", "Precios",
        passed_to=(POST,),
        fields=(
            Field("producto", LINK, reads=(PP,), to="Producto"),
            Field("producto_id", INTEGER, reads=(POST,)),
            Field("porcentaje", DECIMAL, reads=(PP,)),
            Field("accion", INTEGER, reads=(PP,)),
            *_fields(DECIMAL, "precio precio_moneda_cambio", writes=(PP,)),
        ),
        note="`accion` 1 lowers the product's price, any other value raises it.",
    ),
    Record(
        "Producto", "a product", "Producto",
        fields=(
            Field("id", INTEGER, reads=(POST,)),
            *_fields(DECIMAL, "precio precio_moneda_cambio", reads=(MC, PP, PCO), writes=(MC,)),
            *_fields(DECIMAL, "costo costo_moneda_cambio", reads=(MC,), writes=(MC, MCC)),
            Field("ganancia", DECIMAL, reads=(MC,), writes=(MC,)),
            Field("descuento_porcentaje", DECIMAL, reads=(MC,)),
            Field("descuento", DECIMAL, reads=(PCO,), writes=(MC,)),
            Field("omitir_moneda_cambio", BOOLEAN, reads=(MC, PP)),
            Field("exento_iva", BOOLEAN, reads=(MCC, PCO)),
            Field("stock", DECIMAL, reads=(USD, USC, PCO), writes=(USD, USC)),
            Field("mueve_stock", BOOLEAN, reads=(USD, USC, PCO)),
            Field("bloqueado", BOOLEAN, reads=(PCO,)),
        ),
    ),
    Record(
        "Compra", "a purchase", "Compra",
        fields=(
            Field("deuda", DECIMAL, reads=(PC, CC)),
            Field("concretada", BOOLEAN, writes=(CC,)),
            Field("uso_moneda_cambio", BOOLEAN, reads=(MCC,)),
            Field("iva", DECIMAL, reads=(MCC,)),
        ),
    ),
    Record(
        "DetallePago", "a sale's payment line", "DetallePago",
        passed_to=(VAD,),
        fields=(
            Field("venta", LINK, reads=(PV, CV), to="Venta"),
            Field("tipo_pago", LINK, reads=(PV,), to="Tipo_Pago"),
            Field("variante", LINK, reads=(PV,), to="payment_variation"),
            *_fields(DECIMAL, "monto_tipo_pago monto monto_moneda_cambio pagovariante pagovariante_mc",
                     reads=(PV,), writes=(PV,)),
        ),
        note="`variante` may hold no variation (null=True).",
    ),
    Record(
        "payment_variation", "a payment variation, reached through a payment line's `variante`", "Variante",
        fields=(Field("porcentaje", DECIMAL, reads=(PV,)),),
        note="A surcharge on the debt, in percent.",
    ),
    Record(
        "purchase_payment_line", "a purchase's payment line", "PagoCompra",
        fields=(
            Field("compra", LINK, reads=(PC, CC), to="Compra"),
            Field("tipo_pago", LINK, reads=(PC,), to="Tipo_Pago"),
            *_fields(DECIMAL, "monto_tipo_pago monto monto_moneda_cambio", reads=(PC,), writes=(PC,)),
            Field("valor_tipo_pago", DECIMAL, reads=(PC,)),
        ),
    ),
    Record(
        "purchase_line", "a purchase line", "DetalleCompra",
        fields=(
            Field("compra", LINK, reads=(MCC,), to="Compra"),
            Field("producto", LINK, reads=(USC, MCC), to="Producto"),
            *_fields(DECIMAL, "precio precio_moneda_cambio tasa", reads=(USC, MCC), writes=(MCC,)),
            *_fields(DECIMAL, "cantidad descuento stock_actual", reads=(USC,)),
            Field("rcv", STORED, reads=(USC,)),
            Field("exento_iva", BOOLEAN, reads=(USC,), writes=(MCC,)),
            Field("fecha_ajuste", DATETIME, reads=(USC,)),
        ),
    ),
    Record(
        "quotation_line", "a quotation line", "DetalleCotizacion",
        fields=(
            Field("producto", LINK, reads=(PCO,), to="Producto"),
            *_fields(DECIMAL, "cantidad precio precio_moneda_cambio tasa descuento", writes=(PCO,)),
            Field("exento_iva", BOOLEAN, writes=(PCO,)),
        ),
    ),
)

BY_NAME = {record.name: record for record in RECORDS}


@dataclass(frozen=True)
class Table:
    """A table that a copy statement of `ventas_anulada_del` names, with the columns it uses."""

    name: str
    columns: tuple
    written: bool
    # The record whose model holds the table in the reference shop.
    model: str
    what: str = ""


# The voided sale's lines, and their stock-moving rows, are copied table to table by two SQL
# statements under these fixed names: the host's models must keep these tables and columns.
LINE_COLUMNS = ("id", "categoria_id", "producto_id", "cantidad", "precio", "rcv", "exento_iva", "descuento",
                "stock_actual", "fecha_ajuste")
TABLES = (
    Table("inventarios_detalleventa", ("venta_id", *LINE_COLUMNS), False, "DetalleVenta", "the sale's lines"),
    Table("inventarios_detalleventaanulada", ("ventaanulada_id", *LINE_COLUMNS), True, "DetalleVentaAnulada",
          "the voided sale's lines, each under its line's id"),
    Table("inventarios_ingresoventa", ("detalleventa_ptr_id",), False, "IngresoVenta",
          "the stock-moving rows of the sale's lines"),
    Table("inventarios_ingresoventaanulada", ("detalleventaanulada_ptr_id",), True, "IngresoVentaAnulada",
          "the voided stock-moving rows, extending the voided lines"),
)

# What the module imports from the shop when it loads: without it, `import sender_control` fails.
VALIDATORS_MODULE = "inventarios.validators"
VALIDATOR = "validate_control"
