// The parameter list of a server procedure (request 1251) as the host program's procedure
// handler receives it: the engine's procedure hook passes it as its untyped parameter list.
// The server lays the list out from the request (RemoteMessage.h's "parameters") and writes it
// back in the reply as the handler leaves it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/FieldDefinition.h"

struct TServerProcedureParams {
  // One definition per parameter; each Offset is the parameter's slot in Values.
  std::vector<TFieldDefinition> Definitions;
  // The slots: a has-value byte and the value (the definition's size); a BLOB's slot holds the
  // has-value byte and the length, its bytes are in Blobs.
  std::vector<uint8_t> Values;
  // The bytes of each BLOB parameter, in parameter order. The handler may replace them; the
  // reply sends what they hold then (the length in the slot is not trusted).
  std::vector<std::string> Blobs;
};
