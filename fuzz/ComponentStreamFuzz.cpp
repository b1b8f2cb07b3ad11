// Feeds arbitrary bytes to the component-stream reader: as a whole stream, and after the
// signature so that the fuzzer reaches the records at once. A stream that reads must write
// and read back again; nothing may crash, leak or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/classlib/ComponentStreaming.h"
#include "platform/classlib/tests/TestWidgets.h"

namespace {

bool ReadInto(const std::string& bytes) {
  using testwidgets::TWidget;
  TWidget root(nullptr);
  root.SetName("Form1");
  try {
    TStringStream in(bytes);
    ReadComponentFromStream(in, &root);
  } catch (const Exception&) {
    return false;  // refused with a clear error: fine
  }
  // What was read must write and read back without error.
  TStringStream out;
  WriteComponentToStream(&root, out);
  TWidget again(nullptr);
  again.SetName("Form1");
  TStringStream in(out.DataString());
  ReadComponentFromStream(in, &again);
  return true;
}

void ReadProperties(const std::string& bytes) {
  testwidgets::TFontInfo font;
  try {
    TStringStream in(bytes);
    ReadObjectProperties(in, &font);
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (testwidgets::RegisterWidgets(), true);
  (void)registered;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string signed_ = std::string(kComponentStreamSignature, sizeof kComponentStreamSignature) + bytes;
  ReadInto(bytes);
  ReadInto(signed_);
  ReadProperties(signed_);
  return 0;
}
