/*
 * Turns streams into hexadecimal text and back, and keeps that text in ini files. Saving passes
 * the stream through StreamToHexLines and stores the result either as numbered lines with a count
 * or as one long value in the file chosen by RegistryIniFileName; loading collects the text and
 * decodes it with HexLinesToStream. Streams are used from their current position and are not
 * rewound, so a caller that saves what it has just written must reposition first. The component
 * functions stand apart from the ini storage: they fill a stream from a component or apply one to
 * it.
 */
#include "app/HStreamUtils.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "app/AppPaths.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/ComponentStreaming.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/NumberText.h"
#include "platform/gui/Controls.h"

namespace HStreamUtils {

namespace {

// 64 digits are 32 bytes a line. The number must stay even, or a byte's two digits would be split
// over two lines and lost in decoding.
constexpr size_t kChunkDigits = 64;
const char kHexDigits[] = "0123456789ABCDEF";

// Answers 0 to 15 for a digit of either case and -1 for any other character, which
// HexLinesToStream tests for.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The component and, for a windowed control, its child controls in pre-order.
void CollectNamed(TComponent* component, std::vector<TComponent*>& out) {
  out.push_back(component);
  if (auto* control = dynamic_cast<TWinControl*>(component)) {
    for (int i = 0; i < control->ControlCount(); ++i) CollectNamed(control->Controls(i), out);
  }
}

// Surplus lines of an earlier, longer save go first. With five old lines and three new ones, _d4
// and _d3 are deleted, then _c becomes 3 and _d0 to _d2 are overwritten.
void WriteLines(TCustomIniFile& ini, const std::string& section, const std::string& name, const TStrings& lines) {
  const int32_t oldCount = NumberedKeyCount(ini, section, name + "_d", ini.ReadInteger(section, name + "_c", 0));
  for (int i = oldCount - 1; i >= lines.Count(); --i) ini.DeleteKey(section, name + "_d" + std::to_string(i));
  // Without the count key a later load takes the default "0" and writes nothing to its stream.
  if (lines.Count() == 0) ini.DeleteKey(section, name + "_c");
  if (lines.Count() > 0) {
    ini.WriteString(section, name + "_c", std::to_string(lines.Count()));
    for (int i = 0; i < lines.Count(); ++i) ini.WriteString(section, name + "_d" + std::to_string(i), lines.Strings(i));
  }
  ini.UpdateFile();
}

}  // namespace

// The leading :: selects the global function; an unqualified call would also find this one of the
// same name.
void WriteComponentToStream(TComponent* component, TStream& stream) { ::WriteComponentToStream(component, stream); }

void ReadComponentFromStream(TStream& stream, TComponent* component) {
  std::vector<TComponent*> named;
  CollectNamed(component, named);
  std::vector<std::string> names;
  for (TComponent* c : named) names.push_back(c->Name());
  bool read = false;
  try {
    // The present names are cleared so that they cannot clash with those the stream brings. This
    // runs inside the try, so a failure part-way still reaches the loop that restores them.
    for (TComponent* c : named) c->SetName("");
    ::ReadComponentFromStream(stream, component);
    read = true;
  } catch (const std::exception&) {
    // A stream that does not fit is not applied; the failure is not the caller's to handle.
  }
  // The names come back in the same order: all of them after a failure, and those the
  // stream did not give after a read (an existing component keeps its own name).
  for (size_t i = 0; i < named.size(); ++i) {
    if (read && !named[i]->Name().empty()) continue;
    // Each name has its own try: one that is refused does not keep the rest from coming back.
    try {
      named[i]->SetName(names[i]);
    } catch (const std::exception&) {
    }
  }
}

void StreamToHexLines(TStream& stream, TStrings& lines) {
  lines.BeginUpdate();
  lines.Clear();
  std::string buffer;
  uint8_t byte = 0;
  while (stream.Read(&byte, 1) == 1) {
    // The high half comes first, so byte 0x3F becomes "3F".
    buffer += kHexDigits[byte >> 4];
    buffer += kHexDigits[byte & 15];
    if (buffer.size() >= kChunkDigits) {
      lines.Add(buffer);
      buffer.clear();
    }
  }
  // The last line may be shorter: 70 bytes give lines of 64, 64 and 12 digits.
  if (!buffer.empty()) lines.Add(buffer);
  lines.EndUpdate();
}

void HexLinesToStream(const TStrings& lines, TStream& stream) {
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string line = lines.Strings(i);
    // Pairs are taken within a line, so an odd last digit is dropped. Writing the test as j + 1
    // also avoids unsigned wrap-around on an empty line.
    for (size_t j = 0; j + 1 < line.size(); j += 2) {
      const int hi = HexValue(line[j]);
      const int lo = HexValue(line[j + 1]);
      // An unreadable pair still yields a byte, zero, so the bytes after it keep their positions.
      const uint8_t byte = (hi < 0 || lo < 0) ? 0 : static_cast<uint8_t>(hi * 16 + lo);
      stream.Write(&byte, 1);
    }
  }
}

// Limits a stored count to what the section really holds, so a damaged count cannot drive a huge
// loop. With count 10 and keys _d0, _d1 and _d5 the answer is 6: gaps are included, and loading
// reads them as empty lines.
int32_t NumberedKeyCount(TCustomIniFile& ini, const std::string& section, const std::string& prefix, int32_t count) {
  if (count <= 0) return 0;
  TStringList keys;
  ini.ReadSection(section, keys);
  const std::string upperPrefix = AnsiUpperCase(prefix);
  int64_t present = 0;  // one past the highest index found
  for (int i = 0; i < keys.Count(); ++i) {
    const std::string key = AnsiUpperCase(keys.Strings(i));
    if (key.size() <= upperPrefix.size() || key.compare(0, upperPrefix.size(), upperPrefix) != 0) continue;
    int32_t index = 0;
    const std::string digits = key.substr(upperPrefix.size());
    // The digits-only test rejects signs and other notations, and TryStrToInt rejects numbers out
    // of range. The addition is 64-bit because one past the largest int32_t would overflow.
    if (digits.find_first_not_of("0123456789") == std::string::npos && TryStrToInt(digits, index) && index >= 0) {
      present = std::max<int64_t>(present, int64_t{index} + 1);
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(count, present));
}

void SaveStreamToIni(TStream& stream, const std::string& iniFileName, const std::string& section,
                     const std::string& name) {
  TStringList lines;
  StreamToHexLines(stream, lines);
  TIniFile ini(iniFileName);
  WriteLines(ini, section, name, lines);
}

void LoadStreamFromIni(TStream& stream, const std::string& iniFileName, const std::string& section,
                       const std::string& name) {
  TIniFile ini(iniFileName);
  const int32_t count = NumberedKeyCount(ini, section, name + "_d", StrToIntDef(ini.ReadString(section, name + "_c", "0"), 0));
  TStringList lines;
  for (int32_t i = 0; i < count; ++i) lines.Add(ini.ReadString(section, name + "_d" + std::to_string(i), ""));
  HexLinesToStream(lines, stream);
}

void SaveStreamToRegistry(TStream& stream, const std::string& keyPath, const std::string& section,
                          const std::string& name) {
  TStringList lines;
  StreamToHexLines(stream, lines);
  std::string value;
  // Joining loses nothing, since each line holds whole bytes.
  for (int i = 0; i < lines.Count(); ++i) value += lines.Strings(i);
  TIniFile ini(apppaths::RegistryIniFileName(keyPath));
  ini.WriteString(section, name, value);
  ini.UpdateFile();
}

void LoadStreamFromRegistry(TStream& stream, const std::string& keyPath, const std::string& section,
                            const std::string& name) {
  TIniFile ini(apppaths::RegistryIniFileName(keyPath));
  // A missing value leaves the stream untouched.
  if (!ini.ValueExists(section, name)) return;
  TStringList lines;
  lines.Add(ini.ReadString(section, name, ""));
  HexLinesToStream(lines, stream);
}

}  // namespace HStreamUtils
