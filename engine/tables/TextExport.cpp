// TDataCursor: delimited text export. The records the cursor sees (its index order, range and
// filters) become the lines of a text file, one column per field of the caller's list; the
// delimited text import reads the file back with the same delimiter, formats and separator.
//
// Line format:
//   header (withHeaders)  each field's name, unquoted, the delimiter between them
//   data line             each field's text, the delimiter between them
//   every line, the last too, ends with CR LF
// Field text: nothing for a null value or a BLOB; dates, times and timestamps by the caller's
// patterns; floats and BCDs with the caller's decimal separator; any other value as the
// engine's string conversion gives it. A string field is enclosed in double quotes with each
// quote inside doubled (a double quote is never a code page 932 trail byte, so doubling by
// bytes never splits a character). The bytes are written as stored: no character-set change.
//
// A failed export leaves the lines written so far in the file.
#include <algorithm>
#include <cstring>

#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/EngineFile.h"
#include "engine/expr/ValueConversion.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/ExchangeSupport.h"
#include "engine/tables/RemoteMessage.h"

namespace {

constexpr size_t ExportBufferSize = 65536;
constexpr size_t FieldTextBufferSize = 4097;

// The output staged in memory and written in pieces of at most ExportBufferSize bytes.
class TExportWriter {
 public:
  explicit TExportWriter(TEngineFile& file) : File(file) {}
  void Add(const std::string& text) {
    if (Pending.size() + text.size() > ExportBufferSize) Flush();
    Pending += text;
  }
  void Flush() {
    if (!Pending.empty()) File.Write(Pending.data(), static_cast<uint32_t>(Pending.size()));
    Pending.clear();
  }

 private:
  TEngineFile& File;    // the created file; the caller's
  std::string Pending;  // bytes not yet written
};

// The stored value in the buffer as its text, in place.
bool FieldText(const TFieldDefinition& def, char* value, const std::string& dateFormat, const std::string& timeFormat,
               char decimalSeparator) {
  switch (def.DataType) {
    case dtString:
      return true;
    case dtDate:
    case dtTime:
    case dtTimeStamp:
      return DateTimeToExportText(def.DataType, value, dateFormat, timeFormat);
    case dtFloat:
    case dtBCD:
      return NumberToExportText(def.DataType, value, decimalSeparator);
    default:
      return ConvertValue(def.DataType, def.DataSize, def.DataDecimals, dtString, kConvertBufferSize, 0,
                          reinterpret_cast<uint8_t*>(value));
  }
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    quoted += c;
    if (c == '"') quoted += c;
  }
  return quoted + '"';
}

}  // namespace

int32_t TDataCursor::ExportTable(const std::string& fileName, char delimiter,
                                 const std::vector<const TFieldDefinition*>& fields, const std::string& dateFormat,
                                 const std::string& timeFormat, char decimalSeparator, bool withHeaders,
                                 bool progressWanted) {
  if (fields.empty()) RaiseExchangeError(VARURU_EXPORTERROR, "No fields specified for export data");
  RequireOpen();
  for (const TFieldDefinition* def : fields)
    if (def == nullptr) RaiseExchangeError(VARURU_EXPORTERROR, "No fields specified for export data");
  if (IsRemote()) {
    StateRequest(REQUEST_EXPORTTABLE, true, [&](TMessageWriter& w) {
      WriteExchangeRequest(w, fileName, delimiter, fields, dateFormat, timeFormat, decimalSeparator, withHeaders,
                           progressWanted);
    });
    return 0;  // the reply carries no count
  }
  std::vector<uint16_t> columns;
  for (const TFieldDefinition* def : fields) columns.push_back(FieldNumberByName(def->Name));

  // As when that table is open: another table's file, closed, would be emptied.
  if (IsDatabaseFile(*Directory, fileName)) RaiseError(GetEngine(), VARURU_OSEACCES, {}, {}, GetDatabaseName(), fileName);
  TEngineFile file(GetEngine());
  file.FileName = fileName;
  file.CreateFile();
  TExportWriter out(file);
  std::vector<uint8_t> record(RecordSize);
  std::vector<char> value(FieldTextBufferSize);
  const int64_t total = GetRecordCount();
  SetToBegin();
  int64_t counter = 0;
  uint16_t last = 0;
  for (;;) {
    if (counter > 0 || withHeaders) {
      for (size_t i = 0; i < columns.size(); ++i) {
        const TFieldDefinition& def = GetCursorFieldDefinition(columns[i]);
        std::string text;
        if (counter == 0) {
          text = fields[i]->Name;
        } else {
          std::fill(value.begin(), value.end(), 0);
          bool isNull = true;
          GetFieldValue(columns[i], record.data(), reinterpret_cast<uint8_t*>(value.data()), isNull);
          if (!isNull && def.DataType != dtBlob) {
            if (!FieldText(def, value.data(), dateFormat, timeFormat, decimalSeparator))
              RaiseExchangeError(VARURU_EXPORTERROR, "Error exporting data value", def.Name);
            text.assign(value.data(), strnlen(value.data(), value.size() - 1));
            if (def.DataType == dtString) text = Quoted(text);
          }
        }
        text += i + 1 < columns.size() ? std::string(1, delimiter) : std::string("\r\n");
        out.Add(text);
      }
      if (counter > 0 && total > 0)
        StepProgress(static_cast<uint16_t>(std::min<int64_t>(counter * 100 / total, 100)), last);
    }
    ++counter;
    if (GetNextRecord(record.data()) != CursorOK) break;
  }
  out.Flush();
  // Taken to the device before the count is reported: a network drive may store the lines only
  // at the close, whose failure the engine file cannot report, and say only then that they did
  // not fit.
  file.Flush();
  if (last != 100) DoProgress(100);
  return static_cast<int32_t>(counter - 1);
}
