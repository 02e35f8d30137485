#include "host/fields.hpp"
#include "pricing/currency.hpp"
#include "pricing/pricing.hpp"

namespace pricing {
namespace {

using namespace fields;

// Sets the entry's `price` a percentage below (action 1) or above its product's `price`; an
// entry without a positive percentage keeps the price it has.
void price_from_product(const host::Record& entry, const host::Name& price)
{
    const auto& c = host::consts();
    if (!host::greater(host::get(entry, Precios::porcentaje), c.zero)) return;
    bool lowers = host::equals(host::get(entry, Precios::accion), c.one);
    // The product is read afresh through the link for each use of its price.
    host::Owned base = host::get(host::link(entry, Precios::producto), price);
    host::Owned again = host::get(host::link(entry, Precios::producto), price);
    host::Owned change = host::multiply(again, host::divide(host::get(entry, Precios::porcentaje), c.hundred));
    host::set(entry, price, lowers ? host::subtract(base, change) : host::add(base, change));
}

}  // namespace

// Prices a price-list entry in both currencies from its product's price in the currency the
// company keeps prices in. Sets fields only; the host stores the entry.
host::Owned precios_productos(const host::Record& instance, const host::RecordClass& companies)
{
    host::Record company = host::first_record(companies);
    host::Owned rate = working_rate(company);

    // The entry's product is reached for its opt-out only once the company keeps exchange prices.
    if (company_keeps_exchange_prices(company)
        && takes_part_in_exchange_prices(host::link(instance, Precios::producto))) {
        price_from_product(instance, Precios::precio_moneda_cambio);
        host::set(
            instance, Precios::precio, host::double_product(host::get(instance, Precios::precio_moneda_cambio), rate));
    } else {
        price_from_product(instance, Precios::precio);
        host::set(instance, Precios::precio_moneda_cambio, host::divide(host::get(instance, Precios::precio), rate));
    }
    return instance.share();
}

}  // namespace pricing
