// The engine's hooked services: encryption, compression, text-index filters, custom functions
// and the table-version texts. Each service calls the application's hook when it is set and a
// built-in default otherwise.
#include "engine/core/EngineHooks.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>

#include "engine/core/Compression.h"
#include "engine/core/DataEngine.h"
#include "engine/core/StringRoutines.h"
#include "platform/classlib/StringList.h"
#include "platform/text/Cp932.h"

namespace {

constexpr int32_t kMaxHookCount = std::numeric_limits<int32_t>::max();

constexpr const char* kTableVersionTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
constexpr int32_t kTableVersionCount = static_cast<int32_t>(std::size(kTableVersionTexts));

struct TFree {
  void operator()(void* p) const noexcept { std::free(p); }
};

// The built-in cipher's context, or a failure when the context cannot serve it (no context,
// or a hook's block that is not a Blowfish context: running the cipher on it would overrun).
TBlowfishContext& BlowfishOf(const TCryptoContext& context) {
  TBlowfishContext* blowfish = context.Blowfish();
  if (blowfish == nullptr) throw Exception("Crypto context is not a Blowfish context");
  return *blowfish;
}

// Takes over a buffer a compression hook returned and copies it into engine-owned memory.
std::vector<uint8_t> TakeHookBuffer(void* out, int32_t outCount) {
  std::unique_ptr<void, TFree> owned(out);
  if (outCount < 0 || (out == nullptr && outCount != 0)) throw Exception("Invalid buffer from compression hook");
  const auto* bytes = static_cast<const uint8_t*>(out);
  return std::vector<uint8_t>(bytes, bytes + outCount);
}

}  // namespace

// --- TCryptoContext ---

TCryptoContext TCryptoContext::MakeBlowfish(const uint8_t* key, size_t keyLength) {
  TCryptoContext context;
  context.OwnBlowfish = std::make_unique<TBlowfishContext>();  // zero-filled
  BlowfishInit(*context.OwnBlowfish, key, keyLength);
  return context;
}

TCryptoContext TCryptoContext::AdoptHookBlock(void* block, size_t size) {
  TCryptoContext context;
  if (size == 0) {
    context.KeptBlock = block;
    return context;
  }
  context.HookBlock.reset(block);
  context.HookSize = block != nullptr ? size : 0;
  return context;
}

TCryptoContext TCryptoContext::Clone() const {
  TCryptoContext copy;
  if (OwnBlowfish) {
    copy.OwnBlowfish = std::make_unique<TBlowfishContext>(*OwnBlowfish);
  } else if (HookBlock && HookSize != 0) {
    copy.HookBlock.reset(std::malloc(HookSize));
    if (!copy.HookBlock) throw std::bad_alloc();
    std::memcpy(copy.HookBlock.get(), HookBlock.get(), HookSize);
    copy.HookSize = HookSize;
  } else {
    copy.KeptBlock = KeptBlock;
  }
  return copy;
}

void* TCryptoContext::Data() const {
  if (OwnBlowfish) return OwnBlowfish.get();
  return HookBlock ? HookBlock.get() : KeptBlock;
}

size_t TCryptoContext::Size() const { return OwnBlowfish ? sizeof(TBlowfishContext) : HookSize; }

TBlowfishContext* TCryptoContext::Blowfish() const {
  if (OwnBlowfish) return OwnBlowfish.get();
  // Memory from std::malloc is suitably aligned and may hold the context's bytes as they are.
  if (HookBlock && HookSize == sizeof(TBlowfishContext)) return static_cast<TBlowfishContext*>(HookBlock.get());
  return nullptr;
}

// --- Table versions ---

bool TDataEngine::IsValidTableVersion(int32_t index) { return index >= 0 && index < kTableVersionCount; }

std::string TDataEngine::GetTableVersionText(int32_t index) {
  return IsValidTableVersion(index) ? kTableVersionTexts[index] : "";
}

// --- Encryption ---

TCryptoContext TDataEngine::InitCrypto(const uint8_t* key, size_t keyLength) {
  if (!OnCryptoInit) return TCryptoContext::MakeBlowfish(key, keyLength);
  if (keyLength > static_cast<size_t>(kMaxHookCount)) throw std::invalid_argument("crypto key too long");
  void* block = nullptr;
  int32_t size = 0;
  OnCryptoInit(key, static_cast<int32_t>(keyLength), block, size);
  return TCryptoContext::AdoptHookBlock(block, size > 0 ? static_cast<size_t>(size) : 0);
}

void TDataEngine::EncryptBlock(TCryptoContext& context, uint8_t* block) {
  if (OnEncryptBlock)
    OnEncryptBlock(context.Data(), block);
  else
    BlowfishEncryptCBC(BlowfishOf(context), block, block);
}

void TDataEngine::DecryptBlock(TCryptoContext& context, uint8_t* block) {
  if (OnDecryptBlock)
    OnDecryptBlock(context.Data(), block);
  else
    BlowfishDecryptCBC(BlowfishOf(context), block, block);
}

void TDataEngine::ResetCrypto(TCryptoContext& context) {
  if (OnCryptoReset)
    OnCryptoReset(context.Data());
  else
    BlowfishResetIV(BlowfishOf(context));
}

namespace {

// Runs step on each whole block, then resets the chain. When a step fails the chain is reset
// all the same (a second failure there is dropped in favour of the first), so that a context
// kept after the failure does not carry a half buffer's chain into the next one.
template <typename Step>
void ForEachBlockThenReset(TDataEngine& engine, TCryptoContext& context, uint8_t* buffer, size_t length, Step step) {
  try {
    for (size_t n = length / kBlowfishBlockSize; n != 0; --n, buffer += kBlowfishBlockSize) step(buffer);
  } catch (...) {
    try {
      engine.ResetCrypto(context);
    } catch (...) {
    }
    throw;
  }
  engine.ResetCrypto(context);
}

}  // namespace

void TDataEngine::EncryptBuffer(TCryptoContext& context, uint8_t* buffer, size_t length) {
  if (!OnEncryptBlock && !OnCryptoReset)
    BlowfishEncryptBuffer(BlowfishOf(context), buffer, length);  // the same steps, without a call per block
  else
    ForEachBlockThenReset(*this, context, buffer, length, [&](uint8_t* block) { EncryptBlock(context, block); });
}

void TDataEngine::DecryptBuffer(TCryptoContext& context, uint8_t* buffer, size_t length) {
  if (!OnDecryptBlock && !OnCryptoReset)
    BlowfishDecryptBuffer(BlowfishOf(context), buffer, length);  // the same steps, without a call per block
  else
    ForEachBlockThenReset(*this, context, buffer, length, [&](uint8_t* block) { DecryptBlock(context, block); });
}

// --- Compression ---

std::vector<uint8_t> TDataEngine::CompressBuffer(const void* in, size_t count, uint8_t level) {
  try {
    if (!OnCompress) return ::CompressBuffer(in, count, level);
    if (count > static_cast<size_t>(kMaxHookCount)) throw Exception("Buffer too large for compression hook");
    void* out = nullptr;
    int32_t outCount = 0;
    OnCompress(in, static_cast<int32_t>(count), level, out, outCount);
    return TakeHookBuffer(out, outCount);
  } catch (...) {
    RaiseError(this, VARURU_COMPRESS);
  }
}

std::vector<uint8_t> TDataEngine::DecompressBuffer(const void* in, size_t count, size_t limit) {
  if (limit > MaxDecompressedSize) limit = MaxDecompressedSize;
  try {
    if (!OnDecompress) return ::DecompressBuffer(in, count, limit);
    if (count > static_cast<size_t>(kMaxHookCount)) throw Exception("Buffer too large for decompression hook");
    void* out = nullptr;
    int32_t outCount = 0;
    OnDecompress(in, static_cast<int32_t>(count), out, outCount);
    std::vector<uint8_t> result = TakeHookBuffer(out, outCount);
    if (result.size() > limit) throw Exception("Decompressed data too large");
    return result;
  } catch (...) {
    RaiseError(this, VARURU_UNCOMPRESS);
  }
}

// --- Text indexes ---

std::string_view TDataEngine::FilterIndexText(const std::string& table, const std::string& field,
                                              std::string_view text, std::string& filtered) {
  if (!OnTextIndexFilter) return text;
  filtered.assign(text);
  OnTextIndexFilter(table, field, filtered);
  return filtered;
}

void TDataEngine::DoTextIndexTokenFilter(const std::string& table, const std::string& field,
                                         const std::string& word, bool& include) {
  if (!OnTextIndexTokenFilter) {
    include = true;
    return;
  }
  try {
    OnTextIndexTokenFilter(table, field, word, include);
  } catch (...) {
    include = true;  // a failing filter keeps the word; the failure itself is dropped
  }
}

// --- Custom functions ---

const std::string* TDataEngine::FindCustomFunction(std::string_view name) const {
  // Case does not count under the user's locale: double-byte letters (full-width Latin,
  // Greek, Cyrillic) match their other case too.
  for (const std::string& entry : CustomFunctionNames)
    if (SameShortText(entry, name) == 0) return &entry;
  return nullptr;
}

void TDataEngine::DoCustomFunction(TCustomFunctionCall& call, int32_t& result) {
  result = 0;
  if (OnCustomFunction) OnCustomFunction(call, result);
}

// ---- Text-index word splitting ------------------------------------------------------------

namespace {

constexpr size_t MaxIndexWord = 61;  // bytes of a word; the rest of a longer word is dropped

TObject* CountObject(intptr_t n) { return reinterpret_cast<TObject*>(n); }
intptr_t ObjectCount(TObject* o) { return reinterpret_cast<intptr_t>(o); }

void SetBit(TCharSet& set, unsigned char c) { set[c >> 3] = static_cast<uint8_t>(set[c >> 3] | (1u << (c & 7))); }

}  // namespace

void TDataEngine::SplitIndexText(const std::string& table, const std::string& field, std::string_view text,
                                 TStrings& list, const TCharSet& spaceChars, const TCharSet& includeChars,
                                 bool countMode, bool wildcards) {
  list.Clear();
  std::string word;
  size_t wordStart = 0;
  auto endWord = [&] {
    if (word.empty()) return;
    bool include = true;
    DoTextIndexTokenFilter(table, field, word, include);
    if (include) {
      if (!countMode) {
        list.AddObject(word, CountObject(static_cast<intptr_t>(wordStart)));
      } else {
        auto* sorted = dynamic_cast<TStringList*>(&list);
        int index = -1;
        bool found = sorted && sorted->Sorted() ? sorted->Find(word, index) : (index = list.IndexOf(word)) >= 0;
        if (found) {
          intptr_t n = ObjectCount(list.GetObject(index));
          if (n < 65535) list.PutObject(index, CountObject(n + 1));
        } else {
          list.AddObject(word, CountObject(1));
        }
      }
    }
    word.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = mbcs::CharLength(text, i);
    const bool star = wildcards && c == '*';
    if (n == 1 && CharInSet(spaceChars, c) && !star) {
      endWord();
    } else if (CharInSet(includeChars, c) || star) {
      // A double-byte character joins by its lead byte, whatever its trail byte is.
      if (word.empty()) wordStart = i;
      if (word.size() + n <= MaxIndexWord) word.append(text.substr(i, n));
    }
    i += n;
  }
  endWord();
}

void TDataEngine::GetTextIndexDefaults(TStrings& stopWords, TCharSet& spaceChars, TCharSet& includeChars) {
  stopWords.Clear();
  for (const char* w : {"A", "AN", "AND", "BE", "FOR", "HOW", "IN", "IS", "IT", "OF", "ON", "OR", "THAT", "THE",
                        "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"})
    stopWords.Add(w);
  spaceChars.fill(0);
  for (int c = 1; c <= 32; ++c) SetBit(spaceChars, static_cast<unsigned char>(c));
  for (unsigned char c : std::string_view("*+,-./:;<=>\\`")) SetBit(spaceChars, c);
  includeChars.fill(0);
  for (int c = 'A'; c <= 'Z'; ++c) SetBit(includeChars, static_cast<unsigned char>(c));
  for (int c = 'a'; c <= 'z'; ++c) SetBit(includeChars, static_cast<unsigned char>(c));
  for (int c = '0'; c <= '9'; ++c) SetBit(includeChars, static_cast<unsigned char>(c));
  SetBit(includeChars, '_');
  for (int c = 128; c <= 254; ++c) SetBit(includeChars, static_cast<unsigned char>(c));
}
