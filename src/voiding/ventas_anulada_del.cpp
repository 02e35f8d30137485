#include "host/fields.hpp"
#include "voiding/voiding.hpp"

#include <array>
#include <cstddef>
#include <iterator>
#include <utility>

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

// How a voided sale's field takes its value from the sale being deleted.
enum class Taken {
    as_it_is,
    to_the_minute,  // a date, as minute_text keeps it
    key_read,       // the sale's id, read already from the record being deleted
};

struct KeptField {
    const host::Name& voided;  // the voided sale's field
    const host::Name& sale;    // the sale's field it keeps
    Taken taken = Taken::as_it_is;
};

// What the voided sale keeps of the sale, field by field, in the order the sale is read.
constexpr KeptField kept_fields[] = {
    {VentaAnulada::id, Venta::id, Taken::key_read},
    {VentaAnulada::fecha_venta, Venta::fecha_venta, Taken::to_the_minute},
    {VentaAnulada::fecha_modificado, Venta::fecha_modificado, Taken::to_the_minute},
    {VentaAnulada::fecha_factura, Venta::fecha_factura, Taken::to_the_minute},
    {VentaAnulada::modalidad, Venta::modalidad},
    {VentaAnulada::cedula, Venta::cedula},
    {VentaAnulada::iva, Venta::iva},
    {VentaAnulada::concretada, Venta::concretada},
    {VentaAnulada::creado_por, Venta::creado_por},
    {VentaAnulada::modificado_por, Venta::modificado_por},
    {VentaAnulada::corr_factura, Venta::corr_factura},
    {VentaAnulada::serie_factura, Venta::serie_factura},
    {VentaAnulada::factura, Venta::factura},
    {VentaAnulada::anulado_por_id, Venta::eliminado_por_id},
    {VentaAnulada::vuelto, Venta::vuelto},
    {VentaAnulada::retencion_iva, Venta::retencion_iva},
    {VentaAnulada::comprobante, Venta::comprobante},
    {VentaAnulada::corr_control, Venta::corr_control},
    {VentaAnulada::serie_control, Venta::serie_control},
    {VentaAnulada::nro_control, Venta::nro_control},
    {VentaAnulada::fecha_comprobante, Venta::fecha_comprobante},
    {VentaAnulada::generar_factura, Venta::generar_factura},
    {VentaAnulada::generar_nota_entrega, Venta::generar_nota_entrega},
    {VentaAnulada::fecha_nota_entrega, Venta::fecha_nota_entrega},
    {VentaAnulada::nota_entrega, Venta::nota_entrega},
    {VentaAnulada::corr_nota_entrega, Venta::corr_nota_entrega},
    {VentaAnulada::documento1, Venta::documento1},
};
constexpr std::size_t kept_count = std::size(kept_fields);

template <std::size_t... I>
host::Keywords voided_fields_of(std::index_sequence<I...>)
{
    return host::Keywords{kept_fields[I].voided...};
}

// The voided sale's keywords, in the order of the table.
const host::Keywords voided_sale_fields = voided_fields_of(std::make_index_sequence<kept_count>{});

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

template <std::size_t I>
host::Owned kept_value(host::Ref sale, host::Ref sale_id, HOST_WHERE)
{
    constexpr const KeptField& kept = kept_fields[I];
    if constexpr (kept.taken == Taken::key_read)
        return host::Owned::borrow(sale_id.get());
    else if constexpr (kept.taken == Taken::to_the_minute)
        return minute_text(sale, kept.sale, where);
    else
        return host::get(sale, kept.sale, where);
}

// The sale's fields are read in the table's order (a braced list runs left to right), then the
// voided sale is made with them under its own names.
template <std::size_t... I>
void keep_voided_sale(host::Ref sale, host::Ref sale_id, host::Ref voided_sales, std::index_sequence<I...>)
{
    const std::array<host::Owned, kept_count> values{kept_value<I>(sale, sale_id)...};
    host::Owned voided = host::create(voided_sales, voided_sale_fields, {values[I].get()...});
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
host::Owned issue_credit_note(host::Ref sale, host::Ref sales)
{
    const host::Constants& c = host::consts();
    auto of = [&](const host::Name& field, HOST_WHERE) { return host::get(sale, field, where); };
    host::Owned note = host::create(sales, credit_note_fields,
        {of(Venta::modalidad).get(), of(Venta::cedula).get(), of(Venta::iva).get(), host::false_().get(),
            of(Venta::creado_por).get(), of(Venta::modificado_por).get(), c.zero.get(), c.zero.get(),
            of(Venta::factura).get(), of(Venta::fecha_factura).get(), of(Venta::eliminado_por_id).get(),
            document_kind::nota_credito.get(), of(Venta::comprobante).get(), of(Venta::fecha_comprobante).get(),
            of(Venta::retencion_iva).get(), c.zero.get(), of(Venta::generar_factura).get()});
    host::save(note);
    return note;
}

// A credit-note line gives back the line's amounts: same quantity, negated prices and discount.
void credit_line(host::Ref line, host::Ref note_id, host::Ref stock_moving_lines)
{
    const host::Constants& c = host::consts();
    auto of = [&](const host::Name& field, HOST_WHERE) { return host::get(line, field, where); };
    auto negated = [&](const host::Name& field, HOST_WHERE) {
        return host::multiply(of(field, where), c.minus_one, where);
    };
    host::Owned credited = host::create(stock_moving_lines, credit_line_fields,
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
host::Owned ventas_anulada_del(host::Ref instance, host::Ref sales, host::Ref voided_sales, host::Ref,
    host::Ref stock_moving_lines, host::Ref sale_lines, host::Ref)
{
    host::Owned sale_id = host::get(instance, Venta::id);
    host::Owned sale = host::fetch_by_key(sales, sale_id);
    host::Owned document = host::get(sale, Venta::documento);
    if (host::equals(document, document_kind::devolucion) || host::equals(document, document_kind::nota_credito))
        return host::shared(host::consts().zero);

    keep_voided_sale(sale, sale_id, voided_sales, std::make_index_sequence<kept_count>{});
    copy_voided_lines(sale_id);

    if (host::equals(document, document_kind::factura)) {
        host::Owned note = issue_credit_note(sale, sales);
        host::Owned note_id = host::get(note, Venta::id);
        host::Owned lines = host::filter(sale_lines, by_sale, sale_id);
        host::Iteration each_line(lines);
        while (host::Owned line = each_line.next()) credit_line(line, note_id, stock_moving_lines);
    }
    return host::shared(host::consts().one);
}

}  // namespace voiding
