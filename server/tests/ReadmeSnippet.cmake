# README.md's server section as its reader uses it, built from the README's own text so that it
# cannot fall behind the API it shows:
# - the admin snippet, compiled into the server's tests as ReadmeAdminSnippet(port, folder) with
#   the test's admin port and database folder in place of 12006 and "/srv/sales", and run there
#   (ReadmeProgramsTest.cpp);
# - the client program, built as readme_client with exactly the libraries of the README's link
#   line in their order, and run by the same test;
# - the link line itself, run against this tree's libraries by the test Readme.ClientBuildCommand
#   (ReadmeBuildCommand.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/ReadmeText.cmake)
set(readme ${PROJECT_SOURCE_DIR}/README.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${readme})
file(READ ${readme} readme_text)

readme_block(snippet "${readme_text}" "    TDataEngine engine; engine.StartEngine();" "    admin.Logout();\n")
foreach(literal "admin.RemotePort = 12006;" "\"/srv/sales\"")
  string(FIND "${snippet}" "${literal}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md: the admin client snippet no longer holds ${literal}")
  endif()
endforeach()
string(REPLACE "admin.RemotePort = 12006;" "admin.RemotePort = readmeAdminPort;" snippet "${snippet}")
string(REPLACE "\"/srv/sales\"" "readmeSalesFolder.c_str()" snippet "${snippet}")
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ReadmeSnippet.cpp CONTENT
"// Made from README.md by server/tests/ReadmeSnippet.cmake: the admin client snippet, its port
// and database folder the caller's.
#include <cstdint>
#include <cstdio>
#include <string>

#include \"engine/core/DataEngine.h\"
#include \"engine/tables/DataSession.h\"
#include \"engine/tables/RemoteMessage.h\"

namespace {
int32_t readmeAdminPort = 0;
std::string readmeSalesFolder;
}  // namespace

void ReadmeAdminSnippet(int32_t adminPort, const std::string& salesFolder);
void ReadmeAdminSnippet(int32_t adminPort, const std::string& salesFolder) {
  readmeAdminPort = adminPort;
  readmeSalesFolder = salesFolder;
${snippet}}
")
target_sources(server_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/ReadmeSnippet.cpp)

readme_client_source(client "${readme_text}")
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ReadmeClient.cpp CONTENT "${client}")
readme_build_command(command "${readme_text}")
string(REGEX MATCHALL " -l[A-Za-z0-9_]+" libraries "${command}")
string(REPLACE " -l" "" libraries "${libraries}")
add_executable(readme_client ${CMAKE_CURRENT_BINARY_DIR}/ReadmeClient.cpp)
target_include_directories(readme_client PRIVATE ${PROJECT_SOURCE_DIR})
set(link_items)
set(link_dirs)
foreach(library IN LISTS libraries)
  if(TARGET ${library})
    # The archive itself, not the target: nothing but the README's list may reach the link.
    list(APPEND link_items $<TARGET_FILE:${library}>)
    string(APPEND link_dirs " -L$<TARGET_FILE_DIR:${library}>")
    add_dependencies(readme_client ${library})
  else()
    list(APPEND link_items ${library})
  endif()
endforeach()
string(FIND "${command}" " -pthread" pthread)
if(NOT pthread EQUAL -1)
  list(APPEND link_items -pthread)
endif()
target_link_libraries(readme_client PRIVATE ${link_items})
add_dependencies(server_tests readme_client)
target_compile_definitions(server_tests PRIVATE README_CLIENT_PATH="$<TARGET_FILE:readme_client>")

get_directory_property(compile_options COMPILE_OPTIONS)
set(sanitizer_flags)
foreach(option IN LISTS compile_options)
  if(option MATCHES "^-f(no-)?sanitize")
    string(APPEND sanitizer_flags " ${option}")
  endif()
endforeach()
string(STRIP "${link_dirs}" link_dirs)
add_test(NAME Readme.ClientBuildCommand
         COMMAND ${CMAKE_COMMAND} -D README=${readme} -D SOURCE_DIR=${PROJECT_SOURCE_DIR}
                 -D CXX=${CMAKE_CXX_COMPILER} "-DFLAGS=${sanitizer_flags}" "-DLIB_DIRS=${link_dirs}"
                 -D WORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/readme-build-command
                 -P ${CMAKE_CURRENT_LIST_DIR}/ReadmeBuildCommand.cmake)
