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
  m.def(
      "_load_file",
      [](const std::string& path, const py::object& name) {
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
        return profile;
      },
      py::arg("path"), py::arg("name"),
      "The profile stored in the file at path (bytes); name is the path as given,\n"
      "for OSError.");
  m.attr("bin_dtype") = vp::MakeBinDtype();
  vp::g_binDtype = m.attr("bin_dtype");
  {
    // Held for the life of the process, like the module itself.
    const py::module_ numpy = py::module_::import("numpy");
    vp::g_npBool = py::object(numpy.attr("bool_")).release();
    vp::g_maskedArray = py::object(py::module_::import("numpy.ma").attr("MaskedArray")).release();
  }
  m.doc() =
      "Fast exact volume profiles of traded prices.\n\n"
      "Profile keeps the distribution of traded volume over integer prices; add\n"
      "ticks one by one or in bulk from NumPy arrays, read the bins by price or by\n"
      "volume rank, and analyse them (point of control, value area, nodes, totals).";

  vp::BindClasses(m);
  vp::BindFootprint(m);
}
