# Installs the built library into a fresh prefix, then builds and runs the
# consumer project against it twice: through find_package(volprofile CONFIG)
# and through the flags pkg-config gives for volprofile.pc.
#
# Inputs: BUILD_DIR, CONFIG, PROJECT_SOURCE, WORK_DIR, CXX, GENERATOR, and
# SANITIZE / COVERAGE as the library was built (an instrumented library needs
# its runtime in the consumer too).

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

set(instrument)
if(SANITIZE)
  list(APPEND instrument -fsanitize=${SANITIZE})
endif()
if(COVERAGE)
  list(APPEND instrument --coverage)
endif()
list(JOIN instrument " " instrument_flags)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})

# 1. CMake package.
run(${CMAKE_COMMAND} -S ${PROJECT_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_CXX_FLAGS=${instrument_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${instrument_flags}"
    -DCMAKE_FIND_PACKAGE_NO_SYSTEM_PACKAGE_REGISTRY=ON -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build ${config_args})
file(GLOB_RECURSE consumer_bin ${WORK_DIR}/build/volprofile_consumer)
if(NOT consumer_bin)
  message(FATAL_ERROR "the consumer project built no volprofile_consumer")
endif()
list(GET consumer_bin 0 consumer_bin)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${consumer_bin})
message(STATUS "find_package consumer: ${last_output}")

# The package must have resolved to this prefix, not to some other install.
file(STRINGS ${WORK_DIR}/build/CMakeCache.txt found_dir REGEX "^volprofile_DIR:")
string(FIND "${found_dir}" "${prefix}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "find_package found volprofile outside the fresh prefix: ${found_dir}")
endif()

# 2. pkg-config.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB_RECURSE pc_file ${prefix}/volprofile.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no volprofile.pc installed under ${prefix}")
endif()
list(GET pc_file 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG} --cflags --libs volprofile)
string(STRIP "${last_output}" pc_flags)
string(FIND "${pc_flags}" "${prefix}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "pkg-config flags do not point into the prefix ${prefix}: ${pc_flags}")
endif()
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG} --variable=libdir volprofile)
string(STRIP "${last_output}" pc_libdir)
separate_arguments(pc_flag_list UNIX_COMMAND "${pc_flags}")
# As the README builds it: the run path from the libdir variable, so the
# program starts without LD_LIBRARY_PATH.
run(${CXX} -std=c++17 ${instrument} ${PROJECT_SOURCE}/main.cpp ${pc_flag_list} -Wl,-rpath,${pc_libdir}
    -o ${WORK_DIR}/consumer_pc)
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/consumer_pc)
message(STATUS "pkg-config consumer: ${last_output}")

# What a consumer compiles from the headers does not depend on its own NDEBUG
# or on the library's build switches: every public header, preprocessed under
# each, gives the same text.
file(GLOB public_headers RELATIVE ${prefix}/include ${prefix}/include/volprofile/*.h)
set(all_headers_cpp ${WORK_DIR}/all_headers.cpp)
set(includes)
foreach(h IN LISTS public_headers)
  string(APPEND includes "#include <${h}>\n")
endforeach()
file(WRITE ${all_headers_cpp} "${includes}")
set(reference)
foreach(define IN ITEMS NONE NDEBUG VOLPROFILE_ENABLE_ASSERTS VOLPROFILE_TINY_NODES)
  set(define_flag)
  if(NOT define STREQUAL "NONE")
    set(define_flag -D${define})
  endif()
  run(${CXX} -std=c++17 -E -P ${define_flag} ${all_headers_cpp} ${pc_flag_list})
  if(define STREQUAL "NONE")
    set(reference "${last_output}")
  elseif(NOT last_output STREQUAL reference)
    message(FATAL_ERROR "the public headers compile differently with -D${define}")
  endif()
endforeach()

# A C++14 build stops at the headers with one clear line.
execute_process(COMMAND ${CXX} -std=c++14 -fsyntax-only ${PROJECT_SOURCE}/main.cpp ${pc_flag_list}
                RESULT_VARIABLE rc14 OUTPUT_VARIABLE out14 ERROR_VARIABLE err14)
string(FIND "${err14}" "volprofile needs C++17 or later" at14)
if(rc14 EQUAL 0 OR at14 EQUAL -1)
  message(FATAL_ERROR "a C++14 build did not report the C++17 requirement (${rc14}):\n${err14}")
endif()
