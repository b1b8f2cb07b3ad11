/*
 * Pins down how Variant values take their type, convert, compare and hold arrays. Scalar cases are
 * mostly tables or single expectations, and failing conversions go through ErrorOf, which turns
 * the exception into its message so that the exact text can be compared. The array tests follow
 * one value through creation, element access, copying and resizing. No state is shared between the
 * tests.
 */
#include "platform/classlib/Variants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/classlib/DateTime.h"

namespace {

// Runs f and returns the message of the EVariantError it raises. If nothing is raised the fixed
// text comes back, so the comparison fails with a readable reason; other exception types pass
// through.
template <typename F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const EVariantError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Variants, TypesOfTheConstructors) {
  struct Case {
    Variant v;
    TVarType type;
  };
  const std::vector<Case> cases = {
      {Variant(), varEmpty},
      {Null(), varNull},
      {Variant(true), varBoolean},
      {Variant(7), varInteger},
      {Variant(int64_t{7}), varInt64},
      {Variant(1.5), varDouble},
      {Variant(Currency::FromScaled(15000)), varCurrency},
      {Variant("abc"), varString},
      {Variant(std::string("abc")), varString},
      {Variant(std::u16string(u"abc")), varOleStr},
      {Variant::FromSmallint(-3), varSmallint},
      {Variant::FromShortInt(-3), varShortInt},
      {Variant::FromByte(200), varByte},
      {Variant::FromWord(60000), varWord},
      {Variant::FromLongWord(4000000000u), varLongWord},
      {Variant::FromSingle(1.5f), varSingle},
      {VarFromDateTime(45000.5), varDate},
      {Variant::FromError(-1), varError},
  };
  // Prints the expected type's name on failure, since the codes alone say little.
  for (const Case& c : cases) EXPECT_EQ(VarType(c.v), c.type) << VarTypeAsText(c.type);
  EXPECT_TRUE(VarIsNull(Null()));
  EXPECT_TRUE(VarIsEmpty(Unassigned()));
  // Boolean counts as numeric and, on the next line, Currency as a float, although it is stored as
  // a scaled integer.
  EXPECT_TRUE(VarIsNumeric(Variant(true)));
  EXPECT_TRUE(VarIsFloat(Variant(Currency{})));
  EXPECT_TRUE(VarIsStr(Variant(std::u16string())));
  EXPECT_FALSE(VarIsOrdinal(Variant(1.0)));
}

TEST(Variants, ConversionsBetweenScalars) {
  // An empty variant reads as zero, "" or false, whereas Null raises for the same calls.
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_FALSE(Variant().AsBoolean());
  // True is -1, all bits set, as in COM's VARIANT_BOOL.
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_EQ(Variant(false).AsString(), "False");
  EXPECT_EQ(Variant("  42").AsInteger(), 42);
  EXPECT_EQ(Variant("$FF").AsInteger(), 255);
  EXPECT_EQ(Variant("2.5").AsInteger(), 2);  // half to even
  // Ties go to the even neighbour: 3.5 gives 4 and -2.5 gives -2. Currency follows the same rule,
  // with 25000 meaning 2.5 and -35000 meaning -3.5.
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant(-2.5).AsInt64(), -2);
  EXPECT_EQ(Variant(Currency::FromScaled(25000)).AsInteger(), 2);
  EXPECT_EQ(Variant(Currency::FromScaled(-35000)).AsInteger(), -4);
  EXPECT_EQ(Variant("true").AsBoolean(), true);
  EXPECT_EQ(Variant("0").AsBoolean(), false);
  EXPECT_DOUBLE_EQ(Variant("1.25").AsFloat(), 1.25);
  // The sum is really 0.30000000000000004, so the text must be rounded to fewer digits than a
  // double can show.
  EXPECT_EQ(Variant(0.1 + 0.2).AsString(), "0.3");
  // Widened to double, 0.1f is about 0.1000000015; the text must keep to the precision of a
  // single.
  EXPECT_EQ(Variant::FromSingle(0.1f).AsString(), "0.1");
  EXPECT_EQ(Variant(Currency::FromScaled(12345)).AsString(), "1.2345");
  // Currency keeps four decimals as an integer: 1.23456 becomes 12345.6 ten-thousandths, rounded
  // to 12346.
  EXPECT_EQ(Variant(1.23456).AsCurrency().Value, 12346);
  EXPECT_EQ(Variant("1.5").AsCurrency().Value, 15000);
  EXPECT_EQ(VarFromDateTime(EncodeDate(2024, 3, 5)).AsString(), "2024/03/05");
  // The whole part counts days and the fraction is the time of day, so noon adds 0.5.
  EXPECT_DOUBLE_EQ(Variant("2024/03/05 12:00").AsDateTime(), EncodeDate(2024, 3, 5) + 0.5);
  EXPECT_EQ(Variant(int64_t{1} << 40).AsString(), "1099511627776");
  // VarToStr accepts Null, for which AsString raises.
  EXPECT_EQ(VarToStr(Null()), "");
  EXPECT_EQ(VarToStrDef(Null(), "-"), "-");
  EXPECT_EQ(Variant::FromByte(200).AsInteger(), 200);
}

TEST(Variants, ConversionErrorsNameBothTypes) {
  EXPECT_EQ(ErrorOf([] { Null().AsInteger(); }), "Could not convert variant of type (Null) into type (Integer)");
  EXPECT_EQ(ErrorOf([] { Null().AsString(); }), "Could not convert variant of type (Null) into type (String)");
  EXPECT_EQ(ErrorOf([] { Variant("abc").AsFloat(); }), "Could not convert variant of type (String) into type (Double)");
  EXPECT_EQ(ErrorOf([] { Variant("abc").AsInteger(); }), "Could not convert variant of type (String) into type (Integer)");
  EXPECT_EQ(ErrorOf([] { Variant("yes").AsBoolean(); }), "Could not convert variant of type (String) into type (Boolean)");
  EXPECT_EQ(ErrorOf([] { Variant("soon").AsDateTime(); }), "Could not convert variant of type (String) into type (Date)");
  // A number outside the target's range gives the overflow text, not the "could not convert" one:
  // 1e10 is above 2147483647. NaN is reported the same way, as no integer can hold it.
  EXPECT_EQ(ErrorOf([] { Variant(1e10).AsInteger(); }), "Overflow while converting variant of type (Double) into type (Integer)");
  EXPECT_EQ(ErrorOf([] { Variant(NAN).AsInt64(); }), "Overflow while converting variant of type (Double) into type (Int64)");
  EXPECT_EQ(ErrorOf([] { Variant(1e300).AsCurrency(); }),
            "Overflow while converting variant of type (Double) into type (Currency)");
  EXPECT_EQ(ErrorOf([] { VarAsType(Variant(70000), varSmallint); }),
            "Overflow while converting variant of type (Integer) into type (Smallint)");
  EXPECT_EQ(ErrorOf([] { VarAsType(Variant(-1), varByte); }),
            "Overflow while converting variant of type (Integer) into type (Byte)");
  EXPECT_EQ(ErrorOf([] { Variant::FromError(5).AsString(); }),
            "Could not convert variant of type (Error) into type (String)");
  // An array names its element type in the message and has no scalar reading, even with a single
  // element.
  EXPECT_EQ(ErrorOf([] { VarArrayOf({1}).AsInteger(); }),
            "Could not convert variant of type (Array Variant) into type (Integer)");
  EXPECT_THROW(VarArrayOf({1}).AsString(), EVariantTypeCastError);
}

TEST(Variants, VarAsTypeKeepsTheTargetType) {
  struct Case {
    Variant from;
    TVarType to;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Variant("12"), varSmallint, "12"},   {Variant(12.5), varInteger, "12"},
      {Variant(true), varString, "True"},    {Variant("1"), varBoolean, "True"},
      {Variant(7), varDouble, "7"},          {Variant(), varInteger, "0"},
      {Variant(2.25), varCurrency, "2.25"},  {Variant(45000), varDate, "2023/03/15"},
      {Variant(u"x"), varString, "x"},       {Variant(300), varWord, "300"},
  };
  for (const Case& c : cases) {
    // Both the type and the text are checked, so a conversion that returned the source unchanged
    // would fail. The 12.5 row gives "12" because the tie goes to the even number.
    const Variant v = VarAsType(c.from, c.to);
    EXPECT_EQ(VarType(v), c.to);
    EXPECT_EQ(v.AsString(), c.text);
  }
  // Null can be a target for any value here, but on the next line it cannot be a source for
  // Integer.
  EXPECT_TRUE(VarIsNull(VarAsType(Variant(1), varNull)));
  EXPECT_THROW(VarAsType(Null(), varInteger), EVariantTypeCastError);
}

TEST(Variants, WideStringsConvertThroughCodePage932) {
  const std::string nihon = "\x93\xfa\x96\x7b";  // 日本
  const Variant v(nihon);
  // Each pair of bytes is one character: 93 FA becomes U+65E5 and 96 7B becomes U+672C.
  EXPECT_EQ(v.AsWideString(), u"\u65E5\u672C");
  EXPECT_EQ(Variant(std::u16string(u"\u65E5\u672C")).AsString(), nihon);
  // A character the code page lacks turns into "?" and raises nothing.
  EXPECT_EQ(Variant(std::u16string(u"\u00E9")).AsString(), "?");  // no code page 932 form
}

TEST(Variants, EqualityAndOrder) {
  // Null equals Null, unlike in SQL, but equals neither 0 nor an empty variant.
  EXPECT_TRUE(Null() == Null());
  EXPECT_FALSE(Null() == Variant(0));
  EXPECT_FALSE(Variant() == Null());
  // An empty variant takes the zero value of the other side's type, so it equals both 0 and "".
  EXPECT_TRUE(Variant() == Variant(0));
  EXPECT_TRUE(Variant() == Variant(""));
  EXPECT_FALSE(Variant() == Variant("a"));
  EXPECT_TRUE(Variant("10") == Variant(10));
  EXPECT_TRUE(Variant(10) == Variant(10.0));
  EXPECT_TRUE(Variant(true) == Variant(-1));
  EXPECT_TRUE(Variant("True") == Variant(true));
  EXPECT_FALSE(Variant("a") == Variant("A"));  // texts compare byte for byte
  EXPECT_TRUE(Variant(Currency::FromScaled(10000)) == Variant(1));
  // Text against a number is compared as numbers, which is why "10" equals 10 above and "abc"
  // raises here. The cast to void discards the unused result.
  EXPECT_THROW((void)(Variant("abc") == Variant(10)), EVariantTypeCastError);
  EXPECT_THROW((void)(VarArrayOf({1}) == VarArrayOf({1})), EVariantInvalidOpError);
  EXPECT_EQ(ErrorOf([] { (void)(VarArrayOf({1}) == Variant(1)); }), "Invalid variant operation");

  EXPECT_EQ(VarCompareValue(Variant(1), Variant(2)), vrLessThan);
  EXPECT_EQ(VarCompareValue(Variant("b"), Variant("a")), vrGreaterThan);
  EXPECT_EQ(VarCompareValue(Variant(2.0), Variant(int64_t{2})), vrEqual);
  EXPECT_EQ(VarCompareValue(Null(), Variant(2)), vrNotEqual);
  // Differs from ==, which tells Null and an empty variant apart above.
  EXPECT_EQ(VarCompareValue(Null(), Variant()), vrEqual);
}

TEST(Variants, ArraysHoldTypedElementsWithinBounds) {
  // Bounds come in pairs of low and high, so this array has the three elements 1, 2 and 3.
  Variant a = VarArrayCreate({1, 3}, varInteger);
  EXPECT_EQ(VarType(a), varArray | varInteger);
  EXPECT_EQ(VarArrayDimCount(a), 1);
  EXPECT_EQ(VarArrayLowBound(a, 1), 1);
  EXPECT_EQ(VarArrayHighBound(a, 1), 3);
  EXPECT_EQ(VarType(a.GetElement(2)), varInteger);
  a.PutElement(2, Variant("5"));  // converted to the element type
  EXPECT_EQ(VarType(a.GetElement(2)), varInteger);
  EXPECT_EQ(a.GetElement(2).AsInteger(), 5);
  EXPECT_EQ(ErrorOf([&] { a.GetElement(4); }), "Variant array index out of bounds");
  // Two indexes for one dimension are an error, even though each would be in range.
  EXPECT_THROW(a.GetElement({1, 1}), EVariantArrayError);
  EXPECT_THROW(a.PutElement(1, Variant("x")), EVariantTypeCastError);

  Variant copy = a;  // a copy is independent
  copy.PutElement(1, 9);
  EXPECT_EQ(a.GetElement(1).AsInteger(), 0);
  // Only the upper bound moves. Element 2 keeps its 5, and the added elements 4 and 5 start at
  // zero.
  VarArrayRedim(a, 5);
  EXPECT_EQ(VarArrayHighBound(a, 1), 5);
  EXPECT_EQ(a.GetElement(2).AsInteger(), 5);
  EXPECT_EQ(a.GetElement(5).AsInteger(), 0);

  Variant grid = VarArrayCreate({0, 1, 10, 12}, varVariant);
  grid.PutElement({1, 12}, Variant("corner"));
  EXPECT_EQ(grid.ElementCount(), 6);
  // The grid is 2 by 3. Element {1, 12} lies at offset 1 + 2 * 2 = 5, the last of the six.
  EXPECT_EQ(grid.ElementAt(5).AsString(), "corner");  // first index varies fastest
  // Elements of type Variant start out empty, not as zero or Null.
  EXPECT_TRUE(VarIsEmpty(grid.GetElement({0, 10})));

  const Variant list = VarArrayOf({1, "two", Null()});
  EXPECT_EQ(VarArrayHighBound(list, 1), 2);
  EXPECT_EQ(list.GetElement(1).AsString(), "two");
  EXPECT_TRUE(VarIsNull(list.GetElement(2)));

  // Refused are an odd number of bounds, a high bound far below the low one, and no bounds at all.
  // A high bound exactly one below the low one is the empty array accepted further down.
  for (auto bounds : {std::vector<int>{1}, std::vector<int>{5, 3}, std::vector<int>{}}) {
    EXPECT_THROW(VarArrayCreate(std::span<const int>(bounds), varInteger), EVariantArrayError);
  }
  EXPECT_THROW(VarArrayCreate({0, 1}, varNull), EVariantArrayError);
  EXPECT_THROW(VarArrayCreate({0, 1 << 30}, varVariant), EVariantArrayError);
  EXPECT_EQ(VarArrayCreate({0, -1}, varVariant).ElementCount(), 0);  // empty is allowed
  // The method raises for a scalar, while the free function on the next line answers 0.
  EXPECT_THROW(Variant(1).DimCount(), EVariantArrayError);
  EXPECT_EQ(VarArrayDimCount(Variant(1)), 0);
}

TEST(Variants, ByteArraysKeepTheirBytes) {
  const uint8_t bytes[] = {0, 1, 0xFF, 0x80};
  Variant blob = VarByteArrayOf(bytes);
  EXPECT_EQ(VarType(blob), varArray | varByte);
  EXPECT_EQ(VarTypeAsText(VarType(blob)), "Array Byte");
  // ASSERT stops the test here, since the next line would index past a shorter span.
  ASSERT_EQ(blob.ByteData().size(), 4u);
  EXPECT_EQ(blob.ByteData()[2], 0xFF);
  EXPECT_EQ(blob.GetElement(3).AsInteger(), 0x80);
  // ByteData is a view into the array itself, so the write shows up in GetElement.
  blob.ByteData()[0] = 7;
  EXPECT_EQ(blob.GetElement(0).AsInteger(), 7);
  // The new value is the high bound, so 0 to 9 makes ten bytes.
  VarArrayRedim(blob, 9);
  EXPECT_EQ(blob.ByteData().size(), 10u);
  // VarArrayOf builds elements of type Variant, which have no plain bytes to expose.
  EXPECT_THROW(VarArrayOf({1}).ByteData(), EVariantArrayError);
}

}  // namespace
