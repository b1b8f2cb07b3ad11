#include "engine/core/Compression.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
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

// Ends the stream on every way out, so that zlib's own allocations never leak.
struct TDeflateEnd {
  z_stream& Stream;
  ~TDeflateEnd() { deflateEnd(&Stream); }
};
struct TInflateEnd {
  z_stream& Stream;
  ~TInflateEnd() { inflateEnd(&Stream); }
};

}  // namespace

std::vector<uint8_t> CompressBuffer(const void* in, size_t count, int level) {
  // A deflate stream is never much longer than its input; this first size is nearly always
  // enough, and the loop below adds 256 bytes at a time when it is not.
  if (count > std::numeric_limits<size_t>::max() / 4) Fail(kCompressError, Z_MEM_ERROR);
  std::vector<uint8_t> out(RoundUp256(count + count / 10 + 12));

  z_stream stream{};
  int rc = deflateInit(&stream, level);
  if (rc != Z_OK) Fail(kCompressError, rc);
  TDeflateEnd end{stream};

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
  out.resize(outPos);
  out.shrink_to_fit();
  return out;
}

std::vector<uint8_t> DecompressBuffer(const void* in, size_t count, size_t limit) {
  // The buffer may reach limit + 1 bytes: filling that last byte proves the data too long,
  // while data of exactly limit bytes still finds room for inflate to read the stream's end.
  limit = std::min(limit, MaxDecompressedSize);
  const size_t bufferLimit = limit + 1;
  const size_t step = std::clamp(RoundUp256(std::min(count, MaxDecompressedSize)), kGrain, MaxDecompressedSize);
  std::vector<uint8_t> out(std::min(step, bufferLimit));

  z_stream stream{};
  int rc = inflateInit(&stream);
  if (rc != Z_OK) Fail(kDecompressError, rc);
  TInflateEnd end{stream};

  const auto* source = static_cast<const Bytef*>(in);
  size_t inPos = 0;   // bytes of in consumed
  size_t outPos = 0;  // bytes of out written
  for (;;) {
    const auto inPiece = static_cast<uInt>(std::min(count - inPos, kMaxPiece));
    const auto outPiece = static_cast<uInt>(out.size() - outPos);  // at most bufferLimit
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
    if (outPos == out.size()) {
      if (out.size() >= bufferLimit) FailTooLarge(limit);
      out.resize(std::min(out.size() + step, bufferLimit));
    } else if (inPos == count || (consumed == 0 && produced == 0)) {
      // Room left to write but nothing more to read: the stream ended before its end marker.
      Fail(kDecompressError, Z_BUF_ERROR);
    }
  }
  if (outPos > limit) FailTooLarge(limit);
  out.resize(outPos);
  out.shrink_to_fit();
  return out;
}
