#include "host/fields.hpp"
#include "purchase_settlement/purchase_settlement.hpp"

namespace purchase_settlement {
namespace {

using namespace fields;
namespace payment = purchase_payment_line;

}  // namespace

// Marks the purchase completed once nothing is owed on it; a zero debt is the only condition.
// Answers 1 whether or not it completed it.
host::Owned concretar_compras(const host::Record& instance)
{
    if (host::equals(host::get(host::link(instance, payment::compra), Compra::deuda), host::consts().zero)) {
        host::set(host::link(instance, payment::compra), Compra::concretada, host::true_());
        host::save(host::link(instance, payment::compra));
    }
    return host::shared(host::consts().one);
}

}  // namespace purchase_settlement
