// The bound edits in a form stream: what each keeps and what it leaves to its field or kind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controls/DBCtrlsEx.h"
#include "controls/DBDateTimeEditEx.h"
#include "controls/ToolCtrlsExPopups.h"
#include "controls/tests/ControlsTestSupport.h"
#include "platform/classlib/ComponentStreaming.h"
#include "platform/classlib/Streams.h"
#include "platform/dataset/DataSource.h"

namespace {

// Writes the control alone and reads it into a fresh one; `bytes` gets the stream.
template <typename T>
std::unique_ptr<T> RoundTrip(T& source, std::string& bytes) {
  TMemoryStream stream;
  WriteComponentToStream(&source, stream);
  bytes.assign(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
  stream.SetPosition(0);
  auto copy = std::make_unique<T>(nullptr);
  ReadComponentFromStream(stream, copy.get());
  return copy;
}

bool Holds(const std::string& bytes, const std::string& property) {
  return bytes.find(std::string(1, static_cast<char>(property.size())) + property) != std::string::npos;
}

class EditStreamsTest : public ControlsExTest {};

TEST_F(EditStreamsTest, TheEditKeepsItsOwnTextMaskAndAlignmentOnlyWhenItOwnsThem) {
  TDataSource source(nullptr);
  struct TCase {
    const char* Name;
    bool Bound, Mask, Align;
  };
  const TCase cases[] = {{"unbound, nothing assigned", false, false, false},
                         {"unbound, mask and alignment", false, true, true},
                         {"bound", true, false, false},
                         {"bound, mask", true, true, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDBEditEx edit(nullptr);
    edit.SetName("Edit1");
    if (c.Bound) edit.SetDataField("NAME");
    edit.SetText("abc");
    if (c.Mask) edit.SetEditMask("000;1;_");
    if (c.Align) edit.SetAlignment(taRightJustify);
    edit.SetMaxLength(12);
    std::string bytes;
    std::unique_ptr<TDBEditEx> copy = RoundTrip(edit, bytes);
    EXPECT_EQ(Holds(bytes, "Text"), !c.Bound) << "only a data-independent edit keeps its text";
    EXPECT_EQ(Holds(bytes, "EditMask"), c.Mask);
    EXPECT_EQ(Holds(bytes, "Alignment"), c.Align);
    EXPECT_FALSE(Holds(bytes, "ReadOnly")) << "defaults are not written";
    EXPECT_EQ(copy->DataField(), c.Bound ? "NAME" : "");
    EXPECT_EQ(copy->MaxLength(), 12);
    EXPECT_EQ(copy->EditMaskAssigned(), c.Mask);
    if (c.Mask) {
      EXPECT_EQ(copy->EditMask(), "000;1;_");
    }
    EXPECT_EQ(copy->AlignmentAssigned(), c.Align);
    if (!c.Bound && !c.Mask) {
      EXPECT_EQ(copy->Text(), "abc");
    }
  }
}

TEST_F(EditStreamsTest, TheDateEditKeepsItsKindOrItsCustomFormatNeverBoth) {
  struct TCase {
    TDateTimeKindEx Kind;
    const char* Format;  // set after the kind; makes the kind custom
    bool KindStored, FormatStored;
  };
  const TCase cases[] = {{dtkDateEx, nullptr, false, false},  // the default
                         {dtkTimeEx, nullptr, true, false},
                         {dtkDateTimeEx, nullptr, true, false},
                         {dtkDateEx, "YYYY/MM", false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    TDBDateTimeEditEx edit(nullptr);
    edit.SetName("Date1");
    edit.SetKind(c.Kind);
    if (c.Format != nullptr) edit.SetEditFormat(c.Format);
    std::string bytes;
    std::unique_ptr<TDBDateTimeEditEx> copy = RoundTrip(edit, bytes);
    EXPECT_EQ(Holds(bytes, "Kind"), c.KindStored);
    EXPECT_EQ(Holds(bytes, "EditFormat"), c.FormatStored);
    EXPECT_EQ(copy->Kind(), edit.Kind());
    EXPECT_EQ(copy->EditFormat(), edit.EditFormat());
  }
}

TEST_F(EditStreamsTest, TheSpecialRowKeepsItsColourAndValueOnlyOnceSet) {
  TControl* owner = Make<TEdit>(10, 10, 100, 21);
  TSpecRowEx row(owner);
  TMemoryStream plain;
  {
    TWriter writer(plain);
    writer.WriteObject(&row);
  }
  const std::string none(reinterpret_cast<const char*>(plain.Memory()), static_cast<size_t>(plain.Size()));
  EXPECT_FALSE(Holds(none, "Color"));
  EXPECT_FALSE(Holds(none, "Value"));
  EXPECT_FALSE(Holds(none, "ShortCut")) << "Alt+Delete is the default";

  row.SetColor(clRed);
  row.SetValue(Variant(7));
  row.SetCellsText(std::string("\x82\xC8\x82\xB5;none"));  // CP932 "nashi"
  row.SetVisible(true);
  TMemoryStream stream;
  {
    TWriter writer(stream);
    writer.WriteObject(&row);
  }
  stream.SetPosition(0);
  TSpecRowEx copy(owner);
  {
    TReader reader(stream);
    reader.ReadObject(&copy);
  }
  EXPECT_TRUE(copy.ColorAssigned());
  EXPECT_EQ(copy.Color(), clRed);
  EXPECT_EQ(copy.Value().AsInteger(), 7);
  EXPECT_EQ(copy.CellsText(), row.CellsText());
  EXPECT_EQ(copy.CellCount(), 2);
  EXPECT_TRUE(copy.Visible());
  EXPECT_FALSE(copy.FontAssigned());
}

}  // namespace
