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

// Returns a reference into the profile's own storage, so a caller has to hold an InUse guard for
// as long as it reads the bin. by_price and by_volume do this and copy the bin out before their
// guard ends. A negative position is refused rather than counted from the end as a Python list
// would, so position -1 raises IndexError even on a full profile.
const CSession& BinAt(Profile& self, Index pos, bool bByPrice) {
  const int size = self.fnGetSize();
  if (pos.value < 0 || pos.value >= size) {
    // The message shows pos.given, the caller's own object, rather than the converted value, so it
    // names exactly what was passed in.
    throw py::index_error("position " + py::repr(pos.given).cast<std::string>() +
                          " is out of range for a profile of " + std::to_string(size) + " bins");
  }
  // Narrowing comes after the range check: the value now lies between 0 and size - 1, and size is
  // an int, so the cast cannot change it. Casting first could turn a huge position into a
  // valid-looking one.
  const int i = static_cast<int>(pos.value);
  return bByPrice ? self.fnGetSessionByPrice(i) : self.fnGetSessionByVolume(i);
}

// The record type of Profile.bins(), with the fields placed where NumPy's
// aligned layout puts them.
struct BinRow {
  // Three 4-byte integers fill offsets 0 to 11. Where double is aligned to 8 bytes, volume starts
  // at 16 after four bytes of padding, a is at 24, b at 32, and a record takes 40 bytes. Changing
  // a field's type or order here calls for the same change in MakeBinDtype, whose checks compare
  // the two layouts.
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

// Describes the record to NumPy by name and format, lets NumPy place the fields, then compares the
// result with BinRow. BinsArray writes through a BinRow pointer into NumPy's memory, so both sides
// must agree on every offset and on the total size.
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
  // NumPy's fields mapping gives a tuple for each name, with the field's own dtype first and its
  // byte offset second, hence index 1.
  const auto offset = [&](const char* name) {
    return py::tuple(byName[name])[1].cast<std::size_t>();
  };
  // The item size is compared as well as the offsets because trailing padding would shift the
  // second and later records even when the fields of the first one line up.
  if (dtype.attr("itemsize").cast<std::size_t>() != sizeof(BinRow) ||
      offset("price") != offsetof(BinRow, price) || offset("high") != offsetof(BinRow, high) ||
      offset("low") != offsetof(BinRow, low) || offset("volume") != offsetof(BinRow, volume) ||
      offset("a") != offsetof(BinRow, a) || offset("b") != offsetof(BinRow, b)) {
    // Thrown as an import error, so a layout mismatch stops the module from loading instead of
    // showing up later as wrong numbers in an array.
    throw py::import_error("volprofile: NumPy's aligned record layout differs from the C++ one");
  }
  return dtype;
}

namespace {

// Walks one of the two rankings and copies each bin into a new array, so the array stays as it is
// when the profile changes later. The guard is taken first and held to the end, which keeps the
// size read below valid for the whole loop.
py::object BinsArray(Profile& self, const std::string& order) {
  InUse use(self);
  bool bByPrice;
  if (order == "price") {
    bByPrice = true;
  } else if (order == "volume") {
    bByPrice = false;
  } else {
    // An unknown order is refused before the array is allocated. The names are matched exactly, so
    // "Price" is an error too.
    throw py::value_error("order must be \"price\" or \"volume\", got \"" + order + "\"");
  }
  const int n = self.fnGetSize();
  // g_binDtype is a plain handle to an object the module owns, so it is borrowed here: the array
  // gets a reference of its own, and releasing the array leaves the module's reference alone. An
  // empty profile gives an array of length 0, for which the loop below does not run.
  py::array out(py::reinterpret_borrow<py::dtype>(g_binDtype),
                std::vector<py::ssize_t>{py::ssize_t{n}});
  // The four padding bytes after low are zeroed with the rest, so tobytes(),
  // tofile() and pickles carry no stale heap bytes; the fields are then
  // written one by one, since copying a whole record may copy padding too.
  std::memset(out.mutable_data(), 0, static_cast<std::size_t>(n) * sizeof(BinRow));
  auto* rows = static_cast<BinRow*>(out.mutable_data());
  for (int i = 0; i < n; ++i) {
    // The same position i means different bins in the two rankings: i = 0 is the lowest price in
    // one and the largest volume in the other.
    const CSession& s = bByPrice ? self.fnGetSessionByPrice(i) : self.fnGetSessionByVolume(i);
    BinRow& row = rows[i];
    row.price = s.m_lPrice;
    row.high = s.m_lHigh;
    row.low = s.m_lLow;
    row.volume = s.m_dVolume;
    row.a = s.m_dAccumA;
    row.b = s.m_dAccumB;
  }
  // The move hands the array's reference over to the py::object return type instead of taking a
  // second one and dropping the first.
  return std::move(out);
}

// The doubles go through FloatRepr because std::to_string prints a fixed six decimals, which would
// show a volume of 0.0000001 as 0.000000.
std::string BinRepr(const CSession& s) {
  return "Bin(price=" + std::to_string(s.m_lPrice) + ", high=" + std::to_string(s.m_lHigh) +
         ", low=" + std::to_string(s.m_lLow) + ", volume=" + FloatRepr(s.m_dVolume) +
         ", a=" + FloatRepr(s.m_dAccumA) + ", b=" + FloatRepr(s.m_dAccumB) + ")";
}

// Compares all six fields exactly, with no tolerance. A NaN in a double field makes a bin unequal
// even to itself, while 0.0 and -0.0 count as equal. The __hash__ of Bin uses the same six fields,
// so a field added here has to be added there too.
bool SameBin(const CSession& x, const CSession& y) {
  return x.m_lPrice == y.m_lPrice && x.m_lHigh == y.m_lHigh && x.m_lLow == y.m_lLow &&
         x.m_dVolume == y.m_dVolume && x.m_dAccumA == y.m_dAccumA && x.m_dAccumB == y.m_dAccumB;
}

// Turns the rule argument of value_area into its enum value. The step argument of the same call
// spells the choices "one" and "two", and those are handled where it is read.
volprofile::expansion ParseRule(const std::string& rule) {
  if (rule == "two_rows") return volprofile::expansion::two_rows;
  if (rule == "one_row") return volprofile::expansion::one_row;
  throw py::value_error("rule must be \"one_row\" or \"two_rows\", got \"" + rule + "\"");
}

// ---- stored profiles: the bytes of volprofile/store.h -----------------------

volprofile::profile_info StoredInfo(std::uint32_t price_scale, bool bucket) {
  volprofile::profile_info info;
  info.price_scale = price_scale;
  // The mode is a label that goes into the stored bytes. It is taken from the caller's flag, since
  // a Profile does not record how its ticks were added, and setting it changes no bin.
  info.mode = bucket ? volprofile::price_mode::bucket : volprofile::price_mode::range;
  return info;
}

// price_scale is a power of ten from 1 to 10^9 (ParsePriceScale), the scales
// the command reads: a profile stored here is one it can merge.
py::bytes ToBytes(Profile& self, std::int64_t price_scale, bool bucket) {
  // Expects a real scale: callers holding 0, which stands for no scale, have to replace it by 1
  // first, as StateOf and to_bytes do. The largest scale, 1000000000, fits in the 32 unsigned bits
  // it is cast to.
  std::string bytes;
  {
    // The guard covers just the reading of the profile. It ends with this inner block, before the
    // Python bytes object is created from the finished string.
    InUse use(self);
    bytes =
        volprofile::save_bytes(self, StoredInfo(static_cast<std::uint32_t>(price_scale), bucket));
  }
  return py::bytes(bytes);
}

// Inside the C++ code a scale of 0 means that none was set. Python sees None for it, so a caller
// cannot mistake it for a scale.
py::object ScaleOrNone(std::int64_t k) {
  return k == 0 ? py::object(py::none()) : py::object(py::int_(k));
}

// The instance's __dict__, or None when it has none (a plain Profile).
py::object DictOf(py::handle self) {
  // What comes back is the live dictionary, not a copy. NewLike and CopyOf add its entries to the
  // new instance's own dictionary, so the two instances do not end up sharing one.
  if (!py::hasattr(self, "__dict__")) return py::none();
  return self.attr("__dict__");
}

// A copy of self of its own class; memo is None for a shallow copy (the
// copy's __dict__ holds the same values), else copy.deepcopy's memo.
py::object CopyOf(py::handle self, py::handle memo) {
  // Copies the C++ part first and the Python attributes afterwards. The result of NewLike has the
  // class of self, so copying an instance of a subclass gives that subclass again.
  Profile& p = self.cast<Profile&>();
  std::unique_ptr<Profile> copied;
  {
    // The guard is needed while the copy constructor reads p and is dropped before any
    // Python-level work, because making the new instance and deep-copying attributes can run
    // arbitrary Python code that may use the same profile.
    InUse use(p);
    copied = std::make_unique<Profile>(p);
  }
  py::object dict = DictOf(self);
  // A deep copy also takes this short way when there is no __dict__: a profile without attributes
  // holds no value that could refer back to it, so nothing has to be registered in memo
  // beforehand.
  if (memo.is_none() || dict.is_none())
    return NewLike(py::type::handle_of(self), std::move(copied), dict);
  // The attributes are held back by passing None. Passing dict would put the original values into
  // the copy before their deep copies exist.
  py::object out = NewLike(py::type::handle_of(self), std::move(copied), py::none());
  // Registered before the values are copied, so a value that refers back to
  // the profile refers to the copy.
  memo[py::int_(reinterpret_cast<std::uintptr_t>(self.ptr()))] = out;
  // The same memo is handed on, so an object reached both from this profile and from elsewhere in
  // the structure is copied once and stays shared. If self.twin is self, the lookup finds the
  // entry made above and the copy's twin is the copy.
  out.attr("__dict__").attr("update")(py::module_::import("copy").attr("deepcopy")(dict, memo));
  return out;
}

// The pickled state: the stored bytes (recording the profile's scale, or 1),
// the scale itself (None without one) and the instance's __dict__ (None when
// empty or absent).
py::tuple StateOf(const py::object& self) {
  // The scale is kept twice because the stored bytes cannot say that there is none. Without a
  // scale the tuple is (bytes recording 1, None, dict), and with a scale of 1 it is (bytes
  // recording 1, 1, dict), so FromState can tell the two apart.
  Profile& p = self.cast<Profile&>();
  py::object dict = DictOf(self);
  // An empty dictionary becomes None, so an instance with no attributes set pickles the same state
  // as a plain Profile.
  if (!dict.is_none() && py::len(dict) == 0) dict = py::none();
  // The mode recorded in pickled bytes is range in every case, because the profile does not know
  // which mode its ticks used. FromState does not look at it.
  return py::make_tuple(ToBytes(p, p.priceScale == 0 ? 1 : p.priceScale, false),
                        ScaleOrNone(p.priceScale), dict);
}

// From StateOf's tuple, or from the bytes alone that earlier versions pickled.
std::pair<std::unique_ptr<Profile>, py::dict> FromState(const py::object& state) {
  // Bare bytes carry neither a separate scale nor attributes, so the profile is restored without
  // setting one and with an empty dictionary.
  if (PyBytes_Check(state.ptr())) return {FromBytes(py::buffer(state)), py::dict()};
  // The shape is checked before any element is read, so a foreign state gives a clear ValueError
  // instead of an indexing error.
  if (!PyTuple_Check(state.ptr()) || py::len(state) != 3) {
    throw py::value_error("not the pickled state of a Profile");
  }
  const py::tuple t(state);
  std::unique_ptr<Profile> p = FromBytes(py::buffer(t[0]));
  // The scale goes through the same parser as the constructor's price_scale argument, which also
  // takes None, the value StateOf writes when there was no scale.
  p->priceScale = ParsePriceScale(t[1]);
  py::dict dict = t[2].is_none() ? py::dict() : py::dict(t[2]);
  // pybind11 builds the instance from the first member and sets a non-empty second one as its
  // __dict__. A plain Profile has no __dict__, so it has to come with an empty dictionary here.
  return {std::move(p), dict};
}

}  // namespace

// For a subclass of Profile the instance is made by its __new__ and
// Profile's own __init__, as pickle makes it, not by the subclass's __init__.
py::object NewLike(py::handle cls, std::unique_ptr<Profile> profile, py::handle dict) {
  // For exactly Profile the pointer becomes the instance's own object with no second construction.
  // The dict argument is not used on this path, which loses nothing because such an instance has
  // no attributes.
  if (cls.is(py::type::of<Profile>())) return py::cast(std::move(profile));
  py::object out = cls.attr("__new__")(cls);
  // The class's __new__ leaves a pybind11 instance without its C++ object. Profile's __init__
  // creates it, so this has to run before the cast below can give a Profile reference.
  py::type::of<Profile>().attr("__init__")(out);
  // The contents move into the empty profile that __init__ just made. The source object is left
  // moved-from and is destroyed with the unique_ptr when the function returns.
  out.cast<Profile&>().Take(std::move(*profile));
  // Callers may pass a null handle or None for no attributes, and both are tested. The entries are
  // added to the instance's own dictionary, so whatever __new__ put there stays unless a name
  // repeats.
  if (dict && !dict.is_none()) out.attr("__dict__").attr("update")(dict);
  return out;
}

// bytes, bytearray, memoryview, a NumPy uint8 array: anything with the buffer
// protocol.
std::unique_ptr<Profile> FromBytes(const py::buffer& data, volprofile::profile_info* info) {
  // Runs in three steps: take a view of the caller's memory, parse it with the GIL released, then
  // release the view and report the outcome. The pointer is null on no normal return, as a refused
  // load throws.
  Py_buffer view;
  // Asking for C-contiguous data lets the parser treat the memory as one run of view.len bytes, so
  // a NumPy slice with a stride is refused. On failure Python's error is already set and
  // error_already_set carries it on. While the view is held, a bytearray cannot be resized under
  // the parser.
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
  std::unique_ptr<Profile> profile;
  std::string refused;
  {
    py::gil_scoped_release release;
    // A refusal or a lack of memory is noted in refused instead of being thrown onwards, so that
    // the buffer is released before either one is raised as a Python error.
    try {
      profile = std::make_unique<Profile>(
          volprofile::load_bytes(view.buf, static_cast<std::size_t>(view.len), info));
    } catch (const volprofile::format_error& e) {
      refused = e.what();
    } catch (const std::bad_alloc&) {
      // A lone newline serves as a marker for this case. It keeps a single variable for both
      // outcomes and is told apart from a refusal's text further down.
      refused = "\n";  // memory ran out
    }
  }
  // This has to follow the inner block, whose end takes the GIL back, because releasing a buffer
  // is a Python API call.
  PyBuffer_Release(&view);
  // The marker is tested before the general case, since it is a non-empty string too and would
  // otherwise be raised as a ValueError with a blank message.
  if (refused == "\n") RaiseMemoryError("out of memory while loading a stored profile");
  if (!refused.empty()) throw py::value_error(refused);
  return profile;
}

// Registers the record classes before Profile, so the signatures pybind11 writes for Profile's
// methods can show their Python names. It does not set g_binDtype, which has to be in place before
// bins() is called.
void BindClasses(py::module_& m) {
  // The C++ bin type itself is exposed, with read-only fields and no constructor, so Python code
  // gets a Bin by reading one from a profile or by unpickling. The missing setters also keep its
  // hash from changing while it sits in a set or dictionary.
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
            // For another type the answer is NotImplemented, not False: Python then asks the other
            // operand and falls back to identity. Comparing a Bin with 3 therefore gives False
            // without an error, and another class can still define its own comparison.
            if (!py::isinstance<CSession>(y))
              return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(SameBin(x, y.cast<const CSession&>()));
          },
          py::is_operator())
      .def("__hash__",
           [](const CSession& s) {
             // Built from the fields SameBin compares, so equal bins hash alike. Python hashes 0.0
             // and -0.0 the same, which matches their being equal there. A class that defines
             // __eq__ without __hash__ would be unhashable in Python.
             return py::hash(py::make_tuple(s.m_lPrice, s.m_lHigh, s.m_lLow, s.m_dVolume,
                                            s.m_dAccumA, s.m_dAccumB));
           })
      .def(py::pickle(
          [](const CSession& s) {
            // The order price, high, low, volume, a, b is the order of the CSession constructor's
            // arguments in the restoring function below, so the two have to change together.
            return py::make_tuple(s.m_lPrice, s.m_lHigh, s.m_lLow, s.m_dVolume, s.m_dAccumA,
                                  s.m_dAccumB);
          },
          [](const py::tuple& t) {
            if (py::len(t) != 6) throw py::value_error("not the pickled state of a Bin");
            // Each cast checks its element: a price that does not fit in 32 bits or an element of
            // the wrong type raises an error and no bin is made.
            return CSession(t[0].cast<std::int32_t>(), t[1].cast<std::int32_t>(),
                            t[2].cast<std::int32_t>(), t[3].cast<double>(), t[4].cast<double>(),
                            t[5].cast<double>());
          }));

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
        // The positions index the price ranking, while price_low and price_high are printed in
        // whole price units, not divided by the profile's scale: at a scale of 100 a bound of
        // 101.25 shows as 10125.
        return "ValueArea(poc=" + std::to_string(r.poc) + ", low=" + std::to_string(r.low) +
               ", high=" + std::to_string(r.high) + ", price_low=" + std::to_string(r.price_low) +
               ", price_high=" + std::to_string(r.price_high) + ", volume=" + FloatRepr(r.volume) +
               ", total=" + FloatRepr(r.total) + ")";
      });

  // The elements of high_zones and low_zones in VolumeNodes are of this type, and pybind11 can
  // turn them into Python objects just because the class is registered here.
  py::class_<volprofile::volume_node>(
      m, "NodeZone",
      "A volume node and its zone: price positions low <= centre <= high and the prices\n"
      "they cover, the volume at the centre (smoothed when asked) and its prominence.")
      .def_readonly("centre", &volprofile::volume_node::centre, "Price position of the node.")
      .def_readonly("low", &volprofile::volume_node::low, "Lowest price position of the zone.")
      .def_readonly("high", &volprofile::volume_node::high, "Highest price position of the zone.")
      .def_readonly("price_low", &volprofile::volume_node::price_low,
                    "The low bound of the bin at position low.")
      .def_readonly("price_high", &volprofile::volume_node::price_high,
                    "The high bound of the bin at position high.")
      .def_readonly("volume", &volprofile::volume_node::volume,
                    "The (smoothed) volume at the centre.")
      .def_readonly("prominence", &volprofile::volume_node::prominence,
                    "How far the node stands out from the ground around it.")
      .def("__repr__", [](const volprofile::volume_node& z) {
        return "NodeZone(centre=" + std::to_string(z.centre) + ", low=" + std::to_string(z.low) +
               ", high=" + std::to_string(z.high) + ", price_low=" + std::to_string(z.price_low) +
               ", price_high=" + std::to_string(z.price_high) + ", volume=" + FloatRepr(z.volume) +
               ", prominence=" + FloatRepr(z.prominence) + ")";
      });

  // Reduces zone records to their centre positions and keeps their order, so zones centred at 3
  // and 9 give [3, 9] and no zones give an empty list. The lambdas below capture it by value
  // because they run long after BindClasses has returned, when a reference to this local would be
  // dangling.
  const auto centres = [](const std::vector<volprofile::volume_node>& nodes) {
    std::vector<int> out;
    out.reserve(nodes.size());
    for (const volprofile::volume_node& z : nodes) out.push_back(z.centre);
    return out;
  };
  py::class_<volprofile::volume_nodes_zones>(
      m, "VolumeNodes",
      "Price positions, ascending, of the local volume maxima and minima, with their zones.")
      .def_property_readonly(
          "high", [=](const volprofile::volume_nodes_zones& r) { return centres(r.high); },
          "Positions of the high-volume nodes (a new list on each access).")
      .def_property_readonly(
          "low", [=](const volprofile::volume_nodes_zones& r) { return centres(r.low); },
          "Positions of the low-volume nodes (a new list on each access).")
      .def_readonly("high_zones", &volprofile::volume_nodes_zones::high,
                    "The high-volume nodes with their zones, as NodeZone records.")
      .def_readonly("low_zones", &volprofile::volume_nodes_zones::low,
                    "The low-volume nodes with their zones, as NodeZone records.")
      .def_property_readonly(
          "volumes",
          [](const volprofile::volume_nodes_zones& r) {
            // Without a base object given, pybind11 copies the numbers into the new array. The
            // array therefore outlives the record, and writing to it leaves the record's volumes
            // as they were.
            return py::array_t<double>(static_cast<py::ssize_t>(r.volumes.size()),
                                       r.volumes.data());
          },
          "The volumes the nodes were found on, one per price position (smoothed when\n"
          "asked), as a new float64 array.")
      .def("__repr__", [=](const volprofile::volume_nodes_zones& r) {
        // The positions are cast to Python lists so that Python formats them, giving text such as
        // VolumeNodes(high=[3, 9], low=[6]). Zones and volumes are left out to keep it short.
        return "VolumeNodes(high=" + py::repr(py::cast(centres(r.high))).cast<std::string>() +
               ", low=" + py::repr(py::cast(centres(r.low))).cast<std::string>() + ")";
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

  // The class is registered without pybind11's dynamic attributes, so a plain Profile has no
  // __dict__ while a subclass written in Python normally has one. DictOf, NewLike and FromState
  // depend on that difference. Enabling dynamic attributes would make NewLike's path for the exact
  // class drop them on a copy.
  py::class_<Profile> profile(
      m, "Profile",
      "A volume profile: bins of volume over integer prices.\n\n"
      "Range mode (the default) adds a tick into the bin whose [low, high] holds its price; "
      "bucket mode (bucket=True) into the bin whose price lies in the tick's price bucket, whose "
      "width grows with the price level.\n\n"
      "Profile(price_scale=K) reads every price argument of its calls as a decimal in units of "
      "1/K (K = 1, 10, ..., 10**9), exactly or not at all, and records K in its stored bytes.");
  profile
      .def(py::init([](const py::object& price_scale) {
             auto p = std::make_unique<Profile>();
             // The property below has no setter, so from Python the scale is chosen here and
             // cannot be changed on an existing profile by assignment.
             p->priceScale = ParsePriceScale(price_scale);
             return p;
           }),
           py::kw_only(), py::arg("price_scale") = py::none(),
           "An empty profile; price_scale=K (a power of ten from 1 to 10**9) makes its calls\n"
           "read prices as decimals in units of 1/K.")
      .def_property_readonly(
          "price_scale", [](const Profile& self) { return ScaleOrNone(self.priceScale); },
          "The scale price arguments are read at (None: whole numbers of price units).")
      .def(
          "add_tick",
          [](Profile& self, const py::object& price, const Real& volume, const Real& a,
             const Real& b, bool bucket, const py::object& row_size,
             const py::object& price_scale) {
            // One scale k is settled for the whole call and used for both the price and row_size.
            // With k = 100, price 101.25 is read as 10125 and row_size 0.25 as 25, and floor(10125
            // / 25) * 25 = 10125 gives the row [10125, 10149]. For price -1 and width 25 the floor
            // is -1, so the row is [-25, -1].
            const std::int64_t k = CallScale(self, price_scale);
            // Price and mode are converted before AddOne is entered, so a bad argument raises
            // before the profile is touched. C++ does not fix which of the two is converted first,
            // so with both wrong either error may be the one reported.
            return AddOne(self, PriceValue(price, k, "price"), volume, a, b,
                          ParseTickMode(bucket, row_size, k), false);
          },
          py::arg("price"), py::arg("volume"), py::arg("a") = 0.0, py::arg("b") = 0.0,
          py::kw_only(), py::arg("bucket") = false, py::arg("row_size") = py::none(),
          py::arg("price_scale") = py::none(),
          "Adds one tick. It merges into the matching bin or becomes a new bin of\n"
          "price, high and low equal to price. Returns False, changing nothing, when its\n"
          "sum with the matching bin's volume is NaN. Raises ValueError for a price\n"
          "outside the 32-bit range or a NaN or infinite volume, a or b; TypeError for\n"
          "a bool, and for a float price without a price scale; MemoryError when memory\n"
          "runs out.\n\n"
          "price_scale=K (or the profile's): price is a decimal read in units of 1/K,\n"
          "exactly (101.25 at K = 100 is 10125); ValueError when it has more decimals.\n"
          "row_size=R (at least one price unit, read at the same scale; not with\n"
          "bucket=True): the tick goes in as the range bin of its row,\n"
          "[floor(price / R) * R, that + R - 1].")
      .def(
          "replace_tick",
          [](Profile& self, const py::object& price, const Real& volume, const Real& a,
             const Real& b, bool bucket, const py::object& row_size,
             const py::object& price_scale) {
            const std::int64_t k = CallScale(self, price_scale);
            // The path is that of add_tick, and just the last flag differs. Arguments are read at
            // the same scale and refused in the same cases.
            return AddOne(self, PriceValue(price, k, "price"), volume, a, b,
                          ParseTickMode(bucket, row_size, k), true);
          },
          py::arg("price"), py::arg("volume"), py::arg("a") = 0.0, py::arg("b") = 0.0,
          py::kw_only(), py::arg("bucket") = false, py::arg("row_size") = py::none(),
          py::arg("price_scale") = py::none(),
          "Same as add_tick: the volume and quantities are added, nothing is overwritten.")
      .def(
          "add_range",
          [](Profile& self, const py::object& price, const py::object& high, const py::object& low,
             const Real& volume, const Real& a, const Real& b, bool bucket,
             const py::object& price_scale) {
            const std::int64_t k = CallScale(self, price_scale);
            // All three prices are read at the same scale, each with its own name for error
            // messages. There is no row_size here because the caller gives the bin's bounds
            // directly.
            return AddRange(self, PriceValue(price, k, "price"), PriceValue(high, k, "high"),
                            PriceValue(low, k, "low"), volume, a, b, bucket, false);
          },
          py::arg("price"), py::arg("high"), py::arg("low"), py::arg("volume"), py::arg("a") = 0.0,
          py::arg("b") = 0.0, py::kw_only(), py::arg("bucket") = false,
          py::arg("price_scale") = py::none(),
          "Adds a whole bin. When price matches a bin, only volume, a and b are added\n"
          "into it (its range stays); otherwise the bin is stored as given. Returns\n"
          "False, changing nothing, for a NaN sum; ValueError for a NaN or infinite\n"
          "volume, a or b; MemoryError when memory runs out. price, high and low are\n"
          "read as add_tick reads its price (price_scale=K: decimals in units of 1/K).")
      .def(
          "replace_range",
          [](Profile& self, const py::object& price, const py::object& high, const py::object& low,
             const Real& volume, const Real& a, const Real& b, bool bucket,
             const py::object& price_scale) {
            const std::int64_t k = CallScale(self, price_scale);
            // Differs from add_range in the final flag alone, so a change to how the prices are
            // read belongs in both.
            return AddRange(self, PriceValue(price, k, "price"), PriceValue(high, k, "high"),
                            PriceValue(low, k, "low"), volume, a, b, bucket, true);
          },
          py::arg("price"), py::arg("high"), py::arg("low"), py::arg("volume"), py::arg("a") = 0.0,
          py::arg("b") = 0.0, py::kw_only(), py::arg("bucket") = false,
          py::arg("price_scale") = py::none(), "Same as add_range.")
      .def(
          "add_ticks",
          [](Profile& self, const ArrayLike& prices, const ArrayLike& volumes, const ArrayLike& a,
             const ArrayLike& b, bool bucket, const py::object& row_size, const ArrayLike& side,
             bool aggregate, const py::object& price_scale) {
            const std::int64_t k = CallScale(self, price_scale);
            // Unlike in add_tick, the scale is passed on next to the mode: the price column
            // arrives unconverted and AddTicks needs k to read it, while row_size has already been
            // turned into price units at that same k. Columns left out are passed as None.
            return AddTicks(self, prices.obj, volumes.obj, a.obj, b.obj, side.obj,
                            ParseTickMode(bucket, row_size, k), k, aggregate);
          },
          py::arg("prices"), py::arg("volumes"), py::arg("a") = py::none(),
          py::arg("b") = py::none(), py::kw_only(), py::arg("bucket") = false,
          py::arg("row_size") = py::none(), py::arg("side") = py::none(),
          py::arg("aggregate") = false, py::arg("price_scale") = py::none(),
          "Adds many ticks, in order, as add_tick would one by one; returns how many were\n"
          "taken.\n\n"
          "prices: integers (any integer dtype, or Python ints) in the 32-bit range;\n"
          "with price_scale=K (or the profile's), decimals read exactly in units of 1/K\n"
          "(float64 or float32 arrays, integers, Decimal or Fraction objects); ValueError\n"
          "naming the first price with more decimals than K allows.\n"
          "volumes, a, b: numbers; a and b default to zeros. NumPy int32 prices and\n"
          "float64 columns are read in place, without a copy. The loop runs in C++ with\n"
          "the GIL released. Raises ValueError, before adding anything, for columns of\n"
          "different lengths, non-numeric data, float prices without a price scale,\n"
          "prices out of range or NaN or infinite volumes or quantities (naming the\n"
          "first one's position); TypeError for bools and masked arrays; MemoryError\n"
          "when memory runs out (the ticks taken before stay).\n\n"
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
            // Two profiles are refused when both have a scale and the scales differ: 100 with 10
            // raises, 100 with none goes through. The same integer price would mean different
            // prices at two scales. The test comes before any guard is taken, so a refusal changes
            // nothing.
            if (self.priceScale != 0 && other.priceScale != 0 &&
                self.priceScale != other.priceScale) {
              throw py::value_error("cannot append a profile of price_scale " +
                                    std::to_string(other.priceScale) + " to one of price_scale " +
                                    std::to_string(self.priceScale));
            }
            InUse use(self);
            // The second guard is optional because other may be self. Then the guard above already
            // covers it, and a second one would be taken on a profile that is in use by this very
            // call.
            std::optional<InUse> useOther;
            if (&other != &self) useOther.emplace(other);
            const int result = self.AppendArrayDetailed(other);
            // The result has three outcomes: below zero memory ran out, 1 means every bin was
            // merged, and anything else is reported as False for a refused bin.
            if (result < 0)
              RaiseMemoryError("out of memory while appending; the profile is unchanged");
            return result == 1;
          },
          py::arg("other"),
          "Merges every bin of other, in its price order, into the bin whose range holds\n"
          "its price (widening that range) or into a new bin. other may be this profile.\n"
          "Returns False when some bin was refused because its sum would be NaN (the\n"
          "others are merged); MemoryError when memory runs out (nothing changed);\n"
          "ValueError when both profiles have a price scale and the two differ.")
      .def(
          "regroup",
          [](Profile& self, const py::object& rows, const py::object& row_size,
             const py::object& price_scale) {
            // The two tests are equal when both arguments are None and when both are given, so
            // this one comparison refuses both cases.
            if (rows.is_none() == row_size.is_none()) {
              throw py::value_error("regroup takes exactly one of rows and row_size");
            }
            const std::int64_t k = CallScale(self, price_scale);
            // From here on n has two meanings, a row width in price units or a largest number of
            // rows, and rows.is_none() decides again below which function receives it. The scale
            // applies to a width; a count of rows is read without it.
            const std::int64_t n =
                rows.is_none() ? RowSizeValue(row_size, k) : CountValue(rows, "rows");
            InUse use(self);
            std::unique_ptr<Profile> out;
            try {
              out = std::make_unique<Profile>(rows.is_none() ? volprofile::regroup(self, n)
                                                             : volprofile::regroup_rows(self, n));
            } catch (const std::invalid_argument& e) {
              // The library's own text is kept, so the caller sees a ValueError that says which
              // width, count or price order was refused.
              throw py::value_error(e.what());
            } catch (const std::domain_error& e) {
              throw py::value_error(e.what());
            }
            // The new profile takes over the scale of self, not the price_scale of this call,
            // which served to read row_size. The bins still count the same price units, so later
            // calls on the result read decimals as they do on the original.
            out->priceScale = self.priceScale;
            return out;
          },
          py::kw_only(), py::arg("rows") = py::none(), py::arg("row_size") = py::none(),
          py::arg("price_scale") = py::none(),
          "A new profile of whole rows of equal width: row_size=R gives rows\n"
          "[k*R, k*R + R - 1]; rows=N the smallest width whose aligned rows, at most N,\n"
          "span the reference prices of this profile. Each bin goes whole into the row\n"
          "of its reference price; a row's bin has the row's bounds as low and high, its\n"
          "low as price, and the sums of its bins' volumes and quantities (taken in price\n"
          "order). This profile is not changed; the new one has its price scale.\n"
          "row_size is a whole number of price units, or with price_scale=K (or the\n"
          "profile's) a decimal read in units of 1/K (row_size=0.25 at K = 100 is 25).\n"
          "ValueError for a count or width below 1, for rows=1 over a range holding\n"
          "both -1 and 0, when a row's volumes sum to NaN, and when the reference\n"
          "prices fall along the price ranking (after a range added with its price\n"
          "outside it); TypeError for a float row_size without a price scale;\n"
          "MemoryError when memory runs out.")
      .def(
          "shrink",
          [](Profile& self, Index n) {
            InUse use(self);
            // The requested count arrives as a wider integer than fnShrink takes, so it is brought
            // into int range first instead of being cut off by a plain conversion.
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
            // Works in place, so a volume position noted before this call may name a different bin
            // afterwards.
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
          "copy", [](const py::object& self) { return CopyOf(self, py::none()); },
          "An independent copy of the profile, of its class, with the same attributes.")
      .def("__copy__", [](const py::object& self) { return CopyOf(self, py::none()); })
      .def(
          "__deepcopy__",
          [](const py::object& self, const py::object& memo) { return CopyOf(self, memo); },
          py::arg("memo"))
      .def("__len__",
           [](Profile& self) {
             InUse use(self);
             // Python also uses the length as the truth value, as the class defines no __bool__:
             // an empty profile is false, so code that tests for a missing profile should compare
             // with None.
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
            // The lambda's return type is deduced as a plain CSession, so the referenced bin is
            // copied while the guard still holds. Returning a reference would let Python see
            // storage that a later call may change.
            return BinAt(self, i, true);
          },
          py::arg("i"),
          "The bin at price position i (0 = lowest price), as a Bin. Raises IndexError\n"
          "unless 0 <= i < len(profile).")
      .def(
          "by_volume",
          [](Profile& self, Index i) {
            InUse use(self);
            // Same copy under the guard as by_price. The position counts along the volume ranking,
            // so adding volume to a bin can move other bins to new positions.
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
          [](Profile& self, double fraction, const std::string& rule, const py::object& step,
             const std::string& gaps, const std::string& tie, const py::object& row_size,
             bool bucket) {
            // Every option is parsed and checked before the guard is taken, so errors in the names
            // are raised without the profile being marked as in use.
            volprofile::value_area_rules rules;
            rules.step = ParseRule(rule);
            if (!step.is_none()) {
              const std::string s = py::str(step);
              if (s != "one" && s != "two")
                throw py::value_error("step must be \"one\" or \"two\", got " + Shown(step));
              const auto chosen =
                  s == "one" ? volprofile::expansion::one_row : volprofile::expansion::two_rows;
              // "two_rows" is the default of rule and cannot be told from a value the caller
              // typed, so a conflict is reported just for another rule. rule="one_row" with
              // step="two" raises, while rule="two_rows" with step="one" quietly uses one row.
              if (rule != "two_rows" && chosen != rules.step)
                throw py::value_error("rule and step name different steps; give one of them");
              rules.step = chosen;
            }
            // "skip" sets nothing and relies on the default in value_area_rules, as "up" does for
            // tie below. Changing a default in that struct would change what these names mean
            // here.
            if (gaps == "zero") {
              rules.gaps = volprofile::va_gaps::zero;
            } else if (gaps != "skip") {
              throw py::value_error("gaps must be \"skip\" or \"zero\", got \"" + gaps + "\"");
            }
            if (tie == "down") {
              rules.tie = volprofile::va_tie::down;
            } else if (tie == "larger-next") {
              rules.tie = volprofile::va_tie::larger_next;
            } else if (tie != "up") {
              throw py::value_error("tie must be \"up\", \"down\" or \"larger-next\", got \"" +
                                    tie + "\"");
            }
            // This method has no price_scale argument, so the width is read at the profile's own
            // scale. Without row_size the field stays 0, which the next check reads as not given.
            if (!row_size.is_none()) rules.row_size = RowSizeValue(row_size, self.priceScale);
            rules.buckets = bucket;
            // Counting empty rows needs a grid that says where they are. Rows of a fixed width or
            // price buckets define one, but the bins alone do not, so gaps="zero" without either
            // is refused.
            if (rules.gaps == volprofile::va_gaps::zero && rules.row_size == 0 && !bucket)
              throw py::value_error(
                  "gaps=\"zero\" counts the rows of a grid where nothing traded; give row_size "
                  "or bucket=True");
            InUse use(self);
            return volprofile::value_area(self, fraction, rules);
          },
          py::arg("fraction") = 0.70, py::arg("rule") = "two_rows", py::kw_only(),
          py::arg("step") = py::none(), py::arg("gaps") = "skip", py::arg("tie") = "up",
          py::arg("row_size") = py::none(), py::arg("bucket") = false,
          "The run of price positions around the point of control that holds at least\n"
          "fraction of the total volume, grown by rule (\"two_rows\" or \"one_row\"; or\n"
          "step=\"two\" or \"one\") with ties going to tie (\"up\", \"down\", \"larger-next\")\n"
          "and, with gaps=\"zero\", the empty rows of the grid of row_size (or the buckets,\n"
          "bucket=True) taking part with volume 0 (docs/analysis.md), as a ValueArea; None\n"
          "when empty. ValueError unless 0 < fraction <= 1.")
      .def(
          "volume_nodes",
          [](Profile& self, Index radius, const py::object& smooth, double sigma_rows,
             const std::string& method, double min_prominence, double low_percentile,
             double high_percentile) {
            // Starts from the struct's defaults and overrides what the caller chose: smooth=None
            // and method="extrema" leave their fields as they are, so these two meanings depend on
            // the defaults of volume_nodes_options.
            volprofile::volume_nodes_options o;
            o.radius = ClampToInt(radius.value);
            if (!smooth.is_none()) {
              // The argument is compared by its text, so any object whose str() is "gaussian" is
              // accepted, while the error message shows the object itself.
              if (py::str(smooth).cast<std::string>() != "gaussian")
                throw py::value_error("smooth must be None or \"gaussian\", got " + Shown(smooth));
              o.smooth = volprofile::node_smoothing::gaussian;
            }
            o.sigma_rows = sigma_rows;
            if (method == "percentile") {
              o.method = volprofile::node_method::percentile;
            } else if (method != "extrema") {
              throw py::value_error("method must be \"extrema\" or \"percentile\", got \"" +
                                    method + "\"");
            }
            // The numeric limits are handed over as given. The checks in this lambda cover the two
            // names alone.
            o.min_prominence = min_prominence;
            o.low_percentile = low_percentile;
            o.high_percentile = high_percentile;
            InUse use(self);
            return volprofile::volume_nodes(self, o);
          },
          py::arg("radius") = 1, py::kw_only(), py::arg("smooth") = py::none(),
          py::arg("sigma_rows") = 1.0, py::arg("method") = "extrema",
          py::arg("min_prominence") = 0.0, py::arg("low_percentile") = 20.0,
          py::arg("high_percentile") = 80.0,
          "Volume nodes with their zones (docs/analysis.md), as VolumeNodes. method\n"
          "\"extrema\": positions whose volume is strictly greater (high) or smaller (low) than\n"
          "every other within radius positions on each side; \"percentile\": runs at or\n"
          "above the high_percentile-th percentile of the volumes, or at or below the\n"
          "low_percentile-th. smooth=\"gaussian\" first smooths the volumes with a kernel of\n"
          "sigma_rows positions; nodes less prominent than min_prominence are left out.\n"
          "ValueError when radius < 1 or an argument is out of range.")
      .def(
          "totals",
          [](Profile& self) {
            InUse use(self);
            return volprofile::totals(self);
          },
          "Sums of volume, a and b, delta = a - b, the volume-weighted average price and\n"
          "the number of bins, as Totals.")
      .def(
          "to_bytes",
          [](Profile& self, const py::object& price_scale, bool bucket) {
            const std::int64_t k = CallScale(self, price_scale);
            // A profile without a scale is stored with scale 1, since ToBytes takes no 0. The
            // stored bytes then look the same as those of a profile whose scale is 1; pickling
            // keeps the two apart with its separate element.
            return ToBytes(self, k == 0 ? 1 : k, bucket);
          },
          py::kw_only(), py::arg("price_scale") = py::none(), py::arg("bucket") = false,
          "The profile as a stored profile (the format of docs/format.md): every slot,\n"
          "flag and both rankings, so from_bytes gives back an equal profile, ties in\n"
          "the volume ranking included. price_scale (by default the profile's, else 1;\n"
          "a power of ten from 1 to 10**9, the scales the command reads) and bucket are\n"
          "recorded for whoever merges stored profiles (the command refuses to mix\n"
          "scales or modes); the profile does not use them.")
      .def(py::pickle([](const py::object& self) { return py::object(StateOf(self)); },
                      [](const py::object& state) { return FromState(state); }))
      .def("__repr__", [](Profile& self) {
        InUse use(self);
        // The scale is printed just when one is set, so an empty profile without a scale shows
        // bins=0 and max_volume and nothing after them.
        return "Profile(bins=" + std::to_string(self.fnGetSize()) +
               ", max_volume=" + FloatRepr(self.fnGetMaxVolume()) +
               (self.priceScale == 0 ? "" : ", price_scale=" + std::to_string(self.priceScale)) +
               ")";
      });
  // A class method, so that a subclass's from_bytes gives an instance of it.
  const py::cpp_function fromBytes(
      [](const py::object& cls, const py::buffer& data) {
        // No info argument is passed, so the scale and mode recorded in the bytes are not handed
        // on. None for the attributes means an instance of a subclass starts with just what its
        // __new__ and Profile's __init__ set.
        return NewLike(cls, FromBytes(data), py::none());
      },
      py::name("from_bytes"), py::arg("cls"), py::arg("data"),
      "The profile stored in data (bytes or any bytes-like object), as written by\n"
      "to_bytes, save or the command's --save, as an instance of the class it is\n"
      "called on (without a price scale: the recorded one is stored_info(data)[0]).\n"
      "ValueError naming what is wrong for anything else (not a profile, unsupported\n"
      "version, truncated at byte N, checksum mismatch, broken invariants).");
  // Wrapping the function as a classmethod makes Python pass the class it is called on as cls,
  // which a static method would not receive. PyClassMethod_New returns a new reference, so it is
  // stolen rather than borrowed, and the classmethod holds its own reference to fromBytes after
  // this local goes away.
  profile.attr("from_bytes") =
      py::reinterpret_steal<py::object>(PyClassMethod_New(fromBytes.ptr()));
}

}  // namespace volprofile_py
