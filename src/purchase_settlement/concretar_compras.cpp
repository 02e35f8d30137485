#include "purchase_settlement/purchase_settlement.hpp"

namespace purchase_settlement {
namespace {

const host::Name compra{"compra"};
const host::Name deuda{"deuda"};
const host::Name concretada{"concretada"};

}  // namespace

// Marks the purchase completed once nothing is owed on it; a zero debt is the only condition.
// Answers 1 whether or not it completed it.
host::Owned concretar_compras(host::Ref instance)
{
    if (host::equals(host::get(host::get(instance, compra), deuda), host::consts().zero)) {
        host::set(host::get(instance, compra), concretada, Py_True);
        host::save(host::get(instance, compra));
    }
    return host::shared(host::consts().one);
}

}  // namespace purchase_settlement
