#include "engine/core/Compression.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/classlib/SysUtils.h"

namespace {

constexpr const char* kCompressError = "Compression error: ";
constexpr const char* kDecompressError = "Decompression error: ";

constexpr size_t kGrain = 256;
// zlib counts in 32-bit words; larger buffers are fed to it in pieces.
constexpr size_t kMaxPiece = std::numeric_limits<uInt>::max();

// Callers keep n far below SIZE_MAX - 255.
size_t RoundUp256(size_t n) { return (n + (kGrain - 1)) & ~(kGrain - 1); }

[[noreturn]] void Fail(const char* prefix, int code) { throw Exception(std::string(prefix) + zError(code)); }

[[noreturn]] void FailTooLarge(size_t limit) {
  throw Exception(std::string(kDecompressError) + "data larger than " + std::to_string(limit) + " bytes");
}

// One deflate stream per thread and level and one inflate stream per thread, reset after each
// use instead of made and ended: setting a deflate stream up allocates about 270 KB, which the
// heap gives back and takes again every time, and for the short messages of a client/server
// session that cost many times the compression itself.
class TDeflater {
 public:
  ~TDeflater() {
    for (TSlot& slot : Slots)
      if (slot.Ready) deflateEnd(&slot.Stream);
  }
  // A stream at the level, ready for a new input; nullptr with rc set when zlib refuses.
  z_stream* Take(int level, int& rc) {
    TSlot& slot = Slots[static_cast<size_t>(level + 1)];
    rc = Z_OK;
    if (!slot.Ready) {
      slot.Stream = z_stream{};
      rc = deflateInit(&slot.Stream, level);
      if (rc != Z_OK) return nullptr;
      slot.Ready = true;
    }
    return &slot.Stream;
  }

 private:
  struct TSlot {
    z_stream Stream{};
    bool Ready = false;
  };
  std::array<TSlot, 11> Slots;  // levels -1 to 9
};

class TInflater {
 public:
  ~TInflater() {
    if (Ready) inflateEnd(&Stream);
  }
  z_stream* Take(int& rc) {
    rc = Z_OK;
    if (!Ready) {
      Stream = z_stream{};
      rc = inflateInit(&Stream);
      if (rc != Z_OK) return nullptr;
      Ready = true;
    }
    return &Stream;
  }

 private:
  z_stream Stream{};
  bool Ready = false;
};

// Resets the stream on every way out, so that the next use starts a new zlib stream whatever
// this one ended in.
struct TDeflateReset {
  z_stream& Stream;
  ~TDeflateReset() { deflateReset(&Stream); }
};
struct TInflateReset {
  z_stream& Stream;
  ~TInflateReset() { inflateReset(&Stream); }
};

// A thread's working buffer for one direction: zlib writes into it and the result is copied
// out at its exact size, so that a message's output is neither zero-filled nor grown and shrunk
// again on every call. A buffer that grew past KeptSize is given back after its call.
class TScratch {
 public:
  static constexpr size_t KeptSize = size_t{1} << 20;
  // At least size bytes, keeping what they held.
  std::vector<uint8_t>& Grow(size_t size) {
    if (Bytes.size() < size) Bytes.resize(size);
    return Bytes;
  }
  void Trim() {
    if (Bytes.size() > KeptSize) std::vector<uint8_t>().swap(Bytes);
  }

 private:
  std::vector<uint8_t> Bytes;
};

struct TScratchTrim {
  TScratch& Scratch;
  ~TScratchTrim() { Scratch.Trim(); }
};

}  // namespace

std::vector<uint8_t> CompressBuffer(const void* in, size_t count, int level) {
  // A deflate stream is never much longer than its input; this first size is nearly always
  // enough, and the loop below adds 256 bytes at a time when it is not.
  if (count > std::numeric_limits<size_t>::max() / 4) Fail(kCompressError, Z_MEM_ERROR);
  if (level < -1 || level > 9) Fail(kCompressError, Z_STREAM_ERROR);
  thread_local TScratch scratch;
  TScratchTrim trim{scratch};
  std::vector<uint8_t>& out = scratch.Grow(RoundUp256(count + count / 10 + 12));

  thread_local TDeflater deflaters;
  int rc = Z_OK;
  z_stream* made = deflaters.Take(level, rc);
  if (made == nullptr) Fail(kCompressError, rc);
  z_stream& stream = *made;
  TDeflateReset reset{stream};

  const auto* source = static_cast<const Bytef*>(in);
  size_t inPos = 0;   // bytes of in consumed
  size_t outPos = 0;  // bytes of out written
  for (;;) {
    const auto inPiece = static_cast<uInt>(std::min(count - inPos, kMaxPiece));
    const auto outPiece = static_cast<uInt>(std::min(out.size() - outPos, kMaxPiece));
    stream.next_in = inPiece != 0 ? source + inPos : nullptr;
    stream.avail_in = inPiece;
    stream.next_out = out.data() + outPos;
    stream.avail_out = outPiece;
    const bool lastPiece = count - inPos == inPiece;
    rc = deflate(&stream, lastPiece ? Z_FINISH : Z_NO_FLUSH);
    inPos += inPiece - stream.avail_in;
    outPos += outPiece - stream.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc < 0) Fail(kCompressError, rc);  // with room to write, deflate always progresses
    if (outPos == out.size()) out.resize(out.size() + kGrain);
  }
  return std::vector<uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outPos));
}

std::vector<uint8_t> DecompressBuffer(const void* in, size_t count, size_t limit) {
  // The buffer may reach limit + 1 bytes: filling that last byte proves the data too long,
  // while data of exactly limit bytes still finds room for inflate to read the stream's end.
  limit = std::min(limit, MaxDecompressedSize);
  const size_t bufferLimit = limit + 1;
  const size_t step = std::clamp(RoundUp256(std::min(count, MaxDecompressedSize)), kGrain, MaxDecompressedSize);
  // out holds capacity bytes for this call (the scratch may hold more from an earlier one).
  size_t capacity = std::min(step, bufferLimit);
  thread_local TScratch scratch;
  TScratchTrim trim{scratch};
  std::vector<uint8_t>& out = scratch.Grow(capacity);

  thread_local TInflater inflaters;
  int rc = Z_OK;
  z_stream* made = inflaters.Take(rc);
  if (made == nullptr) Fail(kDecompressError, rc);
  z_stream& stream = *made;
  TInflateReset reset{stream};

  const auto* source = static_cast<const Bytef*>(in);
  size_t inPos = 0;   // bytes of in consumed
  size_t outPos = 0;  // bytes of out written
  for (;;) {
    const auto inPiece = static_cast<uInt>(std::min(count - inPos, kMaxPiece));
    const auto outPiece = static_cast<uInt>(capacity - outPos);  // at most bufferLimit
    stream.next_in = inPiece != 0 ? source + inPos : nullptr;
    stream.avail_in = inPiece;
    stream.next_out = out.data() + outPos;
    stream.avail_out = outPiece;
    rc = inflate(&stream, Z_NO_FLUSH);
    const size_t consumed = inPiece - stream.avail_in;
    const size_t produced = outPiece - stream.avail_out;
    inPos += consumed;
    outPos += produced;
    if (rc == Z_STREAM_END) break;
    // A stream made with a preset dictionary is none of ours; inflate would ask for it forever.
    if (rc == Z_NEED_DICT) Fail(kDecompressError, rc);
    if (rc < 0 && rc != Z_BUF_ERROR) Fail(kDecompressError, rc);
    if (outPos == capacity) {
      if (capacity >= bufferLimit) FailTooLarge(limit);
      // Doubling keeps a well-packed payload from being copied once per step it grows by.
      capacity = std::min(capacity + std::max(step, capacity), bufferLimit);
      scratch.Grow(capacity);
    } else if (inPos == count || (consumed == 0 && produced == 0)) {
      // Room left to write but nothing more to read: the stream ended before its end marker.
      Fail(kDecompressError, Z_BUF_ERROR);
    }
  }
  if (outPos > limit) FailTooLarge(limit);
  return std::vector<uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outPos));
}
