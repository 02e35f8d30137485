#include "pricing/pricing.hpp"

namespace pricing {

host::Owned monedas_cambiaria(host::Ref, host::Ref, host::Ref) { host::not_built("monedas_cambiaria"); }

}  // namespace pricing
