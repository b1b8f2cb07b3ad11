// Helpers of the engine/tables tests: an engine with short lock waits, a fake shared table that
// records what the directory asks of it, and a way to learn the error a call raises.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/DirectoryMembers.h"
#include "engine/tables/LockFile.h"

namespace tablestest {

// The engine error a call raises (0 when none) and, when asked, its message and context.
inline uint16_t Raised(const std::function<void()>& call, std::string* message = nullptr,
                       std::array<std::string, EngineErrorContextCount>* context = nullptr) {
  try {
    call();
  } catch (const EVARURUEngineError& e) {
    if (message) *message = e.Message;
    if (context) *context = e.Context;
    return e.ErrorCode;
  }
  return 0;
}

// An engine, started, whose table locks give up after a few short tries instead of about 98 s.
inline void StartQuickEngine(TDataEngine& engine, uint16_t retries = 3, uint16_t waitMs = 1) {
  engine.TableReadLockRetryCount = retries;
  engine.TableReadLockWaitTime = waitMs;
  engine.TableWriteLockRetryCount = retries;
  engine.TableWriteLockWaitTime = waitMs;
  engine.TableTransLockRetryCount = retries;
  engine.TableTransLockWaitTime = waitMs;
  engine.StartEngine();
}

// The lock-file locks of a directory, quicker than the engine's 98 s but patient enough by
// default for a lock another process holds only for a moment (a child opening the same folder
// on a loaded machine); tests that expect the refusal pass a few retries.
inline void QuickLockFile(TDataDirectory* d, uint32_t retries = 5000, uint16_t waitMs = 1) {
  d->GetLocks()->LockFileRetryCount = retries;
  d->GetLocks()->LockFileWaitTime = waitMs;
}

// A shared table as the directory sees it, following the shared table's rules for the counts
// and the transaction flag, and logging every call ("open A", "close A discard", ...).
class FakeTable : public TDirectoryTable {
 public:
  static std::vector<std::string>* Log;  // where every fake writes; may be null
  static int Live;                       // fakes alive
  static bool FailNextOpen;              // the next OpenTable raises 11010

  FakeTable(std::string name, bool exclusive, uint8_t option, bool readOnly)
      : Name(std::move(name)), Exclusive(exclusive), Option(option), ReadOnly(readOnly) {
    ++Live;
    Note("make");
  }
  ~FakeTable() override {
    --Live;
    Note("free");
  }

  std::string GetTableName() const override { return Name; }
  uint16_t GetUseCount() const override { return UseCount; }
  void IncUseCount() override { ++UseCount; }
  void DecUseCount() override {
    if (UseCount > 0) --UseCount;
  }
  uint16_t GetOpenCount() const override { return OpenCount; }
  bool GetExclusive() const override { return Exclusive; }
  void SetExclusive(bool exclusive) override { Exclusive = exclusive; }
  void SetTableOption(uint8_t option) override { Option = option; }
  bool InTransaction() const override { return InTrans; }

  void OpenTable() override {
    if (FailNextOpen) {
      FailNextOpen = false;
      RaiseError(nullptr, VARURU_OSENOENT, {}, {}, {}, Name);
    }
    ++OpenCount;
    Note("open");
  }
  void CloseTable(bool discard) override {
    if (OpenCount > 0) --OpenCount;
    Note(discard ? "close discard" : "close");
  }
  void DeleteTable() override { Note("delete"); }
  void RenameTable(const std::string& targetDirectory, const std::string& newName, bool toBackup) override {
    Note("rename " + targetDirectory + newName + (toBackup ? " backup" : ""));
  }
  void StartTransaction() override {
    InTrans = true;
    Note("start");
  }
  void CommitTransaction(bool forceFlush, bool end) override {
    if (FailCommit) RaiseError(nullptr, VARURU_WRITEERR, {}, {}, {}, Name);
    if (end) InTrans = false;
    Note(std::string("commit") + (forceFlush ? " flush" : "") + (end ? " end" : ""));
  }
  void RollbackTransaction() override {
    InTrans = false;
    Note("rollback");
  }

  std::string Name;
  bool Exclusive;
  uint8_t Option;
  bool ReadOnly;
  uint16_t UseCount = 0;
  uint16_t OpenCount = 0;
  bool InTrans = false;
  bool FailCommit = false;

 private:
  void Note(const std::string& what) {
    if (Log) Log->push_back(what + " " + Name);
  }
};

inline std::vector<std::string>* FakeTable::Log = nullptr;
inline int FakeTable::Live = 0;
inline bool FakeTable::FailNextOpen = false;

inline std::unique_ptr<TDirectoryTable> MakeFakeTable(TDataDirectory&, const std::string& name, bool exclusive,
                                                      uint8_t option, bool readOnly) {
  return std::make_unique<FakeTable>(name, exclusive, option, readOnly);
}

// Installs the fake table factory and a log for one test.
class FakeTables {
 public:
  FakeTables() {
    previous_ = GetTableFactory();
    RegisterTableFactory(MakeFakeTable);
    FakeTable::Log = &log;
    FakeTable::FailNextOpen = false;
  }
  ~FakeTables() {
    RegisterTableFactory(previous_);
    FakeTable::Log = nullptr;
  }
  FakeTables(const FakeTables&) = delete;
  FakeTables& operator=(const FakeTables&) = delete;

  std::vector<std::string> log;

 private:
  TTableFactory previous_;
};

}  // namespace tablestest
