// TDataCursor: delimited text import. Each line of a text file becomes one appended record,
// its columns going to the fields of the caller's list (or of the header line).
//
// Line format: values separated by the delimiter, each line ending in CR LF (a lone LF ends a
// line too), the last line also at the end of the file; a value may be quoted with single or
// double quotes, a doubled quote inside standing for one; blanks before a value are skipped
// (TImportParser). An empty column leaves its field at the default InitRecord gave it; a
// blank line appends nothing; a line of delimiters only appends a record of defaults.
//
// Reading: the file comes in chunks of 64 KiB. A chunk is cut after its last line end and the
// rest carried to the front of the next one (a line break inside a quoted value, as the export
// writes one of a string field, does not end a line); a line that does not end within the buffer grows
// the buffer (up to MaxImportLineSize, past which the line is refused) so that every line is
// parsed whole. A zero byte anywhere in the file is refused: it is not text, and the parser
// would take it for the end of the data.
//
// The import is not a transaction: records appended before a failure stay.
#include <algorithm>
#include <cstring>

#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/EngineFile.h"
#include "engine/expr/ImportParser.h"
#include "engine/expr/ValueConversion.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"
#include "engine/tables/ExchangeSupport.h"
#include "platform/text/Cp932.h"

namespace {

constexpr size_t ImportChunkSize = 65536;
constexpr size_t MaxImportLineSize = 16u << 20;
constexpr size_t ImportValueSize = 512;  // bytes of a value kept; the rest is cut

// Just past the line feed of the last whole line in the data, or 0 when none ends there. The
// tokens are found as TImportParser finds them, so that a line feed inside a quoted value, or
// a delimiter that is the trail byte of a character, is not taken for a line's end.
size_t LastLineEnd(std::string_view data, char delimiter) {
  const auto stop = [&](char c) { return c == '\r' || c == '\n' || c == delimiter; };
  size_t end = 0;
  size_t i = 0;
  while (i < data.size()) {
    const char c = data[i];
    if (c == ' ') {
      ++i;
    } else if (c == '"' || c == '\'') {
      for (size_t close = i + 1;; close += 2) {
        close = data.find(c, close);
        if (close == std::string_view::npos) return end;  // the value goes on in the next chunk
        if (close + 1 >= data.size() || data[close + 1] != c) {
          i = close + 1;
          break;
        }
      }
    } else if (c == '\n') {
      end = ++i;
    } else if (stop(c)) {
      ++i;
    } else {
      while (i < data.size() && !stop(data[i]))
        i = static_cast<unsigned char>(data[i]) < 0x80 ? i + 1 : mbcs::NextCharPos(data, i);
    }
  }
  return end;
}

}  // namespace

int32_t TDataCursor::ImportTable(const std::string& fileName, char delimiter,
                                 const std::vector<const TFieldDefinition*>& fields, const std::string& dateFormat,
                                 const std::string& timeFormat, char decimalSeparator, bool withHeaders,
                                 bool progressWanted) {
  if (fields.empty() && !withHeaders) RaiseExchangeError(VARURU_IMPORTERROR, "No fields specified for import data");
  RequireOpen();
  if (IsRemote()) {
    // The request has no way to skip a column: every entry names a field.
    for (const TFieldDefinition* def : fields)
      if (def == nullptr) RaiseExchangeError(VARURU_IMPORTERROR, "No fields specified for import data");
    StateRequest(REQUEST_IMPORTTABLE, true, [&](TMessageWriter& w) {
      WriteExchangeRequest(w, fileName, delimiter, fields, dateFormat, timeFormat, decimalSeparator, withHeaders,
                           progressWanted);
    });
    return 0;  // the reply carries no count
  }
  // Cursor field number of each column; 0 skips the column. A header line makes its own list.
  std::vector<uint16_t> columns;
  if (!withHeaders)
    for (const TFieldDefinition* def : fields) columns.push_back(def != nullptr ? FieldNumberByName(def->Name) : 0);

  TEngineFile file(GetEngine());
  file.FileName = fileName;
  file.ReadOnly = true;
  file.OpenFile();
  const uint64_t fileSize = file.GetSize();
  TImportParser parser(nullptr);
  std::vector<char> buffer(ImportChunkSize + 1);  // the chunk and a terminating zero byte
  std::vector<uint8_t> record(RecordSize);
  InitRecord(record.data());
  uint8_t value[kConvertBufferSize];

  uint64_t bytesRead = 0;
  size_t column = 0;
  bool lineHasValues = false;
  bool firstLine = withHeaders;  // the header line is still to come
  int32_t appended = 0;
  uint16_t last = 0;
  size_t kept = 0;  // bytes carried over from the last chunk, at the buffer's front

  // The cursor stands on each appended record. Where no range, filter or end flag can make
  // that position depend on the ones before, it is found once for the last record appended, as
  // a per-record re-positioning would leave it: before each progress report, at the end and
  // after a failure.
  bool unsettled = false;
  std::vector<uint8_t> lastImage(CurrentRecord.size());
  uint32_t lastSlot = 0;
  const auto settle = [&] {
    if (!unsettled) return;
    unsettled = false;
    InReadBracket([&] {
      TBusy busy(*this);
      // A change by another session found by the bracket may have moved the cursor meanwhile.
      std::copy(lastImage.begin(), lastImage.end(), CurrentRecord.begin());
      CurrentRecordNo = lastSlot;
      if (ActiveIndex == NoIndex) {
        CurrentPhysical = lastSlot;
        Bof = Eof = false;
      }
      ResyncPosition();
    });
  };
  const auto append = [&] {
    const bool defer = !Filtered && !RangeSet && (ActiveIndex == NoIndex || Bof == Eof);
    if (!defer) settle();
    AppendRecord(record.data(), !defer, true, false, false);
    if (!defer) return;
    std::copy(CurrentRecord.begin(), CurrentRecord.end(), lastImage.begin());
    lastSlot = CurrentRecordNo;
    unsettled = true;
  };

  const auto endLine = [&] {
    if (lineHasValues && !firstLine) {
      append();
      ++appended;
    } else if (firstLine && std::count(columns.begin(), columns.end(), 0) == static_cast<ptrdiff_t>(columns.size())) {
      // A header line naming no field (blank, or delimiters only).
      RaiseExchangeError(VARURU_IMPORTERROR, "No fields specified for import data");
    }
    firstLine = false;
    InitRecord(record.data());
    column = 0;
    lineHasValues = false;
  };

  std::string scratch;  // a value whose quotes are undone
  const auto takeValue = [&] {
    const std::string_view text = parser.GetTokenText(scratch);
    if (firstLine) {
      lineHasValues = true;
      if (columns.size() <= column) columns.resize(column + 1, 0);
      columns[column] = FieldNumberByName(text);
      return;
    }
    if (column >= columns.size()) RaiseExchangeError(VARURU_IMPORTERROR, "Invalid number of fields in import data");
    const uint16_t field = columns[column];
    if (field == 0) return;  // a skipped column: alone on its line it makes no record
    lineHasValues = true;
    const TFieldDefinition& def = GetCursorFieldDefinition(field);
    // Cut between characters: a lead byte left alone would end the value in half a character.
    const size_t length = mbcs::FitLength(text, ImportValueSize);
    // Plain numbers and strings go straight into the field, without the general conversion's
    // copies and clearing of the whole value buffer.
    if (PlainTextToField(text.substr(0, length), def, decimalSeparator, value)) {
      SetFieldValue(field, record.data(), value);
      return;
    }
    std::memset(value, 0, sizeof value);
    std::memcpy(value, text.data(), length);
    if (def.DataType == dtBlob) {
      SetFieldValue(field, record.data(), nullptr);
      return;
    }
    bool ok = false;
    char* chars = reinterpret_cast<char*>(value);
    switch (def.DataType) {
      case dtDate:
      case dtTime:
      case dtTimeStamp:
        ok = ImportTextToDateTime(def.DataType, chars, dateFormat, timeFormat);
        break;
      case dtFloat:
      case dtBCD:
        ok = ImportTextToNumber(chars, def.DataType, def.DataDecimals, decimalSeparator);
        break;
      default:
        ok = ConvertToField(dtString, static_cast<uint16_t>(length), 0, def, value);
        break;
    }
    if (!ok) RaiseExchangeError(VARURU_IMPORTERROR, "Invalid data value in import data", def.Name);
    SetFieldValue(field, record.data(), value);
  };

  try {
    for (bool lastChunk = false; !lastChunk;) {
      // Fill the buffer after the carried bytes; a short read is the end of the file.
      const size_t room = buffer.size() - 1 - kept;
      const uint32_t got = file.Read(buffer.data() + kept, static_cast<uint32_t>(room), true);
      lastChunk = got < room;
      bytesRead += got;
      const size_t filled = kept + got;
      buffer[filled] = '\0';
      if (std::memchr(buffer.data() + kept, 0, got) != nullptr)
        RaiseExchangeError(VARURU_IMPORTERROR, "Embedded NULL (0x00) found in import data");

      // Parse up to the last line end, or everything in the last chunk.
      size_t parsed = filled;
      if (!lastChunk) {
        parsed = LastLineEnd(std::string_view(buffer.data(), filled), delimiter);
        if (parsed == 0) {
          // One line fills the whole buffer: grow it and read on.
          if (buffer.size() - 1 >= MaxImportLineSize)
            RaiseExchangeError(VARURU_IMPORTERROR, "Line too long in import data");
          buffer.resize(std::min(2 * (buffer.size() - 1), MaxImportLineSize) + 1);
          kept = filled;
          continue;
        }
      }

      parser.Delimiter = delimiter;
      parser.ErrorCode = VARURU_IMPORTERROR;
      parser.ErrorName1 = GetDatabaseName();
      parser.ErrorName2 = TableName;
      parser.ErrorContext = "import data";
      parser.SetLine(std::string_view(buffer.data(), parsed));
      parser.NextToken();
      while (!parser.TokenIs(itEnd)) {
        if (parser.TokenIs('\r')) {
          parser.NextToken();
          if (!parser.TokenIs('\n'))
            RaiseExchangeError(VARURU_IMPORTERROR, "Missing line feed after carriage return in import data");
          endLine();
        } else if (parser.TokenIs('\n')) {
          endLine();
        } else if (parser.TokenIs(static_cast<uint8_t>(delimiter))) {
          lineHasValues = true;
          ++column;
        } else {
          takeValue();
        }
        parser.NextToken();
      }
      if (lastChunk && lineHasValues) endLine();

      // A transaction keeps every appended record in the cache until it ends: room for the
      // records the rest of the file holds, as many per byte as the first chunk.
      if (bytesRead == filled && !lastChunk && appended > 0 && fileSize > parsed && Table->InTransaction()) {
        const uint64_t more = static_cast<uint64_t>(appended) * (fileSize - parsed) / parsed;
        DataFile().ReserveUnits(static_cast<uint32_t>(std::min<uint64_t>(more, UINT32_MAX)));
      }
      kept = filled - parsed;
      std::memmove(buffer.data(), buffer.data() + parsed, kept);
      settle();
      if (fileSize > 0) StepProgress(static_cast<uint16_t>(std::min<uint64_t>(bytesRead * 100 / fileSize, 100)), last);
    }
  } catch (...) {
    try {
      settle();
    } catch (...) {
      // The import's own failure is the one reported.
    }
    throw;
  }
  if (last != 100) DoProgress(100);
  return appended;
}
