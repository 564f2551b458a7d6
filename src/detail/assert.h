// The library's internal consistency checks. They are on in builds without
// NDEBUG and in builds with VOLPROFILE_ENABLE_ASSERTS (the CMake option
// VOLPROFILE_ASSERTS, which the test presets turn on); a failed check prints
// what failed and where, and aborts. Only the library's sources and its
// white-box tests include this header, so how a consumer compiles changes
// nothing in what the library checks.
#ifndef VOLPROFILE_SRC_DETAIL_ASSERT_H
#define VOLPROFILE_SRC_DETAIL_ASSERT_H

#include <cstdio>
#include <cstdlib>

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

}  // namespace detail
}  // namespace volprofile

#endif  // VOLPROFILE_SRC_DETAIL_ASSERT_H
