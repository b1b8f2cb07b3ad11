/*
 * Checks the class and property registry: finding classes by name, type or instance, listing their
 * properties, deciding which of these are stored, and reading or writing them as variants and
 * texts. The fixture registers the test widgets first, because the lookups depend on it. A
 * property is then found by name with GetPropInfo, and that description is passed together with an
 * instance to the functions that read or write it.
 */
#include "platform/classlib/Rtti.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/classlib/Streams.h"
#include "platform/classlib/tests/TestWidgets.h"

namespace {

using namespace testwidgets;

class RttiTest : public ::testing::Test {
 protected:
  // Runs before each test, so the registration is repeated within one process and has to tolerate
  // that.
  void SetUp() override { RegisterWidgets(); }
};

std::vector<std::string> Names(const std::vector<const TPropInfo*>& props) {
  std::vector<std::string> out;
  for (const TPropInfo* p : props) out.push_back(p->Name);
  return out;
}

TEST_F(RttiTest, ClassesAreFoundByNameTypeAndInstance) {
  const TClassInfo* widget = GetClass("twidget");
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->ClassName, "TWidget");
  EXPECT_EQ(widget->Parent, GetClass("TComponent"));
  EXPECT_TRUE(widget->InheritsFrom(GetClass("TPersistent")));
  EXPECT_EQ(ClassInfoOfType(typeid(TWidget)), widget);
  // Lookup by type wants an exact match and does not climb to the base class, unlike the lookup by
  // instance below.
  EXPECT_EQ(ClassInfoOfType(typeid(TPlainWidget)), nullptr);

  TPlainWidget plain(nullptr);  // an unregistered subclass answers its nearest registered class
  EXPECT_EQ(ClassInfoOf(&plain), widget);
  EXPECT_EQ(plain.ClassName(), "testwidgets::TPlainWidget");
  TWidget w(nullptr);
  EXPECT_EQ(w.ClassName(), "TWidget");

  ASSERT_TRUE(widget->CreateComponent);
  TComponent owner(nullptr);
  // The new component belongs to the owner, so the test does not delete it.
  TComponent* made = widget->CreateComponent(&owner);
  EXPECT_NE(dynamic_cast<TWidget*>(made), nullptr);
  EXPECT_EQ(made->Owner(), &owner);
  // For a class that is not a component the factory itself is empty, so callers must test it
  // before calling.
  EXPECT_FALSE(GetClass("TFontInfo")->CreateComponent);  // not a component

  try {
    FindClass("TNoSuchThing");
    FAIL();
  } catch (const EClassNotFound& e) {
    EXPECT_STREQ(e.what(), "Class TNoSuchThing not found");
  }
  // Another type may not take a registered name.
  EXPECT_THROW((RegisterClass<TPlainWidget, TWidget>("TWidget")), EFilerError);
}

TEST_F(RttiTest, PropertyListPutsAncestorsFirstAndLooksUpIgnoringCase) {
  const std::vector<std::string> expected = {"Tag",   "Width", "Big",   "Caption", "Visible", "Align",
                                             "Options", "Ratio", "Value", "Hidden",  "Font",    "Lines",
                                             "Bands", "Buddy"};
  // The lists compare element by element, so the order counts as much as the names.
  EXPECT_EQ(Names(GetPropList(GetClass("TWidget"))), expected);
  TWidget w(nullptr);
  const TPropInfo* width = GetPropInfo(&w, "WIDTH");
  ASSERT_NE(width, nullptr);
  EXPECT_EQ(width->Kind, tkInteger);
  // An unknown property gives null, where FindClass throws for an unknown class.
  EXPECT_EQ(GetPropInfo(&w, "Nope"), nullptr);
  EXPECT_FALSE(GetPropInfo(&w, "Hidden")->IsWritable());
}

TEST_F(RttiTest, StoredFollowsDefaultsAndPredicates) {
  TWidget w(nullptr);
  // The result of GetPropInfo is dereferenced unchecked, so each name used with this helper must
  // be registered.
  auto stored = [&](const char* name) { return IsStoredProp(&w, *GetPropInfo(&w, name)); };
  // Fresh: ordinals at their defaults, empty texts, zero floats and Empty variants are not stored.
  for (const char* name : {"Width", "Visible", "Align", "Options", "Caption", "Ratio", "Value", "Tag", "Buddy"}) {
    EXPECT_FALSE(stored(name)) << name;
  }
  EXPECT_TRUE(stored("Big"));  // an ordinal without a default is always stored
  EXPECT_TRUE(stored("Font"));
  w.SetWidth(65);
  w.Visible = false;
  w.Caption = "x";
  w.Ratio = 0.5;
  // Null counts as a value worth storing; only an Empty variant is skipped.
  w.Value = Null();
  for (const char* name : {"Width", "Visible", "Caption", "Ratio", "Value"}) EXPECT_TRUE(stored(name)) << name;
}

TEST_F(RttiTest, ValuesReadAndWriteThroughTheRegistry) {
  TWidget w(nullptr);
  SetPropValue(&w, *GetPropInfo(&w, "Width"), Variant("120"));
  EXPECT_EQ(w.Width(), 120);
  // Element names are matched ignoring case, but reading gives back the declared spelling.
  SetPropValue(&w, *GetPropInfo(&w, "Align"), Variant("ALCLIENT"));
  EXPECT_EQ(w.Align, alClient);
  EXPECT_EQ(GetPropValue(&w, *GetPropInfo(&w, "Align")).AsString(), "alClient");
  // Brackets and blanks are accepted on input, while the text form is written without either.
  SetPropValue(&w, *GetPropInfo(&w, "Options"), Variant("[opBold, opUnderline]"));
  EXPECT_EQ(w.Options, (TOptions{opBold, opUnderline}));
  EXPECT_EQ(GetPropText(&w, *GetPropInfo(&w, "Options")), "opBold,opUnderline");
  SetPropValue(&w, *GetPropInfo(&w, "Visible"), Variant("False"));
  EXPECT_FALSE(w.Visible);

  // The rows cover a text that is no number, an integer beyond 32 bits, an unknown enum name and
  // number, an unknown set element, a property without a setter and an object property.
  struct Bad {
    const char* prop;
    Variant value;
  };
  for (const Bad& bad : {Bad{"Width", Variant("wide")}, Bad{"Width", Variant(int64_t{1} << 40)},
                         Bad{"Align", Variant("alLeft")}, Bad{"Align", Variant(9)},
                         Bad{"Options", Variant("[opStrike]")}, Bad{"Hidden", Variant(1)},
                         Bad{"Font", Variant(1)}}) {
    try {
      SetPropValue(&w, *GetPropInfo(&w, bad.prop), bad.value);
      // ADD_FAILURE records the problem and lets the loop go on to the remaining rows, where FAIL
      // would end the test.
      ADD_FAILURE() << bad.prop;
    } catch (const EConvertError& e) {
      const std::string text = e.what();
      EXPECT_TRUE(text == "invalid property value" || text == "property is read-only") << text;
    }
  }
  // A setter's own refusal passes through.
  EXPECT_THROW(SetPropValue(&w, *GetPropInfo(&w, "Width"), Variant(-1)), EConvertError);
}

TEST_F(RttiTest, TextFormsRoundTripForPropertyStores) {
  TWidget w(nullptr);
  w.Ratio = 0.1;
  w.Big = -(int64_t{1} << 62);
  const TPropInfo& ratio = *GetPropInfo(&w, "Ratio");
  const TPropInfo& big = *GetPropInfo(&w, "Big");
  EXPECT_EQ(GetPropText(&w, ratio), "0.1");
  // A third needs more than the 15 digits that FloatToStr writes, so the property text has to
  // carry extra digits here while 0.1 above stays short.
  w.Ratio = 1.0 / 3;
  const std::string third = GetPropText(&w, ratio);
  // Cleared first, so that the equality below can only come from the text read back.
  w.Ratio = 0;
  SetPropText(&w, ratio, third);
  EXPECT_EQ(w.Ratio, 1.0 / 3);  // exactly
  const std::string bigText = GetPropText(&w, big);
  EXPECT_EQ(bigText, "-4611686018427387904");
  w.Big = 0;
  SetPropText(&w, big, bigText);
  EXPECT_EQ(w.Big, -(int64_t{1} << 62));
  EXPECT_THROW(SetPropText(&w, ratio, "1,5"), EConvertError);
  EXPECT_EQ(GetPropText(&w, *GetPropInfo(&w, "Visible")), "True");
}

TEST_F(RttiTest, ReferencesResolveAmongTheOwnersComponents) {
  TComponent form(nullptr);
  form.SetName("Form1");
  auto* a = new TWidget(&form);
  auto* b = new TWidget(&form);
  b->SetName("Second");
  const TPropInfo& buddy = *GetPropInfo(a, "Buddy");
  // The name is searched among the components of the owner the two widgets share, ignoring case,
  // so "second" finds b. Null clears the reference, and a name that is not found throws.
  SetPropValue(a, buddy, Variant("second"));
  EXPECT_EQ(a->Buddy, b);
  EXPECT_EQ(GetPropText(a, buddy), "Second");
  SetPropValue(a, buddy, Null());
  EXPECT_EQ(a->Buddy, nullptr);
  EXPECT_THROW(SetPropValue(a, buddy, Variant("Missing")), EConvertError);
  // The setter refuses a component of another class.
  EXPECT_THROW(buddy.SetObj(*a, &form), EConvertError);
}

}  // namespace
