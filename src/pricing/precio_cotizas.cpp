#include "pricing/pricing.hpp"

namespace pricing {

host::Owned precio_cotizas(host::Ref, host::Ref) { host::not_built("precio_cotizas"); }

}  // namespace pricing
