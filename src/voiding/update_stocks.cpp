#include "voiding/voiding.hpp"

namespace voiding {

host::Owned update_stocks_del(host::Ref, host::Ref) { host::not_built("update_stocks_del"); }
host::Owned update_stocks_compra_del(host::Ref, host::Ref) { host::not_built("update_stocks_compra_del"); }

}  // namespace voiding
