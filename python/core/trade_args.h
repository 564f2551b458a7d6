// What the bindings of the command's own code over arrays of trades
// (footprint.cpp, tpo.cpp, timed.cpp) share: the tz=, session= and row_size=
// arguments checked in the command's words, and the columns they return.
// Private to the extension.
#ifndef VOLPROFILE_PYTHON_CORE_TRADE_ARGS_H_
#define VOLPROFILE_PYTHON_CORE_TRADE_ARGS_H_

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "periods.h"
#include "time_parse.h"

namespace volprofile_py {

namespace py = pybind11;

// An array of n values, to be filled.
template <class T>
py::array_t<T> ArrayOfSize(std::size_t n) {
  return py::array_t<T>(static_cast<py::ssize_t>(n));
}

// The column of get(item) for each of items, in their order.
template <class T, class Items, class Get>
py::array_t<T> ColumnOf(const Items& items, const Get& get) {
  py::array_t<T> out = ArrayOfSize<T>(items.size());
  T* at = out.mutable_data();
  for (const auto& item : items) *at++ = static_cast<T>(get(item));
  return out;
}

// tz= as --tz reads it; ValueError "tz: ..." otherwise.
inline vpcli::Zone ZoneArg(const std::string& tz) {
  try {
    return vpcli::Zone::Locate(tz);
  } catch (const std::runtime_error& e) {
    throw py::value_error(std::string("tz: ") + e.what());
  }
}

// session= as --session reads it (None: every trade); ValueError otherwise.
inline std::optional<vpcli::SessionWindow> SessionArg(const std::optional<std::string>& session) {
  if (!session) return std::nullopt;
  std::optional<vpcli::SessionWindow> window = vpcli::ParseSession(*session);
  if (!window)
    throw py::value_error("session: '" + *session +
                          "' is not HH:MM-HH:MM with two different times");
  return window;
}

// row_size= of the footprint and the letter profile: a width of rows.
inline void CheckRowSize(std::int64_t row_size) {
  if (row_size < 1) throw py::value_error("row_size must be a positive number of price units");
}

}  // namespace volprofile_py

#endif  // VOLPROFILE_PYTHON_CORE_TRADE_ARGS_H_
