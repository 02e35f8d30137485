#include "sales_settlement/sales_settlement.hpp"

namespace sales_settlement {

host::Owned pagos_ventas(host::Ref, host::Ref) { host::not_built("pagos_ventas"); }

}  // namespace sales_settlement
