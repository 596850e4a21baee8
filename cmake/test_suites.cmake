# One ctest test per GoogleTest suite of a test program, where
# gtest_discover_tests gives one per case. The sanitizer builds use it: every
# process of a sanitized program spends most of a second of CPU starting up, so
# a thousand one-case processes cost more than the cases themselves. ctest names
# each test "program:Suite.*" (the program and its --gtest_filter; two programs
# may have suites of one name); a failure's output names the failing cases. A suite's cases share one process, as they do when
# the program runs whole, so a case must leave no state behind for the next.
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
  set(script "")
  foreach(line IN LISTS lines)
    # A suite's line is its name and a dot, perhaps with a comment on its type
    # parameter; the cases' lines under it are indented.
    if(line MATCHES "^([^ #]+)\\.( .*)?$")
      set(suite ${CMAKE_MATCH_1})
      set(test "${TEST_PROGRAM}:${suite}.*")
      string(APPEND script "add_test([==[${test}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] "
        "TIMEOUT ${TEST_TIMEOUT})\n")
      if(suite MATCHES "^DISABLED_")
        string(APPEND script "set_tests_properties([==[${test}]==] PROPERTIES DISABLED TRUE)\n")
      endif()
    endif()
  endforeach()
  file(WRITE "${CTEST_FILE}" "${script}")
  return()
endif()

set(TARNVIK_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# tarnvik_discover_suites(TARGET TIMEOUT seconds): ctest runs TARGET a suite at a time.
function(tarnvik_discover_suites target)
  cmake_parse_arguments(arg "" "TIMEOUT" "" ${ARGN})
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD BYPRODUCTS "${ctest_file}"
    COMMAND "${CMAKE_COMMAND}" -D "TEST_PROGRAM=${target}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
      -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}" -D "TEST_DISCOVERY_TIMEOUT=120"
      -D "TEST_TIMEOUT=${arg_TIMEOUT}" -D "CTEST_FILE=${ctest_file}" -P "${TARNVIK_TEST_SUITES_SCRIPT}"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${ctest_file}\")\n  include(\"${ctest_file}\")\nelse()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
