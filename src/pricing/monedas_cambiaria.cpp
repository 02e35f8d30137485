#include "host/fields.hpp"
#include "pricing/currency.hpp"
#include "pricing/pricing.hpp"

namespace pricing {
namespace {

const host::Name decimales_mc_{"decimales_mc"};
using namespace fields;

bool is_set(const host::Record& company, const host::Name& setting, HOST_WHERE)
{
    return host::is_true(host::get(company, setting, where));
}

bool positive(const host::Record& product, const host::Name& field, HOST_WHERE)
{
    return host::greater(host::get(product, field, where), host::consts().zero, where);
}

// Prices kept in the exchange currency: the local price follows the exchange price, which
// the exchange cost and the profit percentage set when both are positive.
void exchange_cost_rule(const host::Record& product, const host::Record& company, host::Ref places, host::Ref rate)
{
    host::set(
        product, Producto::precio, host::double_product(host::get(product, Producto::precio_moneda_cambio), rate));
    if (!positive(product, Producto::costo_moneda_cambio)) {
        host::set(product, Producto::costo, host::consts().zero);
        return;
    }
    host::set(product, Producto::costo, host::multiply(host::get(product, Producto::costo_moneda_cambio), rate));
    if (!positive(product, Producto::ganancia)) return;
    price_from_cost(product, Producto::precio_moneda_cambio, Producto::costo_moneda_cambio,
        is_set(company, Empresa::ganancia_por_precio));
    // The local price comes from the exchange price as the customer sees it, at the currency's places.
    host::Owned shown = host::round_to(host::get(product, Producto::precio_moneda_cambio), places);
    host::set(product, Producto::precio, host::multiply(shown, rate));
}

// Prices kept in the local currency: the cost and the profit percentage set the local price
// when both are positive, and the exchange price always follows the local one.
void local_cost_rule(const host::Record& product, const host::Record& company, host::Ref rate)
{
    if (positive(product, Producto::costo)) {
        host::set(product, Producto::costo_moneda_cambio, host::divide(host::get(product, Producto::costo), rate));
        if (positive(product, Producto::ganancia))
            price_from_cost(product, Producto::precio, Producto::costo, is_set(company, Empresa::ganancia_por_precio));
    } else {
        host::set(product, Producto::costo_moneda_cambio, host::consts().zero);
    }
    host::set(product, Producto::precio_moneda_cambio, host::divide(host::get(product, Producto::precio), rate));
}

}  // namespace

// Completes a product's prices, costs and discount in both currencies from what was entered
// and the company's pricing settings. Sets fields only; the host stores the product.
host::Owned monedas_cambiaria(
    const host::Record& instance, const host::RecordClass& companies, const host::RecordClass& payment_types)
{
    // Through the namespace, so that a shop that rebinds it is heard.
    host::Owned places = host::call(host::global(decimales_mc_), payment_types);
    host::Record company = host::first_record(companies);
    host::Owned rate = working_rate(company);

    if (is_set(company, Empresa::ganancia_por_porcentaje)) {
        if (exchange_prices_kept(company, instance))
            exchange_cost_rule(instance, company, places, rate);
        else
            local_cost_rule(instance, company, rate);
    } else if (exchange_prices_kept(company, instance)) {
        host::set(instance, Producto::precio,
            host::double_product(host::get(instance, Producto::precio_moneda_cambio), rate));
    } else {
        host::set(instance, Producto::precio_moneda_cambio, host::divide(host::get(instance, Producto::precio), rate));
    }

    if (is_set(company, Empresa::descuento_por_porcentaje)) {
        host::Owned amount =
            host::multiply(host::get(instance, Producto::precio), host::get(instance, Producto::descuento_porcentaje));
        host::set(instance, Producto::descuento, host::divide(amount, host::consts().hundred));
    }
    return instance.share();
}

}  // namespace pricing
