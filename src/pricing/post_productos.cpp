#include "host/fields.hpp"
#include "pricing/pricing.hpp"

namespace pricing {
namespace {

using namespace fields;

const host::Keywords by_product{Precios::producto_id};

}  // namespace

// Stores every price-list entry of the product again, one after another, so that each is
// priced anew from the product as it now stands.
host::Owned post_productos(const host::Record& instance, const host::RecordClass& price_list_entries)
{
    host::Owned entries = host::filter(price_list_entries, by_product, host::get(instance, Producto::id));
    host::Iteration each(entries);
    while (host::Record entry = each.next()) host::save(entry);
    return instance.share();
}

}  // namespace pricing
