// Growable array behind the four members of CSessionArray. Internal: it is
// visible here only because the container holds its members by value; none of
// it is exported from the shared library.
//
// Sizing rule (SetSize(n)):
//   n == 0               destroy everything, release the buffer (size = capacity = 0)
//   no buffer, n > 0     allocate exactly n elements
//   0 < n <= capacity    construct or destroy the tail; the buffer stays
//   n > capacity         reallocate to max(n, capacity + growth step), move the
//                        elements across in order, release the old buffer
// New elements are value-initialised (a zero CSession, an integer 0). The
// growth step is 40 and never changes, so appending one at a time gives
// capacities 1, 41, 81, ... Every allocation happens before anything changes:
// a failed allocation throws std::bad_alloc with the array as it was.
#ifndef VOLPROFILE_DETAIL_GROW_ARRAY_H
#define VOLPROFILE_DETAIL_GROW_ARRAY_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#if defined(VOLPROFILE_ENABLE_ASSERTS) || !defined(NDEBUG)
#  define VOLPROFILE_ASSERT(cond)                                                         \
    ((cond) ? static_cast<void>(0)                                                         \
            : ::volprofile::detail::assert_fail(#cond, __FILE__, __LINE__))
#else
#  define VOLPROFILE_ASSERT(cond) static_cast<void>(0)
#endif

namespace volprofile {
namespace detail {

[[noreturn]] inline void assert_fail(const char* what, const char* file, int line) noexcept {
  std::fprintf(stderr, "volprofile: internal check failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

template <class T>
class GrowArray {
  static_assert(std::is_nothrow_copy_constructible<T>::value,
                "elements are copied while the array grows; copying must not throw");
  static_assert(std::is_nothrow_default_constructible<T>::value,
                "new elements are default-constructed; that must not throw");

 public:
  static constexpr int kGrowBy = 40;

  GrowArray() noexcept = default;
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  GrowArray(GrowArray&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  GrowArray& operator=(GrowArray&& other) noexcept {
    GrowArray(std::move(other)).swap(*this);
    return *this;
  }
  ~GrowArray() { SetSize(0); }

  void swap(GrowArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  int GetSize() const noexcept { return size_; }
  int GetCapacity() const noexcept { return capacity_; }
  int GetGrowBy() const noexcept { return kGrowBy; }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }

  T& operator[](int i) noexcept {
    VOLPROFILE_ASSERT(i >= 0 && i < size_);
    return data_[i];
  }
  const T& operator[](int i) const noexcept {
    VOLPROFILE_ASSERT(i >= 0 && i < size_);
    return data_[i];
  }

  // Capacity for at least n elements by the growth rule above; the size and
  // the elements do not change.
  void Reserve(int n) {
    VOLPROFILE_ASSERT(n >= 0);
    if (n <= capacity_) return;
    Reallocate(data_ == nullptr ? n : GrownCapacity(n));
  }

  void SetSize(int n) {
    VOLPROFILE_ASSERT(n >= 0);
    if (n == 0) {
      std::destroy(data_, data_ + size_);
      if (data_ != nullptr) std::allocator<T>().deallocate(data_, static_cast<std::size_t>(capacity_));
      data_ = nullptr;
      size_ = 0;
      capacity_ = 0;
      return;
    }
    Reserve(n);
    if (n > size_) {
      std::uninitialized_value_construct(data_ + size_, data_ + n);
    } else {
      std::destroy(data_ + n, data_ + size_);
    }
    size_ = n;
  }

  // Size + 1 with the value stored last.
  void Add(const T& value) {
    const T copy(value);  // value may live in this array's buffer
    SetSize(NextSize());
    data_[size_ - 1] = copy;
  }

  // Insertion at p (0 <= p <= size): entries from p on move up by one in one
  // block move.
  void InsertAt(int p, const T& value) {
    VOLPROFILE_ASSERT(p >= 0 && p <= size_);
    const T copy(value);
    SetSize(NextSize());
    std::move_backward(data_ + p, data_ + size_ - 1, data_ + size_);
    data_[p] = copy;
  }

  // Removal at p (0 <= p < size): entries after p move down by one; the
  // buffer and the capacity stay.
  void RemoveAt(int p) noexcept {
    VOLPROFILE_ASSERT(p >= 0 && p < size_);
    std::move(data_ + p + 1, data_ + size_, data_ + p);
    --size_;
    std::destroy_at(data_ + size_);
  }

 private:
  int NextSize() const {
    if (size_ == std::numeric_limits<int>::max()) throw std::bad_alloc();
    return size_ + 1;
  }

  int GrownCapacity(int n) const noexcept {
    const std::int64_t stepped = static_cast<std::int64_t>(capacity_) + kGrowBy;
    const std::int64_t wanted = std::max<std::int64_t>(n, stepped);
    return static_cast<int>(std::min<std::int64_t>(wanted, std::numeric_limits<int>::max()));
  }

  void Reallocate(int new_capacity) {
    T* fresh = std::allocator<T>().allocate(static_cast<std::size_t>(new_capacity));
    std::uninitialized_copy(data_, data_ + size_, fresh);
    std::destroy(data_, data_ + size_);
    if (data_ != nullptr) std::allocator<T>().deallocate(data_, static_cast<std::size_t>(capacity_));
    data_ = fresh;
    capacity_ = new_capacity;
  }

  T* data_ = nullptr;
  int size_ = 0;
  int capacity_ = 0;
};

}  // namespace detail
}  // namespace volprofile

#endif  // VOLPROFILE_DETAIL_GROW_ARRAY_H
