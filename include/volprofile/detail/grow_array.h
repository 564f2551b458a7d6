// Growable array behind the storage and the per-slot arrays of CSessionArray.
// Internal: it is visible here only because the container holds its members
// by value; none of it is exported from the shared library.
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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#if defined(VOLPROFILE_ENABLE_ASSERTS) || !defined(NDEBUG)
#define VOLPROFILE_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : ::volprofile::detail::assert_fail(#cond, __FILE__, __LINE__))
#else
#define VOLPROFILE_ASSERT(cond) static_cast<void>(0)
#endif

namespace volprofile {
namespace detail {

[[noreturn]] inline void assert_fail(const char* what, const char* file, int line) noexcept {
  std::fprintf(stderr, "volprofile: internal check failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

// The growth step of every array of the container (part of the capacities
// the container reports, so fixed rather than tuned), and the capacity an
// array of the given capacity grows to when it must hold n elements:
// exactly n when it holds nothing yet, else max(n, capacity + step).
constexpr int kGrowthStep = 40;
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
  ~GrowArray() { SetSize(0); }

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

  T& operator[](int i) noexcept {
    VOLPROFILE_ASSERT(i >= 0 && i < size_);
    return Ref(i);
  }
  const T& operator[](int i) const noexcept {
    VOLPROFILE_ASSERT(i >= 0 && i < size_);
    return Ref(i);
  }

  // Growth in two steps, so that several arrays can grow together and a
  // failure leaves every one of them as it was: PrepareGrowth(n) allocates
  // everything a capacity for n elements needs (it may throw) and changes
  // nothing; Commit installs it and cannot fail. What a Growth holds is freed
  // unless it was committed; nothing else may touch the array in between.
  class Growth {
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

  Growth PrepareGrowth(int n) {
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

  void Commit(Growth& g) noexcept {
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

  // Capacity for at least n elements by the growth rule above; the size and
  // the elements do not change.
  void Reserve(int n) {
    Growth g = PrepareGrowth(n);
    Commit(g);
  }

  void SetSize(int n) {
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

  // Size + 1 with the value stored last.
  void Add(const T& value) {
    // value may live in this array's storage, which SetSize may move.
    const T copy(value);  // NOLINT(performance-unnecessary-copy-initialization)
    SetSize(NextSize());
    Ref(size_ - 1) = copy;
  }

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

  // Elements allocated for segment j of an array of the given capacity.
  static std::size_t SegmentCapacity(int j, int capacity) noexcept {
    const int begin = j << kShift;
    return static_cast<std::size_t>(std::min(kSegment, capacity - begin));
  }
  static int SegmentsFor(int capacity) noexcept {
    return static_cast<int>((static_cast<std::int64_t>(capacity) + kMask) >> kShift);
  }

  int NextSize() const {
    if (size_ == std::numeric_limits<int>::max()) throw std::bad_alloc();
    return size_ + 1;
  }

  void Release() noexcept {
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

  T** segs_ = nullptr;
  int table_cap_ = 0;  // entries allocated in segs_
  int nsegs_ = 0;      // segments allocated
  int size_ = 0;
  int capacity_ = 0;
};

}  // namespace detail
}  // namespace volprofile

#endif  // VOLPROFILE_DETAIL_GROW_ARRAY_H
