// Prices given as decimals. price_scale=K, a power of ten from 1 to 10^9,
// reads a price in units of 1/K exactly or not at all:
//   - an integer is multiplied by K;
//   - a float must be the nearest float of exactly one multiple of 1/K, which
//     is then the decimal the user wrote (0.29 is 29 at K = 100, 10000.005 is
//     refused): the check is exact, with no tolerance;
//   - a Decimal or a Fraction must be such a multiple itself.
// Every result must lie in the range of the argument (32 bits for a price).
// Without a scale, prices are whole numbers of price units and floats are
// refused with a hint at price_scale. The single-price calls, add_ticks and
// volprofile.dask (through _price_column) all read prices here.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "binding.h"

namespace volprofile_py {

py::handle g_npFloat32;

namespace {

constexpr std::int64_t kMaxScale = 1000000000;

const char* const kScaleHint =
    "give price_scale=K to read decimal prices exactly in units of 1/K (price_scale=100 "
    "for cents)";

enum class Scaled { ok, not_finite, too_many_decimals, ambiguous, out_of_range, not_number };

// True when n / k (both exact integers in a double) rounds to x. IEEE
// division rounds correctly, so for doubles the test is one division.
bool RoundsTo(double x, double n, double k) noexcept { return n / k == x; }

// For floats: the reals that round to x lie between the midpoints to its two
// neighbours (a midpoint itself goes to the one of even significand). A
// midpoint has at most 25 significant bits and k = 2^d * 5^d adds at most 21
// more, so midpoint * k is exact in a double and the comparisons are exact.
bool RoundsTo(float x, double n, double k) noexcept {
  const float below = std::nextafter(x, -std::numeric_limits<float>::infinity());
  const float above = std::nextafter(x, std::numeric_limits<float>::infinity());
  const double lo = (static_cast<double>(x) + static_cast<double>(below)) / 2 * k;
  const double hi = (static_cast<double>(x) + static_cast<double>(above)) / 2 * k;
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const bool even = (bits & 1U) == 0;
  return (lo < n || (lo == n && even)) && (n < hi || (n == hi && even));
}

// x in units of 1/k, as the unique multiple of 1/k whose nearest F is x. The
// candidate is the nearest integer to x * k; when any multiple rounds to x,
// it or a neighbour does, and a neighbour that also rounds to x means F is
// too coarse at this size to tell the prices of scale k apart (never for
// doubles in the 32-bit range, where a double is finer than 1/k).
template <class F>
Scaled ScaleFloat(F x, std::int64_t k, double lo, double hi, std::int64_t& out) noexcept {
  if (!std::isfinite(x)) return Scaled::not_finite;
  const auto dk = static_cast<double>(k);
  const double c = std::nearbyint(static_cast<double>(x) * dk);
  if (!(c >= lo && c <= hi)) return Scaled::out_of_range;
  if (!RoundsTo(x, c, dk)) return Scaled::too_many_decimals;
  if (RoundsTo(x, c - 1, dk) || RoundsTo(x, c + 1, dk)) return Scaled::ambiguous;
  out = static_cast<std::int64_t>(c);
  return Scaled::ok;
}

// A Python integer within [lo, hi]; compared as Python integers, so it never
// overflows.
Scaled InRange(const py::int_& units, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  if (units < py::int_(lo) || units > py::int_(hi)) return Scaled::out_of_range;
  out = units.cast<std::int64_t>();
  return Scaled::ok;
}

bool IsInstanceOf(py::handle obj, const char* module, const char* name) {
  const py::object type = py::module_::import(module).attr(name);
  const int is = PyObject_IsInstance(obj.ptr(), type.ptr());
  if (is < 0) PyErr_Clear();
  return is == 1;
}

// One Python object at scale k > 0.
Scaled ScaleObject(py::handle item, std::int64_t k, std::int64_t lo, std::int64_t hi,
                   std::int64_t& out) {
  if (PyFloat_Check(item.ptr())) {  // numpy.float64 too
    return ScaleFloat(PyFloat_AsDouble(item.ptr()), k, static_cast<double>(lo),
                      static_cast<double>(hi), out);
  }
  if (g_npFloat32 && PyObject_IsInstance(item.ptr(), g_npFloat32.ptr()) == 1) {
    return ScaleFloat(item.cast<float>(), k, static_cast<double>(lo), static_cast<double>(hi), out);
  }
  PyErr_Clear();
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
  if (index) return InRange(py::int_(index * py::int_(k)), lo, hi, out);
  PyErr_Clear();
  if (!IsInstanceOf(item, "numbers", "Rational") && !IsInstanceOf(item, "decimal", "Decimal")) {
    return Scaled::not_number;
  }
  // Exact: a Decimal or a Fraction is the number it shows.
  py::object fraction;
  try {
    fraction = py::module_::import("fractions").attr("Fraction")(item);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_ValueError) || e.matches(PyExc_OverflowError)) return Scaled::not_finite;
    throw;
  }
  const py::object units = fraction * py::int_(k);
  if (!py::object(units.attr("denominator")).equal(py::int_(1))) return Scaled::too_many_decimals;
  return InRange(py::int_(units.attr("numerator")), lo, hi, out);
}

std::string ScaleText(std::int64_t k) { return "price_scale " + std::to_string(k); }

// subject is "<name> <value>" or "<name>: <value> <where>"; coarse names the
// type of a float that cannot tell the multiples of 1/k apart.
[[noreturn]] void RaiseScaled(Scaled s, const std::string& subject, std::int64_t k,
                              const std::string& range, const char* coarse) {
  switch (s) {
    case Scaled::not_finite:
      throw py::value_error(subject + " is not a finite number");
    case Scaled::too_many_decimals:
      throw py::value_error(subject + " has more decimals than " + ScaleText(k) + " allows");
    case Scaled::ambiguous:
      throw py::value_error(subject + " stands for several prices at " + ScaleText(k) + ": " +
                            coarse + " is too coarse at this size; give float64 prices");
    case Scaled::out_of_range:
      throw py::value_error(subject + " is outside the " + range + " at " + ScaleText(k));
    case Scaled::not_number:
    case Scaled::ok:
      break;
  }
  throw py::type_error(subject + " is not a number");
}

const char* CoarseName(py::handle item) {
  return PyFloat_Check(item.ptr()) ? "a double" : "float32";
}

[[noreturn]] void RaiseNotANumber(const std::string& name, py::handle obj) {
  throw py::type_error(name + " must be a number, not " + Py_TYPE(obj.ptr())->tp_name);
}

constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

Column FromInt32(py::array_t<std::int32_t> arr) {
  Column c;
  c.base = reinterpret_cast<const char*>(arr.data());
  c.stride = sizeof(std::int32_t);
  c.size = arr.size();
  c.keep = std::move(arr);
  return c;
}

// Element i as NumPy prints it (10000.005, not np.float64(10000.005)), cut
// after 40 characters as Shown cuts.
std::string ItemText(const py::array& arr, py::ssize_t i) {
  std::string text = py::str(arr.attr("__getitem__")(i)).cast<std::string>();
  if (text.size() > 40) text = text.substr(0, 40) + "...";
  return text;
}

// A float column of element type F (native byte order) scaled by k.
template <class F>
Column ScaleFloatColumn(const py::array& arr, std::int64_t k, const std::string& name,
                        const Where& where) {
  const auto n = arr.size();
  const char* base = static_cast<const char*>(arr.data());
  const py::ssize_t stride = arr.ndim() == 1 ? arr.strides(0) : 0;
  py::array_t<std::int32_t> out(n);
  std::int32_t* dst = out.mutable_data();
  for (py::ssize_t i = 0; i < n; ++i) {
    F x;
    std::memcpy(&x, base + i * stride, sizeof x);
    std::int64_t v = 0;
    const Scaled s = ScaleFloat(x, k, static_cast<double>(kMin32), static_cast<double>(kMax32), v);
    if (s != Scaled::ok) {
      RaiseScaled(s, name + ": " + ItemText(arr, i) + " " + where(i), k, "32-bit range",
                  sizeof(F) == 4 ? "float32" : "float64");
    }
    dst[i] = static_cast<std::int32_t>(v);
  }
  return FromInt32(std::move(out));
}

}  // namespace

void InitPrices() {
  g_npFloat32 = py::object(py::module_::import("numpy").attr("float32")).release();
}

const char* ScaleHint() { return kScaleHint; }

std::string AtPosition(py::ssize_t i) { return "at position " + std::to_string(i); }

Where AtIndex(const py::object& index) {
  if (index.is_none()) return AtPosition;
  return [index](py::ssize_t i) { return "at index " + Shown(index[py::int_(i)]); };
}

std::int64_t ParsePriceScale(py::handle obj) {
  if (obj.is_none()) return 0;
  if (!IsBool(obj) && !PyFloat_Check(obj.ptr())) {
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
    if (!index) PyErr_Clear();
    if (index) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
      for (std::int64_t k = 1; overflow == 0 && k <= kMaxScale; k *= 10) {
        if (v == k) return k;
      }
    }
  }
  throw py::value_error(
      "price_scale must be a power of ten from 1 to 1000000000 (1, 10, 100, ...), got " +
      Shown(obj));
}

std::int64_t CallScale(const Profile& self, py::handle callScale) {
  const std::int64_t k = ParsePriceScale(callScale);
  if (k != 0 && self.priceScale != 0 && k != self.priceScale) {
    throw py::value_error("price_scale=" + std::to_string(k) + " differs from this profile's " +
                          ScaleText(self.priceScale));
  }
  return k != 0 ? k : self.priceScale;
}

std::int32_t PriceValue(py::handle obj, std::int64_t k, const char* name) {
  if (IsBool(obj)) RaiseNotANumber(name, obj);
  if (k == 0) {
    if (PyFloat_Check(obj.ptr()) || PyObject_IsInstance(obj.ptr(), g_npFloat32.ptr()) == 1) {
      throw py::type_error(std::string(name) + " must be an integer, not " + Shown(obj) + ": " +
                           kScaleHint);
    }
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
    if (!index) {
      PyErr_Clear();
      throw py::type_error(std::string(name) + " must be an integer, not " +
                           Py_TYPE(obj.ptr())->tp_name);
    }
    const py::int_ v(index);
    if (v < py::int_(kMin32) || v > py::int_(kMax32)) {
      throw py::value_error(std::string(name) + " " + Shown(v) + " is outside the 32-bit range");
    }
    return v.cast<std::int32_t>();
  }
  std::int64_t out = 0;
  const Scaled s = ScaleObject(obj, k, kMin32, kMax32, out);
  if (s == Scaled::not_number) RaiseNotANumber(name, obj);
  if (s != Scaled::ok) {
    RaiseScaled(s, std::string(name) + " " + Shown(obj), k, "32-bit range", CoarseName(obj));
  }
  return static_cast<std::int32_t>(out);
}

std::int64_t RowSizeValue(py::handle obj, std::int64_t k) {
  const char* const name = "row_size";
  if (IsBool(obj)) RaiseNotANumber(name, obj);
  constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
  if (k == 0) {
    if (PyFloat_Check(obj.ptr())) {
      throw py::type_error(
          "row_size must be a whole number of price units, not " + Shown(obj) +
          ": give price_scale=K to give it as a decimal (row_size=0.25 with price_scale=100 "
          "is 25 units)");
    }
    return CountValue(obj, name);
  }
  // Floats only up to 2^53 units, where every integer is a double.
  const bool isFloat = PyFloat_Check(obj.ptr()) != 0;
  const std::int64_t limit = isFloat ? std::int64_t{1} << 53 : kMax64;
  std::int64_t out = 0;
  const Scaled s = ScaleObject(obj, k, -limit, limit, out);
  if (s == Scaled::not_number) RaiseNotANumber(name, obj);
  if (s == Scaled::ok && out >= 1) return out;
  if (s == Scaled::ok || s == Scaled::out_of_range) {
    throw py::value_error("row_size must come to 1 to " +
                          std::string(isFloat ? "2**53" : "2**63 - 1") + " units at " +
                          ScaleText(k) + ", got " + Shown(obj));
  }
  RaiseScaled(s, "row_size " + Shown(obj), k, "", CoarseName(obj));
}

std::int64_t CountValue(py::handle obj, const char* name) {
  const std::string whole = std::string(name) + " must be a whole number from 1 to 2**63 - 1";
  if (IsBool(obj) || PyFloat_Check(obj.ptr())) {
    throw py::type_error(whole + ", not " + Shown(obj));
  }
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
  if (!index) {
    PyErr_Clear();
    throw py::type_error(whole + ", not " + std::string(Py_TYPE(obj.ptr())->tp_name));
  }
  const py::int_ v(index);
  if (v < py::int_(1) || v > py::int_(std::numeric_limits<std::int64_t>::max())) {
    throw py::value_error(whole + ", got " + Shown(v));
  }
  return v.cast<std::int64_t>();
}

Column ScaledPriceColumn(const py::array& arr, std::int64_t k, const std::string& name,
                         const Where& where) {
  const char kind = arr.dtype().kind();
  const py::module_ numpy = py::module_::import("numpy");
  if (kind == 'i' || kind == 'u') {
    // Truncation gives the bounds of the v whose v * k is in range.
    const py::int_ lo(kMin32 / k), hi(kMax32 / k);
    const py::int_ mn(arr.attr("min")()), mx(arr.attr("max")());
    if (mn < lo || mx > hi) {
      const py::array bad =
          numpy.attr("logical_or")(numpy.attr("less")(arr, lo), numpy.attr("greater")(arr, hi));
      const auto i = numpy.attr("argmax")(bad).cast<py::ssize_t>();
      RaiseScaled(Scaled::out_of_range, name + ": " + ItemText(arr, i) + " " + where(i), k,
                  "32-bit range", "");
    }
    const py::object units = arr.attr("astype")(py::dtype::of<std::int64_t>()) * py::int_(k);
    return FromInt32(units.attr("astype")(py::dtype::of<std::int32_t>()));
  }
  if (kind == 'f') {
    const auto size = arr.dtype().itemsize();
    if (size == 8) {
      return ScaleFloatColumn<double>(arr.attr("astype")("=f8", py::arg("copy") = false), k, name,
                                      where);
    }
    if (size == 4) {
      return ScaleFloatColumn<float>(arr.attr("astype")("=f4", py::arg("copy") = false), k, name,
                                     where);
    }
    throw py::value_error(name + " of dtype " + py::str(arr.dtype()).cast<std::string>() +
                          " are not read with price_scale: convert them to float64");
  }
  if (kind == 'O') {
    py::array_t<std::int32_t> out(arr.size());
    std::int32_t* dst = out.mutable_data();
    for (py::ssize_t i = 0; i < arr.size(); ++i) {
      const py::object item = arr.attr("__getitem__")(i);
      if (IsBool(item)) {
        throw py::type_error(name + ": " + Shown(item) + " " + where(i) +
                             " is a bool, which is not taken as a number");
      }
      std::int64_t v = 0;
      const Scaled s = ScaleObject(item, k, kMin32, kMax32, v);
      if (s == Scaled::not_number) {
        throw py::value_error(name + " must be numbers, got " + Shown(item) + " " + where(i));
      }
      if (s != Scaled::ok) {
        RaiseScaled(s, name + ": " + Shown(item) + " " + where(i), k, "32-bit range",
                    CoarseName(item));
      }
      dst[i] = static_cast<std::int32_t>(v);
    }
    return FromInt32(std::move(out));
  }
  throw py::value_error(name + " must be numbers, got dtype " +
                        py::str(arr.dtype()).cast<std::string>());
}

}  // namespace volprofile_py
