# Installs the shared library into a scratch prefix, builds c_interface.c
# against the installed header and library as a C11 program, runs it and
# compares its standard output.
#
# Variables: LIB_BUILD_DIR (build folder of the library), WORK_DIR, SOURCE,
# C_COMPILER, SANITIZE, LIBDIR, INCLUDEDIR.
foreach(var LIB_BUILD_DIR WORK_DIR SOURCE C_COMPILER LIBDIR INCLUDEDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${LIB_BUILD_DIR}" --prefix "${prefix}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}${err}")
endif()

set(include_dir "${prefix}/${INCLUDEDIR}")
set(lib_dir "${prefix}/${LIBDIR}")
if(NOT EXISTS "${include_dir}/Vostrel_LiDAR.h")
  message(FATAL_ERROR "the header was not installed in ${include_dir}")
endif()

set(flags -std=c11 -Wall -Wextra -pedantic -Werror)
if(SANITIZE)
  # The installed library is instrumented; the program must bring the runtimes.
  list(APPEND flags -fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
set(program "${WORK_DIR}/c_interface")
execute_process(
  COMMAND "${C_COMPILER}" ${flags} "-I${include_dir}" "${SOURCE}" -o "${program}"
          "-L${lib_dir}" -lVostrel_LiDAR "-Wl,-rpath,${lib_dir}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "compiling the C program failed (${rc}):\n${out}${err}")
endif()

execute_process(
  COMMAND "${program}"
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the C program failed (${rc}):\n${err}\nstdout:\n${out}")
endif()

set(expected
    "\rHeader of file c_interface.las has been updated    "
    "\nASCII Header Flag should be either Y (y) or N (n)\n"
    "\nFile extension of terrain.asc is not .flt\n"
    "\nC interface checks done\n")
string(CONCAT expected ${expected})
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "unexpected stdout:\n[${out}]\nexpected:\n[${expected}]")
endif()
message(STATUS "C interface: ${program} passed")
