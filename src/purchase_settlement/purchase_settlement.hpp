// Purchase settlement: applying a payment line to its purchase, and completing paid purchases.
#pragma once

#include "host/ops.hpp"

namespace purchase_settlement {

host::Owned pagos_compras(host::Ref instance, host::Ref companies);
host::Owned concretar_compras(host::Ref instance);

}  // namespace purchase_settlement
