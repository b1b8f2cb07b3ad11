// TQueryParamBlock: the parameter values a caller hands to TQueryStatement::Execute.
//
// Descriptors: one field definition per parameter (FieldDefinition.h): FieldNo its 1-based
// position, Name, DataType, SubType, Size, Decimals, Offset of its slot in Buffer.
// Buffer, per parameter a slot of Size + 1 bytes:
//   OFFSET SIZE  FIELD
//        0    1  u8 flag: 1 has a value, 0 null
//        1 Size  the value in the engine's layout of the type; for a BLOB (Size 8):
//                u32 length, u32 reference: n (1-based) names Blobs[n - 1], 0 none
// A reference is a number, never an address, so a block can be copied or sent as it stands.
// Limits: at most MaxParams parameters and a Buffer of at most MaxBufferSize bytes (offsets are
// 16-bit); the builder refuses what exceeds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/FieldDefinition.h"

struct TQueryParamBlock {
  static constexpr size_t MaxParams = 1023;
  static constexpr size_t MaxBufferSize = 65535;

  std::vector<TFieldDefinition> Descriptors;
  std::vector<uint8_t> Buffer;
  std::vector<std::string> Blobs;

  // The bytes a BLOB slot's reference names; nullptr for 0 or a reference out of range.
  const std::string* Blob(uint32_t reference) const {
    return reference == 0 || reference > Blobs.size() ? nullptr : &Blobs[reference - 1];
  }
};
