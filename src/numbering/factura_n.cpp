#include "numbering/numbering.hpp"

namespace numbering {
namespace {

using host::Owned;
using host::Ref;

// Company settings.
const host::Name nro_factura_manual{"nro_factura_manual"};
const host::Name inicio_factura{"inicio_factura"};
const host::Name inicio_nota_credito{"inicio_nota_credito"};

// Sale fields.
const host::Name id{"id"};
const host::Name generar_factura{"generar_factura"};
const host::Name generar_nota_entrega{"generar_nota_entrega"};
const host::Name documento{"documento"};
const host::Name documento1{"documento1"};
const host::Name factura{"factura"};
const host::Name serie_factura{"serie_factura"};
const host::Name corr_factura{"corr_factura"};
const host::Name fecha_factura{"fecha_factura"};
const host::Name nota_entrega{"nota_entrega"};
const host::Name corr_nota_entrega{"corr_nota_entrega"};
const host::Name fecha_nota_entrega{"fecha_nota_entrega"};
const host::Name nota_credito{"nota_credito"};
const host::Name serie_nota_credito{"serie_nota_credito"};
const host::Name corr_nota_credito{"corr_nota_credito"};
const host::Name devolucion{"devolucion"};
const host::Name corr_devolucion{"corr_devolucion"};

// Sale-line fields.
const host::Name cantidad_real{"cantidad_real"};
const host::Name cantidad_fact{"cantidad_fact"};
const host::Name cantidad_nota{"cantidad_nota"};

// Document kinds and the texts of a document number.
const host::Name kind_sale{"Venta"};
const host::Name kind_invoice{"Factura"};
const host::Name kind_delivery_note{"Nota_Entrega"};
const host::Name kind_credit_note{"Nota_Credito"};
const host::Name kind_return{"Devolucion"};
const host::Name empty_text{""};
const host::Name none_text{"None"};
const host::Name pad_character{"0"};
const host::Name separator{"-"};

const host::Keywords by_invoice_series{"serie_factura"};
const host::Keywords by_credit_note_series{"serie_nota_credito"};
const host::Keywords by_sale{"venta_id"};
const host::Keywords n_fv{"n_fv"};
const host::Keywords n_fa{"n_fa"};
const host::Keywords n_nev{"n_nev"};
const host::Keywords n_nea{"n_nea"};

// A series field as the company stores it; the empty text means no series at all.
Owned series_value(Ref company, const host::Name& field)
{
    Owned series = host::get(company, field);
    if (host::equals(series, empty_text)) return host::none();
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
Owned padded_number(Ref counter)
{
    Owned counter_text = host::text(counter);
    Py_ssize_t pad_count = 6 - host::length(counter_text);
    if (pad_count > 0) return host::concat(host::repeat(pad_character, pad_count), counter_text);
    return Owned::borrow(counter.get());
}

// The number printed on an invoice or credit note: "series-000124", or the bare padded number
// when the company has no series. The series is tested whole, so that a series such as "-X"
// still carries the counter instead of giving every document the same number.
Owned document_number(Ref counter, Ref series_field, Ref series)
{
    Owned number_text = host::text(padded_number(counter));
    Owned series_text = host::text(series_field);
    if (host::equals(series_text, none_text) || host::equals(series_text, empty_text)) return number_text;
    return host::concat(host::concat(series, separator), number_text);
}

bool is_blank(Ref number)
{
    return host::equals(number, empty_text) || host::equals(number, host::none());
}

// Copies each line's actual quantity into `quantity_field`, saving every line before the next.
void record_line_quantities(Ref sale, Ref DetalleVenta, const host::Name& quantity_field)
{
    host::Iteration lines(host::filter(DetalleVenta, by_sale, host::get(sale, id)));
    while (Owned line = lines.next()) {
        host::set(line, quantity_field, host::get(line, cantidad_real));
        host::save(line);
    }
}

// The next invoice counter of the series: above every live and voided invoice of it, or the
// company's first counter while the series has none.
Owned next_invoice_counter(Ref company, Ref series, Ref Venta, Ref VentaAnulada)
{
    Owned live_max = maximum_or_zero(host::filter(Venta, by_invoice_series, series), n_fv, corr_factura);
    Owned voided_max =
        maximum_or_zero(host::filter(VentaAnulada, by_invoice_series, series), n_fa, corr_factura);
    if (host::greater(live_max, voided_max)) return host::add(live_max, host::consts().one);
    if (host::equals(voided_max, host::consts().zero)) return host::get(company, inicio_factura);
    return host::add(voided_max, host::consts().one);
}

void number_invoice(Ref sale, Ref company, Ref Venta, Ref VentaAnulada, Ref DetalleVenta)
{
    host::set(sale, documento, kind_invoice);
    Owned series = series_value(company, serie_factura);
    Owned counter = next_invoice_counter(company, series, Venta, VentaAnulada);
    host::set(sale, corr_factura, counter);
    host::set(sale, serie_factura, series);
    host::set(sale, factura, document_number(counter, host::get(company, serie_factura), series));
    host::set(sale, fecha_factura, host::today());
    host::save(sale);
    record_line_quantities(sale, DetalleVenta, cantidad_fact);
}

// Invoice numbers entered by hand: a sale with a number becomes an invoice as it is; one
// without gives up its invoice request.
void confirm_invoice(Ref sale, Ref DetalleVenta)
{
    Owned number = host::get(sale, factura);
    if (host::not_equals(number, empty_text) && host::not_equals(number, host::none())) {
        host::set(sale, documento, kind_invoice);
        host::save(sale);
        record_line_quantities(sale, DetalleVenta, cantidad_fact);
    } else {
        host::set(sale, generar_factura, host::false_());
        host::save(sale);
    }
}

void invoice_section(Ref sale, Ref company, Ref Venta, Ref VentaAnulada, Ref DetalleVenta)
{
    bool automatic = host::equals(host::get(company, nro_factura_manual), host::false_());
    if (!host::truthy(host::get(sale, generar_factura)) || !host::equals(host::get(sale, documento), kind_sale)) return;
    if (automatic)
        number_invoice(sale, company, Venta, VentaAnulada, DetalleVenta);
    else
        confirm_invoice(sale, DetalleVenta);
}

// Delivery notes run across all sales and voided sales, with no series.
void delivery_note_section(Ref sale, Ref Venta, Ref VentaAnulada, Ref DetalleVenta)
{
    if (!host::truthy(host::get(sale, generar_nota_entrega)) || !host::equals(host::get(sale, documento1), kind_sale))
        return;
    host::set(sale, documento1, kind_delivery_note);
    Owned live_max = maximum_or_zero(host::all_records(Venta), n_nev, corr_nota_entrega);
    Owned voided_max = maximum_or_zero(host::all_records(VentaAnulada), n_nea, corr_nota_entrega);
    Owned counter = host::add(host::greater(live_max, voided_max) ? live_max : voided_max, host::consts().one);
    host::set(sale, corr_nota_entrega, counter);
    host::set(sale, nota_entrega, counter);
    host::set(sale, fecha_nota_entrega, host::today());
    host::save(sale);
    record_line_quantities(sale, DetalleVenta, cantidad_nota);
}

// Credit notes run per credit-note series, over live sales only.
void credit_note_section(Ref sale, Ref company, Ref Venta)
{
    if (!host::truthy(host::get(sale, generar_factura)) || !host::equals(host::get(sale, documento), kind_credit_note)
        || !is_blank(host::get(sale, nota_credito)))
        return;
    Owned series = series_value(company, serie_nota_credito);
    Owned greatest = host::maximum(host::filter(Venta, by_credit_note_series, series), n_fv, corr_nota_credito);
    Owned counter = host::is_none(greatest) ? host::get(company, inicio_nota_credito)
                                            : host::add(greatest, host::consts().one);
    host::set(sale, corr_nota_credito, counter);
    host::set(sale, serie_nota_credito, series);
    host::set(sale, nota_credito, document_number(counter, host::get(company, serie_nota_credito), series));
    host::save(sale);
}

// Returns run across all sales and carry the padded number without a series.
void return_section(Ref sale, Ref Venta)
{
    if (!host::equals(host::get(sale, documento), kind_return) || !is_blank(host::get(sale, devolucion))) return;
    Owned greatest = host::maximum(host::all_records(Venta), n_fv, corr_devolucion);
    Owned counter = host::is_none(greatest) ? host::shared(host::consts().one)
                                            : host::add(greatest, host::consts().one);
    host::set(sale, corr_devolucion, counter);
    host::set(sale, devolucion, padded_number(counter));
    host::save(sale);
}

}  // namespace

// Gives the sale its invoice, delivery-note, credit-note and return numbers, each only when the
// sale asks for it. Every section rewrites the field that selected it before saving, so the
// save hook that runs again for this sale finds nothing left to number.
Owned facturaN(Ref instance, Ref Empresa, Ref Venta, Ref VentaAnulada, Ref DetalleVenta)
{
    Owned company = host::first_record(Empresa);
    invoice_section(instance, company, Venta, VentaAnulada, DetalleVenta);
    delivery_note_section(instance, Venta, VentaAnulada, DetalleVenta);
    credit_note_section(instance, company, Venta);
    return_section(instance, Venta);
    return host::shared(host::consts().one);
}

}  // namespace numbering
