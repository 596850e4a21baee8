# One ctest test per GoogleTest suite of a test program, where
# gtest_discover_tests gives one per case. The sanitizer builds use it: every
# process of a sanitized program spends most of a second of CPU starting up, so
# a thousand one-case processes cost more than the cases themselves. ctest names
# each test "program:Suite.*" (the program and its --gtest_filter; two programs
# may have suites of one name); a failure's output names the failing cases. A
# suite's cases share one process, as they do when the program runs whole, so a
# case must leave no state behind for the next.
#
# TARNVIK_SUITES_PER_TEST puts that many suites, in the program's order, into
# one process ("program:A.*:B.*:C.*"): a sanitized program's start (0.5 to 0.7 s
# of CPU) then comes once for the group instead of once for each suite.
#
# Included by tests/CMakeLists.txt, and run as a script (cmake -P) after each
# link to list the program's suites.
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests WORKING_DIRECTORY "${TEST_WORKING_DIR}"
    TIMEOUT ${TEST_DISCOVERY_TIMEOUT} OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  # The suites, the disabled ones apart (each a test of its own, marked disabled).
  set(suites "")
  set(disabled "")
  foreach(line IN LISTS lines)
    # A suite's line is its name and a dot, perhaps with a comment on its type
    # parameter; the cases' lines under it are indented.
    if(line MATCHES "^([^ #]+)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      if(suite MATCHES "^DISABLED_")
        list(APPEND disabled "${suite}.*")
      else()
        list(APPEND suites "${suite}.*")
      endif()
    endif()
  endforeach()
  # Groups of TEST_SUITES_PER_TEST suites, each one ctest test.
  set(groups "")
  set(group "")
  set(count 0)
  foreach(filter IN LISTS suites)
    if(group STREQUAL "")
      set(group "${filter}")
    else()
      string(APPEND group ":${filter}")
    endif()
    math(EXPR count "${count} + 1")
    if(count EQUAL TEST_SUITES_PER_TEST)
      list(APPEND groups "${group}")
      set(group "")
      set(count 0)
    endif()
  endforeach()
  if(NOT group STREQUAL "")
    list(APPEND groups "${group}")
  endif()
  set(script "")
  foreach(filter IN LISTS groups disabled)
    set(test "${TEST_PROGRAM}:${filter}")
    string(APPEND script "add_test([==[${test}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] "
      "TIMEOUT ${TEST_TIMEOUT} COST ${TEST_COST})\n")
    if(filter MATCHES "^DISABLED_")
      string(APPEND script "set_tests_properties([==[${test}]==] PROPERTIES DISABLED TRUE)\n")
    endif()
  endforeach()
  file(WRITE "${CTEST_FILE}" "${script}")
  return()
endif()

set(TARNVIK_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
set(TARNVIK_SUITES_PER_TEST 4 CACHE STRING "GoogleTest suites run in one process, with TARNVIK_TESTS_BY_SUITE")

# tarnvik_discover_suites(TARGET TIMEOUT seconds [COST seconds]): ctest runs
# TARGET a suite at a time. COST, a program's usual time for a test, lets a
# fresh build's ctest start its long tests first, not last beside an idle core
# (once ctest has timed a run, it orders by those times).
function(tarnvik_discover_suites target)
  cmake_parse_arguments(arg "" "TIMEOUT;COST" "" ${ARGN})
  if(NOT arg_COST)
    set(arg_COST 0)
  endif()
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD BYPRODUCTS "${ctest_file}"
    COMMAND "${CMAKE_COMMAND}" -D "TEST_PROGRAM=${target}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
      -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}" -D "TEST_DISCOVERY_TIMEOUT=120"
      -D "TEST_TIMEOUT=${arg_TIMEOUT}" -D "TEST_COST=${arg_COST}" -D "TEST_SUITES_PER_TEST=${TARNVIK_SUITES_PER_TEST}"
      -D "CTEST_FILE=${ctest_file}" -P "${TARNVIK_TEST_SUITES_SCRIPT}"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${ctest_file}\")\n  include(\"${ctest_file}\")\nelse()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
