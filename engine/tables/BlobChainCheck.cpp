// TDataCursor: the check and repair of one BLOB field's block chain, for table verification
// and repair. Every defect is one log line; a repair cuts the chain where it stops being sound
// (or, when the total is complete in an earlier block that links on, there) and makes the first
// block's total size what the chain holds, so that the BLOB loads again.
// Blocks that a repair drops from a chain stay allocated: they may belong to another record's
// BLOB (a version that differs), so they are never put on the free chain here. The free chain
// is checked once every record's chain is known: a link from it into a chain would hand a live
// block to the next BLOB written.
//
// What a sound chain holds (block layout in BlobFile.h), for total = the first block's size:
//   first block   prior 0, the record's BLOB version, total in 1 .. 2^31 - 1
//   every block   the record's BLOB version; a block with a next link is full up to what
//                 remains: used = min(block data size, total - bytes before it)
//   next links    1 .. the last block, each block at most once
//   sum of used   total
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/BlobFile.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"

namespace {

constexpr const char* InvalidOffset = "Invalid BLOB offset in BLOB file for physical record # ";
constexpr const char* SizeMismatch = "BLOB size mismatch in BLOB file for physical record # ";
constexpr const char* InvalidBlockSize = "Invalid block size in BLOB file for physical record # ";
constexpr const char* InvalidPointer = "Invalid intra-block pointer in BLOB file for physical record # ";
constexpr const char* RecursivePointer = "Recursive intra-block pointer in BLOB file for physical record # ";

// BLOB sizes travel as signed 32-bit values; a larger total is as wrong as none.
constexpr uint32_t MaxBlobSize = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

}  // namespace

bool TDataCursor::VerifyBlobChain(bool verifyOnly, int32_t& firstBlock, bool adoptVersion, uint32_t recordNo,
                                  uint32_t version, std::vector<uint32_t>* chainBlocks) {
  RequireOpen();
  if (IsRemote()) RaiseRemote();
  if (firstBlock == 0) return true;
  const bool repair = !verifyOnly;
  if (repair) RequireWritable();
  const std::string tail = std::to_string(recordNo) + (repair ? ", error fixed" : "");
  const auto report = [&](const char* message) { DoLog(message + tail); };
  bool changed = false;  // a block was mended: the BLOB file is written back
  std::vector<uint32_t> chain;  // the blocks the walk took as the record's, in chain order

  // The walk; every block it holds is given back when it returns or raises.
  const auto walk = [&]() -> bool {
    const uint32_t last = GetBlobBlockCount();
    // A first block outside the file is no chain at all (reading it would append a block).
    if (firstBlock < 0 || static_cast<uint32_t>(firstBlock) > last) {
      report(InvalidOffset);
      if (repair) firstBlock = 0;
      return false;
    }
    const uint32_t dataSize = Table->GetBlobFile().GetBlockDataSize();
    const uint32_t start = static_cast<uint32_t>(firstBlock);
    THeld<TBlock> first(GetBlobBlock(start));
    // Blocks this walk has reached; each is a block of the file, so there are at most `last`.
    std::unordered_set<uint32_t> held{start};

    if (first->GetBlobID() != version) {
      if (!adoptVersion) {
        report(InvalidOffset);
        if (repair) firstBlock = 0;
        return false;
      }
      if (repair) {
        first->SetBlobID(version);
        changed = true;
      }
    }
    chain.push_back(start);
    const uint32_t total = first->GetBlobSize();
    if (repair && first->GetPriorBlock() != 0) {
      first->SetPriorBlock(0);
      changed = true;
    }
    if (total == 0 || total > MaxBlobSize) {
      report(SizeMismatch);
      if (repair) firstBlock = 0;
      return false;
    }

    bool sound = true;
    bool blockSizeReported = false;
    uint64_t counted = 0;
    // The block that completes the total while it still links on (0: none met). A repair ends
    // the chain there: blocks after it hold no byte of the BLOB, and a short block with a next
    // link is one the load stops at before the total.
    uint32_t totalEnds = 0;
    THeld<TBlock> later;  // the current block once the walk has left the first
    TBlock* current = first.Get();
    for (uint32_t next = current->GetNextBlock(); next != 0; next = current->GetNextBlock()) {
      const uint32_t used = current->GetUsedSize();
      const uint64_t expected = std::min<uint64_t>(dataSize, total > counted ? total - counted : 0);
      if (used != expected) {
        report(InvalidBlockSize);
        blockSizeReported = true;
        sound = false;
        break;
      }
      if (totalEnds == 0 && counted + used >= total) totalEnds = current->BufferNo;
      if (next > last) {
        report(InvalidPointer);
        sound = false;
        break;
      }
      if (held.count(next) != 0) {
        report(RecursivePointer);
        sound = false;
        break;
      }
      THeld<TBlock> following(GetBlobBlock(next));
      held.insert(next);
      if (following->GetBlobID() != version) {
        if (!adoptVersion) {
          report(InvalidPointer);
          sound = false;
          break;
        }
        if (repair) {
          following->SetBlobID(version);
          changed = true;
        }
      }
      chain.push_back(next);
      counted += used;
      if (repair && following->GetPriorBlock() != current->BufferNo) {
        following->SetPriorBlock(current->BufferNo);
        changed = true;
      }
      later = std::move(following);
      current = later.Get();
    }
    if (!sound && repair) {
      current->SetNextBlock(0);
      changed = true;
    }
    const bool endEarlier = totalEnds != 0 && totalEnds != current->BufferNo;

    // The last block counts what it holds; a used size past the block counts the block only.
    uint32_t used = current->GetUsedSize();
    if (used > dataSize) {
      if (!blockSizeReported) report(InvalidBlockSize);
      sound = false;
      used = dataSize;
      if (repair) {
        current->SetUsedSize(static_cast<uint16_t>(dataSize));
        changed = true;
      }
    }
    counted += used;
    if (counted != total) {
      report(SizeMismatch);
      sound = false;
      if (repair && endEarlier) {
        // Cut where the total is complete: the size stays what the chain now holds.
        THeld<TBlock> end;
        if (totalEnds != start) end.Reset(GetBlobBlock(totalEnds));
        (totalEnds == start ? first.Get() : end.Get())->SetNextBlock(0);
        chain.erase(std::find(chain.begin(), chain.end(), totalEnds) + 1, chain.end());
        changed = true;
      } else if (repair) {
        if (counted > MaxBlobSize) {
          // The blocks before the last hold at most the total, so the last one gives up the
          // excess.
          used -= static_cast<uint32_t>(counted - MaxBlobSize);
          current->SetUsedSize(static_cast<uint16_t>(used));
          counted = MaxBlobSize;
        }
        if (counted == 0) {
          firstBlock = 0;  // nothing left to name
        } else {
          first->SetBlobSize(static_cast<uint32_t>(counted));
          changed = true;
        }
      }
    }
    return sound;
  };

  const auto run = [&] {
    // Inside the bracket the walk sees one state of the file: no refresh between its blocks.
    TBusy busy(*this);
    const bool sound = walk();
    if (changed) FlushBuffers(false, false, false, false, true);
    if (chainBlocks != nullptr && firstBlock != 0) chainBlocks->insert(chainBlocks->end(), chain.begin(), chain.end());
    return sound;
  };
  return repair ? InWriteBracket(run) : InReadBracket(run);
}

bool TDataCursor::VerifyFreeBlobChain(bool verifyOnly, const std::vector<bool>& inUse, bool inUseComplete) {
  RequireOpen();
  if (IsRemote()) RaiseRemote();
  const bool repair = !verifyOnly;
  if (repair) RequireWritable();
  const auto used = [&](uint32_t block) { return block < inUse.size() && inUse[block]; };

  const auto run = [&] {
    TBusy busy(*this);
    TBlobFile& file = Table->GetBlobFile();
    const uint32_t last = GetBlobBlockCount();
    // An empty chain reads as the next unused block; a head outside the file is the header
    // check's finding.
    const uint32_t head = file.GetFirstFreeBlock();
    if (head == 0 || head > last) return true;
    std::vector<bool> seen(size_t{last} + 1, false);
    uint32_t before = 0;  // the free block whose link reaches the fault; 0: the header's head
    bool sound = true;
    for (uint32_t block = head; block != 0;) {
      if (block > last || seen[block] || used(block)) {
        sound = false;
        break;
      }
      seen[block] = true;
      THeld<TBlock> held(GetBlobBlock(block));
      if (held->GetUsedSize() != 0) {
        sound = false;
        break;
      }
      before = block;
      block = held->GetNextBlock();
    }
    if (sound) return true;
    DoLog(std::string("Invalid free BLOB block pointer in header") + (repair ? ", error fixed" : ""));
    if (!repair) return false;
    if (inUseComplete) {
      // Every block no record holds is free, emptied as a freed block is; the chain ascends.
      uint32_t newHead = 0;
      for (uint32_t block = last; block >= 1; --block) {
        if (used(block)) continue;
        THeld<TBlock> held(GetBlobBlock(block));
        held->SetPriorBlock(0);
        held->SetBlobSize(0);
        held->SetUsedSize(0);
        held->SetNextBlock(newHead);
        newHead = block;
      }
      file.SetFirstFreeBlock(newHead);
    } else if (before == 0) {
      // Which blocks the records hold is not known whole: the chain ends before the fault.
      file.SetFirstFreeBlock(0);
    } else {
      THeld<TBlock> held(GetBlobBlock(before));
      held->SetNextBlock(0);
    }
    FlushBuffers(false, false, false, false, true);
    return false;
  };
  return repair ? InWriteBracket(run) : InReadBracket(run);
}
