// Voiding a sale, and restoring stock when a sale line or a purchase line is deleted.
#pragma once

#include "host/ops.hpp"

namespace voiding {

host::Owned ventas_anulada_del(host::Ref instance, host::Ref Venta, host::Ref VentaAnulada, host::Ref Empresa,
    host::Ref IngresoVenta, host::Ref DetalleVenta, host::Ref DetallePago);
host::Owned update_stocks_del(host::Ref instance, host::Ref DetalleAjusteEspecial);
host::Owned update_stocks_compra_del(host::Ref instance, host::Ref DetalleAjusteEspecial);

}  // namespace voiding
