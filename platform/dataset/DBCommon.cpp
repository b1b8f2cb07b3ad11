/*
 * Raises the data-set layer's database errors and turns field types into names for their messages.
 * Formatted errors are expanded first and then take the same path as plain ones, so the component
 * prefix is added in one place.
 */
#include "platform/dataset/DBCommon.h"

#include <array>

#include "platform/classlib/ClasslibMessages.h"

void DatabaseError(std::string_view message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty()) {
    throw EDatabaseError(component->Name() + ": " + std::string(message));
  }
  throw EDatabaseError(std::string(message));
}

void DatabaseErrorFmt(std::string_view format, std::initializer_list<std::string_view> args,
                      const TComponent* component) {
  DatabaseError(FormatText(format, args), component);
}

std::string FieldTypeName(TFieldType type) {
  // Indexed by the enumerator's number, so the order must follow TFieldType. Entries missing at
  // the end would be null pointers, from which no std::string may be built.
  static const std::array<const char*, kFieldTypeCount> names = {
      "Unknown",   "String",    "SmallInt",   "Integer",   "Word",     "Boolean",  "Float",      "Currency",
      "BCD",       "Date",      "Time",       "DateTime",  "Bytes",    "VarBytes", "AutoInc",    "Blob",
      "Memo",      "Graphic",   "FmtMemo",    "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar",
      "WideString", "Largeint", "ADT",        "Array",     "Reference", "DataSet", "OraBlob",    "OraClob",
      "Variant",   "Interface", "IDispatch",  "Guid",      "TimeStamp", "FMTBcd",
  };
  const int n = static_cast<int>(type);
  if (n < 0 || n >= kFieldTypeCount) return "Unknown";
  return names[static_cast<size_t>(n)];
}
