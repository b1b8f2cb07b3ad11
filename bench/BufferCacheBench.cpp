// Writing and reading 100,000 fixed-size records (128 bytes) through the buffer cache on a disk
// file, with the data file's cache settings: 32768 bytes of buffers (256 records), read-ahead
// up to half of that. Records per second are items_per_second; PeakRSS_kB is the process's
// peak resident memory; Cached is the cache's size after the last trim (at most 256).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "bench/PeakMemory.h"
#include "engine/core/DataEngine.h"
#include "engine/core/tests/FakeTableFile.h"

namespace {

using fakes::TFakeCursor;
using fakes::TFakeTable;
using fakes::TUnitFile;

constexpr uint32_t RecordSize = 128;
constexpr uint32_t RecordCount = 100000;

// One engine, a scratch folder and the table's file, made once for all benchmarks.
struct TBench {
  TBench() {
    engine.StartEngine();
    char tmpl[] = "/tmp/cache_bench_XXXXXX";
    if (mkdtemp(tmpl)) folder = tmpl;
  }
  ~TBench() {
    file.reset();
    std::remove((folder + "/t.dat").c_str());
    rmdir(folder.c_str());
  }

  std::unique_ptr<TUnitFile> NewFile() {
    auto f = std::make_unique<TUnitFile>(&engine, &table, RecordSize);
    f->FileName = folder + "/t.dat";
    f->Capacity = TUnitFile::CacheCapacityFor(engine.MaxTableDataBufferSize, engine.MaxTableDataBufferCount, RecordSize);
    f->ReadAheadSetting = std::max<uint32_t>(1, f->Capacity / 2);
    f->Growth = 64;  // the data file's step
    return f;
  }

  // Appends every record, flushing (and trimming, as the table does) every flushEvery records.
  void WriteAll(uint32_t flushEvery) {
    file = NewFile();
    file->Create();
    uint8_t record[RecordSize];
    for (uint32_t n = 1; n <= RecordCount; ++n) {
      std::memset(record, static_cast<int>(n), RecordSize);
      std::memcpy(record, &n, sizeof n);
      TBuffer* b = nullptr;
      file->GetBuffer(&cursor, 0, b, 0, false, n);
      b->SetData(record, RecordSize);
      file->ReleaseBuffer(b);
      if (n % flushEvery == 0 || (n == RecordCount && !table.Transaction)) {
        file->FlushBuffers();
        file->WriteHeader(false);
        file->TrimBuffers();
      }
    }
  }

  TDataEngine engine;
  std::string folder;
  TFakeTable table;
  TFakeCursor cursor;
  std::unique_ptr<TUnitFile> file;
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

void Report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * RecordCount);
  state.counters["PeakRSS_kB"] = PeakResidentKB();
  state.counters["Cached"] = Bench().file->CachedCount();
}

// flushEvery 1: every record written on its own, as outside a transaction; 1000: a batch.
void BM_WriteRecords(benchmark::State& state) {
  TBench& b = Bench();
  for (auto _ : state) b.WriteAll(static_cast<uint32_t>(state.range(0)));
  if (b.file->CachedCount() > b.file->Capacity) state.SkipWithError("the cache was not trimmed back");
  Report(state);
}
BENCHMARK(BM_WriteRecords)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

// All records in one transaction: the cache grows to hold every change, then the commit
// writes them and trims the cache back to its limit.
void BM_WriteInTransaction(benchmark::State& state) {
  TBench& b = Bench();
  uint32_t grown = 0;
  for (auto _ : state) {
    b.table.Transaction = true;
    b.WriteAll(RecordCount + 1);  // no flush before the end
    grown = b.file->CacheLimit();
    b.table.Transaction = false;
    b.file->FlushBuffers();
    b.file->WriteHeader(false);
    b.file->TrimBuffers();
  }
  if (b.file->CachedCount() > b.file->Capacity) state.SkipWithError("the cache was not trimmed back");
  state.counters["GrownTo"] = grown;
  Report(state);
}
BENCHMARK(BM_WriteInTransaction)->Unit(benchmark::kMillisecond);

void EnsureWritten() {
  TBench& b = Bench();
  if (!b.file || b.file->GetBufferCount() != RecordCount) b.WriteAll(1000);
}

uint64_t ReadRecord(TBench& b, uint32_t n, uint8_t direction, bool readAhead) {
  TBuffer* buffer = nullptr;
  b.file->GetBuffer(&b.cursor, 0, buffer, direction, readAhead, n);
  uint32_t stored = 0;
  std::memcpy(&stored, buffer->Data(), sizeof stored);
  b.file->ReleaseBuffer(buffer);
  return stored;
}

// Forward through the whole file, neighbours merged into reads of up to 128 records.
void BM_ReadSequential(benchmark::State& state) {
  EnsureWritten();
  TBench& b = Bench();
  b.cursor.Ahead = 0xFFFFFFFF;  // as many as the read-ahead limit allows
  for (auto _ : state) {
    b.file->FreeBuffers();
    uint64_t sum = 0;
    for (uint32_t n = 1; n <= RecordCount; ++n) sum += ReadRecord(b, n, 1, true);
    b.file->TrimBuffers();
    benchmark::DoNotOptimize(sum);
  }
  Report(state);
}
BENCHMARK(BM_ReadSequential)->Unit(benchmark::kMillisecond);

// Records in random order, one read per miss.
void BM_ReadRandom(benchmark::State& state) {
  EnsureWritten();
  TBench& b = Bench();
  std::vector<uint32_t> order(RecordCount);
  std::mt19937 rng(1);
  for (auto& n : order) n = 1 + rng() % RecordCount;
  for (auto _ : state) {
    b.file->FreeBuffers();
    uint64_t sum = 0;
    for (uint32_t n : order) sum += ReadRecord(b, n, 0, false);
    b.file->TrimBuffers();
    benchmark::DoNotOptimize(sum);
  }
  Report(state);
}
BENCHMARK(BM_ReadRandom)->Unit(benchmark::kMillisecond);

}  // namespace
