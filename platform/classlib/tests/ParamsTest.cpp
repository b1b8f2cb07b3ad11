/*
 * Checks query parameters and the collection that holds them: how a value and a field type affect
 * each other, and how parameters are copied, looked up by name, compared and streamed. Tests get
 * their TParam pointers from Add or CreateParam and never delete them. Two states recur and must
 * be kept apart: a parameter can be null, and it can be bound, meaning that a value was given,
 * even if that value is Null.
 */
#include "platform/classlib/Params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/classlib/ComponentStreaming.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/StringList.h"

namespace {

TEST(Params, AValueGivesAnUntypedParameterItsType) {
  // The variant's own type decides: a byte widens to ftSmallint, and a Currency becomes ftBCD
  // rather than ftCurrency. A word and Null have no counterpart and leave ftUnknown, yet the
  // parameter still counts as bound.
  struct Case {
    Variant value;
    TFieldType type;
  };
  const std::vector<Case> cases = {
      {Variant::FromSmallint(1), ftSmallint}, {Variant::FromByte(1), ftSmallint},
      {Variant(1), ftInteger},                {Variant(1.5), ftFloat},
      {Variant::FromSingle(1.5f), ftFloat},   {Variant(Currency{}), ftBCD},
      {VarFromDateTime(1), ftDateTime},       {Variant("a"), ftString},
      {Variant(u"a"), ftString},              {Variant(true), ftBoolean},
      {Variant(int64_t{1}), ftLargeint},      {Variant::FromWord(1), ftUnknown},
      {Null(), ftUnknown},
  };
  for (const Case& c : cases) {
    TParams params;
    TParam* p = params.Add();
    p->SetValue(c.value);
    EXPECT_EQ(p->DataType(), c.type) << VarTypeAsText(VarType(c.value));
    EXPECT_TRUE(p->Bound());
  }
  TParams params;
  TParam* p = params.Add();
  p->SetDataType(ftString);
  p->SetValue(Variant(5));  // a type already set stays
  EXPECT_EQ(p->DataType(), ftString);
  // An Empty variant takes the binding away, unlike Null() in the table above, which binds.
  p->SetValue(Variant());
  EXPECT_FALSE(p->Bound());
  EXPECT_TRUE(p->IsNull());
}

TEST(Params, TypedWritesAndReads) {
  TParams params;
  TParam* p = params.Add();
  // A parameter that was never given a value reads as the zero or empty value of each type instead
  // of throwing.
  EXPECT_EQ(p->AsString(), "");
  EXPECT_EQ(p->AsInteger(), 0);
  EXPECT_FALSE(p->AsBoolean());
  EXPECT_EQ(p->AsFloat(), 0.0);
  EXPECT_EQ(p->AsDateTime(), 0.0);

  // The same parameter is reused from here on: each typed setter replaces the field type, where
  // SetValue would have kept it.
  p->SetAsBoolean(true);
  EXPECT_EQ(p->DataType(), ftBoolean);
  EXPECT_EQ(p->AsString(), "True");
  p->SetAsInteger(42);
  EXPECT_EQ(p->DataType(), ftInteger);
  EXPECT_EQ(p->AsString(), "42");
  p->SetAsSmallInt(-3);
  EXPECT_EQ(p->DataType(), ftSmallint);
  p->SetAsWord(65535);
  // Has to come back as 65535, not as the -1 that a signed 16-bit reading would give.
  EXPECT_EQ(p->AsInteger(), 65535);
  p->SetAsLargeInt(int64_t{1} << 40);
  EXPECT_EQ(p->AsLargeInt(), int64_t{1} << 40);
  p->SetAsFloat(2.5);
  EXPECT_EQ(p->AsCurrency().Value, 25000);
  p->SetAsCurrency(Currency::FromScaled(12345));
  // The typed setter gives ftCurrency, whereas a Currency passed through SetValue to an untyped
  // parameter gives ftBCD.
  EXPECT_EQ(p->DataType(), ftCurrency);
  EXPECT_DOUBLE_EQ(p->AsFloat(), 1.2345);
  p->SetAsBCD(Currency::FromScaled(1));
  EXPECT_EQ(p->DataType(), ftBCD);
  p->SetAsDate(EncodeDate(2024, 3, 5));
  EXPECT_EQ(p->DataType(), ftDate);
  EXPECT_EQ(p->AsString(), "2024/03/05");
  p->SetAsTime(0.5);
  EXPECT_EQ(p->DataType(), ftTime);
  p->SetAsDateTime(EncodeDate(2024, 3, 5) + 0.5);
  EXPECT_EQ(p->DataType(), ftDateTime);
  p->SetAsMemo("memo");
  EXPECT_EQ(p->DataType(), ftMemo);
  // The explicit length keeps the leading zero byte; built from the literal alone, the string
  // would be empty.
  p->SetAsBlob(std::string("\0\xFF", 2));
  EXPECT_EQ(p->DataType(), ftBlob);
  EXPECT_EQ(p->AsBlob(), std::string("\0\xFF", 2));
  const uint8_t bytes[] = {1, 2};
  p->SetValue(VarByteArrayOf(bytes));
  EXPECT_EQ(p->AsBlob(), "\x01\x02");
  p->SetAsString("abc");
  EXPECT_EQ(p->DataType(), ftString);
  EXPECT_THROW(p->AsInteger(), EVariantTypeCastError);
  // Clear drops only the value: the type and the binding stay, unlike after setting an Empty
  // variant.
  p->Clear();
  EXPECT_TRUE(p->IsNull());
  EXPECT_EQ(p->DataType(), ftString);
  EXPECT_TRUE(p->Bound());
}

TEST(Params, AssignCopiesOrClears) {
  TParams params;
  TParam* source = params.CreateParam(ftInteger, "Id", ptInput);
  source->SetAsInteger(7);
  source->SetSize(4);
  TParam* target = params.Add();
  target->Assign(source);
  EXPECT_EQ(target->Name(), "Id");
  EXPECT_EQ(target->DataType(), ftInteger);
  EXPECT_EQ(target->ParamType(), ptInput);
  EXPECT_EQ(target->AsInteger(), 7);
  EXPECT_EQ(target->Size(), 4);
  EXPECT_TRUE(target->Bound());

  source->Clear();
  // The target still holds 7 from the first Assign, so this shows that a null source overwrites an
  // older value.
  target->Assign(source);
  EXPECT_TRUE(target->IsNull());

  TStringList lines;
  lines.Add("one");
  lines.Add("two");
  // A string list arrives as memo text, with a line break after each line, the last one included.
  target->Assign(&lines);
  EXPECT_EQ(target->DataType(), ftMemo);
  EXPECT_EQ(target->AsString(), "one\r\ntwo\r\n");

  TComponent other(nullptr);
  EXPECT_THROW(target->Assign(&other), EConvertError);
  EXPECT_EQ(target->DisplayName(), "Id");
  EXPECT_EQ(params.Items(0)->DisplayName(), "Id");
  // Without a name, the class name is shown instead.
  EXPECT_EQ(params.Add()->DisplayName(), "TParam");
}

TEST(Params, LookupByNameAndTheNotFoundError) {
  TParams params;
  params.CreateParam(ftString, "Name", ptInput);
  EXPECT_EQ(params.FindParam("NAME"), params.Items(0));
  EXPECT_EQ(params.FindParam("Other"), nullptr);
  try {
    params.ParamByName("Other");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'Other' not found");
  }
  // A collection with a named owner puts that name in front of the error text.
  TComponent query(nullptr);
  query.SetName("Query1");
  TParams owned(&query);
  try {
    owned.ParamByName("x");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Query1: Parameter 'x' not found");
  }
}

TEST(Params, AssignValuesIsEqualAndValueLists) {
  TParams a;
  a.CreateParam(ftInteger, "X", ptInput)->SetAsInteger(1);
  a.CreateParam(ftString, "Y", ptInput)->SetAsString("y");
  TParams b;
  b.Assign(&a);
  EXPECT_TRUE(a.IsEqual(b));
  // Changing the copy makes the two differ, so Assign did not share the parameters.
  b.Items(0)->SetAsInteger(2);
  EXPECT_FALSE(a.IsEqual(b));
  b.Items(0)->SetAsFloat(1.0);  // equal value, other variant type
  EXPECT_FALSE(a.IsEqual(b));
  b.Items(0)->SetValue(Variant(1));
  // SetValue restores the integer value but keeps the type already set, so the field type needs
  // its own reset before the two are equal again.
  b.Items(0)->SetDataType(ftInteger);
  EXPECT_TRUE(a.IsEqual(b));
  b.Items(1)->SetName("y");  // names compare with case
  EXPECT_FALSE(a.IsEqual(b));

  TParams c;
  c.CreateParam(ftUnknown, "y", ptInput);
  c.CreateParam(ftUnknown, "Z", ptInput);
  // Values are matched by name, ignoring case, not by position: "y" is first here but second in
  // the source. "Z" has no partner and stays null.
  c.AssignValues(a);
  EXPECT_EQ(c.Items(0)->AsString(), "y");
  EXPECT_TRUE(c.Items(1)->IsNull());

  // Several names separated by ';' give an array in the order of the names, and the blank after
  // the separator is ignored. A single name gives the plain value.
  const Variant values = a.ParamValues("X; Y");
  ASSERT_TRUE(VarIsArray(values));
  EXPECT_EQ(values.GetElement(1).AsString(), "y");
  EXPECT_EQ(a.ParamValues("x").AsInteger(), 1);
  a.SetParamValues("X;Y", VarArrayOf({5, "five"}));
  EXPECT_EQ(a.Items(0)->AsInteger(), 5);
  EXPECT_EQ(a.Items(1)->AsString(), "five");
  // One unknown name fails the whole list, even though "X" exists.
  EXPECT_THROW(a.ParamValues("X;Q"), EDatabaseError);
}

// A component that publishes a parameter collection.
class TQueryLike : public TComponent {
 public:
  explicit TQueryLike(TComponent* owner) : TComponent(owner), params_(this) {}
  TParams& Params() { return params_; }
  // The getter registered in the next test receives a const component, so it needs this form.
  const TParams& Params() const { return params_; }

 private:
  TParams params_;
};

TEST(Params, ParametersStreamWithTheirComponent) {
  // The spelled-out return type matters: without it the lambda would return a copy of the
  // collection instead of a reference to the component's own.
  RegisterClass<TQueryLike, TComponent>("TParamsTestQuery").Object("Params", [](const TQueryLike& q) -> const TParams& {
    return q.Params();
  });
  TQueryLike query(nullptr);
  query.Params().CreateParam(ftDate, "pFDate", ptInput)->SetAsDate(EncodeDate(2024, 1, 31));
  query.Params().CreateParam(ftString, "pName", ptInput);  // not bound: its value is not stored
  TMemoryStream s;
  WriteComponentToStream(&query, s);
  // Writing leaves the position at the end, so the stream must be rewound before reading.
  s.SetPosition(0);
  TQueryLike copy(nullptr);
  ReadComponentFromStream(s, &copy);
  ASSERT_EQ(copy.Params().Count(), 2);
  EXPECT_EQ(copy.Params().Items(0)->Name(), "pFDate");
  EXPECT_EQ(copy.Params().Items(0)->DataType(), ftDate);
  EXPECT_EQ(copy.Params().Items(0)->AsDateTime(), EncodeDate(2024, 1, 31));
  EXPECT_TRUE(copy.Params().Items(0)->Bound());
  EXPECT_EQ(copy.Params().Items(1)->DataType(), ftString);
  EXPECT_FALSE(copy.Params().Items(1)->Bound());
  EXPECT_TRUE(query.Params().IsEqual(copy.Params()));
}

}  // namespace
