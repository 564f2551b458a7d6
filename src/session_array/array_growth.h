// The algorithms of GrowArray (layout and sizing rule in
// include/volprofile/detail/grow_array.h) and the growth rule the container's
// arrays and indexes share. Included by the library's sources that grow an
// array through PrepareGrowth and Commit or compute capacities; the
// instantiations for CSession and std::int32_t are in array_growth.cpp.
#ifndef VOLPROFILE_SRC_ARRAY_GROWTH_H
#define VOLPROFILE_SRC_ARRAY_GROWTH_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "detail/assert.h"
#include "volprofile/detail/grow_array.h"

namespace volprofile {
namespace detail {

// The capacity an array of the given capacity grows to when it must hold n
// elements: exactly n when it holds nothing yet, else max(n, capacity + step).
inline int GrownCapacity(int capacity, int n) noexcept {
  if (capacity == 0) return n;
  const std::int64_t stepped = static_cast<std::int64_t>(capacity) + kGrowthStep;
  const std::int64_t wanted = std::max<std::int64_t>(n, stepped);
  return static_cast<int>(std::min<std::int64_t>(wanted, std::numeric_limits<int>::max()));
}

// The capacity that adding elements one at a time until there are n reaches
// from the given capacity: what the rule above gives at every step. Room
// reserved for many additions at once uses it, so that the capacities
// afterwards are those of adding them one by one.
inline int StepwiseCapacity(int capacity, int n) noexcept {
  if (n <= capacity) return capacity;
  std::int64_t c = capacity == 0 ? 1 : capacity;  // the first element allocates exactly one
  if (n > c) c += (std::int64_t{n} - c + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
  return static_cast<int>(std::min<std::int64_t>(c, std::numeric_limits<int>::max()));
}

template <class T>
class GrowArray<T>::Growth {
 public:
  Growth() noexcept = default;
  Growth(Growth&& other) noexcept { *this = std::move(other); }
  Growth& operator=(Growth&& other) noexcept {
    std::swap(owner_, other.owner_);
    std::swap(table_, other.table_);
    std::swap(table_cap_, other.table_cap_);
    std::swap(last_, other.last_);
    std::swap(first_new_, other.first_new_);
    std::swap(done_, other.done_);
    std::swap(need_, other.need_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  Growth(const Growth&) = delete;
  Growth& operator=(const Growth&) = delete;
  ~Growth() {
    if (owner_ == nullptr) return;
    for (int j = first_new_; j < done_; ++j) {
      std::allocator<T>().deallocate(table_[j], SegmentCapacity(j, capacity_));
    }
    if (last_ != nullptr) {
      std::allocator<T>().deallocate(last_, SegmentCapacity(first_new_ - 1, capacity_));
    }
    if (table_ != owner_->segs_) {
      std::allocator<T*>().deallocate(table_, static_cast<std::size_t>(table_cap_));
    }
  }

 private:
  friend class GrowArray;
  GrowArray* owner_ = nullptr;  // null: nothing to install
  T** table_ = nullptr;         // the segment table to install (may be the owner's)
  int table_cap_ = 0;
  T* last_ = nullptr;  // replaces a partial last segment, or null
  int first_new_ = 0;  // table_[first_new_, done_) are allocated here
  int done_ = 0;
  int need_ = 0;  // segments of the new capacity
  int capacity_ = 0;
};

template <class T>
GrowArray<T>::~GrowArray() {
  Release();
}

template <class T>
typename GrowArray<T>::Growth GrowArray<T>::PrepareGrowth(int n) {
  VOLPROFILE_ASSERT(n >= 0);
  Growth g;
  if (n <= capacity_) return g;
  const int capacity = GrownCapacity(capacity_, n);
  const int need = SegmentsFor(capacity);
  g.capacity_ = capacity;
  g.need_ = need;
  g.table_ = segs_;
  g.table_cap_ = table_cap_;
  g.first_new_ = g.done_ = nsegs_;
  if (need > table_cap_) {
    const int table_cap = std::max(need, 2 * table_cap_);
    g.table_ = std::allocator<T*>().allocate(static_cast<std::size_t>(table_cap));
    g.table_cap_ = table_cap;
    std::copy(segs_, segs_ + nsegs_, g.table_);
  }
  g.owner_ = this;  // from here on the Growth frees what it holds
  // A partial last segment is replaced by a larger one.
  if (nsegs_ > 0 && SegmentCapacity(nsegs_ - 1, capacity_) < kSegment) {
    g.last_ = std::allocator<T>().allocate(SegmentCapacity(nsegs_ - 1, capacity));
  }
  // New segments go into table places beyond the ones in use.
  for (; g.done_ < need; ++g.done_) {
    g.table_[g.done_] = std::allocator<T>().allocate(SegmentCapacity(g.done_, capacity));
  }
  return g;
}

template <class T>
void GrowArray<T>::Commit(Growth& g) noexcept {
  if (g.owner_ == nullptr) return;
  VOLPROFILE_ASSERT(g.owner_ == this && g.first_new_ == nsegs_);
  if (g.last_ != nullptr) {
    const int j = nsegs_ - 1;
    T* const old_last = segs_[j];
    const int live = std::max(0, std::min(size_, capacity_) - (j << kShift));
    std::uninitialized_copy(old_last, old_last + live, g.last_);
    std::destroy(old_last, old_last + live);
    std::allocator<T>().deallocate(old_last, SegmentCapacity(j, capacity_));
    g.table_[j] = g.last_;
  }
  if (g.table_ != segs_) {
    if (segs_ != nullptr)
      std::allocator<T*>().deallocate(segs_, static_cast<std::size_t>(table_cap_));
    segs_ = g.table_;
    table_cap_ = g.table_cap_;
  }
  nsegs_ = g.need_;
  capacity_ = g.capacity_;
  g.owner_ = nullptr;
}

template <class T>
void GrowArray<T>::Reserve(int n) {
  Growth g = PrepareGrowth(n);
  Commit(g);
}

template <class T>
void GrowArray<T>::SetSize(int n) {
  VOLPROFILE_ASSERT(n >= 0);
  if (n == 0) {
    Release();
    return;
  }
  Reserve(n);
  for (int i = size_; i < n; ++i) ::new (static_cast<void*>(&Ref(i))) T();
  for (int i = n; i < size_; ++i) Ref(i).~T();
  size_ = n;
}

template <class T>
void GrowArray<T>::AddGrowing(const T& value) {
  // value may live in this array's storage, which SetSize may move.
  const T copy(value);  // NOLINT(performance-unnecessary-copy-initialization)
  SetSize(NextSize());
  Ref(size_ - 1) = copy;
}

// Elements allocated for segment j of an array of the given capacity.
template <class T>
std::size_t GrowArray<T>::SegmentCapacity(int j, int capacity) noexcept {
  const int begin = j << kShift;
  return static_cast<std::size_t>(std::min(kSegment, capacity - begin));
}

template <class T>
int GrowArray<T>::SegmentsFor(int capacity) noexcept {
  return static_cast<int>((static_cast<std::int64_t>(capacity) + kMask) >> kShift);
}

template <class T>
int GrowArray<T>::NextSize() const {
  if (size_ == std::numeric_limits<int>::max()) throw std::bad_alloc();
  return size_ + 1;
}

template <class T>
void GrowArray<T>::Release() noexcept {
  for (int i = 0; i < size_; ++i) Ref(i).~T();
  for (int j = 0; j < nsegs_; ++j)
    std::allocator<T>().deallocate(segs_[j], SegmentCapacity(j, capacity_));
  if (segs_ != nullptr)
    std::allocator<T*>().deallocate(segs_, static_cast<std::size_t>(table_cap_));
  segs_ = nullptr;
  table_cap_ = 0;
  nsegs_ = 0;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace detail
}  // namespace volprofile

#endif  // VOLPROFILE_SRC_ARRAY_GROWTH_H
