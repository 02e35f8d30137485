// Voiding a sale, and restoring stock when a sale line or a purchase line is deleted.
#pragma once

#include "host/ops.hpp"

namespace voiding {

host::Owned ventas_anulada_del(const host::Record& instance, const host::RecordClass& sales,
    const host::RecordClass& voided_sales, const host::RecordClass& companies,
    const host::RecordClass& stock_moving_lines, const host::RecordClass& sale_lines,
    const host::RecordClass& payment_lines);
host::Owned update_stocks_del(const host::Record& instance, const host::RecordClass& special_adjustments);
host::Owned update_stocks_compra_del(const host::Record& instance, const host::RecordClass& special_adjustments);

}  // namespace voiding
