// TDataCursor: the table stream, the records a cursor sees and the description of its fields
// in one block of bytes. The table component saves and loads it, and the server sends it for
// requests 580 and 590; it carries no indexes, no table settings and no record count.
//
// Block (little-endian, no padding):
//   OFFSET SIZE FIELD
//        0   16 signature digest: MD5 of the writing engine's signature (a reader accepts its
//               own and that of "WCOKGL_RUA")
//       16    8 i64 engine version of the writer (40500)
//       24    2 u16 field count, at most 1024
//       26    . field descriptors, in the writing cursor's field order:
//                 1  data type (3 = BLOB)
//                 2  u16 stored size of the field (1 byte when the version is below 40200)
//                 1  decimals
//                 1  name length L, then L bytes of name
//        .    . records until the end of the block, each field in descriptor order:
//                 1  has-value flag: 1 a value follows; anything else null, nothing follows
//                 .  non-BLOB: the stored value, exactly the descriptor's size
//                    BLOB: u32 length n, then the n bytes of its contents (uncompressed)
// A record has no header and no length: only walking the fields finds its end. A block with
// no field descriptors has no records either (a byte after them is refused, or the load would
// append default records without end), a non-BLOB descriptor is at most 513 bytes (the value
// buffer), and a BLOB value may only go into a BLOB field.
//
// A load is not a transaction: records appended before a failure stay.
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/expr/ValueConversion.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/ExchangeSupport.h"

namespace {

constexpr int64_t StreamVersion = 40500;
constexpr int64_t WideSizeVersion = 40200;  // from this version on a descriptor's size is 2 bytes
constexpr uint16_t MaxStreamFields = 1024;
constexpr size_t SaveValueBufferSize = 4097;
constexpr size_t LoadValueBufferSize = 513;

// One descriptor of a block being loaded, with the cursor field it goes to.
struct TStreamField {
  uint8_t DataType = 0;
  uint16_t Size = 0;
  uint8_t Decimals = 0;
  uint16_t Field = 0;  // cursor field number
};

// Appends to a block that may not pass the i32 size the callers carry it in.
class TStreamWriter {
 public:
  TStreamWriter(std::vector<uint8_t>& data, const std::function<void()>& tooLarge) : Data(data), TooLarge(tooLarge) {}
  uint8_t* Grow(size_t count) {
    if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - Data.size()) TooLarge();
    const size_t at = Data.size();
    Data.resize(at + count);
    return Data.data() + at;
  }
  void PutU8(uint8_t v) { *Grow(1) = v; }
  void PutU16(uint16_t v) { ::PutU16(Grow(2), v); }
  void PutU32(uint32_t v) { ::PutU32(Grow(4), v); }
  void PutBytes(const void* p, size_t n) {
    if (n > 0) std::memcpy(Grow(n), p, n);
  }

 private:
  std::vector<uint8_t>& Data;             // the block, the caller's
  const std::function<void()>& TooLarge;  // raises
};

}  // namespace

// ---- Shared by the exchange units -------------------------------------------------------------

uint16_t TDataCursor::FieldNumberByName(std::string_view name) const {
  const TFieldDefinition& def = FindField(name);
  for (size_t i = 0; i < Fields.size(); ++i)
    if (&Fields[i].Def == &def) return static_cast<uint16_t>(i + 1);
  RaiseCursorError(VARURU_OUTOFRANGE, name);
}

void TDataCursor::RaiseExchangeError(uint16_t code, std::string_view detail, std::string_view field) const {
  RaiseError(GetEngine(), code, {}, {}, GetDatabaseName(), TableName, field, {}, detail);
}

void TDataCursor::StepProgress(uint16_t percent, uint16_t& last) {
  if (uint32_t{last} + GetProgressPercent() <= percent) {
    DoProgress(percent);
    last = percent;
  }
}

// ---- Save -------------------------------------------------------------------------------------

void TDataCursor::SaveToStream(std::vector<uint8_t>& data, bool progressWanted) {
  data.clear();
  RequireOpen();
  if (IsRemote()) {
    StateRequest(REQUEST_SAVETOSTREAM, true, [&](TMessageWriter& w) { w.WriteBool(progressWanted); },
                 [&](TMessageReader& r) {
                   // The image's block is within the reply: its size is trusted only when both agree.
                   const uint32_t size = r.ReadU32();
                   std::string image = r.ReadText();
                   if (image.size() != size) RaiseError(GetEngine(), VARURU_UNCOMPRESS);
                   data.assign(image.begin(), image.end());
                 });
    return;
  }
  const std::function<void()> tooLarge = [this] {
    RaiseExchangeError(VARURU_SAVESTREAMERROR, "Stream data exceeds the largest stream size");
  };
  TStreamWriter out(data, tooLarge);
  out.PutBytes(GetEngine()->SignatureDigest().data(), 16);
  PutI64(out.Grow(8), StreamVersion);
  out.PutU16(GetFieldCount());
  for (const TCursorField& f : Fields) {
    out.PutU8(f.Def.DataType);
    out.PutU16(f.Def.DataSize);
    out.PutU8(f.Def.DataDecimals);
    out.PutU8(static_cast<uint8_t>(f.Def.Name.size()));
    out.PutBytes(f.Def.Name.data(), f.Def.Name.size());
  }

  std::vector<uint8_t> record(RecordSize);
  std::vector<uint8_t> value(SaveValueBufferSize);
  const int64_t total = GetRecordCount();
  int64_t written = 0;
  uint16_t last = 0;
  SetToBegin();
  while (GetNextRecord(record.data()) == CursorOK) {
    for (uint16_t n = 1; n <= GetFieldCount(); ++n) {
      std::fill(value.begin(), value.end(), 0);
      bool isNull = true;
      GetFieldValue(n, record.data(), value.data(), isNull);
      out.PutU8(isNull ? 0 : 1);
      if (isNull) continue;
      const TFieldDefinition& def = GetCursorFieldDefinition(n);
      if (def.DataType != dtBlob) {
        out.PutBytes(value.data(), def.DataSize);
        continue;
      }
      int32_t size = 0;
      OpenBlob(n, record.data(), false, size, false, false, 1);
      try {
        out.PutU32(static_cast<uint32_t>(size));
        uint8_t* at = out.Grow(static_cast<size_t>(size));
        int32_t read = 0;
        GetBlob(n, record.data(), false, read, size, at, 0);
        data.resize(data.size() - static_cast<size_t>(size - read));
      } catch (...) {
        FreeBlob(n, record.data(), false, false);
        throw;
      }
      FreeBlob(n, record.data(), false, false);
    }
    ++written;
    if (total > 0) StepProgress(static_cast<uint16_t>(std::min<int64_t>(written * 100 / total, 100)), last);
  }
  if (last != 100) DoProgress(100);
}

// ---- Load -------------------------------------------------------------------------------------

void TDataCursor::LoadFromStream(const uint8_t* data, int32_t size, bool progressWanted) {
  RequireOpen();
  if (size <= 0) {
    DoProgress(100);
    return;
  }
  if (IsRemote()) {
    StateRequest(REQUEST_LOADFROMSTREAM, true, [&](TMessageWriter& w) {
      w.WriteU32(static_cast<uint32_t>(size));
      w.Write(data, static_cast<size_t>(size));
      w.WriteBool(progressWanted);
    });
    return;
  }
  TByteReader in(data, static_cast<size_t>(size));
  uint8_t digest[16] = {};
  if (!in.Bytes(digest, sizeof digest) || !IsAcceptedSignature(*GetEngine(), digest))
    RaiseExchangeError(VARURU_LOADSTREAMERROR, "Invalid signature in stream data");
  const int64_t version = in.I64();
  if (!in.Ok()) RaiseExchangeError(VARURU_LOADSTREAMERROR, "Invalid engine version number in stream data");
  const uint16_t count = in.U16();
  if (!in.Ok() || count > MaxStreamFields)
    RaiseExchangeError(VARURU_LOADSTREAMERROR, "Invalid field count in stream data");

  std::vector<TStreamField> fields(count);
  for (TStreamField& f : fields) {
    f.DataType = in.U8();
    f.Size = version >= WideSizeVersion ? in.U16() : in.U8();
    f.Decimals = in.U8();
    const std::string name = in.ShortString();
    if (!in.Ok() || (f.DataType != dtBlob && f.Size > LoadValueBufferSize))
      RaiseExchangeError(VARURU_LOADSTREAMERROR, "Invalid field definitions in stream data");
    f.Field = FieldNumberByName(name);
  }
  if (count == 0 && in.Remaining() > 0)
    RaiseExchangeError(VARURU_LOADSTREAMERROR, "Invalid field count in stream data");

  std::vector<uint8_t> record(RecordSize);
  uint8_t value[LoadValueBufferSize];
  uint16_t last = 0;
  while (in.Remaining() > 0) {
    try {
      InitRecord(record.data());
      for (const TStreamField& f : fields) {
        const TFieldDefinition& def = GetCursorFieldDefinition(f.Field);
        std::memset(value, 0, sizeof value);
        const uint8_t flag = in.U8();
        if (!in.Ok()) RaiseExchangeError(VARURU_LOADSTREAMERROR, "Invalid NULL byte in stream data", def.Name);
        if (flag != 1) {
          SetFieldValue(f.Field, record.data(), nullptr);
        } else if (def.DataType == dtBlob) {
          if (f.DataType != dtBlob)
            RaiseExchangeError(VARURU_LOADSTREAMERROR, "Invalid data value in stream data", def.Name);
          const uint32_t length = in.U32();
          if (!in.Ok()) RaiseExchangeError(VARURU_LOADSTREAMERROR, "Invalid BLOB field size in stream data", def.Name);
          if (length == 0) {
            // An empty BLOB has a value, unlike a null one: stored as no chain with the field
            // not null, which an empty buffer written back would not give.
            uint8_t* stored = record.data() + def.Offset;
            stored[0] = 1;
            ::PutU32(stored + 1, 0);
            continue;
          }
          int32_t opened = 0;
          OpenBlob(f.Field, record.data(), false, opened, false, false, 2);
          const uint8_t* bytes = in.Position();
          if (!in.Skip(length))
            RaiseExchangeError(VARURU_LOADSTREAMERROR, "Invalid BLOB data value in stream data", def.Name);
          PutBlob(f.Field, record.data(), false, 0, static_cast<int32_t>(length), bytes);
        } else {
          if (f.DataType == dtBlob || !in.Bytes(value, f.Size))
            RaiseExchangeError(VARURU_LOADSTREAMERROR, "Invalid data value in stream data", def.Name);
          if ((f.DataType != def.DataType || f.Size != def.DataSize) &&
              !ConvertToField(f.DataType, f.Size, f.Decimals, def, value))
            RaiseExchangeError(VARURU_LOADSTREAMERROR, "Invalid data value in stream data", def.Name);
          SetFieldValue(f.Field, record.data(), value);
        }
      }
      AppendRecord(record.data(), true, true, false, false);
    } catch (...) {
      FreeAllBlobs(true, false);
      throw;
    }
    FreeAllBlobs(true, false);
    const size_t consumed = static_cast<size_t>(size) - in.Remaining();
    StepProgress(static_cast<uint16_t>(consumed * 100 / static_cast<size_t>(size)), last);
  }
  if (last != 100) DoProgress(100);
}
