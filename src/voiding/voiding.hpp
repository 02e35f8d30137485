// Voiding a sale, and restoring stock when a sale line or a purchase line is deleted.
#pragma once

#include "host/ops.hpp"

namespace voiding {

host::Owned ventas_anulada_del(host::Ref instance, host::Ref sales, host::Ref voided_sales, host::Ref companies,
    host::Ref stock_moving_lines, host::Ref sale_lines, host::Ref payment_lines);
host::Owned update_stocks_del(host::Ref instance, host::Ref special_adjustments);
host::Owned update_stocks_compra_del(host::Ref instance, host::Ref special_adjustments);

}  // namespace voiding
