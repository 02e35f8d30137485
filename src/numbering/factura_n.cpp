#include "host/fields.hpp"
#include "numbering/numbering.hpp"

namespace numbering {
namespace {

using namespace fields;

using host::Owned;
using host::Record;
using host::RecordClass;
using host::Ref;

// The texts of a document number.
const host::Name empty_text{""};
const host::Name none_text{"None"};
const host::Name pad_character{"0"};
const host::Name separator{"-"};

const host::Keywords by_invoice_series{Venta::serie_factura};
const host::Keywords by_credit_note_series{Venta::serie_nota_credito};
const host::Keywords by_sale{DetalleVenta::venta_id};
const host::Keywords n_fv{"n_fv"};
const host::Keywords n_fa{"n_fa"};
const host::Keywords n_nev{"n_nev"};
const host::Keywords n_nea{"n_nea"};

// A series field as the company stores it; the empty text means no series at all.
Owned series_value(const Record& company, const host::Name& field, HOST_WHERE)
{
    Owned series = host::get(company, field, where);
    if (host::equals(series, empty_text, where)) return host::none();
    return series;
}

// The greatest counter of a query, or 0 when no record of it has one.
Owned maximum_or_zero(Ref query, const host::Keywords& keyword, const host::Name& field, HOST_WHERE)
{
    Owned greatest = host::maximum(query, keyword, field, where);
    if (host::is_none(greatest)) return host::shared(host::consts().zero);
    return greatest;
}

// The counter zero-filled to six characters; a counter of six or more characters is kept as it is.
Owned padded_number(Ref counter, HOST_WHERE)
{
    Owned counter_text = host::text(counter, where);
    Py_ssize_t pad_count = 6 - host::length(counter_text, where);
    if (pad_count > 0) return host::concat(host::repeat(pad_character, pad_count, where), counter_text, where);
    return Owned::borrow(counter.get());
}

// The number printed on an invoice or credit note: "series-000124", or the bare padded number
// when the company has no series. The series is tested whole, so that a series such as "-X"
// still carries the counter instead of giving every document the same number.
Owned document_number(Ref counter, Ref series_field, Ref series, HOST_WHERE)
{
    Owned number_text = host::text(padded_number(counter, where), where);
    Owned series_text = host::text(series_field, where);
    if (host::equals(series_text, none_text, where) || host::equals(series_text, empty_text, where)) return number_text;
    return host::concat(host::concat(series, separator, where), number_text, where);
}

bool is_blank(Ref number, HOST_WHERE)
{
    return host::equals(number, empty_text, where) || host::equals(number, host::none(), where);
}

// Copies each line's actual quantity into `quantity_field`, saving every line before the next.
void record_line_quantities(const Record& sale, const RecordClass& sale_lines, const host::Name& quantity_field)
{
    host::Iteration lines(host::filter(sale_lines, by_sale, host::get(sale, Venta::id)));
    while (Record line = lines.next()) {
        host::set(line, quantity_field, host::get(line, DetalleVenta::cantidad_real));
        host::save(line);
    }
}

// The next invoice counter of the series: above every live and voided invoice of it, or the
// company's first counter while the series has none.
Owned next_invoice_counter(
    const Record& company, Ref series, const RecordClass& sales, const RecordClass& voided_sales, HOST_WHERE)
{
    Owned live_max =
        maximum_or_zero(host::filter(sales, by_invoice_series, series, where), n_fv, Venta::corr_factura, where);
    Owned voided_max = maximum_or_zero(
        host::filter(voided_sales, by_invoice_series, series, where), n_fa, VentaAnulada::corr_factura, where);
    if (host::greater(live_max, voided_max, where)) return host::add(live_max, host::consts().one, where);
    if (host::equals(voided_max, host::consts().zero, where)) return host::get(company, Empresa::inicio_factura, where);
    return host::add(voided_max, host::consts().one, where);
}

void number_invoice(const Record& sale, const Record& company, const RecordClass& sales,
    const RecordClass& voided_sales, const RecordClass& sale_lines)
{
    host::set(sale, Venta::documento, document_kind::factura);
    Owned series = series_value(company, Empresa::serie_factura);
    Owned counter = next_invoice_counter(company, series, sales, voided_sales);
    host::set(sale, Venta::corr_factura, counter);
    host::set(sale, Venta::serie_factura, series);
    host::set(sale, Venta::factura, document_number(counter, host::get(company, Empresa::serie_factura), series));
    host::set(sale, Venta::fecha_factura, host::today());
    host::save(sale);
    record_line_quantities(sale, sale_lines, DetalleVenta::cantidad_fact);
}

// Invoice numbers entered by hand: a sale with a number becomes an invoice as it is; one
// without gives up its invoice request.
void confirm_invoice(const Record& sale, const RecordClass& sale_lines)
{
    Owned number = host::get(sale, Venta::factura);
    if (host::not_equals(number, empty_text) && host::not_equals(number, host::none())) {
        host::set(sale, Venta::documento, document_kind::factura);
        host::save(sale);
        record_line_quantities(sale, sale_lines, DetalleVenta::cantidad_fact);
    } else {
        host::set(sale, Venta::generar_factura, host::false_());
        host::save(sale);
    }
}

void invoice_section(const Record& sale, const Record& company, const RecordClass& sales,
    const RecordClass& voided_sales, const RecordClass& sale_lines)
{
    bool automatic = host::equals(host::get(company, Empresa::nro_factura_manual), host::false_());
    if (!host::truthy(host::get(sale, Venta::generar_factura))
        || !host::equals(host::get(sale, Venta::documento), document_kind::venta))
        return;
    if (automatic)
        number_invoice(sale, company, sales, voided_sales, sale_lines);
    else
        confirm_invoice(sale, sale_lines);
}

// Delivery notes run across all sales and voided sales, with no series.
void delivery_note_section(
    const Record& sale, const RecordClass& sales, const RecordClass& voided_sales, const RecordClass& sale_lines)
{
    if (!host::truthy(host::get(sale, Venta::generar_nota_entrega))
        || !host::equals(host::get(sale, Venta::documento1), document_kind::venta))
        return;
    host::set(sale, Venta::documento1, document_kind::nota_entrega);
    Owned live_max = maximum_or_zero(host::all_records(sales), n_nev, Venta::corr_nota_entrega);
    Owned voided_max = maximum_or_zero(host::all_records(voided_sales), n_nea, VentaAnulada::corr_nota_entrega);
    Owned counter = host::add(host::greater(live_max, voided_max) ? live_max : voided_max, host::consts().one);
    host::set(sale, Venta::corr_nota_entrega, counter);
    host::set(sale, Venta::nota_entrega, counter);
    host::set(sale, Venta::fecha_nota_entrega, host::today());
    host::save(sale);
    record_line_quantities(sale, sale_lines, DetalleVenta::cantidad_nota);
}

// Credit notes run per credit-note series, over live sales only.
void credit_note_section(const Record& sale, const Record& company, const RecordClass& sales)
{
    if (!host::truthy(host::get(sale, Venta::generar_factura))
        || !host::equals(host::get(sale, Venta::documento), document_kind::nota_credito)
        || !is_blank(host::get(sale, Venta::nota_credito)))
        return;
    Owned series = series_value(company, Empresa::serie_nota_credito);
    Owned greatest = host::maximum(host::filter(sales, by_credit_note_series, series), n_fv, Venta::corr_nota_credito);
    Owned counter = host::is_none(greatest) ? host::get(company, Empresa::inicio_nota_credito)
                                            : host::add(greatest, host::consts().one);
    host::set(sale, Venta::corr_nota_credito, counter);
    host::set(sale, Venta::serie_nota_credito, series);
    host::set(
        sale, Venta::nota_credito, document_number(counter, host::get(company, Empresa::serie_nota_credito), series));
    host::save(sale);
}

// Returns run across all sales and carry the padded number without a series.
void return_section(const Record& sale, const RecordClass& sales)
{
    if (!host::equals(host::get(sale, Venta::documento), document_kind::devolucion)
        || !is_blank(host::get(sale, Venta::devolucion)))
        return;
    Owned greatest = host::maximum(host::all_records(sales), n_fv, Venta::corr_devolucion);
    Owned counter =
        host::is_none(greatest) ? host::shared(host::consts().one) : host::add(greatest, host::consts().one);
    host::set(sale, Venta::corr_devolucion, counter);
    host::set(sale, Venta::devolucion, padded_number(counter));
    host::save(sale);
}

}  // namespace

// Gives the sale its invoice, delivery-note, credit-note and return numbers, each only when the
// sale asks for it. Every section rewrites the field that selected it before saving, so the
// save hook that runs again for this sale finds nothing left to number.
Owned facturaN(const Record& instance, const RecordClass& companies, const RecordClass& sales,
    const RecordClass& voided_sales, const RecordClass& sale_lines)
{
    Record company = host::first_record(companies);
    invoice_section(instance, company, sales, voided_sales, sale_lines);
    delivery_note_section(instance, sales, voided_sales, sale_lines);
    credit_note_section(instance, company, sales);
    return_section(instance, sales);
    return host::shared(host::consts().one);
}

}  // namespace numbering
