// The importers (text and GRIDBIF written back over the selection), the clipboard copy and
// paste, and the delete of the selection. The exporters: DBGridExImpExp.cpp.
#include <algorithm>
#include <cstring>
#include <exception>

#include "controls/DBGridExImpExp.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/Dialogs.h"

namespace {

// The import uses this after a failure: in either state the record still holds unposted values,
// and a move to restore the view would post them.
bool InEditState(TDataSet* ds) { return ds->State() == dsEdit || ds->State() == dsInsert; }

// The field a value for the column goes into: the column's field, or a lookup field's key
// field in its own data set.
TField* TargetFieldOf(TColumnEx* column) {
  TField* field = column->Field();
  if (!field || field->FieldKind() != fkLookup) return field;
  // A null result means there is nowhere to write, for instance a lookup column without key
  // fields; EditTargetOf turns it into a skipped cell, not an error.
  if (field->KeyFields().empty() || !field->DataSet()) return nullptr;
  return field->DataSet()->FindField(field->KeyFields());
}

// Puts the field's data set in edit mode when the column and the data set may be changed.
bool EditTargetOf(TColumnEx* column, TField* field) {
  // The column and the data set are both asked before Edit is called, so a target that refuses
  // changes leaves the record out of edit mode.
  if (!field || !column->ColumnCanModify(false)) return false;
  TDataSet* ds = field->DataSet();
  if (!ds || !ds->CanModify()) return false;
  ds->Edit();
  // Both states count because a cell may also be written while a new record is being filled by
  // AppendRest.
  return InEditState(ds);
}

// The one write of a value into a column, shared by the importers and the delete: a null
// value clears the field, a text goes in by AsString, anything else by Value.
enum TCellWrite { cwValue, cwText, cwClear };
void WriteCell(TColumnEx* column, TField* field, TCellWrite how, const Variant& value) {
  if (!EditTargetOf(column, field)) return;
  // An empty text is not a null: with cwText it goes in through SetAsString, while cwClear or a
  // null under cwValue goes through Clear.
  if (how == cwClear || (how == cwValue && value.IsNull())) {
    field->Clear();
  } else if (how == cwText) {
    field->SetAsString(value.AsString());
  } else {
    field->SetValue(value);
  }
}

// The form for callers that have not looked up the target. The lookup branch of the text importer
// has already found the key field and calls the other one directly.
void WriteCell(TColumnEx* column, TCellWrite how, const Variant& value) {
  WriteCell(column, TargetFieldOf(column), how, value);
}

}  // namespace

// ---- TDBGridExImport ----

void TDBGridExImport::ImportFromFile(const std::string& fileName, bool isImportAll) {
  // Other programs may read the file during the import but not write to it. The stream lives on
  // this stack frame, which is why ImportFromStream drops its pointer before it returns.
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  ImportFromStream(file, isImportAll);
}

// Drives both formats. ReadPrefix loads the first piece of data, ReadRecord uses up one record's
// worth and raises eof_ at the end, and this method decides which records receive them. Once
// controls are disabled, the code runs through to the cleanup at the bottom even when something
// throws.
void TDBGridExImport::ImportFromStream(TStream& stream, bool isImportAll) {
  if (!grid_ || !grid_->DataLink()->Active()) return;
  TDataSet* ds = grid_->DataLink()->DataSet();
  stream_ = &stream;
  // Must be down before ReadPrefix runs, because ReadPrefix itself raises it when the source holds
  // no values and the loops below test it straight away.
  eof_ = false;
  // With the selection cleared, the first record current and the first visible column selected,
  // the import then runs as one without a selection and fills the grid from its top left cell.
  if (isImportAll) {
    grid_->Selection()->Clear();
    ds->First();
    if (!grid_->VisibleColumns().empty()) grid_->SetSelectedIndex(grid_->VisibleColumns().front()->Index());
  }
  const bool inserting = ds->State() == dsInsert;
  // Saving and restoring the view go together: with a pending insert neither is done, as going
  // back to a saved place would leave the new record.
  if (!inserting) grid_->SaveViewPosition();
  ds->DisableControls();
  std::exception_ptr failure;
  try {
    TDBGridExSelection* selection = grid_->Selection();
    const TDBGridExSelectionType kind = selection->SelectionType();
    columns_.clear();
    switch (kind) {
      // Without a selection the data goes right from the selected column and down from the current
      // record. With visible columns of index 0, 1 and 3 and column 1 selected, columns_ becomes 1
      // and 3.
      case gstNon: {
        const int current = grid_->SelectedIndex();
        for (TColumnEx* column : grid_->VisibleColumns()) {
          if (column->Index() >= current) columns_.push_back(column);
        }
        ReadPrefix();
        if (inserting) {
          AppendRest(true);
        } else {
          // From the current record even when the data set's end flag is up (after Last).
          while (!ds->IsEmpty() && !eof_) {
            ReadRecord(columns_);
            ds->Next();
            // The end is tested after the move and not before the write. Three lines pasted on the
            // second last record fill two records, then the loop breaks here and the third line is
            // left for AppendRest.
            if (ds->Eof()) break;
          }
          // Where appending is not allowed the rest of the data is dropped. If the data ran out
          // first, eof_ is already up and AppendRest does nothing.
          if (grid_->AllowedOperations().Contains(alopAppendEx)) AppendRest(false);
        }
        break;
      }
      case gstRecordBookmarks: {
        columns_ = DBGridExSelectionColumns(grid_, kind);
        ReadPrefix();
        if (inserting) {
          AppendRest(true);
          break;
        }
        // The list changes as records are edited: walk a copy.
        std::vector<TBookmark> rows;
        for (int i = 0; i < grid_->SelectedRows()->Count(); ++i) rows.push_back(grid_->SelectedRows()->Items(i));
        for (const TBookmark& row : rows) {
          if (eof_) break;
          ds->GotoBookmark(row);
          ReadRecord(columns_);
        }
        break;
      }
      case gstRectangle: {
        TDBGridExSelectionRect* rect = selection->Rect();
        columns_ = DBGridExSelectionColumns(grid_, kind);
        ReadPrefix();
        const TBookmark bottom = rect->GetBottomRow();
        ds->GotoBookmark(rect->GetTopRow());
        while (!ds->Eof() && !eof_) {
          // The bottom row is recognised before it is edited and before Next leaves it, so it is
          // still written itself and nothing below it is touched.
          const bool last = ds->CompareBookmarks(ds->GetBookmark(), bottom) == 0;
          ReadRecord(columns_);
          if (last) break;
          ds->Next();
        }
        break;
      }
      // Both kinds run over the records from the first one, until either the records or the data
      // end. Surplus data adds no records here, unlike an import without a selection.
      case gstColumns:
      case gstAll: {
        columns_ = DBGridExSelectionColumns(grid_, kind);
        ReadPrefix();
        ds->First();
        while (!ds->Eof() && !eof_) {
          ReadRecord(columns_);
          ds->Next();
        }
        break;
      }
    }
  } catch (...) {
    // Held back until the view, the controls and stream_ have been put right, then thrown again at
    // the end.
    failure = std::current_exception();
  }
  // After a failure a record still being edited stays as it is, where it is: moving would
  // post it. Otherwise the view comes back.
  if (!inserting && !(failure && InEditState(ds))) {
    // Going back can itself fail, since leaving the last edited record posts it. An earlier
    // failure is kept in preference to this one, as it came first.
    try {
      grid_->RestoreViewPosition();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  ds->EnableControls();
  stream_ = nullptr;
  if (failure) std::rethrow_exception(failure);
}

// Each turn must use up data or the loop would not end. ReadRecord does so in both formats, and
// the GRIDBIF prefix refuses a table of no columns that is followed by values for the same reason.
void TDBGridExImport::AppendRest(bool inserting) {
  TDataSet* ds = grid_->DataLink()->DataSet();
  while (!eof_) {
    if (inserting) {
      ds->Insert();
    } else {
      ds->Append();
    }
    ReadRecord(columns_);
    ds->Post();
    // Insert puts the new record before the current one, so the loop steps past the record just
    // posted. Lines A, B, C then end up in that order instead of reversed.
    if (inserting) ds->Next();
  }
}

// The plain form, one cell for each column. Both importers below have their own, because a line or
// a table may hold more or fewer values than there are columns.
void TDBGridExImport::ReadRecord(const std::vector<TColumnEx*>& columns) {
  for (TColumnEx* column : columns) ReadDataCell(column);
}

// ---- Text ----

bool TDBGridExImportAsText::NextByte(char& c) {
  // Equal positions mean the buffer is used up, which is also how ReadPrefix makes a new import
  // start with a fresh read. The stream itself stands further on than the character being parsed.
  if (readPos_ == readEnd_) {
    // Read ahead in pieces: a call per byte would cost more than the rest of the reading.
    if (!readAhead_) readAhead_ = std::make_unique<char[]>(kReadAhead);
    const int32_t got = Stream().Read(readAhead_.get(), static_cast<int32_t>(kReadAhead));
    if (got <= 0) return false;
    readPos_ = 0;
    readEnd_ = static_cast<size_t>(got);
  }
  c = readAhead_[readPos_++];
  return true;
}

// Keeps one character of look-ahead: char_ and its kind_ describe the next character not yet used.
// Reaching the end also raises eof_, which stops the loops in ImportFromStream.
void TDBGridExImportAsText::ReadChar() {
  if (!NextByte(char_)) {
    kind_ = ckDataEnd;
    eof_ = true;
    return;
  }
  if (char_ == '\t') {
    kind_ = ckTab;
  } else if (char_ == '\r') {
    char next = 0;
    // A carriage return without a line feed after it, also at the very end of the data, stops the
    // import. A line feed on its own is an ordinary character and becomes part of the value.
    if (!NextByte(next) || next != '\n') throw Exception(SBadTextFormatEx);
    kind_ = ckLineEnd;
  } else {
    kind_ = ckOrdinary;
  }
}

void TDBGridExImportAsText::ReadPrefix() {
  readPos_ = readEnd_ = 0;
  ReadChar();
}

// Stops on the tab, line end or data end without using it up, so that ReadRecord can see in kind_
// why the value ended. Two tabs in a row give an empty text between them.
void TDBGridExImportAsText::ReadValue() {
  value_.clear();
  while (kind_ == ckOrdinary) {
    value_ += char_;
    ReadChar();
  }
}

// Values beyond the given columns are read and dropped, and columns beyond the line's values keep
// what they have. For two columns, "a", tab, tab, "b" writes "a" and an empty text, and "b" goes
// nowhere.
void TDBGridExImportAsText::ReadRecord(const std::vector<TColumnEx*>& columns) {
  if (kind_ == ckDataEnd) return;
  // A line that holds nothing, or ends with a tab, has no value after its last separator.
  size_t n = 0;
  if (kind_ != ckLineEnd) {
    while (true) {
      ReadValue();
      if (n < columns.size()) ReadDataCell(columns[n]);
      ++n;
      if (kind_ != ckTab) break;
      ReadChar();
      if (kind_ == ckLineEnd || kind_ == ckDataEnd) break;
    }
  }
  // Steps on to the first character of the next line. After the last line end this finds the end
  // of the data, so a closing line break does not make an extra record.
  if (kind_ == ckLineEnd) ReadChar();
}

void TDBGridExImportAsText::ReadDataCell(TColumnEx* column) {
  TField* field = column->Field();
  if (!field) return;
  if (field->FieldKind() == fkLookup) {
    TDataSet* lookup = field->LookupDataSet();
    if (field->KeyFields().empty() || !lookup || !lookup->Active()) return;
    TField* key = TargetFieldOf(column);
    // Tested before the search, so that a column that cannot be changed does not move the lookup
    // data set for nothing.
    if (!key || !column->ColumnCanModify(false)) return;
    // The first row whose result begins with the text, in any case.
    if (!lookup->Locate(field->LookupResultField(), Variant(value_), TLocateOptions{loCaseInsensitive, loPartialKey})) {
      return;
    }
    // The lookup data set now stands on the row found, and its key values go into the record. When
    // no row is found the method has returned already and the cell keeps its value.
    WriteCell(column, key, cwValue, lookup->FieldValues(field->LookupKeyFields()));
  } else if (column->HasKeyList() && column->HasPickList()) {
    // The pick list holds the texts shown and the key list the values stored, paired by index.
    // With picks Yes, No and keys 1, 0, the text No has index 1 and stores 0. A text without a key
    // clears the field.
    const int index = column->PickList()->IndexOf(value_);
    if (index >= 0 && index < column->KeyList()->Count()) {
      WriteCell(column, cwText, Variant(column->KeyList()->Strings(index)));
    } else {
      WriteCell(column, cwClear, Variant());
    }
  } else {
    WriteCell(column, cwText, Variant(value_));
  }
}

// ---- GRIDBIF ----

void TDBGridExImportAsGRIDBIF::Fail(const std::string& message) { throw Exception(message); }

// A stream may deliver less than was asked for, so the read goes on until count is used up. A
// count of zero succeeds without reading, as for an empty text; after false the buffer may be
// partly filled.
bool TDBGridExImportAsGRIDBIF::ReadExact(void* buffer, size_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const int32_t got = Stream().Read(bytes, static_cast<int32_t>(std::min<size_t>(count, 1 << 30)));
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

void TDBGridExImportAsGRIDBIF::ReadPrefix() {
  names_.clear();
  hasNames_ = false;
  if (!ReadExact(prefix_, sizeof prefix_) || std::memcmp(prefix_, "GRIDBIF", 7) != 0) Fail(SBadGridbifPrefixEx);
  // The column count is four bytes, lowest first: 0, 1, 0, 0 gives 256. A set top bit makes it
  // negative, which is refused below.
  columnCount_ = static_cast<int32_t>(static_cast<uint32_t>(prefix_[8]) | (static_cast<uint32_t>(prefix_[9]) << 8) |
                                      (static_cast<uint32_t>(prefix_[10]) << 16) |
                                      (static_cast<uint32_t>(prefix_[11]) << 24));
  if (columnCount_ < 0) Fail(SBadGridbifPrefixEx);
  // Each entry takes at least two bytes, so a count beyond the data ends at its first short read.
  for (int32_t i = 0; i < columnCount_; ++i) {
    uint8_t flag = 0;
    if (!ReadExact(&flag, 1)) Fail(SBadGridbifPrefixEx);
    std::string name;
    char c = 0;
    while (true) {
      if (!ReadExact(&c, 1)) Fail(SBadGridbifPrefixEx);
      if (c == 0) break;
      name += c;
    }
    if (!name.empty()) hasNames_ = true;
    names_.emplace_back(std::move(name), flag != 0);
  }
  // Loads the first value ahead. From here on value_ holds the next value not yet written, and a
  // table followed at once by the end tag raises eof_ before a record is touched.
  ReadValue();
  // No record of no columns could ever end: the end tag must follow the table.
  if (columnCount_ == 0 && !eof_) Fail(SGridbifValuesWithoutColumnsEx);
}

// noValue_ goes up first and comes down only at the very end, so the early returns all mean that
// there is nothing to write. Data that stops without an end tag is a failure, not a normal end.
void TDBGridExImportAsGRIDBIF::ReadValue() {
  noValue_ = true;
  value_ = Variant();
  if (eof_) return;
  uint8_t tag = 0;
  if (!ReadExact(&tag, 1)) Fail(SGridbifCutShortEx);
  uint8_t bytes[8] = {};
  switch (tag) {
    case 0:
      eof_ = true;
      return;
    // A cell without a value: noValue_ stays up and the field keeps what it has. Tag 2 differs, as
    // its null is a value and makes WriteCell clear the field.
    case 1:
      return;
    case 2:
      value_ = Null();
      break;
    case 3: {
      if (!ReadExact(bytes, 4)) Fail(SGridbifCutShortEx);
      const uint32_t v = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
      value_ = Variant(static_cast<int>(static_cast<int32_t>(v)));
      break;
    }
    case 4: {
      if (!ReadExact(bytes, 8)) Fail(SGridbifCutShortEx);
      uint64_t bits = 0;
      // Going from byte 7 down to byte 0 leaves byte 0 lowest, whatever the byte order of the
      // machine. The copy below then takes over the bits unchanged, where a cast would convert the
      // number.
      for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
      double v = 0;
      std::memcpy(&v, &bits, sizeof v);
      value_ = Variant(v);
      break;
    }
    case 5:
    case 6: {
      if (!ReadExact(bytes, 4)) Fail(SGridbifCutShortEx);
      const int32_t length = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                                                  (static_cast<uint32_t>(bytes[2]) << 16) |
                                                  (static_cast<uint32_t>(bytes[3]) << 24));
      // Checked against what is left before anything is allocated.
      if (length < 0 || length > Stream().Size() - Stream().Position()) Fail(SGridbifBadLengthEx);
      std::string text(static_cast<size_t>(length), '\0');
      if (!ReadExact(text.data(), text.size())) Fail(SGridbifCutShortEx);
      value_ = Variant(std::move(text));
      break;
    }
    default:
      Fail(SGridbifBadTagEx);
  }
  noValue_ = false;
}

// The count in the data decides how much is read, not the number of columns. With four values to a
// record and two columns, the last two go to a null column and are skipped, so the next record
// starts at its own first value.
void TDBGridExImportAsGRIDBIF::ReadRecord(const std::vector<TColumnEx*>& columns) {
  for (int32_t i = 0; i < columnCount_ && !eof_; ++i) {
    ReadDataCell(static_cast<size_t>(i) < columns.size() ? columns[static_cast<size_t>(i)] : nullptr);
  }
}

// Writes the value loaded earlier, then loads the next one. That way eof_ rises right after the
// last value is written, before the importer moves to another record.
void TDBGridExImportAsGRIDBIF::ReadDataCell(TColumnEx* column) {
  if (!noValue_ && column) WriteCell(column, cwValue, value_);
  ReadValue();
}

// ---- Clipboard ----

void CopyDBGridExToClipboard(TCustomDBGridEx* grid, bool isExportAll) {
  TDataSet* ds = grid->DataLink()->DataSet();
  OpenClipboard(0);
  if (ds) ds->DisableControls();
  std::exception_ptr failure;
  try {
    EmptyClipboard();
    auto put = [&](auto exporter, uint32_t format, bool zero) {
      TExportBuffer stream;
      exporter.SetDBGridEx(grid);
      exporter.ExportToStream(stream, isExportAll);
      std::string data = stream.Take(1);
      // Readers of the text formats find the end by a zero byte. GRIDBIF marks its own end with a
      // tag and goes in unchanged.
      if (zero) data += '\0';
      SetClipboardData(format, std::move(data));
    };
    // The UTF-16 text is made from CF_TEXT when a reader asks for it.
    put(TDBGridExExportAsText(), CF_TEXT, true);
    put(TDBGridExExportAsCSV(), CF_CSVEx(), true);
    put(TDBGridExExportAsRTF(), CF_RTFEx(), true);
    put(TDBGridExExportAsGRIDBIF(), CF_GRIDBIFEx(), false);
  } catch (...) {
    failure = std::current_exception();
  }
  CloseClipboard();
  if (ds) ds->EnableControls();
  if (failure) std::rethrow_exception(failure);
}

void PasteDBGridExFromClipboard(TCustomDBGridEx* grid, bool isImportAll) {
  OpenClipboard(0);
  // GRIDBIF is preferred because it tells nulls and missing values from empty texts, which plain
  // text cannot. The text is fetched only when there is none.
  std::optional<std::string> gridbif = GetClipboardData(CF_GRIDBIFEx());
  std::optional<std::string> text = gridbif ? std::nullopt : GetClipboardData(CF_TEXT);
  // The import works on copies, so the clipboard is not kept open while records are written.
  CloseClipboard();
  if (gridbif) {
    TBytesStream stream(gridbif->data(), gridbif->size());
    ImportDBGridExFromStream<TDBGridExImportAsGRIDBIF>(grid, stream, isImportAll);
  } else if (text) {
    // The block's zero byte and whatever follows it are not text.
    text->resize(std::min(text->size(), text->find('\0')));
    TBytesStream stream(text->data(), text->size());
    ImportDBGridExFromStream<TDBGridExImportAsText>(grid, stream, isImportAll);
  }
}

// ---- Delete ----

void DeleteDBGridExSelection(TCustomDBGridEx* grid, bool isDeleteAll) {
  TDataSet* ds = grid->DataSource() ? grid->DataSource()->DataSet() : nullptr;
  TDBGridExSelection* selection = grid->Selection();
  const TDBGridExSelectionType kind = isDeleteAll ? gstAll : selection->SelectionType();
  if (kind == gstNon || !ds || !grid->DataLink()->Active()) return;
  if (grid->Options().Contains(dgConfirmDelete)) {
    // Stays null for whole columns and for all records, and then no question is asked here.
    const std::string* question = nullptr;
    if (kind == gstRecordBookmarks) {
      question = grid->SelectedRows()->Count() == 1 ? &SDeleteRecordEx : &SDeleteMultipleRecordsEx;
    } else if (kind == gstRectangle) {
      question = &SClearSelectedCellsEx;
    }
    if (question && MessageBox(*question, SConfirmCaptionEx, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  }
  grid->SaveViewPosition();
  ds->DisableControls();
  std::exception_ptr failure;
  // Goes through the importers' write, so cells that cannot be changed are passed over and a
  // lookup column has its key field cleared.
  auto clearColumns = [&](const std::vector<TColumnEx*>& columns) {
    for (TColumnEx* column : columns) WriteCell(column, cwClear, Variant());
  };
  try {
    switch (kind) {
      case gstRecordBookmarks:
        grid->SelectedRows()->Delete();
        selection->Clear();
        break;
      case gstRectangle: {
        TDBGridExSelectionRect* rect = selection->Rect();
        const std::vector<TColumnEx*> columns = DBGridExSelectionColumns(grid, kind);
        const TBookmark bottom = rect->GetBottomRow();
        ds->GotoBookmark(rect->GetTopRow());
        while (!ds->Eof()) {
          const bool last = ds->CompareBookmarks(ds->GetBookmark(), bottom) == 0;
          clearColumns(columns);
          if (last) break;
          ds->Next();
        }
        // No move follows the bottom row, so its changes are posted here. In the column loop
        // below, Next does that for each record.
        ds->CheckBrowseMode();
        break;
      }
      case gstColumns: {
        const std::vector<TColumnEx*> columns = DBGridExSelectionColumns(grid, kind);
        ds->First();
        while (!ds->Eof()) {
          clearColumns(columns);
          ds->Next();
        }
        break;
      }
      case gstAll:
        // Delete leaves the following record current, so the loop needs no Next; one would skip
        // every second record.
        ds->First();
        while (!ds->Eof()) ds->Delete();
        break;
      case gstNon:
        break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The view comes back only where the records still exist. After a failure the grid stays on the
  // record concerned.
  if (!failure && (kind == gstRectangle || kind == gstColumns)) {
    try {
      grid->RestoreViewPosition();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  ds->EnableControls();
  if (failure) std::rethrow_exception(failure);
}
