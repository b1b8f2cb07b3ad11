# Pieces of README.md's server section as code, for the build (ReadmeSnippet.cmake) and for the
# test that runs the README's build command (ReadmeBuildCommand.cmake). Each piece is found by
# its first and last text, so that a README that loses one stops the build with a message
# naming it instead of testing something else.

# readme_block(OUT TEXT FIRST LAST): TEXT from FIRST to the end of the first LAST after it.
function(readme_block out text first last)
  string(FIND "${text}" "${first}" begin)
  if(begin EQUAL -1)
    message(FATAL_ERROR "README.md: no block beginning \"${first}\"")
  endif()
  string(SUBSTRING "${text}" ${begin} -1 rest)
  string(FIND "${rest}" "${last}" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "README.md: the block beginning \"${first}\" has no end \"${last}\"")
  endif()
  string(LENGTH "${last}" last_length)
  math(EXPR length "${end} + ${last_length}")
  string(SUBSTRING "${rest}" 0 ${length} block)
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

# readme_client_source(OUT TEXT): the client program of "Writing a client program" as a source
# file (its four columns of indentation taken off).
function(readme_client_source out text)
  readme_block(block "${text}" "    // client.cpp:" "\n      return 0;\n    }\n")
  string(REPLACE "\n    " "\n" source "${block}")
  string(SUBSTRING "${source}" 4 -1 source)
  set(${out} "${source}" PARENT_SCOPE)
endfunction()

# readme_build_command(OUT TEXT): the command that builds it, its continued lines joined.
function(readme_build_command out text)
  readme_block(block "${text}" "    g++ -std=c++20 -I/path/to/repo client.cpp" " -o client\n")
  string(REPLACE "\\\n" " " command "${block}")
  string(REGEX REPLACE "[ \n]+" " " command "${command}")
  string(STRIP "${command}" command)
  set(${out} "${command}" PARENT_SCOPE)
endfunction()
