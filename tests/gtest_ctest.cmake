# Registers the tests of a GoogleTest binary with CTest. Run after each link of the binary
# (cmake -P), it asks the binary for its tests and writes CTEST_FILE, which CTest reads.
#
#   -D BINARY=...      the test binary
#   -D SETTINGS=...    a file that sets, at configure time:
#                        MODE         suite: one CTest test per test suite, its tests in one
#                                     process, so that what a suite builds once for all its
#                                     tests (a whole show captured, say) is built once;
#                                     test: one CTest test, and process, per test
#                        LABELS       the tier of every test
#                        SPLIT        a regular expression: in MODE suite, the suites it
#                                     matches still run one process per test (their tests
#                                     share nothing and each takes long)
#                        ALSO_QUICK   a regular expression: tests (or suites) it matches
#                                     carry the label quick too
#                        PROPERTIES   further CTest properties, name value ...
#   -D CTEST_FILE=...  what to write
cmake_minimum_required(VERSION 3.20)
if(NOT EXISTS "${BINARY}")
  message(FATAL_ERROR "gtest_ctest: no ${BINARY}")
endif()
include("${SETTINGS}")

execute_process(COMMAND "${BINARY}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gtest_ctest: ${BINARY} --gtest_list_tests failed (${status}):\n${listing}")
endif()

# The listing: "Suite." on a line of its own, then "  Test" for each of its tests; a
# typed or parameterised one has a comment after "#".
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    set(per_test FALSE)
    if(MODE STREQUAL "test" OR (SPLIT AND suite MATCHES "${SPLIT}"))
      set(per_test TRUE)
    else()
      list(APPEND names "${suite}")
    endif()
  elseif(line MATCHES "^  ([^ ]+)$" AND per_test)
    list(APPEND names "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()

set(out "# Written by gtest_ctest.cmake from ${BINARY} --gtest_list_tests\n")
foreach(name IN LISTS names)
  if(name MATCHES "\\.")
    set(filter "${name}")
  else()
    set(filter "${name}.*")
  endif()
  set(labels ${LABELS})
  if(ALSO_QUICK AND name MATCHES "${ALSO_QUICK}")
    list(APPEND labels quick)
  endif()
  string(APPEND out "add_test([=[${name}]=] [=[${BINARY}]=] [=[--gtest_filter=${filter}]=])\n")
  string(APPEND out "set_tests_properties([=[${name}]=] PROPERTIES LABELS [=[${labels}]=]")
  set(key "")
  foreach(item IN LISTS PROPERTIES)
    if(key STREQUAL "")
      set(key "${item}")
    else()
      string(APPEND out " ${key} [=[${item}]=]")
      set(key "")
    endif()
  endforeach()
  string(APPEND out ")\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${out}")
