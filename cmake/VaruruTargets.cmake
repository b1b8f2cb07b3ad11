include(${CMAKE_CURRENT_LIST_DIR}/VaruruUnity.cmake)

# varuru_library(NAME SOURCES ... [DEPENDS ...])
#   A static library whose headers are included by their path from the repository root.
function(varuru_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  varuru_unity_batches(${name})
endfunction()

# varuru_tests(NAME SOURCES ... DEPENDS ...)
#   One GoogleTest executable per library, its cases registered with CTest.
function(varuru_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gmock GTest::gtest_main Threads::Threads)
  varuru_unity_batches(${name})
  # Every test case runs in a process of its own. Under the sanitizers a position-independent
  # test program spends half its start applying about a million run-time relocations to the
  # sanitizers' static data (tens of megabytes of pages written); linked position-dependent it
  # has none. The objects stay as compiled, so cached ones still serve. Programs on the Qt
  # screen keep the default: Qt wants position-independent executables.
  if(VARURU_SANITIZE AND NOT platform_gui_qt IN_LIST ARG_DEPENDS)
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  varuru_discover_tests(${name})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/VaruruSoloTests.cmake)

# varuru_discover_tests(TARGET [TEST_PREFIX prefix] [TIMEOUT seconds])
#   Registers the GoogleTest cases of TARGET with CTest, one test per test suite: the program
#   starts once per suite, not once per case (under the sanitizers each start costs a sixth of a
#   second). The cases are listed after each link. A case named in varuru_solo_TARGET
#   (cmake/VaruruSoloTests.cmake) runs in a process of its own. gtest prints each case's name
#   before it runs, so a failure or a sanitizer report in a suite's log names its case.
function(varuru_discover_tests target)
  cmake_parse_arguments(ARG "" "TEST_PREFIX;TIMEOUT" "" ${ARGN})
  # The longest randomized and multi-process cases need about two CPU minutes under the
  # sanitizers; the limits leave room for a loaded machine without letting a hang run on.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  math(EXPR suite_timeout "${ARG_TIMEOUT} * 2")
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(ctest_file "${base}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${ctest_file}" "${base}.cases"
    COMMAND "${CMAKE_COMMAND}"
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "TEST_PREFIX=${ARG_TEST_PREFIX}"
            -D "TEST_TIMEOUT=${suite_timeout}"
            -D "SOLO_TIMEOUT=${ARG_TIMEOUT}"
            -D "SOLO=${varuru_solo_${target}}"
            -D "CTEST_FILE=${ctest_file}"
            -D "COUNT_FILE=${base}.cases"
            -D "RESULT_DIR=${PROJECT_BINARY_DIR}/gtest-results/${target}"
            -D "DISCOVERY_TIMEOUT=60"
            -P "${PROJECT_SOURCE_DIR}/cmake/VaruruGroupTests.cmake"
    VERBATIM)
  file(WRITE "${base}_include.cmake"
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# varuru_folder_library(NAME DEPENDS ...)
#   The library of one folder: every .cpp beside its CMakeLists.txt, and the tests of its
#   tests/ folder as NAME_tests. New units are picked up without touching the build files.
function(varuru_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;TEST_DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    varuru_library(${name} SOURCES ${sources} DEPENDS ${ARG_DEPENDS})
  else()
    # A folder whose units are all header-only (or not yet written).
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests AND VARURU_TESTS)
    varuru_tests(${name}_tests SOURCES ${tests} DEPENDS ${name} ${ARG_TEST_DEPENDS})
  endif()
endfunction()
