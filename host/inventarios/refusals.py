"""What the shop refuses, in one table: each refusal's code and the Spanish text staff read.

A code names a refusal for code, tests and a till's page: it never changes once published (a new
wording keeps its code; a new refusal gets a new one). The text is a template whose placeholders
are filled with named arguments, each exactly once: a refusal raised without one of them, or with
one its text does not take, fails where it is raised rather than showing a half-made line.

- `Refusal` is the exception of the till and the drawer: `code`, and its text as `str()`.
- `validation_error` is the ledger's (a Django ValidationError with its `code`, at a field or
  not), so that forms and the admin show it where they show their own.
- `code_of` reads the code back from either, and from a ValidationError Django raised itself.
"""

import string

from django.core.exceptions import ValidationError

TEXTS = {
    # A typed value (a form's field, a till's or a drawer's box). These four were published first,
    # as the field validators' codes, and keep their plain names.
    "negative": "No puede ser negativo.",
    "not_positive": "Debe ser mayor que cero.",
    "percentage": "Debe estar entre 0 y 100.",
    "control_number": "El número de control solo admite dígitos y guiones.",
    "rif": "El RIF se escribe como J-12345678-9: una letra (V, E, J, P o G) y dígitos.",
    "amount.not_a_number": "{what}: «{text}» no es un número",
    "amount.above_zero": "{what}: {text} debe ser mayor que 0, menor que 10^12 y con 6 decimales a lo sumo",
    "amount.zero_or_more": "{what}: {text} debe ser 0 o más, menor que 10^12 y con 6 decimales a lo sumo",

    # The ledger's rules between records.
    "ledger.rate_zero": "la tasa de cambio es 0: se escribe la tasa del día antes de cobrar",
    "ledger.payment_too_large": "{payment_type}: el pago de {amount} vale más de lo que un pago puede guardar; "
                                "no se guardó",
    "ledger.tender_beyond_change": "{payment_type}: se entregan {amount}, más de lo que se da vuelto por una deuda "
                                   "de {owed:.2f} Bs (hasta {times} veces la deuda y {units} unidades más); "
                                   "no se guardó el pago",
    "ledger.payment_needs_value": "{payment_type}: el pago necesita el valor de su tipo de pago en moneda local",
    "ledger.change_too_large": "{document}: el vuelto ({change}) no cabe en lo que la venta puede guardar",
    "ledger.numbered_document_kept": "{document}: {fields} no se cambia en un documento numerado; se corrige "
                                     "anulándolo o con una devolución",
    "ledger.written_by_numbering": "{document}: {fields} no se cambia: lo escribe la numeración",
    "ledger.completed_owing": "{document}: no se concreta una venta que aún debe {debt}",
    "ledger.never_voided": "{document}: una nota de crédito o una devolución no se anula ni se borra",
    "ledger.settled_payment_changed": "{document}: un pago de una venta concretada o numerada no se cambia; se "
                                      "corrige anulándola o con una nota de crédito",
    "ledger.settled_payment_deleted": "{document}: un pago de una venta concretada o numerada no se borra; se "
                                      "corrige anulándola o con una nota de crédito",
    "ledger.settled_payments_updated": "Un pago de una venta concretada o numerada no se cambia; se corrige "
                                       "anulándola o con una nota de crédito",
    "ledger.settled_payments_deleted": "Un pago de una venta concretada o numerada no se borra; se corrige "
                                       "anulándola o con una nota de crédito",
    "ledger.credit_note_lines": "{document}: una nota de crédito solo lleva las líneas de la factura que anula",
    "ledger.numbered_lines_kept": "{document} es un documento numerado: sus líneas no se cambian; se corrige "
                                  "anulándolo o con una devolución",
    "ledger.numbered_lines_deleted": "{document} es un documento numerado: sus líneas solo se quitan anulándolo",
    "ledger.line_moved": "una línea no se pasa a otra {document}",
    "ledger.line_too_large": "La línea vale más de lo que el total del documento puede guardar.",
    "ledger.discount_beyond_line": "El descuento ({discount}) es mayor que la línea ({worth}).",
    "ledger.discount_without_rate": "{line}: una línea con descuento necesita una tasa de cambio para sumarse "
                                    "en las dos monedas",
    "ledger.paid_beyond_total": "{document}: sus pagos superan su total ({total:f}) en {excess:f}; se quita o "
                                "reduce un pago antes",
    "ledger.purchase_paid_beyond_total": "Compra {purchase}: sus pagos ({paid:.2f} Bs) superan su total "
                                         "({total:.2f} Bs) en {excess:.2f} Bs; se paga a lo sumo lo que se debe, y "
                                         "se reduce o quita un pago antes de reducir la compra",
    "ledger.price_not_in_catalogue": "{product}: el precio {local:f} / {exchange:f} no es el del producto "
                                     "({product_local:f} / {product_exchange:f}) ni el de una de sus listas de "
                                     "precios; escribir otro precio requiere el permiso {permission}",
    "ledger.stock_too_large": "{product}: el stock ({stock:f} {change:+f}) no cabe en lo que el producto puede "
                              "guardar",
    "ledger.total_too_large": "el total ({total:f}) no cabe en lo que el documento puede guardar",
    "ledger.rate_prices_too_large": "a la tasa {rate:f} un precio del catálogo no cabe en su campo ({error}); no "
                                    "se guardó nada",

    # A till's sale.
    "till.bad_identifier": "{what}: identificador no válido",
    "till.not_a_list": "{what} de la venta no llegaron como una lista; vuelva a intentarlo",
    "till.incomplete": "La venta no llegó completa; vuelva a intentarlo",
    "till.bad_line": "Una línea de la venta no es válida",
    "till.no_lines": "La venta no tiene productos",
    "till.bad_payment": "Un pago de la venta no es válido",
    "till.no_payments": "La venta no tiene pagos",
    "till.unknown_document": "Documento desconocido: {document}",
    "till.cedula_too_long": "La cédula es demasiado larga",
    "till.offline_without_time": "La venta tomada sin conexión no dice cuándo se tomó",
    "till.offline_bad_time": "Fecha no válida de la venta tomada sin conexión: «{text}»",
    "till.offline_without_prices": "La venta tomada sin conexión no trae el precio de cada línea",
    "till.voided_meanwhile": "La venta fue anulada en otra caja mientras se cobraba; no se guardó nada",
    "till.connection_lost": "La tienda perdió la conexión con su base de datos; no se guardó nada, vuelva a cobrar",
    "till.products_busy": "Otra caja tenía ocupados estos productos; no se guardó nada, vuelva a cobrar",
    "till.owed": "Faltan {owed} Bs por pagar; no se guardó nada",
    "till.product_gone": "Un producto de la venta ya no existe",
    "till.product_blocked": "{product} está bloqueado y no se vende",
    "till.short_of_stock": "No hay existencia suficiente de {product}: quedan {stock:f}, se piden {wanted:f}",
    "till.price_entry_gone": "El precio de lista elegido para {product} ya no existe",
    "till.no_price": "{product} no tiene precio en el catálogo",
    "till.price_beyond_field": "Un precio de la venta no cabe en su campo a la tasa del día; no se guardó nada",
    "till.payment_type_gone": "Un tipo de pago de la venta ya no existe",
    "till.paid_already": "La venta ya está pagada: sobra el pago en {payment_type}",
    "till.no_session": "No tiene una sesión de caja abierta: ábrala en «Sesión de caja» antes de cobrar; no se "
                       "guardó nada",
    "till.no_key": "La venta llegó sin su clave; recargue la caja y cóbrela de nuevo",
    "till.pending": "La venta se está guardando todavía; espere un momento",
    "till.outcome_unknown": "La tienda perdió la conexión con su base de datos al guardar la venta; no se sabe "
                            "todavía si quedó guardada",
    "till.bad_key": "Clave de venta no válida",
    # Not a refusal of its own: what a refusal is prefixed with when the rate changed while the
    # cashier took the money (the answer keeps the code of what refused the sale).
    "till.rate_changed": "La tasa cambió de {shown} a {rate} Bs por $ mientras se cobraba; los precios son ahora "
                         "los de la tasa nueva. {refusal}",
    "till.bad_products": "Productos no válidos: «{text}»",
    "till.too_many_products": "A lo sumo {most} productos por consulta",
    "till.bad_catalogue_page": "Página del catálogo no válida",

    # The drawer: a cashier's session, its cash and its Z report.
    "drawer.session_closed": "La sesión de caja ya se cerró: abra otra para seguir cobrando; no se guardó nada",
    "drawer.till_unavailable": "Esa caja no existe o no está activa",
    "drawer.till_busy": "La caja {till} ya tiene una sesión abierta, de {cashier}",
    "drawer.cashier_busy": "Ya tiene una sesión abierta en otra caja: ciérrela antes de abrir otra",
    "drawer.till_just_opened": "La caja {till} acaba de abrirse en otra pantalla",
    "drawer.movement_kind": "Elija si el dinero entra o sale de la caja",
    "drawer.movement_reason": "Elija el motivo del movimiento",
    "drawer.no_such_session": "Esa sesión de caja no existe",
    "drawer.choose_till": "Elija la caja que abre",
    "drawer.no_open_session": "No tiene una sesión de caja abierta",
    "drawer.closed_records_changed": "{records}: un registro cerrado no se cambia",
    "drawer.closed_records_deleted": "{records}: un registro cerrado no se borra",
    "drawer.closed_session_changed": "La sesión {session} ya se cerró: no se cambia",
    "drawer.closed_session_deleted": "La sesión {session} ya se cerró: no se borra",
    "drawer.closed_movement_changed": "La sesión ya se cerró: sus movimientos no se cambian",
    "drawer.closed_movement_deleted": "La sesión ya se cerró: sus movimientos no se borran",
    "drawer.z_report_changed": "El reporte Z {number} de {till} ya se emitió: no se cambia",
    "drawer.z_report_deleted": "El reporte Z {number} de {till} ya se emitió: no se borra",

    # The day's close and the books: the day or period asked for.
    "close.bad_date": "Fecha no válida: «{text}» (use AAAA-MM-DD)",
    "close.out_of_range": "Fecha fuera de rango: {day} (el cierre va del {first:%d/%m/%Y} al {last:%d/%m/%Y})",
    "books.bad_month": "Mes no válido: «{text}» (use AAAA-MM)",
    "books.bad_date": "Fecha no válida en «{what}»: «{text}» (use AAAA-MM-DD)",
    "books.out_of_range": "Fecha fuera de rango: {day} (años {first} a {last})",
    "books.ends_before_start": "El período termina ({end:%d/%m/%Y}) antes de empezar ({start:%d/%m/%Y})",
    "books.longer_than_a_year": "Un libro abarca a lo sumo un año",
    "books.half_a_period": "Indique el primer y el último día del período (desde y hasta)",
    "books.bad_format": "Formato no válido: «{form}» (html, csv o xlsx)",
}

# What a ValidationError that Django raised itself, without a code, is answered with.
UNCODED = "refused"


def placeholders(template):
    """The names a template's placeholders take, each once."""
    return {name.split(".")[0].split("[")[0] for _, name, _, _ in string.Formatter().parse(template) if name}


def text(code, **values):
    """The refusal's Spanish text, its placeholders filled with `values` (all of them, no more)."""
    template = TEXTS[code]
    wanted = placeholders(template)
    if set(values) != wanted:
        raise TypeError(f"refusal {code} takes {sorted(wanted)}, and was given {sorted(values)}")
    return template.format(**values)


class Refusal(Exception):
    """Something refused, in one line: `code` says which, `str()` is the text staff read."""

    def __init__(self, code, /, **values):
        self.code = code
        super().__init__(text(code, **values))

    @classmethod
    def carrying(cls, code, message):
        """A refusal of another layer passed on as it reads, under its own code."""
        refusal = cls.__new__(cls)
        Exception.__init__(refusal, message)
        refusal.code = code
        return refusal


def validation_error(code, field=None, **values):
    """The refusal as a Django ValidationError with its `code`, at `field` when it has one; the
    error carries `.code` either way."""
    error = ValidationError(text(code, **values), code=code)
    if field is None:
        return error
    at_field = ValidationError({field: error})
    at_field.code = code
    return at_field


def codes_of(error):
    """The codes of the refusals a ValidationError or a Refusal holds, in order."""
    if isinstance(error, ValidationError):
        errors = [item for items in error.error_dict.values() for item in items] \
            if hasattr(error, "error_dict") else error.error_list
        return [item.code or UNCODED for item in errors]
    return [getattr(error, "code", None) or UNCODED]


def code_of(error):
    """The code of a refusal: its own, or the first of those a ValidationError holds."""
    return getattr(error, "code", None) or codes_of(error)[0]
