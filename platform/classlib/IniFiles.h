// Ini files in code page 932 with the syntax of the system's profile files:
//
//   [Section]          a section header; the name is the text up to the first ']', trimmed
//   Key=Value          an entry; key and value are trimmed of blanks and tabs; a value
//                      enclosed in a pair of the same quote characters (" or ') is read
//                      without them; nothing else is special: no escapes, commas kept,
//                      backslashes are plain characters
//   ;comment           a line starting with ';' (after blanks) is a comment
//
// Lines end with CR LF, LF or CR; files are written with CR LF. Sections and keys match
// ignoring the case of single-byte letters (never a double-byte character's trail byte);
// where a name occurs twice, the first occurrence counts. Writing changes only the lines it
// must and keeps comments, blank lines and the order of everything else. A value that would
// not read back as written (leading or trailing blanks, or enclosing quotes) is written inside
// double quotes, so that every value without a line break round-trips exactly.
//
// Files are read and written through platform/os; paths are code page 932 with '/' or '\\'.
// An ini object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classlib/SysUtils.h"
#include "platform/classlib/System.h"

class TStrings;

// A write that failed ("Unable to write to %s"), a name or value that an ini file cannot
// hold, or a file too large to be an ini file.
class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

// The parsed lines of one ini text (declared in IniFiles.cpp).
class TIniContent;

class TCustomIniFile : public TObject {
 public:
  explicit TCustomIniFile(std::string fileName);
  ~TCustomIniFile() override;
  TCustomIniFile(const TCustomIniFile&) = delete;
  TCustomIniFile& operator=(const TCustomIniFile&) = delete;

  const std::string& FileName() const { return fileName_; }

  virtual std::string ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) = 0;
  // Raises EIniFileException for a section with ']' or a line break, an empty key or one with
  // '=' or a line break or starting with '[' or ';', and a value with a line break.
  virtual void WriteString(std::string_view section, std::string_view ident, std::string_view value) = 0;
  // The key names of a section, in file order.
  virtual void ReadSection(std::string_view section, TStrings& strings) = 0;
  // The section names, in file order.
  virtual void ReadSections(TStrings& strings) = 0;
  // "Key=Value" for every entry of a section.
  virtual void ReadSectionValues(std::string_view section, TStrings& strings) = 0;
  virtual void EraseSection(std::string_view section) = 0;
  virtual void DeleteKey(std::string_view section, std::string_view ident) = 0;
  // Writes pending changes (TMemIniFile); TIniFile has none.
  virtual void UpdateFile() = 0;

  bool SectionExists(std::string_view section);
  virtual bool ValueExists(std::string_view section, std::string_view ident);

  // Decimal, or hexadecimal after "0x"/"$"; the default when absent or not a number.
  int32_t ReadInteger(std::string_view section, std::string_view ident, int32_t defaultValue);
  void WriteInteger(std::string_view section, std::string_view ident, int32_t value);
  // A number (non-zero is true); the default when absent or not a number. Written "1"/"0".
  bool ReadBool(std::string_view section, std::string_view ident, bool defaultValue);
  void WriteBool(std::string_view section, std::string_view ident, bool value);
  // Through StrToFloat / FloatToStr and the date-time texts of the process-wide format
  // settings; the default when absent or not readable.
  double ReadFloat(std::string_view section, std::string_view ident, double defaultValue);
  void WriteFloat(std::string_view section, std::string_view ident, double value);
  TDateTime ReadDate(std::string_view section, std::string_view ident, TDateTime defaultValue);
  void WriteDate(std::string_view section, std::string_view ident, TDateTime value);
  TDateTime ReadTime(std::string_view section, std::string_view ident, TDateTime defaultValue);
  void WriteTime(std::string_view section, std::string_view ident, TDateTime value);
  TDateTime ReadDateTime(std::string_view section, std::string_view ident, TDateTime defaultValue);
  void WriteDateTime(std::string_view section, std::string_view ident, TDateTime value);

 private:
  std::string fileName_;
};

// An ini file read and written on every call, as the system's profile functions do: reads
// see the file as it is now (a missing or unreadable file gives the defaults) and each write
// rewrites the file at once.
class TIniFile : public TCustomIniFile {
 public:
  explicit TIniFile(std::string fileName);

  std::string ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) override;
  void WriteString(std::string_view section, std::string_view ident, std::string_view value) override;
  void ReadSection(std::string_view section, TStrings& strings) override;
  void ReadSections(TStrings& strings) override;
  void ReadSectionValues(std::string_view section, TStrings& strings) override;
  // Raise EIniFileException when the file exists but cannot be rewritten.
  void EraseSection(std::string_view section) override;
  void DeleteKey(std::string_view section, std::string_view ident) override;
  void UpdateFile() override {}
};

// An ini file held in memory: read once at construction (a missing file is empty; one that
// cannot be read raises EFOpenError), changed in memory, written by UpdateFile only.
class TMemIniFile : public TCustomIniFile {
 public:
  explicit TMemIniFile(std::string fileName);
  ~TMemIniFile() override;

  std::string ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) override;
  void WriteString(std::string_view section, std::string_view ident, std::string_view value) override;
  void ReadSection(std::string_view section, TStrings& strings) override;
  void ReadSections(TStrings& strings) override;
  void ReadSectionValues(std::string_view section, TStrings& strings) override;
  void EraseSection(std::string_view section) override;
  void DeleteKey(std::string_view section, std::string_view ident) override;
  // Writes the content to the file (EIniFileException when it cannot).
  void UpdateFile() override;

  // The content as text lines, and replaced by text lines (not written until UpdateFile).
  void GetStrings(TStrings& strings) const;
  void SetStrings(const TStrings& strings);
  std::string Text() const;
  void SetText(std::string_view text);
  void Clear();

 private:
  std::unique_ptr<TIniContent> content_;
};
