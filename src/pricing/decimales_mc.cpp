#include "host/fields.hpp"
#include "pricing/pricing.hpp"

namespace pricing {
namespace {

using namespace fields;

const host::Name does_not_exist{"DoesNotExist"};
const host::Keywords by_exchange_currency{Tipo_Pago::moneda_cambio};

}  // namespace

// The decimal places of the exchange currency: those of the first payment type flagged as the
// exchange currency, or 2 when there is none.
host::Owned decimales_mc(const host::RecordClass& payment_types)
{
    host::Owned places = host::shared(host::consts().two);
    try {
        host::Owned exchange_types = host::filter(payment_types, by_exchange_currency, host::true_());
        if (host::truthy(exchange_types)) places = host::get(host::first_of(exchange_types), Tipo_Pago::decimales);
    } catch (const host::Failure&) {
        // A payment type that vanished between the query and the read leaves the default.
        if (!host::clear_if_instance(payment_types, does_not_exist)) throw;
    }
    return places;
}

}  // namespace pricing
