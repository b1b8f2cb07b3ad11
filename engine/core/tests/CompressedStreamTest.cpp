/*
 * Checks the compressed image format from both ends: images are made from memory files, taken
 * apart by hand, damaged, and decoded again. An image made at a level above 0 is a 16-byte marker
 * digest, a level byte, and then chunks that each carry a little-endian int32 length in front of
 * their data; a chunk holds at most 65536 source bytes. The fixture owns one engine, in whose
 * registry the files live, and its helpers Image and Decode run the two directions. Format errors
 * arrive as EVARURUEngineError, while failed writes and missing files come back as negative error
 * codes, so the tests check both ways.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/BaseFile.h"
#include "engine/core/CompressedStream.h"
#include "engine/core/Compression.h"
#include "engine/core/DataEngine.h"
#include "engine/core/Md5.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Compressible but not trivial: runs of a few values.
Bytes Sample(size_t n, uint32_t seed) {
  Bytes v(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    // x moves on only at every sixteenth byte, so the data consists of 16-byte runs of one value
    // from 0 to 15, and the same seed gives the same bytes.
    if (i % 16 == 0) x = x * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>((x >> 16) & 0x0F);
  }
  return v;
}

// Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more does not shift
// into the sign of an int; the cast at the end brings negative lengths back.
int32_t GetInt32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

void PutInt32(Bytes& v, int32_t value) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
}

// The 16 digest bytes and the level byte make 17, which is why the tests find the first chunk
// length at offset 17 and its data at offset 21.
Bytes Head(uint8_t level) {
  TMD5Digest marker;
  MD5String("VARURU_COMP", marker);
  Bytes v(marker.begin(), marker.end());
  v.push_back(level);
  return v;
}

class CompressedStreamTest : public ::testing::Test {
 protected:
  // A memory file of the engine's registry, open, with the given contents.
  struct TFile {
    TBaseFile* File = nullptr;
    // Positive once the file is open. Calls on File take it along, and a file from Make stays open
    // until a test closes it.
    int32_t Handle = 0;
  };
  TFile Make(const std::string& name, const Bytes& contents = {}) {
    TFile f;
    f.Handle = engine.CreateFile(name, true, f.File, false, false);
    EXPECT_GT(f.Handle, 0);
    if (!contents.empty()) {
      EXPECT_EQ(f.File->Write(f.Handle, contents.data(), static_cast<uint32_t>(contents.size())),
                static_cast<int64_t>(contents.size()));
    }
    return f;
  }
  // The same, closed again: a memory file keeps its contents.
  void MakeClosed(const std::string& name, const Bytes& contents) {
    TFile f = Make(name, contents);
    engine.CloseFile(f.File, true, f.Handle);
  }
  // Whether the named memory file has no user left: it can be held exclusively.
  bool Released(const std::string& name) {
    TBaseFile* f = nullptr;
    bool forced = false;
    bool readOnly = false;
    const int32_t h = engine.OpenFile(name, true, f, forced, readOnly, true, false, false);
    // The probe gives its own exclusive hold back at once, so asking does not change the answer
    // for the next user.
    if (h > 0) engine.CloseFile(f, true, h);
    return h > 0;
  }
  Bytes Contents(const TFile& f) {
    Bytes v(static_cast<size_t>(f.File->GetSize()));
    // Writing may have left the position anywhere, so the file is rewound before it is read whole.
    // An empty file skips the read, as there is no buffer to hand over.
    f.File->Seek(f.Handle, 0, 0);
    if (!v.empty()) {
      EXPECT_EQ(f.File->Read(f.Handle, v.data(), static_cast<uint32_t>(v.size())), static_cast<int64_t>(v.size()));
    }
    return v;
  }
  Bytes Image(const Bytes& source, uint8_t level) {
    // The counter goes up here and is used again for the image, so the two names form a pair, such
    // as src3 and img3, and a second call in the same test does not meet the files of the first.
    TFile s = Make("Memory/src" + std::to_string(++counter), source);
    TFile d = Make("Memory/img" + std::to_string(counter));
    EXPECT_EQ(CompressToFile(engine, *s.File, s.Handle, *d.File, d.Handle, level, {}, 0), 0);
    return Contents(d);
  }
  // Decodes an image of the given size into a new file and returns its contents.
  Bytes Decode(const Bytes& image, uint64_t size) {
    TFile s = Make("Memory/in" + std::to_string(++counter), image);
    TFile t = Make("Memory/out" + std::to_string(counter));
    // Decoding begins at the image's current position, so the image is rewound after Make has
    // written it.
    s.File->Seek(s.Handle, 0, 0);
    EXPECT_EQ(DecompressFromFile(engine, *t.File, t.Handle, *s.File, s.Handle, size, {}, 0), 0);
    return Contents(t);
  }
  // Returns 0 when the image decodes without an exception. An exception of another type is not
  // caught here and fails the test.
  uint16_t DecodeError(const Bytes& image, uint64_t size) {
    try {
      Decode(image, size);
    } catch (const EVARURUEngineError& e) {
      return e.ErrorCode;
    }
    return 0;
  }

  // GoogleTest builds a new fixture for each test, so hooks and memory files set up in one test do
  // not reach the next.
  TDataEngine engine;
  int counter = 0;
};

TEST_F(CompressedStreamTest, LevelZeroIsAnExactCopy) {
  const Bytes source = Sample(150000, 1);
  const Bytes image = Image(source, 0);
  // Level 0 writes neither marker nor lengths. Decoding such an image therefore relies on the rule
  // that data without the marker is copied as it stands.
  EXPECT_EQ(image, source);
  EXPECT_EQ(Decode(image, source.size()), source);
}

TEST_F(CompressedStreamTest, ImageLayout) {
  const Bytes source = Sample(2 * 65536 + 32768, 2);
  const Bytes image = Image(source, 6);
  ASSERT_GT(image.size(), 17u);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 17), Head(6));
  size_t at = 17;
  std::vector<size_t> blocks;
  while (at < image.size()) {
    // The length field and then the chunk itself are checked against the image size before they
    // are touched, so a wrong length ends the test instead of reading past the vector.
    ASSERT_LE(at + 4, image.size());
    const int32_t length = GetInt32(&image[at]);
    ASSERT_GT(length, 0);
    ASSERT_LE(at + 4 + length, image.size());
    blocks.push_back(::DecompressBuffer(&image[at + 4], static_cast<size_t>(length)).size());
    at += 4 + static_cast<size_t>(length);
  }
  EXPECT_EQ(at, image.size()) << "no end marker";
  EXPECT_EQ(blocks, (std::vector<size_t>{65536, 65536, 32768}));
}

TEST_F(CompressedStreamTest, ChunkCountsAndRoundTrips) {
  struct Case {
    size_t size;
    // One chunk per started block of 65536 bytes: 65536 gives 1, 131073 = 2 * 65536 + 1 gives 3,
    // and an empty source gives none.
    int chunks;
  } cases[] = {{0, 0}, {1, 1}, {65535, 1}, {65536, 1}, {131072, 2}, {131073, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes source = Sample(c.size, 3);
    const Bytes image = Image(source, 9);
    int chunks = 0;
    for (size_t at = 17; at + 4 <= image.size(); at += 4 + static_cast<size_t>(GetInt32(&image[at]))) ++chunks;
    EXPECT_EQ(chunks, c.chunks);
    EXPECT_EQ(Decode(image, c.size), source);
  }
}

TEST_F(CompressedStreamTest, SkipEndsAtTheImageEnd) {
  for (uint8_t level : {0, 6}) {
    const Bytes source = Sample(70000, 4);
    Bytes image = Image(source, level);
    const size_t imageSize = image.size();
    // Bytes of a following record. The skip must leave them unread, at level 0 by counting 70000
    // raw bytes and at level 6 by passing over two chunks, of 65536 and 4464 source bytes.
    image.insert(image.end(), {'T', 'A', 'I', 'L'});
    TFile s = Make("Memory/skip" + std::to_string(level), image);
    s.File->Seek(s.Handle, 0, 0);
    EXPECT_EQ(SkipCompressedImage(engine, *s.File, s.Handle, source.size()), 0);
    // Origin 1 with offset 0 moves nothing and returns the current position.
    EXPECT_EQ(s.File->Seek(s.Handle, 1, 0), static_cast<int64_t>(imageSize));
  }
}

TEST_F(CompressedStreamTest, NamedFilesRoundTrip) {
  ostest::ScratchDir dir;
  const Bytes source = Sample(200000, 5);
  TFile s = Make("Memory/named-src", source);
  for (bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory);
    const std::string name = inMemory ? "Memory/named.img" : dir / "named.img";
    EXPECT_GT(CompressToNamedFile(engine, *s.File, s.Handle, name, inMemory, 5, {}, 0), 0);
    // A target with more in it than the image ends where the image ends.
    TFile t = Make("Memory/named-target" + std::to_string(inMemory), Sample(300000, 6));
    // No size is passed here, unlike DecompressFromFile: the end of the named file ends the image.
    EXPECT_GT(DecompressFromNamedFile(engine, *t.File, t.Handle, name, inMemory, {}, 0), 0);
    EXPECT_EQ(Contents(t), source);
    // The named file was closed: it can be held exclusively again.
    TBaseFile* f = nullptr;
    bool forced = false;
    bool readOnly = false;
    const int32_t h = engine.OpenFile(name, inMemory, f, forced, readOnly, true, false, false);
    EXPECT_GT(h, 0);
    engine.CloseFile(f, inMemory, h);
  }
  TFile t = Make("Memory/named-target-missing");
  // A missing file is reported through the result, as the negated error code, and not by an
  // exception.
  EXPECT_EQ(DecompressFromNamedFile(engine, *t.File, t.Handle, "Memory/none", true, {}, 0),
            -static_cast<int32_t>(VARURU_OSENOENT));
}

// A named image the drive does not take whole is no image: a network drive that stores a file
// only at its close reports a full drive at the flush that comes first, and the copy fails with
// the write error instead of returning a handle, closing the named file all the same.
TEST_F(CompressedStreamTest, ANamedImageTheDriveRefusesIsAFailedWrite) {
  ostest::ScratchDir dir;
  const std::string name = dir / "late.img";
  TFile s = Make("Memory/late-src", Sample(100000, 7));
  const auto refuse = [](void* context, std::string_view path, bool) -> uint32_t {
    // Only the image's own path is refused, so flushes of other files go through while the hook is
    // set.
    return path == *static_cast<const std::string*>(context) ? os::ERROR_DISK_FULL : 0;
  };
  std::string target = name;
  os::SetFlushFaultHook(refuse, &target);
  const int32_t result = CompressToNamedFile(engine, *s.File, s.Handle, name, false, 5, {}, 0);
  // The hook holds a pointer to the local target string, so it is taken out right after the copy,
  // before the string can go out of scope.
  os::SetFlushFaultHook(nullptr, nullptr);
  EXPECT_EQ(result, -static_cast<int32_t>(VARURU_WRITEERR));
  TBaseFile* f = nullptr;
  bool forced = false;
  bool readOnly = false;
  const int32_t h = engine.OpenFile(name, false, f, forced, readOnly, true, false, false);
  EXPECT_GT(h, 0) << "closed after the failure";
  if (h > 0) engine.CloseFile(f, false, h);
}

TEST_F(CompressedStreamTest, AnImageWithoutTheMarkerIsCopiedAsItIs) {
  Bytes image = Head(6);
  // One flipped bit in the digest is enough: the whole 100 bytes, the damaged head included, count
  // as plain data.
  image[3] ^= 1;
  image.resize(100, 0x42);
  EXPECT_EQ(Decode(image, image.size()), image);
}

TEST_F(CompressedStreamTest, CorruptImagesAreRefused) {
  const Bytes source = Sample(100000, 7);
  const Bytes good = Image(source, 6);
  const size_t first = static_cast<size_t>(GetInt32(&good[17]));

  // Puts another length in front of the good first chunk: the original length took bytes 17 to 20,
  // so the data is taken over from 21 on.
  auto withLength = [&](int32_t length) {
    Bytes v = Head(6);
    PutInt32(v, length);
    v.insert(v.end(), good.begin() + 21, good.end());
    return v;
  };
  // Keeps the first chunk whole and 10 bytes of the second: its 4-byte length and 6 bytes of data.
  // The cut below leaves two of the four bytes of the first length.
  Bytes cutInChunk(good.begin(), good.begin() + static_cast<ptrdiff_t>(17 + 4 + first + 10));
  Bytes cutInLength(good.begin(), good.begin() + 19);
  Bytes garbled = good;
  // Bytes 30 to 59 lie inside the first chunk's data, which starts at 21, so the length stays
  // valid and the damage shows only on inflating.
  for (size_t i = 30; i < 60; ++i) garbled[i] ^= 0x5A;
  // The 70000 zeros pack into a small chunk of valid length, so the length check lets it pass and
  // the 65536-byte limit on the output has to stop it.
  Bytes bomb = Head(6);  // one chunk that inflates past one block
  const Bytes zeros(70000, 0);
  const Bytes packed = ::CompressBuffer(zeros.data(), zeros.size(), 6);
  PutInt32(bomb, static_cast<int32_t>(packed.size()));
  bomb.insert(bomb.end(), packed.begin(), packed.end());
  Bytes zeroFirst = Head(6);
  PutInt32(zeroFirst, 0);
  Bytes markerOnly = Head(6);
  // Leaves the 16 digest bytes alone: the marker is recognised, but the level that must follow is
  // not there.
  markerOnly.pop_back();

  struct Case {
    const char* what;
    Bytes image;
    uint64_t size;
  } cases[] = {
      {"length one beyond zlib's bound", withLength(static_cast<int32_t>(CompressedChunkLimit) + 1), source.size()},
      {"length of 2 GiB", withLength(0x7FFFFFFF), source.size()},
      {"chunk cut short", cutInChunk, source.size()},
      {"length cut short", cutInLength, source.size()},
      {"garbled chunk", garbled, source.size()},
      {"chunk of more than one block", bomb, 70000},
      {"fewer bytes than the size", good, source.size() + 1},
      {"zero length before the size is reached", zeroFirst, 10},
      {"marker without a level", markerOnly, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeError(c.image, c.size), VARURU_UNCOMPRESS) << c.what;
  EXPECT_EQ(Decode(good, source.size()), source) << "the good image still reads";
  EXPECT_EQ(Decode(zeroFirst, 0), Bytes{}) << "nothing said, nothing read";
}

TEST_F(CompressedStreamTest, NamedFileReadingPassesOverNegativeLengths) {
  const Bytes source = Sample(100000, 8);
  const Bytes good = Image(source, 6);
  Bytes image(good.begin(), good.begin() + 17);
  // A negative length has no data behind it; the next length follows directly. The zero further
  // down ends the chunks, so the bytes 1, 2, 3 after it are not decoded.
  PutInt32(image, -5);  // passed over
  image.insert(image.end(), good.begin() + 17, good.end());
  PutInt32(image, 0);   // ends the chunks
  image.insert(image.end(), {1, 2, 3});
  MakeClosed("Memory/negative.img", image);
  TFile t = Make("Memory/negative-target");
  EXPECT_GT(DecompressFromNamedFile(engine, *t.File, t.Handle, "Memory/negative.img", true, {}, 0), 0);
  EXPECT_EQ(Contents(t), source);

  Bytes huge = Head(6);
  // A length of 1 GiB with nothing behind it: the refusal must also close the named file, which
  // the exclusive open below proves.
  PutInt32(huge, 0x40000000);
  MakeClosed("Memory/huge.img", huge);
  try {
    DecompressFromNamedFile(engine, *t.File, t.Handle, "Memory/huge.img", true, {}, 0);
    ADD_FAILURE() << "an oversized length is refused";
  } catch (const EVARURUEngineError& e) {
    EXPECT_EQ(e.ErrorCode, VARURU_UNCOMPRESS);
  }
  TBaseFile* f = nullptr;
  bool forced = false;
  bool readOnly = false;
  const int32_t h = engine.OpenFile("Memory/huge.img", true, f, forced, readOnly, true, false, false);
  EXPECT_GT(h, 0) << "closed after the failure";
  engine.CloseFile(f, true, h);
}

// Hooks that store the bytes as they are: their output is opaque to the image reader.
void CopyOut(const void* in, int32_t count, void*& out, int32_t& outCount) {
  // The extra byte keeps the request above zero, so an empty chunk also gets a real block.
  out = std::malloc(static_cast<size_t>(count) + 1);
  std::memcpy(out, in, static_cast<size_t>(count));
  outCount = count;
}
void StoreHook(void*, const void* in, int32_t count, uint8_t, void*& out, int32_t& outCount) {
  CopyOut(in, count, out, outCount);
}
void LoadHook(void*, const void* in, int32_t count, void*& out, int32_t& outCount) {
  // Gives back one block at most, so a stored chunk of 70000 bytes yields 65536 and stays within
  // what a chunk may expand to.
  CopyOut(in, std::min(count, 65536), out, outCount);
}

TEST_F(CompressedStreamTest, HookImagesHaveAGenerousChunkLimit) {
  engine.OnCompress = TCompressEvent{&StoreHook, nullptr};
  engine.OnDecompress = TDecompressEvent{&LoadHook, nullptr};
  const Bytes source = Sample(140000, 9);
  const Bytes image = Image(source, 3);
  // Stored chunks are as long as their block: 140000 bytes become lengths of 65536, 65536 and
  // 8928.
  EXPECT_EQ(GetInt32(&image[17]), 65536) << "the hook's output";
  EXPECT_EQ(Decode(image, source.size()), source);

  Bytes big = Head(3);
  PutInt32(big, 70000);  // beyond zlib's bound, but a hook's chunk may be
  const Bytes payload = Sample(70000, 10);
  big.insert(big.end(), payload.begin(), payload.end());
  EXPECT_EQ(Decode(big, 65536), Bytes(payload.begin(), payload.begin() + 65536));

  Bytes huge = Head(3);
  // One past the limit for hook chunks, with no data behind it, so the refusal rests on the length
  // field.
  PutInt32(huge, static_cast<int32_t>(HookChunkLimit) + 1);
  EXPECT_EQ(DecodeError(huge, 65536), VARURU_UNCOMPRESS);
}

void FailingStoreHook(void*, const void*, int32_t, uint8_t, void*&, int32_t&) { throw std::runtime_error("no room"); }

// A chunk that cannot be compressed stops the copy as 15001 and leaves nothing held: the named
// file is closed and the source is free for another thread.
TEST_F(CompressedStreamTest, AFailedChunkClosesTheNamedFile) {
  engine.OnCompress = TCompressEvent{&FailingStoreHook, nullptr};
  TFile s = Make("Memory/failing-src", Sample(1000, 13));
  try {
    CompressToNamedFile(engine, *s.File, s.Handle, "Memory/failing.img", true, 6, {}, 0);
    ADD_FAILURE() << "the failure is raised";
  } catch (const EVARURUEngineError& e) {
    EXPECT_EQ(e.ErrorCode, VARURU_COMPRESS);
  }
  EXPECT_TRUE(Released("Memory/failing.img")) << "closed after the failure";
  bool sourceFree = false;
  // The section is tried from a second thread because a recursive section would let this thread in
  // even while it still held it.
  std::thread other([&] {
    sourceFree = s.File->Section().TryEnter();
    if (sourceFree) s.File->Section().Leave();
  });
  other.join();
  EXPECT_TRUE(sourceFree) << "the source's section was left";
}

TEST_F(CompressedStreamTest, ProgressReports) {
  struct Recorder {
    std::vector<int32_t> percents;
    std::string name;
    void OnProgress(const std::string& fileName, int32_t percent) {
      name = fileName;
      percents.push_back(percent);
    }
  } recorder;
  const auto event = TFileProgressEvent::Of<&Recorder::OnProgress>(&recorder);
  TFile s = Make("Memory/progress-src", Sample(4 * 65536, 11));
  TFile d = Make("Memory/progress-img");
  EXPECT_EQ(CompressToFile(engine, *s.File, s.Handle, *d.File, d.Handle, 1, event, 30), 0);
  // Four blocks reach 25, 50, 75 and 100 percent. With a step of 30, 25 is too near 0 and 75 too
  // near 50, so both are left out; the last 100 is the closing report. With step 0 below, all four
  // appear.
  EXPECT_EQ(recorder.percents, (std::vector<int32_t>{0, 50, 100, 100}));
  EXPECT_EQ(recorder.name, "Memory/progress-src");

  recorder.percents.clear();
  TFile t = Make("Memory/progress-target");
  d.File->Seek(d.Handle, 0, 0);
  EXPECT_EQ(DecompressFromFile(engine, *t.File, t.Handle, *d.File, d.Handle, 4 * 65536, event, 0), 0);
  EXPECT_EQ(recorder.percents, (std::vector<int32_t>{0, 25, 50, 75, 100, 100}));
  EXPECT_EQ(recorder.name, "Memory/progress-target");
}

TEST_F(CompressedStreamTest, AFailedWriteIsReported) {
  ostest::ScratchDir dir;
  const std::string name = dir / "ro.img";
  TBaseFile* f = nullptr;
  int32_t h = engine.CreateFile(name, false, f, false, false);
  ASSERT_GT(h, 0);
  engine.CloseFile(f, false, h);
  bool forced = false;
  // Asks for a read-only open, so the handle is valid but the first write to it fails.
  // CompressToFile reports that through its result and leaves the caller's file open to be closed
  // here.
  bool readOnly = true;
  h = engine.OpenFile(name, false, f, forced, readOnly, false, false, false);
  ASSERT_GT(h, 0);
  TFile s = Make("Memory/ro-src", Sample(1000, 12));
  EXPECT_EQ(CompressToFile(engine, *s.File, s.Handle, *f, h, 6, {}, 0), -static_cast<int32_t>(VARURU_WRITEERR));
  engine.CloseFile(f, false, h);
}

}  // namespace
