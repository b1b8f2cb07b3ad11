// Throughput of MD5 and Blowfish on 8 KiB buffers (the size of a table page), with OpenSSL's
// MD5 as the yardstick when it is installed; and counting and searching a records bitmap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/Blowfish.h"
#include "engine/core/Md5.h"
#include "engine/core/RecordsBitmap.h"

#ifdef VARURU_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// Both the buffer's length and the bytes credited per iteration. It must stay a multiple of 8,
// because the block-by-block benchmark steps through it 8 bytes at a time: 8192 / 8 = 1024 calls.
constexpr size_t kBufferSize = 8192;

// Fills the buffer from a linear congruential generator with a fixed seed, so every benchmark and
// every run starts from the same bytes. The multiplication wraps modulo 2^32, which is well
// defined for unsigned values. The top byte is taken because the low bits of such a generator
// repeat after short cycles. The first step gives x = 1015568748, hence the byte 60.
std::vector<uint8_t> Buffer() {
  std::vector<uint8_t> v(kBufferSize);
  uint32_t x = 1;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

void BM_MD5(benchmark::State& state) {
  const auto data = Buffer();
  TMD5Digest digest;
  for (auto _ : state) {
    MD5Buffer(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_MD5);

#ifdef VARURU_HAVE_OPENSSL
void BM_OpenSSL_MD5(benchmark::State& state) {
  const auto data = Buffer();
  // Allocated once, outside the timed loop, and freed by the unique_ptr on return.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const EVP_MD* md5 = EVP_md5();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    // Finalising ends a digest, so the reused context has to be initialised again before each
    // update.
    EVP_DigestInit_ex(ctx.get(), md5, nullptr);
    EVP_DigestUpdate(ctx.get(), data.data(), data.size());
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_OpenSSL_MD5);
#endif

void BM_BlowfishEncryptCBC(benchmark::State& state) {
  auto data = Buffer();
  TMD5Digest key;
  MD5String("password", key);
  auto ctx = std::make_unique<TBlowfishContext>();
  // The key schedule runs before the loop, so only encryption is timed; BM_BlowfishInit times the
  // schedule.
  BlowfishInit(*ctx, key.data(), key.size());
  for (auto _ : state) {
    // Works in place: each iteration encrypts what the previous one left in the buffer.
    BlowfishEncryptBuffer(*ctx, data.data(), data.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_BlowfishEncryptCBC);

// Block by block through the one-block call, as the engine's encryption service does.
void BM_BlowfishEncryptCBCPerBlock(benchmark::State& state) {
  auto data = Buffer();
  TMD5Digest key;
  MD5String("password", key);
  auto ctx = std::make_unique<TBlowfishContext>();
  BlowfishInit(*ctx, key.data(), key.size());
  for (auto _ : state) {
    for (size_t i = 0; i < kBufferSize; i += 8) BlowfishEncryptCBC(*ctx, data.data() + i, data.data() + i);
    // The context carries the chaining value from block to block; resetting it starts the next
    // pass over the buffer on a fresh chain.
    BlowfishResetIV(*ctx);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_BlowfishEncryptCBCPerBlock);

void BM_BlowfishDecryptCBC(benchmark::State& state) {
  auto data = Buffer();
  TMD5Digest key;
  MD5String("password", key);
  auto ctx = std::make_unique<TBlowfishContext>();
  BlowfishInit(*ctx, key.data(), key.size());
  for (auto _ : state) {
    // The buffer never held ciphertext, which does not matter here: Blowfish decrypts any 8-byte
    // block with the same work.
    BlowfishDecryptBuffer(*ctx, data.data(), data.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_BlowfishDecryptCBC);

// Sets no byte rate, since the work does not depend on a data buffer; the result is the time per
// key setup.
void BM_BlowfishInit(benchmark::State& state) {
  TMD5Digest key;
  MD5String("password", key);
  auto ctx = std::make_unique<TBlowfishContext>();
  for (auto _ : state) {
    BlowfishInit(*ctx, key.data(), key.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BlowfishInit);

// 1M records; arg 0: every 97th set (sparse), 1: runs of set and clear words (a range).
constexpr int32_t kRecords = 1 << 20;

// Builds each bitmap on first use, with a record count of 0 meaning not built yet, and then shares
// it between the benchmarks below. They call this before their timed loops, so filling is not
// measured. kind must be 0 or 1.
TRecordsBitmap& Bitmap(int kind) {
  static TRecordsBitmap bitmaps[2];
  TRecordsBitmap& b = bitmaps[kind];
  if (b.RecordCount() == 0) {
    b.SetSize(kRecords);
    for (int32_t r = 1; r <= kRecords; ++r) {
      // Kind 0 sets 10,810 records. Kind 1 alternates in blocks of 4096: 1 to 4095 clear, 4096 to
      // 8191 set, and so on, 524,288 set in all.
      if (kind == 0 ? r % 97 == 0 : (r / 4096) % 2 == 1) b.SetBit(r);
    }
  }
  return b;
}

void BM_RecordsBitmapCount(benchmark::State& state) {
  const TRecordsBitmap& b = Bitmap(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(b.CountSet());
  // Counts all records covered, not just the set ones, so the rates of both patterns compare
  // directly.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}
BENCHMARK(BM_RecordsBitmapCount)->Arg(0)->Arg(1);

// Steps through every set record with FindNext (items: records covered).
void BM_RecordsBitmapFindNext(benchmark::State& state) {
  const TRecordsBitmap& b = Bitmap(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Record numbers start at 1, so 0 stands before the first; FindNext moves r forward itself.
    int32_t r = 0, n = 0;
    while (b.FindNext(r)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}
BENCHMARK(BM_RecordsBitmapFindNext)->Arg(0)->Arg(1);

// Jumps over the set records 1000 at a time, as a grid scrolling a filtered table does.
void BM_RecordsBitmapFindNextCount(benchmark::State& state) {
  const TRecordsBitmap& b = Bitmap(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Here n counts jumps, not records: the sparse bitmap's 10,810 set records hold only ten full
    // steps of 1000.
    int32_t r = 0, n = 0;
    while (b.FindNext(r, 1000)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}
BENCHMARK(BM_RecordsBitmapFindNextCount)->Arg(0)->Arg(1);

}  // namespace
