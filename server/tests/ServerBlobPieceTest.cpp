// Requests 670 to 700 on the server's own buffer of a BLOB opened with 640: a large BLOB written
// and read back in pieces, stored by an insert; and offsets, sizes and byte counts that do not
// fit the BLOB or a message refused with their codes while the connection goes on.
#include <optional>

#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"
#include "engine/tables/DataDirectory.h"
#include "server/tests/ServerFixture.h"

using namespace servertest;

namespace {

// Field numbers start at 1, which is the Code field.
constexpr uint16_t BlobField = 2;

// Holds a raw client with an open cursor on an empty Blobs table. Every helper sends the whole
// record image, because the server finds its open BLOB through the reference inside it. Helpers
// that change the BLOB copy the returned record over the caller's, which must be used for the next
// request.
class ServerBlobPieceTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // The table is made directly on the server's engine. This also yields the record size, key
    // size and field offsets, which the raw client needs to build record images by hand.
    TDataSession local(&engine);
    TDataDirectory* d = local.OpenDataDirectory("Made", scratch.Path + "/main/");
    TDataCursor c(d);
    c.SetTableName("Blobs");
    c.SetExclusive(true);
    c.CreateTable(cursortest::BlobTable());
    c.SetExclusive(false);
    c.OpenCursor();
    recordSize = c.GetRecordSize();
    keySize = c.GetKeySize();
    codeOffset = c.GetCursorFieldDefinition(1).Offset;
    blobOffset = c.GetCursorFieldDefinition(BlobField).Offset;
    c.CloseCursor();

    client.emplace(&clientEngine, server->GetMainPort());
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on a
    // logged-in client and an open cursor.
    ASSERT_EQ(client->Connect(), 0);
    ASSERT_EQ(client->Login("Admin", DefaultAdminPassword), 0);
    ASSERT_EQ(client->Call(REQUEST_OPENDATADIR, [](TMessageWriter& w) { w.WriteText("Main"); }), 0);
    // Each reply carries the handle the next request needs: first the database, then the cursor.
    const uint32_t database = client->Reader.ReadU32();
    ASSERT_EQ(client->Call(REQUEST_CREATECURSOR, [&](TMessageWriter& w) { w.WriteU32(database); }), 0);
    cursor = client->Reader.ReadU32();
    ASSERT_EQ(client->Call(REQUEST_OPENCURSOR, [&](TMessageWriter& w) {
      w.WriteU32(cursor);
      w.WriteText("Blobs");
      w.WriteBool(false);
      w.WriteBool(false);
    }), 0);
  }

  // Request 640 on a blank record: the record comes back holding the server's reference.
  std::vector<uint8_t> OpenBlankBlob() {
    std::vector<uint8_t> record(recordSize, 0);
    EXPECT_EQ(client->Call(REQUEST_OPENBLOB, [&](TMessageWriter& w) {
      w.WriteU32(cursor);
      w.WriteU16(BlobField);
      w.Write(record.data(), record.size());
      // Mode 2 opens the BLOB for writing; the local read in the first test passes 1.
      w.WriteU8(2);
      w.WriteBool(false);
      w.WriteBool(false);
    }), 0);
    EXPECT_EQ(client->Reader.Read(record.data(), record.size()), record.size());
    return record;
  }
  // The count announced and the number of bytes sent are separate parameters, so that a test can
  // make them disagree.
  int Put(std::vector<uint8_t>& record, uint32_t offset, uint32_t count, const uint8_t* bytes, size_t sent) {
    const int code = client->Call(REQUEST_PUTBLOB, [&](TMessageWriter& w) {
      w.WriteU32(cursor);
      w.WriteU16(BlobField);
      w.Write(record.data(), record.size());
      w.WriteU32(offset);
      w.WriteU32(count);
      w.Write(bytes, sent);
      w.WriteBool(false);
    });
    // Only a successful reply carries a record. After a refusal the caller's record keeps its
    // reference and can be used again.
    if (code == 0) {
      EXPECT_EQ(client->Reader.Read(record.data(), record.size()), record.size());
    }
    return code;
  }
  // Request 670; the bytes read, or the error code as text.
  std::vector<uint8_t> Get(const std::vector<uint8_t>& record, uint32_t offset, uint32_t count, int& code) {
    code = client->Call(REQUEST_GETBLOB, [&](TMessageWriter& w) {
      w.WriteU32(cursor);
      w.WriteU16(BlobField);
      w.Write(record.data(), record.size());
      w.WriteU32(offset);
      w.WriteU32(count);
      w.WriteBool(false);
    });
    // The result is also empty for a successful read at or past the end, so a caller has to look
    // at code to tell the two apart.
    if (code != 0) return {};
    const uint32_t read = client->Reader.ReadU32();
    // The bytes come as a text with a length of its own, which must match the count sent before
    // it.
    const std::string bytes = client->Reader.ReadText();
    EXPECT_EQ(bytes.size(), read);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  // The size travels as an unsigned number, so 0xFFFFFFFF lets a test send what is -1 as a signed
  // one.
  int Truncate(std::vector<uint8_t>& record, uint32_t size) {
    const int code = client->Call(REQUEST_TRUNCATEBLOB, [&](TMessageWriter& w) {
      w.WriteU32(cursor);
      w.WriteU16(BlobField);
      w.Write(record.data(), record.size());
      w.WriteU32(size);
      w.WriteBool(false);
    });
    if (code == 0) {
      EXPECT_EQ(client->Reader.Read(record.data(), record.size()), record.size());
    }
    return code;
  }
  // Request 700: the size, or -1 with the code in code.
  int64_t Size(const std::vector<uint8_t>& record, int& code) {
    code = client->Call(REQUEST_GETBLOBSIZE, [&](TMessageWriter& w) {
      w.WriteU32(cursor);
      w.WriteU16(BlobField);
      w.Write(record.data(), record.size());
      w.WriteBool(false);
    });
    return code == 0 ? client->Reader.ReadU32() : -1;
  }

  std::optional<TRawClient> client;  // made once the server listens
  uint32_t cursor = 0;
  uint32_t recordSize = 0;
  uint32_t keySize = 0;
  uint32_t codeOffset = 0;  // of the Code field's flag byte
  uint32_t blobOffset = 0;  // of the BLOB field's flag byte
};

}  // namespace

TEST_F(ServerBlobPieceTest, LargeBlobWrittenAndReadInPiecesIsStored) {
  constexpr size_t Whole = 300000;
  // 300000 bytes make four full pieces of 65536 and a last one of 37856.
  constexpr size_t Piece = 64 * 1024;
  const std::vector<uint8_t> bytes = cursortest::Pattern(Whole, 5);
  std::vector<uint8_t> record = OpenBlankBlob();
  for (size_t at = 0; at < Whole; at += Piece) {
    const size_t n = std::min(Piece, Whole - at);
    // Put replaces record with the one returned, so each piece goes out with the latest reference.
    ASSERT_EQ(Put(record, static_cast<uint32_t>(at), static_cast<uint32_t>(n), bytes.data() + at, n), 0);
  }
  int code = -1;
  EXPECT_EQ(Size(record, code), static_cast<int64_t>(Whole));
  std::vector<uint8_t> back;
  for (size_t at = 0; at < Whole; at += Piece) {
    // Asks for a full piece even at the end, where only 37856 bytes are left and returned.
    const std::vector<uint8_t> got = Get(record, static_cast<uint32_t>(at), static_cast<uint32_t>(Piece), code);
    ASSERT_EQ(code, 0);
    back.insert(back.end(), got.begin(), got.end());
  }
  EXPECT_EQ(back, bytes);

  // The server's modified buffer goes into the table with the insert that carries its record.
  record[codeOffset] = 1;
  // A field is a flag byte followed by its value: the flag 1 marks Code as set, and 77 goes into
  // the four bytes after it.
  PutI32(record.data() + codeOffset + 1, 77);
  ASSERT_EQ(client->Call(REQUEST_APPENDRECORD, [&](TMessageWriter& w) {
    w.WriteU32(cursor);
    std::vector<uint8_t> key(keySize, 0);
    w.Write(key.data(), key.size());
    w.WriteBool(true);
    w.WriteBool(true);
    w.Write(record.data(), record.size());
    w.WriteBool(true);
    w.WriteU32(0);  // no BLOB of the client's own: the server's buffer is the one modified
  }), 0);
  // Closed before the table is opened again below, so the check does not depend on the client's
  // cursor.
  ASSERT_EQ(client->Call(REQUEST_CLOSECURSOR, [&](TMessageWriter& w) { w.WriteU32(cursor); }), 0);

  // Reads the row through a separate local session, so the comparison covers what the insert
  // stored and not the buffer the pieces were written to.
  TDataSession local(&engine);
  TDataDirectory* d = local.OpenDataDirectory("Check", scratch.Path + "/main/");
  TDataCursor c(d);
  c.SetTableName("Blobs");
  c.OpenCursor();
  ASSERT_EQ(c.GetRecordCount(), 1);
  cursortest::TRow row(c);
  c.SetToBegin();
  ASSERT_EQ(c.GetNextRecord(row.Data()), 0);
  int32_t size = -1;
  c.OpenBlob(BlobField, row.Data(), false, size, false, false, 1);
  ASSERT_EQ(size, static_cast<int32_t>(Whole));
  std::vector<uint8_t> stored(Whole, 0);
  int32_t read = 0;
  c.GetBlob(BlobField, row.Data(), false, read, size, stored.data(), 0);
  EXPECT_EQ(stored, bytes);
  c.FreeBlob(BlobField, row.Data(), false, false);
  c.CloseCursor();
}

TEST_F(ServerBlobPieceTest, PiecesFollowTheBlobRules) {
  std::vector<uint8_t> record = OpenBlankBlob();
  const std::vector<uint8_t> ten = cursortest::Pattern(10, 1);
  // A write past the end grows the BLOB with zero bytes first.
  ASSERT_EQ(Put(record, 10, 10, ten.data(), ten.size()), 0);
  int code = -1;
  // Ten bytes written at offset 10 of an empty BLOB: 10 zero bytes and the 10 sent.
  EXPECT_EQ(Size(record, code), 20);
  std::vector<uint8_t> expected(10, 0);
  expected.insert(expected.end(), ten.begin(), ten.end());
  EXPECT_EQ(Get(record, 0, 100, code), expected) << "a count past the end reads what exists";
  // Offset 19 is the last byte, so one of the five bytes asked for comes back.
  EXPECT_EQ(Get(record, 19, 5, code), std::vector<uint8_t>{ten.back()});
  EXPECT_TRUE(Get(record, 20, 5, code).empty());
  // Reading at exactly the size is a success with no bytes, not an error; the empty result alone
  // would not show that.
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Get(record, 0xFFFFFFF0u, 0xFFFFFFFFu, code).empty()) << "nothing is allocated for a far count";
  EXPECT_EQ(code, 0);
  ASSERT_EQ(Truncate(record, 5), 0);
  EXPECT_EQ(Size(record, code), 5);
  // Cutting to 5 leaves the first half of the zero bytes that filled the gap.
  EXPECT_EQ(Get(record, 0, 5, code), std::vector<uint8_t>(5, 0));
}

TEST_F(ServerBlobPieceTest, BadPiecesAreRefusedAndTheConnectionGoesOn) {
  std::vector<uint8_t> record = OpenBlankBlob();
  const std::vector<uint8_t> bytes = cursortest::Pattern(16, 3);
  // Never went through request 640, so it holds no reference of the server's.
  std::vector<uint8_t> blank(recordSize, 0);
  std::vector<uint8_t> forged = record;
  // Replaces only the four bytes after the flag byte and leaves the rest of the image as the
  // server returned it.
  PutI32(forged.data() + blobOffset + 1, -12345);  // a reference no BLOB of the cursor has
  struct TCase {
    const char* Name;
    // The request goes out when the loop calls this, not when the table is built, so each row
    // meets the state the row before it left.
    std::function<int()> Call;
    int Code;
  };
  // The far offsets sit at the edges of 32 bits. 0x7FFFFFF0 plus 16 is 0x80000000, one more than a
  // signed number holds, and 0xFFFFFFF8 plus 16 wraps to 8, which would pass for a tiny BLOB. In
  // the gap case only 3 bytes are sent, but the BLOB would grow to 4194307.
  const TCase cases[] = {
      {"count above the bytes sent", [&] { return Put(record, 0, 17, bytes.data(), 16); }, VARURU_UNCOMPRESS},
      {"count below the bytes sent", [&] { return Put(record, 0, 15, bytes.data(), 16); }, VARURU_UNCOMPRESS},
      {"write ending past a message", [&] { return Put(record, 0x7FFFFFF0u, 16, bytes.data(), 16); },
       VARURU_INVALIDBLOBLEN},
      {"write at a far offset", [&] { return Put(record, 0xFFFFFFF8u, 16, bytes.data(), 16); },
       VARURU_INVALIDBLOBLEN},
      {"write leaving a gap of 4 MiB", [&] { return Put(record, 4u << 20, 3, bytes.data(), 3); },
       VARURU_INVALIDBLOBLEN},
      {"the fuzz input's write", [&] { return Put(record, 0x23000000u, 3, bytes.data(), 3); }, VARURU_INVALIDBLOBLEN},
      {"truncate past a message", [&] { return Truncate(record, 0x7FFFFFFFu); }, VARURU_INVALIDBLOBLEN},
      {"truncate growing by 4 MiB", [&] { return Truncate(record, 4u << 20); }, VARURU_INVALIDBLOBLEN},
      {"truncate to a negative size", [&] { return Truncate(record, 0xFFFFFFFFu); }, VARURU_INVALIDBLOBLEN},
      {"a record holding no open BLOB", [&] { return Put(blank, 0, 16, bytes.data(), 16); },
       VARURU_INVALIDBLOBHANDLE},
      {"a forged reference", [&] {
         // Only the code matters here; the size is dropped.
         int code = -1;
         Size(forged, code);
         return code;
       }, VARURU_INVALIDBLOBHANDLE},
      {"a field that is no BLOB", [&] {
         // Spelled out because the helpers always send the BLOB field, the fixture's cursor and a
         // whole record.
         return client->Call(REQUEST_GETBLOBSIZE, [&](TMessageWriter& w) {
           w.WriteU32(cursor);
           w.WriteU16(1);
           w.Write(record.data(), record.size());
           w.WriteBool(false);
         });
       }, VARURU_NOTABLOB},
      {"a short record image", [&] {
         return client->Call(REQUEST_GETBLOBSIZE, [&](TMessageWriter& w) {
           w.WriteU32(cursor);
           w.WriteU16(BlobField);
           // One byte less than the cursor's record size, so the message is too short for a full
           // image and the option after it.
           w.Write(record.data(), record.size() - 1);
           w.WriteBool(false);
         });
       }, VARURU_UNCOMPRESS},
      {"another cursor's handle", [&] {
         return client->Call(REQUEST_GETBLOBSIZE, [&](TMessageWriter& w) {
           // Far from the one cursor handle this connection was given.
           w.WriteU32(cursor + 1000);
           w.WriteU16(BlobField);
           w.Write(record.data(), record.size());
           w.WriteBool(false);
         });
       }, VARURU_REMOTEINVREQUEST},
      {"the option missing", [&] {
         return client->Call(REQUEST_GETBLOBSIZE, [&](TMessageWriter& w) {
           w.WriteU32(cursor);
           w.WriteU16(BlobField);
           w.Write(record.data(), record.size());
         });
       }, VARURU_UNCOMPRESS},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Call(), c.Code);
    int code = -1;
    // Sent on the same connection with the valid record, so it shows both that the connection
    // still answers and that the refused request did not make the BLOB grow.
    EXPECT_EQ(Size(record, code), 0) << "the BLOB is untouched";
  }
}
