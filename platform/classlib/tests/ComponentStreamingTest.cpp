/*
 * Checks that components written to a binary stream read back equal, and that damaged streams are
 * refused without leaving half-built objects. The fixture registers the widget classes first,
 * because the reader creates children from the class names in the stream. Most tests fill or build
 * a small tree, take its bytes, and read them into another tree or back into the same one.
 * Malformed streams are put together by hand from small helpers. References between components
 * travel as names and are looked up again on reading, if need be through a global hook that a test
 * must reset.
 */
#include "platform/classlib/ComponentStreaming.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/classlib/tests/TestWidgets.h"

namespace {

using namespace testwidgets;

class ComponentStreamingTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterWidgets(); }

  // A form with two widgets that use every kind of property.
  static void Fill(TWidget& form) {
    form.SetName("Form1");
    form.Caption = "\x8D\x48\x8E\x96";  // 工事
    auto* a = new TWidget(&form);
    a->SetName("EditA");
    auto* b = new TWidget(&form);
    b->SetName("EditB");
    a->SetWidth(120);
    // Needs more than 32 bits, so a writer that narrows integers would lose it.
    a->Big = int64_t{1} << 40;
    a->Visible = false;
    a->Align = alClient;
    a->Options = TOptions{opBold, opUnderline};
    a->Ratio = 0.1;
    // The elements have four different types, so each must carry its own type through the stream.
    a->Value = VarArrayOf({1, "two", Null(), VarFromDateTime(45000.25)});
    a->Font.Name = "\x82\x6C\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4E";  // ＭＳ ゴシック
    a->Font.Size = 12;
    a->Lines.Add("C:\\Data\\\x95\x5C.ini");  // 表: trail byte 0x5C
    a->Lines.Add("");
    a->Lines.Add("a,b");
    auto* band = static_cast<TBand*>(a->Bands().Add());
    band->Caption = "first";
    static_cast<TBand*>(a->Bands().Add())->Width = 7;
    // EditB comes after EditA in the form, so this reference points forward, to a component that a
    // reader may not have created yet.
    a->Buddy = b;
    // The length is given because the first byte is zero and would otherwise end the string at
    // once.
    a->Blob = std::string("\0\1\2\xFF", 4);
    b->Value = Variant(std::u16string(u"\u65E5"));
    b->Tag = 5;
  }

  static std::string Write(TComponent* c) {
    TStringStream s;
    WriteComponentToStream(c, s);
    return s.DataString();
  }

  // Returns the message of the filer error that f raises, or a fixed text if it raises none, so
  // that the comparison fails readably. Other exception types pass through and fail the test.
  template <typename F>
  static std::string ReadError(F f) {
    try {
      f();
    } catch (const EFilerError& e) {
      return e.what();
    }
    return "(no error)";
  }
};

TEST_F(ComponentStreamingTest, AFormWrittenReadsBackEqual) {
  TWidget form(nullptr);
  Fill(form);
  const std::string bytes = Write(&form);
  EXPECT_EQ(bytes.substr(0, 4), "CSF1");

  TWidget copy(nullptr);
  // Both roots have the same name from the start, so the byte comparison at the end does not
  // depend on whether reading names the root.
  copy.SetName("Form1");
  TStringStream in(bytes);
  ReadComponentFromStream(in, &copy);
  // The reader must consume the stream exactly, since another component may follow.
  EXPECT_EQ(in.Position(), static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(copy.ComponentCount(), 2);
  auto* a = dynamic_cast<TWidget*>(copy.FindComponent("EditA"));
  auto* b = dynamic_cast<TWidget*>(copy.FindComponent("EditB"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(copy.Caption, form.Caption);
  EXPECT_EQ(a->Width(), 120);
  EXPECT_EQ(a->Big, int64_t{1} << 40);
  EXPECT_FALSE(a->Visible);
  EXPECT_EQ(a->Align, alClient);
  EXPECT_EQ(a->Options, (TOptions{opBold, opUnderline}));
  // Compared exactly on purpose: 0.1 has no exact binary form, so a detour through text or a
  // shorter float could show here.
  EXPECT_EQ(a->Ratio, 0.1);
  ASSERT_EQ(VarType(a->Value), varArray | varVariant);
  EXPECT_EQ(a->Value.GetElement(1).AsString(), "two");
  EXPECT_TRUE(VarIsNull(a->Value.GetElement(2)));
  EXPECT_EQ(VarType(a->Value.GetElement(3)), varDate);
  EXPECT_EQ(a->Value.GetElement(3).AsFloat(), 45000.25);
  EXPECT_EQ(a->Font.Name, "\x82\x6C\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4E");
  EXPECT_EQ(a->Font.Size, 12);
  // Each line ends in a line break, so the empty second line appears as a bare pair. The 0x5C byte
  // must not be taken for a backslash.
  EXPECT_EQ(a->Lines.Text(), "C:\\Data\\\x95\x5C.ini\r\n\r\na,b\r\n");
  ASSERT_EQ(a->Bands().Count(), 2);
  EXPECT_EQ(static_cast<TBand*>(a->Bands().Items(0))->Caption, "first");
  EXPECT_EQ(static_cast<TBand*>(a->Bands().Items(1))->Width, 7);
  EXPECT_EQ(a->Buddy, b);
  EXPECT_EQ(a->Blob, std::string("\0\1\2\xFF", 4));
  EXPECT_EQ(b->Value.AsWideString(), u"\u65E5");
  EXPECT_EQ(b->Tag, 5);
  // Loaded once each, loading flags cleared.
  for (TWidget* w : {&copy, a, b}) {
    EXPECT_EQ(w->Loads, 1);
    EXPECT_FALSE(w->ComponentState().Contains(csLoading));
    EXPECT_FALSE(w->ComponentState().Contains(csReading));
  }
  // Written again, the copy gives the same bytes.
  EXPECT_EQ(Write(&copy), bytes);
}

TEST_F(ComponentStreamingTest, ExistingChildrenAreReusedByName) {
  TWidget form(nullptr);
  Fill(form);
  const std::string bytes = Write(&form);
  TWidget target(nullptr);
  auto* existing = new TWidget(&target);
  // Differs from the stream's EditA in case only, which must be enough for a match.
  existing->SetName("edita");
  TStringStream in(bytes);
  ReadComponentFromStream(in, &target);
  // One child was reused, so only EditB had to be created.
  EXPECT_EQ(target.ComponentCount(), 2);
  EXPECT_EQ(target.Components(0), existing);
  EXPECT_EQ(existing->Width(), 120);
  EXPECT_EQ(existing->Name(), "edita");  // found by name, not renamed
}

TEST_F(ComponentStreamingTest, AComponentWithAnOwnerIsWrittenRelativeToIt) {
  TComponent form(nullptr);
  form.SetName("Form1");
  auto* a = new TWidget(&form);
  a->SetName("A");
  auto* b = new TWidget(&form);
  b->SetName("B");
  a->Buddy = b;
  a->Caption = "one";
  const std::string bytes = Write(a);  // root: the owner; no children of its own
  // Both values are wiped so that the checks below can only pass with what the stream brings back.
  a->Buddy = nullptr;
  a->Caption.clear();
  TStringStream in(bytes);
  ReadComponentFromStream(in, a);
  EXPECT_EQ(a->Caption, "one");
  // The buddy is a sibling, so its name has to be looked up in the owner, not among the children
  // of a.
  EXPECT_EQ(a->Buddy, b);
  EXPECT_EQ(form.ComponentCount(), 2);
}

TEST_F(ComponentStreamingTest, TwoComponentsInOneStreamReadInTurn) {
  TWidget x(nullptr);
  x.SetWidth(1);
  TWidget y(nullptr);
  y.SetWidth(2);
  TMemoryStream s;
  WriteComponentToStream(&x, s);
  WriteComponentToStream(&y, s);
  s.SetPosition(0);
  TWidget x2(nullptr);
  TWidget y2(nullptr);
  // Reading must stop right behind the first component; reading ahead would leave the second
  // without its start.
  ReadComponentFromStream(s, &x2);
  ReadComponentFromStream(s, &y2);
  EXPECT_EQ(x2.Width(), 1);
  EXPECT_EQ(y2.Width(), 2);
  EXPECT_EQ(s.Position(), s.Size());
}

TEST_F(ComponentStreamingTest, AWrongSignatureIsRefused) {
  TWidget w(nullptr);
  // Covers a foreign signature, one cut short, an empty stream and the right letters in the wrong
  // case. The last string has an explicit length to keep its trailing zero bytes. Even the too
  // short ones are reported as a bad format, not as an early end.
  for (const std::string& bytes : {std::string("TPF0\x07TWidget"), std::string("CSF"), std::string(),
                                   std::string("csf1\x07TWidget\0\0\0", 15)}) {
    TStringStream in(bytes);
    EXPECT_EQ(ReadError([&] { ReadComponentFromStream(in, &w); }), "Invalid stream format");
  }
}

TEST_F(ComponentStreamingTest, EveryTruncationIsRefusedAndLeavesNothingBehind) {
  TWidget form(nullptr);
  Fill(form);
  const std::string bytes = Write(&form);
  // Cuts at each length from 0 to one byte short of the whole; the full length is left out because
  // it would succeed.
  for (size_t n = 0; n < bytes.size(); ++n) {
    TWidget target(nullptr);
    TStringStream in(bytes.substr(0, n));
    // A fresh target for each cut keeps one failed read from hiding the leftovers of another.
    EXPECT_THROW(ReadComponentFromStream(in, &target), EReadError) << n;
    EXPECT_EQ(target.ComponentCount(), 0) << n;  // components it created are gone again
    EXPECT_FALSE(target.ComponentState().Contains(csLoading)) << n;
    EXPECT_EQ(target.Loads, 0) << n;
  }
}

// A stream written by hand: signature, then the given body.
std::string Stream(const std::string& body) { return std::string("CSF1", 4) + body; }
// Puts the length in a single byte before the text, so it suits texts of at most 255 bytes. An
// empty text becomes one zero byte.
std::string Short(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }

TEST_F(ComponentStreamingTest, BadContentNamesTheObjectAndTheProperty) {
  struct Case {
    std::string body;
    std::string error;
  };
  // The start of an object: its class, then its name. The cases append properties, or a zero byte
  // that ends the property list so that a child can follow.
  const std::string head = Short("TWidget") + Short("W");
  // Errors tied to a property name the object and the property, as in W.Width. Errors in the
  // structure itself, such as an early end, an unknown value type, an unknown class or a bad
  // component name, come without that prefix. A huge claimed length or count must end in the
  // early-end error.
  const std::vector<Case> cases = {
      {head + Short("Zoom") + "\x01\x05", "Error reading W.Zoom: property does not exist"},
      {head + Short("Width") + std::string("\x08\x01\0\0\0x", 6), "Error reading W.Width: invalid property value"},
      {head + Short("Width") + "\x01\xFF", "Error reading W.Width: negative width"},
      {head + Short("Width") + std::string("\x04\0\0\0\0\1\0\0\0", 9), "Error reading W.Width: invalid property value"},
      {head + Short("Hidden") + "\x01\x01", "Error reading W.Hidden: property is read-only"},
      {head + Short("Align") + "\x09" + Short("alLeft"), "Error reading W.Align: invalid property value"},
      {head + Short("Options") + "\x0A" + Short("opStrike") + std::string(1, '\0'),
       "Error reading W.Options: invalid property value"},
      {head + Short("Font") + "\x0C\x00", "Error reading W.Font: invalid property value"},
      {head + Short("Caption") + "\x08\xFF\xFF\xFF\x7F" + "abc", "The component stream ends too early"},
      {head + Short("Value") + std::string("\x10\x11\x20\x01\0\0\0\0\xFF\xFF\xFF\x7F", 12),
       "The component stream ends too early"},
      {head + Short("Bands") + "\x0D\x02", "Invalid value type 2 in component stream"},
      {head + std::string(1, '\0') + Short("TNothing") + Short("X") + std::string(2, '\0'), "Class TNothing not found"},
      {head + std::string(1, '\0') + Short("TFontInfo") + Short("X") + std::string(2, '\0'),
       "Class TFontInfo cannot be created from a stream"},
      {Short("TComponent") + Short("W") + std::string(2, '\0'),
       "The stream holds a TComponent where a TWidget is expected"},
      {head + std::string(1, '\0') + Short("TWidget") + Short("1x") + std::string(2, '\0'),
       "'1x' is not a valid component name"},
  };
  for (const Case& c : cases) {
    TWidget w(nullptr);
    w.SetName("W");
    TStringStream in(Stream(c.body));
    EXPECT_EQ(ReadError([&] { ReadComponentFromStream(in, &w); }), c.error) << c.error;
    // Holds for the cases with a child too: one with an unusable class or name must not stay in
    // the widget.
    EXPECT_EQ(w.ComponentCount(), 0);
  }
}

TEST_F(ComponentStreamingTest, NestingIsBounded) {
  // Children within children, deeper than the reader allows.
  std::string body;
  // Each round opens an object with an empty name and no properties, and the next round becomes
  // its child. Nothing is closed, so the depth limit has to stop the reader before it runs out of
  // bytes.
  for (int i = 0; i < 100; ++i) body += Short("TWidget") + Short("") + std::string(1, '\0');
  TWidget w(nullptr);
  TStringStream in(Stream(body));
  EXPECT_EQ(ReadError([&] { ReadComponentFromStream(in, &w); }), "The component stream is nested too deeply");
  EXPECT_EQ(w.ComponentCount(), 0);
}

TEST_F(ComponentStreamingTest, ObjectPropertiesAloneForPropertyStores) {
  TFontInfo font;
  font.Name = "IPAGothic";
  font.Size = 14;
  TMemoryStream s;
  WriteObjectProperties(&font, s);
  s.SetPosition(0);
  TFontInfo back;
  // The caller supplies the object; as the cases above show, this class cannot be created from a
  // stream.
  ReadObjectProperties(s, &back);
  EXPECT_EQ(back.Name, "IPAGothic");
  EXPECT_EQ(back.Size, 14);

  TFontInfo defaults;  // a size at its default is not written, so it does not travel
  defaults.Name = "x";
  TMemoryStream d;
  WriteObjectProperties(&defaults, d);
  d.SetPosition(0);
  // Differs from the default, to show that reading leaves properties missing from the stream alone
  // and does not reset them. A caller who wants the defaults must start with a new object.
  back.Size = 30;
  ReadObjectProperties(d, &back);
  EXPECT_EQ(back.Size, 30);
  EXPECT_EQ(back.Name, "x");
}

TEST_F(ComponentStreamingTest, ReferencesToMissingComponentsStayUnassigned) {
  TComponent form(nullptr);
  form.SetName("Form1");
  auto* a = new TWidget(&form);
  a->SetName("A");
  auto* b = new TWidget(&form);
  b->SetName("B");
  a->Buddy = b;
  // Taken while B exists, so the stream holds a reference that can no longer be resolved after the
  // deletion.
  const std::string bytes = Write(a);
  delete b;
  EXPECT_EQ(a->Buddy, nullptr);  // the widget cleared it on the removal notice
  TStringStream in(bytes);
  ReadComponentFromStream(in, a);
  // A name that is not found is no error: the read succeeds and the reference stays null.
  EXPECT_EQ(a->Buddy, nullptr);
}

TEST_F(ComponentStreamingTest, ReferencesIntoAnotherRootGoThroughTheGlobalHook) {
  TComponent module(nullptr);
  module.SetName("DbModule");
  auto* query = new TWidget(&module);
  query->SetName("Query1");
  TComponent form(nullptr);
  form.SetName("Form1");
  auto* grid = new TWidget(&form);
  grid->SetName("Grid1");
  grid->Buddy = query;
  const std::string bytes = Write(grid);
  // A reference out of the tree is written with the name of its root in front, which the reader
  // needs to find the other tree.
  EXPECT_NE(bytes.find("DbModule.Query1"), std::string::npos);
  grid->Buddy = nullptr;
  {
    TStringStream in(bytes);
    ReadComponentFromStream(in, grid);  // no hook: the reference stays unassigned
    EXPECT_EQ(grid->Buddy, nullptr);
  }
  // The hook is asked only for the root, DbModule; Query1 is then looked up inside it. The lambda
  // refers to a local variable, so it must be removed before this test ends.
  SetFindGlobalComponent([&](std::string_view name) -> TComponent* { return name == "DbModule" ? &module : nullptr; });
  // The earlier read used up the first stream, so the same bytes need a new one.
  TStringStream in(bytes);
  ReadComponentFromStream(in, grid);
  SetFindGlobalComponent(nullptr);
  EXPECT_EQ(grid->Buddy, query);
  grid->Buddy = nullptr;
}

}  // namespace
