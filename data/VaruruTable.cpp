/*
 * Opens one database table through an engine cursor and keeps its index choice, master link and
 * definitions in step with it. CreateHandle opens the cursor, resolves the index from it and
 * passes it to the base data set; InternalOpen then narrows it to the master's current row. Work
 * on a closed table goes through WithDBFlag, which holds the database while a temporary cursor
 * lives inside the callback. fieldDefs_ and indexDefs_ run both ways: filled from a cursor, or
 * turned into a TTableCreateInfo by BuildCreateInfo. fillingDefs_ tells the two apart, so that
 * reading a table does not set storeDefs_.
 */
#include "data/VaruruTable.h"

#include <algorithm>
#include <type_traits>

#include "data/DataMessages.h"
#include "data/EngineWorkers.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruEngine.h"
#include "data/VaruruParams.h"
#include "engine/core/DataTypes.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/DataSource.h"
#include "platform/os/Path.h"
#include "platform/text/Cp932.h"

namespace {

// The most field definitions BuildCreateInfo accepts: 1023 pass, 1024 raise SInvalidFieldSize
// before any of them is converted.
constexpr uint16_t MaxCreateFields = 1023;

// A definition text cut to what the table keeps, never within a double-byte character.
std::string Fitted(const std::string& text, size_t maxBytes) { return text.substr(0, mbcs::FitLength(text, maxBytes)); }

// The class library's field type as the engine's type and subtype (creation): the
// parameters' mapping, except that a GUID is created as the 38-character string it reads as.
void EngineTypeOf(TFieldType type, uint8_t& dataType, uint8_t& subType) {
  ParamEngineType(type, dataType, subType);
  if (type == ftGuid) subType = stGuid;
}

// Key fields may be one of two reserved numbers that have no entry among the table's fields, so
// these are answered before the cursor is asked. An unknown number gives an empty name, which
// FillIndexDefs leaves out of the field list.
std::string FieldNameOfNumber(TDataCursor& cursor, uint16_t number) {
  if (number == TFieldDefinition::RecordIDNumber) return "RecordID";
  if (number == TFieldDefinition::RecordHashNumber) return "RecordHash";
  const TFieldDefinition* def = cursor.GetTableFieldDefinition(number);
  return def != nullptr ? def->Name : std::string();
}

}  // namespace

TVARURUTable::TVARURUTable(TComponent* owner)
    : TVARURUDBDataSet(owner),
      fieldDefs_(std::make_unique<TVARURUFieldDefs>(this)),
      indexDefs_(std::make_unique<TVARURUIndexDefs>(this)),
      masterLink_(std::make_unique<TMasterDataLink>(this)) {
  masterLink_->OnMasterChange = [this](TObject* sender) { MasterChanged(sender); };
  masterLink_->OnMasterDisable = [this](TObject* sender) { MasterDisabled(sender); };
}

// Closing here, while the members still exist, lets this class's own DestroyHandle run; in the
// base destructor the override would no longer be reached. An exception must not leave a
// destructor, so a failed close is handed to InternalHandleException. The link lets go of its
// source last, before masterLink_ itself is destroyed.
TVARURUTable::~TVARURUTable() {
  Destroying();
  try {
    Close();
  } catch (...) {
    InternalHandleException();
  }
  masterLink_->SetDataSource(nullptr);
}

std::string TVARURUTable::EngineVersion() const { return SEngineVersionText; }

// The work with the database held for it through the flag, given back in any case.
template <typename F>
auto TVARURUTable::WithDBFlag(int flag, F&& work) -> decltype(work()) {
  SetDBFlag(flag, true);
  try {
    // A void result cannot be stored in a variable, hence the two branches. In the other one the
    // result is taken by value before the flag is cleared, so a callback must not return something
    // that depends on the database still being held.
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      SetDBFlag(flag, false);
    } else {
      auto result = work();
      SetDBFlag(flag, false);
      return result;
    }
  } catch (...) {
    SetDBFlag(flag, false);
    throw;
  }
}

// ---- Properties ------------------------------------------------------------------------------

void TVARURUTable::SetTableName(const std::string& value) {
  std::string fixed = FixPathDelimiters(value);
  // While the component is being loaded the text is kept whole: no directory is split off and
  // DatabaseName is not touched, so it does not depend on the order in which the properties
  // arrive.
  if (ComponentState().Contains(csLoading)) {
    tableName_ = fixed;
    return;
  }
  if (fixed == tableName_) return;
  CheckInactive();
  // The offset at which the bare name begins. For "db/items" it is 3, so DatabaseName becomes
  // "db/" and the table name "items"; 0 means there is no directory and DatabaseName stays as it
  // is.
  const size_t start = os::FileNameStart(fixed);
  if (start > 0) {
    SetDatabaseName(fixed.substr(0, start));
    fixed = fixed.substr(start);
  }
  tableName_ = fixed;
  // Marks both definition collections as out of date through DataEvent, since they described the
  // table of the former name.
  DataEvent(dePropertyChange, 0);
}

// Refused while open because CreateHandle passes the value to the cursor only once, before
// OpenCursor; the same holds for SetReadOnly.
void TVARURUTable::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

void TVARURUTable::SetReadOnly(bool value) {
  CheckInactive();
  readOnly_ = value;
}

bool TVARURUTable::GetCanModify() { return TVARURUDBDataSet::GetCanModify() && !readOnly_; }

void TVARURUTable::SetIndexName(const std::string& value) { SetIndex(value, false); }

// An empty list is stored as an empty index name, not as an empty field list, so clearing this
// property returns to the primary order without a search for a matching index.
void TVARURUTable::SetIndexFieldNames(const std::string& value) { SetIndex(value, !value.empty()); }

// Names and field lists share indexText_, and fieldsIndex_ says which one it holds, so setting one
// property replaces the other. On a closed table the choice is only stored and is resolved at the
// next open.
void TVARURUTable::SetIndex(const std::string& text, bool fieldList) {
  if (Active()) CheckBrowseMode();
  if (text == indexText_ && fieldList == fieldsIndex_) return;
  if (Active()) {
    // ResolveIndexName reads the members, so they must hold the new choice before the switch. If
    // no index fits or the switch fails, the old pair is put back and the properties go on
    // describing the index in use.
    const bool savedKind = fieldsIndex_;
    const std::string savedText = indexText_;
    indexText_ = text;
    fieldsIndex_ = fieldList;
    try {
      SwitchToIndex(ResolveIndexName(*Handle()));
    } catch (...) {
      indexText_ = savedText;
      fieldsIndex_ = savedKind;
      throw;
    }
    // The master range is laid over the leading fields of the current index, so it has to be set
    // again after a switch, and before Resync fetches the rows to show.
    ApplyMasterRange();
    Resync(TResyncMode{});
    return;
  }
  indexText_ = text;
  fieldsIndex_ = fieldList;
}

// The definitions are read afresh from the given cursor, so it must already be open. An index
// without a name yields an empty text, which CreateHandle takes as the primary order.
std::string TVARURUTable::ResolveIndexName(TDataCursor& cursor) {
  if (!fieldsIndex_) return indexText_;
  FillIndexDefs(cursor);
  return indexDefs_->GetIndexForFields(indexText_)->Name();
}

// ---- Opening ---------------------------------------------------------------------------------

void TVARURUTable::RequireTableName() const {
  if (tableName_.empty()) DatabaseError(SNoTableName, this);
}

bool TVARURUTable::DesignsInMemory() const {
  return ComponentState().Contains(csDesigning) && Database() != nullptr && Database()->Handle() != nullptr &&
         Database()->Handle()->IsMemory();
}

// Builds the cursor in a fixed order: name and modes before OpenCursor, the index after it,
// because a field list can be resolved only from an open table. The unique_ptr frees the cursor if
// any step raises; release then passes ownership to the caller.
TDataCursor* TVARURUTable::CreateHandle() {
  RequireTableName();
  if (DesignsInMemory()) {
    if (fieldDefs_->Count() == 0) throw Exception(SDesignTimeMemoryFields);
    if (!Database()->Handle()->TableExists(tableName_)) CreateFromDefs();
  }
  indexDefs_->SetUpdated(false);
  auto cursor = std::make_unique<TDataCursor>(Database()->Handle());
  cursor->SetTableName(tableName_);
  cursor->SetExclusive(exclusive_);
  cursor->SetReadOnly(readOnly_);
  cursor->OpenCursor();
  // The engine may have opened the table read-only although it was not asked to; taking the value
  // back makes GetCanModify refuse changes. The property keeps this value after the table is
  // closed.
  readOnly_ = cursor->GetReadOnly();
  const std::string index = ResolveIndexName(*cursor);
  if (!index.empty()) cursor->SetIndexName(index);
  return cursor.release();
}

void TVARURUTable::DestroyHandle() {
  // Decided before the base call, since the handle is gone afterwards. The table itself is deleted
  // only once its own cursor is closed, because the maintenance cursor asks for exclusive use.
  const bool drop = Handle() != nullptr && DesignsInMemory();
  TVARURUDBDataSet::DestroyHandle();
  if (drop) WithDBFlag(dbfMaintenance, [this] { MaintenanceCursor(true)->DeleteTable(); });
}

void TVARURUTable::InternalOpen() {
  TVARURUDBDataSet::InternalOpen();
  ApplyMasterRange();
}

void TVARURUTable::DataEvent(TDataEvent event, intptr_t info) {
  if (event == dePropertyChange) {
    fieldDefs_->SetUpdated(false);
    indexDefs_->SetUpdated(false);
  }
  TVARURUDBDataSet::DataEvent(event, info);
}

// ---- Definitions -----------------------------------------------------------------------------

void TVARURUTable::DefChanged() {
  // Changes made while a table is being read or the component is being loaded do not count as the
  // program's own definitions.
  if (!fillingDefs_ && !ComponentState().Contains(csLoading)) storeDefs_ = true;
}

void TVARURUTable::AddFieldDef(TDataCursor& cursor, uint16_t fieldNo) {
  TVARURUDBDataSet::AddFieldDef(cursor, fieldNo);
  const TFieldDefinition& def = cursor.GetCursorFieldDefinition(fieldNo);
  TFieldType type = ftUnknown;
  int size = 0;
  MapEngineFieldType(def.DataType, def.SubType, def.Size, def.Decimals, type, size);
  // The base has already added its own definition by now; only the table's published one is left
  // out, for a type with no counterpart or a name already present.
  if (type == ftUnknown || fieldDefs_->IndexOf(def.Name) >= 0) return;
  const bool saved = fillingDefs_;
  fillingDefs_ = true;
  TVARURUFieldDef* d = static_cast<TVARURUFieldDef*>(fieldDefs_->AddFieldDef());
  d->SetName(def.Name);
  // The base setters are named explicitly: the override of SetDataType would replace the size with
  // the type's default, and the override of SetSize could refuse what the engine reports.
  d->TFieldDef::SetDataType(type);
  d->TFieldDef::SetSize(size);
  d->SetRequired(def.Required != 0);
  d->SetFieldNo(fieldNo);
  d->SetDefaultValue(def.DefaultValue);
  d->SetMinValue(def.MinValue);
  d->SetMaxValue(def.MaxValue);
  d->SetDescription(def.Description);
  d->SetCharCase(def.Options == 1 ? fcLowerCase : (def.Options == 2 ? fcUpperCase : fcNoChange));
  d->SetCompression(def.CompressionLevel);
  fillingDefs_ = saved;
}

void TVARURUTable::FillFieldDefs(TDataCursor& cursor) {
  const bool saved = fillingDefs_;
  fillingDefs_ = true;
  // Both collections are emptied because AddFieldDef appends to both, the base call to the
  // data-set layer's and the rest to the published one. Hidden fields are passed over, though the
  // others keep their engine numbers: with field 2 hidden, 1 and 3 remain.
  fieldDefs_->Clear();
  TDataSet::FieldDefs()->Clear();
  try {
    for (uint16_t n = 1; n <= cursor.GetFieldCount(); ++n)
      if (cursor.GetCursorFieldDefinition(n).Hidden == 0) AddFieldDef(cursor, n);
  } catch (...) {
    fillingDefs_ = saved;
    throw;
  }
  fieldDefs_->SetUpdated(true);
  TDataSet::FieldDefs()->SetUpdated(true);
  fillingDefs_ = saved;
}

// With an open handle the base class does the reading; a closed table is read through a temporary
// cursor, which is destroyed inside the callback, before the database is given back.
void TVARURUTable::InitFieldDefs() {
  if (Handle() != nullptr) {
    fieldDefs_->Clear();
    TVARURUDBDataSet::InitFieldDefs();
    fieldDefs_->SetUpdated(true);
    return;
  }
  RequireTableName();
  WithDBFlag(dbfFieldDefs, [this] { FillFieldDefs(*DefinitionsCursor()); });
}

void TVARURUTable::FillIndexDefs(TDataCursor& cursor) {
  const bool saved = fillingDefs_;
  fillingDefs_ = true;
  indexDefs_->Clear();
  // Number 0 is the primary index and the secondary ones follow, so the bound is inclusive: a
  // count of 2 visits 0, 1 and 2.
  for (uint8_t n = 0; n <= cursor.GetIndexCount(); ++n) {
    const TIndexDefinition* def = cursor.GetIndexDefinition(n);
    if (def == nullptr) continue;
    TIndexOptions options;
    if (n == 0) options.Include(ixPrimary);
    if (def->Descending) options.Include(ixDescending);
    if (def->CaseInsensitive) options.Include(ixCaseInsensitive);
    if (def->Unique) options.Include(ixUnique);
    std::string fields;
    std::string descFields;
    for (uint8_t i = 0; i < def->KeyFieldCount && i < MaxKeyFields; ++i) {
      const std::string name = FieldNameOfNumber(cursor, def->FieldNumbers[i]);
      if (name.empty()) continue;
      fields += (fields.empty() ? "" : ";") + name;
      if (def->FieldDescending[i]) descFields += (descFields.empty() ? "" : ";") + name;
    }
    auto* item = static_cast<TVARURUIndexDef*>(indexDefs_->AddIndexDef());
    item->SetName(def->Name);
    // The base setters store the three values as read. The class's own SetOptions would fill an
    // empty DescFields with all the fields whenever ixDescending is set.
    item->TIndexDef::SetFields(fields);
    item->TIndexDef::SetOptions(options);
    item->TIndexDef::SetDescFields(descFields);
    // The mask keeps the two low bits, so the value is always one of the four enumerators; 6, for
    // example, gives 2, icTrailingByte.
    item->SetCompression(static_cast<TIndexCompression>(def->Compression & 3));
  }
  indexDefs_->SetUpdated(true);
  fillingDefs_ = saved;
}

void TVARURUTable::UpdateIndexDefs() {
  // The definitions are kept until DataEvent or CreateHandle marks them out of date, so repeated
  // calls do not reopen a closed table.
  if (indexDefs_->Updated()) return;
  if (Handle() != nullptr) {
    FillIndexDefs(*Handle());
    return;
  }
  RequireTableName();
  WithDBFlag(dbfIndexDefs, [this] { FillIndexDefs(*DefinitionsCursor()); });
}

std::unique_ptr<TDataCursor> TVARURUTable::DefinitionsCursor() {
  auto cursor = std::make_unique<TDataCursor>(Database()->Handle());
  cursor->SetTableName(tableName_);
  cursor->SetReadOnly(readOnly_);
  cursor->OpenCursor();
  return cursor;
}

// ---- Master-detail ---------------------------------------------------------------------------

TDataSource* TVARURUTable::MasterSource() const { return masterLink_->DataSource(); }

void TVARURUTable::SetMasterSource(TDataSource* value) {
  // Checked before the link is changed, so a refused source leaves the present one in place. Null
  // passes and ends the link.
  if (value != nullptr && IsLinkedTo(value)) DatabaseError(SCircularLink, this);
  masterLink_->SetDataSource(value);
}

const std::string& TVARURUTable::MasterFields() const { return masterLink_->FieldNames(); }

void TVARURUTable::SetMasterFields(const std::string& value) { masterLink_->SetFieldNames(value); }

TDataSource* TVARURUTable::GetDataSource() { return masterLink_->DataSource(); }

void TVARURUTable::ApplyMasterRange() {
  if (masterLink_->Active() && !masterLink_->Fields().empty()) {
    SetKeyFields(masterLink_->Fields());
    ApplyRange();
  }
}

// Runs when the master moves. Cursor and view go to the first detail row only if ApplyRange
// reports true, so an unchanged range keeps the current row.
void TVARURUTable::MasterChanged(TObject* /*sender*/) {
  if (!Active()) return;
  CheckBrowseMode();
  SetKeyFields(masterLink_->Fields());
  if (ApplyRange()) First();
}

void TVARURUTable::MasterDisabled(TObject* /*sender*/) {
  if (!Active()) return;
  CheckBrowseMode();
  // The cursor is first brought to the current row, so that Resync can show the same row again
  // among those the range had hidden.
  UpdateCursorPos();
  if (CancelRange()) Resync(TResyncMode{});
}

void TVARURUTable::DoOnNewRecord() {
  if (masterLink_->Active() && !masterLink_->Fields().empty()) {
    const std::vector<TField*>& master = masterLink_->Fields();
    // Master fields pair with index fields by position, and the shorter list ends the copy: two
    // master fields on a three-field index fill the first two. A new detail row thus falls within
    // the range shown. The base step comes after, with these values already in place.
    for (size_t i = 0; i < master.size() && static_cast<int>(i) < IndexFieldCount(); ++i)
      GetIndexField(static_cast<int>(i))->Assign(master[i]);
  }
  TVARURUDBDataSet::DoOnNewRecord();
}

void TVARURUTable::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSource* source = MasterSource();
  if (source == nullptr || source->DataSet() == nullptr || MasterFields().empty()) return;
  source->DataSet()->GetFieldList(masterFields, MasterFields());
  // Brings the index definitions up to date before the search. The index is chosen by name, else
  // by field list, else as the first one marked primary; if none is found, detailFields stays
  // empty while masterFields is filled.
  indexDefs_->Update();
  const TIndexDef* index = nullptr;
  if (!IndexName().empty()) {
    index = indexDefs_->Find(IndexName());
  } else if (!IndexFieldNames().empty()) {
    index = indexDefs_->FindIndexForFields(IndexFieldNames());
  } else {
    for (int i = 0; i < indexDefs_->Count() && index == nullptr; ++i)
      if (indexDefs_->Items(i)->Options().Contains(ixPrimary)) index = indexDefs_->Items(i);
  }
  if (index != nullptr) GetFieldList(detailFields, index->Fields());
}

// ---- Maintenance -----------------------------------------------------------------------------

std::unique_ptr<TDataCursor> TVARURUTable::MaintenanceCursor(bool exclusive) {
  RequireTableName();
  auto cursor = std::make_unique<TDataCursor>(Database()->Handle());
  cursor->SetTableName(tableName_);
  cursor->SetExclusive(exclusive);
  cursor->SetReadOnly(false);
  return cursor;
}

void TVARURUTable::BuildCreateInfo(TTableCreateInfo& info) {
  // Without definitions the data set's own field components serve instead; only fkData ones are
  // taken, as calculated and lookup fields have no column in the table.
  if (fieldDefs_->Count() == 0) {
    for (int i = 0; i < FieldCount(); ++i) {
      TField* f = Fields()->Fields(i);
      if (f->FieldKind() == fkData) fieldDefs_->Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
    }
  }
  if (fieldDefs_->Count() > MaxCreateFields) DatabaseError(SInvalidFieldSize, this);
  for (int i = 0; i < fieldDefs_->Count(); ++i) {
    const TVARURUFieldDef* d = fieldDefs_->Items(i);
    TFieldDefinition def;
    def.Name = Fitted(d->Name(), TFieldDefinition::MaxNameLength);
    def.FieldNo = static_cast<uint16_t>(d->FieldNo());
    EngineTypeOf(d->DataType(), def.DataType, def.SubType);
    // Only these types carry a length. For BCD the definition's size means decimals, so a size of
    // 4 becomes Decimals 4 and Size is left alone; other types keep the default.
    switch (d->DataType()) {
      case ftString:
      case ftBytes:
      case ftVarBytes:
      case ftFixedChar:
      case ftWideString:
        def.Size = static_cast<uint16_t>(d->Size());
        break;
      case ftGuid:
        def.Size = 38;
        break;
      case ftBCD:
        def.Decimals = static_cast<uint8_t>(d->Size());
        break;
      default:
        break;
    }
    def.Required = d->Required() ? 1 : 0;
    def.DefaultValue = Fitted(d->DefaultValue(), TFieldDefinition::MaxTextLength);
    def.MinValue = Fitted(d->MinValue(), TFieldDefinition::MaxTextLength);
    def.MaxValue = Fitted(d->MaxValue(), TFieldDefinition::MaxTextLength);
    def.Description = Fitted(d->Description(), TFieldDefinition::MaxTextLength);
    // The enumerators 0, 1 and 2 are stored as they are and must match the numbers AddFieldDef
    // reads back, where 1 is lower and 2 upper case.
    def.Options = static_cast<uint8_t>(d->CharCase());
    def.CompressionLevel = d->Compression();
    info.Fields.push_back(def);
  }
  // One primary definition at most; a lone one placed later moves to the front.
  int primary = -1;
  for (int i = 0; i < indexDefs_->Count(); ++i) {
    if (!indexDefs_->Items(i)->Options().Contains(ixPrimary)) continue;
    if (primary >= 0) DatabaseError(SOnePrimaryIndex, this);
    primary = i;
  }
  // Entry 0 of info.Indexes has to be the primary index, as FillIndexDefs also reads it. A primary
  // at position 2 of three moves to 0 and the other two follow; with none, a default one is put in
  // front.
  if (primary > 0) indexDefs_->Items(primary)->SetIndex(0);
  const auto fieldNumber = [&](const std::string& name) -> uint16_t {
    const TVARURUFieldDef* d = fieldDefs_->Find(name);
    return static_cast<uint16_t>(d->FieldNo());
  };
  if (primary < 0) info.Indexes.push_back(TIndexDefinition::DefaultPrimary());
  for (int i = 0; i < indexDefs_->Count(); ++i) {
    const TVARURUIndexDef* d = indexDefs_->Items(i);
    TIndexDefinition def;
    def.Name = d->Name();
    def.Unique = d->Options().Contains(ixUnique) || d->Options().Contains(ixPrimary) ? 1 : 0;
    def.CaseInsensitive = d->Options().Contains(ixCaseInsensitive) ? 1 : 0;
    def.Compression = static_cast<uint8_t>(d->Compression());
    const std::vector<std::string> names = SplitFieldNames(d->Fields());
    const std::vector<std::string> desc = SplitFieldNames(d->DescFields());
    for (const std::string& name : names) {
      if (def.KeyFieldCount >= MaxKeyFields) break;
      def.FieldNumbers[def.KeyFieldCount] = fieldNumber(name);
      // The direction is set per key field by name, ignoring case: Fields "A;B" with DescFields
      // "b" gives 0 for A and 1 for B.
      def.FieldDescending[def.KeyFieldCount] =
          std::any_of(desc.begin(), desc.end(), [&](const std::string& n) { return AnsiSameText(n, name); }) ? 1 : 0;
      ++def.KeyFieldCount;
    }
    info.Indexes.push_back(def);
  }
  // The primary is not counted: three entries give 2.
  info.SecondaryIndexCount = static_cast<uint8_t>(info.Indexes.size() - 1);
}

void TVARURUTable::CreateFromDefs() {
  WithDBFlag(dbfMaintenance, [this] {
    TTableCreateInfo info;
    BuildCreateInfo(info);
    MaintenanceCursor(true)->CreateTable(info);
  });
}

void TVARURUTable::CreateTable() {
  CheckInactive();
  RequireTableName();
  CreateFromDefs();
  // The definitions that made the table are marked out of date, so the next request reads them
  // from the table as created.
  DataEvent(dePropertyChange, 0);
}

void TVARURUTable::DeleteTable() {
  CheckInactive();
  RequireTableName();
  WithDBFlag(dbfMaintenance, [this] { MaintenanceCursor(true)->DeleteTable(); });
}

void TVARURUTable::EmptyTable() {
  if (Active()) {
    CheckBrowseMode();
    Handle()->EmptyTable();
    // The engine has emptied the table beneath the data set, so its idea of the cursor position is
    // dropped before First reads again.
    CursorPosChanged();
    First();
    return;
  }
  RequireTableName();
  WithDBFlag(dbfMaintenance, [this] {
    auto cursor = MaintenanceCursor(true);
    cursor->OpenCursor();
    cursor->EmptyTable();
  });
}

void TVARURUTable::OptimizeTable(const std::string& indexName, bool discardOldFiles) {
  CheckInactive();
  RequireTableName();
  WithDBFlag(dbfMaintenance, [&] {
    // The cursor is handed over unopened, unlike in EmptyTable. Events are installed before the
    // call so that progress during the work is reported; RepairTable does the same.
    auto cursor = MaintenanceCursor(true);
    InstallCursorEvents(*cursor, ceOptimize);
    cursor->OptimizeTable(indexName, discardOldFiles);
  });
}

bool TVARURUTable::RepairTable(bool forceIndexRebuild) {
  CheckInactive();
  RequireTableName();
  return WithDBFlag(dbfMaintenance, [&] {
    auto cursor = MaintenanceCursor(true);
    InstallCursorEvents(*cursor, ceRepair);
    return CursorRepairTable(*cursor, forceIndexRebuild, static_cast<bool>(OnRepairLog),
                             static_cast<bool>(OnRepairProgress));
  });
}

bool TVARURUTable::Exists() {
  if (Active()) return true;
  // An unset name is answered with false here, where the maintenance methods raise SNoTableName.
  // The directory is looked up inside the callback, because a closed table may have no database
  // handle before the flag is set.
  if (tableName_.empty()) return false;
  return WithDBFlag(dbfMaintenance, [this] {
    TDataDirectory* directory = Database() != nullptr ? Database()->Handle() : nullptr;
    return directory != nullptr && directory->TableExists(tableName_);
  });
}

// ---- Transfers -------------------------------------------------------------------------------

template <typename F>
void TVARURUTable::WithTransferCursor(F&& work) {
  if (Active()) {
    // On an open table the work runs on the data set's own cursor and moves it. Edit state is
    // therefore settled first, and afterwards the position is marked as changed, restored and the
    // rows read again.
    CheckBrowseMode();
    work(*Handle());
    CursorPosChanged();
    UpdateCursorPos();
    Resync(TResyncMode{});
    return;
  }
  RequireTableName();
  WithDBFlag(dbfMaintenance, [&] {
    auto cursor = MaintenanceCursor(false);
    cursor->OpenCursor();
    work(*cursor);
  });
}


void TVARURUTable::ImportTable(const std::string& fileName, const TTextTransferOptions& options) {
  WithTransferCursor([&](TDataCursor& cursor) {
    InstallCursorEvents(cursor, ceImport);
    // The last argument only says whether a progress handler is assigned. The third argument of
    // TransferFields is true for an import and false for an export.
    CursorImportTable(cursor, fileName, options, TransferFields(cursor, options, true), static_cast<bool>(OnImportProgress));
  });
}

void TVARURUTable::ExportTable(const std::string& fileName, const TTextTransferOptions& options) {
  WithTransferCursor([&](TDataCursor& cursor) {
    InstallCursorEvents(cursor, ceExport);
    CursorExportTable(cursor, fileName, options, TransferFields(cursor, options, false), static_cast<bool>(OnExportProgress));
  });
}

void TVARURUTable::LoadFromStream(TStream& stream) {
  WithTransferCursor([&](TDataCursor& cursor) {
    InstallCursorEvents(cursor, ceLoadFromStream);
    CursorLoadFromStream(cursor, stream, static_cast<bool>(OnLoadFromStreamProgress));
  });
}

void TVARURUTable::SaveToStream(TStream& stream) {
  WithTransferCursor([&](TDataCursor& cursor) {
    InstallCursorEvents(cursor, ceSaveToStream);
    CursorSaveToStream(cursor, stream, static_cast<bool>(OnSaveToStreamProgress));
  });
}
