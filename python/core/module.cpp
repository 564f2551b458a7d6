// The extension module `volprofile._core` (the package `volprofile` re-exports
// it): the NumPy objects the converters need, the module's own attributes and
// functions, and the classes of profile.cpp.
#include <pybind11/pybind11.h>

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
