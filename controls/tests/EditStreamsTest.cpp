// The bound edits in a form stream: what each keeps and what it leaves to its field or kind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controls/DBCtrlsEx.h"
#include "controls/DBDateTimeEditEx.h"
#include "controls/DBLookupEx.h"
#include "controls/ToolCtrlsExPopups.h"
#include "controls/tests/ControlsTestSupport.h"
#include "platform/classlib/ComponentStreaming.h"
#include "platform/classlib/Streams.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/dataset/MemDataSet.h"

namespace {

// Writes the control alone and reads it into a fresh one; `bytes` gets the stream.
template <typename T>
std::unique_ptr<T> RoundTrip(T& source, std::string& bytes) {
  // Writing leaves the position at the end of the stream, so it goes back to 0 before the read.
  // The copy has no owner, which leaves the returned pointer as the one thing that deletes it.
  TMemoryStream stream;
  WriteComponentToStream(&source, stream);
  bytes.assign(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
  stream.SetPosition(0);
  auto copy = std::make_unique<T>(nullptr);
  ReadComponentFromStream(stream, copy.get());
  return copy;
}

// A form stream holds a property name as one length byte followed by its characters, and the
// search includes that byte. "Align" is looked for as 5 and its five letters, so it is not found
// inside "Alignment", whose length byte is 9. The whole stream is searched, so a text value equal
// to the name would match too.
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
    // No data source is set in this test: the name of a field alone is enough for the edit to
    // count as bound and to stop keeping its text.
    if (c.Bound) edit.SetDataField("NAME");
    // The text is set in the bound cases too, so its absence from their streams is the edit's
    // decision and not the result of an empty text.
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
    // The text is compared just for the first case. The bound edits write none, and "abc" does not
    // fit a mask made of digit places.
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
    // The order matters: the format has to override a kind already chosen. In the last case the
    // kind set above is the default and the format then makes it custom, yet the stream holds the
    // format alone, because the format implies the kind.
    if (c.Format != nullptr) edit.SetEditFormat(c.Format);
    std::string bytes;
    std::unique_ptr<TDBDateTimeEditEx> copy = RoundTrip(edit, bytes);
    EXPECT_EQ(Holds(bytes, "Kind"), c.KindStored);
    EXPECT_EQ(Holds(bytes, "EditFormat"), c.FormatStored);
    // The expected values come from the source edit and not from the table, since in the last case
    // the format has changed the kind that the table names.
    EXPECT_EQ(copy->Kind(), edit.Kind());
    EXPECT_EQ(copy->EditFormat(), edit.EditFormat());
  }
}

TEST_F(EditStreamsTest, TheSpecialRowKeepsItsColourAndValueOnlyOnceSet) {
  TControl* owner = Make<TEdit>(10, 10, 100, 21);
  TSpecRowEx row(owner);
  TMemoryStream plain;
  {
    // The inner block ends the writer's life before the memory is looked at, so whatever it may
    // still buffer has reached the stream by then.
    TWriter writer(plain);
    writer.WriteObject(&row);
  }
  const std::string none(reinterpret_cast<const char*>(plain.Memory()), static_cast<size_t>(plain.Size()));
  EXPECT_FALSE(Holds(none, "Color"));
  EXPECT_FALSE(Holds(none, "Value"));
  EXPECT_FALSE(Holds(none, "ShortCut")) << "Alt+Delete is the default";

  row.SetColor(clRed);
  row.SetValue(Variant(7));
  // The one semicolon splits this text into two cells, which the cell count of the copy confirms
  // after reading.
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
  // Without a colour of its own the row answers with its owner's, so the flag is checked besides
  // the value: it tells a colour that was read from one that is merely inherited.
  EXPECT_TRUE(copy.ColorAssigned());
  EXPECT_EQ(copy.Color(), clRed);
  EXPECT_EQ(copy.Value().AsInteger(), 7);
  EXPECT_EQ(copy.CellsText(), row.CellsText());
  EXPECT_EQ(copy.CellCount(), 2);
  EXPECT_TRUE(copy.Visible());
  // No font was set on the source row, and reading the other properties must not make the copy
  // believe that it has its own.
  EXPECT_FALSE(copy.FontAssigned());
}

TEST_F(EditStreamsTest, TheLookupComboKeepsItsListBindingAndDropDownSettings) {
  // The list and the bound records, found by name among the host's components.
  TMemDataSet customers(nullptr);
  customers.FieldDefs()->Add("ID", ftInteger);
  customers.FieldDefs()->Add("NAME", ftString, 20);
  customers.CreateDataSet();
  customers.AppendRecord({Variant(1), Variant("ABC")});
  customers.AppendRecord({Variant(2), Variant(Sjis("山田"))});
  TMemDataSet jobs(nullptr);
  jobs.FieldDefs()->Add("CUST_ID", ftInteger);
  jobs.CreateDataSet();
  // The one job points at customer 2, so a combo bound to CUST_ID has the key 2 and shows the name
  // from the second customer record.
  jobs.AppendRecord({Variant(2)});
  auto* listSource = new TDataSource(host.get());
  listSource->SetName("List1");
  listSource->SetDataSet(&customers);
  auto* jobsSource = new TDataSource(host.get());
  jobsSource->SetName("Jobs1");
  jobsSource->SetDataSet(&jobs);
  auto write = [](TDBLookupComboboxEx* combo) {
    TMemoryStream stream;
    WriteComponentToStream(combo, stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
  };
  // These names are checked twice: none may appear for an untouched combo, and all but Text must
  // appear for the configured one. A new stored setting belongs in this list and needs a value
  // other than its default below.
  const char* const settings[] = {"KeyField", "ListField", "ListFieldIndex", "ListSource", "DataSource", "DataField",
                                  "Style", "Rows", "Align", "AutoDrop", "ShowTitles", "Sizable", "Width",
                                  "Options", "UseMultiTitle", "TitleButton", "Visible", "Flat", "Text"};

  auto* plain = Make<TDBLookupComboboxEx>(10, 40, 150, 21);
  plain->SetName("Plain");
  const std::string none = write(plain);
  for (const char* name : settings) EXPECT_FALSE(Holds(none, name)) << name;

  auto* combo = Make<TDBLookupComboboxEx>(10, 10, 150, 21);
  combo->SetName("Combo1");
  combo->SetListSource(listSource);
  combo->SetKeyField("ID");
  combo->SetListField("ID;NAME");
  // The index counts from 0 within "ID;NAME", so 1 makes the combo show the name and not the
  // number.
  combo->SetListFieldIndex(1);
  combo->SetDataSource(jobsSource);
  combo->SetDataField("CUST_ID");
  combo->SetStyle(csDropDownEx);
  combo->SetFlat(true);
  TLookupComboboxDropDownBoxEx& box = combo->DropDownBox();
  box.SetRows(12);
  box.SetAlign(daRight);
  box.SetAutoDrop(true);
  box.SetShowTitles(true);
  box.SetSizable(true);
  box.SetWidth(-1);
  box.SpecRow().SetVisible(true);
  box.SpecRow().SetCellsText(";none");
  // The default value of the row is null, so reading back 0 proves that the value was written. It
  // is also neither of the customers' IDs, 1 and 2, so the row does not compete with a real
  // record.
  box.SpecRow().SetValue(Variant(0));
  // Column lines are left out on purpose: the check on the dropped-down grid looks for what is
  // missing from this set as well as for what is in it.
  box.SetOptions(TDBLookupGridExOptions{dlgColumnResizeEx, dlgRowLinesEx, dlgAutoSortMarkingEx});
  box.SetUseMultiTitle(true);
  box.ColumnDefValues()->Title()->SetTitleButton(true);
  box.ColumnDefValues()->SetEndEllipsis(true);
  combo->EditButton().SetVisible(false);
  TEditButtonEx* plus = combo->EditButtons().Add();
  plus->SetStyle(ebsPlusEx);
  plus->SetHint("add");
  // The binding has to work before it is written. Otherwise the same check on the copy at the end
  // could fail for reasons that have nothing to do with the stream.
  ASSERT_EQ(combo->Text(), Sjis("山田"));

  const std::string bytes = write(combo);
  // Text is the exception because this combo is bound: its text is found through the key and the
  // list, so storing it would duplicate the data.
  for (const char* name : settings) EXPECT_EQ(Holds(bytes, name), std::string(name) != "Text") << name;
  auto* copy = Make<TDBLookupComboboxEx>(10, 70, 150, 21);
  {
    TStringStream in(bytes);
    ReadComponentFromStream(in, copy);
  }
  // The pointers themselves are compared: the stream holds the name List1, and reading must lead
  // back to the same object, not to a new one.
  EXPECT_EQ(copy->ListSource(), listSource);
  EXPECT_EQ(copy->KeyField(), "ID");
  EXPECT_EQ(copy->ListField(), "ID;NAME");
  EXPECT_EQ(copy->ListFieldIndex(), 1);
  EXPECT_EQ(copy->DataSource(), jobsSource);
  EXPECT_EQ(copy->DataField(), "CUST_ID");
  EXPECT_EQ(copy->Style(), csDropDownEx);
  EXPECT_TRUE(copy->Flat());
  EXPECT_EQ(copy->DropDownBox().Rows(), 12);
  EXPECT_EQ(copy->DropDownBox().Align(), daRight);
  EXPECT_TRUE(copy->DropDownBox().AutoDrop());
  EXPECT_TRUE(copy->DropDownBox().ShowTitles());
  EXPECT_TRUE(copy->DropDownBox().Sizable());
  EXPECT_EQ(copy->DropDownBox().Width(), -1);
  EXPECT_TRUE(copy->DropDownBox().SpecRow().Visible());
  EXPECT_EQ(copy->DropDownBox().SpecRow().CellsText(), ";none");
  EXPECT_EQ(copy->DropDownBox().SpecRow().Value().AsInteger(), 0);
  EXPECT_EQ(copy->DropDownBox().Options(), box.Options());
  EXPECT_TRUE(copy->DropDownBox().UseMultiTitle());
  EXPECT_TRUE(copy->DropDownBox().ColumnDefValues()->Title()->TitleButton());
  EXPECT_TRUE(copy->DropDownBox().ColumnDefValues()->EndEllipsis());
  // The box's list settings reach the list when it drops down.
  copy->DropDown();
  ASSERT_TRUE(copy->ListVisible());
  EXPECT_TRUE(copy->PopupGrid()->Options().Contains(dgColumnResize));
  EXPECT_TRUE(copy->PopupGrid()->Options().Contains(dgRowLines));
  EXPECT_FALSE(copy->PopupGrid()->Options().Contains(dgColLines));
  EXPECT_TRUE(copy->PopupGrid()->UseMultiTitle());
  // Closing with false does not accept a choice, so the key checked further down is still the one
  // from the record.
  copy->CloseUp(false);
  EXPECT_FALSE(copy->EditButton().Visible());
  ASSERT_EQ(copy->EditButtons().Count(), 1);
  EXPECT_EQ(copy->EditButtons().Items(0)->Style(), ebsPlusEx);
  EXPECT_EQ(copy->EditButtons().Items(0)->Hint(), "add");
  // Bound and listed again: the key comes from the record, the text from the list.
  EXPECT_TRUE(copy->ListActive());
  EXPECT_EQ(copy->KeyValue().AsInteger(), 2);
  EXPECT_EQ(copy->Text(), Sjis("山田"));
}

TEST_F(EditStreamsTest, ALookupFieldComboLeavesItsListToTheField) {
  TMemDataSet customers(nullptr);
  customers.FieldDefs()->Add("ID", ftInteger);
  customers.FieldDefs()->Add("NAME", ftString, 20);
  customers.CreateDataSet();
  customers.AppendRecord({Variant(1), Variant("ABC")});
  customers.AppendRecord({Variant(2), Variant("DEF")});
  TMemDataSet jobs(nullptr);
  jobs.FieldDefs()->Add("CUST_ID", ftInteger);
  // CUST_ID gets a field object of its own, because a data set that has such fields does not add
  // default ones on opening, and the lookup field below depends on it.
  jobs.FieldDefs()->Items(0)->CreateField(&jobs);
  auto* customer = new TStringField(&jobs);
  customer->SetFieldName("CUSTOMER");
  customer->SetSize(20);
  customer->SetFieldKind(fkLookup);
  customer->SetLookupDataSet(&customers);
  // The lookup runs from CUST_ID in the job to ID in the customers and returns NAME: 2 finds the
  // second customer, so CUSTOMER reads "DEF".
  customer->SetKeyFields("CUST_ID");
  customer->SetLookupKeyFields("ID");
  customer->SetLookupResultField("NAME");
  customer->SetDataSet(&jobs);
  jobs.CreateDataSet();
  // The record gives a value for CUST_ID alone, since the value of a lookup field is worked out
  // and not stored.
  jobs.AppendRecord({Variant(2)});
  auto* jobsSource = new TDataSource(host.get());
  jobsSource->SetName("Jobs1");
  jobsSource->SetDataSet(&jobs);

  auto* combo = Make<TDBLookupComboboxEx>(10, 10, 150, 21);
  combo->SetName("Combo1");
  combo->SetDataSource(jobsSource);
  combo->SetDataField("CUSTOMER");
  // The combo was given neither a key field nor a list source. It takes both from the field's kind
  // and settings, and this must hold before their absence from the stream means anything.
  ASSERT_TRUE(combo->LookupFieldMode());
  ASSERT_EQ(combo->Text(), "DEF");
  TMemoryStream stream;
  WriteComponentToStream(combo, stream);
  const std::string bytes(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
  EXPECT_FALSE(Holds(bytes, "KeyField")) << "the lookup field's key fields";
  EXPECT_FALSE(Holds(bytes, "ListSource")) << "the lookup field's data set";
  EXPECT_TRUE(Holds(bytes, "DataField"));
  EXPECT_TRUE(Holds(bytes, "DataSource"));

  auto* copy = Make<TDBLookupComboboxEx>(10, 40, 150, 21);
  stream.SetPosition(0);
  ReadComponentFromStream(stream, copy);
  // The copy read just its data source and data field, and has to rebuild the list from the field
  // by itself.
  EXPECT_TRUE(copy->LookupFieldMode());
  EXPECT_TRUE(copy->ListActive());
  EXPECT_EQ(copy->Text(), "DEF");
}

}  // namespace
