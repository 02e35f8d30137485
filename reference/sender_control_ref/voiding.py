"""Voiding a sale and restoring stock."""

from django.db import connection
from django.utils import timezone

COPY_LINES = (
    "INSERT INTO inventarios_detalleventaanulada"
    " (id, ventaanulada_id, categoria_id, producto_id, cantidad, precio, rcv, exento_iva, descuento,"
    " stock_actual, fecha_ajuste)"
    " SELECT id, venta_id, categoria_id, producto_id, cantidad, precio, rcv, exento_iva, descuento,"
    " stock_actual, fecha_ajuste"
    " FROM inventarios_detalleventa WHERE venta_id = %s"
)
COPY_CHILDREN = (
    "INSERT INTO inventarios_ingresoventaanulada (detalleventaanulada_ptr_id)"
    " SELECT detalleventa_ptr_id FROM inventarios_ingresoventa"
    " WHERE detalleventa_ptr_id IN (SELECT id FROM inventarios_detalleventa WHERE venta_id = %s)"
)


def _minute_text(moment):
    # A date the sale never had stays without a value.
    if moment is None:
        return None
    return timezone.localtime(moment).strftime("%Y-%m-%d %H:%M")


def ventas_anulada_del(instance, Venta, VentaAnulada, Empresa, IngresoVenta, DetalleVenta, DetallePago):
    sale_id = instance.id
    venta = Venta.objects.get(pk=sale_id)
    documento = venta.documento
    if documento == "Devolucion" or documento == "Nota_Credito":
        return 0

    fecha_venta = _minute_text(venta.fecha_venta)
    fecha_modificado = _minute_text(venta.fecha_modificado)
    fecha_factura = _minute_text(venta.fecha_factura)
    anulada = VentaAnulada(
        id=sale_id,
        fecha_venta=fecha_venta,
        fecha_modificado=fecha_modificado,
        fecha_factura=fecha_factura,
        modalidad=venta.modalidad,
        cedula=venta.cedula,
        iva=venta.iva,
        concretada=venta.concretada,
        creado_por=venta.creado_por,
        modificado_por=venta.modificado_por,
        corr_factura=venta.corr_factura,
        serie_factura=venta.serie_factura,
        factura=venta.factura,
        anulado_por_id=venta.eliminado_por_id,
        vuelto=venta.vuelto,
        retencion_iva=venta.retencion_iva,
        comprobante=venta.comprobante,
        corr_control=venta.corr_control,
        serie_control=venta.serie_control,
        nro_control=venta.nro_control,
        fecha_comprobante=venta.fecha_comprobante,
        generar_factura=venta.generar_factura,
        generar_nota_entrega=venta.generar_nota_entrega,
        fecha_nota_entrega=venta.fecha_nota_entrega,
        nota_entrega=venta.nota_entrega,
        corr_nota_entrega=venta.corr_nota_entrega,
        documento1=venta.documento1,
    )
    anulada.save()

    with connection.cursor() as cursor:
        cursor.execute(COPY_LINES, [sale_id])
        cursor.execute(COPY_CHILDREN, [sale_id])

    if documento == "Factura":
        nota = Venta(
            modalidad=venta.modalidad,
            cedula=venta.cedula,
            iva=venta.iva,
            concretada=False,
            creado_por=venta.creado_por,
            modificado_por=venta.modificado_por,
            corr_factura=0,
            serie_factura=0,
            factura_anulada=venta.factura,
            fecha_factura=venta.fecha_factura,
            eliminado_por_id=venta.eliminado_por_id,
            documento="Nota_Credito",
            comprobante=venta.comprobante,
            fecha_comprobante=venta.fecha_comprobante,
            retencion_iva=venta.retencion_iva,
            vuelto=0,
            generar_factura=venta.generar_factura,
        )
        nota.save()
        nota_id = nota.id
        for detalle in DetalleVenta.objects.filter(venta_id=sale_id):
            IngresoVenta(
                venta_id=nota_id,
                categoria=detalle.categoria,
                producto=detalle.producto,
                cantidad=detalle.cantidad,
                precio=detalle.precio * -1,
                precio_moneda_cambio=detalle.precio_moneda_cambio * -1,
                rcv=detalle.rcv,
                exento_iva=detalle.exento_iva,
                descuento=detalle.descuento * -1,
                cantidad_fact=detalle.cantidad_fact,
            ).save()
    return 1


def _adjust(instance, DetalleAjusteEspecial, cantidad, stock_actual, fecha_ajuste, procedente):
    DetalleAjusteEspecial(
        producto=instance.producto,
        cantidad=cantidad,
        precio=instance.precio,
        precio_moneda_cambio=instance.precio_moneda_cambio,
        tasa=instance.tasa,
        rcv=instance.rcv,
        exento_iva=instance.exento_iva,
        descuento=instance.descuento,
        stock_actual=stock_actual,
        fecha_ajuste=fecha_ajuste,
        procedente=procedente,
    ).save()


def _restore_stock(instance, DetalleAjusteEspecial, procedente, back_into_stock):
    if not instance.cantidad > 0:
        return
    producto = instance.producto
    if not producto.mueve_stock == True:
        return
    _adjust(instance, DetalleAjusteEspecial, instance.cantidad, instance.stock_actual, instance.fecha_ajuste,
            procedente)
    _adjust(instance, DetalleAjusteEspecial, instance.cantidad * -1, producto.stock,
            timezone.localtime(timezone.now()), procedente)
    if back_into_stock:
        producto.stock = producto.stock + instance.cantidad
    else:
        producto.stock = producto.stock - instance.cantidad
    producto.save()


def update_stocks_del(instance, DetalleAjusteEspecial):
    if not instance.venta.documento == "Nota_Credito":
        _restore_stock(instance, DetalleAjusteEspecial, "venta", True)
    return 1


def update_stocks_compra_del(instance, DetalleAjusteEspecial):
    _restore_stock(instance, DetalleAjusteEspecial, "compra", False)
    return 1
