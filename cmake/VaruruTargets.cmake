# varuru_library(NAME SOURCES ... [DEPENDS ...])
#   A static library whose headers are included by their path from the repository root.
function(varuru_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# varuru_tests(NAME SOURCES ... DEPENDS ...)
#   One GoogleTest executable per library, its cases registered with CTest.
function(varuru_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gmock GTest::gtest_main Threads::Threads)
  # Every test case runs in a process of its own. Under the sanitizers a position-independent
  # test program spends half its start applying about a million run-time relocations to the
  # sanitizers' static data (tens of megabytes of pages written); linked position-dependent it
  # has none. The objects stay as compiled, so cached ones still serve. Programs on the Qt
  # screen keep the default: Qt wants position-independent executables.
  if(VARURU_SANITIZE AND NOT platform_gui_qt IN_LIST ARG_DEPENDS)
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  # The longest randomized and multi-process cases need about two CPU minutes under the
  # sanitizers; the limit leaves room for a loaded machine without letting a hang run on.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900)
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
