// Throughput of the sortable key encodings and of comparing encoded keys.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/core/KeyEncoding.h"

namespace {

// Measures how fast values of four types are turned into sortable keys, and how fast neighbouring
// keys are compared by memcmp and by CompareBuffers. Inputs are generated from fixed seeds before
// timing starts, so runs see the same data. Encoders write into one preallocated buffer, and
// throughput is reported as items per second.
constexpr size_t Count = 4096;  // values per pass, small enough to stay in the cache

template <typename T>
std::vector<T> RandomValues(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<T> v(Count);
  // The cast keeps the low bits for integer types, so negative values occur too.
  for (auto& x : v) x = static_cast<T>(rng());
  return v;
}

// Encode is a template argument, so the compiler can call it directly or inline it. N must equal
// the bytes Encode writes: with N = 8, value 3 starts at byte 24.
template <typename T, void (*Encode)(T, uint8_t*), size_t N>
void EncodeAll(benchmark::State& state, const std::vector<T>& values) {
  std::vector<uint8_t> out(Count * N);
  for (auto _ : state) {
    for (size_t i = 0; i < Count; ++i) Encode(values[i], &out[i * N]);
    benchmark::DoNotOptimize(out.data());
    // Forces the stores into out to count as observable; otherwise they could be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Count));
}

void BM_EncodeKeyInt32(benchmark::State& state) {
  EncodeAll<int32_t, EncodeKeyInt32, 4>(state, RandomValues<int32_t>(1));
}
BENCHMARK(BM_EncodeKeyInt32);

void BM_EncodeKeyInt64(benchmark::State& state) {
  EncodeAll<int64_t, EncodeKeyInt64, 8>(state, RandomValues<int64_t>(2));
}
BENCHMARK(BM_EncodeKeyInt64);

void BM_EncodeKeyFloat(benchmark::State& state) {
  std::mt19937_64 rng(3);
  // Drawn from a signed range, since casting the unsigned rng() to double would never give a
  // negative.
  std::uniform_real_distribution<double> dist(-1e9, 1e9);
  std::vector<double> values(Count);
  for (auto& x : values) x = dist(rng);
  EncodeAll<double, EncodeKeyFloat, 8>(state, values);
}
BENCHMARK(BM_EncodeKeyFloat);

// BCD field values as the engine stores them: precision 32, two places.
void BM_EncodeKeyBcd(benchmark::State& state) {
  std::mt19937_64 rng(4);
  std::vector<TBcd> values(Count);
  for (auto& b : values) {
    // The cast comes before the subtraction so that the result can go negative. Multiplying by 100
    // turns hundredths into Currency's four decimals: 12345 becomes 1234500, which is 123.45.
    const auto scaled = static_cast<int64_t>(rng() % 2000000000000) - 1000000000000;
    CurrencyToBcd(Currency::FromScaled(scaled * 100), b, 2);
  }
  std::vector<uint8_t> out(Count * 8);
  for (auto _ : state) {
    for (size_t i = 0; i < Count; ++i) EncodeKeyBcd(values[i], &out[i * 8]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Count));
}
BENCHMARK(BM_EncodeKeyBcd);

// Keys of state.range(0) bytes sharing all but their last 8 bytes, as the keys of one index
// page do: a compare runs through most of each key.
std::vector<uint8_t> SimilarKeys(size_t size) {
  // For size 32, bytes 0 to 23 stay 0x41 and 24 to 31 hold the encoded value; for size 8 nothing
  // is shared. A size below 8 would make the offset wrong.
  std::vector<uint8_t> keys(Count * size, 0x41);
  auto values = RandomValues<int64_t>(5);
  for (size_t i = 0; i < Count; ++i) EncodeKeyInt64(values[i], &keys[i * size + size - 8]);
  return keys;
}

void BM_CompareKeysMemcmp(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const auto keys = SimilarKeys(size);
  for (auto _ : state) {
    int sum = 0;
    // Each key is compared with its successor, giving Count - 1 compares, the number reported
    // below.
    for (size_t i = 0; i + 1 < Count; ++i) sum += std::memcmp(&keys[i * size], &keys[(i + 1) * size], size) < 0;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (Count - 1)));
}
BENCHMARK(BM_CompareKeysMemcmp)->Arg(8)->Arg(32);

void BM_CompareBuffers(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const auto keys = SimilarKeys(size);
  for (auto _ : state) {
    int sum = 0;
    // Same keys and pairs as the memcmp benchmark, so the two rates compare directly.
    for (size_t i = 0; i + 1 < Count; ++i)
      sum += CompareBuffers(&keys[i * size], &keys[(i + 1) * size], static_cast<uint16_t>(size), false);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (Count - 1)));
}
BENCHMARK(BM_CompareBuffers)->Arg(8)->Arg(32);

}  // namespace
