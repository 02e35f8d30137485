#include "host/fields.hpp"
#include "pricing/pricing.hpp"

namespace pricing {
namespace {

using namespace fields;

host::Owned product_field(const host::Record& line, const host::Name& field, HOST_WHERE)
{
    return host::get(host::link(line, quotation_line::producto, where), field, where);
}

// Nothing to sell: no quantity, no price, no discount.
void mark_unavailable(const host::Record& line, host::Ref quantity)
{
    host::set(line, quotation_line::cantidad, quantity);
    host::set(line, quotation_line::precio, host::consts().zero);
    host::set(line, quotation_line::descuento, host::consts().zero);
}

}  // namespace

// Prices a quotation line from its product at the company's current rate. A blocked product
// is marked with quantity -1; a tracked product out of stock is quoted at 0 with quantity 0.
host::Owned precio_cotizas(const host::Record& instance, const host::RecordClass& companies)
{
    if (host::equals(product_field(instance, Producto::bloqueado), host::true_())) {
        mark_unavailable(instance, host::consts().minus_one);
        return instance.share();
    }
    host::Record company = host::first_record(companies);
    host::set(instance, quotation_line::precio, product_field(instance, Producto::precio));
    host::set(instance, quotation_line::precio_moneda_cambio, product_field(instance, Producto::precio_moneda_cambio));
    host::set(instance, quotation_line::tasa, host::get(company, Empresa::valor_cambiario));
    host::Owned discount =
        host::multiply(product_field(instance, Producto::descuento), host::get(instance, quotation_line::cantidad));
    host::set(instance, quotation_line::descuento, discount);
    host::set(instance, quotation_line::exento_iva, product_field(instance, Producto::exento_iva));
    if (host::less(product_field(instance, Producto::stock), host::consts().zero)
        && host::equals(product_field(instance, Producto::mueve_stock), host::true_()))
        mark_unavailable(instance, host::consts().zero);
    return instance.share();
}

}  // namespace pricing
