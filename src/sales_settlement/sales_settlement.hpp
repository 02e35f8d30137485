// Sales settlement: applying a payment line to its sale, and completing paid sales.
#pragma once

#include "host/ops.hpp"

namespace sales_settlement {

host::Owned pagos_ventas(const host::Record& instance, const host::RecordClass& companies);
host::Owned concretar_ventas(const host::Record& instance, const host::RecordClass& companies);

}  // namespace sales_settlement
