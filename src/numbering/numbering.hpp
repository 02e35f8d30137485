// Sales document numbering: invoices, delivery notes, credit notes and returns.
#pragma once

#include "host/ops.hpp"

namespace numbering {

host::Owned facturaN(const host::Record& instance, const host::RecordClass& companies, const host::RecordClass& sales,
    const host::RecordClass& voided_sales, const host::RecordClass& sale_lines);

}  // namespace numbering
