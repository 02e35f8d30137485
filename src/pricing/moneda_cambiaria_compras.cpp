#include "host/fields.hpp"
#include "pricing/pricing.hpp"

namespace pricing {
namespace {

using namespace fields;

// Every reach for the product goes through the line's link, which hands out one product, so
// the costs set on it are the ones its save stores.
host::Record product(const host::Record& line, HOST_WHERE) { return host::link(line, purchase_line::producto, where); }

bool product_is_exempt(const host::Record& line, HOST_WHERE)
{
    return host::equals(host::get(product(line, where), Producto::exento_iva, where), host::true_(), where);
}

// (iva / 100 + 1) on the value the purchase holds, and only then a decimal: an integer rate
// goes through the host's true division as a double, and the factor keeps all its digits.
host::Owned vat_factor(const host::Record& line, HOST_WHERE)
{
    host::Owned share = host::divide(
        host::get(host::link(line, purchase_line::compra, where), Compra::iva, where), host::consts().hundred, where);
    return host::to_decimal(host::add(share, host::consts().one, where), where);
}

// The user entered the exchange-currency price with tax: the line's rate (the company's when
// the line has none) gives the gross local price, and the line's local price is net of tax
// unless the product is exempt. Answers the gross local price.
host::Owned price_from_exchange_currency(const host::Record& line, const host::Record& company)
{
    host::Owned gross;
    host::Owned line_rate = host::get(line, purchase_line::tasa);
    if (host::greater(line_rate, host::consts().zero)) {
        gross = host::multiply(host::get(line, purchase_line::precio_moneda_cambio), line_rate);
    } else {
        host::Owned company_rate = host::get(company, Empresa::valor_cambiario);
        host::set(line, purchase_line::tasa, company_rate);
        gross = host::multiply(host::get(line, purchase_line::precio_moneda_cambio), company_rate);
    }
    host::Owned gross_decimal = host::to_decimal(gross);
    host::Owned factor = vat_factor(line);
    host::Owned net = host::divide(gross_decimal, factor);
    host::set(line, purchase_line::precio, product_is_exempt(line) ? gross : net);
    return gross;
}

// The user entered the local price before tax: tax is added unless the product is exempt, and
// the exchange-currency price follows at the company's rate when that rate is usable. Answers
// the gross local price.
host::Owned price_from_local_currency(const host::Record& line, const host::Record& company)
{
    host::Owned net_decimal = host::to_decimal(host::get(line, purchase_line::precio));
    host::Owned factor = vat_factor(line);
    host::Owned gross = host::multiply(net_decimal, factor);
    if (product_is_exempt(line)) gross = host::get(line, purchase_line::precio);
    host::Owned company_rate = host::get(company, Empresa::valor_cambiario);
    if (host::greater(company_rate, host::consts().zero)) {
        host::set(line, purchase_line::precio_moneda_cambio, host::divide(gross, company_rate));
        host::set(line, purchase_line::tasa, company_rate);
    }
    return gross;
}

}  // namespace

// Completes a purchase line's prices in both currencies and its rate, copies the product's tax
// exemption onto the line, and stores what the goods cost (tax included) as the product's cost.
host::Owned moneda_cambiaria_compras(const host::Record& instance, const host::RecordClass& companies)
{
    host::Record company = host::first_record(companies);
    const bool entered_in_exchange_currency = host::truthy(host::get(company, Empresa::precio_otra_moneda))
        && host::truthy(host::get(host::link(instance, purchase_line::compra), Compra::uso_moneda_cambio));
    host::Owned gross = entered_in_exchange_currency ? price_from_exchange_currency(instance, company)
                                                     : price_from_local_currency(instance, company);

    host::set(instance, purchase_line::exento_iva, host::get(product(instance), Producto::exento_iva));
    host::set(product(instance), Producto::costo, gross);
    host::Owned exchange_cost = host::get(instance, purchase_line::precio_moneda_cambio);
    host::set(product(instance), Producto::costo_moneda_cambio, exchange_cost);
    host::save(product(instance));
    return instance.share();
}

}  // namespace pricing
