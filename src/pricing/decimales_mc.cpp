#include "pricing/pricing.hpp"

namespace pricing {

host::Owned decimales_mc(host::Ref) { host::not_built("decimales_mc"); }

}  // namespace pricing
