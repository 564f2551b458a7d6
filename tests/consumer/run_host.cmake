# Configures, builds and runs a host project that embeds volprofile from this
# source tree (VIA: add_subdirectory or FetchContent), then checks that the
# embedded build stayed a library alone: no warning in the build, none of
# volprofile's tests, tools or examples built, nothing of volprofile installed.
#
# Inputs: SOURCE (volprofile's source tree), WORK_DIR, CXX, GENERATOR, VIA.

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} -S ${SOURCE}/tests/consumer/host -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release -DVOLPROFILE_SOURCE=${SOURCE}
    -DVOLPROFILE_VIA=${VIA})
set(configure_output "${last_log}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --parallel 4)
set(build_output "${last_log}")
foreach(output IN ITEMS configure_output build_output)
  string(REGEX MATCH "[Ww]arning[^\n]*" warning "${${output}}")
  if(warning)
    message(FATAL_ERROR "the ${output} of the host build has a warning: ${warning}\n${${output}}")
  endif()
endforeach()

run(${WORK_DIR}/build/volprofile_host)
message(STATUS "host (${VIA}): ${last_output}")

file(GLOB_RECURSE extra_targets
  ${WORK_DIR}/build/*volprofile_unit_tests* ${WORK_DIR}/build/*volprofile_example*
  ${WORK_DIR}/build/volprofile/tools/volprofile ${WORK_DIR}/build/_deps/volprofile-build/tools/volprofile)
if(extra_targets)
  message(FATAL_ERROR "the embedded build made more than the library: ${extra_targets}")
endif()

run(${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${WORK_DIR}/prefix)
file(GLOB_RECURSE installed RELATIVE ${WORK_DIR}/prefix ${WORK_DIR}/prefix/*)
if(NOT installed STREQUAL "bin/volprofile_host")
  message(FATAL_ERROR "the host's install holds more than its own program: ${installed}")
endif()
