/*
 * Copies one file's whole contents into another as an image and restores it, a block of up to 64
 * KiB at a time. Writing goes through CompressToFile, which CompressToNamedFile wraps with the
 * creating, flushing and closing of the new file. Reading an image of known size goes through
 * ReadImage, while DecompressFromNamedFile has its own loop that runs to the end of the file; both
 * decode through ReadHead, ReadChunkLength and ReadChunk. These helpers work from the source's
 * current position, so the public functions lock the files first. File failures return as negative
 * codes, whereas a malformed image raises an exception.
 */
#include "engine/core/CompressedStream.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/core/BaseFile.h"
#include "engine/core/DataEngine.h"
#include "engine/core/Md5.h"

namespace {

// Negated so that one int32_t can carry either an error or a success value (0 or a handle);
// callers test only for below 0.
constexpr int32_t ReadFailed = -static_cast<int32_t>(VARURU_READERR);
constexpr int32_t WriteFailed = -static_cast<int32_t>(VARURU_WRITEERR);
constexpr size_t MarkerSize = 16;
constexpr size_t HeadSize = MarkerSize + 1;

// The digest is computed on the first call and kept; C++ guarantees that a local static is
// initialised once even when threads arrive together.
const TMD5Digest& Marker() {
  static const TMD5Digest marker = [] {
    TMD5Digest d;
    MD5String("VARURU_COMP", d);
    return d;
  }();
  return marker;
}

// Shifting the unsigned copy makes the bytes independent of sign and host order: 300 (0x12C) is
// stored as 2C 01 00 00.
void PutInt32(uint8_t* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t GetInt32(const uint8_t* p) {
  // Each byte is widened to unsigned before the shift, since a byte of 0x80 or more moved up by 24
  // would not fit a signed int. FF FF FF FF comes back as -1.
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{p[i]} << (8 * i);
  return static_cast<int32_t>(v);
}

// Thins out progress calls for one copy. Start and Finish report unconditionally, Block only once
// the percentage has moved far enough from Last. With Total 200000 and Step 40, the blocks give
// 32, 65, 98 and 100: only 65 is reported, because the next report would need 105, and Finish then
// sends the 100.
class TProgress {
 public:
  // A negative step counts as 0, which makes each block report, even when the percentage has not
  // changed.
  TProgress(const TFileProgressEvent& event, std::string name, int32_t step, uint64_t total)
      : Event(event), Name(std::move(name)), Step(std::max(step, 0)), Total(total) {}

  void Start() { Report(0); }
  void Finish() { Report(100); }
  void Block(uint64_t done) {
    // A total of 0 would divide by zero below; such a copy reports just its start and finish.
    if (!Event || Total == 0) return;
    // The 128-bit product keeps done * 100 from overflowing. The cap matters when a damaged image
    // decodes to more than its stated size, which ReadImage detects only after its loop.
    const auto percent =
        static_cast<int32_t>(std::min<unsigned __int128>(static_cast<unsigned __int128>(done) * 100 / Total, 100));
    if (percent >= Last + Step) Report(percent);
  }

 private:
  void Report(int32_t percent) {
    if (!Event) return;
    Event(Name, percent);
    Last = percent;
  }

  // Held by reference, so the caller's event must outlive this object.
  const TFileProgressEvent& Event;
  std::string Name;
  int32_t Step;    // least percent between two reports
  uint64_t Total;  // bytes that make 100 percent
  int32_t Last = 0;
};

// The largest chunk a reader accepts.
uint32_t ChunkLimit(bool hook) { return hook ? HookChunkLimit : CompressedChunkLimit; }

[[noreturn]] void RaiseCorrupt(TDataEngine& engine) { RaiseError(&engine, VARURU_UNCOMPRESS); }

bool WriteAll(TBaseFile& file, int32_t handle, const void* buffer, size_t count) {
  // A partial write counts as a failure. The count must fit 32 bits.
  return file.Write(handle, buffer, static_cast<uint32_t>(count)) == static_cast<int64_t>(count);
}

// Reads a chunk length: false at the end of the source (nothing left to read).
bool ReadChunkLength(TDataEngine& engine, TBaseFile& source, int32_t handle, int32_t& length, int32_t& error) {
  // A false result has two meanings: error stays untouched at the end of the source and turns
  // negative on a failed read. Callers must therefore set error to 0 before the call.
  uint8_t raw[4];
  const int64_t n = source.Read(handle, raw, 4);
  if (n < 0) {
    error = ReadFailed;
    return false;
  }
  if (n == 0) return false;
  if (n != 4) RaiseCorrupt(engine);  // a length cut short by the end of the file
  length = GetInt32(raw);
  return true;
}

// Reads one chunk of the given positive length and decodes it into a block.
std::vector<uint8_t> ReadChunk(TDataEngine& engine, TBaseFile& source, int32_t handle, int32_t length,
                               std::vector<uint8_t>& chunk) {
  // The length must already be known to be positive, as the cast would turn a negative one into a
  // huge value. The limit follows the hook set now, at reading time, not the one in use when the
  // image was written.
  if (static_cast<uint32_t>(length) > ChunkLimit(static_cast<bool>(engine.OnDecompress))) RaiseCorrupt(engine);
  // The caller's buffer is reused from chunk to chunk, which saves an allocation for each.
  chunk.resize(static_cast<size_t>(length));
  // A failed read also differs from length, so here it raises the corruption error instead of
  // returning ReadFailed.
  if (source.Read(handle, chunk.data(), static_cast<uint32_t>(length)) != length) RaiseCorrupt(engine);
  std::vector<uint8_t> block = engine.DecompressBuffer(chunk.data(), chunk.size());
  if (block.empty() || block.size() > CompressedBlockSize) RaiseCorrupt(engine);  // a chunk is one block
  return block;
}

// Reads the head at the source's position: the level, or 0 (position unchanged) without one.
int32_t ReadHead(TDataEngine& engine, TBaseFile& source, int32_t handle, uint8_t& level) {
  level = 0;
  // Asks for the current position without moving, so that the bytes can be given back if they turn
  // out not to be a marker.
  const int64_t start = source.Seek(handle, 1, 0);
  if (start < 0) return ReadFailed;
  uint8_t marker[MarkerSize];
  const int64_t n = source.Read(handle, marker, MarkerSize);
  if (n < 0) return ReadFailed;
  // A source with fewer than 16 bytes left cannot hold a marker and is taken as level 0.
  if (n == static_cast<int64_t>(MarkerSize) && std::memcmp(marker, Marker().data(), MarkerSize) == 0) {
    if (source.Read(handle, &level, 1) != 1) RaiseCorrupt(engine);
    if (level == 0) RaiseCorrupt(engine);  // a marked image is never level 0
    return 0;
  }
  // The bytes just read are contents, not a head, so the copy has to start from them again.
  return source.Seek(handle, 0, start) < 0 ? ReadFailed : 0;
}

// Reads one image of a known size; writes it into target when there is one.
int32_t ReadImage(TDataEngine& engine, TBaseFile* target, int32_t targetHandle, TBaseFile& source,
                  int32_t sourceHandle, uint64_t size, TProgress* progress) {
  // Without a target the chunks are still decoded, because only their decoded sizes tell where the
  // image ends.
  uint8_t level = 0;
  if (const int32_t r = ReadHead(engine, source, sourceHandle, level); r < 0) return r;
  if (target && target->Seek(targetHandle, 0, 0) < 0) return WriteFailed;
  uint64_t done = 0;
  std::vector<uint8_t> chunk;
  if (level != 0) {
    // Stopping at size leaves the source just past the image, so whatever follows it can be read
    // next.
    while (done < size) {
      int32_t length = 0;
      int32_t error = 0;
      if (!ReadChunkLength(engine, source, sourceHandle, length, error)) {
        if (error < 0) return error;
        break;
      }
      // Leaving early here or at the end of the source means done is below size, which the check
      // after the loops turns into an error.
      if (length <= 0) break;
      const std::vector<uint8_t> block = ReadChunk(engine, source, sourceHandle, length, chunk);
      if (target && !WriteAll(*target, targetHandle, block.data(), block.size())) return WriteFailed;
      done += block.size();
      if (progress) progress->Block(done);
    }
  } else {
    chunk.resize(CompressedBlockSize);
    while (done < size) {
      // A level 0 image has no lengths, so asking for more than remains would swallow what follows
      // it. For a size of 70000 the requests are 65536 and then 4464.
      const auto want = static_cast<uint32_t>(std::min<uint64_t>(size - done, CompressedBlockSize));
      const int64_t n = source.Read(sourceHandle, chunk.data(), want);
      if (n < 0) return ReadFailed;
      if (n == 0) break;
      if (target && !WriteAll(*target, targetHandle, chunk.data(), static_cast<size_t>(n))) return WriteFailed;
      done += static_cast<uint64_t>(n);
      if (progress) progress->Block(done);
    }
  }
  // The blocks are already written by now, so a target can be left with partial or surplus data
  // when this raises.
  if (done != size) RaiseCorrupt(engine);  // the image does not hold the size it is said to hold
  if (target && target->Write(targetHandle, nullptr, 0) < 0) return WriteFailed;  // the target ends here
  return 0;
}

// Closes a file of the registry when the copy ends, however it ends.
class TNamedFile {
 public:
  // File stays null until a create or open fills it in, and then nothing is closed. Handle must be
  // set right after that succeeds, since the destructor closes with it.
  TNamedFile(TDataEngine& engine, bool inMemory) : Engine(engine), InMemory(inMemory) {}
  ~TNamedFile() {
    if (File) Engine.CloseFile(File, InMemory, Handle);
  }
  // A copy would close the same handle twice.
  TNamedFile(const TNamedFile&) = delete;
  TNamedFile& operator=(const TNamedFile&) = delete;

  TDataEngine& Engine;
  bool InMemory;
  TBaseFile* File = nullptr;
  int32_t Handle = 0;
};

}  // namespace

int32_t CompressToFile(TDataEngine& engine, TBaseFile& source, int32_t sourceHandle, TBaseFile& dest,
                       int32_t destHandle, uint8_t level, const TFileProgressEvent& progress, int32_t step) {
  // scoped_lock takes both sections without deadlock, even if another thread is copying between
  // the same files in the opposite direction.
  std::scoped_lock lock(source.Section(), dest.Section());
  // The size serves only the progress percentage; the copy itself goes on until the source runs
  // out.
  const int64_t total = source.GetSize();
  if (total < 0) return ReadFailed;
  TProgress report(progress, source.FileName(), step, static_cast<uint64_t>(total));
  report.Start();
  if (level != 0) {
    uint8_t head[HeadSize];
    std::memcpy(head, Marker().data(), MarkerSize);
    head[MarkerSize] = level;
    if (!WriteAll(dest, destHandle, head, HeadSize)) return WriteFailed;
  }
  // Only the source is rewound; the destination continues from where the head was written.
  if (source.Seek(sourceHandle, 0, 0) < 0) return ReadFailed;
  std::vector<uint8_t> block(CompressedBlockSize);
  std::vector<uint8_t> out;
  uint64_t done = 0;
  int64_t n = 0;
  // A short block is the last one. When the size is an exact multiple, such as 131072, a third
  // read returns 0 and leaves before an empty chunk is written.
  do {
    n = source.Read(sourceHandle, block.data(), CompressedBlockSize);
    if (n < 0) return ReadFailed;
    if (n == 0) break;
    if (level == 0) {
      if (!WriteAll(dest, destHandle, block.data(), static_cast<size_t>(n))) return WriteFailed;
    } else {
      const std::vector<uint8_t> packed = engine.CompressBuffer(block.data(), static_cast<size_t>(n), level);
      // a chunk the reader would refuse is never written
      if (packed.empty() || packed.size() > ChunkLimit(static_cast<bool>(engine.OnCompress)))
        RaiseError(&engine, VARURU_COMPRESS);
      // Length and data are joined in one buffer so that a chunk goes out in a single write.
      out.resize(4 + packed.size());
      PutInt32(out.data(), static_cast<int32_t>(packed.size()));
      std::memcpy(out.data() + 4, packed.data(), packed.size());
      if (!WriteAll(dest, destHandle, out.data(), out.size())) return WriteFailed;
    }
    done += static_cast<uint64_t>(n);
    report.Block(done);
  } while (n == CompressedBlockSize);
  report.Finish();
  return 0;
}

int32_t CompressToNamedFile(TDataEngine& engine, TBaseFile& source, int32_t sourceHandle, const std::string& newName,
                            bool inMemory, uint8_t level, const TFileProgressEvent& progress, int32_t step) {
  // Declared before the copy, so the file is closed on error returns and exceptions too. On
  // success the returned handle is already closed and merely signals that the create worked.
  TNamedFile named(engine, inMemory);
  const int32_t created = engine.CreateFile(newName, inMemory, named.File, false, false);
  if (created < 0) return created;
  named.Handle = created;
  const int32_t r = CompressToFile(engine, source, sourceHandle, *named.File, created, level, progress, step);
  if (r < 0) return r;
  // The image is on the device before it counts as made (a backup of a file, kept to be put
  // back): a network drive may store it only at the close, whose failure the registry cannot
  // report, and say only then that it did not fit.
  return named.File->Flush() ? created : WriteFailed;
}

int32_t DecompressFromFile(TDataEngine& engine, TBaseFile& target, int32_t targetHandle, TBaseFile& source,
                           int32_t sourceHandle, uint64_t uncompressedSize, const TFileProgressEvent& progress,
                           int32_t step) {
  std::scoped_lock lock(target.Section(), source.Section());
  TProgress report(progress, target.FileName(), step, uncompressedSize);
  report.Start();
  const int32_t r = ReadImage(engine, &target, targetHandle, source, sourceHandle, uncompressedSize, &report);
  if (r < 0) return r;
  report.Finish();
  return 0;
}

int32_t SkipCompressedImage(TDataEngine& engine, TBaseFile& source, int32_t sourceHandle, uint64_t uncompressedSize) {
  std::lock_guard<os::CriticalSection> lock(source.Section());
  return ReadImage(engine, nullptr, 0, source, sourceHandle, uncompressedSize, nullptr);
}

int32_t DecompressFromNamedFile(TDataEngine& engine, TBaseFile& target, int32_t targetHandle, const std::string& name,
                                bool inMemory, const TFileProgressEvent& progress, int32_t step) {
  // Declared before the lock below, so it is destroyed after it: both sections are released by the
  // time the file is closed.
  TNamedFile named(engine, inMemory);
  bool forcedReadOnly = false;
  bool readOnly = true;
  const int32_t opened = engine.OpenFile(name, inMemory, named.File, forcedReadOnly, readOnly, true, false, false);
  if (opened < 0) return opened;
  named.Handle = opened;
  TBaseFile& source = *named.File;

  std::scoped_lock lock(target.Section(), source.Section());
  int64_t total = source.GetSize();
  if (total < 0 || source.Seek(opened, 0, 0) < 0) return ReadFailed;
  uint8_t level = 0;
  if (const int32_t r = ReadHead(engine, source, opened, level); r < 0) return r;
  // Progress here measures stored bytes rather than decoded ones, so the head is taken off. A
  // 1017-byte file leaves 1000: a 4-byte length and 996 bytes of chunk make 100 percent.
  if (level != 0) total -= static_cast<int64_t>(HeadSize);
  // The clamp keeps a negative total from becoming a huge unsigned one.
  TProgress report(progress, target.FileName(), step, static_cast<uint64_t>(std::max<int64_t>(total, 0)));
  report.Start();
  if (target.Seek(targetHandle, 0, 0) < 0) return WriteFailed;

  uint64_t read = 0;  // bytes of the file read after the head
  std::vector<uint8_t> chunk;
  if (level != 0) {
    for (;;) {
      int32_t length = 0;
      int32_t error = 0;
      if (!ReadChunkLength(engine, source, opened, length, error)) {
        if (error < 0) return error;
        break;
      }
      read += 4;
      // Whatever follows a zero length is ignored.
      if (length == 0) break;
      if (length < 0) continue;  // passed over: the next four bytes are the next length
      const std::vector<uint8_t> block = ReadChunk(engine, source, opened, length, chunk);
      if (!WriteAll(target, targetHandle, block.data(), block.size())) return WriteFailed;
      read += static_cast<uint64_t>(length);
      report.Block(read);
    }
  } else {
    chunk.resize(CompressedBlockSize);
    int64_t n = 0;
    // As in CompressToFile, a read shorter than a full block ends the copy.
    do {
      n = source.Read(opened, chunk.data(), CompressedBlockSize);
      if (n < 0) return ReadFailed;
      if (n > 0 && !WriteAll(target, targetHandle, chunk.data(), static_cast<size_t>(n))) return WriteFailed;
      read += static_cast<uint64_t>(n);
      report.Block(read);
    } while (n == CompressedBlockSize);
  }
  if (target.Write(targetHandle, nullptr, 0) < 0) return WriteFailed;  // the target ends here
  report.Finish();
  return opened;
}
