// The exporters: the base walk over the selection with its footer totals, and the text, CSV,
// RTF and GRIDBIF writers. Importers and the clipboard: DBGridExImpExpImport.cpp.
#include "controls/DBGridExImpExp.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>

#include "controls/DBSumLst.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/NumberText.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/Screen.h"
#include "platform/text/Cp932.h"

// The format is registered on the first call and the number kept. Registering the same name gives
// the same number in other programs too, which is how they find the data on the clipboard.
uint32_t CF_GRIDBIFEx() {
  static const uint32_t format = RegisterClipboardFormat("GRIDBIF");
  return format;
}

uint32_t CF_CSVEx() {
  static const uint32_t format = RegisterClipboardFormat("Csv");
  return format;
}

uint32_t CF_RTFEx() {
  static const uint32_t format = RegisterClipboardFormat("Rich Text Format");
  return format;
}

namespace {

// Counts use the same units as sums: each counted record adds 10000 and FillFooterCell divides it
// out again, so three records are held as 30000 and shown as 3.
constexpr int64_t kFooterScale = 10000;  // footer totals are kept as Currency (4 decimals)

// Shifts put the lowest byte first whatever the byte order of the machine: 0x01020304 goes out as
// 04 03 02 01.
void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutLe64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Appends text for an RTF document: "\\", "{" and "}" escaped, every byte of a double-byte
// character and every byte from 0x80 up as \'hh (a trail byte may be "\\", "{" or "}").
void AppendRtfEscaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  auto hex = [&](unsigned char b) {
    const char escaped[4] = {'\\', '\'', kHex[b >> 4], kHex[b & 15]};
    out.append(escaped, 4);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // A lead byte that ends the text has no partner to take along; it falls through to the last
    // test and is escaped alone.
    if (mbcs::IsLeadByte(b) && i + 1 < text.size()) {
      hex(b);
      hex(static_cast<unsigned char>(text[++i]));
    } else if (b == '\\' || b == '{' || b == '}') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b >= 0x80) {
      hex(b);
    } else {
      out += static_cast<char>(b);
    }
  }
}

const char* RtfAlignment(TAlignment alignment) {
  switch (alignment) {
    case taRightJustify: return "\\qr";
    case taCenter: return "\\qc";
    default: return "\\ql";
  }
}

}  // namespace

// A rectangle is clipped to the existing columns and skips hidden ones. Selected columns come in
// the order of the selection's list, hidden ones included. The other kinds, bookmarks among them,
// take the visible columns.
std::vector<TColumnEx*> DBGridExSelectionColumns(TCustomDBGridEx* grid, TDBGridExSelectionType kind) {
  TDBGridExSelection* selection = grid->Selection();
  std::vector<TColumnEx*> columns;
  if (kind == gstRectangle) {
    const int right = std::min(selection->Rect()->GetRightCol(), grid->Columns()->Count() - 1);
    for (int i = std::max(0, selection->Rect()->GetLeftCol()); i <= right; ++i) {
      if (grid->Columns()->Items(i)->Visible()) columns.push_back(grid->Columns()->Items(i));
    }
  } else if (kind == gstColumns) {
    for (int i = 0; i < selection->Columns()->Count(); ++i) columns.push_back(selection->Columns()->Items(i));
  } else {
    columns = grid->VisibleColumns();
  }
  return columns;
}

// ---- TExportBuffer ----

namespace {
constexpr size_t kExportBlock = size_t{1} << 20;
}

int32_t TExportBuffer::Read(void*, int32_t) { return 0; }

// Fills the last block up to its reserved capacity before opening another, so an append does not
// move bytes already stored. With 100 bytes free, a write of 3 MiB puts 100 bytes there and the
// rest into one new block of exactly the size left, since that is more than the 1 MiB minimum.
int32_t TExportBuffer::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const char* bytes = static_cast<const char*>(buffer);
  size_t left = static_cast<size_t>(count);
  while (left > 0) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(kExportBlock, left));
    }
    std::string& block = blocks_.back();
    const size_t n = std::min(left, block.capacity() - block.size());
    block.append(bytes, n);
    bytes += n;
    left -= n;
  }
  size_ += static_cast<size_t>(count);
  return count;
}

// The position is the end of the data at all times, so offsets from the current position and from
// the end mean the same. Seek(0, soCurrent) yields the size; a target other than the end throws.
int64_t TExportBuffer::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t end = static_cast<int64_t>(size_);
  const int64_t target = origin == soBeginning ? offset : end + offset;
  if (target != end) throw EStreamError("TExportBuffer: only the end can be reached");
  return end;
}

// Takes over the string itself instead of copying its bytes into the last block. Spare capacity it
// brings along is used by the next Write.
void TExportBuffer::Adopt(std::string block) {
  if (block.empty()) return;
  // Only the last block is ever written into, so the blocks keep their order.
  size_ += block.size();
  blocks_.push_back(std::move(block));
}

// The blocks go behind what the other buffer already holds, and this one is left empty. The two
// must be different objects, because adopting into itself would grow the list while it is being
// walked.
void TExportBuffer::MoveTo(TExportBuffer& other) {
  for (std::string& block : blocks_) other.Adopt(std::move(block));
  blocks_.clear();
  size_ = 0;
}

void TExportBuffer::CopyTo(TStream& stream) const {
  for (const std::string& block : blocks_) {
    if (!block.empty()) stream.WriteBuffer(block.data(), block.size());
  }
}

// Joins the blocks into one string and empties the buffer. The room is only reserved capacity,
// letting the caller append that many bytes without a reallocation; it does not count in the
// length.
std::string TExportBuffer::Take(size_t room) {
  std::string out;
  out.reserve(size_ + room);
  for (const std::string& block : blocks_) out += block;
  blocks_.clear();
  size_ = 0;
  return out;
}

// ---- TDBGridExExport ----

TDBGridExExport::TDBGridExExport() { cellParams_.Font = &cellFont_; }

TDBGridExExport::~TDBGridExExport() = default;

namespace {
constexpr size_t kPutPiece = size_t{64} << 10;  // the size of a stream write during an export
}

// Small pieces gather in pending_ and reach the stream in writes of at least 64 KiB, apart from
// the last one. Text put here is therefore not in the stream until a flush.
void TDBGridExExport::Put(std::string_view bytes) {
  pending_.append(bytes);
  FlushPut(false);
}

// Without "all", nothing happens below 64 KiB. Writers that append to the buffer directly must
// call this after each row, or the pending text would grow with the whole export.
void TDBGridExExport::FlushPut(bool all) {
  if (pending_.empty() || (!all && pending_.size() < kPutPiece)) return;
  // Taken first: a short write loses the piece rather than writing it twice.
  std::string piece = std::exchange(pending_, std::string());
  // A quarter more than the threshold, 80 KiB in all, so that the row that crosses 64 KiB usually
  // fits without the string growing.
  pending_.reserve(kPutPiece + kPutPiece / 4);
  if (bufferStream_) {
    bufferStream_->Adopt(std::move(piece));
  } else {
    stream_->WriteBuffer(piece.data(), piece.size());
  }
}

// The file is created before the export checks whether there is anything to write, so a file
// exists afterwards even when nothing was exported.
void TDBGridExExport::ExportToFile(const std::string& fileName, bool isExportAll) {
  TFileStream file(fileName, fmCreate);
  ExportToStream(file, isExportAll);
  file.Close();
}

// Returns without writing when there is no active data set, or when only the selection is wanted
// and there is none. Otherwise the walk, suffix, final flush and restoring of the view each run in
// their own try block, so a failure in one does not skip those after it.
void TDBGridExExport::ExportToStream(TStream& stream, bool isExportAll) {
  if (!grid_ || !grid_->DataLink()->Active()) return;
  TDataSet* ds = grid_->DataLink()->DataSet();
  if (!isExportAll && grid_->Selection()->SelectionType() == gstNon) return;
  stream_ = &stream;
  bufferStream_ = dynamic_cast<TExportBuffer*>(&stream);
  suffixWritten_ = false;
  pending_.clear();
  pending_.reserve(kPutPiece + kPutPiece / 4);
  ds->DisableControls();
  // Holds the first failure only. Later steps may fail as a consequence, and their errors would
  // hide the cause; it is thrown again once the controls are enabled.
  std::exception_ptr failure;
  try {
    grid_->SaveViewPosition();
    RunSelection(isExportAll);
  } catch (...) {
    failure = std::current_exception();
  }
  // The suffix, the view and the controls come back whatever happened.
  try {
    suffixWritten_ = true;
    WriteSuffix();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    // After the suffix, so that the remainder below 64 KiB and the suffix itself go out.
    FlushPut(true);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    // Still under DisableControls, so that neither the walk through the records nor the way back
    // shows on screen.
    grid_->RestoreViewPosition();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  ds->EnableControls();
  if (failure) std::rethrow_exception(failure);
}

// The order matters: the columns, their looks and the zeroed totals must be ready before
// WritePrefix, which may already read the columns, and the footers come last because their totals
// are complete only after the last record.
void TDBGridExExport::RunSelection(bool isExportAll) {
  TDataSet* ds = grid_->DataLink()->DataSet();
  TDBGridExSelection* selection = grid_->Selection();
  const TDBGridExSelectionType kind = isExportAll ? gstAll : selection->SelectionType();
  columns_ = DBGridExSelectionColumns(grid_, kind);
  // Read once per export and kept parallel to columns_, so that FillCellParams finds the look of a
  // cell by the same index without asking the column again for each record.
  looks_.clear();
  for (TColumnEx* column : columns_) {
    auto look = std::make_unique<TColumnLook>();
    look->Font.Assign(&column->Font());
    look->Alignment = column->Alignment();
    look->Color = column->Color();
    look->Kind = column->ColumnType();
    look->ReadOnly = column->ReadOnly();
    looks_.push_back(std::move(look));
  }
  const int footerRows = std::max(0, grid_->FooterRowCount());
  // One flat table, row after row: with 5 exported columns, the total of footer row 1 under
  // exported column 2 is at 1 * 5 + 2 = 7.
  footerValues_.assign(static_cast<size_t>(footerRows) * columns_.size(), 0);

  WritePrefix();
  if (grid_->Options().Contains(dgTitles)) WriteTitle(columns_);
  switch (kind) {
    case gstRecordBookmarks: {
      TBookmarkListEx* rows = grid_->SelectedRows();
      // Records go out in the order of the bookmark list.
      for (int i = 0; i < rows->Count(); ++i) {
        ds->GotoBookmark(rows->Items(i));
        Accumulate();
        WriteRecord(columns_);
      }
      break;
    }
    case gstRectangle: {
      const TBookmark bottom = selection->Rect()->GetBottomRow();
      ds->GotoBookmark(selection->Rect()->GetTopRow());
      while (!ds->Eof()) {
        WriteRecord(columns_);
        Accumulate();
        // Compared after the record is written, so the bottom row is included and a rectangle of
        // one row gives one record. The Eof test ends the walk if the bottom row is not met.
        if (ds->CompareBookmarks(ds->GetBookmark(), bottom) == 0) break;
        ds->Next();
      }
      break;
    }
    default:
      // Whole columns and a full export both run through all records from the first one.
      ds->First();
      while (!ds->Eof()) {
        WriteRecord(columns_);
        Accumulate();
        ds->Next();
      }
      break;
  }
  for (int row = 0; row < footerRows; ++row) WriteFooter(columns_, row);
}

// Adds the current record to the footer totals, so it has to run once per exported record while
// the data set stands on it. The number of footer rows must not grow during the walk, because the
// table of totals was sized at its start.
void TDBGridExExport::Accumulate() {
  TDataSet* ds = grid_->DataLink()->DataSet();
  const size_t count = columns_.size();
  for (int row = 0; row < grid_->FooterRowCount(); ++row) {
    for (size_t i = 0; i < count; ++i) {
      TColumnEx* column = columns_[i];
      TColumnFooterEx* footer = column->UsedFooter(row);
      // Other kinds of footer need no total; FillFooterCell asks the grid for their text.
      if (footer->ValueType() != fvtSum && footer->ValueType() != fvtCount) continue;
      TField* field = ds->FindField(footer->FieldName().empty() ? column->FieldName() : footer->FieldName());
      if (!field) continue;
      int64_t& total = footerValues_[static_cast<size_t>(row) * count + i];
      // A count takes in records whose field is null, while a sum passes over them. Both need the
      // field to exist; without it the total stays 0.
      if (footer->ValueType() == fvtCount) {
        total = CurrencyAdd(total, kFooterScale);
      } else if (!field->IsNull()) {
        // Rounded as the sum list rounds, so that the copy shows the total the grid shows.
        total = CurrencyAdd(total, CurrencyUnitsOf(field->AsFloat()));
      }
    }
  }
}

// Fills the one cellParams_ object anew for each cell, from the stored look and the current
// record. The result holds only until the next call, so a caller that gathers a whole row must
// copy what it needs.
TColCellParamsEx& TDBGridExExport::FillCellParams(size_t exportedCol) {
  TColumnEx* column = columns_[exportedCol];
  TColumnLook& look = *looks_[exportedCol];
  // The events may change the font: they get a copy of their own.
  const bool events = grid_->OnGetCellParams || column->OnGetCellParams;
  if (events) cellFont_.Assign(&look.Font);
  cellParams_.Font = events ? &cellFont_ : &look.Font;
  cellParams_.Alignment = look.Alignment;
  cellParams_.Background = look.Color;
  cellParams_.ImageIndex = look.Kind == ckKeyImages ? column->ImageIndexOfValue() : -1;
  cellParams_.Text = column->DisplayText();
  cellParams_.CheckState = look.Kind == ckCheckbox ? column->CheckboxState() : cbUnchecked;
  cellParams_.ReadOnly = look.ReadOnly;
  cellParams_.State = TGridDrawState();
  // An exported record has no cell on screen, so the events get -1 for row and column.
  cellParams_.Row = -1;
  cellParams_.Col = -1;
  // The grid's event comes first, so the column can still override it. With this event set,
  // cellParams_.Font points to cellFont_, and a font change made here reaches the cell.
  if (grid_->OnGetCellParams) {
    TColor background = cellParams_.Background;
    grid_->OnGetCellParams(grid_, column, cellFont_, background, cellParams_.State);
    cellParams_.Background = background;
  }
  column->GetColCellParams(false, cellParams_);
  return cellParams_;
}

// Sums and counts come from the totals of the exported records, not from the grid's own, so a
// partial selection gets footers that match it. The exported position finds the total; it is not
// the column's index in the grid.
void TDBGridExExport::FillFooterCell(TColumnEx* column, int exportedCol, int footerNo, TFooterCell& cell) {
  TColumnFooterEx* footer = column->UsedFooter(footerNo);
  cell.Font.Assign(&footer->Font());
  cell.Background = footer->Color();
  cell.Alignment = footer->Alignment();
  const int64_t total = footerValues_[static_cast<size_t>(footerNo) * columns_.size() + static_cast<size_t>(exportedCol)];
  switch (footer->ValueType()) {
    case fvtSum: {
      TField* field = grid_->DataLink()->DataSet()->FindField(footer->FieldName().empty() ? column->FieldName()
                                                                                       : footer->FieldName());
      cell.Text = field ? FooterNumberTextEx(field, Currency::FromScaled(total), std::string()) : std::string();
      break;
    }
    case fvtCount:
      // The division leaves no remainder, since a count grows only by whole multiples of the
      // scale.
      cell.Text = FloatToStrF(static_cast<double>(total / kFooterScale), ffGeneral, 15, 0);
      break;
    default:
      cell.Text = grid_->GetFooterValue(footerNo, column);
      break;
  }
  // Called last with the finished text, so the application can replace it along with the look.
  if (grid_->OnGetFooterParams) {
    grid_->OnGetFooterParams(grid_, column->Index(), footerNo, column, cell.Font, cell.Background, cell.Alignment,
                             TGridDrawState(), cell.Text);
  }
}

void TDBGridExExport::WriteRecord(const std::vector<TColumnEx*>& columns) {
  for (size_t i = 0; i < columns.size(); ++i) WriteDataCell(columns[i], FillCellParams(i));
}

void TDBGridExExport::WriteFooter(const std::vector<TColumnEx*>& columns, int footerNo) {
  for (size_t i = 0; i < columns.size(); ++i) {
    // A fresh cell each time, so that changes made by the footer event do not carry over to the
    // next column.
    TFooterCell cell;
    FillFooterCell(columns[i], static_cast<int>(i), footerNo, cell);
    // The writer gets the column's index in the grid, while FillFooterCell took the position among
    // the exported ones: with columns 2 and 4 exported, the positions are 0 and 1.
    WriteFooterCell(columns[i]->Index(), footerNo, columns[i], cell.Font, cell.Background, cell.Alignment, cell.Text);
  }
}

// ---- Text and CSV ----

void TDBGridExExportAsText::ExportToStream(TStream& stream, bool isExportAll) {
  // Reset for each export, so that an exporter used a second time does not begin with an empty
  // line.
  firstRec_ = true;
  TDBGridExExport::ExportToStream(stream, isExportAll);
}

// Puts the line break in front of each line but the first. Title, records and footers share the
// flag, so the first line written gets none, whichever it is, and the text ends without a break.
void TDBGridExExportAsText::CheckFirstRec() {
  if (firstRec_) {
    firstRec_ = false;
  } else {
    Put("\r\n");
  }
}

// The same scheme within a line: WriteRecord and WriteFooter set firstCell_ before the base class
// walks the cells. WriteTitle places its separators itself.
void TDBGridExExportAsText::CheckFirstCell() {
  if (firstCell_) {
    firstCell_ = false;
  } else {
    Put("\t");
  }
}

void TDBGridExExportAsText::WriteTitle(const std::vector<TColumnEx*>& columns) {
  CheckFirstRec();
  for (size_t i = 0; i < columns.size(); ++i) {
    Put(columns[i]->Title()->Caption());
    if (i + 1 < columns.size()) Put("\t");
  }
}

void TDBGridExExportAsText::WriteRecord(const std::vector<TColumnEx*>& columns) {
  CheckFirstRec();
  firstCell_ = true;
  TDBGridExExport::WriteRecord(columns);
}

void TDBGridExExportAsText::WriteDataCell(TColumnEx* /*column*/, TColCellParamsEx& params) {
  CheckFirstCell();
  Put(CellText(params.Text));
}

void TDBGridExExportAsText::WriteFooter(const std::vector<TColumnEx*>& columns, int footerNo) {
  CheckFirstRec();
  firstCell_ = true;
  TDBGridExExport::WriteFooter(columns, footerNo);
}

void TDBGridExExportAsText::WriteFooterCell(int /*dataCol*/, int /*row*/, TColumnEx* /*column*/, TFont& /*font*/,
                                            TColor /*background*/, TAlignment /*alignment*/, const std::string& text) {
  CheckFirstCell();
  Put(CellText(text));
}

void TDBGridExExportAsCSV::CheckFirstCell() {
  if (firstCell_) {
    firstCell_ = false;
  } else {
    // A view of length 1 over the single character, which has no terminating zero.
    Put(std::string_view(&separator_, 1));
  }
}

// Every cell is quoted, and quotes inside are doubled: 5" pipe becomes "5"" pipe". Separators and
// line breaks within a text thus stay part of the cell.
std::string TDBGridExExportAsCSV::CellText(const std::string& text) { return AnsiQuotedStr(text, '"'); }

void TDBGridExExportAsCSV::WriteTitle(const std::vector<TColumnEx*>& columns) {
  CheckFirstRec();
  for (size_t i = 0; i < columns.size(); ++i) {
    Put(CellText(columns[i]->Title()->Caption()));
    if (i + 1 < columns.size()) Put(std::string_view(&separator_, 1));
  }
}

// ---- RTF ----

namespace {

void AppendNumber(std::string& out, int64_t value) {
  // The longest 64-bit value, with its sign, takes 20 characters, so the conversion cannot run out
  // of room.
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

}  // namespace

// Copies the values instead of keeping a pointer, because the font handed in may be refilled for
// the next cell.
void TDBGridExExportAsRTF::TRtfCell::SetFont(const TFont& font) {
  FontName = font.Name();
  FontSize = font.Size();
  FontStyle = font.Style();
  FontColor = font.Color();
}

// Gives the colour's place in the colour table, adding it when new. Entries are only appended
// during an export, so numbers already written into the body stay right.
int TDBGridExExportAsRTF::ColorIndex(TColor color) {
  for (const auto& [known, index] : colorOf_) {
    if (known == color) return index;
  }
  const TColorRef rgb = ColorToRGB(color);
  char key[16];
  // Each part is padded to three places, so red becomes "255  0  0" and different colours cannot
  // give the same key. Different TColor values, such as a system colour and a plain one, may
  // resolve to the same RGB and then share an entry.
  std::snprintf(key, sizeof key, "%3d%3d%3d", GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
  int index = -1;
  for (size_t i = 0; i < colors_.size() && index < 0; ++i) {
    if (colors_[i].first == key) index = static_cast<int>(i);
  }
  if (index < 0) {
    colors_.emplace_back(key, rgb);
    index = static_cast<int>(colors_.size() - 1);
  }
  // Remembered under the value asked for, even when the RGB was already known, so the next request
  // ends in the first loop.
  colorOf_.emplace_back(color, index);
  return index;
}

int TDBGridExExportAsRTF::FontIndex(const std::string& name) {
  for (size_t i = 0; i < fonts_.size(); ++i) {
    if (fonts_[i] == name) return static_cast<int>(i);
  }
  fonts_.push_back(name);
  return static_cast<int>(fonts_.size() - 1);
}

// The colour and font tables stand at the head of the document but are known only once all cells
// are written. So the body goes into a buffer first, then the head is built and written before it.
// If the walk throws, nothing has reached the stream yet.
void TDBGridExExportAsRTF::ExportToStream(TStream& stream, bool isExportAll) {
  colors_.clear();
  colorOf_.clear();
  fonts_.clear();
  // A row definition contains colour numbers, which mean nothing once the colour table starts
  // afresh.
  lastRowDef_.clear();
  lastRowKey_.clear();
  // Black must come first: the borders in WriteRow refer to it by number as \brdrcf0.
  ColorIndex(clBlack);
  ColorIndex(clWhite);
  ColorIndex(clBtnFace);
  TExportBuffer body;
  TDBGridExExport::ExportToStream(body, isExportAll);
  std::string head = "{\\rtf0\\ansi\\ansicpg932\r\n{\\colortbl";
  for (const auto& [key, rgb] : colors_) {
    head += "\\red" + std::to_string(GetRValue(rgb)) + "\\green" + std::to_string(GetGValue(rgb)) + "\\blue" +
            std::to_string(GetBValue(rgb)) + ";";
  }
  head += "}\r\n{\\fonttbl";
  for (size_t i = 0; i < fonts_.size(); ++i) {
    head += "\\f" + std::to_string(i) + "\\fnil ";
    // Font names may hold double-byte characters and need the same escaping as cell text.
    AppendRtfEscaped(head, fonts_[i]);
    head += ";";
  }
  head += "}\r\n";
  stream.WriteBuffer(head.data(), head.size());
  // Into a buffer the body moves as it is: a clipboard copy of many records is not copied
  // once more.
  if (auto* buffer = dynamic_cast<TExportBuffer*>(&stream)) {
    body.MoveTo(*buffer);
  } else {
    body.CopyTo(stream);
  }
  // With nothing exported the suffix never ran: the document still has to be closed.
  if (!SuffixWritten()) stream.WriteBuffer("}", 1);
}

// Closes the group that the head opens with "{\rtf0", although the head is built only after this
// brace is in the buffer.
void TDBGridExExportAsRTF::WriteSuffix() { Put("}"); }

// Writes one table row: its definition, its cells and the row end. It needs all cells at once,
// because the definition with every background and border stands before the first text.
void TDBGridExExportAsRTF::WriteRow(const std::vector<TColumnEx*>& columns, std::vector<TRtfCell>& cells) {
  std::string& out = PutBuffer();
  // The row definition: the same for every row of the same colours and borders (the widths
  // do not change during an export).
  std::vector<std::tuple<int, bool, bool>> key;
  key.reserve(cells.size());
  for (const TRtfCell& cell : cells) key.emplace_back(ColorIndex(cell.Background), cell.LeftBorder, cell.RightBorder);
  // A row without cells has an empty key, equal to the cleared one; the second test makes sure a
  // definition is still built for it.
  if (key != lastRowKey_ || lastRowDef_.empty()) {
    std::string def = "\\trowd\\trgaph40\r\n";
    const double ppi = std::max(1, Screen().PixelsPerInch());
    int64_t edge = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (cells[i].LeftBorder) def += "\\clbrdrl\\brdrs\\brdrcf0\r\n";
      def += "\\clbrdrt\\brdrs\\brdrcf0\r\n";
      def += "\\clbrdrb\\brdrs\\brdrcf0\r\n";
      if (cells[i].RightBorder) def += "\\clbrdrr\\brdrs\\brdrcf0\r\n";
      // RTF wants the right edge of each cell in twips, 1440 to the inch, measured from the start
      // of the row. At 96 pixels per inch, widths of 100 and 64 give 1500 and 960, so the edges
      // are 1500 and 2460.
      edge += std::llround(columns[i]->Width() / ppi * 1440.0);
      // Shading at 100 percent shows only the pattern colour, which makes it a solid background.
      def += "\\clshdng10000\\clcfpat";
      AppendNumber(def, std::get<0>(key[i]));
      def += "\\cellx";
      AppendNumber(def, edge);
      def += "\r\n";
    }
    // The brace opened here is part of the stored definition and is closed after \row at the end
    // of each row.
    def += "{\\trrh0\r\n";
    lastRowDef_ = std::move(def);
    lastRowKey_ = std::move(key);
  }
  out += lastRowDef_;
  const char* spacing = DBGridEx()->Flat() ? "\\sb12\\sa12" : "\\sb24\\sa24";
  for (TRtfCell& cell : cells) {
    out += "\\pard\\intbl{";
    out += RtfAlignment(cell.Alignment);
    out += spacing;
    out += "\\fs";
    // RTF counts font sizes in half points, so size 9 is written as \fs18.
    AppendNumber(out, int64_t{cell.FontSize} * 2);
    if (cell.FontStyle.Contains(fsBold)) out += "\\b";
    if (cell.FontStyle.Contains(fsItalic)) out += "\\i";
    if (cell.FontStyle.Contains(fsStrikeOut)) out += "\\strike";
    if (cell.FontStyle.Contains(fsUnderline)) out += "\\ul";
    out += "\\f";
    AppendNumber(out, FontIndex(cell.FontName));
    out += "\\cf";
    AppendNumber(out, ColorIndex(cell.FontColor));
    out += "\\cb";
    AppendNumber(out, ColorIndex(cell.Background));
    // The space ends the control word. Without it, a text beginning with digits would run into the
    // number: \cb1 followed by 23 would read as \cb123.
    out += ' ';
    AppendRtfEscaped(out, cell.Text);
    // Each cell is a group of its own, so bold, colour and font end with it.
    out += "\\cell}\r\n";
  }
  out += "\\pard\\intbl\\row}\r\n";
  FlushPut(false);
}

void TDBGridExExportAsRTF::WriteRecord(const std::vector<TColumnEx*>& columns) {
  // The cells are reused from record to record, which keeps the memory of their texts. The loop
  // sets text, alignment, font and background anew; the border flags are left as they are.
  cells_.resize(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const TColCellParamsEx& params = FillCellParams(i);
    TRtfCell& cell = cells_[i];
    cell.Text = params.Text;
    cell.Alignment = params.Alignment;
    cell.SetFont(*params.Font);
    cell.Background = params.Background;
  }
  WriteRow(columns, cells_);
}

void TDBGridExExportAsRTF::WriteFooter(const std::vector<TColumnEx*>& columns, int footerNo) {
  std::vector<TRtfCell> cells(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    TFooterCell footer;
    FillFooterCell(columns[i], static_cast<int>(i), footerNo, footer);
    cells[i].Text = footer.Text;
    cells[i].Alignment = footer.Alignment;
    cells[i].SetFont(footer.Font);
    cells[i].Background = footer.Background;
  }
  WriteRow(columns, cells);
}

// With multi-titles, the titles take as many rows as the deepest one has levels. Take City and
// Street under Address, beside a plain Name: the first row has Address in its first cell and an
// empty second cell, and the last row has City, Street and Name.
void TDBGridExExportAsRTF::WriteTitle(const std::vector<TColumnEx*>& columns) {
  TCustomDBGridEx* grid = DBGridEx();
  auto titleCell = [&](TColumnEx* column, TRtfCell& cell) {
    cell.Alignment = column->Title()->Alignment();
    // The column's own title font when it has one (it follows the grid's title font otherwise).
    cell.SetFont(column->Title()->Font());
    cell.Background = column->Title()->Color();
  };
  // Each column's title nodes from the top level down to its leaf.
  std::vector<std::vector<THeadTreeNode*>> paths(columns.size());
  size_t levels = 1;
  if (grid->UseMultiTitle()) {
    for (size_t i = 0; i < columns.size(); ++i) {
      // Climbs from the leaf through its hosts and stops at the node without a host, which is not
      // a title itself. Inserting at the front turns the path top down.
      for (THeadTreeNode* node = grid->ColumnLeaf(columns[i]->Index()); node && node->Host; node = node->Host) {
        paths[i].insert(paths[i].begin(), node);
      }
      levels = std::max(levels, paths[i].size());
    }
  }
  // The group rows: a group repeated in every column it spans, bordered on its outer edges
  // only, its text in its first cell.
  for (size_t level = 0; level + 1 < levels; ++level) {
    auto groupAt = [&](size_t i) -> THeadTreeNode* {
      // The last node of a path is the column's own caption and belongs to the final row, so it
      // does not count as a group; a shorter path leaves its cell without text here.
      return level + 1 < paths[i].size() ? paths[i][level] : nullptr;
    };
    std::vector<TRtfCell> cells(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      titleCell(columns[i], cells[i]);
      THeadTreeNode* group = groupAt(i);
      if (!group) continue;
      // Compared by node, not by text, so two neighbouring groups with the same caption stay
      // apart.
      const bool first = i == 0 || groupAt(i - 1) != group;
      const bool last = i + 1 == columns.size() || groupAt(i + 1) != group;
      cells[i].Background = grid->FixedColor();
      cells[i].LeftBorder = first;
      cells[i].RightBorder = last;
      if (first) cells[i].Text = group->Text;
    }
    WriteRow(columns, cells);
  }
  std::vector<TRtfCell> cells(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    titleCell(columns[i], cells[i]);
    // The path is empty without multi-titles or when the column has no leaf; the plain caption
    // serves then.
    cells[i].Text = paths[i].empty() ? columns[i]->Title()->Caption() : paths[i].back()->Text;
  }
  WriteRow(columns, cells);
}

// ---- GRIDBIF ----

void TDBGridExExportAsGRIDBIF::WritePrefix() {
  // Columns are counted by the walk before the prefix: the base fills them first.
  const std::vector<TColumnEx*>& columns = ExportedColumns();
  // The layout is the signature, a byte 1, the column count in four bytes and two bytes per
  // column. Two columns make 7 + 1 + 4 + 4 = 16 bytes.
  std::string out = "GRIDBIF";
  out += '\x01';
  PutLe32(out, static_cast<uint32_t>(columns.size()));
  for (TColumnEx* column : columns) {
    out += column->Visible() ? '\x01' : '\x00';
    out += '\0';
  }
  Put(out);
}

// Record cells begin with a tag from 1 to 6, so a 0 in that place marks the end. The length is
// given because a plain "\0" would count as an empty string.
void TDBGridExExportAsGRIDBIF::WriteSuffix() { Put(std::string_view("\0", 1)); }

// Writes the field values themselves, not the display texts, and so does not go through
// FillCellParams or its events. Each cell is a tag byte, followed by data for tags 3 to 6.
void TDBGridExExportAsGRIDBIF::WriteRecord(const std::vector<TColumnEx*>& columns) {
  std::string& out = PutBuffer();
  for (TColumnEx* column : columns) {
    TField* field = column->Field();
    if (field && field->FieldKind() == fkLookup) {
      // A lookup field is stored as the value of its key field instead of the text it shows.
      field = field->DataSet() && !field->KeyFields().empty() ? field->DataSet()->FindField(field->KeyFields()) : nullptr;
    }
    if (!field) {
      out += '\x01';
      continue;
    }
    int tag = 1;
    switch (field->DataType()) {
      case ftSmallint: case ftInteger: case ftWord: case ftAutoInc:
        tag = 3;
        break;
      case ftFloat: case ftCurrency: case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
      case ftFMTBcd:
        tag = 4;
        break;
      case ftString: case ftBoolean: case ftMemo: case ftFixedChar: case ftLargeint: case ftOraClob: case ftGuid:
        tag = 5;
        break;
      case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
      case ftTypedBinary: case ftWideString: case ftOraBlob:
        tag = 6;
        break;
      default:
        break;
    }
    // Null is marked only for supported types; an unsupported one keeps tag 1, whatever it holds.
    if (tag != 1 && field->IsNull()) tag = 2;
    out += static_cast<char>(tag);
    if (tag == 3) {
      // The integer 258 becomes 03 02 01 00 00, tag included.
      PutLe32(out, static_cast<uint32_t>(field->AsInteger()));
    } else if (tag == 4) {
      const double value = field->AsFloat();
      uint64_t bits = 0;
      // Copies the bits of the double unchanged, so the value arrives without rounding; dates and
      // times travel the same way, as numbers.
      std::memcpy(&bits, &value, sizeof bits);
      PutLe64(out, bits);
    } else if (tag == 5 || tag == 6) {
      const std::string text = field->AsString();
      // The length counts bytes and stands in front, so the data may contain zero bytes: "AB"
      // under tag 5 becomes 05 02 00 00 00 41 42.
      PutLe32(out, static_cast<uint32_t>(text.size()));
      out.append(text);
    }
  }
  FlushPut(false);
}
