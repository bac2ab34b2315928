# Installs the independent LAZ decoder of the codec's tests, the npm package
# laz-perf at the version package-lock.json pins, into DEST (a folder of the
# build tree), with npm ci; again only when the lock file changed. Without
# npm it installs nothing, and the tests that need it skip, or fail when the
# environment sets KAVELIN_REQUIRE_NODE.
# Variables: NPM (the program, may be NOTFOUND), SOURCE (tests/las/laz), DEST.
if(NOT NPM OR NOT EXISTS "${NPM}")
  if(DEFINED ENV{KAVELIN_REQUIRE_NODE} AND NOT "$ENV{KAVELIN_REQUIRE_NODE}" STREQUAL "")
    message(FATAL_ERROR "npm is missing (tools/install-deps.sh installs it), and "
                        "KAVELIN_REQUIRE_NODE is set")
  endif()
  message(STATUS "npm is missing: the independent LAZ decoder's tests will skip")
  return()
endif()
file(MAKE_DIRECTORY "${DEST}")
set(stamp "${DEST}/installed-lock.json")
if(EXISTS "${stamp}" AND EXISTS "${DEST}/node_modules/laz-perf/package.json")
  file(SHA256 "${stamp}" installed)
  file(SHA256 "${SOURCE}/package-lock.json" wanted)
  if(installed STREQUAL wanted)
    return()
  endif()
endif()
configure_file("${SOURCE}/package.json" "${DEST}/package.json" COPYONLY)
configure_file("${SOURCE}/package-lock.json" "${DEST}/package-lock.json" COPYONLY)
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY "${DEST}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci of the independent LAZ decoder failed (${result})")
endif()
configure_file("${SOURCE}/package-lock.json" "${stamp}" COPYONLY)
