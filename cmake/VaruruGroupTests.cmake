cmake_minimum_required(VERSION 3.25)
# Run after a test program is linked (cmake -P): lists its GoogleTest cases and writes the CTest
# file that runs them one test suite per process, each suite one CTest test named after it.
# Cases named in SOLO ("Suite.Case", or "Suite.*" for each case of a suite) keep a process of
# their own. The number of cases listed is written to COUNT_FILE, for the test script to check
# that as many cases ran; each test writes gtest's JSON report into RESULT_DIR (only the
# program's own report: a child process it starts does not write there).
#   -D RESULT_DIR= -D TEST_EXECUTABLE= -D TEST_WORKING_DIR= -D TEST_PREFIX= -D TEST_TIMEOUT= -D SOLO_TIMEOUT=
#   -D SOLO= -D CTEST_FILE= -D COUNT_FILE= -D DISCOVERY_TIMEOUT=
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${TEST_WORKING_DIR}"
                TIMEOUT ${DISCOVERY_TIMEOUT}
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "Listing the cases of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(count 0)
set(suite)
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ #]+)")
    # A case of the current suite; disabled ones are not run and not counted.
    set(case "${CMAKE_MATCH_1}")
    if(suite AND NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "^([^/]*/)?DISABLED_")
      list(APPEND cases_${suite_key} "${case}")
      math(EXPR count "${count} + 1")
    endif()
  elseif(line MATCHES "^([^ #]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${suite}" suite_key)
    set(name_${suite_key} "${suite}")
    list(APPEND suites ${suite_key})
  endif()
endforeach()

set(out "# Generated from the case list of ${TEST_EXECUTABLE}\n")
macro(emit name filter timeout)
  string(MAKE_C_IDENTIFIER "${name}" result)
  string(APPEND out
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==]"
    " [==[--gtest_output=json:${RESULT_DIR}/${result}.json]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " TIMEOUT ${timeout})\n")
endmacro()
foreach(key IN LISTS suites)
  set(suite "${name_${key}}")
  if(NOT cases_${key})
    continue()
  endif()
  set(alone)
  foreach(case IN LISTS cases_${key})
    if("${suite}.${case}" IN_LIST SOLO OR "${suite}.*" IN_LIST SOLO)
      list(APPEND alone "${suite}.${case}")
    endif()
  endforeach()
  foreach(full IN LISTS alone)
    emit("${TEST_PREFIX}${full}" "${full}" ${SOLO_TIMEOUT})
  endforeach()
  list(LENGTH alone n_alone)
  list(LENGTH cases_${key} n_cases)
  if(n_alone LESS n_cases)
    set(filter "${suite}.*")
    if(alone)
      string(JOIN ":" excluded ${alone})
      string(APPEND filter "-${excluded}")
    endif()
    emit("${TEST_PREFIX}${suite}" "${filter}" ${TEST_TIMEOUT})
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${out}")
file(WRITE "${COUNT_FILE}" "${count}\n")
