#include "purchase_settlement/purchase_settlement.hpp"

namespace purchase_settlement {

host::Owned concretar_compras(host::Ref) { host::not_built("concretar_compras"); }

}  // namespace purchase_settlement
