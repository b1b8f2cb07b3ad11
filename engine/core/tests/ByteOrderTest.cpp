/*
 * Pins down the byte layout that TByteWriter produces and TByteReader takes back, using one
 * expected array for both directions. The other tests cover a reader that runs out of bytes and
 * strings held in fixed slots.
 */
#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"

namespace {

TEST(ByteOrderTest, FieldsAreLittleEndian) {
  std::vector<uint8_t> out;
  TByteWriter w(out);
  w.U16(0x1234);
  w.U32(0x89ABCDEFu);
  w.I64(-2);
  w.F64(1.0);
  w.ShortString("abc");
  const std::vector<uint8_t> expected = {0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,    0xF0, 0x3F,
                                         3,    'a',  'b',  'c'};
  EXPECT_EQ(out, expected);
  TByteReader r(out);
  EXPECT_EQ(r.U16(), 0x1234);
  EXPECT_EQ(r.U32(), 0x89ABCDEFu);
  EXPECT_EQ(r.I64(), -2);
  EXPECT_EQ(r.F64(), 1.0);
  EXPECT_EQ(r.ShortString(), "abc");
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.Remaining(), 0u);
}

TEST(ByteOrderTest, ShortReadsFailAndStayFailed) {
  const uint8_t data[] = {5, 'a', 'b', 1, 2};
  TByteReader r(data, sizeof data);
  EXPECT_EQ(r.ShortString(), "") << "length 5 but only 4 bytes follow";
  EXPECT_FALSE(r.Ok());
  // The failure sticks: later reads give zero, so a caller can read several fields and test Ok
  // once at the end.
  EXPECT_EQ(r.U8(), 0);
  TByteReader r2(data, 3);
  // Low byte first: 5 and 'a' (0x61) make 0x6105.
  EXPECT_EQ(r2.U16(), 0x6105);
  EXPECT_EQ(r2.U16(), 0) << "one byte left";
  EXPECT_FALSE(r2.Ok());
}

TEST(ByteOrderTest, FixedSlotStrings) {
  uint8_t slot[1 + 4];
  PutShortString(slot, "abcdef", 4);
  EXPECT_EQ(slot[0], 4);
  EXPECT_EQ(GetShortString(slot, 4), "abcd");
  slot[0] = 200;  // corrupt length byte
  EXPECT_EQ(GetShortString(slot, 4), "abcd") << "never reads past the slot";
}

}  // namespace
