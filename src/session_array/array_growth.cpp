// The only instantiations of GrowArray: storage of bins and the per-slot
// flags. Exported, so that a derived class of CSessionArray built outside the
// library can size its protected arrays.
#include "session_array/array_growth.h"

#include <cstdint>

#include "volprofile/session.h"

namespace volprofile {
namespace detail {

template class GrowArray<CSession>;
template class GrowArray<std::int32_t>;

}  // namespace detail
}  // namespace volprofile
