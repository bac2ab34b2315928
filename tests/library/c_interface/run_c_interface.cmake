# Installs the shared library into a scratch prefix and builds c_interface.c
# against the installed copy as a C11 program, three ways: with the include
# and library folders given by hand, with the flags of its pkg-config file,
# and as another CMake project that finds it with find_package. Runs each
# program and compares its standard output. Then builds the library README's
# example program through pkg-config, after checking that the library's README
# quotes it as it is, and runs it on a LAS file it knows the answer for and on
# a missing file.
#
# Variables: LIB_BUILD_DIR (build folder of the library), WORK_DIR, SOURCE,
# CONSUMER_DIR (the CMake project), C_COMPILER, SANITIZE, LIBDIR, INCLUDEDIR,
# PKG_CONFIG (the pkg-config program), VERSION (the library's), GENERATOR,
# EXAMPLE_SOURCE (the example program), EXAMPLE_SURVEY (the program that
# writes its LAS file), EXAMPLE_EXPECTED (what it prints on that file),
# README (the library's README, Vostrel_LiDAR/README.md).
cmake_minimum_required(VERSION 3.20)

foreach(var LIB_BUILD_DIR WORK_DIR SOURCE CONSUMER_DIR C_COMPILER LIBDIR INCLUDEDIR PKG_CONFIG
            VERSION GENERATOR EXAMPLE_SOURCE EXAMPLE_SURVEY EXAMPLE_EXPECTED README)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# run(<what> <command>...): runs a command, ends the test when it fails;
# its standard output is left in `out`.
macro(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}${err}")
  endif()
endmacro()

run("install" "${CMAKE_COMMAND}" --install "${LIB_BUILD_DIR}" --prefix "${prefix}")

set(include_dir "${prefix}/${INCLUDEDIR}")
set(lib_dir "${prefix}/${LIBDIR}")
foreach(file "${include_dir}/Vostrel_LiDAR.h" "${lib_dir}/pkgconfig/Vostrel_LiDAR.pc"
             "${lib_dir}/cmake/Vostrel_LiDAR/Vostrel_LiDARConfig.cmake"
             "${lib_dir}/cmake/Vostrel_LiDAR/Vostrel_LiDARConfigVersion.cmake")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} was not installed")
  endif()
endforeach()

set(sanitize_flags "")
if(SANITIZE)
  # The installed library is instrumented; the program must bring the runtimes.
  set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
set(flags -std=c11 -Wall -Wextra -pedantic -Werror ${sanitize_flags})

# The pkg-config file of the installed copy, and no other.
set(ENV{PKG_CONFIG_LIBDIR} "${lib_dir}/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
run("pkg-config" "${PKG_CONFIG}" --modversion Vostrel_LiDAR)
string(STRIP "${out}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config gives version ${pc_version}, not ${VERSION}")
endif()
run("pkg-config" "${PKG_CONFIG}" --cflags --libs Vostrel_LiDAR)
separate_arguments(pc_flags UNIX_COMMAND "${out}")
foreach(want "-I${include_dir}" "-L${lib_dir}" "-lVostrel_LiDAR")
  if(NOT want IN_LIST pc_flags)
    message(FATAL_ERROR "pkg-config flags [${out}] lack ${want}")
  endif()
endforeach()

set(by_hand "${WORK_DIR}/c_interface_by_hand")
run("compiling the C program with the folders given by hand"
    "${C_COMPILER}" ${flags} "-I${include_dir}" "${SOURCE}" -o "${by_hand}"
    "-L${lib_dir}" -lVostrel_LiDAR "-Wl,-rpath,${lib_dir}")
set(by_pkg_config "${WORK_DIR}/c_interface_pkg_config")
run("compiling the C program with the pkg-config flags"
    "${C_COMPILER}" ${flags} "${SOURCE}" -o "${by_pkg_config}" ${pc_flags}
    "-Wl,-rpath,${lib_dir}")

# consumer(<build folder> <version asked>): configures the CMake project.
macro(consumer build version)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${build}" -G "${GENERATOR}"
            "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}"
            "-DSOURCE=${SOURCE}" "-DWANT_VERSION=${version}"
            "-DCMAKE_C_FLAGS=${sanitize_flags}" -DCMAKE_BUILD_TYPE=Release
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
endmacro()
string(REPLACE ";" " " sanitize_flags "${sanitize_flags}")
consumer("${WORK_DIR}/consumer" "${VERSION}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the find_package project failed (${rc}):\n${out}${err}")
endif()
if(NOT out MATCHES "Vostrel_LiDAR_DIR=${lib_dir}/cmake/Vostrel_LiDAR\n")
  message(FATAL_ERROR "find_package did not take the installed copy:\n${out}")
endif()
run("building the find_package project" "${CMAKE_COMMAND}" --build "${WORK_DIR}/consumer")
set(by_cmake "${WORK_DIR}/consumer/c_interface")

# The package refuses a request for the next major version.
string(REGEX REPLACE "^([0-9]+).*" "\\1" major "${VERSION}")
math(EXPR next_major "${major} + 1")
consumer("${WORK_DIR}/consumer-next" "${next_major}.0")
if(rc EQUAL 0 OR NOT err MATCHES "compatible with requested version")
  message(FATAL_ERROR
          "find_package(Vostrel_LiDAR ${next_major}.0) did not refuse version ${VERSION}:\n${err}")
endif()

set(expected
    "\rHeader of file c_interface.las has been updated    "
    "\nASCII Header Flag should be either Y (y) or N (n)\n"
    "\nFile extension of terrain.asc is not .flt\n"
    "\nC interface checks done\n")
string(CONCAT expected ${expected})
foreach(program "${by_hand}" "${by_pkg_config}" "${by_cmake}")
  execute_process(
    COMMAND "${program}"
    WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program} failed (${rc}):\n${err}\nstdout:\n${out}")
  endif()
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "${program}: unexpected stdout:\n[${out}]\nexpected:\n[${expected}]")
  endif()
  message(STATUS "C interface: ${program} passed")
endforeach()

# ---- The library README's example program --------------------------------------
# The library's README shows the program in a block of C, whole and unchanged.
file(READ "${EXAMPLE_SOURCE}" example)
file(READ "${README}" readme)
string(FIND "${readme}" "```c\n${example}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} does not quote ${EXAMPLE_SOURCE} as it is, in a ```c block")
endif()

# Built as the library's README builds it: the flags of the pkg-config file.
set(example_program "${WORK_DIR}/check_and_sort")
run("compiling the library README's example program with the pkg-config flags"
    "${C_COMPILER}" ${flags} "${EXAMPLE_SOURCE}" -o "${example_program}" ${pc_flags}
    "-Wl,-rpath,${lib_dir}")
run("writing the example's LAS file" "${EXAMPLE_SURVEY}" "${WORK_DIR}/example.las")

# example_run(<argument> <status> <stdout>): runs the example program in
# WORK_DIR and compares its status and standard output.
function(example_run argument want_rc want_out)
  execute_process(
    COMMAND "${example_program}" "${argument}"
    WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL want_rc OR NOT out STREQUAL want_out OR NOT err STREQUAL "")
    message(FATAL_ERROR "check_and_sort ${argument}: status ${rc} (not ${want_rc}), stdout\n"
                        "[${out}]\nexpected\n[${want_out}]\nstderr [${err}]")
  endif()
endfunction()
file(READ "${EXAMPLE_EXPECTED}" expected)
example_run(example.las 0 "${expected}")
# check_las gives its reasons on standard output.
example_run(missing.las 1
            "Unable to open file missing.las in file_access()\n\nFile missing.las does NOT exist\n")
message(STATUS "C interface: the library README's example program passed")
