// Positional array behind the price and volume indexes of CSessionArray (and
// the search keys kept beside them). Internal: it is visible here only
// because the container holds its members by value; none of it is exported
// from the shared library.
//
// Logically it is an array: positions 0..size-1, read and written by
// position, with insertion and removal at any position shifting the entries
// after it by one. Up to kFlatMax (16384) entries of capacity it is one flat
// buffer, exactly as large as the capacity, where a short move is a plain
// block move. Above that it is a tiered vector: blocks
// of B = 2^k entries, every block full except the last, position i in block
// i / B; each block is a ring buffer with its own start, so shifting every
// entry of a block by one place is a change of that start. Moving one entry
// from position K to position P then costs O(B + |K - P| / B) instead of
// O(|K - P|), and B grows with the capacity (2 to 4 sqrt(capacity)).
//
// Capacity follows the same rule as GrowArray (exact first allocation, then
// max(n, capacity + 40), released only at size 0); blocks are allocated to
// cover it. Every allocation happens before anything changes: a failed
// allocation throws std::bad_alloc with the index as it was. Reading,
// writing, removal, relocation and insertion within the capacity allocate
// nothing.
#ifndef VOLPROFILE_DETAIL_BLOCK_INDEX_H
#define VOLPROFILE_DETAIL_BLOCK_INDEX_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "volprofile/detail/grow_array.h"

namespace volprofile {
namespace detail {

template <class T>
class BlockArray {
  static_assert(std::is_trivially_copyable<T>::value, "entries are moved as bytes");

 public:
  using value_type = T;
  static constexpr int kGrowBy = kGrowthStep;
#if defined(VOLPROFILE_SMALL_BLOCKS)
  // Test builds: tiny blocks, so that small containers already span many.
  static constexpr int kFlatMax = 3;
#else
  static constexpr int kFlatMax = 16384;
#endif

  using iterator = PositionIter<BlockArray, value_type>;
  using const_iterator = PositionIter<const BlockArray, const value_type>;

  BlockArray() noexcept = default;
  BlockArray(const BlockArray&) = delete;
  BlockArray& operator=(const BlockArray&) = delete;
  BlockArray(BlockArray&& other) noexcept { swap(other); }
  BlockArray& operator=(BlockArray&& other) noexcept {
    BlockArray(std::move(other)).swap(*this);
    return *this;
  }
  ~BlockArray() { Release(); }

  void swap(BlockArray& other) noexcept {
    std::swap(blocks_, other.blocks_);
    std::swap(table_cap_, other.table_cap_);
    std::swap(nblocks_, other.nblocks_);
    std::swap(shift_, other.shift_);
    std::swap(mask_, other.mask_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(flat_, other.flat_);
  }

  int GetSize() const noexcept { return size_; }
  int GetCapacity() const noexcept { return capacity_; }
  int GetGrowBy() const noexcept { return kGrowBy; }
  // The one buffer while the array is flat, else null.
  value_type* FlatData() noexcept { return flat_; }

  value_type& operator[](int i) noexcept {
    VOLPROFILE_ASSERT(i >= 0 && i < size_);
    return Ref(i);
  }
  const value_type& operator[](int i) const noexcept {
    VOLPROFILE_ASSERT(i >= 0 && i < size_);
    return Ref(i);
  }

  iterator begin() noexcept { return iterator(this, 0); }
  iterator end() noexcept { return iterator(this, size_); }
  const_iterator begin() const noexcept { return const_iterator(this, 0); }
  const_iterator end() const noexcept { return const_iterator(this, size_); }

  // Growth in two steps, as for GrowArray: PrepareGrowth(n) allocates what a
  // capacity for n entries needs (it may throw) without changing the entries
  // or the capacity; Commit installs it and cannot fail.
  class Growth;  // defined below the class, since it holds a BlockArray

  Growth PrepareGrowth(int n) {
    VOLPROFILE_ASSERT(n >= 0);
    Growth g;
    if (n <= capacity_) return g;
    const int capacity = GrownCapacity(capacity_, n);
    const int shift = ShiftFor(capacity);
    if (shift == shift_ && shift != kFlatShift) {
      // Blocks beyond the capacity change nothing until it is raised.
      AddBlockRoom(capacity);
    } else {
      // A new layout (flat at a new size, or blocks of a new size) is built
      // aside; its entries are copied in on commit.
      BlockArray& fresh = g.fresh_;
      fresh.shift_ = shift;
      fresh.mask_ = shift == kFlatShift ? 0x7fffffffu : (std::uint32_t{1} << shift) - 1;
      if (shift == kFlatShift) {
        fresh.blocks_ = std::allocator<Block>().allocate(1);
        fresh.table_cap_ = 1;
        fresh.capacity_ = capacity;  // Release reads it for the flat buffer
        try {
          fresh.blocks_[0] = Block{AllocEntries(static_cast<std::size_t>(capacity)), 0};
        } catch (...) {
          fresh.capacity_ = 0;
          throw;
        }
        fresh.nblocks_ = 1;
        fresh.flat_ = fresh.blocks_[0].data;
      } else {
        fresh.AddBlockRoom(capacity);
        fresh.capacity_ = capacity;
      }
      g.relayout_ = true;
    }
    g.owner_ = this;
    g.capacity_ = capacity;
    return g;
  }

  void Commit(Growth& g) noexcept {
    if (g.owner_ == nullptr) return;
    VOLPROFILE_ASSERT(g.owner_ == this);
    if (g.relayout_) {
      g.fresh_.size_ = size_;
      CopyOut(g.fresh_);
      swap(g.fresh_);
    } else {
      capacity_ = g.capacity_;
    }
    g.owner_ = nullptr;
  }

  // Capacity for at least n entries by the growth rule; entries unchanged.
  void Reserve(int n) {
    Growth g = PrepareGrowth(n);
    Commit(g);
  }

  // n == 0 releases everything; a larger size appends zero entries.
  void SetSize(int n) {
    VOLPROFILE_ASSERT(n >= 0);
    if (n == 0) {
      Release();
      return;
    }
    Reserve(n);
    for (int i = size_; i < n; ++i) Ref(i) = value_type();
    size_ = n;
  }

  // Makes this index a copy of other's entries. Throws std::bad_alloc with
  // this index unchanged.
  void Assign(const BlockArray& other) {
    if (&other == this) return;
    BlockArray fresh;
    if (other.size_ > 0) {
      fresh.Reserve(other.size_);
      fresh.size_ = other.size_;
      other.CopyOut(fresh);
    }
    swap(fresh);
  }

  void Add(value_type value) { InsertAt(size_, value); }

  // Insertion at p (0 <= p <= size): the entries from p on move up by one.
  void InsertAt(int p, value_type value) {
    VOLPROFILE_ASSERT(p >= 0 && p <= size_);
    if (size_ == std::numeric_limits<int>::max()) throw std::bad_alloc();
    Reserve(size_ + 1);
    const int n = size_++;
    MoveUp(p, n, value);
  }

  // Removal at p (0 <= p < size): the entries after p move down by one; the
  // blocks and the capacity stay.
  void RemoveAt(int p) noexcept {
    VOLPROFILE_ASSERT(p >= 0 && p < size_);
    MoveDown(p, size_ - 1, value_type());
    --size_;
  }

  // First position in [first, end) holding value, or -1; scanned a block
  // piece at a time.
  int Find(const value_type& value, int first, int end) const noexcept {
    VOLPROFILE_ASSERT(first >= 0 && end <= size_);
    int p = first;
    while (p < end) {
      const auto u = static_cast<std::uint32_t>(p);
      const Block& b = blocks_[u >> shift_];
      const std::uint32_t phys = (b.head + u) & mask_;
      // Run to the end of the block's buffer, of the block, or of the range.
      const std::uint32_t in_block = shift_ == kFlatShift ? static_cast<std::uint32_t>(end - p)
                                                          : (mask_ - (u & mask_)) + 1;
      const std::uint32_t to_wrap = shift_ == kFlatShift ? in_block : mask_ + 1 - phys;
      const int len = static_cast<int>(
          std::min({in_block, to_wrap, static_cast<std::uint32_t>(end - p)}));
      const value_type* piece = b.data + phys;
      int k = SkipUnequal(piece, len, value);
      for (; k < len; ++k) {
        if (piece[k] == value) return p + k;
      }
      p += len;
    }
    return -1;
  }

  // A count of leading entries of piece[0, len) that certainly differ from
  // value (a multiple of 16 with SSE2 for 32-bit entries, else 0).
  static int SkipUnequal(const value_type* piece, int len, const value_type& value) noexcept {
#if defined(__SSE2__)
    if constexpr (std::is_same<value_type, std::int32_t>::value) {
      const __m128i want = _mm_set1_epi32(value);
      int k = 0;
      for (; k + 16 <= len; k += 16) {
        const auto* v = reinterpret_cast<const __m128i*>(piece + k);
        const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(v), want);
        const __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128(v + 1), want);
        const __m128i c = _mm_cmpeq_epi32(_mm_loadu_si128(v + 2), want);
        const __m128i d = _mm_cmpeq_epi32(_mm_loadu_si128(v + 3), want);
        const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (_mm_movemask_epi8(any) != 0) break;
      }
      return k;
    }
#endif
    static_cast<void>(piece);
    static_cast<void>(len);
    static_cast<void>(value);
    return 0;
  }

  // Moves the entry at nFrom so that it stands where inserting it before
  // position nBefore (0..size) and then removing the old entry would put it:
  // at nBefore when nBefore <= nFrom, else at nBefore - 1. The entries in
  // between shift by one.
  void Relocate(int nFrom, int nBefore) noexcept {
    VOLPROFILE_ASSERT(nFrom >= 0 && nFrom < size_ && nBefore >= 0 && nBefore <= size_);
    const value_type entry = Ref(nFrom);
    if (flat_ != nullptr && nBefore <= nFrom && nFrom - nBefore <= 8) {
      // Short moves up, the common case of re-ranking, without a call.
      value_type* p = flat_;
      for (int i = nFrom; i > nBefore; --i) p[i] = p[i - 1];
      p[nBefore] = entry;
    } else if (nBefore <= nFrom) {
      MoveUp(nBefore, nFrom, entry);
    } else if (nBefore > nFrom + 1) {
      MoveDown(nFrom, nBefore - 1, entry);
    }
  }

 private:
  struct Block {
    value_type* data;
    std::uint32_t head;  // physical place of local position 0
  };
  static constexpr int kFlatShift = 31;

  // Block size for a capacity: flat up to kFlatMax, then the power of two
  // 2^k with 2^k <= f sqrt(c) < 2^(k+1), f = 2 (4 from 2^19 entries), at
  // least 64.
  static int ShiftFor(int capacity) noexcept {
    if (capacity <= kFlatMax) return kFlatShift;
#if defined(VOLPROFILE_SMALL_BLOCKS)
    const double target = std::sqrt(static_cast<double>(capacity)) / 2;
    int shift = 1;
#else
    // Larger blocks once the index outgrows the caches, where each block
    // a move passes costs a miss and moving entries inside one block is
    // cheap by comparison.
    const double factor = capacity >= (1 << 19) ? 4 : 2;
    const double target = factor * std::sqrt(static_cast<double>(capacity));
    int shift = 6;
#endif
    while (shift < 24 && static_cast<double>(1 << (shift + 1)) <= target) ++shift;
    return shift;
  }

  value_type& Ref(int i) const noexcept {
    if (flat_ != nullptr) return flat_[i];
    const auto u = static_cast<std::uint32_t>(i);
    const Block& b = blocks_[u >> shift_];
    return b.data[(b.head + u) & mask_];
  }
  value_type& Local(Block& b, std::uint32_t local) const noexcept {
    return b.data[(b.head + local) & mask_];
  }

  // Local positions [from, to) of a block move to [from + 1, to + 1).
  void ShiftRight(Block& b, std::uint32_t from, std::uint32_t to) const noexcept {
    if (to <= from) return;
    const std::uint32_t ps = (b.head + from) & mask_;
    const std::uint32_t pe = (b.head + to) & mask_;
    if (ps < pe && to - from > 8) {
      std::memmove(b.data + ps + 1, b.data + ps, (to - from) * sizeof(value_type));
      return;
    }
    for (std::uint32_t k = to; k > from; --k) Local(b, k) = Local(b, k - 1);
  }
  // Local positions (from, to] of a block move to [from, to).
  void ShiftLeft(Block& b, std::uint32_t from, std::uint32_t to) const noexcept {
    if (to <= from) return;
    const std::uint32_t ps = (b.head + from) & mask_;
    const std::uint32_t pe = (b.head + to) & mask_;
    if (ps < pe && to - from > 8) {
      std::memmove(b.data + ps, b.data + ps + 1, (to - from) * sizeof(value_type));
      return;
    }
    for (std::uint32_t k = from; k < to; ++k) Local(b, k) = Local(b, k + 1);
  }

  // Positions [p, k) move up by one (the entry at k is overwritten) and
  // entry goes to p; 0 <= p <= k < size.
  void MoveUp(int p, int k, value_type entry) noexcept {
    const auto up = static_cast<std::uint32_t>(p);
    const auto uk = static_cast<std::uint32_t>(k);
    const std::uint32_t bp = up >> shift_;
    const std::uint32_t bk = uk >> shift_;
    const std::uint32_t op = up & mask_;
    const std::uint32_t ok = uk & mask_;
    if (bp == bk) {
      ShiftRight(blocks_[bp], op, ok);
      Local(blocks_[bp], op) = entry;
      return;
    }
    // The last block's entries before k move up, leaving local 0 free; each
    // block between passes its last entry on to the next block's free front
    // and turns by one place, which moves all its entries up; the first block
    // passes on its last entry and moves the entries from p on.
    ShiftRight(blocks_[bk], 0, ok);
    for (std::uint32_t j = bk; j > bp + 1; --j) {
      Block& prev = blocks_[j - 1];
      const std::uint32_t last = (prev.head + mask_) & mask_;
      blocks_[j].data[blocks_[j].head] = prev.data[last];
      prev.head = last;
    }
    Block& first = blocks_[bp];
    Block& second = blocks_[bp + 1];
    second.data[second.head] = Local(first, mask_);
    ShiftRight(first, op, mask_);
    Local(first, op) = entry;
  }

  // Positions (k, t] move down by one (the entry at k is overwritten) and
  // entry goes to t; 0 <= k <= t < size.
  void MoveDown(int k, int t, value_type entry) noexcept {
    const auto uk = static_cast<std::uint32_t>(k);
    const auto ut = static_cast<std::uint32_t>(t);
    const std::uint32_t bk = uk >> shift_;
    const std::uint32_t bt = ut >> shift_;
    const std::uint32_t ok = uk & mask_;
    const std::uint32_t ot = ut & mask_;
    if (bk == bt) {
      ShiftLeft(blocks_[bk], ok, ot);
      Local(blocks_[bk], ot) = entry;
      return;
    }
    // Mirror of MoveUp: the first block frees its last place, each block
    // between hands its front entry back and turns the other way.
    ShiftLeft(blocks_[bk], ok, mask_);
    for (std::uint32_t j = bk + 1; j < bt; ++j) {
      Block& cur = blocks_[j];
      Local(blocks_[j - 1], mask_) = cur.data[cur.head];
      cur.head = (cur.head + 1) & mask_;
    }
    Block& last = blocks_[bt];
    Local(blocks_[bt - 1], mask_) = last.data[last.head];
    ShiftLeft(last, 0, ot);
    Local(last, ot) = entry;
  }

  static value_type* AllocEntries(std::size_t n) { return std::allocator<value_type>().allocate(n); }
  static void FreeEntries(value_type* p, std::size_t n) noexcept {
    std::allocator<value_type>().deallocate(p, n);
  }
  std::size_t BlockEntries() const noexcept {
    return shift_ == kFlatShift ? static_cast<std::size_t>(capacity_) : std::size_t{1} << shift_;
  }

  // Copies this index's entries, in order, into the first size_ positions of
  // to (which has room for them).
  void CopyOut(BlockArray& to) const noexcept {
    if (flat_ != nullptr && to.flat_ != nullptr) {
      if (size_ > 0) std::memcpy(to.flat_, flat_, static_cast<std::size_t>(size_) * sizeof(value_type));
      return;
    }
    for (int i = 0; i < size_; ++i) to.Ref(i) = Ref(i);
  }

  // Blocked layout: blocks (and table entries) so that the blocks cover
  // capacity; the capacity itself is left to the caller.
  void AddBlockRoom(int capacity) {
    const std::size_t per = std::size_t{1} << shift_;
    const int need = static_cast<int>((static_cast<std::size_t>(capacity) + per - 1) / per);
    if (need > table_cap_) {
      const int cap = std::max(need, 2 * table_cap_);
      Block* table = std::allocator<Block>().allocate(static_cast<std::size_t>(cap));
      std::copy(blocks_, blocks_ + nblocks_, table);
      if (blocks_ != nullptr) {
        std::allocator<Block>().deallocate(blocks_, static_cast<std::size_t>(table_cap_));
      }
      blocks_ = table;
      table_cap_ = cap;
    }
    // Blocks added one by one; on a failure those stay allocated beyond the
    // capacity (harmless, released with the rest) and the capacity is as it was.
    while (nblocks_ < need) {
      blocks_[nblocks_] = Block{AllocEntries(per), 0};
      ++nblocks_;
    }
  }

  void Release() noexcept {
    if (blocks_ != nullptr) {
      const std::size_t per = BlockEntries();
      for (int b = 0; b < nblocks_; ++b) FreeEntries(blocks_[b].data, per);
      std::allocator<Block>().deallocate(blocks_, static_cast<std::size_t>(table_cap_));
    }
    blocks_ = nullptr;
    flat_ = nullptr;
    table_cap_ = 0;
    nblocks_ = 0;
    shift_ = kFlatShift;
    mask_ = 0x7fffffffu;
    size_ = 0;
    capacity_ = 0;
  }

  Block* blocks_ = nullptr;
  value_type* flat_ = nullptr;  // the one buffer while flat, else null
  int table_cap_ = 0;  // entries allocated in blocks_
  int nblocks_ = 0;    // blocks allocated
  int shift_ = kFlatShift;
  std::uint32_t mask_ = 0x7fffffffu;
  int size_ = 0;
  int capacity_ = 0;
};

template <class T>
class BlockArray<T>::Growth {
 public:
  Growth() noexcept = default;
  // A moved-from Growth installs nothing.
  Growth(Growth&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)),
        capacity_(other.capacity_),
        relayout_(other.relayout_),
        fresh_(std::move(other.fresh_)) {}
  Growth& operator=(Growth&&) = delete;

 private:
  friend class BlockArray;
  BlockArray* owner_ = nullptr;  // null: nothing to install
  int capacity_ = 0;
  bool relayout_ = false;  // fresh_ replaces the layout; else blocks were added in place
  BlockArray fresh_;
};

// The slot numbers of the price and volume indexes.
using BlockIndex = BlockArray<std::int32_t>;

// The price fields of a bin, kept in price order beside the price index so
// that price searches read one contiguous array.
struct PriceKey {
  std::int32_t m_lLow;
  std::int32_t m_lHigh;
  std::int32_t m_lPrice;
};

}  // namespace detail
}  // namespace volprofile

#endif  // VOLPROFILE_DETAIL_BLOCK_INDEX_H
