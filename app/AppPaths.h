// Where the program keeps its files on this machine: the settings file in the user's
// configuration folder (beside the program only where the user has none), the ini files that
// stand for the settings manager's registry store, and the default database folder of a first
// start. All paths are code page 932 with '/' delimiters; environment folders are read in the
// native encoding.
#pragma once

#include <string>

namespace apppaths {

// "<configuration folder>/ovaret/<program's name>.ini" ("ovaret.ini" for the program
// "ovaret" or "ovaret.exe"). A settings file of earlier builds beside the program (its path
// with the extension ".ini") is moved there when that one is missing. With no configuration
// folder to be had, the file beside the program.
std::string SettingsFileName();

// The ini file that stands for the registry key `regDir` ("Software\Maker\Program" becomes
// "<configuration folder>/ovaret/registry/Software_Maker_Program.ini"; with no configuration
// folder, "registry" beside the program).
std::string RegistryIniFileName(const std::string& regDir);

// "$XDG_DATA_HOME/ovaret/Tallybok" (else "~/.local/share/ovaret/Tallybok"), made empty
// (with its parents) when missing. Empty when it cannot be made.
std::string DefaultDatabaseDir();

// "$XDG_CONFIG_HOME/ovaret" (else "~/.config/ovaret"), made when missing. Empty when no such
// folder can be named (no XDG_CONFIG_HOME, no HOME, no home of the account) or made.
std::string ConfigDir();

}  // namespace apppaths
