// The data grid's export, import and clipboard: what a grid shows (its selection, or all of
// it) written as tab-separated text, CSV, RTF or GRIDBIF, and text or GRIDBIF read back into
// the grid's data set cell by cell over the selection.
//
// GRIDBIF, the binary interchange format between grids (all integers little-endian):
//
//   OFFSET  SIZE  DESCRIPTION
//   0       7     signature, the ASCII text "GRIDBIF"
//   7       1     version, 1 (readers do not check it)
//   8       4     column count, signed 32-bit (a reader refuses a negative count)
//   12      ...   column table: per column a flag byte (1 visible, 0 not) and the column's
//                 name ended by a zero byte (the exporter leaves the name empty: 2 bytes)
//   ...     ...   cells: per record, per column, one tagged value; no record separator
//   ...     1     end tag 0
//
//   tag  followed by                         written for
//   0    nothing                             the end of the data
//   1    nothing                             no field, or a field type not below
//   2    nothing                             a null field
//   3    signed 32-bit                       small integer, integer, word, auto-increment
//   4    64-bit IEEE double                  float, currency, BCD, date, time, date-time
//                                            (the day count), timestamp, FMT BCD
//   5    signed 32-bit length, then bytes    AsString of text, Boolean, memo, fixed char,
//                                            large integer, CLOB, GUID
//   6    signed 32-bit length, then bytes    AsString of the byte and BLOB kinds and wide text
//
// Invariants a reader keeps: a length is neither negative nor beyond the bytes left (checked
// before anything is allocated); a table of no columns is followed by the end tag at once, as
// no record of it could ever end. A lookup column travels as its key value.
//
// The exporters walk the records of the selection kind; the importers write one value per
// cell through the column (only where the column and its data set may be changed). Both save
// and restore the grid's view position and keep the data set's controls disabled while they run.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "controls/DBGridEx.h"
#include "platform/classlib/Streams.h"
#include "platform/classlib/Variants.h"
#include "platform/text/Cp932.h"

// The clipboard formats of the grid (registered on first use).
uint32_t CF_GRIDBIFEx();
uint32_t CF_CSVEx();
uint32_t CF_RTFEx();

inline const std::string SBadTextFormatEx =
    mbcs::Utf8ToCp932("TDBGridExImportAsText.CheckState: 不正なテキスト形式").value();
inline const std::string SBadGridbifPrefixEx =
    mbcs::Utf8ToCp932("TDBGridExImportAsGRIDBIF.ReadPrefix: 不正な GRIDBIF 形式").value();
inline const std::string SGridbifCutShortEx =
    mbcs::Utf8ToCp932("TDBGridExImportAsGRIDBIF.ReadValue: GRIDBIF データが途中で切れています").value();
inline const std::string SGridbifBadTagEx =
    mbcs::Utf8ToCp932("TDBGridExImportAsGRIDBIF.ReadValue: 不正な GRIDBIF タグ").value();
inline const std::string SGridbifBadLengthEx =
    mbcs::Utf8ToCp932("TDBGridExImportAsGRIDBIF.ReadValue: 不正な GRIDBIF データ長").value();
inline const std::string SGridbifValuesWithoutColumnsEx =
    mbcs::Utf8ToCp932("TDBGridExImportAsGRIDBIF.ReadPrefix: 列のない GRIDBIF に値があります").value();

// The columns an export, import or delete of a selection kind works on: the visible columns
// between a rectangle's corners, the selected columns, else every visible column.
std::vector<TColumnEx*> DBGridExSelectionColumns(TCustomDBGridEx* grid, TDBGridExSelectionType kind);

// A write-only stream that collects what is written in blocks of about a megabyte (no block
// is moved again as the data grows), for exports of many records: the RTF body, the blocks
// of the clipboard. Reads give nothing; it can only be positioned at its end.
class TExportBuffer : public TStream {
 public:
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(size_); }
  // Writes everything into another stream.
  void CopyTo(TStream& stream) const;
  // Takes a block as it is, after what was written.
  void Adopt(std::string block);
  // Moves everything to the end of another buffer, without copying.
  void MoveTo(TExportBuffer& other);
  // Everything as one string, with `room` bytes reserved beyond it.
  std::string Take(size_t room = 0);

 private:
  std::vector<std::string> blocks_;  // each filled up to its reserved capacity
  size_t size_ = 0;                  // bytes written
};

// ---- Export ----

class TDBGridExExport : public TObject {
 public:
  TDBGridExExport();
  ~TDBGridExExport() override;
  TDBGridExExport(const TDBGridExExport&) = delete;
  TDBGridExExport& operator=(const TDBGridExExport&) = delete;

  TCustomDBGridEx* DBGridEx() const { return grid_; }
  void SetDBGridEx(TCustomDBGridEx* grid) { grid_ = grid; }
  // Writes the selection (everything when isExportAll); nothing at all when nothing is
  // selected. A short write raises the stream's write error.
  virtual void ExportToStream(TStream& stream, bool isExportAll);
  // Creates the file (replacing any) and exports into it; a write the file's close reports
  // failed raises the stream's write error too.
  void ExportToFile(const std::string& fileName, bool isExportAll);

 protected:
  virtual void WritePrefix() {}
  virtual void WriteSuffix() {}
  virtual void WriteTitle(const std::vector<TColumnEx*>& /*columns*/) {}
  virtual void WriteRecord(const std::vector<TColumnEx*>& columns);
  virtual void WriteDataCell(TColumnEx* /*column*/, TColCellParamsEx& /*params*/) {}
  virtual void WriteFooter(const std::vector<TColumnEx*>& columns, int footerNo);
  virtual void WriteFooterCell(int /*dataCol*/, int /*row*/, TColumnEx* /*column*/, TFont& /*font*/,
                               TColor /*background*/, TAlignment /*alignment*/, const std::string& /*text*/) {}

  // The cell parameters of an exported column (by its place in the export) at the current
  // record, after the grid's and the column's cell-parameter events (the font is the
  // exporter's own copy).
  TColCellParamsEx& FillCellParams(size_t exportedCol);
  // One footer cell's look and text, after the grid's footer-parameter event.
  struct TFooterCell {
    TFont Font;
    TColor Background = clWindow;
    TAlignment Alignment = taLeftJustify;
    std::string Text;
  };
  void FillFooterCell(TColumnEx* column, int exportedCol, int footerNo, TFooterCell& cell);
  // Writes into the export's buffer, which goes to the stream in large pieces (and at the end
  // of the export, also after a failure).
  void Put(std::string_view bytes);
  // The buffer itself, for writers that build their bytes in place.
  std::string& PutBuffer() { return pending_; }
  // Hands the buffer to the stream when it is large enough (always when `all`).
  void FlushPut(bool all);
  bool SuffixWritten() const { return suffixWritten_; }
  // The columns of the running export (filled before the prefix is written).
  const std::vector<TColumnEx*>& ExportedColumns() const { return columns_; }

 private:
  void Accumulate();
  void RunSelection(bool isExportAll);

  // What a column's cells share during one export (the look does not change while the
  // records are walked; only the cell events may change a cell's copy of it).
  struct TColumnLook {
    TFont Font;
    TAlignment Alignment = taLeftJustify;
    TColor Color = clWindow;
    TColumnKindEx Kind = ckText;
    bool ReadOnly = false;
  };

  TColCellParamsEx cellParams_;               // reused for every cell
  TFont cellFont_;                            // the font cellParams_ points to
  std::vector<std::unique_ptr<TColumnLook>> looks_;  // per exported column
  TCustomDBGridEx* grid_ = nullptr;           // not owned
  std::vector<TColumnEx*> columns_;           // exported; owned by the grid
  TStream* stream_ = nullptr;                 // not owned; set while exporting
  std::string pending_;                       // written, not yet in the stream
  TExportBuffer* bufferStream_ = nullptr;     // the stream when it is a buffer: pieces move in
  std::vector<int64_t> footerValues_;         // footer row outer, column inner; scaled by 10000
  bool suffixWritten_ = false;
};

// Tab-separated text in code page 932, CR LF between rows, none after the last.
class TDBGridExExportAsText : public TDBGridExExport {
 public:
  void ExportToStream(TStream& stream, bool isExportAll) override;

 protected:
  void WriteTitle(const std::vector<TColumnEx*>& columns) override;
  void WriteRecord(const std::vector<TColumnEx*>& columns) override;
  void WriteDataCell(TColumnEx* column, TColCellParamsEx& params) override;
  void WriteFooter(const std::vector<TColumnEx*>& columns, int footerNo) override;
  void WriteFooterCell(int dataCol, int row, TColumnEx* column, TFont& font, TColor background, TAlignment alignment,
                       const std::string& text) override;
  virtual void CheckFirstRec();
  virtual void CheckFirstCell();
  // A cell's text as written (as it is here; quoted in CSV).
  virtual std::string CellText(const std::string& text) { return text; }

  bool firstRec_ = true;   // no line end before the first row
  bool firstCell_ = true;  // no separator before a row's first cell
};

// The CSV separator.
inline constexpr char kCsvSeparatorEx = ';';

// Rows as in text; cells separated by ";" and each quoted with '"' (embedded quotes doubled).
class TDBGridExExportAsCSV : public TDBGridExExportAsText {
 protected:
  void WriteTitle(const std::vector<TColumnEx*>& columns) override;
  void CheckFirstCell() override;
  std::string CellText(const std::string& text) override;

 private:
  char separator_ = kCsvSeparatorEx;
};

// A table with the grid's fonts and colours. Text is escaped ("\\", "\{", "\}", every byte of
// a double-byte character and every byte from 0x80 up as \'hh) and the code page declared, so
// a trail byte 0x5C, 0x7B or 0x7D cannot break the document.
class TDBGridExExportAsRTF : public TDBGridExExport {
 public:
  void ExportToStream(TStream& stream, bool isExportAll) override;

 protected:
  void WriteSuffix() override;
  void WriteTitle(const std::vector<TColumnEx*>& columns) override;
  void WriteRecord(const std::vector<TColumnEx*>& columns) override;
  void WriteFooter(const std::vector<TColumnEx*>& columns, int footerNo) override;

 private:
  // One cell of a table row.
  struct TRtfCell {
    std::string Text;
    TAlignment Alignment = taLeftJustify;
    std::string FontName;
    int32_t FontSize = 0;
    TFontStyles FontStyle;
    TColor FontColor = clBlack;
    TColor Background = clWindow;
    bool LeftBorder = true;   // off inside a spanned title group
    bool RightBorder = true;
    void SetFont(const TFont& font);
  };
  void WriteRow(const std::vector<TColumnEx*>& columns, std::vector<TRtfCell>& cells);
  int ColorIndex(TColor color);
  int FontIndex(const std::string& name);

  std::vector<std::pair<std::string, uint32_t>> colors_;  // "%3d%3d%3d" key, RGB; index = position
  std::vector<std::pair<TColor, int>> colorOf_;           // colours already registered, by value
  std::vector<std::string> fonts_;                        // by name; index = position
  std::vector<TRtfCell> cells_;                           // the row being written
  std::string lastRowDef_;                                // the last row definition written
  std::vector<std::tuple<int, bool, bool>> lastRowKey_;   // and its colours and borders
};

// The binary interchange format (layout at the top of this file).
class TDBGridExExportAsGRIDBIF : public TDBGridExExport {
 protected:
  void WritePrefix() override;
  void WriteSuffix() override;
  void WriteRecord(const std::vector<TColumnEx*>& columns) override;
};

// Creates an exporter of the class, exports the grid into the stream and frees it.
template <class TExport>
void ExportDBGridExToStream(TCustomDBGridEx* grid, TStream& stream, bool isExportAll) {
  TExport exporter;
  exporter.SetDBGridEx(grid);
  exporter.ExportToStream(stream, isExportAll);
}

// ---- Import ----

class TDBGridExImport : public TObject {
 public:
  TDBGridExImport() = default;
  ~TDBGridExImport() override = default;
  TDBGridExImport(const TDBGridExImport&) = delete;
  TDBGridExImport& operator=(const TDBGridExImport&) = delete;

  TCustomDBGridEx* DBGridEx() const { return grid_; }
  void SetDBGridEx(TCustomDBGridEx* grid) { grid_ = grid; }
  // Writes the stream's values over the selection (everything when isImportAll). A format
  // error keeps what was written before it and leaves the data set in the state it reached.
  virtual void ImportFromStream(TStream& stream, bool isImportAll);
  void ImportFromFile(const std::string& fileName, bool isImportAll);

 protected:
  virtual void ReadPrefix() {}
  virtual void ReadSuffix() {}
  // Reads one record's values into the columns.
  virtual void ReadRecord(const std::vector<TColumnEx*>& columns);
  virtual void ReadDataCell(TColumnEx* /*column*/) {}
  // Writes a value into a column when the column and its data set may be changed (a lookup
  // column writes its key field); a null value clears the field.
  void WriteColumnValue(TColumnEx* column, const Variant& value);
  // The field a value for the column goes into (the key field of a lookup column).
  static TField* TargetField(TColumnEx* column);
  // Puts the target field in edit mode; false when it may not be changed.
  bool EditTarget(TColumnEx* column, TField* field);

  TStream& Stream() { return *stream_; }
  TCustomDBGridEx* grid_ = nullptr;  // not owned
  TStream* stream_ = nullptr;        // not owned; set while importing
  bool eof_ = false;                 // the end of the data was reached

 private:
  void AppendRest(bool inserting);
  std::vector<TColumnEx*> columns_;  // the target columns; owned by the grid
};

// Tab-separated text: a tab ends a value, CR LF a record, the end of the stream the data.
class TDBGridExImportAsText : public TDBGridExImport {
 protected:
  void ReadPrefix() override;
  void ReadRecord(const std::vector<TColumnEx*>& columns) override;
  void ReadDataCell(TColumnEx* column) override;

 private:
  enum TCharKind : uint8_t { ckOrdinary = 0, ckTab = 1, ckLineEnd = 2, ckDataEnd = 3 };
  static constexpr size_t kReadAhead = size_t{64} << 10;
  // The stream's next byte; false at its end.
  bool NextByte(char& c);
  void ReadChar();
  // Reads up to the next tab, line end or end of data into value_.
  void ReadValue();

  std::unique_ptr<char[]> readAhead_;  // kReadAhead bytes, made on first use
  size_t readPos_ = 0;                 // the next byte in readAhead_
  size_t readEnd_ = 0;                 // the end of what was read into it
  char char_ = 0;                  // the last character read
  TCharKind kind_ = ckDataEnd;     // and its kind
  std::string value_;              // the current value's text
};

// GRIDBIF (layout at the top of this file).
class TDBGridExImportAsGRIDBIF : public TDBGridExImport {
 public:
  // The column table as read: each name with its visible flag.
  const std::vector<std::pair<std::string, bool>>& ColumnNames() const { return names_; }
  bool HasColumnNames() const { return hasNames_; }

 protected:
  void ReadPrefix() override;
  void ReadRecord(const std::vector<TColumnEx*>& columns) override;
  void ReadDataCell(TColumnEx* column) override;

 private:
  void ReadValue();
  // Reads exactly count bytes; false at a short read.
  bool ReadExact(void* buffer, size_t count);
  [[noreturn]] static void Fail(const std::string& message);

  uint8_t prefix_[12] = {};                         // signature, version, column count
  int32_t columnCount_ = 0;
  Variant value_;                                   // the current value
  bool noValue_ = true;                             // tag 1 (or the end): the cell is skipped
  std::vector<std::pair<std::string, bool>> names_; // name, visible
  bool hasNames_ = false;                           // any name is not empty
};

template <class TImport>
void ImportDBGridExFromStream(TCustomDBGridEx* grid, TStream& stream, bool isImportAll) {
  TImport importer;
  importer.SetDBGridEx(grid);
  importer.ImportFromStream(stream, isImportAll);
}

// ---- Clipboard and deletion ----

// Puts the selection (everything when isExportAll) on the clipboard as text, CSV, RTF and
// GRIDBIF, in this order; the three text formats end with a zero byte.
void CopyDBGridExToClipboard(TCustomDBGridEx* grid, bool isExportAll);
// Imports the clipboard's GRIDBIF when it holds one, else its text (up to its first zero).
void PasteDBGridExFromClipboard(TCustomDBGridEx* grid, bool isImportAll);
// Deletes the selected records, or clears the selected cells, after the grid's confirmation
// when dgConfirmDelete asks for one; isDeleteAll deletes every record.
void DeleteDBGridExSelection(TCustomDBGridEx* grid, bool isDeleteAll);
