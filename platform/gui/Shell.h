// Opening a document or a web address with the desktop's handler for it (xdg-open), as the
// shell's "open" verb does.
#pragma once

#include <string>

// Starts the desktop's handler for the address or file (code page 932) and returns at once;
// the handler runs on its own, its outcome is not waited for. Answers false when the text is
// empty, holds a zero byte or has no UTF-8 form, or when the handler cannot be started.
bool ShellOpen(const std::string& target);

// The program that ShellOpen starts ("xdg-open", looked up on PATH).
inline constexpr char kShellOpenProgram[] = "xdg-open";
