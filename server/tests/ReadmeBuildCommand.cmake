# Runs the README's command that builds its client program, as a reader would, against this
# build tree: the tree's compiler and sanitizer flags (FLAGS) for "g++", the repository
# (SOURCE_DIR) for "/path/to/repo", the tree's library folders (LIB_DIRS) for "-L...". It fails
# when the command does, a missing library or one out of order among them.
#   cmake -D README=... -D SOURCE_DIR=... -D CXX=... -D FLAGS=... -D LIB_DIRS=... -D WORK_DIR=...
#         -P ReadmeBuildCommand.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ReadmeText.cmake)
file(READ "${README}" readme_text)
readme_client_source(source "${readme_text}")
readme_build_command(command "${readme_text}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/client.cpp" "${source}")
foreach(expected "g++ " "-I/path/to/repo " " -L... ")
  string(FIND "${command}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md: the build command has no \"${expected}\": ${command}")
  endif()
endforeach()
string(REGEX REPLACE "^g\\+\\+ " "${CXX} ${FLAGS} " command "${command}")
string(REPLACE "-I/path/to/repo " "-I${SOURCE_DIR} " command "${command}")
string(REPLACE " -L... " " ${LIB_DIRS} " command "${command}")
execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK_DIR}/client")
  message(FATAL_ERROR "The README's build command failed (${status}):\n${command}\n${output}")
endif()
message(STATUS "Built by the README's command: ${command}")
file(REMOVE "${WORK_DIR}/client")  # tens of megabytes under the sanitizers, and nothing runs it
