/*
 * Exercises the engine's registry of open files, for files on the disk and for files held in
 * memory. OpenFile and CreateFile fill in a TBaseFile pointer and return a handle above zero, or a
 * negated error code; CloseFile then needs the same object, the same kind and that user's own
 * handle. Users of one name share one object, so most tests open a name twice and watch what the
 * second user, a delete or a rename gets. Each test has an engine and a scratch directory of its
 * own, and leftover descriptors are counted through /proc.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/core/BaseFile.h"
#include "engine/core/DataEngine.h"
#include "engine/core/OSWrappers.h"
#include "platform/classlib/StringList.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"
#include "platform/os/tests/TestSupport.h"

namespace {

// Failures come back as negated error codes in the same int32_t that carries a handle, so the
// tests check success as "greater than zero" and compare refusals with these two.
constexpr int32_t NotFound = -static_cast<int32_t>(VARURU_OSENOENT);
constexpr int32_t Denied = -static_cast<int32_t>(VARURU_OSEACCES);

// Descriptors of this process open on the file.
int OpenDescriptors(const std::string& path) {
  // The links under /proc/self/fd hold resolved paths, so the name is resolved as well; a scratch
  // directory reached through a symbolic link would otherwise match nothing. canonical throws when
  // the file does not exist, so call this while it is still on the disk.
  const std::filesystem::path target = std::filesystem::canonical(path);
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // An entry can be gone before its link is read, as descriptors come and go; with an error code
    // instead of an exception it is skipped.
    std::error_code ec;
    const std::filesystem::path link = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && link == target) ++n;
  }
  return n;
}

// ASSERT macros return from this helper alone: the failure is recorded, but the calling test goes
// on.
void MakeFile(const std::string& path, const std::string& contents) {
  auto f = os::File::Open(path, os::FileAccess::Write, os::FileShare::None, os::FileDisposition::CreateAlways);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->Write(contents.data(), contents.size()), static_cast<int64_t>(contents.size()));
}

class FileRegistryTest : public ::testing::Test {
 protected:
  // Shorthand that drops the two answers OpenFile gives through its forced and readOnly arguments.
  // A test that needs them calls the engine directly, as ReadOnlyOpens does.
  int32_t Open(const std::string& name, bool inMemory, TBaseFile*& file, bool exclusive = false, bool readOnly = false,
               bool temporary = false) {
    bool forced = false;
    return engine.OpenFile(name, inMemory, file, forced, readOnly, exclusive, temporary, false);
  }

  TDataEngine engine;
  ostest::ScratchDir dir;
};

TEST_F(FileRegistryTest, TwoOpensShareOneObjectAndOneHandle) {
  const std::string name = dir / "t.dat";
  MakeFile(name, "abc");
  TBaseFile* a = nullptr;
  TBaseFile* b = nullptr;
  const int32_t ha = Open(name, false, a);
  // The match ignores case and the trailing blank, so this open joins the entry made by the first
  // one and does not depend on a disk file with this exact spelling.
  const int32_t hb = Open(dir / "T.DAT ", false, b);  // another spelling of the same name
  ASSERT_GT(ha, 0);
  ASSERT_GT(hb, 0);
  EXPECT_EQ(a, b);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(a->UserCount(), 2);
  EXPECT_EQ(OpenDescriptors(name), 1) << "the operating-system file is opened once";
  EXPECT_EQ(engine.CloseFile(a, false, ha), 0);
  EXPECT_EQ(OpenDescriptors(name), 1);
  EXPECT_EQ(engine.CloseFile(b, false, hb), 0);
  EXPECT_EQ(OpenDescriptors(name), 0) << "closed with its last user";
  // The object has lost its last user, so b may dangle: CloseFile has to look the pointer up in
  // its list before it touches what it points to.
  EXPECT_EQ(engine.CloseFile(b, false, hb), NotFound) << "and no longer registered";
}

TEST_F(FileRegistryTest, ExclusiveUseWithinTheProcess) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    const std::string name = inMemory ? "Memory/x.dat" : dir / "x.dat";
    TBaseFile* created = nullptr;
    const int32_t hc = engine.CreateFile(name, inMemory, created, false, false);
    ASSERT_GT(hc, 0);
    TBaseFile* f = nullptr;
    EXPECT_EQ(Open(name, inMemory, f), Denied) << "a created file is held exclusively";
    EXPECT_EQ(engine.CreateFile(name, inMemory, f, false, false), Denied) << "create of a file in use";
    EXPECT_EQ(engine.DeleteFile(name, inMemory), Denied);
    EXPECT_EQ(engine.RenameFile(name, inMemory, name + "2"), Denied);
    engine.CloseFile(created, inMemory, hc);

    const int32_t h1 = Open(name, inMemory, f);
    ASSERT_GT(h1, 0);
    TBaseFile* g = nullptr;
    // The refusal must leave the first user alone: the shared open that follows still succeeds,
    // and both handles have to be closed before the exclusive open gets its turn.
    EXPECT_EQ(Open(name, inMemory, g, true), Denied) << "exclusive open of a file another user has";
    const int32_t h2 = Open(name, inMemory, g);
    EXPECT_GT(h2, 0);
    engine.CloseFile(f, inMemory, h1);
    engine.CloseFile(g, inMemory, h2);
    const int32_t hx = Open(name, inMemory, f, true);
    ASSERT_GT(hx, 0);
    EXPECT_EQ(Open(name, inMemory, g), Denied) << "shared open of a file held exclusively";
    engine.CloseFile(f, inMemory, hx);
    EXPECT_EQ(engine.DeleteFile(name, inMemory), 0);
    EXPECT_FALSE(engine.FileExists(name, inMemory));
  }
}

TEST_F(FileRegistryTest, ExclusiveUseAgainstAnotherProcess) {
  const std::string name = dir / "shared.dat";
  MakeFile(name, "data");
  for (os::FileShare childShare : {os::FileShare::ReadWrite, os::FileShare::None}) {
    // The child reports whether its open worked and then blocks in Receive, which keeps the file
    // open until the parent has made its attempt.
    ostest::Child child([&](ostest::Child& c) {
      auto f = os::File::Open(name, os::FileAccess::ReadWrite, childShare);
      c.Send(f ? 1 : 0);
      c.Receive();
    });
    ASSERT_EQ(child.Receive(), 1u);
    TBaseFile* f = nullptr;
    // The child shares: an exclusive open fails. The child holds it alone: any open fails.
    EXPECT_EQ(Open(name, false, f, childShare == os::FileShare::ReadWrite), Denied);
    EXPECT_EQ(f, nullptr);
    child.Send(0);
    // Waiting for the exit guarantees that the child's hold on the file is gone before the next
    // round or the final exclusive open.
    EXPECT_EQ(child.Wait(), 0);
  }
  TBaseFile* f = nullptr;
  const int32_t h = Open(name, false, f, true);
  EXPECT_GT(h, 0) << "free again once the other process closed it";
  engine.CloseFile(f, false, h);
}

TEST_F(FileRegistryTest, CreateNewOnly) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    const std::string name = inMemory ? "Memory\\lock.lck" : dir / "lock.lck";
    TBaseFile* f = nullptr;
    const int32_t h = engine.CreateFile(name, inMemory, f, false, false, true);
    ASSERT_GT(h, 0);
    const uint8_t x = 1;
    // One byte marks the file: a second create that emptied it before refusing would leave size 0
    // instead of the 1 checked below.
    ASSERT_EQ(f->Write(h, &x, 1), 1);
    engine.CloseFile(f, inMemory, h);
    TBaseFile* g = nullptr;
    EXPECT_EQ(engine.CreateFile(name, inMemory, g, false, false, true), Denied) << "the file exists";
    EXPECT_EQ(g, nullptr);
    const int32_t h2 = Open(name, inMemory, g);
    ASSERT_GT(h2, 0);
    EXPECT_EQ(g->GetSize(), 1) << "and was left as it was";
    engine.CloseFile(g, inMemory, h2);
    engine.DeleteFile(name, inMemory);
  }
}

TEST_F(FileRegistryTest, MemoryFilesOutliveTheirUsersUntilDeleted) {
  TBaseFile* f = nullptr;
  int32_t h = engine.CreateFile("Memory\\keep.dat", true, f, false, false);
  ASSERT_GT(h, 0);
  const uint8_t data[3] = {4, 5, 6};
  ASSERT_EQ(f->Write(h, data, 3), 3);
  EXPECT_EQ(engine.CloseFile(f, true, h), 0);
  EXPECT_TRUE(engine.FileExists("memory/KEEP.dat", true)) << "either delimiter, any case";
  EXPECT_FALSE(engine.FileExists("memory/KEEP.dat", false)) << "kinds are apart";

  TBaseFile* g = nullptr;
  h = Open(" Memory/keep.dat", true, g);
  ASSERT_GT(h, 0);
  // Closing the last user kept the registry entry, so the reopen finds the very same object, with
  // its bytes.
  EXPECT_EQ(g, f);
  uint8_t got[3] = {};
  EXPECT_EQ(g->Read(h, got, 3), 3);
  EXPECT_EQ(got[2], 6);
  engine.CloseFile(g, true, h);

  EXPECT_EQ(engine.RenameFile("Memory/keep.dat", true, "Memory/kept.dat"), 0);
  EXPECT_FALSE(engine.FileExists("Memory/keep.dat", true));
  EXPECT_EQ(Open("Memory/keep.dat", true, g), NotFound);
  EXPECT_EQ(engine.DeleteFile("Memory/kept.dat", true), 0);
  EXPECT_FALSE(engine.FileExists("Memory/kept.dat", true));
  EXPECT_EQ(engine.DeleteFile("Memory/kept.dat", true), NotFound);
  EXPECT_EQ(engine.RenameFile("Memory/kept.dat", true, "Memory/x.dat"), NotFound);
}

TEST_F(FileRegistryTest, NamesCompareWholeCharacters) {
  // ア is 83 41 and ャ 83 61: the trail bytes look like 'A' and 'a' but the names differ.
  TBaseFile* a = nullptr;
  TBaseFile* b = nullptr;
  // Folding case byte by byte would turn 41 into 61 and take both names for one. The full stop
  // also ends the hex escape; a hex digit in its place would be read as part of it.
  const int32_t ha = engine.CreateFile("Memory/\x83\x41.dat", true, a, false, false);
  const int32_t hb = engine.CreateFile("Memory/\x83\x61.dat", true, b, false, false);
  ASSERT_GT(ha, 0);
  ASSERT_GT(hb, 0);
  EXPECT_NE(a, b);
  engine.CloseFile(a, true, ha);
  engine.CloseFile(b, true, hb);
  // The target differs from b's name in the case of "memory" and "DAT" alone, so it counts as
  // taken.
  EXPECT_EQ(engine.RenameFile("Memory/\x83\x41.dat", true, "memory/\x83\x61.DAT"), Denied)
      << "a rename never makes two entries of one name";
}

TEST_F(FileRegistryTest, TemporaryFilesGoWithTheirLastUser) {
  TBaseFile* f = nullptr;
  int32_t h = engine.CreateFile("Memory/tmp.dat", true, f, true, false);
  ASSERT_GT(h, 0);
  engine.CloseFile(f, true, h);
  EXPECT_FALSE(engine.FileExists("Memory/tmp.dat", true));

  const std::string name = dir / "tmp.dat";
  h = engine.CreateFile(name, false, f, true, false);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(os::FileExists(name));
  engine.CloseFile(f, false, h);
  EXPECT_FALSE(os::FileExists(name)) << "deleted from the disk";

  MakeFile(name, "x");
  // The temporary flag counts at open too: a file that was made outside the engine is deleted at
  // its last close.
  h = Open(name, false, f, false, false, true);
  ASSERT_GT(h, 0);
  engine.CloseFile(f, false, h);
  EXPECT_FALSE(os::FileExists(name)) << "also when it was opened as temporary";
}

TEST_F(FileRegistryTest, ReadOnlyOpens) {
  const std::string name = dir / "ro.dat";
  MakeFile(name, "abc");
  ASSERT_TRUE(os::SetReadOnly(name, true));
  TBaseFile* f = nullptr;
  // Both flags carry answers: the call asks for writing with readOnly false, and gets true in both
  // when the engine had to fall back to reading.
  bool forced = false;
  bool readOnly = false;
  const int32_t h1 = engine.OpenFile(name, false, f, forced, readOnly, false, false, false);
  ASSERT_GT(h1, 0);
  EXPECT_TRUE(readOnly);
  EXPECT_TRUE(forced);
  // A second user that asks to write shares the reading handle, and is told so.
  TBaseFile* g = nullptr;
  // Left at true from the first call, the flags would prove nothing, and the second user would be
  // asking for read-only access.
  forced = false;
  readOnly = false;
  const int32_t h2 = engine.OpenFile(name, false, g, forced, readOnly, false, false, false);
  ASSERT_GT(h2, 0);
  EXPECT_TRUE(readOnly);
  EXPECT_TRUE(forced);
  engine.CloseFile(f, false, h1);
  engine.CloseFile(g, false, h2);
  os::SetReadOnly(name, false);

  EXPECT_EQ(Open(dir / "missing.dat", false, f), NotFound);
  EXPECT_EQ(Open("Memory/missing.dat", true, f), NotFound);
}

TEST_F(FileRegistryTest, DiskFilesByNameWhenNotRegistered) {
  const std::string a = dir / "a.dat";
  MakeFile(a, "1");
  EXPECT_TRUE(engine.FileExists(a, false));
  EXPECT_EQ(engine.RenameFile(a, false, dir / "b.dat"), 0);
  EXPECT_FALSE(engine.FileExists(a, false));
  EXPECT_TRUE(engine.FileExists(dir / "b.dat", false));
  EXPECT_EQ(engine.DeleteFile(dir / "b.dat", false), 0);
  EXPECT_EQ(engine.DeleteFile(dir / "b.dat", false), NotFound);
}

TEST_F(FileRegistryTest, FindFiles) {
  TBaseFile* f = nullptr;
  // Memory files stay registered after their last close, so all three can be found below without
  // being open.
  for (const char* name : {"Memory/one.dat", "Memory\\Two.DAT", "Memory/three.idx"}) {
    const int32_t h = engine.CreateFile(name, true, f, false, false);
    ASSERT_GT(h, 0);
    engine.CloseFile(f, true, h);
  }
  TStringList list;
  // The third argument decides whether extensions are kept: false gives "one", true gives
  // "three.idx". Names come back without their directory and in the case they were created with.
  engine.FindFiles(true, "memory/*.dat", false, list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], "one");
  EXPECT_EQ(list[1], "Two");
  engine.FindFiles(true, "Memory/*", true, list);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[2], "three.idx");

  MakeFile(dir / "d1.dat", "");
  MakeFile(dir / "d2.idx", "");
  engine.FindFiles(false, dir / "*.dat", true, list);
  // A count of 1 shows that the list is refilled at each call and that memory files stay out of a
  // disk search.
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], "d1.dat");
}

TEST_F(FileRegistryTest, UniqueNamesCountFromZero) {
  // Widening to 64 bits lets the smallest 32-bit value be negated without overflow. The prefix is
  // the first five digits: an ident of -1234567 gives 12345, so the first name tried is
  // 123450.tmp.
  const int64_t id = static_cast<int32_t>(GetThreadIdent());
  const std::string prefix = dir / std::to_string(id < 0 ? -id : id).substr(0, 5);
  EXPECT_EQ(engine.MakeUniqueFileName(dir.Path(), ".tmp", false), prefix + "0.tmp");
  MakeFile(prefix + "0.tmp", "");
  MakeFile(prefix + "1.tmp", "");
  EXPECT_EQ(engine.MakeUniqueFileName(dir.Path(), ".tmp", false), prefix + "2.tmp");
  EXPECT_EQ(engine.MakeUniqueFileName(dir.Path(), ".tmp", true), prefix + "0.tmp") << "memory names are apart";
}

TEST_F(FileRegistryTest, StopEngineFreesEveryFile) {
  const std::string name = dir / "open.dat";
  TBaseFile* f = nullptr;
  ASSERT_GT(engine.CreateFile(name, false, f, false, false), 0);
  // Both files stay open on purpose and f now points to the memory file, so StopEngine has to
  // release them without any CloseFile.
  ASSERT_GT(engine.CreateFile("Memory/m.dat", true, f, false, false), 0);
  EXPECT_EQ(OpenDescriptors(name), 1);
  engine.StopEngine();
  EXPECT_EQ(OpenDescriptors(name), 0);
  EXPECT_FALSE(engine.FileExists("Memory/m.dat", true));
  // f dangles after StopEngine, so this again relies on a look-up that does not follow the
  // pointer.
  EXPECT_EQ(engine.CloseFile(f, true, 1), NotFound);
}

}  // namespace
