#include "host/fields.hpp"
#include "voiding/voiding.hpp"

namespace voiding {
namespace {

using namespace fields;

const host::Name minute_format{"%Y-%m-%d %H:%M"};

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

const host::Keywords voided_sale_fields{VentaAnulada::id, VentaAnulada::fecha_venta, VentaAnulada::fecha_modificado,
    VentaAnulada::fecha_factura, VentaAnulada::modalidad, VentaAnulada::cedula, VentaAnulada::iva,
    VentaAnulada::concretada, VentaAnulada::creado_por, VentaAnulada::modificado_por, VentaAnulada::corr_factura,
    VentaAnulada::serie_factura, VentaAnulada::factura, VentaAnulada::anulado_por_id, VentaAnulada::vuelto,
    VentaAnulada::retencion_iva, VentaAnulada::comprobante, VentaAnulada::corr_control, VentaAnulada::serie_control,
    VentaAnulada::nro_control, VentaAnulada::fecha_comprobante, VentaAnulada::generar_factura,
    VentaAnulada::generar_nota_entrega, VentaAnulada::fecha_nota_entrega, VentaAnulada::nota_entrega,
    VentaAnulada::corr_nota_entrega, VentaAnulada::documento1};
const host::Keywords credit_note_fields{Venta::modalidad, Venta::cedula, Venta::iva, Venta::concretada,
    Venta::creado_por, Venta::modificado_por, Venta::corr_factura, Venta::serie_factura, Venta::factura_anulada,
    Venta::fecha_factura, Venta::eliminado_por_id, Venta::documento, Venta::comprobante, Venta::fecha_comprobante,
    Venta::retencion_iva, Venta::vuelto, Venta::generar_factura};
const host::Keywords credit_line_fields{IngresoVenta::venta_id, IngresoVenta::categoria, IngresoVenta::producto,
    IngresoVenta::cantidad, IngresoVenta::precio, IngresoVenta::precio_moneda_cambio, IngresoVenta::rcv,
    IngresoVenta::exento_iva, IngresoVenta::descuento, IngresoVenta::cantidad_fact};
const host::Keywords by_sale{DetalleVenta::venta_id};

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
    host::Owned sold_at = minute_text(sale, Venta::fecha_venta);
    host::Owned changed_at = minute_text(sale, Venta::fecha_modificado);
    host::Owned invoiced_at = minute_text(sale, Venta::fecha_factura);
    auto of = [&](const host::Name& field, HOST_WHERE) { return host::get(sale, field, where); };
    host::Owned voided = host::create(VentaAnulada, voided_sale_fields,
        {sale_id.get(), sold_at.get(), changed_at.get(), invoiced_at.get(), of(Venta::modalidad).get(),
            of(Venta::cedula).get(), of(Venta::iva).get(), of(Venta::concretada).get(), of(Venta::creado_por).get(),
            of(Venta::modificado_por).get(), of(Venta::corr_factura).get(), of(Venta::serie_factura).get(),
            of(Venta::factura).get(), of(Venta::eliminado_por_id).get(), of(Venta::vuelto).get(),
            of(Venta::retencion_iva).get(), of(Venta::comprobante).get(), of(Venta::corr_control).get(),
            of(Venta::serie_control).get(), of(Venta::nro_control).get(), of(Venta::fecha_comprobante).get(),
            of(Venta::generar_factura).get(), of(Venta::generar_nota_entrega).get(),
            of(Venta::fecha_nota_entrega).get(), of(Venta::nota_entrega).get(), of(Venta::corr_nota_entrega).get(),
            of(Venta::documento1).get()});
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
    host::Owned note = host::create(Venta, credit_note_fields,
        {of(Venta::modalidad).get(), of(Venta::cedula).get(), of(Venta::iva).get(), Py_False,
            of(Venta::creado_por).get(), of(Venta::modificado_por).get(), c.zero.get(), c.zero.get(),
            of(Venta::factura).get(), of(Venta::fecha_factura).get(), of(Venta::eliminado_por_id).get(),
            document_kind::nota_credito.get(), of(Venta::comprobante).get(), of(Venta::fecha_comprobante).get(),
            of(Venta::retencion_iva).get(), c.zero.get(), of(Venta::generar_factura).get()});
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
    host::Owned credited = host::create(IngresoVenta, credit_line_fields,
        {note_id.get(), of(DetalleVenta::categoria).get(), of(DetalleVenta::producto).get(),
            of(DetalleVenta::cantidad).get(), negated(DetalleVenta::precio).get(),
            negated(DetalleVenta::precio_moneda_cambio).get(), of(DetalleVenta::rcv).get(),
            of(DetalleVenta::exento_iva).get(), negated(DetalleVenta::descuento).get(),
            of(DetalleVenta::cantidad_fact).get()});
    host::save(credited);
}

}  // namespace

// Keeps a sale that is being deleted aside as a voided sale under its id, with its lines, and
// issues a credit note when it was invoiced. Returns and credit notes are never voided (0).
host::Owned ventas_anulada_del(host::Ref instance, host::Ref Venta, host::Ref VentaAnulada, host::Ref,
    host::Ref IngresoVenta, host::Ref DetalleVenta, host::Ref)
{
    host::Owned sale_id = host::get(instance, Venta::id);
    host::Owned sale = host::fetch_by_key(Venta, sale_id);
    host::Owned document = host::get(sale, Venta::documento);
    if (host::equals(document, document_kind::devolucion) || host::equals(document, document_kind::nota_credito))
        return host::shared(host::consts().zero);

    keep_voided_sale(sale, sale_id, VentaAnulada);
    copy_voided_lines(sale_id);

    if (host::equals(document, document_kind::factura)) {
        host::Owned note = issue_credit_note(sale, Venta);
        host::Owned note_id = host::get(note, Venta::id);
        host::Owned lines = host::filter(DetalleVenta, by_sale, sale_id);
        host::Iteration each_line(lines);
        while (host::Owned line = each_line.next()) credit_line(line, note_id, IngresoVenta);
    }
    return host::shared(host::consts().one);
}

}  // namespace voiding
