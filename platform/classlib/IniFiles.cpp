#include "platform/classlib/IniFiles.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/ClasslibMessages.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/NumberText.h"
#include "platform/classlib/StringList.h"
#include "platform/classlib/Streams.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/os/Path.h"
#include "platform/text/Cp932.h"

namespace {

// Larger files are refused rather than read whole into memory: an ini file is a few
// kilobytes, and a huge one is not an ini file.
constexpr int64_t kMaxIniFileSize = 16 * 1024 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Blanks and tabs are below 0x40, so they are never the trail byte of a double-byte character
// and may be cut from either end byte by byte.
std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// A value as the file holds it, read: without a pair of enclosing quotes.
std::string DecodeValue(std::string_view raw) {
  std::string_view v = TrimBlanks(raw);
  if (v.size() >= 2 && IsQuote(v.front()) && v.front() == v.back()) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// A value as it must be written to read back as it is.
std::string EncodeValue(std::string_view value) {
  if (value.empty()) return {};
  const bool blankEnds = IsBlank(value.front()) || IsBlank(value.back());
  const bool quotedEnds = value.size() >= 2 && IsQuote(value.front()) && value.front() == value.back();
  if (blankEnds || quotedEnds) return "\"" + std::string(value) + "\"";
  return std::string(value);
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Position of the first ']' that is a character of its own (not a trail byte); npos if none.
size_t FindCloseBracket(std::string_view s) {
  for (size_t i = 0; i < s.size(); i += mbcs::CharLength(s, i)) {
    if (s[i] == ']') return i;
  }
  return std::string_view::npos;
}

}  // namespace

// The lines of an ini text, each classified once; writing edits single lines in place.
class TIniContent {
 public:
  enum TKind { kOther, kComment, kSection, kEntry };
  struct TLine {
    std::string Raw;   // the line as read or written, without its line end
    TKind Kind = kOther;
    std::string Name;  // kSection: the section name; kEntry: the key (both trimmed)
  };

  void Parse(std::string_view text) {
    lines_.clear();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = text.size();
      AddLine(text.substr(start, end - start));
      if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
      start = end + 1;
    }
  }

  std::string Text() const {
    std::string out;
    for (const TLine& line : lines_) {
      out += line.Raw;
      out += "\r\n";
    }
    return out;
  }

  void Clear() { lines_.clear(); }

  // Index of the first header of the section, or -1.
  int FindSection(std::string_view section) const {
    const std::string_view name = TrimBlanks(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].Kind == kSection && AnsiSameText(lines_[i].Name, name)) return static_cast<int>(i);
    }
    return -1;
  }

  // One past the last line of the section that starts at header.
  size_t SectionEnd(int header) const {
    size_t i = static_cast<size_t>(header) + 1;
    while (i < lines_.size() && lines_[i].Kind != kSection) ++i;
    return i;
  }

  // Index of the first entry of the key in the section, or -1.
  int FindKey(int header, std::string_view ident) const {
    if (header < 0) return -1;
    const std::string_view key = TrimBlanks(ident);
    const size_t end = SectionEnd(header);
    for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
      if (lines_[i].Kind == kEntry && AnsiSameText(lines_[i].Name, key)) return static_cast<int>(i);
    }
    return -1;
  }

  bool Read(std::string_view section, std::string_view ident, std::string& value) const {
    const int line = FindKey(FindSection(section), ident);
    if (line < 0) return false;
    value = ValueOf(lines_[static_cast<size_t>(line)]);
    return true;
  }

  void Write(std::string_view section, std::string_view ident, std::string_view value) {
    const std::string_view name = TrimBlanks(section);
    const std::string_view key = TrimBlanks(ident);
    if (HasLineBreak(name) || FindCloseBracket(name) != std::string_view::npos) {
      throw EIniFileException(FormatText(SIniInvalidSection, {section}));
    }
    if (key.empty() || HasLineBreak(key) || key.find('=') != std::string_view::npos || key.front() == '[' ||
        key.front() == ';') {
      throw EIniFileException(FormatText(SIniInvalidKey, {ident}));
    }
    if (HasLineBreak(value)) throw EIniFileException(FormatText(SIniInvalidValue, {ident}));
    const std::string encoded = EncodeValue(value);
    int header = FindSection(name);
    if (header < 0) {
      if (!lines_.empty() && !TrimBlanks(lines_.back().Raw).empty()) AddLine("");
      AddLine("[" + std::string(name) + "]");
      AddLine(std::string(key) + "=" + encoded);
      return;
    }
    if (const int line = FindKey(header, key); line >= 0) {
      TLine& l = lines_[static_cast<size_t>(line)];
      l.Raw = l.Name + "=" + encoded;
      return;
    }
    // After the section's last line that is not blank, so blank lines before the next
    // section stay where they are.
    size_t at = SectionEnd(header);
    while (at > static_cast<size_t>(header) + 1 && TrimBlanks(lines_[at - 1].Raw).empty()) --at;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), MakeLine(std::string(key) + "=" + encoded));
  }

  // Removes the first section of the name with its lines; true when there was one.
  bool EraseSection(std::string_view section) {
    const int header = FindSection(section);
    if (header < 0) return false;
    lines_.erase(lines_.begin() + header, lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
    return true;
  }

  bool DeleteKey(std::string_view section, std::string_view ident) {
    const int line = FindKey(FindSection(section), ident);
    if (line < 0) return false;
    lines_.erase(lines_.begin() + line);
    return true;
  }

  void ReadSection(std::string_view section, TStrings& strings) const {
    strings.BeginUpdate();
    try {
      strings.Clear();
      const int header = FindSection(section);
      if (header >= 0) {
        const size_t end = SectionEnd(header);
        for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
          if (lines_[i].Kind == kEntry) strings.Add(lines_[i].Name);
        }
      }
    } catch (...) {
      strings.EndUpdate();
      throw;
    }
    strings.EndUpdate();
  }

  void ReadSectionValues(std::string_view section, TStrings& strings) const {
    strings.BeginUpdate();
    try {
      strings.Clear();
      const int header = FindSection(section);
      if (header >= 0) {
        const size_t end = SectionEnd(header);
        for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
          if (lines_[i].Kind == kEntry) strings.Add(lines_[i].Name + "=" + ValueOf(lines_[i]));
        }
      }
    } catch (...) {
      strings.EndUpdate();
      throw;
    }
    strings.EndUpdate();
  }

  void ReadSections(TStrings& strings) const {
    strings.BeginUpdate();
    try {
      strings.Clear();
      for (const TLine& line : lines_) {
        if (line.Kind == kSection) strings.Add(line.Name);
      }
    } catch (...) {
      strings.EndUpdate();
      throw;
    }
    strings.EndUpdate();
  }

 private:
  static TLine MakeLine(std::string raw) {
    TLine line;
    line.Raw = std::move(raw);
    const std::string_view s = TrimBlanks(line.Raw);
    if (s.empty()) {
      line.Kind = kOther;
    } else if (s.front() == ';') {
      line.Kind = kComment;
    } else if (s.front() == '[') {
      line.Kind = kSection;
      const std::string_view inner = s.substr(1);
      line.Name = std::string(TrimBlanks(inner.substr(0, std::min(FindCloseBracket(inner), inner.size()))));
    } else if (const size_t eq = s.find('='); eq != std::string_view::npos) {
      line.Kind = kEntry;
      line.Name = std::string(TrimBlanks(s.substr(0, eq)));
    }
    return line;
  }

  static std::string ValueOf(const TLine& line) {
    const size_t eq = line.Raw.find('=');
    return DecodeValue(std::string_view(line.Raw).substr(eq + 1));
  }

  void AddLine(std::string_view raw) { lines_.push_back(MakeLine(std::string(raw))); }

  std::vector<TLine> lines_;
};

namespace {

// Copies of a program may share its settings file (two starts at once, a program folder on a
// shared drive): a reader shares the file with readers only and a writer with nobody, so that
// a reader never sees half a write and two writers never interleave their read, change and
// write. The other side holds the file for moments, so a refused open is tried again for a
// while before it counts as a failure.
constexpr auto kShareWait = std::chrono::seconds(5);

std::unique_ptr<os::File> OpenShared(const std::string& path, os::FileAccess access, os::FileShare share,
                                     os::FileDisposition disposition) {
  const auto deadline = std::chrono::steady_clock::now() + kShareWait;
  for (;;) {
    std::unique_ptr<os::File> file = os::File::Open(path, access, share, disposition);
    if (file || os::LastError() != os::ERROR_SHARING_VIOLATION || std::chrono::steady_clock::now() >= deadline)
      return file;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool IsMissing(uint32_t error) { return error == os::ERROR_FILE_NOT_FOUND || error == os::ERROR_PATH_NOT_FOUND; }

// The whole text of an open file. Raises EFOpenError when its size cannot be had and
// EIniFileException for a file larger than an ini file can be or a failed read.
std::string ReadAll(os::File& file, const std::string& path) {
  const int64_t size = file.Size();
  if (size < 0) throw EFOpenError(FormatText(SFOpenError, {path, SysErrorMessage(os::LastError())}));
  if (size > kMaxIniFileSize) throw EIniFileException(FormatText(SIniFileTooLarge, {path}));
  std::string text(static_cast<size_t>(size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const int64_t n = file.ReadAt(got, text.data() + got, text.size() - got);
    if (n < 0) throw EIniFileException(FormatText(SIniFileReadError, {path}));
    if (n == 0) break;  // the file shrank while it was read
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

// Replaces the whole text of a file open for writing, and closes it: a network drive may take
// the text only at the close and report only there that it did not fit.
void WriteAll(os::File& file, const std::string& path, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const int64_t n = file.WriteAt(done, text.data() + done, text.size() - done);
    if (n <= 0) throw EIniFileException(FormatText(SIniFileWriteError, {path}));
    done += static_cast<size_t>(n);
  }
  if (!file.SetSizeAt(text.size()) || !file.Close())
    throw EIniFileException(FormatText(SIniFileWriteError, {path}));
}

// The file's text: true with the bytes, or false for a file that does not exist. Raises
// EFOpenError for a file that exists but cannot be read and EIniFileException for one larger
// than an ini file can be.
bool LoadText(const std::string& path, std::string& text) {
  std::unique_ptr<os::File> file = OpenShared(path, os::FileAccess::Read, os::FileShare::Read,
                                              os::FileDisposition::OpenExisting);
  if (!file) {
    const uint32_t error = os::LastError();
    if (IsMissing(error)) return false;
    throw EFOpenError(FormatText(SFOpenError, {path, SysErrorMessage(error)}));
  }
  text = ReadAll(*file, path);
  return true;
}

void SaveText(const std::string& path, const std::string& text) {
  std::unique_ptr<os::File> file =
      OpenShared(path, os::FileAccess::Write, os::FileShare::None, os::FileDisposition::CreateAlways);
  if (!file) throw EIniFileException(FormatText(SIniFileWriteError, {path}));
  WriteAll(*file, path, text);
}

// Changes the file's content under one handle held from the read to the write; change answers
// whether there is anything to write. A missing file is made only when createMissing (a
// removal from a missing file has nothing to do). A file that exists but cannot be read is not
// overwritten.
void ChangeFile(const std::string& path, bool createMissing, const std::function<bool(TIniContent&)>& change) {
  std::unique_ptr<os::File> file;
  // Another writer may make the file between the two opens: then it is opened again.
  for (int attempt = 0; !file && attempt < 100; ++attempt) {
    file = OpenShared(path, os::FileAccess::ReadWrite, os::FileShare::None, os::FileDisposition::OpenExisting);
    if (file || os::LastError() != os::ERROR_FILE_NOT_FOUND) break;
    if (!createMissing) return;
    file = OpenShared(path, os::FileAccess::ReadWrite, os::FileShare::None, os::FileDisposition::CreateNew);
    if (!file && os::LastError() != os::ERROR_FILE_EXISTS) break;
  }
  if (!file) {
    if (!createMissing && IsMissing(os::LastError())) return;
    throw EIniFileException(FormatText(SIniFileWriteError, {path}));
  }
  TIniContent content;
  try {
    content.Parse(ReadAll(*file, path));
  } catch (const Exception&) {
    throw EIniFileException(FormatText(SIniFileWriteError, {path}));
  }
  if (change(content)) WriteAll(*file, path, content.Text());
}

}  // namespace

// ---- TCustomIniFile ----

TCustomIniFile::TCustomIniFile(std::string fileName) : fileName_(os::NormalizePath(fileName)) {}

TCustomIniFile::~TCustomIniFile() = default;

bool TCustomIniFile::SectionExists(std::string_view section) {
  TStringList sections;
  ReadSections(sections);
  const std::string name(TrimBlanks(section));
  for (int i = 0; i < sections.Count(); ++i) {
    if (AnsiSameText(sections.Get(i), name)) return true;
  }
  return false;
}

bool TCustomIniFile::ValueExists(std::string_view section, std::string_view ident) {
  TStringList keys;
  ReadSection(section, keys);
  const std::string key(TrimBlanks(ident));
  for (int i = 0; i < keys.Count(); ++i) {
    if (AnsiSameText(keys.Get(i), key)) return true;
  }
  return false;
}

int32_t TCustomIniFile::ReadInteger(std::string_view section, std::string_view ident, int32_t defaultValue) {
  const std::string text = ReadString(section, ident, "");
  int32_t value = 0;
  return TryStrToInt(text, value) ? value : defaultValue;
}

void TCustomIniFile::WriteInteger(std::string_view section, std::string_view ident, int32_t value) {
  WriteString(section, ident, IntToStr(value));
}

bool TCustomIniFile::ReadBool(std::string_view section, std::string_view ident, bool defaultValue) {
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

double TCustomIniFile::ReadFloat(std::string_view section, std::string_view ident, double defaultValue) {
  double value = 0;
  return TryStrToFloat(ReadString(section, ident, ""), value) ? value : defaultValue;
}

void TCustomIniFile::WriteFloat(std::string_view section, std::string_view ident, double value) {
  WriteString(section, ident, FloatToStr(value));
}

TDateTime TCustomIniFile::ReadDate(std::string_view section, std::string_view ident, TDateTime defaultValue) {
  TDateTime value = 0;
  return TryStrToDate(ReadString(section, ident, ""), value) ? value : defaultValue;
}

void TCustomIniFile::WriteDate(std::string_view section, std::string_view ident, TDateTime value) {
  WriteString(section, ident, DateToStr(value));
}

TDateTime TCustomIniFile::ReadTime(std::string_view section, std::string_view ident, TDateTime defaultValue) {
  TDateTime value = 0;
  return TryStrToTime(ReadString(section, ident, ""), value) ? value : defaultValue;
}

void TCustomIniFile::WriteTime(std::string_view section, std::string_view ident, TDateTime value) {
  WriteString(section, ident, TimeToStr(value));
}

TDateTime TCustomIniFile::ReadDateTime(std::string_view section, std::string_view ident, TDateTime defaultValue) {
  TDateTime value = 0;
  return TryStrToDateTime(ReadString(section, ident, ""), value) ? value : defaultValue;
}

void TCustomIniFile::WriteDateTime(std::string_view section, std::string_view ident, TDateTime value) {
  WriteString(section, ident, DateTimeToStr(value));
}

// ---- TIniFile ----

namespace {

// The file's content for reading: empty when the file is missing or cannot be read, as the
// profile functions answer the defaults then.
TIniContent ReadContent(const std::string& path) {
  TIniContent content;
  std::string text;
  try {
    if (LoadText(path, text)) content.Parse(text);
  } catch (const Exception&) {
    content.Clear();
  }
  return content;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)) {}

std::string TIniFile::ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) {
  std::string value;
  return ReadContent(FileName()).Read(section, ident, value) ? value : std::string(defaultValue);
}

void TIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  ChangeFile(FileName(), true, [&](TIniContent& content) {
    content.Write(section, ident, value);
    return true;
  });
}

void TIniFile::ReadSection(std::string_view section, TStrings& strings) {
  ReadContent(FileName()).ReadSection(section, strings);
}

void TIniFile::ReadSections(TStrings& strings) { ReadContent(FileName()).ReadSections(strings); }

void TIniFile::ReadSectionValues(std::string_view section, TStrings& strings) {
  ReadContent(FileName()).ReadSectionValues(section, strings);
}

void TIniFile::EraseSection(std::string_view section) {
  ChangeFile(FileName(), false, [&](TIniContent& content) { return content.EraseSection(section); });
}

void TIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  ChangeFile(FileName(), false, [&](TIniContent& content) { return content.DeleteKey(section, ident); });
}

// ---- TMemIniFile ----

TMemIniFile::TMemIniFile(std::string fileName)
    : TCustomIniFile(std::move(fileName)), content_(std::make_unique<TIniContent>()) {
  std::string text;
  if (!FileName().empty() && LoadText(FileName(), text)) content_->Parse(text);
}

TMemIniFile::~TMemIniFile() = default;

std::string TMemIniFile::ReadString(std::string_view section, std::string_view ident,
                                    std::string_view defaultValue) {
  std::string value;
  return content_->Read(section, ident, value) ? value : std::string(defaultValue);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  content_->Write(section, ident, value);
}

void TMemIniFile::ReadSection(std::string_view section, TStrings& strings) { content_->ReadSection(section, strings); }

void TMemIniFile::ReadSections(TStrings& strings) { content_->ReadSections(strings); }

void TMemIniFile::ReadSectionValues(std::string_view section, TStrings& strings) {
  content_->ReadSectionValues(section, strings);
}

void TMemIniFile::EraseSection(std::string_view section) { content_->EraseSection(section); }

void TMemIniFile::DeleteKey(std::string_view section, std::string_view ident) { content_->DeleteKey(section, ident); }

void TMemIniFile::UpdateFile() { SaveText(FileName(), content_->Text()); }

void TMemIniFile::GetStrings(TStrings& strings) const { strings.SetText(content_->Text()); }

void TMemIniFile::SetStrings(const TStrings& strings) { content_->Parse(strings.Text()); }

std::string TMemIniFile::Text() const { return content_->Text(); }

void TMemIniFile::SetText(std::string_view text) { content_->Parse(text); }

void TMemIniFile::Clear() { content_->Clear(); }
