// What the table exchange units share (table streams and backup files): the test of a
// signature digest read from outside.
#pragma once

#include <cstdint>

class TDataEngine;

// The digest (16 bytes) of the engine's own signature or of the default signature "WCOKGL_RUA".
bool IsAcceptedSignature(const TDataEngine& engine, const uint8_t* digest);

struct TFieldDefinition;

// ConvertValue into the field's type, size and decimals, in place in a 513-byte buffer; false
// also for an integer the field cannot hold, which ConvertValue would wrap.
bool ConvertToField(uint8_t sourceType, uint16_t sourceSize, uint8_t sourceDecimals, const TFieldDefinition& target,
                    uint8_t* buffer);
