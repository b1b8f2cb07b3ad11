/*
 * Checks memory, string, byte, file and handle streams through the interface they share: reading,
 * writing, seeking, resizing, copying, and the errors raised when these fail. ReadAll and ErrorOf
 * reduce a stream's content and a stream's failure to strings that can be compared. The tests that
 * touch the disk work in a scratch folder, and the last one makes a file's close fail through a
 * hook.
 */
#include "platform/classlib/Streams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/classlib/tests/ScratchDir.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"

namespace {

using classlibtest::ScratchDir;

// Rewinds before reading and leaves the position at the end, so a write that follows appends.
std::string ReadAll(TStream& s) {
  s.SetPosition(0);
  std::string out(static_cast<size_t>(s.Size()), '\0');
  s.ReadBuffer(out.data(), out.size());
  return out;
}

// Only stream errors are turned into text; any other exception escapes and fails the test. The
// fallback text matches no expected message, so a missing error is noticed as well.
template <typename F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const EStreamError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Streams, MemoryStreamReadsWritesAndSeeks) {
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  EXPECT_EQ(m.Position(), 5);
  EXPECT_EQ(m.Size(), 5);
  EXPECT_EQ(m.Seek(-2, soEnd), 3);
  char two[2];
  // Read returns what is there instead of failing. The request for 10 bytes fits the two-byte
  // buffer only because exactly two remain.
  EXPECT_EQ(m.Read(two, 10), 2);
  EXPECT_EQ(std::string(two, 2), "lo");
  EXPECT_EQ(m.Read(two, 1), 0);  // at the end
  EXPECT_EQ(m.Read(two, -1), 0);
  m.SetPosition(8);              // beyond the end: a write fills the gap with zeros
  m.WriteBuffer("!", 1);
  EXPECT_EQ(ReadAll(m), std::string("hello\0\0\0!", 9));
  m.SetSize(2);
  // The position stood at 9 after the full read, so shrinking the stream pulls it back to the new
  // end.
  EXPECT_EQ(m.Position(), 2);
  EXPECT_EQ(ReadAll(m), "he");
  EXPECT_EQ(ErrorOf([&] { m.Seek(-1, soBeginning); }), "Invalid stream position -1");
  char big[10];
  m.SetPosition(0);
  // ReadBuffer wants the full count: three bytes from a stream of two raise the error that Read
  // would not.
  EXPECT_EQ(ErrorOf([&] { m.ReadBuffer(big, 3); }), "Stream read error");
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Position(), 0);
}

TEST(Streams, CopyFromAndStringAndByteStreams) {
  TStringStream source("abcdef");
  source.SetPosition(4);
  TMemoryStream target;
  EXPECT_EQ(target.CopyFrom(source, 0), 6);  // 0: the whole source from its start
  EXPECT_EQ(ReadAll(target), "abcdef");
  source.SetPosition(1);
  // A count above 0 starts at the source's current position, and the target appends because
  // ReadAll left it at its end.
  EXPECT_EQ(target.CopyFrom(source, 2), 2);
  EXPECT_EQ(ReadAll(target), "abcdefbc");
  source.SetPosition(5);
  // Only one byte is left after position 5, so asking for three fails.
  EXPECT_THROW(target.CopyFrom(source, 3), EReadError);

  TStringStream text;
  text.WriteBuffer("xyz", 3);
  text.SetPosition(1);
  // Overwrites in place without cutting off what follows, so the "z" stays.
  text.WriteBuffer("Y", 1);
  EXPECT_EQ(text.DataString(), "xYz");
  text.SetSize(1);
  EXPECT_EQ(text.DataString(), "x");

  const char bytes[] = {'1', '2', '3'};
  TBytesStream view(bytes, sizeof bytes);
  EXPECT_EQ(ReadAll(view), "123");
  EXPECT_THROW(view.WriteBuffer("4", 1), EWriteError);
  EXPECT_THROW(view.SetSize(1), EStreamError);
}

TEST(Streams, FileStreamCreatesOpensAndReportsWhy) {
  ScratchDir dir;
  const std::string name = dir / "\x83\x66\x81\x5B\x83\x5E.bin";  // デ ー タ in code page 932
  {
    // The inner scope closes the file before it is opened again below.
    TFileStream out(name, fmCreate);
    out.WriteBuffer("0123456789", 10);
    out.SetSize(4);
    EXPECT_EQ(out.Size(), 4);
  }
  {
    TFileStream in(name, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(ReadAll(in), "0123");
    // Write reports the refusal as 0 bytes instead of throwing.
    EXPECT_EQ(in.Write("x", 1), 0);  // opened for reading
    // Exclusive elsewhere is refused while this handle is open.
    EXPECT_EQ(ErrorOf([&] { TFileStream again(name, fmOpenReadWrite | fmShareExclusive); }),
              "Cannot open file \"" + name + "\". The file is in use by another process");
  }
  TMemoryStream copy;
  copy.LoadFromFile(name);
  EXPECT_EQ(ReadAll(copy), "0123");
  // The full read already ended here; setting the position states that the next write appends.
  copy.SetPosition(4);
  copy.WriteBuffer("45", 2);
  copy.SaveToFile(dir / "copy.bin");
  TFileStream check(dir / "copy.bin", fmOpenRead | fmShareDenyNone);
  EXPECT_EQ(ReadAll(check), "012345");

  EXPECT_EQ(ErrorOf([&] { TFileStream missing(dir / "none.bin", fmOpenRead); }),
            "Cannot open file \"" + (dir / "none.bin") + "\". The file was not found");
  EXPECT_EQ(ErrorOf([&] { TFileStream nowhere(dir / "no/such/dir.bin", fmCreate); }),
            "Cannot create file \"" + (dir / "no/such/dir.bin") + "\". The folder was not found");
  EXPECT_THROW(TFileStream(dir / "none.bin", fmOpenRead), EFOpenError);
}

TEST(Streams, HandleStreamUsesAnOpenFileItDoesNotOwn) {
  ScratchDir dir;
  std::unique_ptr<os::File> file = os::File::Open(dir / "h.bin", os::FileAccess::ReadWrite, os::FileShare::None,
                                                  os::FileDisposition::CreateAlways);
  ASSERT_TRUE(file);
  {
    // The stream only borrows the pointer, so the file has to outlive it.
    THandleStream s(file.get());
    s.WriteBuffer("abc", 3);
    EXPECT_EQ(s.Size(), 3);
    EXPECT_EQ(s.Seek(1, soBeginning), 1);
    char c = 0;
    EXPECT_EQ(s.Read(&c, 1), 1);
    EXPECT_EQ(c, 'b');
    // The position is 2 after the read, so this seek would end at -3.
    EXPECT_THROW(s.Seek(-5, soCurrent), EStreamError);
  }
  EXPECT_EQ(file->Size(), 3);  // still open after the stream is gone
}

// A memory stream saved to a file that a network drive refuses only at its close (a full drive,
// found when the file is sent) raises the write error of a short write, instead of ending as
// saved; the file is closed all the same.
TEST(Streams, ASaveTheFileCloseReportsFailedRaisesTheWriteError) {
  ScratchDir dir;
  TMemoryStream data;
  data.WriteBuffer("saved bytes", 11);
  // Fails only the flush made on closing; returning 0 lets the earlier ones pass, so the write
  // itself succeeds.
  const auto refuseClose = [](void*, std::string_view, bool closing) -> uint32_t {
    return closing ? os::ERROR_DISK_FULL : 0;
  };
  os::SetFlushFaultHook(refuseClose, nullptr);
  const std::string error = ErrorOf([&] { data.SaveToFile(dir / "late.bin"); });
  // The hook has to be removed before the second save, which would otherwise fail in the same way.
  os::SetFlushFaultHook(nullptr, nullptr);
  EXPECT_EQ(error, "Stream write error");
  // Exclusive access is refused while another handle is open, so a successful open proves that the
  // failed save released the file.
  EXPECT_NE(os::File::Open(dir / "late.bin", os::FileAccess::ReadWrite, os::FileShare::None), nullptr)
      << "closed after the failure";
  data.SaveToFile(dir / "late.bin");
  TFileStream check(dir / "late.bin", fmOpenRead | fmShareDenyNone);
  EXPECT_EQ(ReadAll(check), "saved bytes");
}

}  // namespace
