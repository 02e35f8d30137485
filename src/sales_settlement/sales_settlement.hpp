// Sales settlement: applying a payment line to its sale, and completing paid sales.
#pragma once

#include "host/ops.hpp"

namespace sales_settlement {

host::Owned pagos_ventas(host::Ref instance, host::Ref companies);
host::Owned concretar_ventas(host::Ref instance, host::Ref companies);

}  // namespace sales_settlement
