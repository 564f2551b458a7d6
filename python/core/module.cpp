// The extension module `volprofile._core` (the package `volprofile` re-exports
// it): the NumPy objects the converters need, the module's own attributes and
// functions, and the classes of profile.cpp.
#include <pybind11/pybind11.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "binding.h"
#include "volprofile/store.h"
#include "volprofile/version.h"

namespace vp = volprofile_py;

PYBIND11_MODULE(_core, m) {
  m.attr("__version__") = VOLPROFILE_VERSION_STRING;
  m.def(
      "stored_info",
      [](const py::buffer& data) {
        volprofile::profile_info info;
        vp::FromBytes(data, &info);
        return py::make_tuple(info.price_scale, info.mode == volprofile::price_mode::bucket);
      },
      py::arg("data"),
      "(price_scale, bucket) recorded in the stored profile data; ValueError as for\n"
      "Profile.from_bytes.");
  // The column readers of add_ticks, for volprofile.dask: the same rules and
  // messages, with "at index L" (a pandas index label) for "at position i".
  m.def(
      "_price_column",
      [](const py::object& values, const py::object& price_scale, const std::string& name,
         const py::object& index) {
        return vp::PriceColumn(values, vp::ParsePriceScale(price_scale), name, vp::AtIndex(index))
            .keep;
      },
      py::arg("values"), py::arg("price_scale"), py::arg("name"), py::arg("index"),
      "values as add_ticks reads its prices: an int32 array, or ValueError/TypeError\n"
      "naming name and the index label of the first bad value.");
  m.def(
      "_number_column",
      [](const py::object& values, const std::string& name, const py::object& index) {
        return vp::DoubleColumn(values, name, vp::AtIndex(index)).keep;
      },
      py::arg("values"), py::arg("name"), py::arg("index"),
      "values as add_ticks reads its volumes: a float64 array, or ValueError/TypeError\n"
      "naming name and the index label of the first bad value.");
  m.def(
      "_row_size",
      [](const py::object& value, const py::object& price_scale) {
        return vp::RowSizeValue(value, vp::ParsePriceScale(price_scale));
      },
      py::arg("value"), py::arg("price_scale"),
      "row_size= read as add_ticks reads it at price_scale: a width in price units.");
  m.def(
      "_set_price_scale",
      [](vp::Profile& profile, const py::object& price_scale) {
        profile.priceScale = vp::ParsePriceScale(price_scale);
      },
      py::arg("profile"), py::arg("price_scale"),
      "Gives a profile whose bins are already in units of 1/price_scale that scale.");
  m.def(
      "_load_file",
      [](const py::object& cls, const std::string& path, const py::object& name) {
        // The library's own reader: it checks the header after its bytes and
        // reads no more than the header's counts allow.
        std::unique_ptr<vp::Profile> profile;
        std::string refused;
        int error = 0;
        {
          py::gil_scoped_release release;
          try {
            profile = std::make_unique<vp::Profile>(volprofile::load(path));
          } catch (const volprofile::format_error& e) {
            refused = e.what();
          } catch (const std::system_error& e) {
            error = e.code().value();
          } catch (const std::bad_alloc&) {
            refused = "\n";  // memory ran out
          }
        }
        if (error != 0) {
          errno = error;
          PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
          throw py::error_already_set();
        }
        if (refused == "\n") vp::RaiseMemoryError("out of memory while loading a stored profile");
        if (!refused.empty()) throw py::value_error(refused);
        return vp::NewLike(cls, std::move(profile), py::none());
      },
      py::arg("cls"), py::arg("path"), py::arg("name"),
      "The profile stored in the file at path (bytes), as an instance of cls; name is\n"
      "the path as given, for OSError.");
  m.def(
      "_write_stored",
      [](const std::string& path, const py::object& name, const py::bytes& data) {
        // Profile.save: the library's own writer, which replaces only regular
        // files (atomically, through symlinks, keeping the mode) and writes
        // devices and FIFOs in place. data comes from to_bytes, so it loads.
        const std::string bytes = data;
        volprofile::profile_info info;
        const CSessionArray profile = volprofile::load_bytes(bytes.data(), bytes.size(), &info);
        int error = 0;
        {
          py::gil_scoped_release release;
          try {
            volprofile::save(profile, path, info);
          } catch (const std::system_error& e) {
            error = e.code().value();
          }
        }
        if (error != 0) {
          errno = error;
          PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
          throw py::error_already_set();
        }
      },
      py::arg("path"), py::arg("name"), py::arg("data"),
      "Writes the stored profile data (from to_bytes) to the file at path (bytes);\n"
      "name is the path as given, for OSError.");
  m.attr("bin_dtype") = vp::MakeBinDtype();
  vp::g_binDtype = m.attr("bin_dtype");
  {
    // Held for the life of the process, like the module itself.
    const py::module_ numpy = py::module_::import("numpy");
    vp::g_npBool = py::object(numpy.attr("bool_")).release();
    vp::g_maskedArray = py::object(py::module_::import("numpy.ma").attr("MaskedArray")).release();
    vp::InitPrices();
  }
  m.doc() =
      "Fast exact volume profiles of traded prices.\n\n"
      "Profile keeps the distribution of traded volume over integer prices; add\n"
      "ticks one by one or in bulk from NumPy arrays, read the bins by price or by\n"
      "volume rank, and analyse them (point of control, value area, nodes, totals).";

  vp::BindClasses(m);
  vp::BindFootprint(m);
  vp::BindTimed(m);
  vp::BindTpo(m);
}
