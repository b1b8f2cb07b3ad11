// The program's dialogs: message boxes, the input box and the folder dialog, as the program
// calls them (through the installed screen, so that the headless screen answers them from a
// script), and the drawn message and input forms that a real screen shows for the first two.
//
// The message and input forms are our own forms, drawn through the canvas like every other
// window: a message box has its icon, its text and its buttons ("OK", "キャンセル", "はい(&Y)",
// "いいえ(&N)", "中止(&A)", "再試行(&R)", "無視(&I)") centred under the text, the default
// button chosen by MB_DEFBUTTONn focused; Enter presses the focused button, Escape and the close
// box answer IDCANCEL where the box has a Cancel button (IDOK for a box with OK alone, nothing
// otherwise), and the underlined letters press their buttons.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/Messages.h"

// The shell names of the two folder-dialog roots the program asks for.
inline constexpr char kShellNetworkRoot[] = "::{208D2C60-3AEA-1069-A2D7-08002B30309D}";   // network neighbourhood
inline constexpr char kShellComputerRoot[] = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";  // the computer

// The folder where a dialog rooted at root starts (code page 932, no trailing '/'):
// - the network neighbourhood becomes the file system's root "/": network shares are mounted
//   somewhere below it (/mnt, /media, /net, ...);
// - the computer becomes the user's home folder ($HOME, else the password database's entry;
//   "/" when neither has a code page 932 form);
// - any other text names a folder itself and is returned normalised.
std::string ShellRootFolder(const std::string& root);

// A message box of the program (MB_* flags) owned by the active window; answers ID*.
int MessageBox(const std::string& text, const std::string& caption, uint32_t flags);
// A box with the text and OK, captioned with the application's title.
void ShowMessage(const std::string& text);
// The input box: true with the text when accepted; value keeps its text when cancelled.
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);
// The input box answering the text, or defaultValue when cancelled.
std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultValue);
// The folder dialog starting at ShellRootFolder(root); true with the chosen folder (code page
// 932, without a trailing '/'); folder is unchanged when cancelled.
bool SelectDirectory(const std::string& caption, const std::string& root, std::string& folder);

// --- The drawn forms a real screen shows ---
// Runs the drawn message box modally; answers the ID* of the button pressed.
int ShowMessageForm(HWND owner, const std::string& text, const std::string& caption, uint32_t flags);
// Runs the drawn input box modally; true with the text when OK was pressed.
bool ShowInputForm(const std::string& caption, const std::string& prompt, std::string& value);

// The button texts of the drawn message box, by ID* ("" for an unknown id).
const char* MessageButtonCaption(int id);
