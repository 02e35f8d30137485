#include "voiding/voiding.hpp"

namespace voiding {

host::Owned ventas_anulada_del(host::Ref, host::Ref, host::Ref, host::Ref, host::Ref, host::Ref, host::Ref)
{
    host::not_built("ventas_anulada_del");
}

}  // namespace voiding
