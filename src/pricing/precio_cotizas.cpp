#include "pricing/pricing.hpp"

namespace pricing {
namespace {

const host::Name producto{"producto"};
const host::Name bloqueado{"bloqueado"};
const host::Name cantidad{"cantidad"};
const host::Name precio{"precio"};
const host::Name precio_moneda_cambio{"precio_moneda_cambio"};
const host::Name tasa{"tasa"};
const host::Name descuento{"descuento"};
const host::Name exento_iva{"exento_iva"};
const host::Name stock{"stock"};
const host::Name mueve_stock{"mueve_stock"};
const host::Name valor_cambiario{"valor_cambiario"};

host::Owned product_field(host::Ref line, const host::Name& field, HOST_WHERE)
{
    return host::get(host::get(line, producto, where), field, where);
}

// Nothing to sell: no quantity, no price, no discount.
void mark_unavailable(host::Ref line, host::Ref quantity)
{
    host::set(line, cantidad, quantity);
    host::set(line, precio, host::consts().zero);
    host::set(line, descuento, host::consts().zero);
}

}  // namespace

// Prices a quotation line from its product at the company's current rate. A blocked product
// is marked with quantity -1; a tracked product out of stock is quoted at 0 with quantity 0.
host::Owned precio_cotizas(host::Ref instance, host::Ref Empresa)
{
    if (host::equals(product_field(instance, bloqueado), Py_True)) {
        mark_unavailable(instance, host::consts().minus_one);
        return host::Owned::borrow(instance.get());
    }
    host::Owned company = host::first_record(Empresa);
    host::set(instance, precio, product_field(instance, precio));
    host::set(instance, precio_moneda_cambio, product_field(instance, precio_moneda_cambio));
    host::set(instance, tasa, host::get(company, valor_cambiario));
    host::set(instance, descuento, host::multiply(product_field(instance, descuento), host::get(instance, cantidad)));
    host::set(instance, exento_iva, product_field(instance, exento_iva));
    if (host::less(product_field(instance, stock), host::consts().zero)
        && host::equals(product_field(instance, mueve_stock), Py_True))
        mark_unavailable(instance, host::consts().zero);
    return host::Owned::borrow(instance.get());
}

}  // namespace pricing
