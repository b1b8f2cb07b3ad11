#include "engine/sql/SourceTable.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "engine/core/BufferCache.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataTable.h"
#include "engine/tables/Filter.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"

namespace {

std::string TableDataExtension() {
  const TDataEngine* engine = DataEngine();
  return engine ? engine->TableDataExtension : std::string(".dat");
}

// The reference with its delimiters normalised, split at its last '/' (never a trail byte).
void SplitReference(std::string_view reference, std::string& pathPart, std::string& tablePart) {
  const std::string path = FixPathDelimiters(reference);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    pathPart.clear();
    tablePart = path;
  } else {
    pathPart = path.substr(0, slash);
    tablePart = path.substr(slash + 1);
  }
}

// The largest data file a join reads whole into an image of its own for its listed reads.
constexpr uint64_t MaxFileImageBytes = uint64_t{8} << 20;
// Listed reads from the file a join makes before it reads the file whole instead: one for each
// 4 KB of the file. A statement that takes a few hundred records of a large file (a month's
// aggregation) is cheaper with its own reads; one that takes thousands, with the image.
constexpr uint64_t FileImageBytesPerRead = uint64_t{4} << 10;
constexpr uint32_t MinFileReadsForImage = 64;
// ... unless the cursor's own reads serve them: when the records come in file order, each miss
// reads ahead for the listed reads that follow. The image then only reads the file again, so
// it comes when at least one listed read in this many went to the file.
constexpr uint64_t ListedReadsPerMiss = 2;

}  // namespace

std::string TableNameOfReference(std::string_view reference) {
  std::string pathPart, tablePart;
  SplitReference(reference, pathPart, tablePart);
  return RemoveFileExt(tablePart, TableDataExtension());
}

void TSourceTable::SetTableName(std::string_view reference) {
  if (Opened) return;
  std::string pathPart, tablePart;
  SplitReference(reference, pathPart, tablePart);
  TableName = RemoveFileExt(tablePart, TableDataExtension());
  DatabaseName = Query->Owner->SourceDatabaseName(pathPart);
  if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
  if (!Opened) CorrelationName = name;
}

// ---- Links ----------------------------------------------------------------------------------

TJoin::~TJoin() {
  if (FilterHandle == 0 || OtherTable == nullptr || !OtherTable->Cursor || !OtherTable->Cursor->IsOpen()) return;
  try {
    OtherTable->Cursor->DropFilter(FilterHandle);
  } catch (...) {
    // The cursor closes right after; its filters go with it.
  }
}

// ---- Opening and closing ---------------------------------------------------------------------

TSourceTable::TSourceTable(TDataQuery* query) : Query(query) {}

void TSourceTable::HoldWholeData(uint64_t maxBytes) {
  if (WholeDataHeld || !Cursor || !Cursor->IsOpen() || Cursor->GetTable() == nullptr) return;
  WholeDataHeld = Cursor->GetTable()->GetDataFile().HoldWholeFile(maxBytes);
}

void TSourceTable::ReleaseWholeData() {
  ForgetKeptImages();
  if (!WholeDataHeld) return;
  WholeDataHeld = false;
  if (Cursor && Cursor->GetTable() != nullptr) Cursor->GetTable()->GetDataFile().ReleaseWholeFile();
}

TSourceTable::~TSourceTable() {
  RowCondition.reset();
  Links.clear();
  if (Cursor) {
    ReleaseWholeData();
    if (ResultMarked && Cursor->GetTable() != nullptr) Cursor->GetTable()->DecUseCount();
    try {
      Cursor->CloseCursor();
    } catch (...) {
      // Closing a read cursor reports nothing worth raising from a destructor.
    }
    Cursor.reset();
  }
  if (Directory != nullptr) Query->Owner->CloseDatabase(Directory);
}

void TSourceTable::Open(bool live) {
  if (Opened) return;
  if (Directory == nullptr) Directory = Query->Owner->OpenDatabase(DatabaseName);
  if (!Cursor) {
    Cursor = std::make_unique<TDataCursor>(Directory, true);
    Cursor->SetTableName(TableName);
    Cursor->SetReadOnly(!live);
    Cursor->SetExclusive(Exclusive);
  }
  Cursor->OpenCursor();
  RecordBuffer.assign(Cursor->GetRecordSize(), 0);
  Opened = true;
}

uint16_t TSourceTable::GetRecordLength() const { return Cursor ? Cursor->GetRecordLength() : 0; }

// ---- Reading ----------------------------------------------------------------------------------

bool TSourceTable::Holds(const TExpToken& condition) {
  const TEvaluationContext context{nullptr, this, Query->LocaleID, &TSourceTable::FetchColumn, &TSourceTable::ViewColumn};
  return ConditionHolds(condition, context);
}

bool TSourceTable::MatchRowCondition() { return !RowCondition || Holds(*RowCondition); }

void TSourceTable::ForgetKeptImages() {
  KeptImages.clear();
  KeptStates.clear();
  FileImage.reset();
  FileReads = 0;
  FileImageTried = false;
}

int TSourceTable::ReadListedFromImage(uint32_t number) {
  TDataTable* table = Cursor->GetTable();
  if (table == nullptr) return -1;
  TDataFile& data = table->GetDataFile();
  if (!FileImage) {
    if (FileImageTried) return -1;
    const uint64_t bytes = data.CalcFileSize();
    if (bytes > MaxFileImageBytes) return -1;
    if (FileReads == 0) FileReadsBase = data.GetCacheCounts().Reads;
    if (++FileReads < std::max<uint64_t>(MinFileReadsForImage, bytes / FileImageBytesPerRead)) return -1;
    if ((data.GetCacheCounts().Reads - FileReadsBase) * ListedReadsPerMiss < FileReads) {
      FileReads = 0;  // the cache served: asked again after as many listed reads
      return -1;
    }
    FileImageTried = true;
    FileImage = std::make_unique<TUnitRun>();
    if (!data.OpenFileImage(0, *FileImage, MaxFileImageBytes)) {
      FileImage.reset();
      return -1;
    }
  }
  // A record the image lacks (added since, or changed in this process's cache) comes from the
  // cursor.
  if (!data.CopyFromImage(*FileImage, number, RecordBuffer.data(), RecordBuffer.size())) return -1;
  return TDataCursor::GetRecordStatus(RecordBuffer.data()) == 0 ? 1 : 0;
}

bool TSourceTable::ReadListed(uint32_t number) {
  // A record's image can be kept only where nothing but its bytes is read: no BLOB, whose
  // reading goes through the cursor's current record.
  const bool bytesOnly = Steady && number != 0 && Cursor->GetBlobFieldCount() == 0;
  if (!bytesOnly || !WholeDataHeld) {
    if (bytesOnly)
      if (const int read = ReadListedFromImage(number); read >= 0) return read == 1;
    return Cursor->ReadListedRecord(number, RecordBuffer.data()) &&
           TDataCursor::GetRecordStatus(RecordBuffer.data()) == 0;
  }
  const size_t size = RecordBuffer.size();
  if (number > KeptStates.size()) {
    KeptStates.resize(number, 0);
    KeptImages.resize(KeptStates.size() * size, 0);
  }
  uint8_t& state = KeptStates[number - 1];
  uint8_t* const image = KeptImages.data() + (number - 1) * size;
  if (state == 0) {
    const bool active = Cursor->ReadListedRecord(number, RecordBuffer.data()) &&
                        TDataCursor::GetRecordStatus(RecordBuffer.data()) == 0;
    state = active ? 1 : 2;
    if (active) std::memcpy(image, RecordBuffer.data(), size);
    return active;
  }
  if (state != 1) return false;
  std::memcpy(RecordBuffer.data(), image, size);
  return true;
}

bool TSourceTable::NextValid() {
  NullRow = false;
  if (Listing) {
    while (ListedNext < Listed.size()) {
      if (!ReadListed(Listed[ListedNext++])) continue;
      // A record another process changed since it was listed is judged as it is now.
      if (ListedCondition != nullptr && !Holds(*ListedCondition)) continue;
      if (MatchRowCondition()) {
        AtEnd = false;
        return true;
      }
    }
    AtEnd = true;
    return false;
  }
  for (;;) {
    const uint16_t code = Cursor->GetNextRecord(RecordBuffer.data());
    AtEnd = code == VARURU_EOF;
    if (code != CursorOK) return false;
    if (TDataCursor::GetRecordStatus(RecordBuffer.data()) != 0) continue;
    if (MatchRowCondition()) return true;
  }
}

bool TSourceTable::PriorValid() {
  NullRow = false;
  for (;;) {
    const uint16_t code = Cursor->GetPriorRecord(RecordBuffer.data());
    AtBeginning = code == VARURU_BOF;
    if (code != CursorOK) return false;
    if (TDataCursor::GetRecordStatus(RecordBuffer.data()) != 0) continue;
    if (MatchRowCondition()) return true;
  }
}

bool TSourceTable::FirstValid() {
  if (Listing) {
    ListedNext = 0;
    return NextValid();
  }
  if (!Steady || Cursor->IsRemote()) {
    Cursor->SetToBegin();
    return NextValid();
  }
  // Within the scan's bracket the cursor goes straight to its first record, where going to
  // its beginning and reading the next record would take it after a second search for it
  // (through a selective filter's index, a walk over the entries before the first).
  NullRow = false;
  Cursor->GotoFirstKey();
  const uint16_t code = Cursor->GetCurrentRecord(RecordBuffer.data(), false);
  AtEnd = code != CursorOK;
  if (AtEnd) return false;
  if (TDataCursor::GetRecordStatus(RecordBuffer.data()) == 0 && MatchRowCondition()) return true;
  return NextValid();
}

bool TSourceTable::LastValid() {
  Cursor->SetToEnd();
  return PriorValid();
}

void TSourceTable::SetNullRow() {
  NullRow = true;
  Cursor->ClearRecordBuffer(RecordBuffer.data());
}

// ---- Column values --------------------------------------------------------------------------

void TSourceTable::FetchColumn(TObject* /*owner*/, const void* /*record*/, TExpToken& node) {
  // Not a source column: left alone. The class is final, so its exact type tells, without
  // the cost of a cast search per value read.
  TObject* const owner = node.SourceTable;
  if (owner == nullptr || typeid(*owner) != typeid(TSourceTable)) return;
  auto* table = static_cast<TSourceTable*>(owner);
  if (!table->Cursor) return;
  const uint8_t* buffer = table->RecordBuffer.data();
  if (table->NullRow) {
    node.IsNull = true;
    return;
  }
  if (node.FieldNumber == TFieldDefinition::RecordIDNumber) {
    node.IsNull = false;
    node.SetInt32Value(static_cast<int32_t>(TDataCursor::GetBufferRecordID(buffer)));
    return;
  }
  if (node.FieldNumber == TFieldDefinition::RecordHashNumber) {
    node.IsNull = false;
    const TMD5Digest hash = TDataCursor::GetBufferRecordHash(buffer);
    node.SetValueSize(static_cast<int32_t>(hash.size()));
    std::memcpy(node.Value(), hash.data(), hash.size());
    return;
  }
  const TFieldDefinition* def = table->Cursor->GetTableFieldDefinition(node.FieldNumber);
  if (def != nullptr) ReadFieldIntoNode(*table->Cursor, *def, buffer, node);
}

bool TSourceTable::ViewColumn(TObject* /*owner*/, const void* /*record*/, const TExpToken& node, TColumnBytes& view) {
  TObject* const owner = node.SourceTable;
  if (owner == nullptr || typeid(*owner) != typeid(TSourceTable)) return false;
  const auto* table = static_cast<const TSourceTable*>(owner);
  if (!table->Cursor || table->NullRow) return false;
  if (node.FieldNumber == TFieldDefinition::RecordIDNumber || node.FieldNumber == TFieldDefinition::RecordHashNumber)
    return false;
  const TFieldDefinition* def = table->Cursor->GetTableFieldDefinition(node.FieldNumber);
  if (def == nullptr) return false;
  return ViewStoredField(*def, node.DataType, table->RecordBuffer.data(),
                         std::min<size_t>(table->RecordBuffer.size(), table->Cursor->GetRecordSize()), view);
}

void ReadFieldIntoNode(TDataCursor& cursor, const TFieldDefinition& def, const uint8_t* record, TExpToken& node) {
  if (def.DataType == dtBlob) {
    node.IsNull = record[def.Offset] != 1;
    const std::string data = node.IsNull ? std::string() : cursor.ReadMemoText(def, record);
    const bool memo = def.SubType == stMemo;
    node.SetValueSize(static_cast<int32_t>(data.size()) + (memo ? 1 : 0));
    if (!data.empty()) std::memcpy(node.Value(), data.data(), data.size());
    if (memo) node.Value()[data.size()] = 0;
    return;
  }
  node.SetValueSize(std::max<int32_t>(def.DataSize, static_cast<int32_t>(ValueTextBufferSize)));
  // The field's bytes and a few past them are cleared, not the whole value buffer (513 bytes
  // or more, per column and row): a string's terminator then lies within them.
  std::memset(node.Value(), 0, std::min<size_t>(static_cast<size_t>(node.ValueSize()), size_t{def.DataSize} + 8));
  bool isNull = false;
  cursor.ReadFieldValue(def, record, node.Value(), isNull);
  node.IsNull = isNull;
  if (def.DataType == dtString) {
    const auto* text = reinterpret_cast<const char*>(node.Value());
    node.SetValueSize(static_cast<int32_t>(strnlen(text, static_cast<size_t>(node.ValueCapacity()) - 1)) + 1);
  } else {
    node.SetValueSize(def.DataSize);
  }
}

int32_t TSourceTable::TextSearch(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                                 std::string_view words) {
  return Cursor->TextSearch(fieldNumber, columnName, text, words);
}

int32_t TSourceTable::TextOccurs(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                                 std::string_view words) {
  return Cursor->TextOccurs(fieldNumber, columnName, text, words);
}

uint32_t TSourceTable::GetLastRecordID() { return Cursor->GetLastRecordID(); }
