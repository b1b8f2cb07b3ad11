// Feeds arbitrary bytes to the component-stream reader: as a whole stream, and after the
// signature so that the fuzzer reaches the records at once; into the test widgets, and into a
// data grid and a lookup combo box standing on a form with a data source they may name. A
// stream that reads must write and read back again; nothing may crash, leak or read out of
// bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "controls/DBGridEx.h"
#include "controls/DBLookupEx.h"
#include "platform/classlib/ComponentStreaming.h"
#include "platform/classlib/tests/TestWidgets.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/tests/TestControls.h"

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

// The screen and the records the controls may show; made once.
struct TControlsWorld {
  THeadlessScreen Screen;
  TMemDataSet Rows{nullptr};

  TControlsWorld() {
    Rows.FieldDefs()->Add("ID", ftInteger);
    Rows.FieldDefs()->Add("NAME", ftString, 10);
    Rows.CreateDataSet();
    Rows.AppendRecord({Variant(1), Variant("one")});
    Rows.AppendRecord({Variant(2), Variant("two")});
  }
};

// Reads the bytes into a fresh control of type T on a form of its own (freed with everything
// the stream made on it).
template <typename T>
void ReadControl(TControlsWorld& world, const std::string& bytes) {
  auto form = std::make_unique<TTestHost>(nullptr);
  form->SetName("Form1");
  auto* source = new TDataSource(form.get());
  source->SetName("Source1");
  source->SetDataSet(&world.Rows);
  auto* control = new T(form.get());
  control->SetParent(form.get());
  try {
    TStringStream in(bytes);
    ReadComponentFromStream(in, control);
  } catch (const Exception&) {
    return;
  }
  TStringStream out;
  WriteComponentToStream(control, out);
  auto* again = new T(form.get());
  again->SetParent(form.get());
  TStringStream in(out.DataString());
  ReadComponentFromStream(in, again);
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
  static TControlsWorld* const world = new TControlsWorld();
  for (const std::string* input : {&bytes, &signed_}) {
    ReadControl<TDBGridEx>(*world, *input);
    ReadControl<TDBLookupComboboxEx>(*world, *input);
  }
  return 0;
}
