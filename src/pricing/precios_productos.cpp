#include "pricing/pricing.hpp"

namespace pricing {

host::Owned precios_productos(host::Ref, host::Ref) { host::not_built("precios_productos"); }

}  // namespace pricing
