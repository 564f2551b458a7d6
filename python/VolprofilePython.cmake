# Finds Debian's Python and pybind11 and defines the option VOLPROFILE_PYTHON.
# Included by python/CMakeLists.txt and tests/python/CMakeLists.txt (which
# CMake reaches first), so the imported targets exist in each directory that
# needs them.

# The module is built for the system interpreter, not for whichever python3
# comes first on PATH.
if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python interpreter the module is built for")
endif()
find_package(Python 3.7 QUIET COMPONENTS Interpreter Development.Module)
if(Python_FOUND)
  find_package(pybind11 2.6 CONFIG QUIET)
endif()

# The module is built by default only when volprofile is the top-level project
# and its packages are there.
if(Python_FOUND AND pybind11_FOUND)
  set(_volprofile_python_found ON)
else()
  set(_volprofile_python_found OFF)
endif()
if(_volprofile_python_found AND PROJECT_IS_TOP_LEVEL)
  set(_volprofile_python_default ON)
else()
  set(_volprofile_python_default OFF)
endif()
# A default of OFF that was only due to missing packages turns ON once they
# are installed; an explicit -DVOLPROFILE_PYTHON=OFF stays.
if(VOLPROFILE_PYTHON_AUTO_OFF AND _volprofile_python_default)
  set(VOLPROFILE_PYTHON ON CACHE BOOL "Build the Python module" FORCE)
  unset(VOLPROFILE_PYTHON_AUTO_OFF CACHE)
endif()
if(NOT DEFINED CACHE{VOLPROFILE_PYTHON} AND NOT _volprofile_python_found AND PROJECT_IS_TOP_LEVEL)
  set(VOLPROFILE_PYTHON_AUTO_OFF TRUE CACHE INTERNAL "VOLPROFILE_PYTHON defaulted to OFF")
endif()
option(VOLPROFILE_PYTHON "Build the Python module" ${_volprofile_python_default})
# A sanitized extension cannot be loaded into the unsanitized interpreter, so
# sanitizer builds leave the module out whatever the option says.
set(VOLPROFILE_PYTHON_BUILD ${VOLPROFILE_PYTHON})
if(VOLPROFILE_PYTHON AND VOLPROFILE_SANITIZE)
  set(VOLPROFILE_PYTHON_BUILD OFF)
endif()
if(Python_FOUND)
  set(VOLPROFILE_PYTHON_INSTALL_DIR
    "lib/python${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}/site-packages"
    CACHE PATH "Where cmake --install puts the Python module (relative to the prefix, or absolute)")
endif()

get_property(_volprofile_python_told GLOBAL PROPERTY VOLPROFILE_PYTHON_TOLD)
if(NOT _volprofile_python_told)
  set_property(GLOBAL PROPERTY VOLPROFILE_PYTHON_TOLD TRUE)
  if(VOLPROFILE_PYTHON AND NOT _volprofile_python_found)
    message(FATAL_ERROR "VOLPROFILE_PYTHON is ON but pybind11 or the Python headers were not found "
                        "(Debian: pybind11-dev python3-dev)")
  elseif(NOT _volprofile_python_found AND PROJECT_IS_TOP_LEVEL)
    message(STATUS "volprofile: Python module OFF (pybind11 or the Python headers not found)")
  elseif(VOLPROFILE_PYTHON AND NOT VOLPROFILE_PYTHON_BUILD)
    message(STATUS "volprofile: Python module left out of this sanitizer build")
  endif()
endif()
