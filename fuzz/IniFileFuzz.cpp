// Feeds arbitrary bytes to the ini-file reader as a file's text, reads every section and
// entry, and checks that the text written back reads the same, and that a write of a value
// read keeps it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/classlib/IniFiles.h"
#include "platform/classlib/StringList.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TMemIniFile ini("");
  ini.SetText(text);
  TMemIniFile again("");
  again.SetText(ini.Text());

  TStringList sections;
  ini.ReadSections(sections);
  TStringList keys;
  for (int s = 0; s < sections.Count(); ++s) {
    const std::string section = sections.Get(s);
    ini.ReadSection(section, keys);
    for (int k = 0; k < keys.Count(); ++k) {
      const std::string key = keys.Get(k);
      const std::string value = ini.ReadString(section, key, "\x01");
      Check(again.ReadString(section, key, "\x01") == value);
      // Writing what was read must keep it, or refuse it with a clear error.
      try {
        ini.WriteString(section, key, value);
        Check(ini.ReadString(section, key, "\x01") == value);
      } catch (const EIniFileException&) {
      }
    }
  }
  // A value of arbitrary bytes either round-trips or is refused.
  try {
    ini.WriteString("Fuzz", "Value", text);
    TMemIniFile reread("");
    reread.SetText(ini.Text());
    Check(reread.ReadString("Fuzz", "Value", "\x01") == text);
  } catch (const EIniFileException&) {
  }
  return 0;
}
