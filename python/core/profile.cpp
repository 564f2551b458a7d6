// The Python classes: Profile with its methods, and the records its readers
// return (Bin, ValueArea, VolumeNodes, Totals); reading bins one by one or as
// a NumPy structured array, and stored profiles as bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "binding.h"
#include "volprofile/analysis.h"
#include "volprofile/store.h"

namespace volprofile_py {

namespace {

const CSession& BinAt(Profile& self, Index pos, bool bByPrice) {
  const int size = self.fnGetSize();
  if (pos.value < 0 || pos.value >= size) {
    throw py::index_error("position " + py::repr(pos.given).cast<std::string>() +
                          " is out of range for a profile of " + std::to_string(size) + " bins");
  }
  const int i = static_cast<int>(pos.value);
  return bByPrice ? self.fnGetSessionByPrice(i) : self.fnGetSessionByVolume(i);
}

// The record type of Profile.bins(), with the fields placed where NumPy's
// aligned layout puts them.
struct BinRow {
  std::int32_t price;
  std::int32_t high;
  std::int32_t low;
  double volume;
  double a;
  double b;
};

}  // namespace

// NumPy's aligned dtype for BinRow, made once at import and owned by the
// module (as volprofile.bin_dtype).
py::handle g_binDtype;

py::object MakeBinDtype() {
  py::list fields;
  fields.append(py::make_tuple("price", "<i4"));
  fields.append(py::make_tuple("high", "<i4"));
  fields.append(py::make_tuple("low", "<i4"));
  fields.append(py::make_tuple("volume", "<f8"));
  fields.append(py::make_tuple("a", "<f8"));
  fields.append(py::make_tuple("b", "<f8"));
  py::object dtype = py::module_::import("numpy").attr("dtype")(fields, py::arg("align") = true);
  const py::dict byName = dtype.attr("fields");
  const auto offset = [&](const char* name) {
    return py::tuple(byName[name])[1].cast<std::size_t>();
  };
  if (dtype.attr("itemsize").cast<std::size_t>() != sizeof(BinRow) ||
      offset("price") != offsetof(BinRow, price) || offset("high") != offsetof(BinRow, high) ||
      offset("low") != offsetof(BinRow, low) || offset("volume") != offsetof(BinRow, volume) ||
      offset("a") != offsetof(BinRow, a) || offset("b") != offsetof(BinRow, b)) {
    throw py::import_error("volprofile: NumPy's aligned record layout differs from the C++ one");
  }
  return dtype;
}

namespace {

py::object BinsArray(Profile& self, const std::string& order) {
  InUse use(self);
  bool bByPrice;
  if (order == "price") {
    bByPrice = true;
  } else if (order == "volume") {
    bByPrice = false;
  } else {
    throw py::value_error("order must be \"price\" or \"volume\", got \"" + order + "\"");
  }
  const int n = self.fnGetSize();
  py::array out(py::reinterpret_borrow<py::dtype>(g_binDtype),
                std::vector<py::ssize_t>{py::ssize_t{n}});
  // The four padding bytes after low are zeroed with the rest, so tobytes(),
  // tofile() and pickles carry no stale heap bytes; the fields are then
  // written one by one, since copying a whole record may copy padding too.
  std::memset(out.mutable_data(), 0, static_cast<std::size_t>(n) * sizeof(BinRow));
  auto* rows = static_cast<BinRow*>(out.mutable_data());
  for (int i = 0; i < n; ++i) {
    const CSession& s = bByPrice ? self.fnGetSessionByPrice(i) : self.fnGetSessionByVolume(i);
    BinRow& row = rows[i];
    row.price = s.m_lPrice;
    row.high = s.m_lHigh;
    row.low = s.m_lLow;
    row.volume = s.m_dVolume;
    row.a = s.m_dAccumA;
    row.b = s.m_dAccumB;
  }
  return std::move(out);
}

std::string BinRepr(const CSession& s) {
  return "Bin(price=" + std::to_string(s.m_lPrice) + ", high=" + std::to_string(s.m_lHigh) +
         ", low=" + std::to_string(s.m_lLow) + ", volume=" + FloatRepr(s.m_dVolume) +
         ", a=" + FloatRepr(s.m_dAccumA) + ", b=" + FloatRepr(s.m_dAccumB) + ")";
}

bool SameBin(const CSession& x, const CSession& y) {
  return x.m_lPrice == y.m_lPrice && x.m_lHigh == y.m_lHigh && x.m_lLow == y.m_lLow &&
         x.m_dVolume == y.m_dVolume && x.m_dAccumA == y.m_dAccumA && x.m_dAccumB == y.m_dAccumB;
}

volprofile::expansion ParseRule(const std::string& rule) {
  if (rule == "two_rows") return volprofile::expansion::two_rows;
  if (rule == "one_row") return volprofile::expansion::one_row;
  throw py::value_error("rule must be \"one_row\" or \"two_rows\", got \"" + rule + "\"");
}

// ---- stored profiles: the bytes of volprofile/store.h -----------------------

volprofile::profile_info StoredInfo(std::uint32_t price_scale, bool bucket) {
  volprofile::profile_info info;
  info.price_scale = price_scale;
  info.mode = bucket ? volprofile::price_mode::bucket : volprofile::price_mode::range;
  return info;
}

py::bytes ToBytes(Profile& self, std::int64_t price_scale, bool bucket) {
  if (price_scale < 1 || price_scale > std::numeric_limits<std::uint32_t>::max()) {
    throw py::value_error("price_scale must be a whole number from 1 to 4294967295, got " +
                          std::to_string(price_scale));
  }
  std::string bytes;
  {
    InUse use(self);
    bytes =
        volprofile::save_bytes(self, StoredInfo(static_cast<std::uint32_t>(price_scale), bucket));
  }
  return py::bytes(bytes);
}

}  // namespace

// bytes, bytearray, memoryview, a NumPy uint8 array: anything with the buffer
// protocol.
std::unique_ptr<Profile> FromBytes(const py::buffer& data, volprofile::profile_info* info) {
  Py_buffer view;
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
  std::unique_ptr<Profile> profile;
  std::string refused;
  {
    py::gil_scoped_release release;
    try {
      profile = std::make_unique<Profile>(
          volprofile::load_bytes(view.buf, static_cast<std::size_t>(view.len), info));
    } catch (const volprofile::format_error& e) {
      refused = e.what();
    } catch (const std::bad_alloc&) {
      refused = "\n";  // memory ran out
    }
  }
  PyBuffer_Release(&view);
  if (refused == "\n") RaiseMemoryError("out of memory while loading a stored profile");
  if (!refused.empty()) throw py::value_error(refused);
  return profile;
}

void BindClasses(py::module_& m) {
  py::class_<CSession>(m, "Bin",
                       "One bin of a profile: a read-only record, a copy of the bin at the time "
                       "it was read.")
      .def_readonly("price", &CSession::m_lPrice, "Reference price of the bin.")
      .def_readonly("high", &CSession::m_lHigh, "Highest price the bin covers (inclusive).")
      .def_readonly("low", &CSession::m_lLow, "Lowest price the bin covers (inclusive).")
      .def_readonly("volume", &CSession::m_dVolume, "Volume of the bin.")
      .def_readonly("a", &CSession::m_dAccumA, "First further quantity (e.g. buy volume).")
      .def_readonly("b", &CSession::m_dAccumB, "Second further quantity (e.g. sell volume).")
      .def("__repr__", &BinRepr)
      .def(
          "__eq__",
          [](const CSession& x, py::object y) -> py::object {
            if (!py::isinstance<CSession>(y))
              return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(SameBin(x, y.cast<const CSession&>()));
          },
          py::is_operator())
      .def("__hash__", [](const CSession& s) {
        return py::hash(
            py::make_tuple(s.m_lPrice, s.m_lHigh, s.m_lLow, s.m_dVolume, s.m_dAccumA, s.m_dAccumB));
      });

  py::class_<volprofile::value_area_result>(
      m, "ValueArea",
      "The value area: price positions poc, low..high and the price range they cover.")
      .def_readonly("poc", &volprofile::value_area_result::poc,
                    "Price position of the point of control.")
      .def_readonly("low", &volprofile::value_area_result::low, "Lowest price position of the run.")
      .def_readonly("high", &volprofile::value_area_result::high,
                    "Highest price position of the run.")
      .def_readonly("price_low", &volprofile::value_area_result::price_low,
                    "The low bound of the bin at position low.")
      .def_readonly("price_high", &volprofile::value_area_result::price_high,
                    "The high bound of the bin at position high.")
      .def_readonly("volume", &volprofile::value_area_result::volume, "Volume of the run.")
      .def_readonly("total", &volprofile::value_area_result::total, "Volume of the whole profile.")
      .def("__repr__", [](const volprofile::value_area_result& r) {
        return "ValueArea(poc=" + std::to_string(r.poc) + ", low=" + std::to_string(r.low) +
               ", high=" + std::to_string(r.high) + ", price_low=" + std::to_string(r.price_low) +
               ", price_high=" + std::to_string(r.price_high) + ", volume=" + FloatRepr(r.volume) +
               ", total=" + FloatRepr(r.total) + ")";
      });

  py::class_<volprofile::volume_nodes_result>(
      m, "VolumeNodes", "Price positions, ascending, of the local volume maxima and minima.")
      .def_readonly("high", &volprofile::volume_nodes_result::high,
                    "Positions of the high-volume nodes (a new list on each access).")
      .def_readonly("low", &volprofile::volume_nodes_result::low,
                    "Positions of the low-volume nodes (a new list on each access).")
      .def("__repr__", [](const volprofile::volume_nodes_result& r) {
        return "VolumeNodes(high=" + py::repr(py::cast(r.high)).cast<std::string>() +
               ", low=" + py::repr(py::cast(r.low)).cast<std::string>() + ")";
      });

  py::class_<volprofile::profile_totals>(m, "Totals",
                                         "Sums over all bins, in ascending price order.")
      .def_readonly("volume", &volprofile::profile_totals::volume, "Total volume.")
      .def_readonly("a", &volprofile::profile_totals::accum_a, "Sum of the first quantity.")
      .def_readonly("b", &volprofile::profile_totals::accum_b, "Sum of the second quantity.")
      .def_readonly("delta", &volprofile::profile_totals::delta, "a - b.")
      .def_readonly("vwap", &volprofile::profile_totals::vwap,
                    "Volume-weighted average price; NaN when the total volume is 0.")
      .def_readonly("bins", &volprofile::profile_totals::bins, "Number of bins.")
      .def("__repr__", [](const volprofile::profile_totals& t) {
        return "Totals(volume=" + FloatRepr(t.volume) + ", a=" + FloatRepr(t.accum_a) +
               ", b=" + FloatRepr(t.accum_b) + ", delta=" + FloatRepr(t.delta) +
               ", vwap=" + FloatRepr(t.vwap) + ", bins=" + std::to_string(t.bins) + ")";
      });

  py::class_<Profile>(m, "Profile",
                      "A volume profile: bins of volume over integer prices.\n\n"
                      "Range mode (the default) adds a tick into the bin whose [low, high] holds "
                      "its price; bucket mode (bucket=True) into the bin whose price lies in "
                      "the tick's price bucket, whose width grows with the price level.")
      .def(py::init<>(), "An empty profile.")
      .def(
          "add_tick",
          [](Profile& self, Price price, const Real& volume, const Real& a, const Real& b,
             bool bucket, const std::optional<Index>& row_size) {
            return AddOne(self, price.value, volume, a, b, ParseTickMode(bucket, row_size), false);
          },
          py::arg("price"), py::arg("volume"), py::arg("a") = 0.0, py::arg("b") = 0.0,
          py::kw_only(), py::arg("bucket") = false, py::arg("row_size") = py::none(),
          "Adds one tick. It merges into the matching bin or becomes a new bin of\n"
          "price, high and low equal to price. Returns False, changing nothing, when its\n"
          "sum with the matching bin's volume is NaN. Raises ValueError for a price\n"
          "outside the 32-bit range or a NaN or infinite volume, a or b; TypeError for\n"
          "a bool; MemoryError when memory runs out.\n\n"
          "row_size=R (a whole number >= 1, not with bucket=True): the tick goes in as\n"
          "the range bin of its row, [floor(price / R) * R, that + R - 1].")
      .def(
          "replace_tick",
          [](Profile& self, Price price, const Real& volume, const Real& a, const Real& b,
             bool bucket, const std::optional<Index>& row_size) {
            return AddOne(self, price.value, volume, a, b, ParseTickMode(bucket, row_size), true);
          },
          py::arg("price"), py::arg("volume"), py::arg("a") = 0.0, py::arg("b") = 0.0,
          py::kw_only(), py::arg("bucket") = false, py::arg("row_size") = py::none(),
          "Same as add_tick: the volume and quantities are added, nothing is overwritten.")
      .def(
          "add_range",
          [](Profile& self, Price price, Price high, Price low, const Real& volume, const Real& a,
             const Real& b,
             bool bucket) { return AddRange(self, price, high, low, volume, a, b, bucket, false); },
          py::arg("price"), py::arg("high"), py::arg("low"), py::arg("volume"), py::arg("a") = 0.0,
          py::arg("b") = 0.0, py::kw_only(), py::arg("bucket") = false,
          "Adds a whole bin. When price matches a bin, only volume, a and b are added\n"
          "into it (its range stays); otherwise the bin is stored as given. Returns\n"
          "False, changing nothing, for a NaN sum; ValueError for a NaN or infinite\n"
          "volume, a or b; MemoryError when memory runs out.")
      .def(
          "replace_range",
          [](Profile& self, Price price, Price high, Price low, const Real& volume, const Real& a,
             const Real& b,
             bool bucket) { return AddRange(self, price, high, low, volume, a, b, bucket, true); },
          py::arg("price"), py::arg("high"), py::arg("low"), py::arg("volume"), py::arg("a") = 0.0,
          py::arg("b") = 0.0, py::kw_only(), py::arg("bucket") = false, "Same as add_range.")
      .def(
          "add_ticks",
          [](Profile& self, const ArrayLike& prices, const ArrayLike& volumes, const ArrayLike& a,
             const ArrayLike& b, bool bucket, const std::optional<Index>& row_size,
             const ArrayLike& side, bool aggregate) {
            return AddTicks(self, prices.obj, volumes.obj, a.obj, b.obj, side.obj,
                            ParseTickMode(bucket, row_size), aggregate);
          },
          py::arg("prices"), py::arg("volumes"), py::arg("a") = py::none(),
          py::arg("b") = py::none(), py::kw_only(), py::arg("bucket") = false,
          py::arg("row_size") = py::none(), py::arg("side") = py::none(),
          py::arg("aggregate") = false,
          "Adds many ticks, in order, as add_tick would one by one; returns how many were\n"
          "taken.\n\n"
          "prices: integers (any integer dtype, or Python ints) in the 32-bit range;\n"
          "volumes, a, b: numbers; a and b default to zeros. NumPy int32 prices and\n"
          "float64 columns are read in place, without a copy. The loop runs in C++ with\n"
          "the GIL released. Raises ValueError, before adding anything, for columns of\n"
          "different lengths, non-numeric data, float prices, prices out of range or NaN\n"
          "or infinite volumes or quantities (naming the first one's position);\n"
          "TypeError for bools and masked arrays; MemoryError when memory runs out (the\n"
          "ticks taken before stay).\n\n"
          "row_size=R: each tick into the row of width R holding its price, as add_tick.\n"
          "side: a bool array (True = buy) or an integer array such as int8 (1 buy, -1\n"
          "sell); a buy's volume goes into a, a sell's into b (not with a or b).\n\n"
          "aggregate=True sums the ticks per price first (in the order the prices first\n"
          "appear) and adds each sum once: much faster for many ticks per price, but\n"
          "equal volumes may rank in another order, and where a price already had a bin\n"
          "(or shares one, in bucket or row mode) the last bits of fractional sums may\n"
          "differ from the per-tick loop.")
      .def(
          "append",
          [](Profile& self, Profile& other) {
            InUse use(self);
            std::optional<InUse> useOther;
            if (&other != &self) useOther.emplace(other);
            const int result = self.AppendArrayDetailed(other);
            if (result < 0)
              RaiseMemoryError("out of memory while appending; the profile is unchanged");
            return result == 1;
          },
          py::arg("other"),
          "Merges every bin of other, in its price order, into the bin whose range holds\n"
          "its price (widening that range) or into a new bin. other may be this profile.\n"
          "Returns False when some bin was refused because its sum would be NaN (the\n"
          "others are merged); MemoryError when memory runs out (nothing changed).")
      .def(
          "regroup",
          [](Profile& self, const std::optional<Index>& rows,
             const std::optional<Index>& row_size) {
            if (rows.has_value() == row_size.has_value()) {
              throw py::value_error("regroup takes exactly one of rows and row_size");
            }
            const Index& n = rows ? *rows : *row_size;
            const py::int_ given(n.given);
            if (given < py::int_(1) || given > py::int_(std::numeric_limits<std::int64_t>::max())) {
              throw py::value_error(std::string(rows ? "rows" : "row_size") +
                                    " must be a whole number from 1 to 2**63 - 1, got " +
                                    Shown(given));
            }
            InUse use(self);
            try {
              return std::make_unique<Profile>(rows ? volprofile::regroup_rows(self, n.value)
                                                    : volprofile::regroup(self, n.value));
            } catch (const std::invalid_argument& e) {
              throw py::value_error(e.what());
            } catch (const std::domain_error& e) {
              throw py::value_error(e.what());
            }
          },
          py::kw_only(), py::arg("rows") = py::none(), py::arg("row_size") = py::none(),
          "A new profile of whole rows of equal width: row_size=R gives rows\n"
          "[k*R, k*R + R - 1]; rows=N the smallest width whose aligned rows, at most N,\n"
          "span the reference prices of this profile. Each bin goes whole into the row\n"
          "of its reference price; a row's bin has the row's bounds as low and high, its\n"
          "low as price, and the sums of its bins' volumes and quantities (taken in price\n"
          "order). This profile is not changed. ValueError for a count or width below 1,\n"
          "for rows=1 over a range holding both -1 and 0, when a row's volumes sum to\n"
          "NaN, and when the reference prices fall along the price ranking (after a\n"
          "range added with its price outside it); MemoryError when memory runs out.")
      .def(
          "shrink",
          [](Profile& self, Index n) {
            InUse use(self);
            return self.fnShrink(ClampToInt(n.value)) != 0;
          },
          py::arg("n"),
          "Compacts the profile to n bins by letting the smallest interior bins be\n"
          "absorbed by a price neighbour; the lowest and highest bins stay. True when\n"
          "there were no more than n bins or every step merged; False when it had to\n"
          "stop early (the merges made stand).")
      .def(
          "sort_equal_volumes",
          [](Profile& self) {
            InUse use(self);
            self.fnSortByVolumeEx();
          },
          "Orders every run of equal volumes in the volume ranking by descending price.")
      .def(
          "clear",
          [](Profile& self) {
            InUse use(self);
            self.fnRemoveAll();
          },
          "Removes every bin.")
      .def(
          "copy",
          [](Profile& self) {
            InUse use(self);
            return std::make_unique<Profile>(self);
          },
          "An independent copy of the profile.")
      .def("__copy__",
           [](Profile& self) {
             InUse use(self);
             return std::make_unique<Profile>(self);
           })
      .def(
          "__deepcopy__",
          [](Profile& self, py::handle /*memo*/) {
            InUse use(self);
            return std::make_unique<Profile>(self);
          },
          py::arg("memo"))
      .def("__len__",
           [](Profile& self) {
             InUse use(self);
             return self.fnGetSize();
           })
      .def_property_readonly(
          "max_volume",
          [](Profile& self) {
            InUse use(self);
            return self.fnGetMaxVolume();
          },
          "The largest volume; 0.0 when the profile is empty or that volume is negative.")
      .def(
          "by_price",
          [](Profile& self, Index i) {
            InUse use(self);
            return BinAt(self, i, true);
          },
          py::arg("i"),
          "The bin at price position i (0 = lowest price), as a Bin. Raises IndexError\n"
          "unless 0 <= i < len(profile).")
      .def(
          "by_volume",
          [](Profile& self, Index i) {
            InUse use(self);
            return BinAt(self, i, false);
          },
          py::arg("i"),
          "The bin at volume position i (0 = largest volume), as a Bin. Raises IndexError\n"
          "unless 0 <= i < len(profile).")
      .def("bins", &BinsArray, py::arg("order") = "price",
           "All bins in one NumPy structured array with fields price, high, low (int32)\n"
           "and volume, a, b (float64), in ascending price order (order=\"price\") or\n"
           "descending volume order (order=\"volume\").")
      .def(
          "point_of_control",
          [](Profile& self) {
            InUse use(self);
            return volprofile::point_of_control(self);
          },
          "Price position of the bin of largest volume; among equal volumes the one\n"
          "nearest the middle of the price span, then the lower price. None when empty.")
      .def(
          "value_area",
          [](Profile& self, double fraction, const std::string& rule) {
            const volprofile::expansion r = ParseRule(rule);
            InUse use(self);
            return volprofile::value_area(self, fraction, r);
          },
          py::arg("fraction") = 0.70, py::arg("rule") = "two_rows",
          "The run of price positions around the point of control that holds at least\n"
          "fraction of the total volume, grown by rule (\"two_rows\" or \"one_row\"), as a\n"
          "ValueArea; None when empty. ValueError unless 0 < fraction <= 1.")
      .def(
          "volume_nodes",
          [](Profile& self, Index radius) {
            InUse use(self);
            return volprofile::volume_nodes(self, ClampToInt(radius.value));
          },
          py::arg("radius"),
          "Positions whose volume is strictly greater (high) or strictly smaller (low)\n"
          "than every other volume within radius positions on each side, as VolumeNodes.\n"
          "ValueError when radius < 1.")
      .def(
          "totals",
          [](Profile& self) {
            InUse use(self);
            return volprofile::totals(self);
          },
          "Sums of volume, a and b, delta = a - b, the volume-weighted average price and\n"
          "the number of bins, as Totals.")
      .def("to_bytes", &ToBytes, py::kw_only(), py::arg("price_scale") = 1,
           py::arg("bucket") = false,
           "The profile as a stored profile (the format of docs/format.md): every slot,\n"
           "flag and both rankings, so from_bytes gives back an equal profile, ties in\n"
           "the volume ranking included. price_scale and bucket are recorded for whoever\n"
           "merges stored profiles (the command refuses to mix scales or modes); the\n"
           "profile does not use them.")
      .def_static(
          "from_bytes", [](const py::buffer& data) { return FromBytes(data); }, py::arg("data"),
          "The profile stored in data (bytes or any bytes-like object), as written by\n"
          "to_bytes, save or the command's --save. ValueError naming what is wrong for\n"
          "anything else (not a profile, unsupported version, truncated at byte N,\n"
          "checksum mismatch, broken invariants).")
      .def(py::pickle([](Profile& self) { return ToBytes(self, 1, false); },
                      [](const py::bytes& data) { return FromBytes(data); }))
      .def("__repr__", [](Profile& self) {
        InUse use(self);
        return "Profile(bins=" + std::to_string(self.fnGetSize()) +
               ", max_volume=" + FloatRepr(self.fnGetMaxVolume()) + ")";
      });
}

}  // namespace volprofile_py
