# The admin client snippet of the README's server section, compiled and linked into the server's
# tests exactly as the README shows it, so that the README cannot fall behind the API it uses.
# The snippet is the indented block from its first line to "admin.Logout();".
set(readme ${PROJECT_SOURCE_DIR}/README.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${readme})
file(READ ${readme} readme_text)
set(snippet_first "    TDataEngine engine; engine.StartEngine();")
set(snippet_last "    admin.Logout();\n")
string(FIND "${readme_text}" "${snippet_first}" snippet_begin)
string(FIND "${readme_text}" "${snippet_last}" snippet_end)
if(snippet_begin EQUAL -1 OR snippet_end LESS snippet_begin)
  message(FATAL_ERROR "README.md: the admin client snippet (\"${snippet_first}\" to \"admin.Logout();\") was not found")
endif()
string(LENGTH "${snippet_last}" snippet_last_length)
math(EXPR snippet_length "${snippet_end} - ${snippet_begin} + ${snippet_last_length}")
string(SUBSTRING "${readme_text}" ${snippet_begin} ${snippet_length} snippet)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ReadmeSnippet.cpp CONTENT
"// Made from README.md by server/tests/ReadmeSnippet.cmake: the admin client snippet, never run.
#include <cstdint>
#include <cstdio>

#include \"engine/core/DataEngine.h\"
#include \"engine/tables/DataSession.h\"
#include \"engine/tables/RemoteMessage.h\"

void ReadmeAdminSnippet();
void ReadmeAdminSnippet() {
${snippet}}
")
target_sources(server_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/ReadmeSnippet.cpp)
