/*
 * Exercises the engine's replaceable parts, which are ciphers, compression, text index filters and
 * custom functions, with built-in behaviour and with fake hooks. The fakes are plain structs bound
 * to the engine's events by address; they count calls and keep what they were given for the test
 * to inspect. A cipher context comes from InitCrypto and goes into the block and buffer calls,
 * where chaining makes the order matter until a reset. Hook failures differ by kind: a cipher's
 * exception passes through, a codec's becomes an engine error, and a failing token filter keeps
 * the word.
 */
#include "engine/core/EngineHooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/Compression.h"
#include "engine/core/DataEngine.h"
#include "engine/core/Md5.h"
#include "platform/text/Cp932.h"

namespace {

const TMD5Digest& PasswordKey() {
  // Computed at the first call and then shared by the tests. An MD5 digest has 16 bytes, which is
  // the key length they pass with it.
  static const TMD5Digest key = [] {
    TMD5Digest digest;
    MD5String("secret", digest);
    return digest;
  }();
  return key;
}

// Yields 1, 2, 3 and so on, so the blocks within a buffer differ from each other; past 255 a byte
// would wrap to 0.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), uint8_t{1});
  return bytes;
}

// The engine code of the engine error that fn raises; 0 when it raises none.
template <typename Fn>
uint16_t RaisedCode(Fn fn) {
  // Only engine errors are turned into a code. An exception of another type goes through and fails
  // the test, so a hook's own exception can't pass for a converted one.
  try {
    fn();
  } catch (const EVARURUEngineError& e) {
    for (const std::string& s : e.Context) EXPECT_EQ(s, "") << "no context strings";
    return e.ErrorCode;
  }
  return 0;
}

TEST(EngineHooksTest, TableVersionTexts) {
  const char* expected[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  for (int32_t i = 0; i < 7; ++i) {
    EXPECT_TRUE(TDataEngine::IsValidTableVersion(i));
    EXPECT_EQ(TDataEngine::GetTableVersionText(i), expected[i]);
  }
  // 7 is the first index past the seven versions. An invalid index gives an empty text instead of
  // raising.
  for (int32_t i : {7, 255, -1}) {
    EXPECT_FALSE(TDataEngine::IsValidTableVersion(i)) << i;
    EXPECT_EQ(TDataEngine::GetTableVersionText(i), "") << i;
  }
}

// --- Built-in encryption ---

TEST(EngineHooksTest, DefaultContextIsAKeyedBlowfishContext) {
  TDataEngine engine;
  TCryptoContext context = engine.InitCrypto(PasswordKey().data(), 16);
  ASSERT_NE(context.Blowfish(), nullptr);
  EXPECT_EQ(context.Size(), 4184u);
  EXPECT_EQ(context.Data(), context.Blowfish());
  // The memcmp below covers the whole struct, so the reference starts zeroed and can't differ
  // through stray stack contents.
  TBlowfishContext expected{};
  BlowfishInit(expected, PasswordKey().data(), 16);
  EXPECT_EQ(std::memcmp(context.Blowfish(), &expected, sizeof expected), 0);
}

TEST(EngineHooksTest, EncryptBufferCoversWholeBlocksAndRestartsEachCall) {
  TDataEngine engine;
  TCryptoContext context = engine.InitCrypto(PasswordKey().data(), 16);
  const std::vector<uint8_t> plain = Counting(20);

  std::vector<uint8_t> first = plain;
  engine.EncryptBuffer(context, first.data(), first.size());
  // 20 bytes hold two whole blocks, at 0 and 8, and a tail from 16 to 19 that is too short to
  // encipher.
  for (size_t i = 0; i < 16; i += 8)
    EXPECT_NE(std::memcmp(first.data() + i, plain.data() + i, 8), 0) << "block at " << i << " is enciphered";
  EXPECT_TRUE(std::equal(first.begin() + 16, first.end(), plain.begin() + 16)) << "the 4-byte tail stays plain";

  // Builds the expected bytes by hand, one block at a time. The second call is chained to the
  // first through the state kept in reference, so both must use the same context.
  TBlowfishContext reference{};
  BlowfishInit(reference, PasswordKey().data(), 16);
  std::vector<uint8_t> expected = plain;
  BlowfishEncryptCBC(reference, expected.data(), expected.data());
  BlowfishEncryptCBC(reference, expected.data() + 8, expected.data() + 8);
  EXPECT_EQ(first, expected) << "CBC from a zero initial vector";

  std::vector<uint8_t> second = plain;
  engine.EncryptBuffer(context, second.data(), second.size());
  EXPECT_EQ(second, first) << "a second call starts again from the initial vector";

  engine.DecryptBuffer(context, second.data(), second.size());
  EXPECT_EQ(second, plain);
  // In CBC the decryption of a block uses the ciphertext before it, so a chain left over from the
  // previous call would spoil the first block here.
  std::vector<uint8_t> again = first;
  engine.DecryptBuffer(context, again.data(), again.size());
  EXPECT_EQ(again, plain) << "decryption restarts too";
}

TEST(EngineHooksTest, BlocksChainUntilReset) {
  TDataEngine engine;
  TCryptoContext context = engine.InitCrypto(PasswordKey().data(), 16);
  const std::vector<uint8_t> block = Counting(8);
  // The same plain block three times, so differences between the results can come only from the
  // state of the chain.
  std::vector<uint8_t> a = block, b = block, c = block;
  engine.EncryptBlock(context, a.data());
  engine.EncryptBlock(context, b.data());
  EXPECT_NE(a, b) << "the second block is chained to the first";
  engine.ResetCrypto(context);
  engine.EncryptBlock(context, c.data());
  EXPECT_EQ(c, a);

  engine.ResetCrypto(context);
  // Decryption has to start from a fresh chain and follow the order of encryption: b comes out
  // right only after a has passed through.
  engine.DecryptBlock(context, a.data());
  engine.DecryptBlock(context, b.data());
  EXPECT_EQ(a, block);
  EXPECT_EQ(b, block);
}

TEST(EngineHooksTest, CloneIsAnIndependentCopy) {
  TDataEngine engine;
  TCryptoContext context = engine.InitCrypto(PasswordKey().data(), 16);
  // Cloned before a block has run, so both chains stand at their start and must give the same
  // bytes for the same block. Were the chain shared, the second call would continue from the first
  // and differ.
  TCryptoContext copy = context.Clone();
  ASSERT_NE(copy.Data(), context.Data());
  std::vector<uint8_t> viaCopy = Counting(8), viaOriginal = Counting(8);
  engine.EncryptBlock(copy, viaCopy.data());  // moves only the copy's chain
  engine.EncryptBlock(context, viaOriginal.data());
  EXPECT_EQ(viaCopy, viaOriginal);

  // An empty context can be cloned and stays empty, but using it for a block raises instead of
  // leaving the data plain unnoticed.
  TCryptoContext none;
  EXPECT_TRUE(none.Empty());
  EXPECT_TRUE(none.Clone().Empty());
  uint8_t block[8] = {};
  EXPECT_THROW(engine.EncryptBlock(none, block), Exception) << "no context is no cipher";
}

// --- Crypto hooks: a fake XOR cipher with a chain, whose context is the 8-byte key ---

struct TXorCipher {
  int Inits = 0, Encrypts = 0, Decrypts = 0, Resets = 0;
  int FailAtEncrypt = 0;  // throw on this encrypt call (1-based); 0 never
  // Counts the blocks since the last reset and is mixed into each byte, so a missing or extra
  // reset changes the output. It lives in the cipher, not in the context, so cloned contexts would
  // share it.
  uint8_t Chain = 0;

  // Repeats the key until it fills 8 bytes, so keyLength must not be 0. The block is not freed in
  // this struct: reporting size 8 gives it up to the context, whereas size 0 would keep it with
  // the hook.
  void Init(const uint8_t* key, int32_t keyLength, void*& context, int32_t& contextSize) {
    ++Inits;
    auto* block = static_cast<uint8_t*>(std::malloc(8));
    for (int i = 0; i < 8; ++i) block[i] = key[i % keyLength];
    context = block;
    contextSize = 8;
  }
  void Encrypt(void* context, uint8_t* block) {
    // The counter is raised before the comparison, so the first call is 1 and a setting of 0
    // doesn't match. The throw comes before the block or Chain is touched.
    if (++Encrypts == FailAtEncrypt) throw std::runtime_error("cipher failed");
    for (int i = 0; i < 8; ++i) block[i] ^= static_cast<uint8_t*>(context)[i] ^ Chain;
    ++Chain;
  }
  // XOR undoes itself, so this is the same operation as Encrypt. It restores the block only if
  // Chain has the value it had then, which takes a reset between the two passes.
  void Decrypt(void* context, uint8_t* block) {
    ++Decrypts;
    for (int i = 0; i < 8; ++i) block[i] ^= static_cast<uint8_t*>(context)[i] ^ Chain;
    ++Chain;
  }
  void Reset(void*) {
    ++Resets;
    Chain = 0;
  }

  // The events are bound to this very object, so it has to stay alive and in place for as long as
  // the engine may call them.
  void InstallIn(TDataEngine& engine) {
    engine.OnCryptoInit = TCryptoInitEvent::Of<&TXorCipher::Init>(this);
    engine.OnEncryptBlock = TCryptoBlockEvent::Of<&TXorCipher::Encrypt>(this);
    engine.OnDecryptBlock = TCryptoBlockEvent::Of<&TXorCipher::Decrypt>(this);
    engine.OnCryptoReset = TCryptoResetEvent::Of<&TXorCipher::Reset>(this);
  }
};

TEST(EngineHooksTest, CryptoHooksReplaceBlowfish) {
  TDataEngine engine;
  TXorCipher cipher;
  cipher.InstallIn(engine);
  const uint8_t key[3] = {0x10, 0x20, 0x30};
  TCryptoContext context = engine.InitCrypto(key, sizeof key);
  EXPECT_EQ(cipher.Inits, 1);
  ASSERT_EQ(context.Size(), 8u);
  EXPECT_EQ(context.Blowfish(), nullptr) << "an 8-byte block is no Blowfish context";
  const auto* block = static_cast<const uint8_t*>(context.Data());
  EXPECT_EQ(std::vector<uint8_t>(block, block + 8), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x10, 0x20, 0x30, 0x10, 0x20}));

  const std::vector<uint8_t> plain = Counting(20);
  std::vector<uint8_t> buffer = plain;
  engine.EncryptBuffer(context, buffer.data(), buffer.size());
  EXPECT_EQ(cipher.Encrypts, 2);
  EXPECT_EQ(cipher.Resets, 1);
  // i / 8 is the chain value of the block and block[i % 8] the key byte. Byte 9, for example, is
  // 10 ^ 0x20 ^ 1 = 0x2B.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(buffer[i], plain[i] ^ block[i % 8] ^ (i / 8)) << i;
  EXPECT_TRUE(std::equal(buffer.begin() + 16, buffer.end(), plain.begin() + 16));

  engine.DecryptBuffer(context, buffer.data(), buffer.size());
  // The counts add up over both calls: each buffer call runs the hook for its two whole blocks and
  // resets once.
  EXPECT_EQ(cipher.Decrypts, 2);
  EXPECT_EQ(cipher.Resets, 2);
  EXPECT_EQ(buffer, plain);

  // A context that reports a size is copied into storage of its own, unlike one of size 0, whose
  // copies share the address.
  TCryptoContext copy = context.Clone();
  ASSERT_NE(copy.Data(), context.Data());
  EXPECT_EQ(copy.Size(), 8u);
  EXPECT_EQ(std::memcmp(copy.Data(), context.Data(), 8), 0);
}

// A hook may keep its context itself and hand out only its address, with size 0: the engine
// passes that block to the block hooks, copies share it, and nothing frees it.
struct TKeptContextCipher {
  uint8_t Key = 0;  // the context: this very byte, which no one may free
  int Encrypts = 0;
  void Init(const uint8_t* key, int32_t, void*& context, int32_t& contextSize) {
    Key = key[0];
    // Points into this object instead of at an allocation. Freeing it would corrupt the heap,
    // which is why the size below must be 0.
    context = &Key;
    contextSize = 0;
  }
  void Encrypt(void* context, uint8_t* block) {
    ++Encrypts;
    for (int i = 0; i < 8; ++i) block[i] ^= *static_cast<uint8_t*>(context);
  }
};

TEST(EngineHooksTest, AContextOfSizeZeroStaysTheHooks) {
  TDataEngine engine;
  TKeptContextCipher cipher;
  engine.OnCryptoInit = TCryptoInitEvent::Of<&TKeptContextCipher::Init>(&cipher);
  engine.OnEncryptBlock = TCryptoBlockEvent::Of<&TKeptContextCipher::Encrypt>(&cipher);
  const uint8_t key[1] = {0x5A};
  {
    // The inner scope destroys the context and its copy before the last check, so a wrong release
    // would happen while cipher still exists.
    TCryptoContext context = engine.InitCrypto(key, 1);
    EXPECT_EQ(context.Data(), &cipher.Key);
    EXPECT_EQ(context.Size(), 0u);
    EXPECT_EQ(context.Blowfish(), nullptr);
    TCryptoContext copy = context.Clone();
    EXPECT_EQ(copy.Data(), &cipher.Key);
    uint8_t block[8] = {};
    engine.EncryptBlock(copy, block);
    EXPECT_EQ(cipher.Encrypts, 1);
    EXPECT_EQ(block[7], 0x5A);
  }  // both go without freeing the hook's byte
  EXPECT_EQ(cipher.Key, 0x5A);
}

TEST(EngineHooksTest, FailingBlockHookStillResetsTheChain) {
  TDataEngine engine;
  TXorCipher cipher;
  cipher.InstallIn(engine);
  const uint8_t key[1] = {0x77};
  TCryptoContext context = engine.InitCrypto(key, 1);
  // 24 bytes are three blocks. The first moves Chain to 1, the second throws and the third must
  // not be tried; a Chain of 0 afterwards shows that the reset ran after the failure.
  cipher.FailAtEncrypt = 2;
  std::vector<uint8_t> buffer = Counting(24);
  EXPECT_THROW(engine.EncryptBuffer(context, buffer.data(), buffer.size()), std::runtime_error);
  EXPECT_EQ(cipher.Encrypts, 2) << "nothing after the failing block";
  EXPECT_EQ(cipher.Resets, 1);
  EXPECT_EQ(cipher.Chain, 0);
}

TEST(EngineHooksTest, BuiltInCipherRefusesAForeignHookContext) {
  TDataEngine engine;
  TXorCipher cipher;
  engine.OnCryptoInit = TCryptoInitEvent::Of<&TXorCipher::Init>(&cipher);  // block hooks left unset
  const uint8_t key[1] = {1};
  TCryptoContext context = engine.InitCrypto(key, 1);
  // Two whole blocks, so there is work to refuse. The unchanged buffer shows that the context is
  // checked before the first block is written.
  std::vector<uint8_t> buffer = Counting(16);
  EXPECT_THROW(engine.EncryptBuffer(context, buffer.data(), buffer.size()), Exception);
  EXPECT_EQ(buffer, Counting(16)) << "an 8-byte block is never run through Blowfish";
}

// A hook that keys Blowfish its own way (with an initial vector) and leaves blocks to the engine.
struct TBlowfishWithVector {
  void Init(const uint8_t* key, int32_t keyLength, void*& context, int32_t& contextSize) {
    auto* blowfish = static_cast<TBlowfishContext*>(std::calloc(1, sizeof(TBlowfishContext)));
    const uint8_t vector[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    BlowfishInit(*blowfish, key, static_cast<size_t>(keyLength), vector);
    context = blowfish;
    // The size has to be that of TBlowfishContext: contexts of 8 and of 0 bytes give a null
    // Blowfish() in the tests above, and the built-in cipher won't run on those.
    contextSize = sizeof(TBlowfishContext);
  }
};

TEST(EngineHooksTest, BuiltInCipherWorksOnAHookMadeBlowfishContext) {
  TDataEngine engine;
  TBlowfishWithVector hook;
  engine.OnCryptoInit = TCryptoInitEvent::Of<&TBlowfishWithVector::Init>(&hook);
  TCryptoContext context = engine.InitCrypto(PasswordKey().data(), 16);
  ASSERT_NE(context.Blowfish(), nullptr);
  std::vector<uint8_t> buffer = Counting(16);
  engine.EncryptBuffer(context, buffer.data(), buffer.size());

  // Keyed with the same vector as the hook. A match shows that the engine starts from the vector
  // the hook put into the context and doesn't replace it with zeros.
  TBlowfishContext reference{};
  const uint8_t vector[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  BlowfishInit(reference, PasswordKey().data(), 16, vector);
  std::vector<uint8_t> expected = Counting(16);
  BlowfishEncryptBuffer(reference, expected.data(), expected.size());
  EXPECT_EQ(buffer, expected);
}

// --- Compression ---

TEST(EngineHooksTest, DefaultCompressionRoundTripsAndFailsAs15002) {
  TDataEngine engine;
  const std::string text(10000, 'x');
  for (uint8_t level = 0; level <= 9; ++level) {
    const std::vector<uint8_t> packed = engine.CompressBuffer(text.data(), text.size(), level);
    const std::vector<uint8_t> unpacked = engine.DecompressBuffer(packed.data(), packed.size());
    EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), text) << int(level);
  }
  // Empty input packs into something that unpacks to nothing. That differs from handing
  // DecompressBuffer no bytes at all, which is an error further down.
  const std::vector<uint8_t> none = engine.CompressBuffer(nullptr, 0, 6);
  EXPECT_TRUE(engine.DecompressBuffer(none.data(), none.size()).empty());

  std::vector<uint8_t> packed = engine.CompressBuffer(text.data(), text.size(), 9);
  // Damage in the middle and at the end, a cut of three bytes and no input must all end in the
  // same code, whatever the decoder itself reports.
  std::vector<uint8_t> corrupt = packed;
  corrupt[corrupt.size() / 2] ^= 0xFF;
  corrupt.back() ^= 0xFF;
  EXPECT_EQ(RaisedCode([&] { engine.DecompressBuffer(corrupt.data(), corrupt.size()); }), VARURU_UNCOMPRESS);
  EXPECT_EQ(RaisedCode([&] { engine.DecompressBuffer(packed.data(), packed.size() - 3); }), VARURU_UNCOMPRESS);
  EXPECT_EQ(RaisedCode([&] { engine.DecompressBuffer(nullptr, 0); }), VARURU_UNCOMPRESS);
  // Levels run from 0 to 9, as the loop above covers; 10 is the first one refused.
  EXPECT_EQ(RaisedCode([&] { engine.CompressBuffer(text.data(), text.size(), 10); }), VARURU_COMPRESS);
  EXPECT_EQ(engine.GetErrorContext().ErrorCode, VARURU_COMPRESS);
}

// Fake compression hooks: "compress" reverses the bytes, "decompress" reverses them back.
struct TReverseCodec {
  int Compresses = 0, Decompresses = 0;
  uint8_t LastLevel = 0;
  bool Throw = false;
  int32_t BadCount = 0;  // when not 0, returned as the out count with no buffer

  void Reverse(const void* in, int32_t inCount, void*& out, int32_t& outCount) {
    if (Throw) throw std::runtime_error("codec failed");
    // Leaves out as the caller set it, so the engine receives a count that no buffer backs.
    if (BadCount != 0) {
      outCount = BadCount;
      return;
    }
    // malloc(0) may return null, so at least one byte is asked for and empty input still yields a
    // buffer. It isn't freed here but passes to the caller through out.
    auto* bytes = static_cast<uint8_t*>(std::malloc(inCount > 0 ? inCount : 1));
    for (int32_t i = 0; i < inCount; ++i) bytes[i] = static_cast<const uint8_t*>(in)[inCount - 1 - i];
    out = bytes;
    outCount = inCount;
  }
  void Compress(const void* in, int32_t inCount, uint8_t level, void*& out, int32_t& outCount) {
    // Counted before Reverse runs, so calls that throw or return a bad count are included.
    ++Compresses;
    LastLevel = level;
    Reverse(in, inCount, out, outCount);
  }
  void Decompress(const void* in, int32_t inCount, void*& out, int32_t& outCount) {
    ++Decompresses;
    Reverse(in, inCount, out, outCount);
  }
};

TEST(EngineHooksTest, CompressionHooksReplaceZlib) {
  TDataEngine engine;
  TReverseCodec codec;
  engine.OnCompress = TCompressEvent::Of<&TReverseCodec::Compress>(&codec);
  engine.OnDecompress = TDecompressEvent::Of<&TReverseCodec::Decompress>(&codec);
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  const std::vector<uint8_t> packed = engine.CompressBuffer(data.data(), data.size(), 7);
  EXPECT_EQ(packed, (std::vector<uint8_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(codec.LastLevel, 7);
  EXPECT_EQ(engine.DecompressBuffer(packed.data(), packed.size()), data);
  EXPECT_EQ(codec.Compresses, 1);
  EXPECT_EQ(codec.Decompresses, 1);

  // Unlike the cipher hooks, whose exception reaches the caller unchanged, a codec's exception is
  // replaced by the engine's own code for the direction that failed.
  codec.Throw = true;
  EXPECT_EQ(RaisedCode([&] { engine.CompressBuffer(data.data(), data.size(), 1); }), VARURU_COMPRESS);
  EXPECT_EQ(RaisedCode([&] { engine.DecompressBuffer(data.data(), data.size()); }), VARURU_UNCOMPRESS);
  codec.Throw = false;
  // One negative count and one positive count without a buffer: the engine must refuse both
  // instead of building a result from them.
  for (int32_t bad : {-1, 4}) {
    codec.BadCount = bad;
    EXPECT_EQ(RaisedCode([&] { engine.CompressBuffer(data.data(), data.size(), 1); }), VARURU_COMPRESS) << bad;
    EXPECT_EQ(RaisedCode([&] { engine.DecompressBuffer(data.data(), data.size()); }), VARURU_UNCOMPRESS) << bad;
  }
}

// --- Text indexes ---

struct TIndexFilters {
  bool Throw = false;
  std::string LastTable, LastField;
  void Upper(const std::string& table, const std::string& field, std::string& text) {
    LastTable = table;
    LastField = field;
    // Edits the string in place, and only the ASCII letters a to z; the caller sees the change
    // through the reference.
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  void DropThe(const std::string&, const std::string&, const std::string& word, bool& include) {
    // The answer is stored before the throw, so a failing call leaves a false behind that the
    // engine has to override.
    include = word != "the";
    if (Throw) throw std::runtime_error("filter failed");
  }
};

TEST(EngineHooksTest, FilterIndexText) {
  TDataEngine engine;
  const std::string text = "Hello, world";
  std::string filtered;
  // The returned view owns nothing: it points into text without a hook and into filtered with one.
  // Both must outlive it, and another call that reuses filtered changes what an earlier view
  // shows.
  std::string_view out = engine.FilterIndexText("Works", "Memo", text, filtered);
  EXPECT_EQ(out.data(), text.data()) << "no hook: the text itself, nothing copied";
  EXPECT_EQ(out.size(), text.size());

  TIndexFilters filters;
  engine.OnTextIndexFilter = TTextIndexFilterEvent::Of<&TIndexFilters::Upper>(&filters);
  out = engine.FilterIndexText("Works", "Memo", text, filtered);
  EXPECT_EQ(out, "HELLO, WORLD");
  EXPECT_EQ(out.data(), filtered.data());
  EXPECT_EQ(text, "Hello, world");
  EXPECT_EQ(filters.LastTable, "Works");
  EXPECT_EQ(filters.LastField, "Memo");
}

TEST(EngineHooksTest, TokenFilterKeepsTheWordWhenTheHookFails) {
  TDataEngine engine;
  // Starts as false so that the true below must come from the engine and not from the initial
  // value.
  bool include = false;
  engine.DoTextIndexTokenFilter("T", "F", "the", include);
  EXPECT_TRUE(include) << "no hook keeps every word";

  TIndexFilters filters;
  engine.OnTextIndexTokenFilter = TTextIndexTokenFilterEvent::Of<&TIndexFilters::DropThe>(&filters);
  include = true;
  engine.DoTextIndexTokenFilter("T", "F", "the", include);
  EXPECT_FALSE(include);
  include = true;
  engine.DoTextIndexTokenFilter("T", "F", "press", include);
  EXPECT_TRUE(include);

  filters.Throw = true;  // sets include false, then throws
  include = true;
  // A failing filter neither stops the caller nor drops the word: the exception is swallowed and
  // include goes back to true.
  EXPECT_NO_THROW(engine.DoTextIndexTokenFilter("T", "F", "the", include));
  EXPECT_TRUE(include);
}

// --- Custom functions ---

struct TCustomFunctions {
  TCustomFunctionCall* LastCall = nullptr;
  // Starts at -1, a value the engine isn't expected to pass, so a 0 found later was really seen by
  // the hook.
  int32_t ResultOnEntry = -1;
  void Names(std::vector<std::string>& names, uint16_t) {
    // The order matters, since the tests compare addresses by index. ROUNDUP and RoundUp are equal
    // but for case, and the one at index 1 has to win.
    names = {"Shift", "ROUNDUP", "RoundUp", "\x83\x41", "Tax"};  // "\x83\x41" is katakana A
  }
  void Call(TCustomFunctionCall& call, int32_t& result) {
    LastCall = &call;
    ResultOnEntry = result;
    result = 42;
  }
};

TEST(EngineHooksTest, FindCustomFunctionIgnoresCaseUnderTheUsersLocale) {
  TDataEngine engine;
  TCustomFunctions functions;
  engine.OnGetCustomFunctions = TGetCustomFunctionsEvent::Of<&TCustomFunctions::Names>(&functions);
  engine.LoadCustomFunctionNames();
  // A reference to the engine's own list, so names added here are searched too. Adding may move
  // the elements, so the addresses compared below are taken after the last push_back.
  std::vector<std::string>& names = engine.CustomFunctionNames;
  ASSERT_EQ(names.size(), 5u);
  // Double-byte letters have a case too: full-width Latin, Greek and Cyrillic.
  const auto cp932 = [](const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); };
  names.push_back(cp932("ＺＥＮ"));
  names.push_back(cp932("ΣΥΝ"));
  names.push_back(cp932("Налог"));
  EXPECT_EQ(engine.FindCustomFunction(cp932("ｚｅｎ")), &names[5]);
  EXPECT_EQ(engine.FindCustomFunction(cp932("σΥν")), &names[6]);
  EXPECT_EQ(engine.FindCustomFunction(cp932("НАЛОГ")), &names[7]);
  EXPECT_EQ(engine.FindCustomFunction("zen"), nullptr) << "width counts";
  EXPECT_EQ(engine.FindCustomFunction("roundup"), &names[1]) << "the first of two equal names";
  EXPECT_EQ(engine.FindCustomFunction("SHIFT"), &names[0]);
  EXPECT_EQ(engine.FindCustomFunction("tax"), &names[4]);
  EXPECT_EQ(engine.FindCustomFunction("\x83\x41"), &names[3]);
  // The second byte differs from that of names[3] just as 'a' differs from 'A'. Folding case byte
  // by byte would match the two, so the comparison has to go by whole characters.
  EXPECT_EQ(engine.FindCustomFunction("\x83\x61"), nullptr) << "a trail byte is not a letter";
  // A name must match in full: the beginning of Shift is not enough, and an empty name finds
  // nothing.
  EXPECT_EQ(engine.FindCustomFunction("Shif"), nullptr);
  EXPECT_EQ(engine.FindCustomFunction(""), nullptr);
}

TEST(EngineHooksTest, DoCustomFunctionClearsTheResultThenCallsTheHook) {
  TDataEngine engine;
  // Only the address of this storage is used: the hook stores it for comparison and reads nothing
  // through it, so the bytes need no meaning.
  alignas(16) unsigned char storage[16] = {};  // the evaluator's call record is opaque here
  auto& call = *reinterpret_cast<TCustomFunctionCall*>(storage);
  int32_t result = 7;
  engine.DoCustomFunction(call, result);
  EXPECT_EQ(result, 0) << "no hook: result 0";

  TCustomFunctions functions;
  engine.OnCustomFunction = TCustomFunctionEvent::Of<&TCustomFunctions::Call>(&functions);
  // Set to 7 again so that the 0 seen by the hook shows the result was cleared before the call and
  // not left from the earlier one.
  result = 7;
  engine.DoCustomFunction(call, result);
  EXPECT_EQ(functions.ResultOnEntry, 0);
  EXPECT_EQ(functions.LastCall, &call);
  EXPECT_EQ(result, 42);
}

}  // namespace
