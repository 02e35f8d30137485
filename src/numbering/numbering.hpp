// Sales document numbering: invoices, delivery notes, credit notes and returns.
#pragma once

#include "host/ops.hpp"

namespace numbering {

host::Owned facturaN(
    host::Ref instance, host::Ref companies, host::Ref sales, host::Ref voided_sales, host::Ref sale_lines);

}  // namespace numbering
