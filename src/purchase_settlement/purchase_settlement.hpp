// Purchase settlement: applying a payment line to its purchase, and completing paid purchases.
#pragma once

#include "host/ops.hpp"

namespace purchase_settlement {

host::Owned pagos_compras(const host::Record& instance, const host::RecordClass& companies);
host::Owned concretar_compras(const host::Record& instance);

}  // namespace purchase_settlement
