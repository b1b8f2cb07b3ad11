// TDataCursor: the engine's cursor on one table. The data-access components, the SQL engine and
// the server read and change a table only through it: it opens (or shares) the table's
// TDataTable, keeps its own copy of the field definitions and its own position, builds index
// keys, walks and changes the counted B+-trees of the indexes, positions within ranges, reads,
// inserts, modifies and deletes records with their locks and change checks, and runs the
// whole-table operations (create, delete, rename, empty, optimize, copy).
//
// One class, several units along its seams:
//   CursorOpen.cpp         life, open, close, refresh, read and write brackets, events
//   CursorFields.cpp       field map, record buffers, field values, defaults, bookmarks' keys
//   TableDefinitions.cpp   validation of table, field and index definitions; text-index
//                          parameters in the index file
//   TableOperations.cpp    create, delete, rename, empty, optimize and copy a table
//   IndexKeys.cpp          active index, key building and the key comparison, key padding
//   IndexBTree.cpp         descent, search, insert, split, delete, merge of the B+-trees
//   CursorPositioning.cpp  ranges, first and last, stepping, record numbers, positioning on a
//                          key, bookmarks
//   RecordEditing.cpp      insert, modify, delete, cancel, edit start, record locks
//   RecordReading.cpp      next, prior, clone, set-to-cursor
//   TableLocking.cpp       table locks, semaphores, flushes and sizes
//   BlobChainCheck.cpp     the check and repair of one BLOB field's block chain
//   TableRepair.cpp        verification and repair of a whole table, header checks
//   TableUpgrade.cpp       the upgrade of a table of an older format version
//   ClosedTableHeader.cpp  the closed table's header, old versions' headers, passwords
//   TextIndex.cpp          the text index's keys, TEXTSEARCH and TEXTOCCURS, text-index filter
//                          conditions
//   TableStream.cpp        the table stream: records and field descriptions as one block
//   TextImport.cpp         delimited text import
//   TextExport.cpp         delimited text export
//   RecordBlocks.cpp       many records per call: block reads, refresh, add, update, delete
//   RemoteCursor.cpp       the request routine of a remote cursor and its callbacks
//
// Record buffer (the table's record length, the physical record layout of DataFile.h):
//   OFFSET SIZE FIELD
//        0    1 u8 status: 0 active, 1 deleted
//        1    4 u32 the record's own number (deleted: the next free record, 0 ends the chain)
//        5    4 u32 RecordID
//        9   16 RecordHash: MD5 of bytes 25 to the end of the record
//       25    . per field a flag byte (1 value, 0 null) at its offset and the field's bytes
// A cursor whose fields include computed ones has a longer buffer: the computed fields follow
// the stored record.
//
// Index key (KeySize bytes of the active index, at most 4106):
//   per key field a flag byte (1 value, 0 null) and FieldKeySize bytes (EncodeFieldKey);
//   in an index that is not unique, 4 more bytes: the RecordID as EncodeKeyInt32
// Keys compare field by field (CompareKeys): descending fields reversed, strings of a table
// with a locale through its collation, the RecordID suffix always ascending.
//
// Text-index parameter chain (pages of type 4 in the index file, the first named by the index
// file's parameter page of index 31, the others linked through their next page):
//   u32 stop-word count, then per word u32 length and the word's bytes,
//   u32 length and the space-character set, u32 length and the include-character set;
//   an item never straddles two pages: one that does not fit the rest of a page starts the next.
//
// The B+-trees are counted: every inner entry carries the number of leaf entries below it, so
// the ordinal of a key (its record number) and the key of an ordinal come from one descent.
//
// Remote sessions: a cursor of a remote database gets its server handle with request 140 and
// gives it back with 170. Its operations go through RemoteRequest (RemoteCursor.cpp): the
// position prefix out, the cursor state back (RemoteMessage.h has every layout). A remote
// cursor keeps no pages: its position is what the last cursor state said. Operations whose
// requests are not sent yet raise 11280 (no connection to the server can be made).
//
// Locks: a cursor is used by one thread at a time. Local operations run inside the shared
// table's read or write bracket; a change takes the table's write lock first and the record
// lock after it, and releases them in the opposite order, also on failure.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/BlobFile.h"
#include "engine/core/DataFile.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/IndexFile.h"
#include "engine/core/LocaleStringList.h"
#include "engine/core/RecordsBitmap.h"
#include "engine/core/SafeObject.h"
#include "engine/core/StringRoutines.h"
#include "engine/core/TableFileOwner.h"
#include "engine/expr/EvaluationServices.h"
#include "engine/tables/DataTable.h"
#include "engine/tables/DirectoryMembers.h"
#include "engine/tables/Filter.h"
#include "platform/classlib/Method.h"

class TDataCursor;
class TDataDirectory;
class TDataEngine;
class TDataSession;
class TIndexFile;
class TMessageReader;
class TMessageWriter;
class TPage;
class TRecordPassReader;

using TCursorSteppedProgressEvent = TMethod<void(TDataCursor* sender, const std::string& step, uint16_t percent)>;
using TCursorLogEvent = TMethod<void(TDataCursor* sender, const std::string& line)>;
using TCursorProgressEvent = TMethod<void(TDataCursor* sender, uint16_t percent)>;
// cause: 0 an error, 1 a duplicate key; the handler may change both flags.
using TCursorDataLostEvent =
    TMethod<void(TDataCursor* sender, uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking)>;

inline constexpr uint8_t NoIndex = 255;         // physical order
inline constexpr uint8_t ChoosingIndex = 128;   // only while an open chooses the index
inline constexpr uint8_t TextIndexNumber = 31;

// What a new table's text index starts with (TDataEngine::GetTextIndexDefaults gives the
// engine's).
struct TTextIndexParams {
  std::vector<std::string> StopWords;
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
};

// Status codes the reading operations return.
inline constexpr uint16_t CursorOK = 0;

class TDataCursor final : public TSafeObject,
                          public TDirectoryCursor,
                          public TTableFileCursor,
                          public TExpressionTable {
 public:
  // Registers itself with the directory. A statement cursor belongs to an SQL statement.
  explicit TDataCursor(TDataDirectory* directory, bool statementCursor = false);
  // Closes with discard and removes itself from the directory.
  ~TDataCursor() override;

  // ================= Object, opening and closing (CursorOpen.cpp) =================

  // Without the data-file extension, cut to 60 bytes; 10031 while open.
  void SetTableName(std::string_view name);
  const std::string& GetTableName() const { return TableName; }
  // Open flags; each refused with 10031 while open.
  void SetExclusive(bool value);
  void SetReadOnly(bool value);
  void SetPhysicalOrder(bool value);  // start without an active index (physical order)
  void SetTemporary(bool value);      // the table's files are temporary files
  // A temporary table that only this cursor reads keeps its new files in memory up to the
  // spill limit (engine/core/SpillFile.h).
  void SetMemoryFirst(bool value) { MemoryFirst = value; }
  void SetNoPositioning(bool value);  // open neither validates, chooses an index nor moves
  void SetNoValidation(bool value);   // open does not validate the table's headers
  bool GetExclusive() const { return Exclusive; }
  bool GetReadOnly() const { return ReadOnly; }
  bool IsOpen() const { return Open; }
  bool IsStatementCursor() const { return StatementCursor; }
  // Maintenance cursors (optimize, copy, alter) skip the brackets, record locks and record
  // hash comparisons; PreserveRecordIDs keeps the RecordIDs the caller's buffers carry.
  void SetMaintenance(bool value) { Maintenance = value; }
  void SetPreserveRecordIDs(bool value) { PreserveRecordIDs = value; }
  bool IsMaintenance() const { return Maintenance; }

  void OpenCursor(bool keepSessionLocked = false);
  void CloseCursor(bool discard = false);
  // Takes other sessions' changes and puts the cursor back on its record.
  void Refresh();

  // 10031 when open, 11013 when read-only, 10253 when not exclusive.
  void RequireClosed() const;
  void RequireWritable() const;
  void RequireExclusive() const;
  bool IsRemote() const;
  std::string GetDatabaseName() const;
  uint16_t GetProgressPercent() const;
  TDataDirectory* GetDirectory() const { return Directory; }
  TDataSession* GetSession() const;
  TDataEngine* GetEngine() const;
  TDataTable* GetTable() const { return Table; }

  // Events: each called only when assigned.
  void SetLogEvent(const TCursorLogEvent& event) { OnLog = event; }
  void SetSteppedProgressEvent(const TCursorSteppedProgressEvent& event) { OnSteppedProgress = event; }
  void SetProgressEvent(const TCursorProgressEvent& event) { OnProgress = event; }
  void SetDataLostEvent(const TCursorDataLostEvent& event) { OnDataLost = event; }
  void SetEventData(void* object) override;
  void TransactionRolledBack() override;
  void DoLog(const std::string& line) override;
  void DoSteppedProgress(const std::string& step, uint16_t percent);
  void DoProgress(uint16_t percent);
  void DoDataLost(uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking);

  // ---- Brackets and change detection (as the table's files and the editing see them) ----
  bool StrictChangeDetection() const override;
  // True when another session changed the table: the cursor has then taken the new state and
  // stands on its record again. False while the cursor is busy with one of its own operations.
  bool RefreshIfChanged() override;
  uint32_t CountRecordsAhead(uint32_t limit, uint8_t direction) override;
  // In index order, from the second step in a row on: the current entry's record and those
  // of the entries after it in the direction, within the range and the view, along the leaves
  // (those past half the index cache's pages copied, not cached), twice as many as the steps
  // so far at most; in physical order with a view, the view's records after the current one
  // (the step in progress has not moved yet), as many at most; nothing for a lone read, in
  // physical order without a view or with a key list.
  void ListRecordsAhead(uint32_t limit, uint8_t direction, std::vector<uint32_t>& records) override;
  // The next block of the session's reply, exactly count bytes (else 15002).
  void ReadReply(void* destination, size_t count) override;
  // One request of a remote cursor: under the session lock, the remote handle first, then what
  // write appends; callbacks 1, 2, 4, 5 and 6 served; the reply checked; read takes the results.
  void RemoteRequest(uint16_t code, const std::function<void(TMessageWriter&)>& write = {},
                     const std::function<void(TMessageReader&)>& read = {});
  uint32_t GetRemoteHandle() const { return RemoteHandle; }
  // The position prefix after the handle: current key, BOF, EOF.
  void WritePosition(TMessageWriter& w) const;
  // The cursor-state block: position, range keys, counts, the data file's state.
  void ReadCursorState(TMessageReader& r);
  // A statement's result cursor takes its server handle from the statement.
  void SetRemoteHandle(uint32_t handle) { RemoteHandle = handle; }
  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();
  // The table's change counters differ from those the cursor saved (never for a maintenance,
  // exclusive or read-only-files cursor).
  bool TableChanged();
  void SaveChangeCounters();

  // ================= BLOB access (CursorBlobs.cpp) =================
  // field is a table field number with byTable, else a cursor field number. An open puts a
  // handle (a negative id, never an address) into the record's BLOB field; the others take it.
  void OpenBlob(uint16_t field, uint8_t* record, bool noRequest, int32_t& size, bool internal, bool byTable,
                uint8_t mode);
  void GetBlob(uint16_t field, uint8_t* record, bool byTable, int32_t& read, int32_t count, uint8_t* destination,
               int32_t offset);
  void PutBlob(uint16_t field, uint8_t* record, bool byTable, int32_t offset, int32_t count, const uint8_t* source);
  void TruncateBlob(uint16_t field, uint8_t* record, bool byTable, int32_t newSize);
  void GetBlobSize(uint16_t field, uint8_t* record, bool byTable, int32_t& size);
  void FreeBlob(uint16_t field, uint8_t* record, bool byTable, bool passThrough);
  void FreeAllBlobs(bool all, bool noRequest);
  void FreeRecordBlobs(uint8_t* record);
  uint32_t GetOpenBlobCount() const { return static_cast<uint32_t>(OpenBlobs.size()); }

 private:
  // One open BLOB: the buffer and what the cursor knows of its stored chain.
  struct TOpenBlob {
    std::unique_ptr<TBlobBuffer> Buffer;
    int32_t Handle = 0;         // negative
    uint32_t Version = 0;       // the record's BLOB version
    uint32_t RecordNo = 0;      // physical record it belongs to
    uint16_t TableField = 0;
    uint32_t FirstBlock = 0;    // the stored chain, 0 = none
    uint8_t Mode = 1;           // 1 read, 2 read and write
    bool Internal = false;      // opened by the engine itself
    // A clone's copy for the record an insert is making: the insert writes it, and a cancel
    // frees it, for no field buffer of the caller would (it is no change the user made).
    bool Cloned = false;
    uint32_t ServerHandle = 0;  // remote: the server's buffer (the negation of its reference)
  };
  const TFieldDefinition& BlobField(uint16_t field, bool byTable) const;
  TOpenBlob* FindOpenBlob(int32_t handle);
  // The open BLOB named by the field's handle; 10030 otherwise.
  TOpenBlob& BlobOfField(const TFieldDefinition& def, const uint8_t* record);
  // 10030 for a handle in any BLOB field of the record that names no open BLOB.
  void CheckBlobHandles(const uint8_t* record);
  void PutBlobHandle(const TFieldDefinition& def, uint8_t* record, const TOpenBlob& blob);
  void EmptyRecordBlobs(uint8_t* record);
  void AssignBlobVersions(uint8_t* record, bool byTable);
  bool WriteModifiedBlobs();
  void SetBlobHandles(uint8_t* record, bool byTable);
  void ReadBlobData(TOpenBlob& blob);
  void WriteBlobData(TOpenBlob& blob);
  void FreeBlobData(TOpenBlob& blob);
  void FreeBlobChain(TOpenBlob& blob, uint32_t first);
  TBlock* GetBlobBlock(uint32_t number);
  TBlock* NewBlobBlock();
  // Gives the BLOB a handle of its own, lists it and puts the handle into the record's field.
  TOpenBlob& ListOpenBlob(TOpenBlob blob, const TFieldDefinition& def, uint8_t* record);
  // Remote: a clone's BLOB that the server copied, taken over with the contents its reply
  // carried (no request). def is the table's definition of the field (BlobField).
  void TakeClonedServerBlob(const TFieldDefinition& def, uint8_t* record, const uint8_t* data, size_t size);
  // Frees every clone's copy still open, without a request: a remote cursor's server freed its
  // own with the cancel.
  void FreeClonedBlobs();

  std::vector<TOpenBlob> OpenBlobs;  // at most 128
  uint32_t NextBlobId = 1;

 public:
  // ======== BLOB chain check and index definition updates (BlobChainCheck.cpp, IndexMaintenance.cpp) ========

  // Walks the block chain that one BLOB field of the record with physical number recordNo
  // names (firstBlock, version) and logs every defect: the message, the record number in
  // decimal and, when repairing, ", error fixed". Without verifyOnly the chain is mended so
  // that it loads again (cut where it stops being sound, its total size made what it holds)
  // and firstBlock may become 0; the caller stores it back into the record. With adoptVersion
  // blocks of another BLOB version are accepted (and, when repairing, take version). True for
  // a sound chain. Repairing needs a writable cursor (11013); a block read may raise the BLOB
  // file's own errors. Verifying runs in the read bracket, repairing in the write bracket.
  // When chainBlocks is given, the numbers of the blocks the record's chain holds afterwards
  // are appended to it (none when firstBlock ends up 0).
  bool VerifyBlobChain(bool verifyOnly, int32_t& firstBlock, bool adoptVersion, uint32_t recordNo, uint32_t version,
                       std::vector<uint32_t>* chainBlocks = nullptr);
  // The BLOB file's free-block chain, from the header's head: it must reach only blocks of the
  // file, each once, none that a record's chain uses (inUse, by block number) and none that
  // still holds bytes (every block of a chain holds some; a freed block holds none). A fault
  // is logged as an invalid free block pointer. Without verifyOnly the chain is built anew
  // from every block no record uses when inUse is complete, else cut before the fault. True
  // for a sound chain.
  bool VerifyFreeBlobChain(bool verifyOnly, const std::vector<bool>& inUse, bool inUseComplete);

  // Index n (0 to 31) takes the definition's name, key layout and options and is left empty
  // (root page 0) until a rebuild; its old pages are not freed here. The key size is computed
  // from the fields (10026 as for AddSecondaryIndex). The index file header is marked changed.
  void SetIndexDefinition(uint8_t n, const TIndexDefinition& definition);
  // Index n (0 to 31) takes only the definition's name, field numbers and per-field descending
  // flags; its pages stay, so the fields must key the same size as before (10026 otherwise).
  // Both: 10022 for n above 31, 10253 when not exclusive, 11013 when read-only; the active
  // index's key layout reloaded when n is active.
  void SetIndexFieldList(uint8_t n, const TIndexDefinition& definition);

  // ================= Verification and repair (TableRepair.cpp) =================

  // Checks the closed table (headers, text-index parameters, every record with its BLOB
  // chains, every index entry, the header counters), logging each finding through the log
  // event and each stage through the stepped-progress event; without verifyOnly it mends what
  // it finds. True when nothing was wrong (a forced rebuild alone does not count). 10031 while
  // open, 10253 when not exclusive, 11013 for a repair of a read-only cursor, in that order.
  // sendProgress and sendLog matter only to a remote cursor.
  bool RepairTable(bool verifyOnly, bool fixBlobIDs, bool sendProgress, bool sendLog, bool forceIndexRebuild);
  // Converts the closed table from an older format version (0 to 5) to the current one,
  // keeping the old files under the upgrade extensions, and ends with a forced repair; a
  // current or newer table gets a log line only. Stages go through the log and
  // stepped-progress events, which are cleared at the end. 10498 when an encrypted table's
  // password is missing (nothing written); a missing BLOB file raises 11010 after the data and
  // index files were replaced. sendProgress and sendLog matter only to a remote cursor.
  void UpgradeTable(bool sendProgress, bool sendLog);
  // The open table's three header verifications (the files log and, in repair, mend).
  void VerifyHeaders(bool verifyOnly, bool& dataSound, bool& indexSound, bool& blobSound);
  // The open table's strict header validation: the first fault raises.
  void ValidateHeaders();

  // ================= Table alteration (TableAlteration.cpp) =================

  // Gives the closed table the definitions and settings of info (field numbers name the old
  // field each new field takes its data from), doing the least that suffices: definitions
  // only, an index rebuild in place, or a restructure through a work table. lastAutoInc -1
  // keeps the table's; stopWords null and empty character sets keep the table's text-index
  // parameters. Losses ask the data-lost event (cause 0 other, 1 key violation with the index
  // name, 2 minimum, maximum or required check with the field name, 3 a dropped field, 4 a
  // value that does not convert, with the old field's name); clearing Continue leaves the
  // table as it was. 10031, 10253, 11013 and the definition errors come first.
  // The open table's definitions and settings, as a new table is made from them.
  TTableCreateInfo DescribeTable(bool withIndexes);
  void AlterTable(const TTableCreateInfo& info, int32_t lastAutoInc, const std::vector<std::string>* stopWords,
                  const TCharSet& spaceChars, const TCharSet& includeChars, bool noBackup, bool progressWanted,
                  bool dataLostWanted);

  // ================= State read by the data-access components =================

  // Records the components ask for ahead of the current one (1 reads one at a time).
  int32_t GetReadAheadCount() const { return ReadAheadCount; }
  void SetReadAheadCount(int32_t count) { ReadAheadCount = count < 1 ? 1 : count; }
  // Steps in physical order read their records into the data cache instead of the cursor's own
  // run: for a scan that changes the records it meets, which the change then finds cached.
  void SetStepsIntoCache(bool on) { StepsIntoCache = on; }
  // Set by the SQL engine on the cursor of a statement's result (and of its second result).
  bool IsResultSet() const { return ResultSet; }
  bool IsSecondResult() const { return SecondResult; }
  void SetResultSetFlags(bool resultSet, bool secondResult) {
    ResultSet = resultSet;
    SecondResult = secondResult;
  }
  // True while any filter of the cursor is active.
  bool IsFilterActive() const { return HasActiveFilters(); }

  // ================= Fields, record buffers and bookmarks (CursorFields.cpp) =================

  uint16_t GetRecordLength() const;   // the table's record length
  uint16_t GetRecordSize() const { return RecordSize; }  // the cursor's record buffers
  uint16_t GetFieldCount() const { return static_cast<uint16_t>(Fields.size()); }
  uint16_t GetBlobFieldCount() const;
  const uint8_t* GetCurrentRecordBuffer() const { return CurrentRecord.data(); }

  // Prefix fields of a record buffer.
  static uint8_t GetRecordStatus(const uint8_t* record) { return record[0]; }
  static void SetRecordStatus(uint8_t* record, uint8_t status) { record[0] = status; }
  static uint32_t GetBufferRecordNumber(const uint8_t* record);
  static void SetBufferRecordNumber(uint8_t* record, uint32_t number);
  static uint32_t GetBufferRecordID(const uint8_t* record);
  static void SetBufferRecordID(uint8_t* record, uint32_t id);
  static TMD5Digest GetBufferRecordHash(const uint8_t* record);
  static void SetBufferRecordHash(uint8_t* record, const TMD5Digest& hash);
  // MD5 of bytes 25 to the end of the table's record.
  TMD5Digest CalcRecordHash(const uint8_t* record) const;

  // Field values. value buffers hold at least 513 bytes; a null value writes null.
  void GetFieldValue(uint16_t field, const uint8_t* record, uint8_t* value, bool& isNull);
  void SetFieldValue(uint16_t field, uint8_t* record, const uint8_t* value, bool force = false,
                     bool negativeHandleIsNull = false);
  void GetTableFieldValue(uint16_t field, const uint8_t* record, uint8_t* value, bool& isNull);
  void SetTableFieldValue(uint16_t field, uint8_t* record, const uint8_t* value, bool negativeHandleIsNull = false);
  void ReadFieldValue(const TFieldDefinition& def, const uint8_t* record, uint8_t* value, bool& isNull) const;
  void WriteFieldValue(const TFieldDefinition& def, uint8_t* record, const uint8_t* value, bool force,
                       bool negativeHandleIsNull);
  void ClearRecordBuffer(uint8_t* record) const;
  // Zeroes the buffer and writes every field's default value.
  void InitRecord(uint8_t* record);

  // Field definitions. Numbers of cursor fields run from 1; 9985 outside.
  const TFieldDefinition& GetCursorFieldDefinition(uint16_t n) const;
  const TFieldDefinition& GetMappedFieldDefinition(uint16_t n) const;
  const TFieldDefinition& FindMappedFieldByNumber(uint16_t number) const;
  const TFieldDefinition* GetFieldDefinition(uint16_t tableField) const;
  const TFieldDefinition* GetTableFieldDefinition(uint16_t tableField) const;
  const TFieldDefinition& FindField(std::string_view name) const;  // 9985 when absent
  bool HasField(std::string_view name) const;
  const TFieldDefinition* FindFieldDefinition(std::string_view name) const;
  const TFieldDefinition* FindTableField(std::string_view name) const;
  int16_t GetFieldNumberByName(std::string_view name) const;
  void SetTableFieldDefinition(uint16_t tableField, const TFieldDefinition& def);
  const TIndexDefinition* GetIndexDefinition(uint8_t n) const;
  // The "table.field" name of cursor field n.
  const std::string& GetFieldFullName(uint16_t n) const;
  // Fields given by table alteration are stored field numbers rather than positions.
  void SetFieldsByNumber(bool value) { FieldsByNumber = value; }
  // A cursor whose fields come from elsewhere (a server reply, an SQL result): validated
  // (offsets kept, computed fields allowed), computed fields placed after the stored data.
  void SetFieldDefinitions(const std::vector<TFieldDefinition>& defs);
  // A live SQL result's calculated columns: the handler fills the computed fields of every
  // record the cursor reads and of a record whose table fields are written.
  using TComputeFieldsHandler = void (*)(void* userData, TDataCursor& cursor, uint8_t* record);
  void SetComputeFieldsHandler(TComputeFieldsHandler handler, void* userData);

  // Bookmarks: the active index's key of the current record, or its u32 physical number.
  void GetCurrentKey(uint8_t* buffer) const;
  void ClearKeyBuffer(uint8_t* buffer) const;
  // True when the cursor now stands on exactly that record (always with nearest).
  bool SetToBookmark(const uint8_t* bookmark, bool nearest = false, bool noBracket = false);
  int32_t CompareBookmarks(const uint8_t* a, const uint8_t* b) const;

  // Sorted keys of a filtered view: found and the insertion position.
  bool SearchKeyList(const uint8_t* key, int32_t& position) const;
  void ClearKeyList();

  // ================= Definitions and text-index parameters (TableDefinitions.cpp) =================

  // The checks of create and alter, in order; raises 10015, 15878, 9492, 9487, 9498 and the
  // field and index errors. Fills stored sizes, offsets (assignOffsets) and key sizes.
  void ValidateTableDefinition(TTableCreateInfo& info, bool assignOffsets = true);
  void ValidateFieldDefinitions(std::vector<TFieldDefinition>& defs, bool assignOffsets, bool allowComputed);
  void ValidateIndexDefinitions(const std::vector<TFieldDefinition>& fields, std::vector<TIndexDefinition>& indexes,
                                TIndexDefinition& textIndex, uint32_t indexPageSize);
  // Alter support.
  static bool FieldChanged(const TFieldDefinition& before, const TFieldDefinition& after);
  bool IndexNeedsRebuild(const TIndexDefinition& before, const TIndexDefinition& after,
                         const std::vector<TFieldDefinition>& newFields) const;

  void GetTextIndexParams();  // loads them once per open
  const TLocaleStringList& GetTextIndexStopWords();
  TCharSet GetTextIndexSpaceChars();
  TCharSet GetTextIndexIncludeChars();
  void SetTextIndexParams(const std::vector<std::string>& stopWords, const TCharSet& spaceChars,
                          const TCharSet& includeChars);
  // Written back when the cursor closes.
  void SaveTextIndexParams();

  // ================= Whole-table operations (TableOperations.cpp) =================

  // Creates the named table (the cursor exclusive, not read-only) and leaves the cursor closed.
  void CreateTable(const TTableCreateInfo& info, const TTextIndexParams* textParams = nullptr, bool overwrite = false);
  void DeleteTable();
  void RenameTable(std::string_view newName);
  void EmptyTable();
  // Rebuilds the closed table in the named index's order; discardOldFiles keeps no backup.
  // The count of records the new files hold.
  uint32_t OptimizeTable(std::string_view indexName, bool discardOldFiles);
  // Writes a copy of the cursor's records into a new table (replacing one of that name).
  void CopyTable(std::string_view targetDatabase, std::string_view targetTable, bool copyIndexes);
  // ---- The closed table's header (ClosedTableHeader.cpp) ----
  // The data-file header (512 bytes), from the open table or read from the closed table's
  // file: 11010 when missing, 12036 for a version above 6 or a foreign signature; an old
  // version's header (0 to 5) converted to the current layout. The password of an encrypted
  // table found in the session (the password event asked while it is missing; 10498 when it
  // gives none), cut to maxPassword; empty for a table without encryption.
  void GetDataHeader(std::array<uint8_t, TableHeaderSize>& header, std::string& password, size_t maxPassword);
  void GetDataHeader(std::array<uint8_t, TableHeaderSize>& header);
  // The open table's index and BLOB file headers; the buffer is left alone while closed (and,
  // for the BLOB header, without BLOB fields).
  void GetIndexHeader(std::array<uint8_t, TableHeaderSize>& header);
  void GetBlobHeader(std::array<uint8_t, TableHeaderSize>& header);
  // New table information for the open table (TDataTable::SetTableInfo).
  void SetTableInfo(uint32_t localeID, uint16_t userMajor, uint16_t userMinor, bool encrypted,
                    const std::string& password, const std::string& description, uint32_t indexPageSize,
                    uint32_t blobBlockSize, uint32_t lastAutoInc);

  // Counters and sizes of the open table (0 while closed).
  uint32_t GetPageDataSize() const;       // index page size - 13
  uint32_t GetBlobBlockDataSize() const;  // BLOB block size - 18
  uint32_t GetIndexPageCount() const;
  uint32_t GetBlobBlockCount() const;
  void SetTableRecordCount(uint32_t count);
  // Open or closed (the closed table's header read as an open would read it).
  bool IsEncrypted();
  std::string GetTablePassword();  // empty for a table without encryption
  // The data file's last-updated value plus 693594.0 (LastUpdatedBias), open or closed.
  double GetLastUpdated();
  // Used page and block numbers of the open table's index and BLOB files (0 while closed).
  uint32_t GetLastIndexPage() const;
  uint32_t GetLastBlobBlock() const;
  // Drops the table's cached buffers, trims the caches, re-reads headers and definitions as
  // asked.
  void ReloadTableFiles(bool trim, bool readHeaders, bool readIndexDefinitions);
  // Makes active the first index (0 to the index count) whose first field is field, with the
  // asked case option unless any case will do; false when there is none.
  bool SelectIndexForField(uint16_t field, bool caseInsensitive, bool anyCase);

  // Table facts, from the open table or the closed table's header.
  uint32_t GetLastAutoInc();
  void SetLastAutoInc(uint32_t value);
  uint32_t GetLastRecordID() override;
  void SetLastRecordID(uint32_t value);
  uint32_t GetIndexPageSize();
  uint32_t GetBlobBlockSize();
  uint32_t GetLocaleID();
  uint16_t GetUserMajorVersion();
  uint16_t GetUserMinorVersion();
  std::string GetDescription();

  // ================= Index keys (IndexKeys.cpp) =================

  uint8_t GetActiveIndex() const { return ActiveIndex; }
  uint16_t GetKeySize() const { return ActiveIndex == NoIndex || ActiveIndex == ChoosingIndex ? 4 : KeySize; }
  // Whether two keys of the active index compare equal exactly when their bytes are equal.
  bool KeysCompareAsBytes() const { return PlainKeyCompare && ActiveIndex != TextIndexNumber && ActiveIndex != ChoosingIndex; }
  uint8_t GetIndexCount() const;  // secondary indexes
  bool IsIndexUnique(uint8_t n) const;
  bool IndexExists(std::string_view name) const;
  // Loads the key layout of index n (0 to 31, or 255 for none) when it is not the active one.
  void SetActiveIndex(uint8_t n);
  // Selects by name (the empty name: index 0) and re-positions; 10022 for an unknown name.
  void SetIndexName(std::string_view name);
  void SetIndexNumber(uint8_t n);
  const std::string& GetActiveIndexName() const { return ActiveName; }
  // Builds the active index's key from a record buffer (KeySize bytes written).
  void BuildKey(const uint8_t* record, uint8_t* key);
  int CompareKeys(const uint8_t* a, const uint8_t* b, uint32_t size) const;
  static int CompareRecordIDs(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
  // After the first size bytes, every key field up to the key size set to its lowest or
  // highest value.
  void PadKeyLow(uint8_t* key, uint32_t size) const;
  void PadKeyHigh(uint8_t* key, uint32_t size) const;

  // ================= B-tree (IndexBTree.cpp) =================

  bool SearchKey(const uint8_t* key);
  bool SearchKeyForRecord(const uint8_t* key, uint32_t record);
  bool KeyExists(const uint8_t* key) { return SearchKey(key); }
  bool DescendToExactKey(const uint8_t* key);
  // Called inside a restartable step only (a restart passes through to it).
  bool DescendToKey(const uint8_t* key);
  void AddKey(const uint8_t* key, uint32_t record);
  void DeleteKey(const uint8_t* key);
  void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, uint32_t record);
  [[noreturn]] void RaiseKeyViolation() const;
  // Every index of the table rebuilt from the records (inside the write bracket).
  void RebuildIndexes();

  // ================= Positioning (CursorPositioning.cpp) =================

  void SetToBegin();
  void SetToEnd();
  // The cursor's record number afterwards.
  int32_t SetToRecordNumber(int32_t n);
  // Ends are keys (isKey) or record buffers; null for an open end. fieldCount 0: all fields.
  void SetRange(bool isKey, const uint8_t* start, int32_t startFields, const uint8_t* end, int32_t endFields);
  void ResetRange();
  bool IsRangeSet() const { return RangeSet; }
  void GotoFirstKey();
  void GotoLastKey();
  void SkipRecords(int32_t n);
  bool FindIndexKey(const uint8_t* key, bool nearest, bool keepEnds = false);
  void FindRecordNumber(int32_t n);
  void GotoPhysicalPosition(int32_t n);
  void SnapToBitmap();
  void ResetPosition();
  void ResyncPosition();
  void CalcRangeBounds();
  void RefreshRangeAndFilter();
  int32_t GetRecordCount();
  int32_t GetRecordNumber() const;
  uint32_t GetTableRecordCount() const;
  uint32_t GetLastPhysicalRecord() const;
  uint32_t GetCurrentRecordID() const;
  // In physical order, locally, where the cursor takes record locks: locks record and the
  // records after it that a forward walk meets next one after another (each in the cursor's
  // view and not deleted; at most max in all) with one call, as TDataTable::LockRecordsAhead,
  // for a caller that changes each of them in turn. Nothing when there are none after it, the
  // record is locked ahead already, or any of them is held.
  void LockRecordsAhead(uint32_t record, uint32_t max);
  void ReadCurrentRecord(uint8_t direction = 0);
  bool IsBof() const { return Bof; }
  bool IsEof() const { return Eof; }
  // 8705 and 8706 raised with the table name.
  void CheckStatus(uint16_t code) const;

  // ================= Record editing (RecordEditing.cpp) =================

  void AppendRecord(uint8_t* record, bool reposition = true, bool computeHash = true, bool skipKeyCheck = false,
                    bool keepAutoInc = false);
  void ModifyRecord(uint8_t* record, bool unlockAfter = true, bool reposition = true, bool skipKeyCheck = false);
  void DeleteRecord(const uint8_t* record, bool reposition = true);
  void CancelRecord();
  // 0, 8705, 8706 or 8709. With lock the edit begins.
  uint16_t GetCurrentRecord(uint8_t* record, bool lock);
  void LockRecord(uint32_t record = 0);
  void UnlockRecord(uint32_t record, bool localOnly = false);
  // Removes a record outright (index builds and alteration): no bracket, lock or hash check.
  void PurgeRecord(uint32_t record, uint8_t skipIndex);

  // ================= Record reading (RecordReading.cpp) =================

  uint16_t GetNextRecord(uint8_t* record);
  uint16_t GetPriorRecord(uint8_t* record);
  uint16_t CloneCurrentRecord(uint8_t* record);
  void SetToCursor(TDataCursor& other);
  // Server side: the client's position taken once per request.
  void SyncPosition(const uint8_t* key, bool bof, bool eof);
  void ClearSynced() { Synced = false; }

  // ================= Filters (CursorFilters.cpp, FilterOptimizer.cpp) =================

  // Each adds an inactive filter and returns its handle (never 0). 9482 past 64 filters;
  // 10051 for an expression that does not parse, check or give a Boolean.
  uint32_t AddFilter(std::string_view expression, const TCursorFilterOptions& options = {});
  uint32_t AddFilterTree(TExpToken* tree, bool ownsTree, const TCursorFilterOptions& options = {});
  uint32_t AddCallbackFilter(TFilterCallback callback, void* userData, const TCursorFilterOptions& options = {});
  // A tree that came over the wire (parsed and checked by its sender, not yet bound): checked
  // and bound to this table again, then added like a filter text. Takes the tree.
  uint32_t AddReceivedFilter(TExpToken* tree, const TCursorFilterOptions& options = {});
  // Handle 0: every filter. 10050 for an unknown handle.
  void DropFilter(uint32_t handle);
  // Every filter, for a cursor whose next call is Refresh and which is placed anew after it:
  // the view is rebuilt there, and the old position is not sought again first.
  void DropFiltersBeforeRefresh();
  void ActivateFilter(uint32_t handle);
  void DeactivateFilter(uint32_t handle);
  // The SQL engine's re-run of a sub-query filter: the filter evaluates tree from now on.
  void ReplaceFilterExpression(TExpToken* tree, bool ownsTree, uint32_t handle);
  // The SQL engine's join, per row above a table: the constants of the filter's own tree were
  // given new values in place (the tree's shape is the same). The filter's records are found
  // again by the plan it was optimised to (the same index ranges, rebuilt from the new values;
  // a value the plan cannot bound is evaluated instead), and the cursor is left at its
  // beginning, as SetToBegin leaves it. 10050 for an unknown handle.
  void RebindFilterValues(uint32_t handle);
  void FreeAllFilters();
  void UpdateFiltersActive();
  size_t GetFilterCount() const { return Filters.size(); }
  uint8_t GetFilterLevel(uint32_t handle) const;  // 10050 for an unknown handle
  // Marks every node of a prepared filter tree with its optimisation level and returns the
  // root's: 2 answered from indexes (or no column at all), 1 partly, 0 evaluated.
  // With estimate, every node also gets RecordEstimate (records selected, -1 unknown) and
  // CostEstimate (that count times the index's key size); with useThreshold a condition that
  // selects more than the engine's TableFilterScanThreshhold per cent of the records stays at
  // level 0 with ThresholdRejected set, unless it is ANDed or ORed with a level-2 condition.
  uint8_t OptimizeFilter(TExpToken& node, bool estimate, bool useThreshold);
  // Moves the best condition of each AND chain (the cheapest, else the most indexed) first;
  // a root that is no AND is left alone.
  void ReorderFilterConditions(TExpToken& root);
  // Makes active the first index whose first key field is the field, ascending; false when
  // there is none.
  bool FindFilterIndex(uint16_t field, bool caseInsensitive, bool anyCase);
  // The exact number of records the condition column op constant selects (constant null for
  // IS NULL and IS NOT NULL; <> counts as =), from the column's index; -1 when no index
  // answers it. The active index is the same afterwards.
  int32_t EstimateFilterCount(uint8_t op, const TExpToken& column, const TExpToken* constant, uint16_t partialLength);
  // Entries of the active index in [low, high] (inside a read bracket): 0 when low sorts after
  // high.
  int32_t CountKeyRange(const uint8_t* low, const uint8_t* high);
  // The tree of an expression filter (null for a callback filter); 10050 for an unknown handle.
  const TExpToken* GetFilterTree(uint32_t handle) const;
  // The SQL engine's join, per row above an inner table whose link is one equality of an
  // indexed column with a value (node: column = constant, the level OptimizeFilter gave it
  // being 2): the records it selects, found by one descent to the first equal key and a walk
  // while the keys stay equal, listed in the cursor's order (its active index's, else physical)
  // and narrowed to its filtered view; its range and position play no part. False, with
  // nothing listed, when
  // the index cannot answer the value (a NULL, a text longer than the key) or the cursor is
  // remote or ordered by its text index: the caller filters instead.
  bool ListEqualKeyRecords(const TExpToken& node, std::vector<uint32_t>& records);
  // Reads a record of such a list into record as GetNextRecord would (computed fields
  // included), leaving the position alone; false when the record is deleted or gone.
  bool ReadListedRecord(uint32_t number, uint8_t* record);
  // Keys in the sorted key list of a small filtered view (0: navigation walks the index).
  size_t GetFilterKeyListCount() const { return KeyList.size(); }

  // ================= Find and locate (FindLocate.cpp) =================

  // Searches the active index for a key (isKey) or the key of a record buffer: all fields or
  // the first fieldCount, the next one's first partialLength characters when given. Leaves
  // the cursor on the record found or the nearest one (the last when past the end) and copies
  // that record out when recordOut is given. False for a null source.
  bool FindKey(bool isKey, const uint8_t* source, uint8_t* recordOut, uint16_t partialLength, bool nearest,
               int32_t fieldCount);
  // True when the record the cursor lands on keys at or below the record's key over the first
  // fieldCount fields.
  bool FindNearest(const uint8_t* record, int32_t fieldCount);
  // The record with exactly the record's key in the active index, read and copied out.
  bool FindRecord(const uint8_t* record, uint8_t* recordOut);
  // The first record whose fields (stored field numbers, at most 128) hold the values of the
  // values record; the last field compared on its first partialLength characters when given.
  // Through an index on those fields when there is one, else by a temporary filter.
  bool Locate(uint16_t fieldCount, const uint16_t* fieldNumbers, const uint8_t* values, bool caseInsensitive,
              uint16_t partialLength, uint8_t* recordOut);
  // The first index (0 to the index count) leading with the fields; NoIndex when none.
  uint8_t FindIndexForFields(uint16_t fieldCount, const uint16_t* fieldNumbers, bool caseInsensitive);
  bool IndexMatchesFields(const TIndexDefinition& wanted, const TIndexDefinition& candidate, bool compareDescending,
                          bool leadingOnly) const;

  // ================= Index maintenance (IndexMaintenance.cpp) =================

  // Each needs the table exclusively (10253) and writable (11013). A key (RecordID suffix
  // included) above 4106 bytes or a third of the page data, or a secondary index without key
  // fields, raises 10026. Keys are built from every active record; a duplicate in a unique
  // index asks the data-lost event (cause 1), which may remove the record or stop the build.
  void AddPrimaryIndex(const TIndexDefinition& definition, uint8_t flag = 0);
  void AddSecondaryIndex(const TIndexDefinition& definition, uint8_t flag = 0);
  // 10022 for an unknown name. Deleting the primary index brings back the RecordID one.
  void DeleteIndex(std::string_view name);
  void DeleteAllIndexes();
  bool HasDefaultPrimaryIndex() const;
  // The RecordID primary index and the record count, from every active record.
  void RebuildPrimaryIndex();

  // ================= Text index (TextIndex.cpp) =================
  // Index 31 holds one 68-byte key per distinct word (stop words left out) per text-indexed
  // field per record. Field numbers here are stored field numbers (TFieldDefinition::FieldNo).
  // Word lists are sorted and case-insensitive under the table's locale; each word's object is
  // its number of occurrences (TextWordCount). On a remote cursor each raises 11280: the server
  // keeps the index.

  // Splits text (after the engine's text filter hook) into a word list with the table's
  // text-index parameters; with wildcards a trailing '*' stays on a word.
  void SplitTextForIndex(const std::string& tableName, const std::string& fieldName, bool wildcards,
                         TLocaleStringList& words, std::string_view text);
  static uint32_t TextWordCount(const TLocaleStringList& words, int index);
  // Key maintenance of one field's text, with the text index made active for the work and the
  // active index restored.
  void AddTextKeys(uint16_t fieldNumber, const std::string& fieldName, uint32_t recordNo, uint32_t recordID,
                   std::string_view text);
  // True when a key was deleted or added.
  bool ModifyTextKeys(uint16_t fieldNumber, const std::string& fieldName, uint32_t recordNo, uint32_t oldRecordID,
                      uint32_t newRecordID, std::string_view oldText, std::string_view newText);
  // Keys that are not in the index are passed over.
  void DeleteTextKeys(uint16_t fieldNumber, const std::string& fieldName, uint32_t recordID, std::string_view text);
  // True when every key of the text points at recordNo.
  bool VerifyTextKeys(uint16_t fieldNumber, const std::string& fieldName, uint32_t recordNo, uint32_t recordID,
                      std::string_view text);
  // Per record (buffers in the table's layout, physical record number and RecordID in their
  // prefix); each makes the text index active for its work and restores the active index. A
  // table without text-indexed fields does nothing.
  void TextIndexAddRecord(const uint8_t* record);
  bool TextIndexModifyRecord(const uint8_t* newRecord, const uint8_t* oldRecord);
  void TextIndexDeleteRecord(const uint8_t* record);
  void TextIndexBuildRecord(const uint8_t* record);
  bool TextIndexVerifyRecord(const uint8_t* record);  // true when complete
  // Empties the text index (its pages freed); the caller rebuilds it record by record.
  void ClearTextIndex();
  bool HasTextIndex() const;
  bool IsTextIndexedField(uint16_t fieldNumber) const;
  // The whole text of a memo field of a record buffer: an open BLOB's data, or the stored
  // chain read through an internal open that is freed again. Empty for a null field.
  std::string ReadMemoText(const TFieldDefinition& def, const uint8_t* record);
  // TExpressionTable: the evaluator's TEXTSEARCH (1 when every search word occurs in text, else
  // 0) and TEXTOCCURS (the occurrences of the search words). fieldNumber is a cursor field.
  int32_t TextSearch(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                     std::string_view words) override;
  int32_t TextOccurs(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                     std::string_view words) override;

 private:
  // The words of a TEXTSEARCH call's search text as the index answers them.
  struct TTextQuery;
  // The table field behind the column of a TEXTSEARCH call that the text index answers (a
  // constant search text, a column of the index's field list); null otherwise.
  const TFieldDefinition* TextSearchField(const TExpToken& call);
  // False when a word needs evaluation (see TextIndex.cpp).
  bool SplitSearchWords(const TFieldDefinition& field, std::string_view words, TTextQuery& query);
  // Both text functions: whether every search word occurs (1 or 0), or how often (count).
  int64_t MatchTextWords(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                         std::string_view words, bool count);
  // The distinct upper-cased words of a text that are not stop words: its keys' words.
  std::set<std::string> TextKeyWords(const std::string& fieldName, std::string_view text);
  // The text of a string field, or a memo's; false for a null field.
  bool StoredFieldText(const TFieldDefinition& def, const uint8_t* record, std::string& text);
  void BuildTextKey(uint8_t* key, uint16_t fieldNumber, const std::string& upperWord, uint32_t recordID) const;
  // Removes the key when the index holds it; false when it does not.
  bool RemoveTextKey(const uint8_t* key);
  // Each table field of the text index (string and memo fields only), in position order.
  template <typename F>
  void ForEachTextField(F&& step);
  // The body with the text index active; the active index is restored afterwards.
  template <typename F>
  auto InTextIndex(F&& body) -> decltype(body());
  // Filter hooks (FilterOptimizer.cpp calls them): a comparison of a TEXTSEARCH call with a
  // Boolean constant that the text index answers, and the records it selects.
  bool IsTextIndexComparison(const TExpToken& node);
  bool MarkTextSearchRecords(const TExpToken& node, TRecordsBitmap& bits);

 public:

  // ================= Table stream (TableStream.cpp) =================

  // The records the cursor sees (its index order, range and filters) with its field
  // descriptions, as one block; data holds exactly the block afterwards (empty when nothing
  // was written). 11313 when the block would pass 2^31 - 1 bytes.
  void SaveToStream(std::vector<uint8_t>& data, bool progressWanted);
  // Appends the records of a block to the table. 11312 for a block that is not one (records
  // appended before the failure stay); 9985 for a field the cursor lacks.
  void LoadFromStream(const uint8_t* data, int32_t size, bool progressWanted);

  // ================= Delimited text import and export (TextImport.cpp, TextExport.cpp) ==========

  // Column n of the file goes to the cursor field that fields[n] names (by its name; a null
  // entry skips the column). With withHeaders the first line names the columns and fields is
  // not used. The count of records appended; 11309 for text that does not import.
  int32_t ImportTable(const std::string& fileName, char delimiter, const std::vector<const TFieldDefinition*>& fields,
                      const std::string& dateFormat, const std::string& timeFormat, char decimalSeparator,
                      bool withHeaders, bool progressWanted);
  // Writes the records the cursor sees, one line each, a column per entry of fields (by name,
  // none null). The count of records written; 11310 for no fields or a value without text.
  int32_t ExportTable(const std::string& fileName, char delimiter, const std::vector<const TFieldDefinition*>& fields,
                      const std::string& dateFormat, const std::string& timeFormat, char decimalSeparator,
                      bool withHeaders, bool progressWanted);

  // ================= Record blocks (RecordBlocks.cpp) =================
  // A block: count record buffers of GetRecordSize() bytes back to back, and count keys of
  // GetKeySize() bytes (the bookmark of each record). Reads fill from slot 1 and answer 0, or
  // 8706 / 8705 when they met the end or the beginning; count becomes the entries filled.

  uint16_t ReadFirstRecordBlock(uint32_t& count, uint8_t* records, uint8_t* keys);
  uint16_t ReadNextRecordBlock(uint32_t& count, uint8_t* records, uint8_t* keys);
  // The entries stay in the last count slots.
  uint16_t ReadPriorRecordBlock(uint32_t& count, uint8_t* records, uint8_t* keys);
  uint16_t ReadLastRecordBlock(uint32_t& count, uint8_t* records, uint8_t* keys);
  uint16_t ReadAbsoluteRecordBlock(int32_t recNo, uint32_t& count, uint8_t* records, uint8_t* keys);
  uint16_t ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, bool restore, uint32_t& count,
                                   uint8_t* records, uint8_t* keys);
  // Per entry, in its record prefix: byte 0 the result (see RecordBlocks.cpp), bytes 1-4 a code.
  void RefreshRecordBlock(uint32_t count, uint8_t* records, uint8_t* keys);
  // fieldData: per cursor field its flag and stored bytes, or for a BLOB field a descriptor
  // (BlobDescriptorSize bytes: a byte, the u32 length and the address of the bytes).
  void AddRecordBlock(uint32_t& count, const uint8_t* fieldData, uint8_t* record, uint8_t* key);
  void UpdateRecordBlock(uint32_t& count, const uint8_t* fieldData, uint8_t* record, uint8_t* key);
  void DeleteRecordBlock(uint32_t count, uint32_t& deleted, uint8_t* records, uint8_t* keys);
  static constexpr size_t BlobDescriptorSize = 1 + 4 + sizeof(const uint8_t*);

 private:
  // ---- Exchange helpers ----
  // The cursor field number of the field of that name; 9985 when there is none.
  uint16_t FieldNumberByName(std::string_view name) const;
  // Raises code (11309, 11310, 11312) with the table name, the detail text and the field.
  [[noreturn]] void RaiseExchangeError(uint16_t code, std::string_view detail, std::string_view field = {}) const;
  // Progress when last + step reaches percent; last takes it.
  void StepProgress(uint16_t percent, uint16_t& last);
  uint16_t FillRecordBlockForward(uint32_t start, uint32_t& count, uint8_t* records, uint8_t* keys);
  uint16_t FillRecordBlockBackward(uint32_t& count, uint8_t* records, uint8_t* keys, bool compact);
  // Add step 1: every cursor field of the record from the block's field data.
  void SetBlockFields(const uint8_t* fieldData, uint8_t* record);

 public:
  // ================= Locks, flushes and sizes (TableLocking.cpp) =================

  void LockTable();
  void UnlockTable();
  bool LockSemaphore(int32_t n);
  bool UnlockSemaphore(int32_t n);
  void FlushBuffers(bool force, bool trim, bool dataChanged, bool indexChanged, bool blobsChanged);
  void FlushOSBuffers();
  uint64_t GetTableSize();
  uint64_t GetDataFileSize();
  uint64_t GetIndexFileSize();
  uint64_t GetBlobFileSize();

 private:
  // One field of the cursor: its copy of a definition and what it stands for.
  struct TCursorField {
    TFieldDefinition Def;     // the copy; Def.FieldNo is the stored field number
    uint16_t TableField = 0;  // the table field's position, 0 for a computed field
    std::string FullName;     // "table.field"
  };
  // A held buffer of one of the table's files, given back when the holder goes.
  template <typename T>
  class THeld;
  using TPageHold = THeld<TPage>;
  using TRecordHold = THeld<TRecord>;
  // Operations that ask RefreshIfChanged to wait (it answers false meanwhile).
  class TBusy;
  // One level of a descent: the page at that level and the entry chosen on it.
  struct TPathLevel {
    uint32_t Page = 0;
    uint32_t Entry = 0;
  };
  // Probe: Exact for a caller that needs no ordinal (the key counts before the entry go unread).
  enum class TSearch {
    Exact,
    Probe,
    InsertPos,
    DeletePos,
    NearestOff,
    NearestOn,
    FirstAtOrAfter,
    LastAtOrBefore,
    First,
    Last
  };

  // ---- Open (CursorOpen.cpp) ----
  void OpenLocal();
  void CopyFieldDefinitions();
  void ClearOpenState();
  void CheckChangeCounters();
  // Back on the remembered key after the table changed (nearest match, no bracket).
  void ResyncAfterChange(const std::vector<uint8_t>& key);
  // The outermost read bracket began with no lock of the table held (no strict change
  // detection, no write bracket, transaction or table lock): what it reads may be another
  // process's change met half-way.
  bool ReadsUnlocked() const;
  // The body of such a bracket; when a unit fails its check (8962, 8963, 8965), the units are
  // read again under the read lock (RereadUnderLock) and the body runs once more, whose
  // failure then stands.
  template <typename F>
  auto RetriedUnderLock(F&& body) -> decltype(body());
  // Bytes GetCurrentKey writes: the key, or the u32 physical number.
  size_t CurrentKeyLength() const { return std::min<size_t>(GetKeySize(), MaxKeySize); }
  // Takes the read lock (kept until the bracket ends), drops every cached unit, reads the
  // headers again and puts the cursor back on key with its ends. failure, the unit check that
  // failed, is raised again instead when the table is as the last such read found it.
  void RereadUnderLock(const std::vector<uint8_t>& key, bool wasBof, bool wasEof, const std::exception_ptr& failure);
  [[noreturn]] void RaiseRemote() const;
  // ---- Remote branches (RemoteCursor.cpp) ----
  void OpenRemote(bool keepSessionLocked);
  // A request whose reply carries the cursor state: read takes what precedes it, after what
  // follows it. With position the handle is followed by the position prefix.
  void StateRequest(uint16_t code, bool position, const std::function<void(TMessageWriter&)>& write = {},
                    const std::function<void(TMessageReader&)>& read = {},
                    const std::function<void(TMessageReader&)>& after = {});
  // The stepping requests 250 and 260 with read-ahead: one request fills the record block,
  // the following steps are served from it.
  uint16_t RemoteStep(uint16_t code, uint8_t* record);
  void DropRecordBlock() { RecordBlockCode = 0; }
  // Reads a key block into a MaxKeySize buffer, the rest zeroed.
  static void ReadKey(TMessageReader& r, std::vector<uint8_t>& key);
  // The record block of a reply: a record image into record (skipped without one).
  void ReadRecordImage(TMessageReader& r, uint8_t* record);
  bool SemaphoreRequest(uint16_t code, int32_t n);  // 420 and 430: the server's answer
  // 720 (a tree, taken over when ownsTree is set) or 730 (a callback filter): the filter gets
  // the server's handle and goes into the list.
  uint32_t AddRemoteFilter(std::unique_ptr<TFilter> filter, TExpToken* tree, bool ownsTree);
  // 740, 750, 760 with the server's handle of the filter (0: all); 10050 for an unknown one.
  void FilterRequest(uint16_t code, uint32_t handle);
  void ServerFilterRequest(uint16_t code, uint32_t serverHandle);
  // No request replaces a filter's tree: the new tree goes to the server as a filter of its
  // own (720), active when the old one was (750), and the old one is dropped (740); the
  // client's filter keeps its handle and takes the server's new one.
  void ReplaceRemoteFilter(TFilter& filter, TExpToken* tree, bool ownsTree);
  // No request moves a cursor by n records: n steps of 250 or 260 (read-ahead counts, as many
  // requests as the steps need), the last step's state kept.
  void RemoteSkip(int32_t n);
  // 350 and 360: write appends the search, the reply says found, the state and the record.
  bool RemoteSearch(uint16_t code, const std::function<void(TMessageWriter&)>& write, uint8_t* recordOut);
  // 350 with a ready key.
  bool RemoteFind(const uint8_t* key, int32_t fieldCount, bool nearest, uint16_t partialLength, uint8_t* recordOut);
  // 600 to 630: the position prefix and what write appends; after the reply the range is gone
  // and adopt changes the client's copy of the definitions, so that the state that follows is
  // read in the keys of the index then active.
  void RemoteIndexChange(uint16_t code, const std::function<void(TMessageWriter&)>& write,
                         const std::function<void()>& adopt);
  // The reply of 710: stop words, space and include characters.
  void ReadTextParams(TMessageReader& r);
  // 560 and 570 after the position prefix: file, delimiter, field definitions, formats, flags.
  static void WriteExchangeRequest(TMessageWriter& w, const std::string& fileName, char delimiter,
                                   const std::vector<const TFieldDefinition*>& fields, const std::string& dateFormat,
                                   const std::string& timeFormat, char decimalSeparator, bool withHeaders,
                                   bool progressWanted);
  // 1270 to 1320: write appends what comes between the handle and the count; the reply's slots
  // land in the caller's buffers and count becomes the entries filled.
  uint16_t RemoteReadBlock(uint16_t code, const std::function<void(TMessageWriter&)>& write, uint32_t& count,
                           uint8_t* records, uint8_t* keys);
  // 1340 and 1350: the record, its key and the field data (BLOBs with their bytes).
  void RemoteWriteBlock(uint16_t code, uint32_t& count, const uint8_t* fieldData, uint8_t* record, uint8_t* key);
  // The modified BLOBs of the record image that travel with its insert or modify.
  void WriteRemoteBlobs(TMessageWriter& w, const std::vector<uint8_t>& image);
  static bool SendsRemoteBlob(const TOpenBlob& blob, const std::vector<uint8_t>& image);
  // The record hash the server stores for a modify of this image: the modify reply carries no
  // record, and the caller's buffer must hold that hash as a local modify leaves it.
  TMD5Digest ServerWrittenHash(std::vector<uint8_t> image) const;
  // 470 and 480 with the validated definition and the text-index parameters (stop words null:
  // the table's stay), and the pieces the two share.
  void SendCreateTable(const TTableCreateInfo& info, const std::vector<std::string>& stopWords,
                       const TCharSet& spaces, const TCharSet& includes, bool overwrite);
  void SendAlterTable(const TTableCreateInfo& info, int32_t lastAutoInc, const std::vector<std::string>* stopWords,
                      const TCharSet& spaces, const TCharSet& includes, bool noBackup, bool progressWanted,
                      bool dataLostWanted);
  static void WriteTableSettings(TMessageWriter& w, const TTableCreateInfo& info, uint32_t lastAutoInc);
  static void WriteTextParams(TMessageWriter& w, const std::vector<std::string>* stopWords, const TCharSet& spaces,
                              const TCharSet& includes);
  static void WriteDefinitions(TMessageWriter& w, const TTableCreateInfo& info);
  // A copy of the record with the server's references in its open BLOB fields.
  std::vector<uint8_t> ServerImage(const uint8_t* record) const;
  // A pessimistic session's count of the edit lock the server released with the record.
  void ForgetRemoteLock();
  bool ServeCallback(uint16_t kind);  // a callback of the cursor's request; false for others
  [[noreturn]] void RaiseCursorError(uint16_t code, std::string_view field = {}, std::string_view index = {}) const;
  bool SkipsBrackets() const;  // maintenance or read-only-files cursor
  bool SkipsRecordLocks() const;  // the above, or an exclusive cursor
  void RequireOpen() const;    // 11014 while closed

  // ---- File buffers (CursorFields.cpp) ----
  TDataFile& DataFile() const;
  TIndexFile& IndexFile() const;
  // A record's buffer; 8962 for a number outside the file; a refresh while getting it
  // restarts the operation. asker answers the cache's questions (read-ahead, change
  // detection): this cursor unless given. A step's read (a direction and readAhead) may be
  // served from the cursor's run of neighbouring records (StepRun), for reading only; with
  // cached, the neighbours go into the cache instead, and the buffer given may be changed.
  TRecord* GetRecordBuffer(uint32_t record, uint8_t direction = 0, bool readAhead = false,
                           TTableFileCursor* asker = nullptr, bool cached = false);
  void ReleaseRecordBuffer(TRecord*& buffer);
  // The slot an insert fills: the head of the deleted-record chain or a new record.
  TRecord* AllocateRecord();
  uint32_t GetFirstFreeRecord() const;
  void FreeRecordSlot(TRecord& record);
  TPage* GetIndexPage(uint32_t page);
  void ReleaseIndexPage(TPage*& page);
  TPage* NewIndexPage();
  void FreeIndexPage(TPage& page);
  TPage* GetParamsPage(uint32_t page);
  TPage* NewParamsPage();
  uint32_t GetRootPageNo() const;
  // The root of the active index, checked; null for an empty index.
  TPage* GetRootPage();
  void SetRootPage(uint32_t page);
  // Field map helpers.
  const TCursorField& MappedField(uint16_t n) const;
  void UpdateComputedFields(uint8_t* record);
  bool BuildValueFromText(const TFieldDefinition& def, const std::string& text, uint8_t* value) const;

  // ---- Text-index parameters (TableDefinitions.cpp) ----
  void LoadTextIndexParams();
  void WriteTextIndexParams();
  void ValidateIndexDefinition(const std::vector<TFieldDefinition>& fields, TIndexDefinition& def, bool text,
                               uint32_t indexPageSize);

  // ---- Keys (IndexKeys.cpp) ----
  void LoadActiveIndexDefinition(uint8_t n);
  uint32_t KeyFieldSize(uint32_t i) const;  // FieldKeySize of key field i (0-based)

  // ---- B-tree (IndexBTree.cpp) ----
  uint32_t SearchPage(TPage& page, const uint8_t* key, TSearch mode, int32_t& recno, bool& found) const;
  // Descends from the root to a leaf with mode; the leaf stays held in hold, its entry and the
  // ordinal of that entry are returned. False for an empty index.
  bool Descend(const uint8_t* key, TSearch mode, TPageHold& hold, uint32_t& entry, int32_t& recno, bool& found);
  void ClearPath();
  void PushPathLevel();
  void PopPathLevel();
  void InsertKey(const uint8_t* key, uint32_t record);
  // InsertKey for a key above the remembered tail, down the remembered right edge; false when
  // nothing of that stands.
  bool InsertAtTail(const uint8_t* key, uint32_t record);
  void RememberTail(const uint8_t* key);
  void RememberTailPath(const TPage& leaf);
  void InsertIntoPage(TPage& page, const uint8_t* key, uint32_t keyCount, uint32_t pointer);
  void UpdateParentKey(const uint8_t* key);
  void SplitPage(TPage& page, TPage& right);
  void RemoveKey(const uint8_t* key);
  void DeleteFromPage(TPage& page);
  void RebalanceInner(TPage& page);
  static void MoveEntries(TPage& from, uint32_t first, uint32_t count, TPage& to, uint32_t at);
  // Stepping along the leaves; false (nothing changed) when there is no further entry.
  bool NextIndexEntry(TPageHold& page, uint32_t& entry, int32_t& recno);
  bool PriorIndexEntry(TPageHold& page, uint32_t& entry, int32_t& recno);
  // page becomes its neighbour number on the leaf level (right: its next link, else its
  // prior); a neighbour that is no leaf, is empty, or whose keys do not follow on is 8965.
  void MoveToNeighbourLeaf(TPageHold& page, uint32_t number, bool right);
  uint32_t CountPageRun(TPage& page, uint32_t limit, uint32_t position, bool forward) const;
  void FreeIndexPages(uint32_t page, uint32_t depth);

  // ---- Positioning (CursorPositioning.cpp) ----
  template <typename F>
  auto Restartable(F&& body) -> decltype(body());
  // The body between BeginRead and EndRead (EndWrite): the bracket is always left, and a
  // failure to leave it is reported when the body succeeded.
  template <typename F>
  auto InReadBracket(F&& body) -> decltype(body());
  template <typename F>
  auto InWriteBracket(F&& body) -> decltype(body());
  TPage* GetCurrentLeaf();  // the current entry's leaf page when it still holds the entry
  bool LocateCurrent(TPageHold& page, uint32_t& entry);
  bool DescendToOrdinal(int32_t ordinal, TPageHold& hold, uint32_t& entry, int32_t& recno);
  // A filtered view that holds no record.
  bool ViewIsEmpty() const;
  bool KeyListMode() const;
  void ResyncOnKey(const uint8_t* key, bool wasBof, bool wasEof);
  void SetToBeginLocal();
  void SetToEndLocal();
  bool SkipLocal(int32_t n);
  void MakeCurrent(TPage& page, uint32_t entry, int32_t recno);
  bool InView(uint32_t record) const;
  bool InRangeForward(const uint8_t* key) const;   // key <= range end
  bool InRangeBackward(const uint8_t* key) const;  // key >= range start
  // Steps one entry that is in the view (and, with inRange, within the range); false leaves
  // the position as it was.
  bool StepEntry(TPageHold& page, uint32_t& entry, int32_t& recno, bool forward, bool inRange);
  bool GotoEnd(bool last);
  bool GotoPhysicalEnd(bool last);
  bool StepPhysical(int32_t n);
  // A direction (1 forward, 2 backward) lets a miss read the records the cursor steps to next.
  // With keep, an active record's image is kept in StepImage for the read that follows the
  // step (ReadCurrentRecord takes it instead of looking the record up again).
  bool RecordIsActive(uint32_t record, uint8_t direction = 0, bool keep = false);
  void RestoreEnds(bool wasBof, bool wasEof);
  void SetRangeKeys(const uint8_t* start, const uint8_t* end);
  void UpdateViewAfterInsert(uint32_t record, const uint8_t* newImage, const uint8_t* oldImage);
  void UpdateViewAfterDelete(uint32_t record, const uint8_t* image);
  void RebuildFilterView();
  void ClearRange();

  // ---- Filters (CursorFilters.cpp, FilterOptimizer.cpp) ----
  TFilter& FindFilter(uint32_t handle);
  TFilter* FilterByHandle(uint32_t handle) const;
  bool HasActiveFilters() const;
  uint32_t InsertFilter(std::unique_ptr<TFilter> filter);
  // The local end of adding a checked expression: prepared, optimised and inserted.
  uint32_t InsertCheckedFilter(std::unique_ptr<TFilter> filter, const TExpToken& checked);
  // The new filter's level from the optimiser (with its options), its ANDs reordered.
  void OptimizeNewFilter(TFilter& filter);
  // Every active filter's records and the view from them; with only, just that filter's
  // when the others' still stand (OtherFiltersCurrent).
  void RebuildFilters(TFilter* only = nullptr);
  bool OtherFiltersCurrent(const TFilter& only, int32_t size) const;
  void BuildFilterBits(TFilter& filter);
  void CombineFilterView();
  // The view's bit of one record from the bitmaps, when the view was combined from them at
  // their present size and only that record's bits changed since.
  void CombineFilterViewBit(int32_t record);
  void MarkActiveRecords(TRecordsBitmap& bits);
  // The records of an optimised node from the index; false when the node is not one.
  bool MarkNodeRecords(const TExpToken& node, TRecordsBitmap& bits);
  bool MarkComparison(uint8_t op, const TExpToken& column, const TExpToken* constant, TRecordsBitmap& bits);
  // An AND of two comparisons of one indexed column with constants, marked from the one key
  // range both allow; false (bits untouched) for any other node.
  bool MarkBoundedRange(const TExpToken& node, TRecordsBitmap& bits);
  void MarkKeyRange(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bits);
  // Clears the bit of every set record that fails node (all of the filter with null).
  void EvaluateFilterRecords(const TFilter& filter, const TExpToken* node, TRecordsBitmap& bits);
  bool IndexableColumn(const TExpToken& column);
  class TIndexRestore;
  // The active index's key range of a comparison (MaxKeySize-byte buffers, of which the key's
  // bytes are set); valueKey gets the constant's key and significant its length. > and < leave
  // one entry of the value possible at the padded bound: EdgeRecord names it (0 when there is
  // none).
  bool BuildFilterKeyRange(uint8_t op, const TExpToken& column, const TExpToken* constant, uint8_t* low,
                           uint8_t* high, uint8_t* valueKey, uint32_t& significant);
  uint32_t EdgeRecord(uint8_t op, const uint8_t* low, const uint8_t* high, const uint8_t* valueKey,
                      uint32_t significant);
  // Counts on the active index, which must be the column's; -1 when no range is built.
  int32_t CountCondition(uint8_t op, const TExpToken& column, const TExpToken* constant);
  int32_t CountNodeRange(const TExpToken& node);
  int64_t FilterScanLimit() const;
  uint8_t IndexedCondition(TExpToken& node, const TExpToken& column, bool estimate, bool useThreshold);
  uint8_t OptimizeAndOr(TExpToken& node, bool estimate, bool useThreshold);
  // The candidates in bits narrowed to those node lets pass; false when bits may still hold
  // slots of deleted records.
  bool BuildNodeBits(const TFilter& filter, const TExpToken& node, TRecordsBitmap& bits, bool exact);
  bool UseFilterIndex(const TExpToken& node, const TRecordsBitmap& bits) const;
  void KeepActiveRecords(TRecordsBitmap& bits);
  void BuildFilterKeyList();
  // The range bitmap from whichever side of the range holds fewer records; false when it may
  // hold slots of deleted records (the complement of the keys outside).
  bool MarkRangeBits();
  void FilterRecordChanged(uint32_t record, const uint8_t* image, const uint8_t* oldImage, bool deleted);
  void FilterRecordModified(uint32_t record, const uint8_t* image, const uint8_t* oldImage);
  void FilterKeyListRemove(const uint8_t* image);

  // ---- Find and locate (FindLocate.cpp) ----
  uint32_t ComparedKeySize(int32_t fieldCount, uint16_t partialLength) const;
  bool LocateByIndex(uint8_t index, const uint8_t* values, uint8_t* recordOut, uint16_t partialLength,
                     bool partial, int32_t fieldCount);
  bool LocateByScan(uint16_t fieldCount, const uint16_t* fieldNumbers, const uint8_t* values, bool caseInsensitive,
                    uint16_t partialLength, uint8_t* recordOut);
  void CopyCurrentRecordOut(uint8_t* recordOut);

  // ---- Alteration (TableAlteration.cpp) ----
  struct TAlterState;
  bool AlterNeedsRestructure(const TAlterState& state);
  bool AlterNeedsIndexRebuild(const TAlterState& state);
  bool AlterTextParamsChanged(const TAlterState& state);
  void AlterWriteDefinitions(const TAlterState& state);
  // False when the data-lost event stopped the rebuild (the index file is then put back).
  bool AlterRebuildIndexes(TAlterState& state);
  void AlterFillIndexes(TAlterState& state, const std::vector<uint8_t>& changed, bool text);
  void AlterRestructure(TAlterState& state);
  void AlterCopyRecords(TAlterState& state, TDataCursor& target);
  void AlterCopyBlob(uint16_t field, uint8_t* image, TDataCursor& target, uint16_t to, uint8_t* record);
  void AlterProgress(TAlterState& state, uint32_t record);
  // The session's work folder for rebuilt tables (the in-memory one for an in-memory table),
  // opened; the caller closes it.
  TDataDirectory* OpenWorkDirectory();

  // ---- Verification and repair (TableRepair.cpp) ----
  struct TRepairState;
  // The whole records the data file holds, read once per pass: nothing in a pass grows or cuts
  // the file.
  uint32_t RepairWholeRecords();
  // The last record of the passes: the header's last record, but no further than the file.
  uint32_t RepairLastRecord(uint32_t whole) const { return std::min(GetLastPhysicalRecord(), whole); }
  // Step texts of a pass, stepping by the session's progress step; the last percent sent.
  void RepairProgress(const std::string& step, uint32_t record, uint32_t last, uint16_t& reported);
  // One physical record of the check pass: RecordID, index entries, auto-increment values,
  // BLOB fields, text index; each finding logged.
  void RepairCheckRecord(TRepairState& state, uint32_t number, TRecordPassReader& reader);
  void RepairCheckBlobs(TRepairState& state, TRecord& record, bool active);
  // Looks for the index entries the record pass gathered; the first one missing, or any error,
  // marks the indexes unsound.
  void RepairFindEntries(TRepairState& state);
  // Each index holds exactly one entry per active record.
  bool RepairIndexCountsMatch(uint32_t active);
  // The rebuild pass: every index and the text index filled again from the active records; a
  // record whose key a unique index already holds is deleted with its BLOBs.
  void RepairRebuildIndexes(TRepairState& state);
  void RepairDeleteDuplicate(uint32_t number, std::vector<uint8_t>& image);

  // ---- Index maintenance (IndexMaintenance.cpp) ----
  // Keys whose index needs no look-up before they go in (no uniqueness to test), gathered
  // during a pass over the records and added later in key order: a tree filled in key order
  // keeps its path in the cache, where one insert per record in record order reads pages all
  // over the index file. Keys of equal value go in in the order they were gathered.
  struct TDeferredKeys {
    std::array<std::vector<uint8_t>, IndexSlotCount> Entries;  // per index: key, then record number
    size_t Bytes = 0;
    // Past this many bytes the gathered keys go in before the pass goes on.
    static constexpr size_t Limit = size_t{16} << 20;
    bool Full() const { return Bytes >= Limit; }
  };
  // The active index's key for the record, gathered for the index.
  void DeferKey(TDeferredKeys& keys, const uint8_t* key, uint32_t record);
  // Hands every gathered key to take in key order, index by index (each index active while its
  // keys are handed), until take answers false; empties the set and leaves no index active.
  // False when take stopped it.
  bool TakeDeferredKeys(TDeferredKeys& keys, const std::function<bool(const uint8_t*, uint32_t)>& take);
  // Adds every gathered key to its index.
  void AddDeferredKeys(TDeferredKeys& keys);
  uint16_t NewIndexKeySize(const TIndexDefinition& definition, bool secondary) const;
  // Keys of index n from every active record, inside the write bracket; false when the
  // data-lost event stopped the build.
  bool BuildIndexKeys(uint8_t n);
  void DeleteIndexLocal(uint8_t n, bool rebuild);

  // ---- Editing (RecordEditing.cpp) ----
  void ValidateRecord(const uint8_t* record);
  bool CheckFieldLimit(const std::string& limit, int mode, const TFieldDefinition& def, const uint8_t* value) const;
  void ApplyAutoIncrement(uint8_t* record, int mode);
  void AssignRecordID(uint8_t* record, int mode);
  bool KeyHasRecordID() const;  // the active index's key holds the RecordID
  void ClearEditRecord();
  void WriteRecordImage(uint32_t number, const uint8_t* image);
  // The record as stored now, by number; false when it is not an active record. With ahead, the
  // records that one counts (CountRecordsAhead) are read forward with it, into the cursor's run
  // or, with cached, into the cache.
  bool ReadStoredRecord(uint32_t number, std::vector<uint8_t>& image, TTableFileCursor* ahead = nullptr,
                        bool cached = false);
  // Hooks of the BLOB and text-index units: nothing to do without BLOB fields or a text index.
  bool WriteRecordBlobs(uint8_t* image, bool deleting);

  // ---- Table operations (TableOperations.cpp) ----
  // Copies a BLOB's block chain into the target's BLOB file; the target's first block.
  uint32_t CopyBlobChain(TDataCursor& target, uint32_t first);
  // The current record into the target, RecordID and RecordHash kept.
  void CopyCurrentRecord(TDataCursor& target, std::vector<uint8_t>& buffer);
  // Every record the cursor steps over (visibleOnly: the cursor's count for progress).
  void CopyRecordsTo(TDataCursor& target, bool visibleOnly);

  // ---- Reading (RecordReading.cpp) ----
  void ReadRecordInto(uint8_t* record, uint8_t direction);

  // ================= State =================
  TDataDirectory* Directory;       // not owned; the cursor is in its cursor list
  TDataTable* Table = nullptr;     // the shared open table while open; owned by the directory
  uint32_t RemoteHandle = 0;       // the server's number of the cursor (remote sessions)
  std::string TableName;           // without extension, at most 60 bytes
  int32_t ServerRecordCount = 0;   // remote: the record count of the last cursor state
  // Remote read-ahead: the reply of the last stepping request and the code that filled it
  // (0: none); the steps after the first are read from it.
  std::unique_ptr<TMessageReader> RecordBlock;
  uint16_t RecordBlockCode = 0;
  TMessageReader* StateSource = nullptr;  // where ReadReply reads while a state is read

  // Open flags.
  bool Open = false;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool ReadOnlyAttribute = false;  // the table's files carry the read-only attribute
  bool StatementCursor = false;
  bool PhysicalOrder = false;
  bool Temporary = false;
  bool MemoryFirst = false;
  bool NoPositioning = false;
  bool NoValidation = false;
  bool Maintenance = false;
  bool PreserveRecordIDs = false;
  // Set by a restructure on its work table: an append gathers the keys here instead of adding
  // them (the restructure's appends test no keys).
  TDeferredKeys* DeferredKeys = nullptr;
  bool FieldsByNumber = false;
  uint32_t Busy = 0;               // nesting of operations during which RefreshIfChanged waits
  uint32_t ReadDepth = 0;          // nesting of read brackets; the outermost takes and leaves it
  uint32_t WriteDepth = 0;         // the same for write brackets

  // Change counters of the data, index and BLOB file as last seen.
  std::array<uint32_t, 3> ChangeCounters{};
  // A rollback changed the table under the cursor: also an exclusive cursor, which otherwise
  // sees only its own changes, takes the table in again at its next bracket.
  bool RolledBack = false;
  std::optional<std::array<uint32_t, 3>> RereadAt;  // the change counters of the last RereadUnderLock

  // Events.
  TCursorSteppedProgressEvent OnSteppedProgress;
  TCursorLogEvent OnLog;
  TCursorProgressEvent OnProgress;
  TCursorDataLostEvent OnDataLost;

  // Fields.
  std::vector<TCursorField> Fields;  // cursor fields 1..count at [n - 1]
  uint16_t RecordSize = 0;           // bytes of the cursor's record buffers
  bool HasFieldChecks = false;       // a field is required or has a minimum or maximum
  bool HasDefaults = false;          // a field has a default text
  bool HasComputed = false;          // a field is computed
  TComputeFieldsHandler ComputeFields = nullptr;  // fills computed fields; null: they stay as written
  void* ComputeFieldsData = nullptr;              // the handler's argument
  bool HasAutoInc = false;           // a 32-bit integer field of subtype 29
  uint32_t LocaleID = 0;
  std::array<uint8_t, 256> SortTable{};  // the locale's byte values in collating order

  // Record buffers.
  std::vector<uint8_t> CurrentRecord;  // the record the cursor stands on (RecordSize bytes)
  uint32_t CurrentRecordNo = 0;        // its physical number; 0 when none was read
  std::vector<uint8_t> EditRecord;     // the record as it stood when the edit began
  uint32_t EditRecordNo = 0;           // its number (an insert: the slot it will take)
  uint32_t EditLock = 0;               // the record an edit start locked; 0 when none is held
  std::vector<uint8_t> AppendKey;      // an append's key (MaxKeySize bytes), kept between appends

  // Active index.
  uint8_t ActiveIndex = NoIndex;
  std::string ActiveName;
  uint16_t KeySize = 0;
  uint8_t KeyFieldCount = 0;
  bool KeyUnique = false;
  bool KeyCaseInsensitive = false;
  bool PlainKeyCompare = true;  // keys order as their bytes: no descending field, no collation
  std::array<uint8_t, MaxKeyFields> KeyDescending{};
  std::array<const TFieldDefinition*, MaxKeyFields> KeyFields{};  // the table's definitions

  // Descent path, levels 1 to 64.
  std::array<TPathLevel, 65> Path{};
  uint8_t PathLevel = 1;
  // The highest key of index TailIndex, as this cursor's last insert into it left it (keys
  // appended in order), while the index file's ChangeToken() still gives TailToken: no unit
  // of the file can have changed since, so a probe for a higher key is answered without a
  // descent. NoIndex: nothing remembered.
  uint8_t TailIndex = NoIndex;
  std::pair<uint64_t, uint64_t> TailToken{};
  std::vector<uint8_t> TailKey;
  // The pages from the root down to the leaf that holds TailKey as its last entry, each the
  // last entry of the one above (levels 1 to TailDepth), under the same token; 0: not known.
  std::array<uint32_t, 65> TailPath{};
  uint8_t TailDepth = 0;

  // Position.
  uint32_t CurPage = 0;             // leaf page of the current entry (index order); 0 none
  uint32_t CurEntry = 0;            // 1-based entry on it
  std::vector<uint8_t> CurKey;      // the current entry's key (MaxKeySize bytes, zeros when none)
  uint32_t CurPointer = 0;          // the current entry's physical record number
  int32_t RecNo = 0;                // ordinal of the current entry in the index; 0 when none
  uint32_t CurrentPhysical = 0;     // current physical record number without an index
  bool Bof = true;
  bool Eof = true;
  bool Synced = true;               // server side: SyncPosition ran for this request

  // Range.
  int32_t RangeFirst = 0;
  int32_t RangeLast = 0;
  // A key search's low and high bounds and value key (MaxKeySize bytes each), kept between
  // searches: a join looks up once per row above, and each search would allocate them anew.
  std::vector<uint8_t> LookupKeys;
  // The records the last miss of a join's listed reads brought in, [first, end): the next miss
  // close after them reads ahead (TListedReader).
  uint32_t ListedRunFirst = 0;
  uint32_t ListedRunEnd = 0;
  std::vector<uint8_t> RangeStartKey;  // MaxKeySize bytes each
  std::vector<uint8_t> RangeEndKey;
  bool RangeSet = false;
  bool BoundsSuppressed = false;
  bool BoundsBusy = false;

  // Filtered view (the filters themselves come with their own unit).
  bool Filtered = false;             // the visible records are those of View
  std::unique_ptr<TRecordsBitmap> View;       // from the engine's pool
  std::unique_ptr<TRecordsBitmap> RangeBits;  // from the engine's pool
  int32_t FilteredCount = 0;
  std::vector<std::vector<uint8_t>> KeyList;  // sorted keys of a small view
  uint8_t KeyListIndex = NoIndex;             // the index the list was built for
  int32_t KeyListPos = 0;

  // Read-ahead statistics.
  int32_t ReadAheadCount = 1;  // records the components read ahead
  bool InStep = false;         // a step (next or prior record) is reading its record
  // The image of record StepImageNo as the step in physical order that found it active saw
  // it, within the same read bracket; 0 when none. Taken (and cleared) by the step's read.
  std::vector<uint8_t> StepImage;
  uint32_t StepImageNo = 0;
  // The records a step's miss read as one run, kept outside the data cache for the steps that
  // follow (BufferCache.h); dropped when the cursor closes.
  TUnitRun StepRun;
  bool StepsIntoCache = false;  // see SetStepsIntoCache
  uint32_t ScanSteps = 0;      // steps in a row since the last read of another kind
  bool ResultSet = false;       // the cursor of a statement's result
  bool SecondResult = false;    // ... of its second result
  int32_t ReadAheadCalls = 0;
  int64_t ReadAheadTotal = 0;

  // Filters, in evaluation order.
  std::vector<std::unique_ptr<TFilter>> Filters;
  uint32_t NextFilterHandle = 1;
  bool FilterRebuilding = false;  // a view rebuild is under way
  bool RangeBitsExact = true;     // RangeBits holds active records only

  // Text-index parameters.
  TLocaleStringList StopWords;
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
  bool TextParamsLoaded = false;
  bool TextParamsChanged = false;
};
