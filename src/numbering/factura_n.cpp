#include "numbering/numbering.hpp"

namespace numbering {

host::Owned facturaN(host::Ref, host::Ref, host::Ref, host::Ref, host::Ref) { host::not_built("facturaN"); }

}  // namespace numbering
