/*
 * Checks the Blowfish cipher against published test vectors, then checks the chaining rules built
 * on top of it. Keys and blocks are written as hex text, turned into bytes for the cipher, and the
 * results turned back into text for comparison. The single-block calls leave the context as it is,
 * while the CBC calls carry a chaining vector in it from one block to the next. Much of the later
 * part is therefore about when that vector must be put back to its initial value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/Blowfish.h"

namespace {

std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> v;
  // Comparing i + 1 keeps an empty string from underflowing, and drops an odd last digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    v.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return v;
}

// Upper case, high digit first, because the results are compared as text with the vectors: byte
// 0x4E gives "4E".
std::string ToHex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// A null iv leaves both vectors of the context zero; otherwise it must point to 8 bytes.
TBlowfishContext MakeContext(const std::vector<uint8_t>& key, const uint8_t* iv = nullptr) {
  TBlowfishContext ctx;
  BlowfishInit(ctx, key.data(), key.size(), iv);
  return ctx;
}

// Holds only pointers, so the strings must live as long as the entry is used. Plain and cipher
// need upper-case digits, since they are compared with ToHex output.
struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

void ExpectVectors(const Vector* begin, const Vector* end) {
  for (const Vector* v = begin; v != end; ++v) {
    // The context can be const: the block calls only read the key schedule and do not chain. The
    // result therefore does not depend on what was enciphered before.
    const auto ctx = MakeContext(FromHex(v->key));
    const auto plain = FromHex(v->plain);
    uint8_t out[8], back[8];
    BlowfishEncryptBlock(ctx, plain.data(), out);
    EXPECT_EQ(ToHex(out, 8), v->cipher) << "key " << v->key;
    // Deciphers the computed block, not the expected one, so the way back is tested even if the
    // cipher text was wrong.
    BlowfishDecryptBlock(ctx, out, back);
    EXPECT_EQ(ToHex(back, 8), v->plain) << "key " << v->key;
  }
}

TEST(BlowfishTest, PublishedEcbVectorsWithEightByteKeys) {
  static const Vector vectors[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
      {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
      {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
      {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
      {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
      {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
      {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
      {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
      {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
      {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
      {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
      {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
      {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
      {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
      {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
      {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
      {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
      {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
      {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
      {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
      {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
      {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
      {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
      {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
      {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
  };
  // One range call covers the table; the failure text names the key, which tells the rows apart.
  ExpectVectors(std::begin(vectors), std::end(vectors));
}

TEST(BlowfishTest, PublishedVectorsWithKeysOfEveryLength) {
  // Prefixes of one 24-byte key, one to 24 bytes, all enciphering FEDCBA9876543210.
  static const char* const ciphers[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
      "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
      "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
      "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  const std::string key = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
  // The key is 48 hex digits, so n bytes are its first 2 * n digits. For n = 3 that is F0E1D2,
  // whose result is ciphers[2].
  for (size_t n = 1; n <= 24; ++n) {
    const Vector v{nullptr, "FEDCBA9876543210", ciphers[n - 1]};
    // Must stay a named local: w.key points into its characters until ExpectVectors returns.
    const std::string prefix = key.substr(0, 2 * n);
    Vector w = v;
    w.key = prefix.c_str();
    ExpectVectors(&w, &w + 1);
  }
}

TEST(BlowfishTest, PublishedVectorsWithTextKeys) {
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"abcdefghijklmnopqrstuvwxyz", "424C4F5746495348", "324ED0FEF413A203"},  // "BLOWFISH"
      {"Who is John Galt?", "FEDCBA9876543210", "CC91732B8022F684"},
  };
  for (const auto& c : cases) {
    // The key bytes are taken from the string's begin to its end, so the terminating zero is not
    // part of the key. With it, the cipher text would differ.
    const std::string text = c.key;
    const auto ctx = MakeContext(std::vector<uint8_t>(text.begin(), text.end()));
    const auto plain = FromHex(c.plain);
    uint8_t out[8];
    BlowfishEncryptBlock(ctx, plain.data(), out);
    EXPECT_EQ(ToHex(out, 8), c.cipher) << c.key;
  }
}

TEST(BlowfishTest, PublishedCbcVector) {
  const auto key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  const auto iv = FromHex("FEDCBA9876543210");
  uint8_t data[32] = {};
  // The text has 28 characters, 29 bytes with its terminator. The three zero bytes after it fill
  // up the fourth block of 8.
  std::memcpy(data, "7654321 Now is the time for ", 29);  // with its terminator, zero-padded
  auto ctx = MakeContext(key, iv.data());
  uint8_t out[32];
  // Each call mixes in the cipher block left by the one before, so the blocks must go through in
  // order and with the same context.
  for (size_t i = 0; i < 32; i += 8) BlowfishEncryptCBC(ctx, data + i, out + i);
  EXPECT_EQ(ToHex(out, 32), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");

  // The buffer form gives the same once the chain is back at the vector, and starts the
  // next buffer from the vector again.
  BlowfishResetIV(ctx);
  uint8_t buffer[32];
  // The second round has no reset before it. It only matches because the buffer call itself puts
  // the chain back to the vector when done.
  for (int round = 0; round < 2; ++round) {
    std::memcpy(buffer, data, 32);
    BlowfishEncryptBuffer(ctx, buffer, 32);
    EXPECT_EQ(ToHex(buffer, 32), ToHex(out, 32)) << "buffer " << round;
  }
  // No reset is needed here either, for the same reason.
  BlowfishDecryptBuffer(ctx, buffer, 32);
  EXPECT_EQ(std::memcmp(buffer, data, 32), 0);
}

TEST(BlowfishTest, CbcRoundTripAfterResetAndNotWithout) {
  // A key as the engine makes them: 16 bytes, no vector.
  const auto key = FromHex("00112233445566778899AABBCCDDEEFF");
  auto ctx = MakeContext(key);
  uint8_t plain[16], buf[16];
  // The letters A to P, which makes two different blocks.
  for (int i = 0; i < 16; ++i) plain[i] = static_cast<uint8_t>('A' + i);
  std::memcpy(buf, plain, 16);
  BlowfishEncryptCBC(ctx, buf, buf);  // in place
  BlowfishEncryptCBC(ctx, buf + 8, buf + 8);
  uint8_t cipher[16];
  std::memcpy(cipher, buf, 16);
  // Only shows that the two halves differ; here the plain blocks differ as well. The zero buffer
  // at the end of the test is the case that proves chaining.
  EXPECT_NE(std::memcmp(cipher, cipher + 8, 8), 0);

  // Without the reset the chain still holds the last cipher block.
  uint8_t wrong[16];
  // Deciphering mixes the chain into the result. The chain holds the second cipher block instead
  // of the zero vector, so the first plain block comes out mixed with that block.
  BlowfishDecryptCBC(ctx, cipher, wrong);
  EXPECT_NE(std::memcmp(wrong, plain, 8), 0);

  BlowfishResetIV(ctx);
  // The cipher block just read is the chain value for the next block, but the output overwrites
  // it. It has to be saved before the plain bytes are stored, or the second block would come out
  // wrong.
  BlowfishDecryptCBC(ctx, buf, buf);  // in place: the chain must take the cipher block
  BlowfishDecryptCBC(ctx, buf + 8, buf + 8);
  EXPECT_EQ(std::memcmp(buf, plain, 16), 0);

  // The two identical plain blocks give different cipher blocks under CBC.
  uint8_t same[16] = {};
  // The two decipher calls moved the chain on, so it goes back to the start before a new buffer.
  BlowfishResetIV(ctx);
  BlowfishEncryptBuffer(ctx, same, 16);
  EXPECT_NE(std::memcmp(same, same + 8, 8), 0);
}

TEST(BlowfishTest, BufferLeavesTheTailPlainAndRestartsTheChainPerCall) {
  const auto key = FromHex("A1B2C3D4E5F60718293A4B5C6D7E8F90");
  const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  auto ctx = MakeContext(key, iv);
  // Lengths below one block, at exact multiples of 8 and in between, with zero as the empty case.
  for (size_t len : {0u, 5u, 8u, 13u, 16u, 23u, 64u, 71u}) {
    std::vector<uint8_t> plain(len);
    for (size_t i = 0; i < len; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
    auto a = plain, b = plain;
    BlowfishEncryptBuffer(ctx, a.data(), len);
    BlowfishEncryptBuffer(ctx, b.data(), len);
    EXPECT_EQ(a, b) << "each buffer starts from the initial vector, len " << len;
    // Whole blocks only: 13 gives 8 and a tail of 5, 23 gives 16 and a tail of 7, and 5 gives 0,
    // so nothing is enciphered.
    const size_t whole = len / 8 * 8;
    EXPECT_TRUE(std::equal(a.begin() + whole, a.end(), plain.begin() + whole)) << "tail, len " << len;
    // Two empty ranges compare as equal, so the check below would fail for lengths 0 and 5.
    if (whole != 0) {
      EXPECT_FALSE(std::equal(a.begin(), a.begin() + whole, plain.begin()));
    }

    // Block by block with CBC gives the same bytes.
    auto c = plain;
    // Unlike the buffer call, the block calls leave the chain at the last cipher block. The reset
    // that follows is what lets the decipher call below start from the vector.
    for (size_t i = 0; i < whole; i += 8) BlowfishEncryptCBC(ctx, c.data() + i, c.data() + i);
    BlowfishResetIV(ctx);
    EXPECT_EQ(c, a);

    BlowfishDecryptBuffer(ctx, a.data(), len);
    EXPECT_EQ(a, plain) << "len " << len;
  }
}

TEST(BlowfishTest, InitialVectorGoesIntoBothVectorsOrBothAreZero) {
  const uint8_t key[1] = {0x42};  // the shortest key there is
  const uint8_t iv[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  TBlowfishContext ctx;
  BlowfishInit(ctx, key, 1, iv);
  EXPECT_EQ(std::memcmp(ctx.InitialVector, iv, 8), 0);
  EXPECT_EQ(std::memcmp(ctx.ChainingVector, iv, 8), 0);
  // The same context is used again with the earlier vector still in it. Zeros afterwards show that
  // Init writes both vectors when none is given, instead of leaving the old ones.
  BlowfishInit(ctx, key, 1);
  const uint8_t zero[8] = {};
  EXPECT_EQ(std::memcmp(ctx.InitialVector, zero, 8), 0);
  EXPECT_EQ(std::memcmp(ctx.ChainingVector, zero, 8), 0);
}

TEST(BlowfishTest, RefusesAnEmptyKey) {
  TBlowfishContext ctx;
  const uint8_t key[1] = {0};
  // The two conditions are tried one at a time: a length of zero with a good pointer, then a null
  // pointer with a length that would be accepted.
  EXPECT_THROW(BlowfishInit(ctx, key, 0), std::invalid_argument);
  EXPECT_THROW(BlowfishInit(ctx, nullptr, 16), std::invalid_argument);
}

TEST(BlowfishTest, XorBuffersWorksInPlace) {
  uint8_t a[5] = {1, 2, 3, 4, 5};
  const uint8_t b[5] = {1, 0, 0xFF, 4, 0};
  // The output is also the first input. Byte by byte: 1 ^ 1 = 0, 2 ^ 0 = 2, 3 ^ 0xFF = 0xFC, 4 ^ 4
  // = 0 and 5 ^ 0 = 5.
  XorBuffers(a, b, a, 5);
  const uint8_t want[5] = {0, 2, 0xFC, 0, 5};
  EXPECT_EQ(std::memcmp(a, want, 5), 0);
}

}  // namespace
