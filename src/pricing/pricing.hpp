// Prices in two currencies: exchange-currency places, products, purchase lines, price-list
// entries and quotation lines.
#pragma once

#include "host/ops.hpp"

namespace pricing {

host::Owned decimales_mc(host::Ref Tipo_Pago);
host::Owned monedas_cambiaria(host::Ref instance, host::Ref Empresa, host::Ref Tipo_Pago);
host::Owned moneda_cambiaria_compras(host::Ref instance, host::Ref Empresa);
host::Owned precios_productos(host::Ref instance, host::Ref Empresa);
host::Owned post_productos(host::Ref instance, host::Ref Precios);
host::Owned precio_cotizas(host::Ref instance, host::Ref Empresa);

}  // namespace pricing
