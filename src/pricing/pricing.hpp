// Prices in two currencies: exchange-currency places, products, purchase lines, price-list
// entries and quotation lines.
#pragma once

#include "host/ops.hpp"

namespace pricing {

host::Owned decimales_mc(host::Ref payment_types);
host::Owned monedas_cambiaria(host::Ref instance, host::Ref companies, host::Ref payment_types);
host::Owned moneda_cambiaria_compras(host::Ref instance, host::Ref companies);
host::Owned precios_productos(host::Ref instance, host::Ref companies);
host::Owned post_productos(host::Ref instance, host::Ref price_list_entries);
host::Owned precio_cotizas(host::Ref instance, host::Ref companies);

}  // namespace pricing
