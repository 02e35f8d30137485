// Prices in two currencies: exchange-currency places, products, purchase lines, price-list
// entries and quotation lines.
#pragma once

#include "host/ops.hpp"

namespace pricing {

host::Owned decimales_mc(const host::RecordClass& payment_types);
host::Owned monedas_cambiaria(
    const host::Record& instance, const host::RecordClass& companies, const host::RecordClass& payment_types);
host::Owned moneda_cambiaria_compras(const host::Record& instance, const host::RecordClass& companies);
host::Owned precios_productos(const host::Record& instance, const host::RecordClass& companies);
host::Owned post_productos(const host::Record& instance, const host::RecordClass& price_list_entries);
host::Owned precio_cotizas(const host::Record& instance, const host::RecordClass& companies);

}  // namespace pricing
