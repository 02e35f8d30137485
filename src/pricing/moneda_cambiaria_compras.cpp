#include "pricing/pricing.hpp"

namespace pricing {

host::Owned moneda_cambiaria_compras(host::Ref, host::Ref) { host::not_built("moneda_cambiaria_compras"); }

}  // namespace pricing
