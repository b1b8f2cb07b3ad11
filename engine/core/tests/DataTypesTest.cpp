/*
 * Checks how a field's declared type and size turn into stored, key and value sizes, how stored
 * values become key bytes, and how a field definition survives being saved to a fixed-size image.
 * Def sets the declared attributes and lets SetFieldDataSize derive the stored size, and Key
 * passes that definition to EncodeFieldKey. Key bytes must order correctly under memcmp, so
 * numeric keys are checked byte by byte.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/KeyEncoding.h"
#include "platform/classlib/Bcd.h"

namespace {

TFieldDefinition Def(uint8_t type, uint16_t size = 0, uint8_t subType = 0) {
  TFieldDefinition d;
  d.DataType = type;
  d.SubType = subType;
  // Type, subtype and size must be set before the next call, which derives DataSize from them.
  d.Size = size;
  SetFieldDataSize(d);
  return d;
}

TEST(DataTypesTest, StoredAndValueSizes) {
  // A string of 20 is stored in 21 bytes, a wide one in 20 * 2 + 1 = 41. BCD is stored in 34 bytes
  // but has an 8-byte key. The unknown type 99 keeps its declared 7 bytes and has value size 0.
  struct Case {
    uint8_t type, subType;
    uint16_t declared, stored, keySize;
    uint32_t valueSize;
  } cases[] = {
      {dtString, 0, 20, 21, 21, 513},   {dtString, stWideString, 20, 41, 41, 513},
      {dtString, stGuid, 38, 39, 39, 39}, {dtDate, 0, 0, 4, 4, 4},
      {dtBlob, stMemo, 0, 8, 8, 513},   {dtBoolean, 0, 0, 2, 2, 2},
      {dtSmallInt, 0, 0, 2, 2, 2},      {dtInteger, 0, 0, 4, 4, 4},
      {dtFloat, 0, 0, 8, 8, 8},         {dtBCD, 0, 0, 34, 8, 34},
      {dtBytes, 0, 16, 16, 16, 513},    {dtTime, 0, 0, 4, 4, 4},
      {dtTimeStamp, 0, 0, 8, 8, 8},     {dtWord, 0, 0, 2, 2, 2},
      {dtVarBytes, 0, 30, 30, 30, 513}, {dtLargeInt, 0, 0, 8, 8, 8},
      {99, 0, 7, 7, 7, 0},
  };
  for (const Case& c : cases) {
    TFieldDefinition d = Def(c.type, c.declared, c.subType);
    EXPECT_EQ(d.DataSize, c.stored) << int(c.type);
    EXPECT_EQ(FieldKeySize(d), c.keySize) << int(c.type);
    EXPECT_EQ(DataTypeSize(c.type, c.subType), c.valueSize) << int(c.type);
  }
  TFieldDefinition bcd = Def(dtBCD);
  bcd.Decimals = 2;
  SetFieldDataDecimals(bcd);
  EXPECT_EQ(bcd.DataDecimals, 2);
}

std::array<uint8_t, 64> Key(const TFieldDefinition& d, uint8_t* value, uint32_t locale = 0, bool upper = false) {
  std::array<uint8_t, 64> key{};
  // The filler exposes writes beyond the key. Encoded bytes start at index 1, and the returned
  // length leaves out the flag byte at index 0.
  key.fill(0xAA);
  key[0] = 1;
  EXPECT_EQ(EncodeFieldKey(d, value, key.data(), locale, upper), FieldKeySize(d));
  return key;
}

TEST(DataTypesTest, KeysOfFixedTypes) {
  uint8_t v[8];
  // -1 is FF FF FF FF; flipping the sign bit and storing the high byte first gives 7F FF FF FF.
  PutI32(v, -1);
  auto k = Key(Def(dtDate), v);
  EXPECT_EQ(k[0], 1) << "the null-flag byte is the caller's";
  EXPECT_EQ((std::array<uint8_t, 4>{k[1], k[2], k[3], k[4]}), (std::array<uint8_t, 4>{0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(k[5], 0xAA) << "nothing past the key";
  PutI32(v, 1);
  auto k2 = Key(Def(dtDate), v);
  EXPECT_LT(std::memcmp(k.data() + 1, k2.data() + 1, 4), 0) << "a negative day sorts below a positive one";

  PutU16(v, 1);
  auto kb = Key(Def(dtBoolean), v);
  EXPECT_EQ(kb[1], 0x00);
  EXPECT_EQ(kb[2], 0x01);
}

TEST(DataTypesTest, BcdKeyIsTheSortableCurrency) {
  std::optional<TBcd> b = CurrToBcd(Currency::FromScaled(15000), 32, 2);  // 1.5
  ASSERT_TRUE(b);
  std::array<uint8_t, TBcd::Size> stored{};
  b->ToBytes(stored);
  auto k = Key(Def(dtBCD), stored.data());
  // The key holds the amount in ten-thousandths, so 1.5 is encoded as the integer 15000.
  uint8_t expected[8];
  EncodeKeyInt64(15000, expected);
  EXPECT_EQ(std::memcmp(k.data() + 1, expected, 8), 0);
}

TEST(DataTypesTest, StringKeysAreUpperCasedInPlaceWhenAsked) {
  TFieldDefinition d = Def(dtString, 10);
  // The literal is split because \x83 would otherwise take the following 'a' as another hex digit.
  uint8_t value[11] = "ab\x83" "a";  // 'ab' and a katakana whose trail byte is 'a'
  auto k = Key(d, value, 0, true);
  EXPECT_STREQ(reinterpret_cast<const char*>(value), "AB\x83" "a") << "the caller's value changes too";
  EXPECT_STREQ(reinterpret_cast<const char*>(k.data() + 1), "AB\x83" "a");
  // Four text bytes fill k[1] to k[4]; the rest of the 11-byte key is zero padding.
  for (int i = 5; i <= 11; ++i) EXPECT_EQ(k[i], 0);
  uint8_t plain[11] = "ab";
  auto k2 = Key(d, plain);
  EXPECT_STREQ(reinterpret_cast<const char*>(k2.data() + 1), "ab");
}

TEST(DataTypesTest, UnterminatedStringStaysInsideTheField) {
  TFieldDefinition d = Def(dtString, 3);  // stored size 4
  uint8_t value[8] = {'w', 'x', 'y', 'z', 'P', 'Q', 'R', 'S'};
  auto k = Key(d, value, 0x0409, true);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.data() + 1), 4), "WXYZ");
  EXPECT_EQ(k[5], 0xAA);
  EXPECT_EQ(value[4], 'P') << "nothing past the field is touched";
}

TEST(FieldDefinitionTest, ImageRoundTripsAtItsOffsets) {
  TFieldDefinition d = Def(dtBCD);
  d.FieldNo = 3;
  d.Name = "WORK_TIME";
  d.Description = "minutes";
  d.Decimals = 2;
  d.Offset = 25;
  d.Required = 1;
  d.Options = 0x5A;
  d.MinValue = "0";
  d.MaxValue = "5999";
  d.DefaultValue = "0";
  d.CompressionLevel = 6;
  uint8_t image[TFieldDefinition::ImageSize];
  d.SaveImage(image);
  EXPECT_EQ(GetU16(image), 3);
  EXPECT_EQ(image[2], 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image + 3), 9), "WORK_TIME");
  EXPECT_EQ(image[164], dtBCD);
  EXPECT_EQ(GetU16(image + 169), 34);
  EXPECT_EQ(GetU16(image + 172), 25);
  EXPECT_EQ(image[175], 0x5A);
  EXPECT_EQ(image[277], 4);
  EXPECT_EQ(image[479], 6);
  // The tail must be zeroed by SaveImage, since the array starts uninitialized.
  for (size_t i = 481; i < TFieldDefinition::ImageSize; ++i) ASSERT_EQ(image[i], 0);
  TFieldDefinition back;
  EXPECT_TRUE(back.LoadImage(image));
  EXPECT_EQ(back.Name, d.Name);
  EXPECT_EQ(back.MaxValue, d.MaxValue);
  EXPECT_EQ(back.DataSize, 34);
  EXPECT_EQ(back.Decimals, 2);

  image[2] = 200;  // corrupt name length
  // A length over the limit makes the load return false, yet the name is still filled, cut to
  // MaxNameLength.
  EXPECT_FALSE(back.LoadImage(image));
  EXPECT_EQ(back.Name.size(), TFieldDefinition::MaxNameLength);
}

}  // namespace
