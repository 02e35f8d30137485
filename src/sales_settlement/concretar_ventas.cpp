#include "host/fields.hpp"
#include "sales_settlement/sales_settlement.hpp"

namespace sales_settlement {
namespace {

using namespace fields;

// Every test reads the sale afresh through the record's link, as the host hands it out.
host::Owned sale_field(const host::Record& instance, const host::Name& field, HOST_WHERE)
{
    return host::get(host::link(instance, DetallePago::venta, where), field, where);
}

}  // namespace

// Marks the sale completed once nothing is owed on it, unless the company completes sales by
// hand or the sale is a credit note or a return. Answers 1 whether or not it completed it.
host::Owned concretar_ventas(const host::Record& instance, const host::RecordClass& companies)
{
    host::Record company = host::first_record(companies);
    if (host::equals(sale_field(instance, Venta::deuda), host::consts().zero)
        && !host::truthy(host::get(company, Empresa::concretar_venta_manual))
        && host::not_equals(sale_field(instance, Venta::documento), document_kind::nota_credito)
        && host::not_equals(sale_field(instance, Venta::documento), document_kind::devolucion)) {
        host::set(host::link(instance, DetallePago::venta), Venta::concretada, host::true_());
        host::save(host::link(instance, DetallePago::venta));
    }
    return host::shared(host::consts().one);
}

}  // namespace sales_settlement
