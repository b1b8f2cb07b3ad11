// TDataCursor: the request routine of a remote cursor, its position prefix and cursor state,
// the remote open and the read-ahead of the stepping requests. Every remote branch of the
// cursor is this routine with its blocks (layouts in RemoteMessage.h): the session lock is held
// for the whole round trip, callbacks included, so one connection serves one request at a time.
//
// A remote cursor has no index pages: CurPage is 1 while the last cursor state named a current
// entry, so that the key it sent (CurKey) is the cursor's bookmark.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"

#include "engine/core/EngineErrors.h"
#include "engine/expr/ExpTreeStream.h"
#include "engine/expr/ExpToken.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/Filter.h"
#include "engine/tables/RemoteMessage.h"

void TDataCursor::ReadReply(void* destination, size_t count) {
  TMessageReader& r = StateSource != nullptr ? *StateSource : GetSession()->Reply();
  // The table's state goes with every row of a read-ahead as numbers of 4 and 8 bytes: taken
  // as blocks of exactly that size (anything else is 15002 as below), with no copy call.
  auto* bytes = static_cast<uint8_t*>(destination);
  if (count == 4) return PutU32(bytes, r.ReadU32());
  if (count == 8) return PutI64(bytes, r.ReadI64());
  if (r.Read(destination, count) != count) RaiseError(GetEngine(), VARURU_UNCOMPRESS);
}

// ---- The table's headers ----------------------------------------------------------------------

void TDataTable::ReadRemoteHeaders() {
  TMessageReader& r = GetSession()->Reply();
  ReadOnly = r.ReadBool();
  ReadOnlyAttribute = r.ReadBool();
  if (ReadOnlyAttribute) ReadOnly = true;
  Data->ReadRemoteHeader();
  Index->ReadRemoteHeader();
  Blob->ReadRemoteHeader();
}

// ---- Position prefix and cursor state ---------------------------------------------------------

void TDataCursor::WritePosition(TMessageWriter& w) const {
  // The key goes straight into the request: it fills the block's whole key size.
  GetCurrentKey(w.AppendBlock(GetKeySize()));
  w.WriteBool(Bof);
  w.WriteBool(Eof);
}

void TDataCursor::ReadKey(TMessageReader& r, std::vector<uint8_t>& key) {
  key.resize(MaxKeySize);
  const size_t n = r.Read(key.data(), MaxKeySize);
  std::fill(key.begin() + static_cast<std::ptrdiff_t>(n), key.end(), 0);
}

void TDataCursor::ReadCursorState(TMessageReader& r) {
  RecNo = r.ReadI32();
  const uint32_t current = r.ReadU32();
  // Keys are compared and sent in the active index's key size only (4 bytes in physical
  // order): a shorter block is padded up to that, not to the whole buffer, for this runs for
  // every row of a read-ahead. Before the open has chosen the index the size is not known.
  const auto readKey = [&](std::vector<uint8_t>& key) {
    if (ActiveIndex == ChoosingIndex) return ReadKey(r, key);
    const size_t significant = std::max<size_t>(KeySize, 4);
    key.resize(MaxKeySize);
    const size_t n = r.Read(key.data(), MaxKeySize);
    if (n < significant) std::memset(key.data() + n, 0, significant - n);
  };
  readKey(RangeStartKey);
  readKey(RangeEndKey);
  ServerRecordCount = r.ReadI32();
  struct TSource {
    TMessageReader*& Slot;
    ~TSource() { Slot = nullptr; }
  } source{StateSource = &r};
  if (Table != nullptr) {
    DataFile().ReadCursorRemoteState(this);
  } else {
    // A cursor without its table yet passes over the data file's state.
    for (int i = 0; i < 4; ++i) r.Skip();
  }
  readKey(CurKey);
  Eof = r.ReadBool();
  Bof = r.ReadBool();
  // Record numbers arrive within the range already.
  RangeFirst = 1;
  CurPointer = current;
  CurrentPhysical = current;
  CurPage = current != 0 ? 1 : 0;
}

void TDataCursor::ReadRecordImage(TMessageReader& r, uint8_t* record) {
  if (record == nullptr) {
    r.Skip();
    return;
  }
  // Taken in place (one per row of a read-ahead): an empty block clears the record, any other
  // length than the record's is refused before a byte of the record changes.
  size_t n = 0;
  const uint8_t* image = r.ReadBlock(n);
  if (n == 0) {
    std::memset(record, 0, RecordSize);
    return;
  }
  if (n != RecordSize) RaiseError(GetEngine(), VARURU_UNCOMPRESS);
  std::memcpy(record, image, RecordSize);
  std::memcpy(CurrentRecord.data(), image, std::min<size_t>(CurrentRecord.size(), n));
}

// ---- Requests -----------------------------------------------------------------------------------

void TDataCursor::StateRequest(uint16_t code, bool position, const std::function<void(TMessageWriter&)>& write,
                               const std::function<void(TMessageReader&)>& read,
                               const std::function<void(TMessageReader&)>& after) {
  DropRecordBlock();
  RemoteRequest(
      code,
      [&](TMessageWriter& w) {
        if (position) WritePosition(w);
        if (write) write(w);
      },
      [&](TMessageReader& r) {
        if (read) read(r);
        ReadCursorState(r);
        if (after) after(r);
      });
}

void TDataCursor::OpenRemote(bool keepSessionLocked) {
  TDataSession* session = GetSession();
  session->Lock();
  uint8_t index = NoIndex;
  try {
    DropRecordBlock();
    const auto take = [&](TMessageReader& r) {
      if (r.ReadBool()) Table->ReadRemoteHeaders();
      // A table whose headers never came cannot be read: the reply was too short.
      if (DataFile().GetFieldCount() == 0 || DataFile().GetRecordLength() == 0)
        RaiseError(GetEngine(), VARURU_UNCOMPRESS);
      if (Table->IsReadOnly()) ReadOnly = true;
      ReadOnlyAttribute = Table->HasReadOnlyAttribute();
      if (ReadOnlyAttribute) ReadOnly = true;
      ReadCursorState(r);
      index = r.ReadU8();
    };
    // A statement's result cursor is opened by the statement's reply, which holds the same.
    if (StatementCursor)
      take(session->Reply());
    else
      RemoteRequest(
          REQUEST_OPENCURSOR,
          [&](TMessageWriter& w) {
            w.WriteText(TableName);
            w.WriteBool(Exclusive);
            w.WriteBool(ReadOnly);
          },
          take);
  } catch (...) {
    session->Unlock();
    throw;
  }
  if (!keepSessionLocked) session->Unlock();
  TBusy busy(*this);
  LocaleID = DataFile().GetLocaleID();
  GetEngine()->GetSortTable(LocaleID, SortTable.data());
  StopWords.SetLocaleID(LocaleID);
  CopyFieldDefinitions();
  CurrentRecord.assign(RecordSize, 0);
  EditRecord.assign(RecordSize, 0);
  Filtered = false;
  RangeSet = false;
  SetActiveIndex(index);
  Filtered = false;  // the server keeps the view; counts come with the cursor state
}

uint16_t TDataCursor::RemoteStep(uint16_t code, uint8_t* record) {
  if (RecordBlockCode != code || RecordBlock == nullptr || RecordBlock->AtEnd()) {
    RecordBlockCode = 0;
    RemoteRequest(
        code,
        [&](TMessageWriter& w) {
          WritePosition(w);
          w.WriteU32(static_cast<uint32_t>(ReadAheadCount));
        },
        [&](TMessageReader& r) {
          if (RecordBlock == nullptr) RecordBlock = std::make_unique<TMessageReader>(GetEngine());
          // The reply is read no further by the session: the block takes it whole.
          RecordBlock->Swap(r);
        });
    RecordBlockCode = code;
  }
  TMessageReader& r = *RecordBlock;
  try {
    const uint16_t status = r.ReadU16();
    ReadCursorState(r);
    if (status == CursorOK) {
      ReadRecordImage(r, record);
    } else {
      r.Skip();
      if (record != nullptr) std::memset(record, 0, RecordSize);
    }
    return status;
  } catch (...) {
    RecordBlockCode = 0;  // a malformed block is not read again
    throw;
  }
}

void TDataCursor::RemoteSkip(int32_t n) {
  if (n == 0) return;
  DropRecordBlock();
  const bool forward = n > 0;
  // Without a current record the cursor only meets its end, as a local skip does.
  if (GetCurrentRecordID() == 0) {
    (forward ? Eof : Bof) = true;
    return;
  }
  // At the end it moves from, the cursor rests on the record a first step goes to.
  uint64_t left = (forward ? uint64_t(n) : uint64_t(-int64_t{n})) + ((forward ? Bof : Eof) ? 1 : 0);
  // Each step brings its record back: a request asks for no more than about 1 MiB of them.
  const auto most =
      static_cast<uint32_t>(std::clamp<size_t>((size_t{1} << 20) / std::max<size_t>(RecordSize, 1), 1, 1000));
  std::vector<uint8_t> record(RecordSize, 0);
  uint16_t status = CursorOK;
  while (left > 0 && status == CursorOK) {
    const auto ask = static_cast<uint32_t>(std::min<uint64_t>(left, most));
    RemoteRequest(
        forward ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD,
        [&](TMessageWriter& w) {
          WritePosition(w);
          w.WriteU32(ask);
        },
        [&](TMessageReader& r) {
          uint32_t taken = 0;
          while (taken < ask && status == CursorOK && !r.AtEnd()) {
            status = r.ReadU16();
            ReadCursorState(r);
            if (status == CursorOK)
              ReadRecordImage(r, record.data());
            else
              r.Skip();
            ++taken;
          }
          // A reply of no steps would ask again forever.
          if (taken == 0) RaiseError(GetEngine(), VARURU_UNCOMPRESS);
          left -= taken;
        });
  }
}

void TDataCursor::RemoteRequest(uint16_t code, const std::function<void(TMessageWriter&)>& write,
                                const std::function<void(TMessageReader&)>& read) {
  GetSession()->HandleRequest(code, RemoteHandle, write, read, [this](uint16_t kind) { return ServeCallback(kind); });
}

bool TDataCursor::ServeCallback(uint16_t kind) {
  TDataSession* session = GetSession();
  TMessageReader& r = session->Reply();
  switch (kind) {
    case cbFilter: {
      const TFilter* filter = nullptr;
      for (const auto& f : Filters)
        if (f->IsCallback) {
          filter = f.get();
          break;
        }
      bool passes = false;
      if (filter != nullptr) {
        std::vector<uint8_t> record(RecordSize, 0);
        ReadReply(record.data(), record.size());
        passes = filter->Passes(record.data(), r.ReadU32());
      }
      session->AnswerCallback([&](TMessageWriter& w) { w.WriteBool(passes); });
      return true;
    }
    default:
      return session->ServeEventCallback(kind, TDataSession::EventsOf(this));
  }
}

// ---- Editing ------------------------------------------------------------------------------------

bool TDataCursor::SendsRemoteBlob(const TOpenBlob& blob, const std::vector<uint8_t>& image) {
  // Only the BLOBs the record's image names: one emptied to a null field, or one of another
  // record, is none of this record's, and the server refuses a reference no field holds.
  const TFieldDefinition* def = blob.Buffer->Field;
  return blob.Buffer->Modified && def != nullptr && uint32_t{def->Offset} + 5 <= image.size() &&
         GetI32(image.data() + def->Offset + 1) == -static_cast<int64_t>(blob.ServerHandle);
}

void TDataCursor::WriteRemoteBlobs(TMessageWriter& w, const std::vector<uint8_t>& image) {
  uint32_t count = 0;
  for (const TOpenBlob& blob : OpenBlobs)
    if (SendsRemoteBlob(blob, image)) ++count;
  w.WriteU32(count);
  for (const TOpenBlob& blob : OpenBlobs) {
    if (!SendsRemoteBlob(blob, image)) continue;
    w.WriteU32(blob.ServerHandle);
    w.WriteBool(blob.Internal);
    w.WriteU32(static_cast<uint32_t>(blob.Buffer->Data.size()));
    if (!blob.Buffer->Data.empty()) w.Write(blob.Buffer->Data.data(), blob.Buffer->Data.size());
  }
}

TMD5Digest TDataCursor::ServerWrittenHash(std::vector<uint8_t> image) const {
  // The server writes each sent BLOB into its buffer before the modify, which sets the field's
  // flag from the BLOB's size; the rest of the image it stores as it came.
  for (const TOpenBlob& blob : OpenBlobs)
    if (SendsRemoteBlob(blob, image)) image[blob.Buffer->Field->Offset] = blob.Buffer->Data.empty() ? 0 : 1;
  return CalcRecordHash(image.data());
}

std::vector<uint8_t> TDataCursor::ServerImage(const uint8_t* record) const {
  std::vector<uint8_t> image(record, record + RecordSize);
  // Open BLOBs go by the server's references, which the server knows its buffers by.
  for (const TOpenBlob& blob : OpenBlobs) {
    const TFieldDefinition* def = blob.Buffer->Field;
    if (def == nullptr || uint32_t{def->Offset} + 5 > RecordSize) continue;
    uint8_t* f = image.data() + def->Offset;
    if (GetI32(f + 1) == blob.Handle) PutI32(f + 1, static_cast<int32_t>(-static_cast<int64_t>(blob.ServerHandle)));
  }
  return image;
}

void TDataCursor::ForgetRemoteLock() {
  const uint32_t record = GetCurrentRecordID();
  if (GetSession()->GetLockProtocol() == lpPessimistic && record != 0 && Table->IsRecordLocked(record))
    UnlockRecord(record, true);
}

// ---- Searching ----------------------------------------------------------------------------------

bool TDataCursor::RemoteSearch(uint16_t code, const std::function<void(TMessageWriter&)>& write, uint8_t* recordOut) {
  bool found = false;
  StateRequest(
      code, true,
      [&](TMessageWriter& w) {
        write(w);
        w.WriteBool(recordOut != nullptr);
      },
      [&](TMessageReader& r) { found = r.ReadBool(); },
      [&](TMessageReader& r) {
        if (recordOut != nullptr) ReadRecordImage(r, recordOut);
      });
  return found;
}

bool TDataCursor::RemoteFind(const uint8_t* key, int32_t fieldCount, bool nearest, uint16_t partialLength,
                             uint8_t* recordOut) {
  return RemoteSearch(
      REQUEST_FIND,
      [&](TMessageWriter& w) {
        w.Write(key, GetKeySize());
        w.WriteI32(fieldCount);
        w.WriteBool(nearest);
        w.WriteU16(partialLength);
      },
      recordOut);
}

// ---- Filters ------------------------------------------------------------------------------------

namespace {

std::vector<uint8_t> ExprFilterStream(const TExpToken* tree) {
  std::vector<uint8_t> stream;
  WriteExpTree(tree, stream);
  return stream;
}

// The blocks of 720 after the cursor's handle.
void WriteExprFilter(TMessageWriter& w, const std::vector<uint8_t>& stream, bool ownsTree,
                     const TCursorFilterOptions& o) {
  w.WriteU32(static_cast<uint32_t>(stream.size()));
  w.Write(stream.data(), stream.size());
  w.WriteBool(ownsTree);
  w.WriteBool(o.EvaluateAfterOthers);
  w.WriteBool(o.UseThreshold);
  w.WriteBool(o.Estimate);
}

}  // namespace

uint32_t TDataCursor::AddRemoteFilter(std::unique_ptr<TFilter> filter, TExpToken* tree, bool ownsTree) {
  if (tree != nullptr) filter->SetTree(tree, ownsTree);
  const TCursorFilterOptions& o = filter->Options;
  if (filter->IsCallback) {
    RemoteRequest(
        REQUEST_ADDCALLBACKFILTER,
        [&](TMessageWriter& w) {
          w.WriteBool(o.EvaluateAfterOthers);
          w.WriteBool(o.UseThreshold);
          w.WriteBool(o.Estimate);
        },
        [&](TMessageReader& r) { filter->ServerHandle = r.ReadU32(); });
  } else {
    const std::vector<uint8_t> stream = ExprFilterStream(tree);
    RemoteRequest(
        REQUEST_ADDEXPRFILTER, [&](TMessageWriter& w) { WriteExprFilter(w, stream, ownsTree, o); },
        [&](TMessageReader& r) {
          filter->ServerHandle = r.ReadU32();
          filter->Level = r.ReadU8();
        });
  }
  return InsertFilter(std::move(filter));
}

void TDataCursor::FilterRequest(uint16_t code, uint32_t handle) {
  ServerFilterRequest(code, handle == 0 ? 0 : FindFilter(handle).ServerHandle);
}

void TDataCursor::ServerFilterRequest(uint16_t code, uint32_t serverHandle) {
  StateRequest(code, true, [&](TMessageWriter& w) { w.WriteU32(serverHandle); });
}

void TDataCursor::ReplaceRemoteFilter(TFilter& filter, TExpToken* tree, bool ownsTree) {
  const std::vector<uint8_t> stream = ExprFilterStream(tree);
  uint32_t added = 0;
  uint8_t level = 0;
  RemoteRequest(
      REQUEST_ADDEXPRFILTER, [&](TMessageWriter& w) { WriteExprFilter(w, stream, ownsTree, filter.Options); },
      [&](TMessageReader& r) {
        added = r.ReadU32();
        level = r.ReadU8();
      });
  try {
    if (filter.Active) ServerFilterRequest(REQUEST_ACTIVATEFILTER, added);
    ServerFilterRequest(REQUEST_DROPFILTER, filter.ServerHandle);
  } catch (...) {
    // The server keeps the old filter as it was: the new one goes again.
    try {
      ServerFilterRequest(REQUEST_DROPFILTER, added);
    } catch (...) {
      // The first failure is the one reported; a lost connection drops both anyway.
    }
    throw;
  }
  filter.SetTree(tree, ownsTree);
  filter.IsCallback = false;
  filter.ServerHandle = added;
  filter.Level = level;
}

// ---- Whole-table operations -------------------------------------------------------------------

void TDataCursor::WriteTableSettings(TMessageWriter& w, const TTableCreateInfo& info, uint32_t lastAutoInc) {
  w.WriteU32(info.LocaleID);
  w.WriteU16(info.UserMajorVersion);
  w.WriteU16(info.UserMinorVersion);
  w.WriteBool(info.Encrypted);
  w.WriteText(info.Password);
  w.WriteText(info.Description);
  w.WriteU32(info.IndexPageSize);
  w.WriteU32(info.BlobBlockSize);
  w.WriteU32(lastAutoInc);
}

void TDataCursor::WriteTextParams(TMessageWriter& w, const std::vector<std::string>* stopWords, const TCharSet& spaces,
                                  const TCharSet& includes) {
  // A character set travels as the text of its members.
  auto members = [](const TCharSet& set) {
    std::string text;
    for (int c = 0; c < 256; ++c)
      if (CharInSet(set, static_cast<unsigned char>(c))) text.push_back(static_cast<char>(c));
    return text;
  };
  w.WriteU32(stopWords != nullptr ? static_cast<uint32_t>(stopWords->size()) : UINT32_MAX);
  if (stopWords != nullptr)
    for (const std::string& word : *stopWords) w.WriteText(word);
  w.WriteText(members(spaces));
  w.WriteText(members(includes));
}

void TDataCursor::WriteDefinitions(TMessageWriter& w, const TTableCreateInfo& info) {
  uint8_t image[768];
  w.WriteU16(static_cast<uint16_t>(info.Fields.size()));
  for (const TFieldDefinition& def : info.Fields) {
    def.SaveImage(image);
    w.Write(image, sizeof image);
  }
  w.WriteU8(info.SecondaryIndexCount);
  for (size_t n = 0; n <= info.SecondaryIndexCount; ++n) {
    const TIndexDefinition def = n < info.Indexes.size() ? info.Indexes[n] : TIndexDefinition::DefaultPrimary();
    def.SaveImage(image);
    w.Write(image, sizeof image);
  }
  info.TextIndex.SaveImage(image);
  w.Write(image, sizeof image);
}

void TDataCursor::SendCreateTable(const TTableCreateInfo& info, const std::vector<std::string>& stopWords,
                                  const TCharSet& spaces, const TCharSet& includes, bool overwrite) {
  RemoteRequest(REQUEST_CREATETABLE, [&](TMessageWriter& w) {
    w.WriteText(TableName);
    w.WriteBool(Temporary);
    WriteTableSettings(w, info, info.LastAutoInc);
    WriteTextParams(w, &stopWords, spaces, includes);
    w.WriteBool(overwrite);
    WriteDefinitions(w, info);
  });
}

void TDataCursor::SendAlterTable(const TTableCreateInfo& info, int32_t lastAutoInc,
                                 const std::vector<std::string>* stopWords, const TCharSet& spaces,
                                 const TCharSet& includes, bool noBackup, bool progressWanted, bool dataLostWanted) {
  RemoteRequest(REQUEST_ALTERTABLE, [&](TMessageWriter& w) {
    w.WriteText(TableName);
    WriteTableSettings(w, info, static_cast<uint32_t>(lastAutoInc));
    WriteTextParams(w, stopWords, spaces, includes);
    w.WriteBool(noBackup);
    w.WriteBool(progressWanted);
    w.WriteBool(dataLostWanted);
    WriteDefinitions(w, info);
  });
}

void TDataCursor::RemoteIndexChange(uint16_t code, const std::function<void(TMessageWriter&)>& write,
                                    const std::function<void()>& adopt) {
  StateRequest(code, true, write, [&](TMessageReader&) {
    RangeSet = false;
    adopt();
  });
}

// ---- Text-index parameters, import and export -------------------------------------------------

void TDataCursor::ReadTextParams(TMessageReader& r) {
  // A character set travels as the text of its members.
  auto members = [](const std::string& text) {
    TCharSet set{};
    for (const char c : text) {
      const auto u = static_cast<unsigned char>(c);
      set[u >> 3] = static_cast<uint8_t>(set[u >> 3] | (1u << (u & 7)));
    }
    return set;
  };
  // Each word is a block of the reply: a count beyond them ends in 15002 at the first missing one.
  std::vector<std::string> words;
  const uint32_t count = r.ReadU32();
  for (uint32_t i = 0; i < count; ++i) words.push_back(r.ReadText());
  const TCharSet spaces = members(r.ReadText());
  const TCharSet includes = members(r.ReadText());
  StopWords.Clear();
  StopWords.SetLocaleID(LocaleID);
  for (const std::string& word : words) StopWords.Add(word);
  SpaceChars = spaces;
  IncludeChars = includes;
}

void TDataCursor::WriteExchangeRequest(TMessageWriter& w, const std::string& fileName, char delimiter,
                                       const std::vector<const TFieldDefinition*>& fields,
                                       const std::string& dateFormat, const std::string& timeFormat,
                                       char decimalSeparator, bool withHeaders, bool progressWanted) {
  w.WriteText(fileName);
  w.WriteU8(static_cast<uint8_t>(delimiter));
  w.WriteU16(static_cast<uint16_t>(fields.size()));
  uint8_t image[768];
  for (const TFieldDefinition* def : fields) {
    def->SaveImage(image);
    w.Write(image, sizeof image);
  }
  w.WriteText(dateFormat);
  w.WriteText(timeFormat);
  w.WriteU8(static_cast<uint8_t>(decimalSeparator));
  w.WriteBool(withHeaders);
  w.WriteBool(progressWanted);
}

// ---- Record blocks ------------------------------------------------------------------------------

uint16_t TDataCursor::RemoteReadBlock(uint16_t code, const std::function<void(TMessageWriter&)>& write,
                                      uint32_t& count, uint8_t* records, uint8_t* keys) {
  const uint32_t slots = count;
  uint16_t status = CursorOK;
  StateRequest(
      code, false,
      [&](TMessageWriter& w) {
        if (write) write(w);
        w.WriteU32(slots);
      },
      [&](TMessageReader& r) { status = r.ReadU16(); },
      [&](TMessageReader& r) {
        const uint32_t filled = r.ReadU32();
        // The slots are the caller's: a reply naming more than were asked for is malformed.
        if (filled > slots) RaiseError(GetEngine(), VARURU_UNCOMPRESS);
        ReadReply(records, size_t{slots} * RecordSize);
        ReadReply(keys, size_t{slots} * GetKeySize());
        count = filled;
      });
  return status;
}

void TDataCursor::RemoteWriteBlock(uint16_t code, uint32_t& count, const uint8_t* fieldData, uint8_t* record,
                                   uint8_t* key) {
  count = 0;
  StateRequest(
      code, false,
      [&](TMessageWriter& w) {
        w.Write(record, RecordSize);
        w.Write(key, GetKeySize());
        const uint8_t* p = fieldData;
        for (uint16_t n = 1; n <= GetFieldCount(); ++n) {
          const TFieldDefinition& def = GetCursorFieldDefinition(n);
          if (def.DataType != dtBlob) {
            w.Write(p, size_t{def.DataSize} + 1);
            p += 1 + def.DataSize;
            continue;
          }
          // The descriptor's address is this process's own: the server gets the bytes instead.
          const uint32_t length = GetU32(p + 1);
          const uint8_t* bytes = nullptr;
          std::memcpy(&bytes, p + 5, sizeof bytes);
          uint8_t descriptor[9] = {p[0]};
          PutU32(descriptor + 1, length);
          w.Write(descriptor, sizeof descriptor);
          w.Write(bytes, length);
          p += BlobDescriptorSize;
        }
      },
      {},
      [&](TMessageReader& r) {
        const uint32_t done = r.ReadU32();
        if (done > 1) RaiseError(GetEngine(), VARURU_UNCOMPRESS);
        ReadReply(record, RecordSize);
        ReadReply(key, GetKeySize());
        count = done;
      });
}
