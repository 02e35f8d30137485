#include "pricing/pricing.hpp"

namespace pricing {

host::Owned post_productos(host::Ref, host::Ref) { host::not_built("post_productos"); }

}  // namespace pricing
