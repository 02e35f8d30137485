#include "purchase_settlement/purchase_settlement.hpp"

namespace purchase_settlement {

host::Owned pagos_compras(host::Ref, host::Ref) { host::not_built("pagos_compras"); }

}  // namespace purchase_settlement
