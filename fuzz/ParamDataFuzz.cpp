// Feeds arbitrary bytes to the reader of the query parameters' legacy "Data" property: it
// either reads parameters or refuses the image, and never reads past it.
#include <cstddef>
#include <cstdint>

#include "data/VaruruParams.h"
#include "platform/classlib/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream;
  stream.WriteBuffer(data, size);
  stream.SetPosition(0);
  TVARURUParams params;
  try {
    ReadLegacyParamData(stream, params);
  } catch (const std::exception&) {
    // A short or damaged image is refused.
  }
  return 0;
}
