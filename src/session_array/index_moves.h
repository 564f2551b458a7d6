// Private helper shared by re-ranking and absorption.
#ifndef VOLPROFILE_SRC_INDEX_MOVES_H
#define VOLPROFILE_SRC_INDEX_MOVES_H

#include <algorithm>
#include <cstdint>

namespace volprofile {
namespace detail {

// Moves the entry at position nFrom so that it stands where inserting it
// before position nBefore (0..n) and then removing the old entry would put it:
// at nBefore when nBefore <= nFrom, else at nBefore - 1. Only the entries in
// between shift, by one; nothing is allocated.
inline void RelocateEntry(std::int32_t* idx, int nFrom, int nBefore) noexcept {
  const std::int32_t entry = idx[nFrom];
  if (nBefore <= nFrom) {
    std::move_backward(idx + nBefore, idx + nFrom, idx + nFrom + 1);
    idx[nBefore] = entry;
  } else if (nBefore > nFrom + 1) {
    std::move(idx + nFrom + 1, idx + nBefore, idx + nFrom);
    idx[nBefore - 1] = entry;
  }
}

}  // namespace detail
}  // namespace volprofile

#endif  // VOLPROFILE_SRC_INDEX_MOVES_H
