// Feeds arbitrary bytes to the table files as they are opened, validated, repaired and read:
// the 512-byte headers, field and index definitions, index page images and BLOB blocks.
//
// Input: byte 0 picks the target, byte 1 the page or block size and the encryption, then
//   targets 0-2  a sound data, index or BLOB file with the rest applied as damage: triples of
//                (u16 offset, u8 value) written into it, the last odd byte (if any) cutting the
//                file at a point in proportion;
//   targets 3-5  the rest as a whole data, index or BLOB file;
//   target 6     the rest as one index page image for an index shape taken from its first bytes;
//   target 7     the rest as one BLOB block image, then reads at offsets from its first bytes.
// Engine errors are the expected outcome of damage; anything else (a crash, a sanitizer
// report, another exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/BlobFile.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataFile.h"
#include "engine/core/DataTypes.h"
#include "engine/core/IndexFile.h"
#include "engine/core/IndexPage.h"
#include "engine/core/tests/FakeTableFile.h"

namespace {

using fakes::TFakeCursor;
using fakes::TFakeTable;

TDataEngine& Engine() {
  static TDataEngine* engine = [] {
    auto* e = new TDataEngine;
    e->StartEngine();
    return e;
  }();
  return *engine;
}

const char* const Names[3] = {"Memory/fuzz.dat", "Memory/fuzz.idx", "Memory/fuzz.blb"};

TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint16_t size, uint16_t offset,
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

// Code INTEGER, Name STRING(20), Notes memo: a record length of 64.
const std::vector<TFieldDefinition>& Fields() {
  static const std::vector<TFieldDefinition> fields = {
      Field(1, "Code", dtInteger, 0, 25), Field(2, "Name", dtString, 20, 30), Field(3, "Notes", dtBlob, 0, 52, stMemo)};
  return fields;
}

void SetUpTable(TFakeTable& table, uint8_t settings) {
  table.IndexPageSize = 1024u << ((settings & 3) % 3);
  table.BlobBlockSize = 64u + 8u * ((settings >> 2) % 8);
  table.Encrypted = (settings & 0x80) != 0;
  table.Fields = [](uint16_t number) -> const TFieldDefinition* {
    for (const TFieldDefinition& f : Fields())
      if (f.FieldNo == number) return &f;
    return nullptr;
  };
}

std::vector<uint8_t> ReadWhole(TEngineFile& f) {
  std::vector<uint8_t> bytes(f.GetSize());
  if (!bytes.empty()) f.ReadAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

void WriteMemoryFile(const char* name, const uint8_t* data, size_t size) {
  TEngineFile f(&Engine());
  f.InMemory = true;
  f.FileName = name;
  f.CreateFile();
  if (size > 0) f.Write(data, static_cast<uint32_t>(size));
}

// Sound files of a small table with these settings: three records, a compressed index page, a
// two-block BLOB. Made through the file classes themselves.
std::vector<uint8_t> SoundFile(int kind, uint8_t settings) {
  TFakeTable table;
  SetUpTable(table, settings);
  TFakeCursor cursor;
  std::vector<uint8_t> image;
  if (kind == 0) {
    TDataFile f(&Engine(), &table);
    f.InMemory = true;
    f.FileName = Names[0];
    f.CreateFile();
    f.SetTableInfo(0, 1, 0, table.Encrypted, TMD5Digest{}, "fuzz", table.IndexPageSize, table.BlobBlockSize, 0);
    f.BuildHeader(Fields());
    for (uint32_t i = 1; i <= 3; ++i) {
      TBuffer* b = nullptr;
      f.GetBuffer(&cursor, 0, b, 0, false, i);
      auto* r = static_cast<TRecord*>(b);
      r->SetRecordID(f.IncLastRecordID());
      r->Data()[25] = 1;
      PutU32(r->Data() + 26, i);
      r->SetRecordHash(r->CalcRecordHash());
      f.ReleaseBuffer(b);
    }
    f.FlushBuffers();
    f.WriteHeader(false);
    f.WriteFieldDefinitions();
    image = ReadWhole(f);
  } else if (kind == 1) {
    TIndexFile f(&Engine(), &table);
    f.InMemory = true;
    f.FileName = Names[1];
    f.CreateFile();
    f.ValidatePrimaryIndex(TIndexDefinition::DefaultPrimary());
    TIndexDefinition byName;
    byName.Name = "ByName";
    byName.KeyFieldCount = 1;
    byName.FieldNumbers[0] = 2;
    byName.Compression = 3;
    byName.KeySize = static_cast<uint16_t>(f.ComputeKeySize(byName));
    f.ValidateSecondaryIndex(byName);
    f.SetIndexDefinition(TextIndexSlot, TIndexDefinition::TextIndex());
    TBuffer* b = nullptr;
    f.GetBuffer(&cursor, 1, b, 0, false, 1);
    auto* p = static_cast<TPage*>(b);
    p->SetPageType(ptRootLeaf);
    for (uint32_t i = 0; i < 12; ++i) {
      std::vector<uint8_t> key(p->KeySize, 0);
      key[0] = 1;
      std::memcpy(key.data() + 1, "Machine", 7);
      key[8] = static_cast<uint8_t>('0' + i);
      PutU32(key.data() + p->KeySize - 4, i + 1);
      uint32_t at = i;
      p->InsertEntry(key.data(), at);
      p->SetEntryPointer(at, i + 1);
      p->UpdatePackedSize(at, true);
    }
    f.ReleaseBuffer(b);
    f.SetRootPage(1, 1);
    f.FlushBuffers();
    f.WriteHeader(false);
    f.WriteIndexDefinitions(true);
    image = ReadWhole(f);
  } else {
    TBlobFile f(&Engine(), &table);
    f.InMemory = true;
    f.FileName = Names[2];
    f.CreateFile();
    for (uint32_t i = 1; i <= 2; ++i) {
      TBuffer* b = nullptr;
      f.GetBuffer(&cursor, 0, b, 0, false, i);
      auto* block = static_cast<TBlock*>(b);
      std::vector<uint8_t> bytes(f.GetBlockDataSize(), static_cast<uint8_t>('a' + i));
      block->WriteData(0, static_cast<uint32_t>(bytes.size()), bytes.data());
      block->SetPriorBlock(i - 1);
      block->SetNextBlock(i == 1 ? 2 : 0);
      block->SetBlobID(1);
      f.ReleaseBuffer(b);
    }
    f.FlushBuffers();
    f.WriteHeader(false);
    image = ReadWhole(f);
  }
  Engine().DeleteFile(Names[kind], true);
  return image;
}

template <typename Call>
void Guarded(Call call) {
  try {
    call();
  } catch (const EVARURUEngineError&) {
  }
}

// Opens the file of this kind, validates it (repairing what validation refuses) and reads a few
// of its units.
void Exercise(int kind, TFakeTable& table, uint8_t arg) {
  TFakeCursor cursor;
  auto check = [&](TTableFile& f) {
    try {
      f.ValidateHeader();
    } catch (const EVARURUEngineError&) {
      f.VerifyHeader(&cursor, false);
    }
  };
  if (kind == 0) {
    TDataFile f(&Engine(), &table);
    f.InMemory = true;
    f.FileName = Names[0];
    Guarded([&] {
      f.OpenFile();
      check(f);
      for (uint32_t n = 1; n <= std::min<uint32_t>(f.GetBufferCount(), 4); ++n) {
        TBuffer* b = nullptr;
        f.GetBuffer(&cursor, 0, b, 1, true, n);
        auto* r = static_cast<TRecord*>(b);
        r->CalcRecordHash();
        r->GetNextFree();
        f.ReleaseBuffer(b);
      }
    });
  } else if (kind == 1) {
    TIndexFile f(&Engine(), &table);
    f.InMemory = true;
    f.FileName = Names[1];
    Guarded([&] {
      f.OpenFile();
      check(f);
      for (uint32_t n = 1; n <= std::min<uint32_t>(f.GetBufferCount(), 2); ++n) {
        TBuffer* b = nullptr;
        f.GetBuffer(&cursor, arg % 33, b, 0, false, n);
        auto* p = static_cast<TPage*>(b);
        for (uint32_t i = 1; i <= p->GetKeyCount(); ++i) p->GetEntryPointer(i);
        p->GetTotalKeyCount();
        p->Modified = true;  // written back below: packing what was unpacked
        f.ReleaseBuffer(b);
      }
      f.FlushBuffers();
    });
  } else {
    TBlobFile f(&Engine(), &table);
    f.InMemory = true;
    f.FileName = Names[2];
    Guarded([&] {
      f.OpenFile();
      check(f);
      uint32_t n = f.GetBufferCount() >= 1 ? 1 : 0;
      for (int steps = 0; n != 0 && n <= f.GetBufferCount() && steps < 4; ++steps) {
        TBuffer* b = nullptr;
        f.GetBuffer(&cursor, 0, b, 0, false, n);
        auto* block = static_cast<TBlock*>(b);
        std::vector<uint8_t> out(f.GetBlockDataSize());
        block->ReadData(0, static_cast<uint32_t>(out.size()), out.data());
        n = block->GetNextBlock();
        f.ReleaseBuffer(b);
      }
    });
  }
  Engine().DeleteFile(Names[kind], true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t target = data[0] % 8;
  const uint8_t settings = data[1];
  const uint8_t* rest = data + 2;
  const size_t count = size - 2;
  TFakeTable table;
  SetUpTable(table, settings);

  if (target <= 2) {
    static std::vector<uint8_t> sound[3][256];
    std::vector<uint8_t>& base = sound[target][settings & 0x9F];
    if (base.empty()) base = SoundFile(target, settings & 0x9F);
    std::vector<uint8_t> image = base;
    size_t i = 0;
    for (; i + 3 <= count; i += 3) image[GetU16(rest + i) % image.size()] = rest[i + 2];
    if (i < count) image.resize(image.size() * rest[i] / 256);
    WriteMemoryFile(Names[target], image.data(), image.size());
    Exercise(target, table, settings);
  } else if (target <= 5) {
    WriteMemoryFile(Names[target - 3], rest, count);
    Exercise(target - 3, table, settings);
  } else if (target == 6) {
    if (count < 4) return 0;
    TIndexFile f(&Engine(), &table);
    TIndexDefinition* d = f.GetIndexDefinitionPtr(1);
    d->KeySize = static_cast<uint16_t>(GetU16(rest) % 600);
    d->Unique = rest[2] & 1;
    d->Compression = rest[2] >> 1;
    d->NoKeyStatistics = rest[3] & 1;
    std::vector<uint8_t> image(table.IndexPageSize, 0);
    std::memcpy(image.data(), rest + 4, std::min<size_t>(count - 4, image.size()));
    std::unique_ptr<TBuffer> b = f.NewBuffer(1);
    Guarded([&] {
      b->LoadImage(image.data(), image.size());
      auto* p = static_cast<TPage*>(b.get());
      p->GetTotalKeyCount();
      p->IsOverfull();
      std::vector<uint8_t> again(image.size());
      p->SaveImage(again.data(), again.size());
      b->LoadImage(again.data(), again.size());
    });
    f.DisposeBuffer(b);
  } else {
    if (count < 4) return 0;
    TBlobFile f(&Engine(), &table);
    std::vector<uint8_t> image(table.BlobBlockSize, 0);
    std::memcpy(image.data(), rest + 4, std::min<size_t>(count - 4, image.size()));
    std::unique_ptr<TBuffer> b = f.NewBuffer(0);
    Guarded([&] {
      b->LoadImage(image.data(), image.size());
      auto* block = static_cast<TBlock*>(b.get());
      std::vector<uint8_t> out(f.GetBlockDataSize() + 16);
      block->ReadData(rest[0], rest[1], out.data());
      block->WriteData(rest[2], rest[3], out.data());
      block->ReadData(0, f.GetBlockDataSize(), out.data());
    });
    f.DisposeBuffer(b);
  }
  return 0;
}
