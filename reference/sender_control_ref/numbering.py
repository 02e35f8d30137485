"""Sales document numbering."""

import datetime

from django.db.models import Max


def _series_value(series):
    return None if series == "" else series


def _maximum_or_zero(query, keyword, field):
    greatest = query.aggregate(**{keyword: Max(field)})[keyword]
    return 0 if greatest is None else greatest


def _joined(first, second):
    # Text concatenation, not `+`: only texts are joined (a series that is not text fails with
    # the type error whatever its own addition does), and a text's subclass joins as plain text.
    if not isinstance(first, str) or not isinstance(second, str):
        raise TypeError(f"must be str, not {type(second if isinstance(first, str) else first).__name__}")
    return str.__add__(first, second)


def _padded_number(counter):
    counter_text = str(counter)
    pad_count = 6 - len(counter_text)
    if pad_count > 0:
        return _joined("0" * pad_count, counter_text)
    return counter


def _document_number(counter, series_field, series):
    # The series is tested whole: a series such as "-X" keeps the counter in the number.
    number_text = str(_padded_number(counter))
    series_text = str(series_field)
    if series_text == "None" or series_text == "":
        return number_text
    return _joined(_joined(series, "-"), number_text)


def _is_blank(number):
    return number == "" or number == None


def _record_line_quantities(sale, DetalleVenta, quantity_field):
    for line in DetalleVenta.objects.filter(venta_id=sale.id):
        setattr(line, quantity_field, line.cantidad_real)
        line.save()


def _invoice_section(instance, empresa, Venta, VentaAnulada, DetalleVenta):
    # The numbering mode is settled first, before the sale is asked whether it wants an invoice.
    automatic = bool(empresa.nro_factura_manual == False)
    if not (instance.generar_factura and instance.documento == "Venta"):
        return
    if automatic:
        instance.documento = "Factura"
        series = _series_value(empresa.serie_factura)
        live_max = _maximum_or_zero(Venta.objects.filter(serie_factura=series), "n_fv", "corr_factura")
        voided_max = _maximum_or_zero(VentaAnulada.objects.filter(serie_factura=series), "n_fa", "corr_factura")
        if live_max > voided_max:
            counter = live_max + 1
        elif voided_max == 0:
            counter = empresa.inicio_factura
        else:
            counter = voided_max + 1
        instance.corr_factura = counter
        instance.serie_factura = series
        instance.factura = _document_number(counter, empresa.serie_factura, series)
        instance.fecha_factura = datetime.datetime.today()
        instance.save()
        _record_line_quantities(instance, DetalleVenta, "cantidad_fact")
    else:
        number = instance.factura
        if number != "" and number != None:
            instance.documento = "Factura"
            instance.save()
            _record_line_quantities(instance, DetalleVenta, "cantidad_fact")
        else:
            instance.generar_factura = False
            instance.save()


def _delivery_note_section(instance, Venta, VentaAnulada, DetalleVenta):
    if not (instance.generar_nota_entrega and instance.documento1 == "Venta"):
        return
    instance.documento1 = "Nota_Entrega"
    live_max = _maximum_or_zero(Venta.objects.all(), "n_nev", "corr_nota_entrega")
    voided_max = _maximum_or_zero(VentaAnulada.objects.all(), "n_nea", "corr_nota_entrega")
    counter = (live_max if live_max > voided_max else voided_max) + 1
    instance.corr_nota_entrega = counter
    instance.nota_entrega = counter
    instance.fecha_nota_entrega = datetime.datetime.today()
    instance.save()
    _record_line_quantities(instance, DetalleVenta, "cantidad_nota")


def _credit_note_section(instance, empresa, Venta):
    if not (instance.generar_factura and instance.documento == "Nota_Credito" and _is_blank(instance.nota_credito)):
        return
    series = _series_value(empresa.serie_nota_credito)
    greatest = Venta.objects.filter(serie_nota_credito=series).aggregate(n_fv=Max("corr_nota_credito"))["n_fv"]
    counter = empresa.inicio_nota_credito if greatest is None else greatest + 1
    instance.corr_nota_credito = counter
    instance.serie_nota_credito = series
    instance.nota_credito = _document_number(counter, empresa.serie_nota_credito, series)
    instance.save()


def _return_section(instance, Venta):
    if not (instance.documento == "Devolucion" and _is_blank(instance.devolucion)):
        return
    greatest = Venta.objects.all().aggregate(n_fv=Max("corr_devolucion"))["n_fv"]
    counter = 1 if greatest is None else greatest + 1
    instance.corr_devolucion = counter
    instance.devolucion = _padded_number(counter)
    instance.save()


def facturaN(instance, Empresa, Venta, VentaAnulada, DetalleVenta):
    empresa = Empresa.objects.all()[0]
    _invoice_section(instance, empresa, Venta, VentaAnulada, DetalleVenta)
    _delivery_note_section(instance, Venta, VentaAnulada, DetalleVenta)
    _credit_note_section(instance, empresa, Venta)
    _return_section(instance, Venta)
    return 1
