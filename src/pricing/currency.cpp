#include "pricing/currency.hpp"
#include "host/fields.hpp"

namespace pricing {
namespace {

using namespace fields;

}  // namespace

host::Owned working_rate(const host::Record& company, host::Where where)
{
    host::Owned rate = host::get(company, Empresa::valor_cambiario, where);
    if (host::less(rate, host::consts().one, where)) return host::shared(host::consts().one);
    return rate;
}

bool company_keeps_exchange_prices(const host::Record& company, host::Where where)
{
    return host::is_true(host::get(company, Empresa::precio_otra_moneda, where));
}

bool takes_part_in_exchange_prices(const host::Record& product, host::Where where)
{
    return host::is_false(host::get(product, Producto::omitir_moneda_cambio, where));
}

bool exchange_prices_kept(const host::Record& company, const host::Record& product, host::Where where)
{
    return company_keeps_exchange_prices(company, where) && takes_part_in_exchange_prices(product, where);
}

void price_from_cost(const host::Record& product, const host::Name& price, const host::Name& cost, bool margin)
{
    const auto& c = host::consts();
    if (margin) {
        if (host::less(host::get(product, Producto::ganancia), c.hundred)) {
            host::Owned share =
                host::divide(host::subtract(c.hundred, host::get(product, Producto::ganancia)), c.hundred);
            host::set(product, price, host::divide(host::get(product, cost), share));
        } else {
            host::set(product, price, c.zero);
            host::set(product, Producto::ganancia, c.zero);
        }
        return;
    }
    host::Owned profit =
        host::divide(host::multiply(host::get(product, cost), host::get(product, Producto::ganancia)), c.hundred);
    host::set(product, price, host::add(host::get(product, cost), profit));
}

}  // namespace pricing
