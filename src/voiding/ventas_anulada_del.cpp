#include "voiding/voiding.hpp"

namespace voiding {
namespace {

const host::Name id{"id"};
const host::Name documento{"documento"};
const host::Name devolucion{"Devolucion"};
const host::Name nota_credito{"Nota_Credito"};
const host::Name factura_kind{"Factura"};
const host::Name minute_format{"%Y-%m-%d %H:%M"};

const host::Name fecha_venta{"fecha_venta"};
const host::Name fecha_modificado{"fecha_modificado"};
const host::Name fecha_factura{"fecha_factura"};
const host::Name modalidad{"modalidad"};
const host::Name cedula{"cedula"};
const host::Name iva{"iva"};
const host::Name concretada{"concretada"};
const host::Name creado_por{"creado_por"};
const host::Name modificado_por{"modificado_por"};
const host::Name corr_factura{"corr_factura"};
const host::Name serie_factura{"serie_factura"};
const host::Name factura{"factura"};
const host::Name eliminado_por_id{"eliminado_por_id"};
const host::Name vuelto{"vuelto"};
const host::Name retencion_iva{"retencion_iva"};
const host::Name comprobante{"comprobante"};
const host::Name corr_control{"corr_control"};
const host::Name serie_control{"serie_control"};
const host::Name nro_control{"nro_control"};
const host::Name fecha_comprobante{"fecha_comprobante"};
const host::Name generar_factura{"generar_factura"};
const host::Name generar_nota_entrega{"generar_nota_entrega"};
const host::Name fecha_nota_entrega{"fecha_nota_entrega"};
const host::Name nota_entrega{"nota_entrega"};
const host::Name corr_nota_entrega{"corr_nota_entrega"};
const host::Name documento1{"documento1"};

const host::Name categoria{"categoria"};
const host::Name producto{"producto"};
const host::Name cantidad{"cantidad"};
const host::Name precio{"precio"};
const host::Name precio_moneda_cambio{"precio_moneda_cambio"};
const host::Name rcv{"rcv"};
const host::Name exento_iva{"exento_iva"};
const host::Name descuento{"descuento"};
const host::Name cantidad_fact{"cantidad_fact"};

// The sale's lines, each under its own id, now belonging to the voided sale of the same id.
const host::Name copy_lines{
    "INSERT INTO inventarios_detalleventaanulada"
    " (id, ventaanulada_id, categoria_id, producto_id, cantidad, precio, rcv, exento_iva, descuento,"
    " stock_actual, fecha_ajuste)"
    " SELECT id, venta_id, categoria_id, producto_id, cantidad, precio, rcv, exento_iva, descuento,"
    " stock_actual, fecha_ajuste"
    " FROM inventarios_detalleventa WHERE venta_id = %s"};
// The stock-moving rows of those lines, extending the voided lines just copied.
const host::Name copy_children{
    "INSERT INTO inventarios_ingresoventaanulada (detalleventaanulada_ptr_id)"
    " SELECT detalleventa_ptr_id FROM inventarios_ingresoventa"
    " WHERE detalleventa_ptr_id IN (SELECT id FROM inventarios_detalleventa WHERE venta_id = %s)"};

const host::Keywords voided_sale_fields{
    "id", "fecha_venta", "fecha_modificado", "fecha_factura", "modalidad", "cedula", "iva", "concretada",
    "creado_por", "modificado_por", "corr_factura", "serie_factura", "factura", "anulado_por_id", "vuelto",
    "retencion_iva", "comprobante", "corr_control", "serie_control", "nro_control", "fecha_comprobante",
    "generar_factura", "generar_nota_entrega", "fecha_nota_entrega", "nota_entrega", "corr_nota_entrega",
    "documento1"};
const host::Keywords credit_note_fields{
    "modalidad", "cedula", "iva", "concretada", "creado_por", "modificado_por", "corr_factura", "serie_factura",
    "factura_anulada", "fecha_factura", "eliminado_por_id", "documento", "comprobante", "fecha_comprobante",
    "retencion_iva", "vuelto", "generar_factura"};
const host::Keywords credit_line_fields{
    "venta_id", "categoria", "producto", "cantidad", "precio", "precio_moneda_cambio", "rcv", "exento_iva",
    "descuento", "cantidad_fact"};
const host::Keywords by_sale{"venta_id"};

// A sale date as the voided sale keeps it: local time to the minute, as text. A date the sale
// never had stays without a value; converting it would stamp the current time on it.
host::Owned minute_text(host::Ref sale, const host::Name& field, HOST_WHERE)
{
    host::Owned moment = host::get(sale, field, where);
    if (host::is_none(moment)) return moment;
    return host::strftime(host::localtime(moment, where), minute_format, where);
}

void keep_voided_sale(host::Ref sale, host::Ref sale_id, host::Ref VentaAnulada)
{
    host::Owned sold_at = minute_text(sale, fecha_venta);
    host::Owned changed_at = minute_text(sale, fecha_modificado);
    host::Owned invoiced_at = minute_text(sale, fecha_factura);
    auto of = [&](const host::Name& field, HOST_WHERE) { return host::get(sale, field, where); };
    host::Owned voided = host::create(
        VentaAnulada, voided_sale_fields,
        {sale_id.get(), sold_at.get(), changed_at.get(), invoiced_at.get(), of(modalidad).get(), of(cedula).get(),
         of(iva).get(), of(concretada).get(), of(creado_por).get(), of(modificado_por).get(),
         of(corr_factura).get(), of(serie_factura).get(), of(factura).get(), of(eliminado_por_id).get(),
         of(vuelto).get(), of(retencion_iva).get(), of(comprobante).get(), of(corr_control).get(),
         of(serie_control).get(), of(nro_control).get(), of(fecha_comprobante).get(), of(generar_factura).get(),
         of(generar_nota_entrega).get(), of(fecha_nota_entrega).get(), of(nota_entrega).get(),
         of(corr_nota_entrega).get(), of(documento1).get()});
    host::save(voided);
}

// Straight table-to-table copies: the voided rows need none of the shop's per-record saving.
void copy_voided_lines(host::Ref sale_id)
{
    host::with_cursor([&](host::Ref cursor) {
        host::execute(cursor, copy_lines, {sale_id.get()});
        host::execute(cursor, copy_children, {sale_id.get()});
    });
}

// The credit note starts unsettled and unnumbered; it remembers the invoice it voids.
host::Owned issue_credit_note(host::Ref sale, host::Ref Venta)
{
    const host::Constants& c = host::consts();
    auto of = [&](const host::Name& field, HOST_WHERE) { return host::get(sale, field, where); };
    host::Owned note = host::create(
        Venta, credit_note_fields,
        {of(modalidad).get(), of(cedula).get(), of(iva).get(), Py_False, of(creado_por).get(),
         of(modificado_por).get(), c.zero.get(), c.zero.get(), of(factura).get(), of(fecha_factura).get(),
         of(eliminado_por_id).get(), nota_credito.get(), of(comprobante).get(), of(fecha_comprobante).get(),
         of(retencion_iva).get(), c.zero.get(), of(generar_factura).get()});
    host::save(note);
    return note;
}

// A credit-note line gives back the line's amounts: same quantity, negated prices and discount.
void credit_line(host::Ref line, host::Ref note_id, host::Ref IngresoVenta)
{
    const host::Constants& c = host::consts();
    auto of = [&](const host::Name& field, HOST_WHERE) { return host::get(line, field, where); };
    auto negated = [&](const host::Name& field, HOST_WHERE) {
        return host::multiply(of(field, where), c.minus_one, where);
    };
    host::Owned credited = host::create(
        IngresoVenta, credit_line_fields,
        {note_id.get(), of(categoria).get(), of(producto).get(), of(cantidad).get(), negated(precio).get(),
         negated(precio_moneda_cambio).get(), of(rcv).get(), of(exento_iva).get(), negated(descuento).get(),
         of(cantidad_fact).get()});
    host::save(credited);
}

}  // namespace

// Keeps a sale that is being deleted aside as a voided sale under its id, with its lines, and
// issues a credit note when it was invoiced. Returns and credit notes are never voided (0).
host::Owned ventas_anulada_del(host::Ref instance, host::Ref Venta, host::Ref VentaAnulada, host::Ref,
                               host::Ref IngresoVenta, host::Ref DetalleVenta, host::Ref)
{
    host::Owned sale_id = host::get(instance, id);
    host::Owned sale = host::fetch_by_key(Venta, sale_id);
    host::Owned document = host::get(sale, documento);
    if (host::equals(document, devolucion) || host::equals(document, nota_credito))
        return host::shared(host::consts().zero);

    keep_voided_sale(sale, sale_id, VentaAnulada);
    copy_voided_lines(sale_id);

    if (host::equals(document, factura_kind)) {
        host::Owned note = issue_credit_note(sale, Venta);
        host::Owned note_id = host::get(note, id);
        host::Owned lines = host::filter(DetalleVenta, by_sale, sale_id);
        host::Iteration each_line(lines);
        while (host::Owned line = each_line.next()) credit_line(line, note_id, IngresoVenta);
    }
    return host::shared(host::consts().one);
}

}  // namespace voiding
