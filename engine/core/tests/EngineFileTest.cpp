/*
 * Drives TEngineFile handles through create, open, read, write, lock, rename, delete and
 * compressed copies. The parameterised tests run the same steps on disk and in memory, with
 * GetParam choosing the name and the storage, so both kinds must behave alike. Failures arrive as
 * engine exceptions, which Raised turns into a code for comparison. Handles opened on one name
 * share a base file with its locks, so the earlier ones must be closed before an exclusive open or
 * a delete can succeed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/BaseFile.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineFile.h"
#include "platform/os/FileSystem.h"
#include "platform/os/tests/TestSupport.h"

namespace {

// The engine error code a call raises; 0 when it raises nothing.
uint16_t Raised(const std::function<void()>& call, std::string* tableName = nullptr) {
  try {
    call();
  } catch (const EVARURUEngineError& e) {
    // Position 3 holds the file name in file errors. The caller's string stays untouched when
    // nothing is raised.
    if (tableName) *tableName = e.Context[3];
    return e.ErrorCode;
  }
  return 0;
}

// Every test runs on a disk file and on a memory file.
class EngineFileTest : public ::testing::TestWithParam<bool> {
 protected:
  // Memory names have no scratch folder to keep them apart, so each test uses base names that no
  // other test here uses.
  std::string Name(const std::string& base) const { return GetParam() ? "Memory/" + base : dir / base; }
  void Prepare(TEngineFile& f, const std::string& base) {
    f.InMemory = GetParam();
    f.FileName = Name(base);
  }

  TDataEngine engine;
  ostest::ScratchDir dir;
};

TEST_P(EngineFileTest, OpenRaisesWithTheFileName) {
  TEngineFile f(&engine);
  Prepare(f, "missing.dat");
  std::string table;
  EXPECT_EQ(Raised([&] { f.OpenFile(); }, &table), VARURU_OSENOENT);
  EXPECT_EQ(table, f.FileName);
  EXPECT_FALSE(f.IsOpen);
  EXPECT_EQ(f.BaseFile, nullptr);
}

TEST_P(EngineFileTest, WriteReadSeekAndSize) {
  TEngineFile f(&engine);
  Prepare(f, "data.dat");
  f.CreateFile();
  ASSERT_TRUE(f.IsOpen);
  EXPECT_GT(f.Handle, 0);
  const char text[] = "0123456789";
  f.Write(text, 10);
  EXPECT_EQ(f.GetSize(), 10u);
  // Origin 1 counts from the current position, so offset 0 only asks where it is: still 10, where
  // the write ended.
  EXPECT_EQ(f.Seek(0, 1), 10) << "GetSize leaves the position";
  // Origin 2 counts back from the end: 10 - 4 = 6.
  EXPECT_EQ(f.Seek(4, 2), 6) << "four bytes before the end";
  char got[16] = {};
  EXPECT_EQ(f.Read(got, 4), 4u);
  EXPECT_EQ(std::string(got, 4), "6789");
  // The last read ended at 10, so nothing is left; without the third argument a short count is an
  // error.
  EXPECT_EQ(Raised([&] { f.Read(got, 1); }), VARURU_READERR) << "a short read";
  EXPECT_EQ(f.Read(got, 1, true), 0u) << "allowed when asked";
  EXPECT_EQ(f.ReadAt(2, got, 3), 3u);
  EXPECT_EQ(std::string(got, 3), "234");
  // Overwrites bytes 8 and 9, so the size stays 10 until the empty write at 5 cuts it to 5.
  f.WriteAt(8, "XY", 2);
  f.WriteAt(5, nullptr, 0);  // cuts the file
  EXPECT_EQ(f.GetSize(), 5u);
  EXPECT_EQ(Raised([&] { f.ReadAt(0, got, 6); }), VARURU_READERR);
  f.Flush();
  f.CloseFile();
  EXPECT_FALSE(f.IsOpen);
  EXPECT_EQ(f.Handle, 0);
  // Without an open file, reading raises even when short reads are allowed, while Seek, GetSize
  // and SetRegionLock answer 0 or false.
  EXPECT_EQ(Raised([&] { f.Read(got, 1, true); }), VARURU_READERR) << "no file";
  EXPECT_EQ(Raised([&] { f.Write(got, 1); }), VARURU_WRITEERR);
  EXPECT_EQ(f.Seek(0, 0), 0);
  EXPECT_EQ(f.GetSize(), 0u);
  EXPECT_FALSE(f.SetRegionLock(true, 0, 1));
}

TEST_P(EngineFileTest, HandlesShareOneFileAndItsLocks) {
  TEngineFile a(&engine);
  TEngineFile b(&engine);
  Prepare(a, "shared.dat");
  Prepare(b, "shared.dat");
  a.CreateFile();
  a.Write("abc", 3);
  a.CloseFile();
  a.OpenFile();
  b.OpenFile();
  EXPECT_EQ(a.BaseFile, b.BaseFile);
  EXPECT_NE(a.Handle, b.Handle);
  // The range 100 to 109 lies beyond the 3 bytes of the file, which doesn't hinder a lock.
  // Unlocking needs the exact range, so length 9 fails, but either handle may do it: b releases
  // what a locked.
  EXPECT_TRUE(a.SetRegionLock(true, 100, 10));
  EXPECT_FALSE(b.SetRegionLock(true, 105, 1)) << "locks belong to the shared file";
  EXPECT_FALSE(b.SetRegionLock(false, 100, 9));
  EXPECT_TRUE(b.SetRegionLock(false, 100, 10));

  TEngineFile c(&engine);
  Prepare(c, "shared.dat");
  c.Exclusive = true;
  EXPECT_EQ(Raised([&] { c.OpenFile(); }), VARURU_OSEACCES);
  EXPECT_EQ(Raised([&] { a.DeleteFile(); }), VARURU_OSEACCES) << "in use";
  a.CloseFile();
  b.CloseFile();
  c.OpenFile();
  EXPECT_TRUE(c.IsOpen);
}

TEST_P(EngineFileTest, CreateNewOnlyAndRenameAndDelete) {
  TEngineFile f(&engine);
  Prepare(f, "lock.lck");
  f.CreateNew = true;
  f.CreateFile();
  f.Write("x", 1);
  f.CloseFile();
  EXPECT_EQ(Raised([&] { f.CreateFile(); }), VARURU_OSEACCES) << "it exists";
  f.OpenFile();
  // One byte left shows that the refused create didn't empty the file first.
  EXPECT_EQ(f.GetSize(), 1u) << "untouched";
  f.CloseFile();

  // The handle takes over the new name, so the calls below act on the renamed file.
  f.RenameFile(Name("renamed.lck"));
  EXPECT_EQ(f.FileName, Name("renamed.lck"));
  EXPECT_TRUE(f.FileExists());
  f.DeleteFile();
  EXPECT_FALSE(f.FileExists());
  EXPECT_EQ(Raised([&] { f.DeleteFile(); }), VARURU_OSENOENT);
}

TEST_P(EngineFileTest, DestroyingAnOpenHandleClosesIt) {
  {
    TEngineFile f(&engine);
    Prepare(f, "closed.dat");
    f.CreateFile();
  }
  TEngineFile g(&engine);
  Prepare(g, "closed.dat");
  // An exclusive open is refused while another handle holds the file, so its success proves that f
  // let go.
  g.Exclusive = true;
  g.OpenFile();
  EXPECT_TRUE(g.IsOpen);
}

TEST_P(EngineFileTest, CompressedCopies) {
  std::vector<uint8_t> data(150000);
  // The pattern repeats every 251 bytes. As 251 is an odd prime, a block taken from an offset
  // wrong by a power of two can't match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
  TEngineFile source(&engine);
  Prepare(source, "source.dat");
  source.CreateFile();
  source.Write(data.data(), static_cast<uint32_t>(data.size()));

  // Into a named file and back.
  source.CompressToNamedFile(Name("copy.img"), GetParam(), 6);
  TEngineFile restored(&engine);
  Prepare(restored, "restored.dat");
  restored.CreateFile();
  // source stood at its end after the write when it was compressed, yet its whole content must
  // come back, so compression can't depend on the position.
  restored.DecompressFromNamedFile(Name("copy.img"), GetParam());
  std::vector<uint8_t> got(data.size());
  EXPECT_EQ(restored.ReadAt(0, got.data(), static_cast<uint32_t>(got.size())), got.size());
  EXPECT_EQ(got, data);
  EXPECT_EQ(restored.GetSize(), data.size());

  // Two images in one backup file, the first skipped.
  TEngineFile backup(&engine);
  Prepare(backup, "backup.bak");
  backup.CreateFile();
  source.CompressToFile(backup, 1);
  source.CompressToFile(backup, 0);
  backup.Seek(0, 0);
  // Both calls take the uncompressed size, not the length of the image, and start at the backup's
  // current position.
  restored.SkipCompressedImage(backup, data.size());
  restored.DecompressFromFile(backup, data.size());
  EXPECT_EQ(restored.ReadAt(0, got.data(), static_cast<uint32_t>(got.size())), got.size());
  EXPECT_EQ(got, data);
  EXPECT_EQ(backup.Seek(0, 1), static_cast<int64_t>(backup.GetSize())) << "both images read";

  // A target name in use is refused with the name of the file that raises.
  std::string table;
  EXPECT_EQ(Raised([&] { source.CompressToNamedFile(Name("backup.bak"), GetParam(), 6); }, &table),
            VARURU_OSEACCES);
  EXPECT_EQ(table, source.FileName);
  TEngineFile closed(&engine);
  // With no file open, the failure lies in reading the source, hence a read error although backup
  // is the target of a write.
  EXPECT_EQ(Raised([&] { closed.CompressToFile(backup, 1); }), VARURU_READERR);
}

INSTANTIATE_TEST_SUITE_P(Files, EngineFileTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

TEST(EngineFileReadOnlyTest, TheAttributeForcesAReadingOpen) {
  TDataEngine engine;
  ostest::ScratchDir dir;
  TEngineFile f(&engine);
  f.FileName = dir / "ro.dat";
  f.CreateFile();
  f.Write("abc", 3);
  f.CloseFile();
  ASSERT_TRUE(os::SetReadOnly(f.FileName, true));
  // ReadOnly wasn't asked for; the attribute alone turns it on instead of making the open fail.
  f.OpenFile();
  EXPECT_TRUE(f.ReadOnly);
  EXPECT_TRUE(f.ReadOnlyAttribute);
  EXPECT_EQ(Raised([&] { f.Write("d", 1); }), VARURU_WRITEERR);
  f.CloseFile();
  // Windows doesn't delete a file with this attribute, so it is cleared before the scratch folder
  // goes.
  os::SetReadOnly(f.FileName, false);
}

// What an open of a disk file reports, whichever look-up of the name answers first: a name
// that is no file is "not found" whatever the system's reason, and the read-only state follows
// the request and the attribute.
TEST(EngineFileReadOnlyTest, AnOpenReportsTheFileAndItsReadOnlyState) {
  struct Case {
    const char* what;
    const char* name;     // under the scratch folder
    bool make;            // the file exists (with "abc")
    bool attribute;       // with the read-only attribute
    bool askReadOnly;     // the opener asks only to read
    uint16_t error;       // raised by the open, or 0
    bool readOnly;        // then ReadOnly and ReadOnlyAttribute
    bool readOnlyAttribute;
  };
  const Case cases[] = {
      {"a writable file", "w.dat", true, false, false, 0, false, false},
      {"a writable file opened to read", "w.dat", true, false, true, 0, true, false},
      {"the attribute", "r.dat", true, true, false, 0, true, true},
      {"the attribute, opened to read", "r.dat", true, true, true, 0, true, true},
      {"a missing file", "none.dat", false, false, false, VARURU_OSENOENT, false, false},
      {"a missing file, opened to read", "none.dat", false, false, true, VARURU_OSENOENT, true, false},
      {"a missing folder", "nowhere/none.dat", false, false, false, VARURU_OSENOENT, false, false},
      {"a folder of the name", "sub", false, false, false, VARURU_OSENOENT, false, false},
  };
  TDataEngine engine;
  ostest::ScratchDir dir;
  std::filesystem::create_directory(dir / "sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TEngineFile f(&engine);
    f.FileName = dir / c.name;
    if (c.make) {
      f.CreateFile();
      f.Write("abc", 3);
      f.CloseFile();
      ASSERT_TRUE(os::SetReadOnly(f.FileName, c.attribute));
    }
    // Set only now, since the same handle had to create and write the file first.
    f.ReadOnly = c.askReadOnly;
    EXPECT_EQ(Raised([&] { f.OpenFile(); }), c.error);
    EXPECT_EQ(f.IsOpen, c.error == 0);
    EXPECT_EQ(f.ReadOnly, c.readOnly);
    EXPECT_EQ(f.ReadOnlyAttribute, c.readOnlyAttribute);
    if (f.IsOpen) {
      char text[3] = {};
      EXPECT_EQ(f.Read(text, 3), 3u);
      EXPECT_EQ(std::string(text, 3), "abc");
      f.CloseFile();
    }
    // The next case may use the same name, as w.dat and r.dat do, and must be able to create it
    // anew.
    if (c.make) os::SetReadOnly(f.FileName, false);
  }
}

}  // namespace
