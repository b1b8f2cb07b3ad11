/*
 * Converts one field definition to and from its fixed image. Both methods spell out the same byte
 * offsets, so a change to one must be matched in the other.
 */
#include "engine/core/FieldDefinition.h"

#include <cstring>

#include "engine/core/ByteOrder.h"

void TFieldDefinition::SaveImage(uint8_t* p) const {
  // Bytes that no line below writes, such as 482 to 767, must come out as zero.
  std::memset(p, 0, ImageSize);
  PutU16(p + 0, FieldNo);
  PutShortString(p + 2, Name, MaxNameLength);
  PutShortString(p + 63, Description, MaxTextLength);
  p[164] = DataType;
  p[165] = SubType;
  PutU16(p + 166, Size);
  p[168] = Decimals;
  PutU16(p + 169, DataSize);
  p[171] = DataDecimals;
  PutU16(p + 172, Offset);
  p[174] = Required;
  p[175] = Options;
  PutShortString(p + 176, MinValue, MaxTextLength);
  PutShortString(p + 277, MaxValue, MaxTextLength);
  PutShortString(p + 378, DefaultValue, MaxTextLength);
  p[479] = CompressionLevel;
  p[480] = Computed;
  p[481] = Hidden;
}

bool TFieldDefinition::LoadImage(const uint8_t* p) {
  // The test only sets the result: loading goes on with cut texts, so after false the members are
  // filled all the same.
  bool sound = p[2] <= MaxNameLength && p[63] <= MaxTextLength && p[176] <= MaxTextLength &&
               p[277] <= MaxTextLength && p[378] <= MaxTextLength;
  FieldNo = GetU16(p + 0);
  Name = GetShortString(p + 2, MaxNameLength);
  Description = GetShortString(p + 63, MaxTextLength);
  DataType = p[164];
  SubType = p[165];
  Size = GetU16(p + 166);
  Decimals = p[168];
  DataSize = GetU16(p + 169);
  DataDecimals = p[171];
  Offset = GetU16(p + 172);
  Required = p[174];
  Options = p[175];
  MinValue = GetShortString(p + 176, MaxTextLength);
  MaxValue = GetShortString(p + 277, MaxTextLength);
  DefaultValue = GetShortString(p + 378, MaxTextLength);
  CompressionLevel = p[479];
  Computed = p[480];
  Hidden = p[481];
  // The image holds no pointer; without this a reused object would keep the previous field's
  // expression.
  Expression = nullptr;
  return sound;
}
