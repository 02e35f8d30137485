/*
 * Defines the pricing entry points as stubs that pass their own name to host::not_built and
 * compute nothing. Linking them beside the working definitions would define each function twice.
 */
#include "pricing/pricing.hpp"

namespace pricing {

host::Owned decimales_mc(host::Ref) { host::not_built("decimales_mc"); }
host::Owned monedas_cambiaria(host::Ref, host::Ref, host::Ref) { host::not_built("monedas_cambiaria"); }
host::Owned moneda_cambiaria_compras(host::Ref, host::Ref) { host::not_built("moneda_cambiaria_compras"); }
host::Owned precios_productos(host::Ref, host::Ref) { host::not_built("precios_productos"); }
host::Owned post_productos(host::Ref, host::Ref) { host::not_built("post_productos"); }
host::Owned precio_cotizas(host::Ref, host::Ref) { host::not_built("precio_cotizas"); }

}  // namespace pricing
