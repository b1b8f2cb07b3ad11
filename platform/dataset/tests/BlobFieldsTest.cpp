// BLOB, memo and binary fields through the in-memory data set's BLOB streams: written and
// read back, discarded by Cancel, refused outside editing, and loaded from and saved to
// streams and files.
#include "platform/dataset/BlobFields.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/classlib/ClasslibMessages.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"

namespace {

// Catches only EDatabaseError; an exception of another type passes through and fails the test that
// called it. The fixed "(no error)" makes a missing error show up as a plain text mismatch.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.Message;
  }
  return "(no error)";
}

// A data set with two records that the tests build on: record 1 has only an ID, so its DATA and
// NOTE are null, and record 2 has contents in both. It is left on record 1. The field pointers
// belong to the data set and are valid only while it lives.
struct TDocuments {
  std::unique_ptr<TMemDataSet> DataSet = std::make_unique<TMemDataSet>(nullptr);
  TBlobField* Data = nullptr;
  TMemoField* Note = nullptr;

  TDocuments() {
    DataSet->SetName("Docs");
    DataSet->FieldDefs()->Add("ID", ftInteger);
    DataSet->FieldDefs()->Add("DATA", ftBlob);
    DataSet->FieldDefs()->Add("NOTE", ftMemo);
    DataSet->CreateDataSet();
    Data = dynamic_cast<TBlobField*>(DataSet->FieldByName("DATA"));
    Note = dynamic_cast<TMemoField*>(DataSet->FieldByName("NOTE"));
    DataSet->AppendRecord({Variant(1)});
    DataSet->AppendRecord({Variant(2), Variant("second data"), Variant("second note")});
    DataSet->First();
  }
};

// Gives 3, 10, 17 and so on, modulo 256. As 7 is odd, any 256 bytes in a row hold each byte value
// once, including zero, so code that stops at a terminator would lose data.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

// Reads in pieces until Read returns nothing more, so the contents are gathered from several
// calls, not one large one.
std::string ReadAll(TStream& stream) {
  std::string s;
  char chunk[1000];
  for (int32_t n; (n = stream.Read(chunk, sizeof chunk)) > 0;) s.append(chunk, static_cast<size_t>(n));
  return s;
}

TEST(BlobFields, AStreamWrittenInAnEditIsReadBackAfterPost) {
  TDocuments docs;
  EXPECT_TRUE(docs.Data->IsNull());
  // The display text tells the two states apart by case: lower case for a null BLOB, upper case
  // once it has contents, as checked further down.
  EXPECT_EQ(docs.Data->DisplayText(), "(blob)");
  int changes = 0;
  docs.Data->OnChange = [&](TField*) { ++changes; };
  const std::string bytes = Pattern(100000);

  docs.DataSet->Edit();
  {
    std::unique_ptr<TStream> out = docs.DataSet->CreateBlobStream(docs.Data, bmWrite);
    // 100000 bytes make 24 full pieces of 4096 and a last one of 1696.
    for (size_t at = 0; at < bytes.size(); at += 4096) {
      const size_t n = std::min<size_t>(4096, bytes.size() - at);
      out->WriteBuffer(bytes.data() + at, n);
    }
    EXPECT_EQ(changes, 0);  // the change notice comes when the stream is released
    EXPECT_TRUE(docs.Data->Modified());
  }
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(docs.Data->IsNull());
  EXPECT_EQ(docs.Data->BlobSize(), 100000);
  docs.DataSet->Post();
  EXPECT_FALSE(docs.Data->Modified());

  // Moves off the record and back, so that what is read next has survived a change of record.
  docs.DataSet->Last();
  docs.DataSet->First();
  std::unique_ptr<TStream> in = docs.DataSet->CreateBlobStream(docs.Data, bmRead);
  EXPECT_EQ(in->Size(), 100000);
  EXPECT_EQ(ReadAll(*in), bytes);
  EXPECT_EQ(in->Seek(-10, soEnd), 99990);
  char tail[20];
  // Twenty bytes are asked for but only ten remain after the seek, so the read is cut short
  // without an error.
  EXPECT_EQ(in->Read(tail, 20), 10);
  EXPECT_EQ(std::string(tail, 10), bytes.substr(99990));
  // A position behind the end is allowed and just reads nothing, whereas one before the beginning
  // raises.
  EXPECT_EQ(in->Seek(5, soEnd), 100005);
  EXPECT_EQ(in->Read(tail, 20), 0);  // past the end
  EXPECT_THROW(in->Seek(-1, soBeginning), EStreamError);
  EXPECT_EQ(in->Write("x", 1), 0);  // a read stream does not write
  EXPECT_EQ(docs.Data->DisplayText(), "(BLOB)");

  std::vector<uint8_t> whole(10, 0xEE);  // grown to the size
  EXPECT_EQ(docs.DataSet->GetBlobFieldData(docs.Data->FieldNo(), whole), 100000);
  EXPECT_EQ(std::string(whole.begin(), whole.end()), bytes);
  // A field that is not a BLOB and a field number that does not exist both yield a size of 0
  // instead of an error.
  EXPECT_EQ(docs.DataSet->GetBlobFieldData(docs.DataSet->FieldByName("ID")->FieldNo(), whole), 0);
  EXPECT_EQ(docs.DataSet->GetBlobFieldData(99, whole), 0);
}

TEST(BlobFields, CancelDiscardsAndWriteModeEmptiesTheContents) {
  TDocuments docs;
  docs.DataSet->Next();  // on 2, which has contents
  docs.DataSet->Edit();
  docs.Note->SetAsString("replaced");
  EXPECT_EQ(docs.Note->AsString(), "replaced");
  // During the edit the old value still gives the text from before it, which is also what Cancel
  // brings back.
  EXPECT_EQ(docs.Note->OldValue().AsString(), "second note");
  docs.DataSet->Cancel();
  EXPECT_EQ(docs.Note->AsString(), "second note");

  docs.DataSet->Edit();
  // Opening for writing drops the old contents, so releasing the stream unused leaves the field
  // null, while the memo beside it keeps its text.
  docs.DataSet->CreateBlobStream(docs.Data, bmWrite).reset();  // nothing written
  EXPECT_TRUE(docs.Data->IsNull());
  docs.DataSet->Post();
  EXPECT_TRUE(docs.Data->IsNull());
  EXPECT_EQ(docs.Note->AsString(), "second note");

  docs.DataSet->Edit();
  {
    // Unlike bmWrite, this mode starts from the existing text: "second note" gets "!" at its end,
    // then its first byte is overwritten with "S".
    std::unique_ptr<TStream> rw = docs.DataSet->CreateBlobStream(docs.Note, bmReadWrite);
    rw->Seek(0, soEnd);
    rw->WriteBuffer("!", 1);
    rw->SetPosition(0);
    rw->WriteBuffer("S", 1);
  }
  EXPECT_EQ(docs.Note->AsString(), "Second note!");
  docs.Note->Clear();
  // Reading the cleared memo as a string must work without raising, so that appending to it gives
  // just "x".
  docs.Note->SetAsString(docs.Note->AsString() + "x");
  docs.DataSet->Post();
  EXPECT_EQ(docs.Note->AsString(), "x");
  EXPECT_EQ(docs.Note->Value().VType(), varString);
}

TEST(BlobFields, StreamsOutsideAnEditAreRefused) {
  TDocuments docs;
  // The data set is only browsing here, so the stream and the direct assignment are refused with
  // the same message.
  EXPECT_EQ(ErrorOf([&] { docs.DataSet->CreateBlobStream(docs.Note, bmWrite); }),
            std::string("Docs: ") + SNotEditing);
  EXPECT_EQ(ErrorOf([&] { docs.Note->SetAsString("x"); }), std::string("Docs: ") + SNotEditing);
  // A read-only field is refused even during an edit, with a message that names the field instead
  // of the state.
  docs.Note->SetReadOnly(true);
  docs.DataSet->Edit();
  EXPECT_EQ(ErrorOf([&] { docs.DataSet->CreateBlobStream(docs.Note, bmReadWrite); }),
            "Docs: Field 'NOTE' cannot be modified");
  // A stream kept past the end of its edit no longer writes into the record.
  std::unique_ptr<TStream> kept = docs.DataSet->CreateBlobStream(docs.Data, bmWrite);
  docs.DataSet->Post();
  EXPECT_THROW(kept->WriteBuffer("late", 4), EDatabaseError);
  // Released before the null check, so that the release itself is also shown to leave the record
  // alone.
  kept.reset();
  EXPECT_TRUE(docs.Data->IsNull());
  EXPECT_EQ(ErrorOf([&] { docs.DataSet->CreateBlobStream(docs.DataSet->FieldByName("ID"), bmRead); }),
            "Docs: Field 'ID' is not a BLOB field");
  // A memo cannot be a search key; the binary field in the last test can.
  EXPECT_EQ(ErrorOf([&] { docs.DataSet->Locate("NOTE", Variant("x"), {}); }),
            "Docs: Blob field 'NOTE' not allowed in locate or lookup");
}

TEST(BlobFields, LoadAndSaveThroughStreamsAndFiles) {
  TDocuments docs;
  const std::string bytes = Pattern(5000);
  TMemoryStream source;
  source.WriteBuffer(bytes.data(), bytes.size());  // the position ends at the end: loading starts over
  docs.DataSet->Edit();
  docs.Data->LoadFromStream(source);
  docs.DataSet->Post();
  TMemoryStream saved;
  docs.Data->SaveToStream(saved);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.Memory()), static_cast<size_t>(saved.Size())), bytes);

  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("blob_fields_test_" + std::to_string(::getpid()) + ".bin");
  docs.Data->SaveToFile(file.string());
  // Record 2 already has data, so loading the file must replace it, not add to it.
  docs.DataSet->Next();
  docs.DataSet->Edit();
  docs.Data->LoadFromFile(file.string());
  docs.DataSet->Post();
  std::filesystem::remove(file);
  EXPECT_EQ(docs.Data->AsString(), bytes);
  EXPECT_EQ(docs.Data->Value().ByteData().size(), bytes.size());
}

// A BLOB saved to a file that a network drive refuses only at its close (a full drive, found
// when the file is sent) raises the stream's write error, instead of ending as saved.
TEST(BlobFields, ASaveTheFileCloseReportsFailedRaisesTheWriteError) {
  TDocuments docs;
  const std::string bytes = Pattern(5000);
  docs.DataSet->Edit();
  docs.Data->SetAsString(bytes);
  docs.DataSet->Post();
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("blob_fields_late_" + std::to_string(::getpid()) + ".bin");
  // Ordinary flushes succeed and only the one made at close fails, so the error can surface only
  // when the file is being closed.
  const auto refuseClose = [](void*, std::string_view, bool closing) -> uint32_t {
    return closing ? os::ERROR_DISK_FULL : 0;
  };
  os::SetFlushFaultHook(refuseClose, nullptr);
  std::string message;
  try {
    docs.Data->SaveToFile(file.string());
  } catch (const EWriteError& e) {
    message = e.Message;
  }
  // The hook applies to later files as well, so it is removed before the second save, which must
  // succeed.
  os::SetFlushFaultHook(nullptr, nullptr);
  EXPECT_EQ(message, SWriteError);
  docs.Data->SaveToFile(file.string());
  TFileStream saved(file.string(), fmOpenRead | fmShareExclusive);  // closed after the failure too
  std::string read(static_cast<size_t>(saved.Size()), '\0');
  saved.ReadBuffer(read.data(), read.size());
  std::filesystem::remove(file);
  EXPECT_EQ(read, bytes);
}

TEST(BlobFields, BinaryFieldsKeepTheirBytesInTheRecord) {
  auto ds = std::make_unique<TMemDataSet>(nullptr);
  ds->FieldDefs()->Add("B", ftBytes, 4);
  ds->CreateDataSet();
  ds->Append();
  TField* b = ds->FieldByName("B");
  const uint8_t raw[] = {0, 1, 2};
  // Three bytes go into a field of size 4; the record fills the rest with a zero, so four come
  // back.
  b->SetValue(VarByteArrayOf(raw));
  ds->Post();
  // The length is given explicitly because the value starts with a zero byte, at which a plain
  // literal would end.
  EXPECT_EQ(b->AsString(), std::string("\0\1\2\0", 4));
  EXPECT_EQ(b->DisplayText(), "(Bytes)");
  EXPECT_EQ(b->Value().ByteData().size(), 4u);
  EXPECT_TRUE(ds->Locate("B", Variant(std::string("\0\1\2\0", 4)), {}));
}

}  // namespace
