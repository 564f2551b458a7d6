// Securing room in several arrays of the container at once.
#ifndef VOLPROFILE_SRC_ROOM_H
#define VOLPROFILE_SRC_ROOM_H

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace volprofile {
namespace detail {

template <class Arrays, std::size_t... I>
void ReserveTogether(const Arrays& arrays, const int* sizes, std::index_sequence<I...>) {
  std::tuple<typename std::remove_reference_t<std::tuple_element_t<I, Arrays>>::Growth...> growths{
      std::get<I>(arrays).PrepareGrowth(sizes[I])...};
  (std::get<I>(arrays).Commit(std::get<I>(growths)), ...);
}

// Room for sizes[i] elements in array i: every allocation is made before the
// first array changes, so std::bad_alloc leaves every array, capacity
// included, as it was.
template <class... Arrays>
void ReserveTogether(const std::tuple<Arrays&...>& arrays, const int (&sizes)[sizeof...(Arrays)]) {
  ReserveTogether(arrays, sizes, std::index_sequence_for<Arrays...>{});
}

}  // namespace detail
}  // namespace volprofile

#endif  // VOLPROFILE_SRC_ROOM_H
