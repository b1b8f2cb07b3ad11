// The running program's own file: its path in code page 932, read once from /proc/self/exe.
// Tests set it to stand the program in a folder of their own (the ini file and the stray-file
// folder lie beside it).
#pragma once

#include <string>

namespace os {

// The program file's full path (code page 932, '/' delimited); empty when it cannot be read
// or has no code page 932 form.
std::string ProgramPath();
// Replaces the path ProgramPath answers; an empty text goes back to the real one.
void SetProgramPath(const std::string& path);

}  // namespace os
