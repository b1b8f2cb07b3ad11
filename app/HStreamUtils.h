// Stream utilities of the settings manager: a stream as lines of hex text, kept in an ini
// file as numbered chunks or in the registry store as one binary value, and a component as
// the class library's binary component stream.
//
// A stream X in an ini file (section S):
//   X_c   decimal count of chunks
//   X_d0  first chunk: 64 upper-case hex digits (32 bytes), the last chunk shorter
//   X_d1  ...
// In the registry store (an ini file standing for the key path, section S) the value X holds
// the bytes as one hex text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/Classes.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/StringList.h"
#include "platform/classlib/Streams.h"

namespace HStreamUtils {

// The component (with its owner as root) at the stream's position, signature first.
void WriteComponentToStream(TComponent* component, TStream& stream);
// Reads a component written by WriteComponentToStream into component: the names of the
// component and of its child controls are cleared while it is read and given back when the
// read fails; a failure is absorbed.
void ReadComponentFromStream(TStream& stream, TComponent* component);

// From the stream's position to its end, 64 hex digits per line.
void StreamToHexLines(TStream& stream, TStrings& lines);
// Two characters at a time from each line's start, each pair one byte (0 when not hex).
void HexLinesToStream(const TStrings& lines, TStream& stream);

void SaveStreamToIni(TStream& stream, const std::string& iniFileName, const std::string& section,
                     const std::string& name);
void LoadStreamFromIni(TStream& stream, const std::string& iniFileName, const std::string& section,
                       const std::string& name);
// keyPath: the registry key path (its store is apppaths::RegistryIniFileName(keyPath)).
void SaveStreamToRegistry(TStream& stream, const std::string& keyPath, const std::string& section,
                          const std::string& name);
void LoadStreamFromRegistry(TStream& stream, const std::string& keyPath, const std::string& section,
                            const std::string& name);

// The count of numbered keys `prefix`0, `prefix`1, ... in a section: `count`, but no more than
// one past the highest index present, so that a damaged count cannot make a reader walk, or a
// writer delete, billions of missing keys.
int32_t NumberedKeyCount(TCustomIniFile& ini, const std::string& section, const std::string& prefix, int32_t count);

}  // namespace HStreamUtils
