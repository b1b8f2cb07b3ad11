// Where the program keeps its files on this machine: the settings file (beside the program,
// else in the user's configuration folder), the ini files that stand for the settings
// manager's registry store, and the default database folder of a first start. All paths are
// code page 932 with '/' delimiters; environment folders are read in the native encoding.
#pragma once

#include <string>

namespace apppaths {

// The program's path with its extension changed to ".ini" when the program's folder is
// writable; otherwise "<configuration folder>/ovaret/<program name>.ini".
std::string SettingsFileName();

// The ini file that stands for the registry key `regDir` ("Software\Maker\Program" becomes
// "<configuration folder>/ovaret/registry/Software_Maker_Program.ini").
std::string RegistryIniFileName(const std::string& regDir);

// "$XDG_DATA_HOME/ovaret/Tallybok" (else "~/.local/share/ovaret/Tallybok"), made empty
// (with its parents) when missing. Empty when it cannot be made.
std::string DefaultDatabaseDir();

// "$XDG_CONFIG_HOME/ovaret" (else "~/.config/ovaret"), made when missing.
std::string ConfigDir();

}  // namespace apppaths
