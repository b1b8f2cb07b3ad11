// Feeds arbitrary bytes to the two readers of stored query parameters: the legacy "Data"
// image and the "ParamData" collection of a component stream. Each either reads parameters
// or refuses the bytes, and never reads past them.
#include <cstddef>
#include <cstdint>

#include "data/VaruruParams.h"
#include "data/VaruruQuery.h"
#include "platform/classlib/ComponentStreaming.h"
#include "platform/classlib/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TMemoryStream stream;
  stream.WriteBuffer(data + 1, size - 1);
  stream.SetPosition(0);
  try {
    if (data[0] & 1) {
      // Only the parameters' own value: a whole component stream could name a folder and
      // open the query on it.
      TVARURUQuery query(nullptr);
      TReader reader(stream);
      reader.ReadCollection(*query.Params());
    } else {
      TVARURUParams params;
      ReadLegacyParamData(stream, params);
    }
  } catch (const std::exception&) {
    // A short or damaged image is refused.
  }
  return 0;
}
