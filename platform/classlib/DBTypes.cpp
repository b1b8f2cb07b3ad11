/*
 * Turns field and parameter types into their identifier strings and picks a field type to match a
 * variant's type. The string tables are indexed by the enum's number, so their order must follow
 * the enums in the header.
 */
#include "platform/classlib/DBTypes.h"

const std::vector<std::string>& FieldTypeIdents() {
  static const std::vector<std::string> names = {
      "ftUnknown",  "ftString",    "ftSmallint",  "ftInteger",     "ftWord",        "ftBoolean",
      "ftFloat",    "ftCurrency",  "ftBCD",       "ftDate",        "ftTime",        "ftDateTime",
      "ftBytes",    "ftVarBytes",  "ftAutoInc",   "ftBlob",        "ftMemo",        "ftGraphic",
      "ftFmtMemo",  "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor",      "ftFixedChar",
      "ftWideString", "ftLargeint", "ftADT",      "ftArray",       "ftReference",   "ftDataSet",
      "ftOraBlob",  "ftOraClob",   "ftVariant",   "ftInterface",   "ftIDispatch",   "ftGuid",
      "ftTimeStamp", "ftFMTBcd"};
  return names;
}

const std::vector<std::string>& ParamTypeIdents() {
  static const std::vector<std::string> names = {"ptUnknown", "ptInput", "ptOutput", "ptInputOutput", "ptResult"};
  return names;
}

std::string FieldTypeIdent(TFieldType type) {
  const auto& names = FieldTypeIdents();
  // The range check comes before the cast, since a number read from outside may be negative or
  // past the end of the table.
  return (type >= 0 && type < static_cast<int>(names.size())) ? names[static_cast<size_t>(type)] : std::string();
}

TFieldType FieldTypeOfVarType(TVarType varType) {
  switch (varType) {
    case varSmallint: case varByte: return ftSmallint;
    case varInteger: return ftInteger;
    case varSingle: case varDouble: return ftFloat;
    case varCurrency: return ftBCD;
    case varDate: return ftDateTime;
    case varOleStr: case varString: return ftString;
    case varBoolean: return ftBoolean;
    case varInt64: return ftLargeint;
    // An array's type carries the varArray flag beside its element type, so even an array of
    // integers matches no case above.
    default: return ftUnknown;
  }
}
