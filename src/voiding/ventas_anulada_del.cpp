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

// Where a field of a record made here takes its value from: the record it is made from (the
// sale, or the sale's line) or a value fixed in advance.
enum class From {
    field,             // the source record's field, as it is
    minute_of_field,   // the source record's date field, as minute_text keeps it
    negated_field,     // the source record's field, negated
    given,             // the value the caller holds: the sale's id, the credit note's id
    no,                // false
    zero,              // 0
    credit_note_kind,  // the document kind "Nota_Credito"
};

struct Filled {
    const host::Name& field;  // the new record's field
    From from;
    const host::Name* source = nullptr;  // the source record's field, for the first three
};

constexpr Filled copied(const host::Name& field, const host::Name& source) { return {field, From::field, &source}; }
constexpr Filled minute_of(const host::Name& field, const host::Name& source)
{
    return {field, From::minute_of_field, &source};
}
constexpr Filled negated(const host::Name& field, const host::Name& source)
{
    return {field, From::negated_field, &source};
}
constexpr Filled fixed(const host::Name& field, From value) { return {field, value}; }

// What the voided sale keeps of the sale, under its id (read already from the record being
// deleted).
constexpr Filled voided_sale[] = {
    fixed(VentaAnulada::id, From::given),
    minute_of(VentaAnulada::fecha_venta, Venta::fecha_venta),
    minute_of(VentaAnulada::fecha_modificado, Venta::fecha_modificado),
    minute_of(VentaAnulada::fecha_factura, Venta::fecha_factura),
    copied(VentaAnulada::modalidad, Venta::modalidad),
    copied(VentaAnulada::cedula, Venta::cedula),
    copied(VentaAnulada::iva, Venta::iva),
    copied(VentaAnulada::concretada, Venta::concretada),
    copied(VentaAnulada::creado_por, Venta::creado_por),
    copied(VentaAnulada::modificado_por, Venta::modificado_por),
    copied(VentaAnulada::corr_factura, Venta::corr_factura),
    copied(VentaAnulada::serie_factura, Venta::serie_factura),
    copied(VentaAnulada::factura, Venta::factura),
    copied(VentaAnulada::anulado_por_id, Venta::eliminado_por_id),
    copied(VentaAnulada::vuelto, Venta::vuelto),
    copied(VentaAnulada::retencion_iva, Venta::retencion_iva),
    copied(VentaAnulada::comprobante, Venta::comprobante),
    copied(VentaAnulada::corr_control, Venta::corr_control),
    copied(VentaAnulada::serie_control, Venta::serie_control),
    copied(VentaAnulada::nro_control, Venta::nro_control),
    copied(VentaAnulada::fecha_comprobante, Venta::fecha_comprobante),
    copied(VentaAnulada::generar_factura, Venta::generar_factura),
    copied(VentaAnulada::generar_nota_entrega, Venta::generar_nota_entrega),
    copied(VentaAnulada::fecha_nota_entrega, Venta::fecha_nota_entrega),
    copied(VentaAnulada::nota_entrega, Venta::nota_entrega),
    copied(VentaAnulada::corr_nota_entrega, Venta::corr_nota_entrega),
    copied(VentaAnulada::documento1, Venta::documento1),
};

// The credit note starts unsettled and unnumbered; it remembers the invoice it voids.
constexpr Filled credit_note[] = {
    copied(Venta::modalidad, Venta::modalidad),
    copied(Venta::cedula, Venta::cedula),
    copied(Venta::iva, Venta::iva),
    fixed(Venta::concretada, From::no),
    copied(Venta::creado_por, Venta::creado_por),
    copied(Venta::modificado_por, Venta::modificado_por),
    fixed(Venta::corr_factura, From::zero),
    fixed(Venta::serie_factura, From::zero),
    copied(Venta::factura_anulada, Venta::factura),
    copied(Venta::fecha_factura, Venta::fecha_factura),
    copied(Venta::eliminado_por_id, Venta::eliminado_por_id),
    fixed(Venta::documento, From::credit_note_kind),
    copied(Venta::comprobante, Venta::comprobante),
    copied(Venta::fecha_comprobante, Venta::fecha_comprobante),
    copied(Venta::retencion_iva, Venta::retencion_iva),
    fixed(Venta::vuelto, From::zero),
    copied(Venta::generar_factura, Venta::generar_factura),
};

// A credit-note line, on the credit note (given), gives back the line's amounts: same quantity,
// negated prices and discount.
constexpr Filled credit_line[] = {
    fixed(IngresoVenta::venta_id, From::given),
    copied(IngresoVenta::categoria, DetalleVenta::categoria),
    copied(IngresoVenta::producto, DetalleVenta::producto),
    copied(IngresoVenta::cantidad, DetalleVenta::cantidad),
    negated(IngresoVenta::precio, DetalleVenta::precio),
    negated(IngresoVenta::precio_moneda_cambio, DetalleVenta::precio_moneda_cambio),
    copied(IngresoVenta::rcv, DetalleVenta::rcv),
    copied(IngresoVenta::exento_iva, DetalleVenta::exento_iva),
    negated(IngresoVenta::descuento, DetalleVenta::descuento),
    copied(IngresoVenta::cantidad_fact, DetalleVenta::cantidad_fact),
};

template <const auto& table, std::size_t... I>
host::Keywords keywords_of(std::index_sequence<I...>)
{
    return host::Keywords{table[I].field...};
}

// A table's fields as the keywords of the record's creation, in the table's order.
template <const auto& table>
const host::Keywords fields_of = keywords_of<table>(std::make_index_sequence<std::size(table)>{});

const host::Keywords by_sale{DetalleVenta::venta_id};

// A sale date as the voided sale keeps it: local time to the minute, as text. A date the sale
// never had stays without a value; converting it would stamp the current time on it.
host::Owned minute_text(const host::Record& sale, const host::Name& field, HOST_WHERE)
{
    host::Owned moment = host::get(sale, field, where);
    if (host::is_none(moment)) return moment;
    return host::strftime(host::localtime(moment, where), minute_format, where);
}

// The value of the table's field I, the source chosen at compile time.
template <const auto& table, std::size_t I>
host::Owned value_of(const host::Record& source, host::Ref given, HOST_WHERE)
{
    constexpr const Filled& filled = table[I];
    if constexpr (filled.from == From::field)
        return host::get(source, *filled.source, where);
    else if constexpr (filled.from == From::minute_of_field)
        return minute_text(source, *filled.source, where);
    else if constexpr (filled.from == From::negated_field)
        return host::multiply(host::get(source, *filled.source, where), host::consts().minus_one, where);
    else if constexpr (filled.from == From::given)
        return host::Owned::borrow(given.get());
    else if constexpr (filled.from == From::no)
        return host::false_();
    else if constexpr (filled.from == From::zero)
        return host::shared(host::consts().zero);
    else
        return host::Owned::borrow(document_kind::nota_credito.get());
}

template <const auto& table, std::size_t... I>
host::Record make_from(const host::RecordClass& record_class, const host::Record& source, host::Ref given,
    std::index_sequence<I...>, HOST_WHERE)
{
    // A braced list runs left to right: the source record is read in the table's order.
    const std::array<host::Owned, sizeof...(I)> values{value_of<table, I>(source, given, where)...};
    host::Record made = host::create(record_class, fields_of<table>, {values[I].get()...}, where);
    host::save(made, where);
    return made;
}

// Makes and saves a record of `record_class` with the table's fields, filled from `source`
// and `given`.
template <const auto& table>
host::Record make_from(const host::RecordClass& record_class, const host::Record& source, host::Ref given, HOST_WHERE)
{
    return make_from<table>(record_class, source, given, std::make_index_sequence<std::size(table)>{}, where);
}

// Straight table-to-table copies: the voided rows need none of the shop's per-record saving.
void copy_voided_lines(host::Ref sale_id)
{
    host::with_cursor([&](host::Ref cursor) {
        host::execute(cursor, copy_lines, {sale_id.get()});
        host::execute(cursor, copy_children, {sale_id.get()});
    });
}

}  // namespace

// Keeps a sale that is being deleted aside as a voided sale under its id, with its lines, and
// issues a credit note when it was invoiced. Returns and credit notes are never voided (0).
host::Owned ventas_anulada_del(const host::Record& instance, const host::RecordClass& sales,
    const host::RecordClass& voided_sales, const host::RecordClass&, const host::RecordClass& stock_moving_lines,
    const host::RecordClass& sale_lines, const host::RecordClass&)
{
    host::Owned sale_id = host::get(instance, Venta::id);
    host::Record sale = host::fetch_by_key(sales, sale_id);
    host::Owned document = host::get(sale, Venta::documento);
    if (host::equals(document, document_kind::devolucion) || host::equals(document, document_kind::nota_credito))
        return host::shared(host::consts().zero);

    make_from<voided_sale>(voided_sales, sale, sale_id);
    copy_voided_lines(sale_id);

    if (host::equals(document, document_kind::factura)) {
        host::Record note = make_from<credit_note>(sales, sale, host::none());
        host::Owned note_id = host::get(note, Venta::id);
        host::Owned lines = host::filter(sale_lines, by_sale, sale_id);
        host::Iteration each_line(lines);
        while (host::Record line = each_line.next()) make_from<credit_line>(stock_moving_lines, line, note_id);
    }
    return host::shared(host::consts().one);
}

}  // namespace voiding
