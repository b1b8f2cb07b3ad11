// Helpers of the shared-table tests: a small table layout, its creation through a directory,
// records written and read through the data file the way a cursor does (inside the table's
// brackets, the header written at the end of the write), and a servant process that works on
// a table at the parent's orders.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataTable.h"
#include "engine/tables/tests/TablesTestSupport.h"
#include "platform/os/tests/TestSupport.h"

namespace datatabletest {

inline TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint16_t size, uint16_t offset,
                              uint8_t subType = 0) {
  TFieldDefinition d;
  d.FieldNo = number;
  d.Name = name;
  d.DataType = type;
  d.SubType = subType;
  d.Size = size;
  d.Offset = offset;
  SetFieldDataSize(d);
  return d;
}

// Code INTEGER (flag at 25), Name STRING(20) (flag at 30) and, with blob, Notes memo (flag at
// 52): a record length of 56 or 64.
inline TTableCreateInfo Layout(bool blob, const std::string& password = {}) {
  TTableCreateInfo info;
  info.Fields = {Field(1, "Code", dtInteger, 0, 25), Field(2, "Name", dtString, 20, 30)};
  if (blob) info.Fields.push_back(Field(3, "Notes", dtBlob, 0, 52, stMemo));
  TIndexDefinition byName;
  byName.Name = "ByName";
  byName.KeyFieldCount = 1;
  byName.FieldNumbers[0] = 2;
  byName.KeySize = 21 + 1 + 4;
  info.Indexes = {TIndexDefinition::DefaultPrimary(), byName};
  info.Description = "Daily reports";
  info.IndexPageSize = 1024;
  info.BlobBlockSize = 64;
  info.Encrypted = !password.empty();
  info.Password = password;
  return info;
}

// Creates the table through the directory (made exclusive, closed again at the end).
inline void CreateTable(TDataDirectory* d, const std::string& name, bool blob, const std::string& password = {}) {
  d->CreateTable(name, [&](TDirectoryTable& t) { static_cast<TDataTable&>(t).CreateTable(Layout(blob, password)); });
}

inline TDataTable* OpenTable(TDataDirectory* d, const std::string& name, bool exclusive = false) {
  return static_cast<TDataTable*>(d->OpenTable(name, exclusive, false, false, 0));
}

inline void CloseTable(TDataDirectory* d, TDataTable* t, bool discard = false) {
  TDirectoryTable* table = t;
  d->CloseTable(table, discard, false, false);
}

// Appends a record in memory (the caller brackets and flushes); its number.
inline uint32_t AddRecord(TDataTable& t, int32_t code, const std::string& name = "Machine") {
  TDataFile& data = t.GetDataFile();
  TBuffer* b = nullptr;
  data.GetBuffer(nullptr, 0, b, 0, false, data.GetBufferCount() + 1);
  auto* r = static_cast<TRecord*>(b);
  r->SetRecordID(data.IncLastRecordID());
  r->Data()[25] = 1;
  PutI32(r->Data() + 26, code);
  r->Data()[30] = 1;
  std::memcpy(r->Data() + 31, name.data(), std::min<size_t>(name.size(), 20));
  r->SetRecordHash(r->CalcRecordHash());
  data.IncRecordCount();
  const uint32_t number = r->BufferNo;
  data.ReleaseBuffer(b);
  return number;
}

// A record's Code changed in memory.
inline void SetCode(TDataTable& t, uint32_t record, int32_t code) {
  TBuffer* b = nullptr;
  t.GetDataFile().GetBuffer(nullptr, 0, b, 0, false, record);
  PutI32(b->Data() + 26, code);
  b->Modified = true;
  t.GetDataFile().ReleaseBuffer(b);
}

inline int32_t GetCode(TDataTable& t, uint32_t record) {
  TBuffer* b = nullptr;
  t.GetDataFile().GetBuffer(nullptr, 0, b, 0, false, record);
  const int32_t code = GetI32(b->Data() + 26);
  t.GetDataFile().ReleaseBuffer(b);
  return code;
}

// What a cursor's insert does: the records appended inside the write bracket, the data header
// written (its change counter raised) at the end.
inline void InsertRecords(TDataTable& t, const std::vector<int32_t>& codes) {
  t.BeginWrite();
  try {
    for (int32_t c : codes) AddRecord(t, c);
    t.FlushBuffers(false, true, false, false, false);
  } catch (...) {
    t.EndWrite();
    throw;
  }
  t.EndWrite();
}

inline bool FileThere(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline uint64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// ---- A table in another process ----

// Orders a servant follows: the operation in the high byte, its argument in the low 24 bits.
enum TOrder : uint32_t {
  oEnd = 0,
  oBeginWrite,
  oEndWrite,
  oInsert,         // argument: the Code of one new record (written inside a bracket of its own)
  oLockRecord,
  oUnlockRecord,
  oLockTable,
  oUnlockTable,
  oLockSemaphore,  // answers 1 or 0
  oUnlockSemaphore,
  oStartTransaction,
  oCommit,
  oRollback,
  oBeginRead,      // answers 1 when the headers were re-read
  oEndRead,
  oRecordCount,
  oGetCode,        // argument: the record number
  oAddRecord,      // argument: a Code; appended in memory inside the caller's bracket, then flushed
};

inline uint32_t Order(TOrder o, uint32_t argument = 0) { return uint32_t{o} << 24 | (argument & 0xFFFFFF); }

// What an order failed with: the engine code with the top bit set.
inline constexpr uint32_t Failed = 0x80000000u;

// The child side: an engine, session and directory of its own on path, with the table open,
// following the parent's orders until oEnd (or a silent parent). Each answer is the order's
// value, or Failed | the engine code it raised.
inline void TableServant(ostest::Child& parent, const std::string& path, const std::string& table) {
  TDataEngine engine;
  tablestest::StartQuickEngine(engine);
  TDataSession session(&engine);
  session.SetLockRetryCount(2);
  session.SetLockWaitTime(1);
  TDataDirectory* d = session.OpenDataDirectory("Work", path);
  tablestest::QuickLockFile(d);
  TDataTable* t = OpenTable(d, table);
  for (;;) {
    const uint32_t order = parent.Receive().value_or(0);
    const auto op = static_cast<TOrder>(order >> 24);
    const uint32_t argument = order & 0xFFFFFF;
    if (op == oEnd) return;
    uint32_t answer = 0;
    try {
      switch (op) {
        case oBeginWrite: answer = t->BeginWrite(); break;
        case oEndWrite: t->EndWrite(); break;
        case oInsert: InsertRecords(*t, {static_cast<int32_t>(argument)}); break;
        case oLockRecord:
          answer = t->LockRecord(argument);
          t->EndRead();  // as a cursor does once it holds the record
          break;
        case oUnlockRecord: t->UnlockRecord(argument); break;
        case oLockTable: answer = t->LockTable(); break;
        case oUnlockTable: t->UnlockTable(); break;
        case oLockSemaphore: answer = t->LockSemaphore(argument); break;
        case oUnlockSemaphore: answer = t->UnlockSemaphore(argument); break;
        case oStartTransaction: d->StartTransaction(); break;
        case oCommit: d->CommitTransaction(false, true); break;
        case oRollback: d->RollbackTransaction(); break;
        case oBeginRead: answer = t->BeginRead(); break;
        case oEndRead: t->EndRead(); break;
        case oRecordCount: answer = t->GetRecordCount(); break;
        case oGetCode: answer = static_cast<uint32_t>(GetCode(*t, argument)); break;
        case oAddRecord:
          AddRecord(*t, static_cast<int32_t>(argument));
          t->FlushBuffers(false, true, false, false, false);
          break;
        default: break;
      }
    } catch (const EVARURUEngineError& e) {
      answer = Failed | e.ErrorCode;
    }
    parent.Send(answer);
  }
}

// The parent side: sends one order and waits (bounded) for its answer; Failed | 0xFFFF when
// none came.
inline uint32_t Ask(ostest::Child& servant, TOrder o, uint32_t argument = 0) {
  servant.Send(Order(o, argument));
  return servant.Receive().value_or(Failed | 0xFFFF);
}

}  // namespace datatabletest
