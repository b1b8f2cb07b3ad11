/*
 * Pins the numbers and names of the field types, and checks which field type stands for each
 * variant type. The lookups take any value and answer unknown input with an empty name or
 * ftUnknown.
 */
#include "platform/classlib/DBTypes.h"

#include <gtest/gtest.h>

namespace {

// The numbers of the field types are stored in streams and tables; they must not move.
TEST(DBTypes, FieldTypesKeepTheirNumbersAndNames) {
  EXPECT_EQ(ftString, 1);
  EXPECT_EQ(ftBCD, 8);
  EXPECT_EQ(ftBlob, 15);
  EXPECT_EQ(ftFixedChar, 23);
  EXPECT_EQ(ftLargeint, 25);
  EXPECT_EQ(ftGuid, 35);
  EXPECT_EQ(kFieldTypeCount, 38);
  // The name table needs one entry per type, or names would shift against numbers.
  ASSERT_EQ(FieldTypeIdents().size(), static_cast<size_t>(kFieldTypeCount));
  EXPECT_EQ(FieldTypeIdent(ftUnknown), "ftUnknown");
  EXPECT_EQ(FieldTypeIdent(ftWideString), "ftWideString");
  EXPECT_EQ(FieldTypeIdent(ftFMTBcd), "ftFMTBcd");
  EXPECT_EQ(FieldTypeIdent(static_cast<TFieldType>(99)), "");
  EXPECT_EQ(ParamTypeIdents()[ptResult], "ptResult");
}

TEST(DBTypes, VariantTypesMapToFieldTypes) {
  EXPECT_EQ(FieldTypeOfVarType(varByte), ftSmallint);
  EXPECT_EQ(FieldTypeOfVarType(varCurrency), ftBCD);
  EXPECT_EQ(FieldTypeOfVarType(varDate), ftDateTime);
  EXPECT_EQ(FieldTypeOfVarType(varOleStr), ftString);
  EXPECT_EQ(FieldTypeOfVarType(varLongWord), ftUnknown);
  // An array is not treated like its element type: varByte alone maps to ftSmallint.
  EXPECT_EQ(FieldTypeOfVarType(varArray | varByte), ftUnknown);
}

}  // namespace
