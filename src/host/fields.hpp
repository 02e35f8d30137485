// The fields of the shop's records that the module reads and writes, by record, and the
// document kinds a sale's `documento` and `documento1` hold.
//
// Each field's text is spelt once, below, and interned once at load with the other names. A
// record lists the fields it has, so `Venta::deuda` names the sale's debt and a misspelt field,
// or a field the record does not have, fails to compile. Records the module receives as
// classes go by their class names; records it only ever gets as a function's `instance` go by
// what they are.
#pragma once

#include "host/names.hpp"

namespace fields {

namespace detail {
#define SC_FIELD(field) inline const host::Name field{#field};
SC_FIELD(accion)
SC_FIELD(anulado_por_id)
SC_FIELD(bloqueado)
SC_FIELD(cantidad)
SC_FIELD(cantidad_fact)
SC_FIELD(cantidad_nota)
SC_FIELD(cantidad_real)
SC_FIELD(categoria)
SC_FIELD(cedula)
SC_FIELD(comprobante)
SC_FIELD(compra)
SC_FIELD(concretada)
SC_FIELD(concretar_venta_manual)
SC_FIELD(corr_control)
SC_FIELD(corr_devolucion)
SC_FIELD(corr_factura)
SC_FIELD(corr_nota_credito)
SC_FIELD(corr_nota_entrega)
SC_FIELD(costo)
SC_FIELD(costo_moneda_cambio)
SC_FIELD(creado_por)
SC_FIELD(decimales)
SC_FIELD(descuento)
SC_FIELD(descuento_por_porcentaje)
SC_FIELD(descuento_porcentaje)
SC_FIELD(deuda)
SC_FIELD(deuda_mc)
SC_FIELD(devolucion)
SC_FIELD(documento)
SC_FIELD(documento1)
SC_FIELD(eliminado_por_id)
SC_FIELD(exento_iva)
SC_FIELD(factura)
SC_FIELD(factura_anulada)
SC_FIELD(fecha_ajuste)
SC_FIELD(fecha_comprobante)
SC_FIELD(fecha_factura)
SC_FIELD(fecha_modificado)
SC_FIELD(fecha_nota_entrega)
SC_FIELD(fecha_venta)
SC_FIELD(ganancia)
SC_FIELD(ganancia_por_porcentaje)
SC_FIELD(ganancia_por_precio)
SC_FIELD(generar_factura)
SC_FIELD(generar_factura_pospago)
SC_FIELD(generar_nota_entrega)
SC_FIELD(id)
SC_FIELD(inicio_factura)
SC_FIELD(inicio_nota_credito)
SC_FIELD(iva)
SC_FIELD(modalidad)
SC_FIELD(modificado_por)
SC_FIELD(moneda_cambio)
SC_FIELD(monto)
SC_FIELD(monto_moneda_cambio)
SC_FIELD(monto_tipo_pago)
SC_FIELD(mueve_stock)
SC_FIELD(nota_credito)
SC_FIELD(nota_entrega)
SC_FIELD(nro_control)
SC_FIELD(nro_factura_manual)
SC_FIELD(omitir_moneda_cambio)
SC_FIELD(pagado_mc)
SC_FIELD(pagovariante)
SC_FIELD(pagovariante_mc)
SC_FIELD(porcentaje)
SC_FIELD(precio)
SC_FIELD(precio_moneda_cambio)
SC_FIELD(precio_otra_moneda)
SC_FIELD(procedente)
SC_FIELD(producto)
SC_FIELD(producto_id)
SC_FIELD(rcv)
SC_FIELD(retencion_iva)
SC_FIELD(serie_control)
SC_FIELD(serie_factura)
SC_FIELD(serie_nota_credito)
SC_FIELD(stock)
SC_FIELD(stock_actual)
SC_FIELD(tasa)
SC_FIELD(tasa_recibo)
SC_FIELD(tipo_pago)
SC_FIELD(total_mc)
SC_FIELD(uso_moneda_cambio)
SC_FIELD(valor_cambiario)
SC_FIELD(valor_tipo_pago)
SC_FIELD(variante)
SC_FIELD(venta)
SC_FIELD(venta_id)
SC_FIELD(vuelto)
#undef SC_FIELD
}  // namespace detail

// Company settings, always the first company record; never written.
namespace Empresa {
using detail::concretar_venta_manual, detail::descuento_por_porcentaje, detail::ganancia_por_porcentaje,
    detail::ganancia_por_precio, detail::generar_factura_pospago, detail::inicio_factura, detail::inicio_nota_credito,
    detail::nro_factura_manual, detail::precio_otra_moneda, detail::serie_factura, detail::serie_nota_credito,
    detail::valor_cambiario;
}

// A sale, which is also a credit note or a return.
namespace Venta {
using detail::cedula, detail::comprobante, detail::concretada, detail::corr_control, detail::corr_devolucion,
    detail::corr_factura, detail::corr_nota_credito, detail::corr_nota_entrega, detail::creado_por, detail::deuda,
    detail::deuda_mc, detail::devolucion, detail::documento, detail::documento1, detail::eliminado_por_id,
    detail::factura, detail::factura_anulada, detail::fecha_comprobante, detail::fecha_factura,
    detail::fecha_modificado, detail::fecha_nota_entrega, detail::fecha_venta, detail::generar_factura,
    detail::generar_nota_entrega, detail::id, detail::iva, detail::modalidad, detail::modificado_por,
    detail::nota_credito, detail::nota_entrega, detail::nro_control, detail::pagado_mc, detail::retencion_iva,
    detail::serie_control, detail::serie_factura, detail::serie_nota_credito, detail::total_mc, detail::vuelto;
}

// A voided sale: what voiding keeps of the sale, and what the numbering counts.
namespace VentaAnulada {
using detail::anulado_por_id, detail::cedula, detail::comprobante, detail::concretada, detail::corr_control,
    detail::corr_factura, detail::corr_nota_entrega, detail::creado_por, detail::documento1, detail::fecha_comprobante,
    detail::fecha_factura, detail::fecha_modificado, detail::fecha_nota_entrega, detail::fecha_venta, detail::factura,
    detail::generar_factura, detail::generar_nota_entrega, detail::id, detail::iva, detail::modalidad,
    detail::modificado_por, detail::nota_entrega, detail::nro_control, detail::retencion_iva, detail::serie_control,
    detail::serie_factura, detail::vuelto;
}

// What a line that moves stock carries, whether a sale line or a purchase line, and what a
// special adjustment repeats of it.
namespace stock_line {
using detail::cantidad, detail::descuento, detail::exento_iva, detail::fecha_ajuste, detail::precio,
    detail::precio_moneda_cambio, detail::producto, detail::rcv, detail::stock_actual, detail::tasa;
}

// A sale line.
namespace DetalleVenta {
using namespace stock_line;
using detail::cantidad_fact, detail::cantidad_nota, detail::cantidad_real, detail::categoria, detail::venta,
    detail::venta_id;
}  // namespace DetalleVenta

// A stock-moving sale line extends a sale line and shares its fields.
namespace IngresoVenta {
using namespace DetalleVenta;
}

// A special stock adjustment, and where it comes from ("venta" or "compra").
namespace DetalleAjusteEspecial {
using namespace stock_line;
using detail::procedente;
}  // namespace DetalleAjusteEspecial

// A payment type.
namespace Tipo_Pago {
using detail::decimales, detail::moneda_cambio, detail::tasa_recibo;
}

// A price-list entry of one product.
namespace Precios {
using detail::accion, detail::porcentaje, detail::precio, detail::precio_moneda_cambio, detail::producto,
    detail::producto_id;
}

// A product.
namespace Producto {
using detail::bloqueado, detail::costo, detail::costo_moneda_cambio, detail::descuento, detail::descuento_porcentaje,
    detail::exento_iva, detail::ganancia, detail::id, detail::mueve_stock, detail::omitir_moneda_cambio, detail::precio,
    detail::precio_moneda_cambio, detail::stock;
}

// A purchase.
namespace Compra {
using detail::concretada, detail::deuda, detail::iva, detail::uso_moneda_cambio;
}

// A sale's payment line, and the payment variation it may name.
namespace DetallePago {
using detail::monto, detail::monto_moneda_cambio, detail::monto_tipo_pago, detail::pagovariante,
    detail::pagovariante_mc, detail::tipo_pago, detail::variante, detail::venta;
}
namespace payment_variation {
using detail::porcentaje;
}

// A purchase's payment line.
namespace purchase_payment_line {
using detail::compra, detail::monto, detail::monto_moneda_cambio, detail::monto_tipo_pago, detail::tipo_pago,
    detail::valor_tipo_pago;
}

// A purchase line.
namespace purchase_line {
using namespace stock_line;
using detail::compra;
}  // namespace purchase_line

// A quotation line.
namespace quotation_line {
using detail::cantidad, detail::descuento, detail::exento_iva, detail::precio, detail::precio_moneda_cambio,
    detail::producto, detail::tasa;
}

// The kinds of document a sale's `documento` and `documento1` hold, compared and written as they stand.
namespace document_kind {
inline const host::Name venta{"Venta"};
inline const host::Name factura{"Factura"};
inline const host::Name nota_entrega{"Nota_Entrega"};
inline const host::Name nota_credito{"Nota_Credito"};
inline const host::Name devolucion{"Devolucion"};
}  // namespace document_kind

}  // namespace fields
