// The main port's cursor handlers beyond opening, stepping and editing: searches and ranges,
// the whole-table operations with their progress, log and data-lost callbacks, BLOBs and
// filters. Blocks are read in the order RemoteMessage.h's table gives for each request; a
// cursor's events send their callbacks only while the operation that asked for them runs.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/IndexFile.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpTreeStream.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataTable.h"
#include "engine/tables/Filter.h"
#include "server/DataServer.h"
#include "server/ServerCursorCallbacks.h"
#include "server/ServerRequests.h"
#include "server/ServerSession.h"

namespace {

// Right bits of the whole-table requests.
constexpr unsigned RightCreate = 4;
constexpr unsigned RightAlter = 5;
// Deleting a table asks for this right, while emptying one asks for RightDeleteRecords. Copying
// asks for RightCreate, as creating does.
constexpr unsigned RightDelete = 6;
constexpr unsigned RightRename = 7;
constexpr unsigned RightMaintain = 8;
constexpr unsigned RightDeleteRecords = 3;

constexpr uint32_t KeepStopWords = UINT32_MAX;  // 480: the table's stop words stay
// The block has this fixed size however many fields are searched; the field count travels
// separately, ahead of it.
constexpr size_t LocateNumbersSize = 256;       // 360: 128 field numbers of two bytes

// A callback filter asks the client about each record through whatever connection serves the
// session when the filter runs; a session without one lets nothing through.
bool AskClientFilter(void* userData, TDataCursor* cursor, const uint8_t* record, uint32_t recordNo) {
  // userData is the session that HandleAddFilter registered with the filter. The connection is
  // looked up at each call rather than stored, because it can differ between calls. passes starts
  // as false, so a record for which no answer is read is filtered out.
  auto* session = static_cast<TServerSession*>(userData);
  if (session->Connection == nullptr) return false;
  bool passes = false;
  session->Connection->SendCallback(
      cbFilter,
      [&](TMessageWriter& w) {
        w.Write(record, cursor->GetRecordSize());
        w.WriteU32(recordNo);
      },
      true, [&](TMessageReader& r) { passes = r.ReadBool(); });
  return passes;
}

}  // namespace

// ---- Positioning and searching -------------------------------------------------------------

void TServerThread::HandleSetToCursor() {
  // The order of the two reads matters: the first cursor is the one moved, the second gives the
  // position. The reply describes only the first.
  TDataCursor* cursor = ReadPositionedCursor();
  TDataCursor* other = ReadPositionedCursor();
  cursor->SetToCursor(*other);
  BeginReply();
  WriteCursorState(cursor);
  FinishReply();
}

// The cursor's synced mark is cleared before the search, and the reply carries the state after it,
// whether or not the bookmark was found.
void TServerThread::HandleSetToBookmark() {
  TDataCursor* cursor = ReadCursor();
  cursor->ClearSynced();
  std::vector<uint8_t> bookmark(MaxKeySize, 0);
  Request().Read(bookmark.data(), bookmark.size());
  const bool nearest = Request().ReadBool();
  Request().ReadBool();  // a client cannot hold the server's read bracket: the search takes it
  const bool found = cursor->SetToBookmark(bookmark.data(), nearest, false);
  BeginReply();
  Reply().WriteBool(found);
  WriteCursorState(cursor);
  FinishReply();
}

// The key always travels as a block of MaxKeySize bytes, with fieldCount and partialLength telling
// FindKey how much of it counts. The reply holds the result, the cursor state and, only if the
// client asked for it, the record.
void TServerThread::HandleFind() {
  TDataCursor* cursor = ReadPositionedCursor();
  std::vector<uint8_t> key(MaxKeySize, 0);
  Request().Read(key.data(), key.size());
  const int32_t fieldCount = Request().ReadI32();
  const bool nearest = Request().ReadBool();
  const uint16_t partialLength = Request().ReadU16();
  const bool wanted = Request().ReadBool();
  std::vector<uint8_t> record(cursor->GetRecordSize(), 0);
  const bool found = cursor->FindKey(true, key.data(), wanted ? record.data() : nullptr, partialLength, nearest,
                                     fieldCount);
  BeginReply();
  Reply().WriteBool(found);
  WriteCursorState(cursor);
  // Depends on wanted and not on found: a client that asked for the record gets this block after a
  // failed search too, so it must read it in both cases.
  if (wanted) Reply().Write(record.data(), record.size());
  FinishReply();
}

void TServerThread::HandleLocate() {
  TDataCursor* cursor = ReadPositionedCursor();
  const uint16_t fieldCount = Request().ReadU16();
  uint8_t numbers[LocateNumbersSize] = {};
  // A short block is refused here, since the missing numbers would otherwise be searched as field
  // 0.
  if (Request().Read(numbers, sizeof numbers) != sizeof numbers) RaiseError(Engine, VARURU_UNCOMPRESS);
  // The values to look for arrive laid out as a record of this cursor.
  std::vector<uint8_t> values = ReadRecordImage(cursor);
  const bool caseInsensitive = Request().ReadBool();
  const uint16_t partialLength = Request().ReadU16();
  const bool wanted = Request().ReadBool();
  // More fields than the block holds is the engine's range error, raised by Locate itself.
  std::vector<uint16_t> fields(LocateNumbersSize / 2 + 1, 0);
  // The list has 129 entries, one more than the block can fill, and the last stays 0. The count
  // passed below is cut to 129: a request for 3 fields passes 3, one for 500 passes 129, which is
  // still too many for Locate to accept but stays within the list.
  for (size_t i = 0; i < LocateNumbersSize / 2; ++i) fields[i] = GetU16(numbers + 2 * i);
  std::vector<uint8_t> record(cursor->GetRecordSize(), 0);
  const bool found = cursor->Locate(std::min<uint16_t>(fieldCount, LocateNumbersSize / 2 + 1), fields.data(),
                                    values.data(), caseInsensitive, partialLength,
                                    wanted ? record.data() : nullptr);
  BeginReply();
  Reply().WriteBool(found);
  WriteCursorState(cursor);
  if (wanted) Reply().Write(record.data(), record.size());
  FinishReply();
}

// Any code other than REQUEST_SETRANGE resets the range. For a new range each key is followed by
// its own field count, so the low and high ends may use different numbers of fields.
void TServerThread::HandleRange(uint16_t code) {
  TDataCursor* cursor = ReadPositionedCursor();
  if (code == REQUEST_SETRANGE) {
    std::vector<uint8_t> low(MaxKeySize, 0);
    std::vector<uint8_t> high(MaxKeySize, 0);
    Request().Read(low.data(), low.size());
    const int32_t startFields = Request().ReadI32();
    Request().Read(high.data(), high.size());
    const int32_t endFields = Request().ReadI32();
    cursor->SetRange(true, low.data(), startFields, high.data(), endFields);
  } else {
    cursor->ResetRange();
  }
  BeginReply();
  WriteCursorState(cursor);
  FinishReply();
}

// ---- Whole-table operations ----------------------------------------------------------------

void TServerThread::PrepareClosedTable(TDataCursor* cursor, const std::string& table, bool writable) {
  // The name is set before the two modes on purpose: it raises for an open cursor, which then
  // keeps its exclusive and read-only settings.
  cursor->ClearSynced();
  cursor->SetTableName(table);  // 10031 while the cursor is open
  cursor->SetExclusive(true);
  cursor->SetReadOnly(!writable);
}

// The table name is read in either case but applied only to a closed cursor; an open one answers
// for the table it already has.
void TServerThread::HandleGetDataHeader() {
  TDataCursor* cursor = ReadCursor();
  const std::string table = ReadTableName(cursor->GetDirectory());
  cursor->ClearSynced();
  if (!cursor->IsOpen()) cursor->SetTableName(table);
  std::array<uint8_t, TableHeaderSize> header{};
  std::string password;
  cursor->GetDataHeader(header, password, 255);
  BeginReply();
  Reply().Write(header.data(), header.size());
  Reply().WriteText(password);
  FinishReply();
}

// The last autoincrement value has its own output because the callers use it differently: creating
// stores it in info itself, altering passes it to AlterTable as a separate argument.
void TServerThread::ReadTableSettings(TTableCreateInfo& info, uint32_t& lastAutoInc) {
  info.LocaleID = Request().ReadU32();
  info.UserMajorVersion = Request().ReadU16();
  info.UserMinorVersion = Request().ReadU16();
  info.Encrypted = Request().ReadBool();
  info.Password = ReadShort();
  info.Description = ReadShort();
  info.IndexPageSize = Request().ReadU32();
  info.BlobBlockSize = Request().ReadU32();
  lastAutoInc = Request().ReadU32();
}

// Returns false when the count is KeepStopWords, with stopWords untouched. A count of 0 returns
// true with an empty list, which means a new list without words, not the old one kept. The two
// character sets follow in both cases.
bool TServerThread::ReadTextParams(std::vector<std::string>& stopWords, TCharSet& spaces, TCharSet& includes) {
  const uint32_t count = Request().ReadU32();
  // Each word is a block of its own: a count beyond them ends in 15002 at the first missing.
  if (count != KeepStopWords)
    for (uint32_t i = 0; i < count; ++i) stopWords.push_back(ReadShort());
  auto readSet = [&](TCharSet& set) {
    set.fill(0);
    for (const char c : ReadShort()) {
      // The cast matters where char is signed: a character above 127 would give a negative index.
      const auto byte = static_cast<unsigned char>(c);
      // One bit per character: 'A' (65) sets bit 1 of byte 8, since 65 / 8 = 8 and 65 % 8 = 1.
      set[byte / 8] = static_cast<uint8_t>(set[byte / 8] | (1u << (byte % 8)));
    }
  };
  readSet(spaces);
  readSet(includes);
  return count != KeepStopWords;
}

// Appends to info.Fields and info.Indexes, so info must come in with both lists empty, as it does
// from both callers.
void TServerThread::ReadDefinitions(TTableCreateInfo& info) {
  uint8_t image[768];
  auto next = [&] {
    // Each definition fills a whole block, and all of them share one buffer, so an image must be
    // loaded before the next read overwrites it.
    if (Request().Read(image, sizeof image) != sizeof image) RaiseError(Engine, VARURU_UNCOMPRESS);
  };
  const uint16_t fieldCount = Request().ReadU16();
  for (uint16_t i = 0; i < fieldCount; ++i) {
    next();
    TFieldDefinition def;
    if (!def.LoadImage(image)) RaiseError(Engine, VARURU_UNCOMPRESS);
    info.Fields.push_back(def);
  }
  info.SecondaryIndexCount = Request().ReadU8();
  // One definition more than the secondary count is read: a count of 2 brings three blocks. The
  // counter is wider than the u8 count so that the loop also ends for 255, after 256 blocks.
  for (unsigned n = 0; n <= info.SecondaryIndexCount; ++n) {
    next();
    TIndexDefinition def;
    if (!def.LoadImage(image)) RaiseError(Engine, VARURU_UNCOMPRESS);
    info.Indexes.push_back(def);
  }
  // The text index definition is sent once, after the others, even if the table makes no use of
  // it.
  next();
  if (!info.TextIndex.LoadImage(image)) RaiseError(Engine, VARURU_UNCOMPRESS);
}

void TServerThread::HandleCreateTable() {
  TDataCursor* cursor = ReadCursor();
  // The right is checked before the other blocks are read, so a refused client causes no further
  // work.
  CheckRight(cursor->GetDirectory(), RightCreate);
  const std::string table = ReadTableName(cursor->GetDirectory());
  const bool temporary = Request().ReadBool();
  TTableCreateInfo info;
  ReadTableSettings(info, info.LastAutoInc);
  TTextIndexParams text;
  ReadTextParams(text.StopWords, text.SpaceChars, text.IncludeChars);
  const bool overwrite = Request().ReadBool();
  ReadDefinitions(info);
  // Comes after the last read, so that a malformed definition raises before the cursor's table
  // name and modes are changed.
  PrepareClosedTable(cursor, table, true);
  cursor->SetTemporary(temporary);
  // The engine's definition checks run inside the call before anything is written.
  cursor->CreateTable(info, &text, overwrite);
  BeginReply();
  FinishReply();
}

void TServerThread::HandleAlterTable() {
  TDataCursor* cursor = ReadCursor();
  CheckRight(cursor->GetDirectory(), RightAlter);
  const std::string table = ReadTableName(cursor->GetDirectory());
  TTableCreateInfo info;
  uint32_t lastAutoInc = 0;
  ReadTableSettings(info, lastAutoInc);
  // Kept apart from info because AlterTable takes the stop words as a pointer, which is null when
  // the table's present words are to stay.
  std::vector<std::string> stopWords;
  TCharSet spaces{};
  TCharSet includes{};
  const bool newStopWords = ReadTextParams(stopWords, spaces, includes);
  const bool noBackup = Request().ReadBool();
  const bool progressWanted = Request().ReadBool();
  const bool dataLostWanted = Request().ReadBool();
  ReadDefinitions(info);
  PrepareClosedTable(cursor, table, true);
  // Must live through the AlterTable call, whose events reach the client ahead of the reply. If
  // the call raises, its destructor still detaches them from the cursor.
  TCursorCallbacks callbacks(this, cursor);
  callbacks.WantPercent(progressWanted);
  callbacks.WantDataLost(dataLostWanted);
  // The u32 is passed on as signed, so a sent value of 4294967295 arrives as -1.
  cursor->AlterTable(info, static_cast<int32_t>(lastAutoInc), newStopWords ? &stopWords : nullptr, spaces, includes,
                     noBackup, progressWanted, dataLostWanted);
  BeginReply();
  FinishReply();
}

void TServerThread::HandleRepairTable() {
  TDataCursor* cursor = ReadCursor();
  CheckRight(cursor->GetDirectory(), RightMaintain);
  const std::string table = ReadTableName(cursor->GetDirectory());
  const bool verifyOnly = Request().ReadBool();
  const bool fixBlobIDs = Request().ReadBool();
  const bool sendProgress = Request().ReadBool();
  const bool sendLog = Request().ReadBool();
  const bool force = Request().ReadBool();
  // A mere verification opens the way for reading only; a repair needs the table writable. Both
  // take it exclusively.
  PrepareClosedTable(cursor, table, !verifyOnly);
  bool sound = false;
  {
    // The inner block ends the callbacks before the reply is begun, which is why the result is
    // declared outside it.
    TCursorCallbacks callbacks(this, cursor);
    callbacks.WantSteps(sendProgress);
    callbacks.WantLog(sendLog);
    sound = cursor->RepairTable(verifyOnly, fixBlobIDs, sendProgress, sendLog, force);
  }
  BeginReply();
  Reply().WriteBool(sound);
  FinishReply();
}

// Emptying and copying work on the cursor as it stands and answer with its state. Deleting,
// renaming and optimizing first go through PrepareClosedTable, which raises for an open cursor,
// and answer with an empty reply.
void TServerThread::HandleTableOperation(uint16_t code) {
  TDataCursor* cursor = ReadCursor();
  TDataDirectory* directory = cursor->GetDirectory();
  cursor->ClearSynced();
  // Made for every code, but it installs nothing until a case asks for it; only optimizing and
  // copying do.
  TCursorCallbacks callbacks(this, cursor);
  bool withState = false;
  switch (code) {
    case REQUEST_EMPTYTABLE:
      CheckRight(directory, RightDeleteRecords);
      cursor->EmptyTable();
      withState = true;
      break;
    case REQUEST_DELETETABLE:
      CheckRight(directory, RightDelete);
      PrepareClosedTable(cursor, ReadTableName(directory), true);
      cursor->DeleteTable();
      break;
    case REQUEST_RENAMETABLE: {
      CheckRight(directory, RightRename);
      const std::string table = ReadTableName(directory);
      const std::string newName = ReadTableName(directory);
      // Both names are read first, so a request that lacks the new one fails before the cursor is
      // changed.
      PrepareClosedTable(cursor, table, true);
      cursor->RenameTable(newName);
      break;
    }
    case REQUEST_OPTIMIZETABLE: {
      CheckRight(directory, RightMaintain);
      const std::string table = ReadTableName(directory);
      const std::string index = ReadShort();
      const bool discard = Request().ReadBool();
      // The flag is read inside the call and must stay after the discard flag, in the order of the
      // request's blocks.
      callbacks.WantPercent(Request().ReadBool());
      PrepareClosedTable(cursor, table, true);
      cursor->OptimizeTable(index, discard);
      break;
    }
    // Any code without a case of its own is carried out as a copy, so a new request sent here
    // needs its case above.
    default: {
      CheckRight(directory, RightCreate);
      const std::string database = ReadDatabaseName();
      const std::string target = ReadTableName(directory);
      const bool copyIndexes = Request().ReadBool();
      callbacks.WantPercent(Request().ReadBool());
      cursor->CopyTable(database, target, copyIndexes);
      withState = true;
      break;
    }
  }
  BeginReply();
  if (withState) WriteCursorState(cursor);
  FinishReply();
}

// ---- BLOBs ---------------------------------------------------------------------------------

void TServerThread::HandleOpenBlob() {
  // The client's record image goes into OpenBlob and is sent back afterwards, since the open may
  // change the field's reference in it.
  TDataCursor* cursor = ReadCursor();
  cursor->ClearSynced();
  const uint16_t field = Request().ReadU16();
  std::vector<uint8_t> record = ReadRecordImage(cursor);
  const uint8_t mode = Request().ReadU8();
  const bool byTable = Request().ReadBool();
  const bool internal = Request().ReadBool();
  if (mode != 1 && mode != 2) RaiseError(Engine, VARURU_UNCOMPRESS);
  // What the field referred to before the open decides whether the stored bytes go back.
  const std::vector<uint8_t> before = record;
  int32_t size = 0;
  cursor->OpenBlob(field, record.data(), false, size, internal, byTable, mode);
  // The same field number can mean different fields in the table and in the cursor, so byTable
  // chooses the list. The table lookup may give null, which is handled below as nothing stored.
  const TFieldDefinition* def = byTable ? cursor->GetTableFieldDefinition(field) : &cursor->GetCursorFieldDefinition(field);
  // The reference is a 4-byte integer after the field's first byte. With Offset 10 it lies in
  // bytes 11 to 14, so the record needs at least 15 bytes, which the first comparison ensures
  // before GetI32 reads. A zero reference means nothing was stored.
  const bool stored =
      def != nullptr && def->Offset + 5u <= before.size() && GetI32(before.data() + def->Offset + 1) != 0;
  BeginReply();
  Reply().Write(record.data(), record.size());
  // Without a stored BLOB the reply ends after the record. A stored but empty one adds a size of 0
  // and no bytes, so the two cases stay distinct for the client.
  if (stored) {
    Reply().WriteU32(static_cast<uint32_t>(size));
    if (size > 0) {
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      int32_t read = 0;
      cursor->GetBlob(field, record.data(), byTable, read, size, bytes.data(), 0);
      // Sends only as many bytes as GetBlob reports, not the whole buffer.
      Reply().Write(bytes.data(), static_cast<size_t>(read));
    }
  }
  FinishReply();
}

void TServerThread::HandleFreeBlob(uint16_t code) {
  TDataCursor* cursor = ReadCursor();
  cursor->ClearSynced();
  if (code == REQUEST_FREEALLBLOBS) {
    // This form carries a single flag and no record, as it concerns every BLOB the cursor has
    // open.
    cursor->FreeAllBlobs(Request().ReadBool(), false);
  } else {
    const uint16_t field = Request().ReadU16();
    std::vector<uint8_t> record = ReadRecordImage(cursor);
    const bool byTable = Request().ReadBool();
    const bool passThrough = Request().ReadBool();
    // The reference in the record is looked up among this cursor's open BLOBs (10030 else).
    cursor->FreeBlob(field, record.data(), byTable, passThrough);
  }
  BeginReply();
  FinishReply();
}

// ---- Filters -------------------------------------------------------------------------------

void TServerThread::HandleAddFilter(uint16_t code) {
  // An expression filter arrives as a serialized tree, is rebuilt here and then belongs to the
  // cursor. A callback filter brings only its options and is evaluated by asking the client
  // through AskClientFilter.
  TDataCursor* cursor = ReadCursor();
  cursor->ClearSynced();
  TExpTreePtr received;
  if (code == REQUEST_ADDEXPRFILTER) {
    const uint32_t length = Request().ReadU32();
    const std::string stream = Request().ReadText();
    // The length is sent twice, as a number and as the size of the text block; a mismatch is
    // refused before the stream is parsed.
    if (stream.size() != length) RaiseError(Engine, VARURU_UNCOMPRESS);
    TExpToken* tree = nullptr;
    ReadExpTree(stream.data(), stream.size(), tree);
    // Taken into the owning pointer at once, so that the tree is freed if reading one of the
    // remaining blocks raises.
    received.reset(tree);
    Request().ReadBool();  // whether the client's filter owns its tree: the server's copy always does
  }
  TCursorFilterOptions options;
  // The three options follow in the same order for both kinds of filter.
  options.EvaluateAfterOthers = Request().ReadBool();
  options.UseThreshold = Request().ReadBool();
  options.Estimate = Request().ReadBool();
  BeginReply();
  if (code == REQUEST_ADDEXPRFILTER) {
    // release gives the tree up to the cursor, so it must not be used here afterwards. The handle
    // is needed twice: for the reply and to ask for the filter's level.
    const uint32_t handle = cursor->AddReceivedFilter(received.release(), options);
    Reply().WriteU32(handle);
    Reply().WriteU8(cursor->GetFilterLevel(handle));
  } else {
    // The session is registered, not this thread, because AskClientFilter casts the pointer back
    // to a TServerSession and finds the connection from there.
    Reply().WriteU32(cursor->AddCallbackFilter(&AskClientFilter, MainSession(), options));
  }
  FinishReply();
}

// Any code other than drop and activate deactivates the filter. The cursor's state goes back with
// each, as a change of filter can alter which records it shows.
void TServerThread::HandleFilterChange(uint16_t code) {
  TDataCursor* cursor = ReadPositionedCursor();
  const uint32_t handle = Request().ReadU32();
  if (code == REQUEST_DROPFILTER) cursor->DropFilter(handle);
  else if (code == REQUEST_ACTIVATEFILTER) cursor->ActivateFilter(handle);
  else cursor->DeactivateFilter(handle);
  BeginReply();
  WriteCursorState(cursor);
  FinishReply();
}
