// Sales document numbering: invoices, delivery notes, credit notes and returns.
#pragma once

#include "host/ops.hpp"

namespace numbering {

host::Owned facturaN(
    host::Ref instance, host::Ref Empresa, host::Ref Venta, host::Ref VentaAnulada, host::Ref DetalleVenta);

}  // namespace numbering
