// The class library's data types of fields and parameters, shared by the parameter objects
// here, the data-set layer, the engine components and the program.
#pragma once

#include <string>
#include <vector>

#include "platform/classlib/Variants.h"

// Field data types, in the class library's order (the numbers are stored in streams).
enum TFieldType : int {  // int: any number read from outside is a value of the type
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
};
inline constexpr int kFieldTypeCount = ftFMTBcd + 1;

// How a parameter passes its value.
enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// "ftUnknown", "ftString", ... in TFieldType order (for property registration and streams).
const std::vector<std::string>& FieldTypeIdents();
// "ptUnknown", "ptInput", ... in TParamType order.
const std::vector<std::string>& ParamTypeIdents();
// The identifier of one field type ("" when out of range).
std::string FieldTypeIdent(TFieldType type);

// The data type a value gives a parameter that has none yet: small integer and byte
// ftSmallint, integer ftInteger, single and double ftFloat, currency ftBCD, date ftDateTime,
// both string types ftString, Boolean ftBoolean, 64-bit integer ftLargeint, else ftUnknown.
TFieldType FieldTypeOfVarType(TVarType varType);
