/*
 * Implements expression nodes, the pool that recycles them and the walks over whole trees.
 * NewExpToken takes a node from the engine's pool, or from the heap when there is no engine, and
 * ReleaseExpToken is its counterpart. Pop resets a node as it leaves the pool, so waiting nodes
 * may still hold old field values. Links between nodes are plain pointers: releasing one node
 * leaves its children alone, and FreeExpTree is what returns a whole tree.
 */
#include "engine/expr/ExpToken.h"

#include <algorithm>
#include <mutex>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "platform/classlib/AnsiStrings.h"

namespace {

// For example 641 becomes 768, six blocks of 128. The sum is done in 64 bits because adding 127 to
// a size near INT32_MAX would overflow.
int32_t RoundUpToBlock(int32_t n) {
  const int64_t rounded = (static_cast<int64_t>(n) + TExpToken::kBlockSize - 1) / TExpToken::kBlockSize *
                          TExpToken::kBlockSize;
  return static_cast<int32_t>(std::min<int64_t>(rounded, INT32_MAX));
}

// Guards the making of the engine's pool on first use; the pool has its own section after.
std::mutex PoolCreationLock;

// The lock covers the test and the creation together, so two threads making the first request
// share one pool.
TExpTokenStack& EnginePool(TDataEngine& engine) {
  std::lock_guard lock(PoolCreationLock);
  if (!engine.TokenPool) engine.TokenPool = std::make_shared<TExpTokenStack>();
  return *static_cast<TExpTokenStack*>(engine.TokenPool.get());
}

}  // namespace

// ---- TExpToken ----------------------------------------------------------------------------

TExpToken::TExpToken() {
  Reallocate(kKeptCapacity);
  RecordEstimate = 0;
  CostEstimate = 0;
}

TExpToken::~TExpToken() = default;

void TExpToken::Reallocate(int32_t capacity) {
  // The new buffer is allocated before any field changes, so a failed allocation leaves the node's
  // value intact.
  auto fresh = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity));  // zero-filled
  if (value_) std::memcpy(fresh.get(), value_.get(), static_cast<size_t>(std::min(capacity, valueCapacity_)));
  value_ = std::move(fresh);
  valueCapacity_ = capacity;
}

void TExpToken::Reset() {
  Text.clear();
  ColumnName.clear();
  CorrelationName.clear();
  Kind = 0;
  Code = 0;
  OptimizeLevel = 0;
  FieldNumber = 0;
  RecordEstimate = -1;
  CostEstimate = -1;
  UserData = nullptr;
  SourceTable = nullptr;
  SubQuery = nullptr;
  Parent = nullptr;
  Left = nullptr;
  Right = nullptr;
  // The usual buffer is zeroed in place, which saves an allocation per reuse. In the other branch
  // the capacity is set to 0 first, so Reallocate has nothing to copy over.
  if (valueCapacity_ == kKeptCapacity) {
    std::memset(value_.get(), 0, static_cast<size_t>(valueCapacity_));
  } else {
    value_.reset();
    valueCapacity_ = 0;
    Reallocate(kKeptCapacity);
  }
  valueSize_ = 0;
  IsNull = false;
  AuxValue = 0;
  AuxByte1 = 0;
  AuxByte2 = 0;
  DataType = 0;
  SubType = 0;
  TypeExtra = 0;
  LeftOffset = 0;
  RightOffset = 0;
  ArgumentsOffset = 0;
  WritePos = 0;
  ReadPos = 0;
  Arguments.clear();
}

void TExpToken::Assign(const TExpToken& other) {
  if (&other == this) return;
  Text = other.Text;
  Kind = other.Kind;
  Code = other.Code;
  OptimizeLevel = other.OptimizeLevel;
  RecordEstimate = other.RecordEstimate;
  CostEstimate = other.CostEstimate;
  UserData = other.UserData;
  ColumnName = other.ColumnName;
  FieldNumber = other.FieldNumber;
  CorrelationName = other.CorrelationName;
  SourceTable = other.SourceTable;
  SubQuery = other.SubQuery;
  // The copy below covers the whole capacity, so both buffers must be equally large. The old bytes
  // are dropped first because all of them are overwritten.
  if (valueCapacity_ != other.valueCapacity_) {
    value_.reset();
    valueCapacity_ = 0;
    Reallocate(other.valueCapacity_);
  }
  std::memcpy(value_.get(), other.value_.get(), static_cast<size_t>(valueCapacity_));
  valueSize_ = other.valueSize_;
  IsNull = other.IsNull;
  AuxValue = other.AuxValue;
  AuxByte1 = other.AuxByte1;
  AuxByte2 = other.AuxByte2;
  DataType = other.DataType;
  SubType = other.SubType;
  TypeExtra = other.TypeExtra;
  // Both nodes now point to the same children. Only one of them may later be freed as a tree, or
  // those children would go back to the pool twice.
  Parent = other.Parent;
  Left = other.Left;
  Right = other.Right;
  Arguments = other.Arguments;
}

void TExpToken::SetValueSize(int32_t n) {
  if (n < 0) n = 0;
  // Shrinking changes only the size, so earlier bytes stay in the buffer past the new end.
  if (n > valueCapacity_) Reallocate(RoundUpToBlock(n));
  valueSize_ = n;
}

void TExpToken::SetStringValue(std::string_view text) {
  // The size counts the terminator: "abc" gives 4. The cap leaves a block of headroom, so rounding
  // the size up stays within INT32_MAX.
  const int32_t size = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX - kBlockSize)) + 1;
  // The terminator lies inside the value even when the buffer was bigger before.
  SetValueSize(size);
  std::memcpy(value_.get(), text.data(), static_cast<size_t>(size - 1));
  value_[static_cast<size_t>(size - 1)] = 0;
}

// The view points into the node's buffer, so it is valid only until the value is changed or the
// node is released.
std::string_view TExpToken::StringValue() const {
  const auto* begin = reinterpret_cast<const char*>(value_.get());
  const size_t size = static_cast<size_t>(valueSize_);
  const void* nul = std::memchr(begin, 0, size);
  return {begin, nul ? static_cast<size_t>(static_cast<const char*>(nul) - begin) : size};
}

void TExpToken::SetArgument(size_t i, TExpToken* node) {
  if (i >= Arguments.size()) Arguments.resize(i + 1, nullptr);
  Arguments[i] = node;
}

bool TExpToken::PresentsAsMemo() const {
  // A text of 512 bytes has size 513 and stays a string; one of 513 bytes has size 514 and becomes
  // a memo.
  return DataType == dtBlob || (DataType == dtString && valueSize_ - 1 > 512);
}

uint8_t TExpToken::GetDataType() const { return PresentsAsMemo() ? dtBlob : DataType; }

uint8_t TExpToken::GetSubType() const { return PresentsAsMemo() ? stMemo : SubType; }

int32_t TExpToken::GetDataSize() const { return PresentsAsMemo() ? kMemoReferenceSize : valueSize_; }

void TExpToken::GetValue(void* dest) const {
  auto* out = static_cast<uint8_t*>(dest);
  if (!PresentsAsMemo()) {
    std::memcpy(out, value_.get(), static_cast<size_t>(valueSize_));
    return;
  }
  // Size 0 is handled apart because 0 - 1 would wrap to a huge unsigned length. A 600-byte text
  // has size 601 and is written as 58 02 00 00.
  const uint32_t length = valueSize_ > 0 ? static_cast<uint32_t>(valueSize_ - 1) : 0;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(length >> (8 * i));
  const uint8_t* address = value_.get();
  // Only the address is copied, so the reference dies when this node's buffer is replaced or
  // freed.
  std::memcpy(out + 4, &address, sizeof address);
}

bool TExpToken::SameNode(const TExpToken& other) const {
  if (Kind != other.Kind || Code != other.Code) return false;
  if (!AnsiSameText(ColumnName, other.ColumnName) || !AnsiSameText(CorrelationName, other.CorrelationName))
    return false;
  // Equal value sizes are established here, which keeps the later memcmp inside both buffers.
  if (AuxValue != other.AuxValue || AuxByte1 != other.AuxByte1 || AuxByte2 != other.AuxByte2 ||
      DataType != other.DataType || SubType != other.SubType || valueSize_ != other.valueSize_ ||
      TypeExtra != other.TypeExtra)
    return false;
  if (Kind != nkConstant) return true;
  // Every byte of the value: two long texts that differ only far in are different.
  return IsNull == other.IsNull &&
         std::memcmp(value_.get(), other.value_.get(), static_cast<size_t>(valueSize_)) == 0;
}

// ---- TExpTokenStack -----------------------------------------------------------------------

TExpTokenStack::TExpTokenStack() { pool_.reserve(kMaxPooled); }

TExpTokenStack::~TExpTokenStack() {
  while (!pool_.empty()) pool_.pop_back();  // last first
}

TExpToken* TExpTokenStack::Pop() {
  std::unique_ptr<TExpToken> node;
  {
    // The section covers just the move out of the pool; allocating or resetting a node happens
    // after it is left.
    std::lock_guard lock(section_);
    if (!pool_.empty()) {
      node = std::move(pool_.back());
      pool_.pop_back();
    }
  }
  if (!node) return new TExpToken();
  node->Reset();  // the caller's alone now: no need to hold the pool for this
  return node.release();
}

void TExpTokenStack::Push(TExpToken*& node) {
  if (node == nullptr) return;
  std::unique_ptr<TExpToken> taken(node);
  node = nullptr;
  // A big value buffer is not kept waiting in the pool.
  if (taken->ValueCapacity() > TExpToken::kKeptCapacity) taken->Reset();
  {
    std::lock_guard lock(section_);
    if (pool_.size() < kMaxPooled) {
      // The constructor reserved room for all 256 entries, so this does not allocate while the
      // section is held.
      pool_.push_back(std::move(taken));
      return;
    }
  }
  // taken, the surplus node, is freed here, outside the section.
}

size_t TExpTokenStack::Count() const {
  std::lock_guard lock(section_);
  return pool_.size();
}

// ---- The engine's pool --------------------------------------------------------------------

TExpToken* TDataEngine::PopExpToken() { return EnginePool(*this).Pop(); }

void TDataEngine::PushExpToken(TExpToken* token) { EnginePool(*this).Push(token); }

TExpToken* NewExpToken() {
  // Pooled nodes are also made with new, so a node created without an engine may later be released
  // into a pool.
  if (TDataEngine* engine = DataEngine()) return engine->PopExpToken();
  return new TExpToken();
}

void ReleaseExpToken(TExpToken*& node) {
  if (node == nullptr) return;
  if (TDataEngine* engine = DataEngine()) {
    engine->PushExpToken(node);
  } else {
    delete node;
  }
  // PushExpToken receives a copy of the pointer, so the caller's variable must be cleared here.
  node = nullptr;
}

// ---- Whole trees --------------------------------------------------------------------------

void FreeExpTree(TExpToken*& root) {
  if (root == nullptr) return;
  std::vector<TExpToken*> pending{root};
  root = nullptr;
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    // The children are noted before the node is released, since afterwards another thread may own
    // it or it may be deleted. Each node must be reachable by one path only, or it would be
    // released twice.
    if (node->Left) pending.push_back(node->Left);
    if (node->Right) pending.push_back(node->Right);
    for (TExpToken*& argument : node->Arguments) {
      if (argument) pending.push_back(argument);
      argument = nullptr;
    }
    node->Left = nullptr;
    node->Right = nullptr;
    ReleaseExpToken(node);
  }
}

size_t ExpTreeHeight(const TExpToken* root, size_t limit) {
  if (root == nullptr) return 0;
  struct Item {
    const TExpToken* node;
    size_t depth;
  };
  std::vector<Item> pending{{root, 1}};
  size_t height = 0;
  while (!pending.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    height = std::max(height, item.depth);
    // Depth grows by one per level, so the first excess is exactly limit + 1: with limit 1024 the
    // result is 1025 and the rest of the tree is not visited.
    if (height > limit) return height;
    const size_t next = item.depth + 1;
    if (item.node->Left) pending.push_back({item.node->Left, next});
    if (item.node->Right) pending.push_back({item.node->Right, next});
    for (const TExpToken* argument : item.node->Arguments)
      if (argument) pending.push_back({argument, next});
  }
  return height;
}
