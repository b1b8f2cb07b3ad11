// The main port's handlers of many records per request and of the table's exchange: record
// blocks (1270 to 1360), upgrade, delimited text import and export, table streams, index
// changes, the text-index parameters and the pieces of an open BLOB (670 to 700). Blocks are
// read in the order RemoteMessage.h's table gives; every block of records or keys must be
// exactly the size the cursor's record and key sizes and the count make (15002 else), and no
// block is larger than a reply may be.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/IndexFile.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/core/LocaleStringList.h"
#include "server/ServerCursorCallbacks.h"
#include "server/ServerRequests.h"

namespace {

// Serves requests that move whole blocks, tables, indexes or BLOB pieces between a client and a
// cursor. A handler takes the cursor from the request, reads the other values in their wire order,
// calls the cursor and writes the results between BeginReply and FinishReply. The constants here
// are the rights CheckRight asks of the cursor's directory before the operations that need one.
// Sizes that do not fit together are raised as errors before the cursor gets the data. Long
// operations keep a TCursorCallbacks object alive around the cursor call to report progress.
constexpr unsigned RightInsert = 1;
constexpr unsigned RightUpdate = 2;
constexpr unsigned RightDeleteRecords = 3;
constexpr unsigned RightCreate = 4;
constexpr unsigned RightDelete = 6;
constexpr unsigned RightMaintain = 8;

// Room a reply keeps for its header, the cursor state and the other values.
constexpr size_t ReplyReserve = 64 * 1024;
constexpr uint64_t MaxBlobGap = 1 << 20;  // zero bytes one BLOB piece request may add

}  // namespace

// ---- Record blocks -------------------------------------------------------------------------

void TServerThread::CheckBlockSize(uint32_t count, size_t size) {
  // A block the reply could not carry is refused before anything is allocated.
  if (size != 0 && count > (MaxMessageSize - ReplyReserve) / size) RaiseError(Engine, VARURU_UNCOMPRESS);
}

// The vector's size is the demand: the caller sizes it from the count and the cursor, and a
// request that holds fewer bytes raises instead of leaving a partly filled block.
void TServerThread::ReadBlock(std::vector<uint8_t>& block) {
  if (Request().Read(block.data(), block.size()) != block.size()) RaiseError(Engine, VARURU_UNCOMPRESS);
}

void TServerThread::HandleReadRecordBlock(uint16_t code) {
  TDataCursor* cursor = ReadCursor();
  cursor->ClearSynced();
  int32_t number = 0;
  std::vector<uint8_t> bookmark(MaxKeySize, 0);
  bool restore = false;
  // What precedes the slot count depends on the code: an absolute read sends a number, a bookmark
  // read sends a number, MaxKeySize bookmark bytes and a flag, and the other codes send nothing.
  // Reading a value too many or too few would shift everything after it.
  if (code == REQUEST_READABSOLUTERECORDBLOCK) number = Request().ReadI32();
  if (code == REQUEST_READBOOKMARKRECORDBLOCK) {
    number = Request().ReadI32();
    Request().Read(bookmark.data(), bookmark.size());
    restore = Request().ReadBool();
  }
  const uint32_t slots = Request().ReadU32();
  // Records and keys are checked together because both blocks travel in the same reply. This has
  // to stand before the two allocations, whose size the client chooses.
  CheckBlockSize(slots, cursor->GetRecordSize() + size_t{cursor->GetKeySize()});
  // The slot count is widened first so that the product is made in size_t. Zero filling means that
  // slots the cursor leaves alone go out as zeros.
  std::vector<uint8_t> records(size_t{slots} * cursor->GetRecordSize(), 0);
  std::vector<uint8_t> keys(size_t{slots} * cursor->GetKeySize(), 0);
  // The cursor gets its own variable to change, while slots keeps the size of the buffers.
  uint32_t count = slots;
  uint16_t status = CursorOK;
  switch (code) {
    case REQUEST_READFIRSTRECORDBLOCK: status = cursor->ReadFirstRecordBlock(count, records.data(), keys.data()); break;
    case REQUEST_READNEXTRECORDBLOCK: status = cursor->ReadNextRecordBlock(count, records.data(), keys.data()); break;
    case REQUEST_READPRIORRECORDBLOCK: status = cursor->ReadPriorRecordBlock(count, records.data(), keys.data()); break;
    case REQUEST_READLASTRECORDBLOCK: status = cursor->ReadLastRecordBlock(count, records.data(), keys.data()); break;
    case REQUEST_READABSOLUTERECORDBLOCK:
      status = cursor->ReadAbsoluteRecordBlock(number, count, records.data(), keys.data());
      break;
    // Any code not listed above is read as a bookmark block, so a new block code needs its own
    // case.
    default:
      status = cursor->ReadBookmarkRecordBlock(number, bookmark.data(), restore, count, records.data(), keys.data());
      break;
  }
  BeginReply();
  // The status is sent as a value and not raised, so the client gets the cursor state and the
  // blocks whatever the status is.
  Reply().WriteU16(status);
  WriteCursorState(cursor);
  Reply().WriteU32(count);
  // The full buffers are sent, not just count entries: 10 slots of 100 bytes with 3 records read
  // make a count of 3 followed by 1000 record bytes.
  Reply().Write(records.data(), records.size());
  Reply().Write(keys.data(), keys.size());
  FinishReply();
}

void TServerThread::HandleRefreshOrDeleteBlock(uint16_t code) {
  TDataCursor* cursor = ReadCursor();
  cursor->ClearSynced();
  // Only the deletion needs a right here; a refresh goes on without one.
  if (code == REQUEST_DELETERECORDBLOCK) CheckRight(cursor->GetDirectory(), RightDeleteRecords);
  const uint32_t count = Request().ReadU32();
  CheckBlockSize(count, cursor->GetRecordSize() + size_t{cursor->GetKeySize()});
  std::vector<uint8_t> records(size_t{count} * cursor->GetRecordSize(), 0);
  std::vector<uint8_t> keys(size_t{count} * cursor->GetKeySize(), 0);
  ReadBlock(records);
  ReadBlock(keys);
  uint32_t deleted = 0;
  // Both calls work on the buffers the request filled, and those same buffers are then sent back.
  if (code == REQUEST_REFRESHRECORDBLOCK) cursor->RefreshRecordBlock(count, records.data(), keys.data());
  else cursor->DeleteRecordBlock(count, deleted, records.data(), keys.data());
  BeginReply();
  WriteCursorState(cursor);
  // The two replies differ: a deletion answers state, deleted count and records; a refresh answers
  // state, records and keys. The client has to parse by the code it sent.
  if (code == REQUEST_DELETERECORDBLOCK) Reply().WriteU32(deleted);
  Reply().Write(records.data(), records.size());
  if (code == REQUEST_REFRESHRECORDBLOCK) Reply().Write(keys.data(), keys.size());
  FinishReply();
}

void TServerThread::HandleWriteRecordBlock(uint16_t code) {
  TDataCursor* cursor = ReadCursor();
  cursor->ClearSynced();
  CheckRight(cursor->GetDirectory(), code == REQUEST_ADDRECORDBLOCK ? RightInsert : RightUpdate);
  std::vector<uint8_t> record = ReadRecordImage(cursor);
  std::vector<uint8_t> key(cursor->GetKeySize(), 0);
  ReadBlock(key);
  // The field values as the call takes them: a non-BLOB field's flag and bytes as sent, a BLOB
  // field's descriptor pointing at bytes this request received (the sender's address never
  // travels).
  std::vector<uint8_t> fieldData;
  std::vector<std::string> blobs;
  // The descriptors hold raw pointers into these strings. If the vector grew, it would move them,
  // and a short string keeps its characters inside the string object, so earlier pointers would
  // dangle. Room for every field rules that out.
  blobs.reserve(cursor->GetFieldCount());
  for (uint16_t n = 1; n <= cursor->GetFieldCount(); ++n) {
    const TFieldDefinition& def = cursor->GetCursorFieldDefinition(n);
    if (def.DataType != dtBlob) {
      const size_t at = fieldData.size();
      // One flag byte stands before the data, so a field with a DataSize of 20 takes 21 bytes. The
      // target address is computed after the resize, which may move the buffer.
      fieldData.resize(at + 1 + def.DataSize);
      if (Request().Read(fieldData.data() + at, size_t{def.DataSize} + 1) != size_t{def.DataSize} + 1)
        RaiseError(Engine, VARURU_UNCOMPRESS);
      continue;
    }
    // Byte 0 is the flag and bytes 1 to 4 are the length. The last four bytes are read only to
    // keep the place in the request.
    uint8_t sent[9];
    if (Request().Read(sent, sizeof sent) != sizeof sent) RaiseError(Engine, VARURU_UNCOMPRESS);
    blobs.push_back(Request().ReadText());
    // The length in the descriptor must match the text that follows it, because the cursor is
    // given that length along with the pointer.
    if (blobs.back().size() != GetU32(sent + 1)) RaiseError(Engine, VARURU_UNCOMPRESS);
    uint8_t descriptor[TDataCursor::BlobDescriptorSize] = {sent[0]};
    PutU32(descriptor + 1, static_cast<uint32_t>(blobs.back().size()));
    const auto* bytes = reinterpret_cast<const uint8_t*>(blobs.back().data());
    // This copies the pointer itself, not the BLOB's bytes. It goes through memcpy because offset
    // 5 is not aligned for a pointer.
    std::memcpy(descriptor + 5, &bytes, sizeof bytes);
    fieldData.insert(fieldData.end(), descriptor, descriptor + sizeof descriptor);
  }
  uint32_t count = 0;
  // The field data points into blobs, so both must stay alive and unchanged until the call
  // returns. The record and key buffers are handed over for writing and go back in the reply.
  if (code == REQUEST_ADDRECORDBLOCK) cursor->AddRecordBlock(count, fieldData.data(), record.data(), key.data());
  else cursor->UpdateRecordBlock(count, fieldData.data(), record.data(), key.data());
  BeginReply();
  WriteCursorState(cursor);
  Reply().WriteU32(count);
  Reply().Write(record.data(), record.size());
  Reply().Write(key.data(), key.size());
  FinishReply();
}

// ---- Upgrade, exchange, streams ------------------------------------------------------------

void TServerThread::HandleUpgradeTable() {
  TDataCursor* cursor = ReadCursor();
  CheckRight(cursor->GetDirectory(), RightMaintain);
  const std::string table = ReadTableName(cursor->GetDirectory());
  const bool sendProgress = Request().ReadBool();
  const bool sendLog = Request().ReadBool();
  PrepareClosedTable(cursor, table, true);
  {
    // The inner block limits the callbacks to the upgrade itself: they are gone before the reply
    // is begun, and also when the upgrade raises.
    TCursorCallbacks callbacks(this, cursor);
    callbacks.WantSteps(sendProgress);
    callbacks.WantLog(sendLog);
    cursor->UpgradeTable(sendProgress, sendLog);
  }
  // The reply carries no values, not even the cursor state; its arrival is the answer.
  BeginReply();
  FinishReply();
}

void TServerThread::HandleExchange(uint16_t code) {
  TDataCursor* cursor = ReadPositionedCursor();
  TDataDirectory* directory = cursor->GetDirectory();
  // Only an import needs a right here, since it adds records; an export passes without one.
  if (code == REQUEST_IMPORTTABLE) CheckRight(directory, RightInsert);
  const std::string fileName = ReadFileName(directory);
  const char delimiter = static_cast<char>(Request().ReadU8());
  const uint16_t fieldCount = Request().ReadU16();
  std::vector<TFieldDefinition> defs;
  uint8_t image[768];
  // The count needs no limit of its own, since each round must find 768 bytes in the request: a
  // count of 65535 with two images sent fails on the third.
  for (uint16_t i = 0; i < fieldCount; ++i) {
    TFieldDefinition def;
    if (Request().Read(image, sizeof image) != sizeof image || !def.LoadImage(image))
      RaiseError(Engine, VARURU_UNCOMPRESS);
    defs.push_back(def);
  }
  // Only the names matter: each names a field of the cursor (9985 else).
  std::vector<const TFieldDefinition*> fields;
  // The pointers are taken in a second pass because defs may move its elements while it grows.
  // From here on defs must not change.
  for (const TFieldDefinition& def : defs) fields.push_back(&def);
  const std::string dateFormat = ReadShort();
  const std::string timeFormat = ReadShort();
  const char decimalSeparator = static_cast<char>(Request().ReadU8());
  const bool withHeaders = Request().ReadBool();
  const bool progressWanted = Request().ReadBool();
  {
    TCursorCallbacks callbacks(this, cursor);
    callbacks.WantPercent(progressWanted);
    if (code == REQUEST_IMPORTTABLE)
      cursor->ImportTable(fileName, delimiter, fields, dateFormat, timeFormat, decimalSeparator, withHeaders,
                          progressWanted);
    else
      cursor->ExportTable(fileName, delimiter, fields, dateFormat, timeFormat, decimalSeparator, withHeaders,
                          progressWanted);
  }
  BeginReply();
  WriteCursorState(cursor);
  FinishReply();
}

void TServerThread::HandleStream(uint16_t code) {
  TDataCursor* cursor = ReadPositionedCursor();
  // Stays empty for a load; a save fills it, and it is measured before the reply is begun.
  std::vector<uint8_t> data;
  TCursorCallbacks callbacks(this, cursor);
  if (code == REQUEST_LOADFROMSTREAM) {
    CheckRight(cursor->GetDirectory(), RightInsert);
    const uint32_t size = Request().ReadU32();
    const std::string image = Request().ReadText();
    // The size arrives twice, as its own number and as the length of the text, and the two must
    // agree before the cursor sees the image.
    if (image.size() != size) RaiseError(Engine, VARURU_UNCOMPRESS);
    const bool progressWanted = Request().ReadBool();
    callbacks.WantPercent(progressWanted);
    cursor->LoadFromStream(reinterpret_cast<const uint8_t*>(image.data()), static_cast<int32_t>(image.size()),
                           progressWanted);
  } else {
    const bool progressWanted = Request().ReadBool();
    callbacks.WantPercent(progressWanted);
    cursor->SaveToStream(data, progressWanted);
    // An image no reply can carry is the stream's own size error, not a broken message.
    if (data.size() > MaxMessageSize - ReplyReserve)
      RaiseError(Engine, VARURU_SAVESTREAMERROR, {}, {}, cursor->GetDatabaseName(), cursor->GetTableName());
  }
  BeginReply();
  if (code == REQUEST_SAVETOSTREAM) {
    // A save puts the size and the image ahead of the cursor state, while a load answers with the
    // state alone.
    Reply().WriteU32(static_cast<uint32_t>(data.size()));
    Reply().Write(data.data(), data.size());
  }
  WriteCursorState(cursor);
  FinishReply();
}

// ---- Indexes and text-index parameters -----------------------------------------------------

void TServerThread::HandleIndexChange(uint16_t code) {
  TDataCursor* cursor = ReadPositionedCursor();
  const bool adding = code == REQUEST_ADDPRIMARYINDEX || code == REQUEST_ADDSECONDARYINDEX;
  // One of the two rights is checked before the rest of the request is read: the two adding codes
  // need RightCreate, every other code RightDelete.
  CheckRight(cursor->GetDirectory(), adding ? RightCreate : RightDelete);
  TCursorCallbacks callbacks(this, cursor);
  if (adding) {
    uint8_t image[768];
    TIndexDefinition def;
    if (Request().Read(image, sizeof image) != sizeof image || !def.LoadImage(image))
      RaiseError(Engine, VARURU_UNCOMPRESS);
    // The byte serves twice: the cursor gets it unchanged, and any value but zero also turns on
    // the progress reports.
    const uint8_t flag = Request().ReadU8();
    callbacks.WantPercent(flag != 0);
    if (code == REQUEST_ADDPRIMARYINDEX) cursor->AddPrimaryIndex(def, flag);
    else cursor->AddSecondaryIndex(def, flag);
  } else if (code == REQUEST_DELETEINDEX) {
    cursor->DeleteIndex(ReadShort());
  } else {
    // Every code not tested above ends here and drops all indexes, so a new index code must get
    // its own branch before it is routed to this handler.
    cursor->DeleteAllIndexes();
  }
  BeginReply();
  WriteCursorState(cursor);
  FinishReply();
}

void TServerThread::HandleTextIndexParams() {
  TDataCursor* cursor = ReadCursor();
  cursor->ClearSynced();
  const TLocaleStringList& words = cursor->GetTextIndexStopWords();
  // Turns a set of 256 bits into the characters it holds, in ascending code order. The low bit of
  // a byte comes first: code 65 is bit 1 of byte 8.
  auto members = [](const TCharSet& set) {
    std::string text;
    for (int c = 0; c < 256; ++c)
      if ((set[static_cast<size_t>(c) / 8] & (1u << (c % 8))) != 0) text.push_back(static_cast<char>(c));
    return text;
  };
  BeginReply();
  // The count goes first so that the client knows how many texts are words before the two
  // character lists follow.
  Reply().WriteU32(static_cast<uint32_t>(words.Count()));
  for (int i = 0; i < words.Count(); ++i) Reply().WriteText(words[i]);
  Reply().WriteText(members(cursor->GetTextIndexSpaceChars()));
  Reply().WriteText(members(cursor->GetTextIndexIncludeChars()));
  FinishReply();
}

// ---- Pieces of an open BLOB ----------------------------------------------------------------

void TServerThread::HandleBlobPiece(uint16_t code) {
  TDataCursor* cursor = ReadCursor();
  cursor->ClearSynced();
  const uint16_t field = Request().ReadU16();
  // The record names the BLOB by the reference 640 put into it; the cursor accepts only one of
  // its own open BLOBs there (10030), so no other buffer is ever reached.
  std::vector<uint8_t> record = ReadRecordImage(cursor);
  // No BLOB grows past what a reply could carry back whole, and one request adds at most
  // MaxBlobGap zero bytes beyond the bytes it carries: what a request makes the server allocate
  // stays near its own size. Both are checked before anything grows.
  const uint32_t largest = MaxMessageSize - ReplyReserve;
  // The size is the BLOB's length after the request and carried the bytes it brings. With a
  // current size of 100 and 10 bytes carried, the gap rule allows up to 1048686: offset 1000000
  // passes it, offset 2000000 is refused.
  auto checkSize = [&](uint64_t size, uint64_t carried, bool byTable) {
    int32_t current = 0;
    // A size above the limit is refused without asking the cursor; current then stays 0 and the
    // first half of the next test decides alone.
    if (size <= largest) cursor->GetBlobSize(field, record.data(), byTable, current);
    if (size > largest || size > uint64_t(uint32_t(current)) + carried + MaxBlobGap)
      RaiseError(Engine, VARURU_INVALIDBLOBLEN, {}, {}, cursor->GetDatabaseName(), cursor->GetTableName());
  };
  BeginReply();
  switch (code) {
    case REQUEST_GETBLOB: {
      const uint32_t offset = Request().ReadU32();
      const uint32_t count = Request().ReadU32();
      const bool byTable = Request().ReadBool();
      int32_t size = 0;
      cursor->GetBlobSize(field, record.data(), byTable, size);
      // Only the bytes that exist are allocated, whatever count the request names.
      const uint32_t available = offset < static_cast<uint32_t>(size) ? static_cast<uint32_t>(size) - offset : 0;
      // A BLOB of 1000 bytes read at offset 900 with a count of 500 has 100 bytes available, so
      // 100 are allocated. An offset at or past the end gives an empty buffer.
      std::vector<uint8_t> bytes(std::min({count, available, largest}));
      int32_t read = 0;
      // With nothing to fetch the cursor is not called, and the reply is a length of 0 with no
      // bytes after it.
      if (!bytes.empty())
        cursor->GetBlob(field, record.data(), byTable, read, static_cast<int32_t>(bytes.size()), bytes.data(),
                        static_cast<int32_t>(offset));
      Reply().WriteU32(static_cast<uint32_t>(read));
      Reply().Write(bytes.data(), static_cast<size_t>(read));
      break;
    }
    case REQUEST_PUTBLOB: {
      const uint32_t offset = Request().ReadU32();
      const uint32_t count = Request().ReadU32();
      const std::string bytes = Request().ReadText();
      const bool byTable = Request().ReadBool();
      if (bytes.size() != count) RaiseError(Engine, VARURU_UNCOMPRESS);
      // The sum is made in 64 bits: offset 4294967295 plus 10 would wrap to 9 in 32 bits and pass
      // as a tiny BLOB.
      checkSize(uint64_t{offset} + count, count, byTable);
      cursor->PutBlob(field, record.data(), byTable, static_cast<int32_t>(offset), static_cast<int32_t>(count),
                      reinterpret_cast<const uint8_t*>(bytes.data()));
      // The record image goes back because the cursor was given it for writing; the client
      // continues with this one.
      Reply().Write(record.data(), record.size());
      break;
    }
    case REQUEST_TRUNCATEBLOB: {
      const uint32_t newSize = Request().ReadU32();
      const bool byTable = Request().ReadBool();
      // Nothing is carried here, so the BLOB may grow by MaxBlobGap at most: from 5000 bytes,
      // 1053576 is the largest new size. Shrinking meets the gap rule at any size.
      checkSize(newSize, 0, byTable);
      cursor->TruncateBlob(field, record.data(), byTable, static_cast<int32_t>(newSize));
      Reply().Write(record.data(), record.size());
      break;
    }
    // Every other code is answered with the BLOB's size.
    default: {
      const bool byTable = Request().ReadBool();
      int32_t size = 0;
      cursor->GetBlobSize(field, record.data(), byTable, size);
      Reply().WriteU32(static_cast<uint32_t>(size));
      break;
    }
  }
  FinishReply();
}
