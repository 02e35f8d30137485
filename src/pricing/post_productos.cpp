#include "pricing/pricing.hpp"

namespace pricing {
namespace {

const host::Name id{"id"};
const host::Keywords producto_id{"producto_id"};

}  // namespace

// Stores every price-list entry of the product again, one after another, so that each is
// priced anew from the product as it now stands.
host::Owned post_productos(host::Ref instance, host::Ref Precios)
{
    host::Owned entries = host::filter(Precios, producto_id, host::get(instance, id));
    host::Iteration each(entries);
    while (host::Owned entry = each.next()) host::save(entry);
    return host::Owned::borrow(instance.get());
}

}  // namespace pricing
