// The layout of the growable array behind the storage and the per-slot
// arrays of CSessionArray, as far as the container's members and its inline
// readers need it. Its algorithms (growth, sizing, release) are the
// library's own: they live in src/session_array/array_growth.h and are
// instantiated, once, in the library for the two element types the container
// holds, CSession and std::int32_t. A derived class of CSessionArray may call
// the public members on its protected arrays; nothing else is meant for use
// outside the library.
//
// Sizing rule (SetSize(n)):
//   n == 0               destroy everything, release the memory (size = capacity = 0)
//   nothing held, n > 0  room for exactly n elements
//   0 < n <= capacity    construct or destroy the tail; the memory stays
//   n > capacity         capacity becomes max(n, capacity + growth step)
// New elements are value-initialised (a zero CSession, an integer 0). The
// growth step is 40 and never changes, so appending one at a time gives
// capacities 1, 41, 81, ... Every allocation happens before anything changes:
// a failed allocation throws std::bad_alloc with the array as it was.
//
// Elements are addressed by position. They are held in segments of a fixed
// power-of-two size, the last one only as large as the capacity needs, so the
// memory held is the capacity itself and growing moves at most the elements
// of a partial last segment: those in full segments never move.
#ifndef VOLPROFILE_DETAIL_GROW_ARRAY_H
#define VOLPROFILE_DETAIL_GROW_ARRAY_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "volprofile/export.h"
#include "volprofile/session.h"

namespace volprofile {
namespace detail {

// The growth step of every array of the container: part of the capacities
// the container reports, so fixed rather than tuned.
constexpr int kGrowthStep = 40;

// Random-access iterator over the positions of an array-like owner, through
// its operator[].
template <class Owner, class T>
class PositionIter {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = std::remove_const_t<T>;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using pointer = T*;

  PositionIter() noexcept = default;
  PositionIter(Owner* owner, difference_type pos) noexcept : owner_(owner), pos_(pos) {}
  // Mutable to constant.
  template <class O, class U,
            std::enable_if_t<std::is_const<T>::value && !std::is_const<U>::value, int> = 0>
  PositionIter(const PositionIter<O, U>& other) noexcept  // NOLINT(google-explicit-constructor)
      : owner_(other.owner_), pos_(other.pos_) {}

  reference operator*() const noexcept { return (*owner_)[static_cast<int>(pos_)]; }
  pointer operator->() const noexcept { return &**this; }
  reference operator[](difference_type d) const noexcept {
    return (*owner_)[static_cast<int>(pos_ + d)];
  }
  PositionIter& operator++() noexcept {
    ++pos_;
    return *this;
  }
  PositionIter& operator--() noexcept {
    --pos_;
    return *this;
  }
  PositionIter operator++(int) noexcept {
    PositionIter t = *this;
    ++pos_;
    return t;
  }
  PositionIter operator--(int) noexcept {
    PositionIter t = *this;
    --pos_;
    return t;
  }
  PositionIter& operator+=(difference_type d) noexcept {
    pos_ += d;
    return *this;
  }
  PositionIter& operator-=(difference_type d) noexcept {
    pos_ -= d;
    return *this;
  }
  friend PositionIter operator+(PositionIter it, difference_type d) noexcept { return it += d; }
  friend PositionIter operator+(difference_type d, PositionIter it) noexcept { return it += d; }
  friend PositionIter operator-(PositionIter it, difference_type d) noexcept { return it -= d; }
  friend difference_type operator-(const PositionIter& a, const PositionIter& b) noexcept {
    return a.pos_ - b.pos_;
  }
  friend bool operator==(const PositionIter& a, const PositionIter& b) noexcept {
    return a.pos_ == b.pos_;
  }
  friend bool operator!=(const PositionIter& a, const PositionIter& b) noexcept {
    return a.pos_ != b.pos_;
  }
  friend bool operator<(const PositionIter& a, const PositionIter& b) noexcept {
    return a.pos_ < b.pos_;
  }
  friend bool operator>(const PositionIter& a, const PositionIter& b) noexcept {
    return a.pos_ > b.pos_;
  }
  friend bool operator<=(const PositionIter& a, const PositionIter& b) noexcept {
    return a.pos_ <= b.pos_;
  }
  friend bool operator>=(const PositionIter& a, const PositionIter& b) noexcept {
    return a.pos_ >= b.pos_;
  }

 private:
  template <class, class>
  friend class PositionIter;
  Owner* owner_ = nullptr;
  difference_type pos_ = 0;
};

template <class T>
class GrowArray {
  static_assert(std::is_nothrow_copy_constructible<T>::value,
                "elements are copied while the array grows; copying must not throw");
  static_assert(std::is_nothrow_default_constructible<T>::value,
                "new elements are default-constructed; that must not throw");

 public:
  using value_type = T;
  using iterator = PositionIter<GrowArray, T>;
  using const_iterator = PositionIter<const GrowArray, const T>;
  static constexpr int kGrowBy = kGrowthStep;

  GrowArray() noexcept = default;
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  GrowArray(GrowArray&& other) noexcept { swap(other); }
  GrowArray& operator=(GrowArray&& other) noexcept {
    GrowArray(std::move(other)).swap(*this);
    return *this;
  }
  ~GrowArray();

  void swap(GrowArray& other) noexcept {
    std::swap(segs_, other.segs_);
    std::swap(table_cap_, other.table_cap_);
    std::swap(nsegs_, other.nsegs_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  int GetSize() const noexcept { return size_; }
  int GetCapacity() const noexcept { return capacity_; }
  int GetGrowBy() const noexcept { return kGrowBy; }

  iterator begin() noexcept { return iterator(this, 0); }
  iterator end() noexcept { return iterator(this, size_); }
  const_iterator begin() const noexcept { return const_iterator(this, 0); }
  const_iterator end() const noexcept { return const_iterator(this, size_); }

  // The element at position i; 0 <= i < GetSize() is the caller's to ensure.
  T& operator[](int i) noexcept { return Ref(i); }
  const T& operator[](int i) const noexcept { return Ref(i); }

  // Sizing by the rule above. Throws std::bad_alloc, leaving the array as it was.
  void SetSize(int n);
  // Capacity for at least n elements by the growth rule; the size and the
  // elements do not change. Throws std::bad_alloc, leaving the array as it was.
  void Reserve(int n);
  // Size + 1 with the value stored last (value may be an element of this
  // array). Throws std::bad_alloc, leaving the array as it was. Within the
  // capacity it stores the value in place; the library grows the array.
  void Add(const T& value) {
    if (size_ < capacity_) {
      ::new (static_cast<void*>(&Ref(size_))) T(value);
      ++size_;
    } else {
      AddGrowing(value);
    }
  }

  // Growth in two steps, so that several arrays can grow together and a
  // failure leaves every one of them as it was: PrepareGrowth(n) allocates
  // everything a capacity for n elements needs (it may throw) and changes
  // nothing; Commit installs it and cannot fail. What a Growth holds is freed
  // unless it was committed; nothing else may touch the array in between.
  // For the library's own operations only.
  class VOLPROFILE_NO_EXPORT Growth;
  VOLPROFILE_NO_EXPORT Growth PrepareGrowth(int n);
  VOLPROFILE_NO_EXPORT void Commit(Growth& g) noexcept;

 private:
  // Bytes a segment holds at most: larger segments mean fewer segment
  // pointers and allocations, smaller ones less copying when a partial last
  // segment grows and less memory held beyond the elements.
  static constexpr std::size_t kSegmentBytes = 32768;
  // A segment holds between 2^kMinShift and 2^kMaxShift elements, whatever
  // the element size.
  static constexpr int kMinShift = 2;
  static constexpr int kMaxShift = 20;
  static constexpr int kShift = [] {
    int s = kMinShift;
    while (s < kMaxShift && (std::size_t{2} << s) * sizeof(T) <= kSegmentBytes) ++s;
    return s;
  }();
  static constexpr int kSegment = 1 << kShift;
  static constexpr int kMask = kSegment - 1;

  // Without a branch, so that searches through it can stay branch-free.
  T& Ref(int i) const noexcept { return segs_[i >> kShift][i & kMask]; }

  VOLPROFILE_NO_EXPORT static std::size_t SegmentCapacity(int j, int capacity) noexcept;
  VOLPROFILE_NO_EXPORT static int SegmentsFor(int capacity) noexcept;
  VOLPROFILE_NO_EXPORT int NextSize() const;
  void AddGrowing(const T& value);
  VOLPROFILE_NO_EXPORT void Release() noexcept;

  T** segs_ = nullptr;
  int table_cap_ = 0;  // entries allocated in segs_
  int nsegs_ = 0;      // segments allocated
  int size_ = 0;
  int capacity_ = 0;
};

// The library holds the only instantiations: a consumer's build uses these
// and compiles none of the algorithms itself.
extern template class VOLPROFILE_EXPORT GrowArray<CSession>;
extern template class VOLPROFILE_EXPORT GrowArray<std::int32_t>;

}  // namespace detail
}  // namespace volprofile

#endif  // VOLPROFILE_DETAIL_GROW_ARRAY_H
