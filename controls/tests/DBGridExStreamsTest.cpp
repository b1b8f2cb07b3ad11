// The grid and its columns in a form stream: what each keeps, what it leaves to the grid and
// the field, and how a stream that does not read is refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controls/DBGridEx.h"
#include "controls/tests/DBGridExTestSupport.h"
#include "platform/classlib/ComponentStreaming.h"
#include "platform/classlib/Streams.h"
#include "platform/gui/StdLists.h"

namespace {

// Copies exactly Size() bytes, so zero bytes inside the stream stay in the string and do not end
// it.
std::string Bytes(TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// A property name as the stream spells it (its length byte, then the name).
bool Holds(const std::string& bytes, const std::string& property) {
  // The length byte keeps a short name from matching the tail of a longer one: "Color" is sought
  // as the byte 5 and then the name, so "FixedColor", led by 10, does not match. The search covers
  // the whole stream, so a property of a nested object matches as well as one of the grid itself.
  return bytes.find(std::string(1, static_cast<char>(property.size())) + property) != std::string::npos;
}

// Gives each test one data set, one named data source and helpers that write a grid to bytes and
// read bytes back into another grid. The usual path is NewGrid, setters, Write, then Read into a
// second grid whose getters are compared with the first.
class DBGridExStreamsTest : public ControlsExTest {
 protected:
  // Declared before ds, which is initialised from it; swapping the two would read a member not yet
  // constructed. It also owns the data set that ds points to.
  TGridRows made = MakeGridRows(gdkMemory);
  TDataSet* ds = made.DataSet.get();
  TDataSource* source = nullptr;  // owned by the host, where references are looked up

  void SetUp() override {
    ControlsExTest::SetUp();
    // The base SetUp runs first because the source needs its host. The source also needs a name,
    // since a form stream stores a component reference by name and not by address.
    source = new TDataSource(host.get());
    source->SetName("Source1");
    source->SetDataSet(ds);
  }

  // Makes a grid without a data source. Tests attach one themselves, because whether columns are
  // added before or after that decides between customised and default columns.
  TDBGridEx* NewGrid(const char* name) {
    auto* grid = Make<TDBGridEx>(0, 0, 300, 200);
    grid->SetName(name);
    return grid;
  }
  // Each call uses a new stream, so two writes of the same grid can be compared as before and
  // after a change.
  static std::string Write(TDBGridEx* grid) {
    TMemoryStream stream;
    WriteComponentToStream(grid, stream);
    return Bytes(stream);
  }
  // Reads over an existing grid and lets a read error pass to the caller, which the test of
  // refused streams relies on.
  static void Read(const std::string& bytes, TDBGridEx* grid) {
    TStringStream stream(bytes);
    ReadComponentFromStream(stream, grid);
  }
};

TEST_F(DBGridExStreamsTest, TheGridKeepsOnlyWhatDiffersFromItsDefaults) {
  // The same list serves both directions: none of these names may appear for an untouched grid,
  // and all except Columns must appear once each has been moved off its default.
  const std::vector<std::string> names = {
      "AllowedOperations", "AllowedSelections", "AutoFitColWidths", "Color",      "DataSource",
      "DefaultDrawing",    "DrawMemoText",      "EditActions",      "FixedColor", "Flat",
      "FooterColor",       "FooterFont",        "FooterRowCount",   "FrozenCols", "MinAutoFitWidth",
      "Options",           "OptionsEx",         "ReadOnly",         "RowHeight",  "RowLines",
      "RowSizingAllowed",  "SortLocal",         "TitleFont",        "TitleHeight", "TitleLines",
      "UseMultiTitle",     "VTitleMargin",      "Columns"};
  // This grid has no data source either, so DataSource is absent for the same reason as the
  // others: there is nothing to keep.
  const std::string plain = Write(NewGrid("Plain"));
  for (const std::string& name : names) EXPECT_FALSE(Holds(plain, name)) << name;

  TDBGridEx* grid = NewGrid("Grid1");
  grid->SetDataSource(source);
  grid->SetOptions(TDBGridOptions{dgTitles, dgIndicator, dgColLines, dgMultiSelect});
  grid->SetOptionsEx(TDBGridExOptions{dghFixed3D, dghAutoSortMarking, dghMultiSortMarking});
  grid->SetAllowedOperations(TDBGridExAllowedOperations{alopUpdateEx});
  grid->SetAllowedSelections(TDBGridExAllowedSelections{gstRectangle, gstAll});
  grid->SetEditActions(TDBGridExEditActions{geaCopyEx, geaSelectAllEx});
  grid->SetColor(clYellow);
  grid->SetFixedColor(clNavy);
  grid->SetFooterColor(clRed);
  grid->SetFlat(true);
  grid->SetFooterRowCount(2);
  grid->SetFrozenCols(1);
  grid->SetRowHeight(30);
  grid->SetRowLines(2);
  grid->SetTitleHeight(40);
  grid->SetTitleLines(3);
  grid->SetVTitleMargin(6);
  grid->SetMinAutoFitWidth(120);
  grid->SetAutoFitColWidths(true);
  grid->SetReadOnly(true);
  grid->SetDefaultDrawing(false);
  grid->SetDrawMemoText(true);
  grid->SetSortLocal(true);
  grid->SetRowSizingAllowed(true);
  grid->SetUseMultiTitle(true);
  // The font is changed through the reference the grid returns and no font is assigned. The change
  // must still be noticed for TitleFont to be written.
  grid->TitleFont().SetHeight(-20);
  grid->TitleFont().SetStyle(TFontStyles{fsBold});
  grid->FooterFont().SetName("Footer Face");
  // The nested objects are changed too, so the round trip covers properties that sit one or two
  // levels below the grid.
  grid->ColumnDefValues()->SetAutoDropDown(true);
  grid->ColumnDefValues()->SetToolTips(true);
  grid->ColumnDefValues()->Title()->SetTitleButton(true);
  grid->ColumnDefValues()->Title()->SetColor(clRed);
  grid->STFilter()->SetLocal(true);

  const std::string bytes = Write(grid);
  for (const std::string& name : names) {
    EXPECT_EQ(Holds(bytes, name), name != "Columns") << name;  // default columns stay out
  }
  EXPECT_FALSE(Holds(bytes, "Alignment")) << "the title defaults' alignment was not assigned";

  TDBGridEx* copy = NewGrid("Copy");
  // Presence of a name in the bytes says nothing about its value, and a nested Color looks the
  // same as the grid's own, so every setting is read back and compared on the grid or nested
  // object it belongs to.
  Read(bytes, copy);
  EXPECT_EQ(copy->DataSource(), source);
  EXPECT_EQ(copy->Options(), grid->Options());
  EXPECT_EQ(copy->OptionsEx(), grid->OptionsEx());
  EXPECT_EQ(copy->AllowedOperations(), grid->AllowedOperations());
  EXPECT_EQ(copy->AllowedSelections(), grid->AllowedSelections());
  EXPECT_EQ(copy->EditActions(), grid->EditActions());
  EXPECT_EQ(copy->Color(), clYellow);
  EXPECT_EQ(copy->FixedColor(), clNavy);
  EXPECT_EQ(copy->FooterColor(), clRed);
  EXPECT_TRUE(copy->Flat());
  EXPECT_EQ(copy->FooterRowCount(), 2);
  EXPECT_EQ(copy->FrozenCols(), 1);
  EXPECT_EQ(copy->RowHeight(), 30);
  EXPECT_EQ(copy->RowLines(), 2);
  EXPECT_EQ(copy->TitleHeight(), 40);
  EXPECT_EQ(copy->TitleLines(), 3);
  EXPECT_EQ(copy->VTitleMargin(), 6);
  EXPECT_EQ(copy->MinAutoFitWidth(), 120);
  EXPECT_TRUE(copy->AutoFitColWidths());
  EXPECT_TRUE(copy->ReadOnly());
  EXPECT_FALSE(copy->DefaultDrawing());
  EXPECT_TRUE(copy->DrawMemoText());
  EXPECT_TRUE(copy->SortLocal());
  EXPECT_TRUE(copy->RowSizingAllowed());
  EXPECT_TRUE(copy->UseMultiTitle());
  EXPECT_EQ(copy->TitleFont().Height(), -20);
  EXPECT_EQ(copy->TitleFont().Style(), TFontStyles{fsBold});
  EXPECT_EQ(copy->FooterFont().Name(), "Footer Face");
  EXPECT_TRUE(copy->ColumnDefValues()->AutoDropDown());
  EXPECT_TRUE(copy->ColumnDefValues()->ToolTips());
  // Never set above, so it has to stay false; this shows that reading the neighbouring switches
  // does not turn this one on.
  EXPECT_FALSE(copy->ColumnDefValues()->DblClickNextVal());
  EXPECT_TRUE(copy->ColumnDefValues()->Title()->TitleButton());
  EXPECT_EQ(copy->ColumnDefValues()->Title()->Color(), clRed);
  EXPECT_TRUE(copy->STFilter()->Local());
  // No column was added by hand, so the stream carries no Columns and the copy must build its own
  // from the data source it has just resolved.
  EXPECT_EQ(copy->Columns()->State(), cstDefault);
  EXPECT_EQ(copy->Columns()->Count(), 3) << "the columns come from the fields again";
}

// The scroll bars (their tracking, visibility and external bars) and the sum list's switches
// are kept; a grid that leaves them as they come writes none of their settings.
TEST_F(DBGridExStreamsTest, TheScrollBarsAndTheSumListAreKept) {
  // "Visible" is listed although the first round trip never expects it: both bars are still
  // visible then, and the vertical bar's choice is kept as VisibleMode. The length byte in Holds
  // keeps the two names apart, 7 against 11.
  const char* const settings[] = {"Tracking", "Visible", "VisibleMode", "ExtScrollBar",
                                  "Active",   "ExternalRecalc", "VirtualRecords"};
  const std::string plain = Write(NewGrid("Plain"));
  for (const char* name : settings) EXPECT_FALSE(Holds(plain, name)) << name;

  // The external bar needs a name for the same reason as the data source: the stream can only
  // refer to it by name.
  auto* bar = Make<TScrollBar>(0, 210, 300, 17);
  bar->SetName("HBar1");
  TDBGridEx* grid = NewGrid("Grid1");
  grid->SetDataSource(source);
  grid->HorzScrollBar()->SetTracking(true);
  grid->HorzScrollBar()->SetExtScrollBar(bar);
  grid->VertScrollBar()->SetTracking(true);
  grid->VertScrollBar()->SetVisibleMode(sbAlwaysShowEx);
  grid->SumList()->SetActive(true);
  grid->SumList()->SetVirtualRecords(true);
  grid->SumList()->SetExternalRecalc(true);
  const std::string bytes = Write(grid);
  for (const char* name : settings) EXPECT_EQ(Holds(bytes, name), std::string(name) != "Visible") << name;
  // Released only after the write, so the bytes still refer to the bar while the first grid no
  // longer holds it when the copy takes it over.
  grid->HorzScrollBar()->SetExtScrollBar(nullptr);  // the bar goes to the copy

  TDBGridEx* copy = NewGrid("Copy");
  Read(bytes, copy);
  EXPECT_TRUE(copy->HorzScrollBar()->Tracking());
  EXPECT_EQ(copy->HorzScrollBar()->ExtScrollBar(), bar);
  // A resolved pointer alone would not show that the bar is in use; the replaced window procedure
  // shows that the copy has really attached itself to it.
  EXPECT_TRUE(bar->WindowProcReplaced());
  EXPECT_EQ(copy->ScrollBars(), ssNone) << "the external bar stands in for the grid's own";
  EXPECT_TRUE(copy->VertScrollBar()->Tracking());
  EXPECT_EQ(copy->VertScrollBar()->VisibleMode(), sbAlwaysShowEx);
  EXPECT_TRUE(copy->SumList()->Active());
  EXPECT_TRUE(copy->SumList()->VirtualRecords());
  EXPECT_TRUE(copy->SumList()->ExternalRecalc());

  // Hidden bars: the vertical one keeps its mode, the horizontal one its visibility.
  grid->HorzScrollBar()->SetVisible(false);
  // Hiding the vertical bar moves its mode from sbAlwaysShowEx to sbNeverShowEx, so the check
  // below reads the mode where the horizontal bar's check reads Visible.
  grid->VertScrollBar()->SetVisible(false);
  TDBGridEx* hidden = NewGrid("Hidden");
  Read(Write(grid), hidden);
  EXPECT_FALSE(hidden->HorzScrollBar()->Visible());
  EXPECT_EQ(hidden->VertScrollBar()->VisibleMode(), sbNeverShowEx);
}

// Round trip of one column with its stored properties set and one column with only a field name.
// The first shows that nothing is lost, the second that nothing is made up.
TEST_F(DBGridExStreamsTest, CustomisedColumnsKeepEveryStoredProperty) {
  TDBGridEx* grid = NewGrid("Grid1");
  // The columns are added before the data source is attached. That makes the list customised, so
  // attaching the source binds these two to their fields and does not build three default columns.
  TColumnEx* a = grid->Columns()->Add();
  TColumnEx* b = grid->Columns()->Add();
  a->SetFieldName("NAME");
  b->SetFieldName("AMT");
  grid->SetDataSource(source);
  // Every kind of stored property of a column, each away from its default.
  a->SetWidth(90);
  // The limits enclose the width of 90 set before them. A minimum above it or a maximum below it
  // would clamp Width and hide whether 90 itself was kept.
  a->SetMinWidth(20);
  a->SetMaxWidth(200);
  a->SetColor(clYellow);
  a->Font().SetHeight(-18);  // changed in place: the column's own font from now on
  a->SetAlignment(taRightJustify);
  a->SetReadOnly(true);
  a->SetWordWrap(false);  // a string column wraps by default
  // False is stored here as an assigned value: check boxes are written whenever assigned, as the
  // table in a later test shows.
  a->SetCheckboxes(false);
  a->SetEndEllipsis(true);
  a->SetAlwaysShowEditButton(true);
  a->SetAutoDropDown(true);
  a->SetDblClickNextVal(true);
  a->SetToolTips(true);
  a->SetDropDownSizing(true);
  a->SetDropDownShowTitles(true);
  a->SetImeMode(imHira);
  a->SetImeName("Kana Input");
  a->SetButtonStyle(cbsEllipsis);
  a->SetDropDownRows(12);
  a->SetDropDownWidth(150);
  a->SetDisplayFormat("#,##0");
  a->SetEditMask("000;1;_");
  // 0.5 has an exact binary form, so the copy can be compared with EXPECT_EQ without a tolerance.
  a->SetIncrement(0.5);
  a->SetNotInKeyListIndex(3);
  a->SetTag(77);
  a->SetAutoFitColWidth(false);
  a->SetVisible(false);
  a->PickList()->Add("one");
  // A double-byte entry next to a plain one checks that list strings pass through the stream byte
  // for byte.
  a->PickList()->Add(Sjis("二"));
  a->KeyList()->Add("1");
  a->KeyList()->Add("2");
  a->MRUList()->SetActive(true);
  a->MRUList()->SetLimit(5);
  a->MRUList()->Items().Add("abc");
  a->DropDownBox()->SetUseMultiTitle(true);
  a->DropDownSpecRow()->SetVisible(true);
  a->DropDownSpecRow()->SetCellsText("none");
  // Buttons form a collection inside a column, which is itself an item of a collection, so this
  // checks nesting as well as the button's own values.
  TEditButtonEx* button = a->EditButtons()->Add();
  button->SetStyle(ebsEllipsisEx);
  button->SetHint("more");
  button->SetWidth(20);
  a->STFilter()->SetDataField("NAME");
  a->Title()->SetCaption(Sjis("名前"));
  a->Title()->SetColor(clNavy);
  a->Title()->SetAlignment(taCenter);
  a->Title()->SetOrientation(tohVertical);
  a->Title()->SetEndEllipsis(true);
  a->Title()->SetTitleButton(true);
  a->Title()->SetToolTips(true);
  a->Title()->Font().SetStyle(TFontStyles{fsItalic});
  a->Title()->SetHint("the name");
  a->Title()->SetImageIndex(2);
  // No sort index is set anywhere; the index of 1 expected after reading follows from this being
  // the only column with a marker.
  a->Title()->SetSortMarker(smDownEx);
  a->Footer()->SetValueType(fvtStaticText);
  a->Footer()->SetValue("total");
  a->Footer()->SetAlignment(taCenter);
  a->Footer()->SetColor(clRed);
  // The Footers collection is separate from the single Footer set above. Two items of different
  // types show that both count and order survive.
  a->Footers()->Add()->SetValueType(fvtCount);
  TColumnFooterEx* second = a->Footers()->Add();
  second->SetValueType(fvtFieldValue);
  second->SetFieldName("ID");
  second->SetWordWrap(true);
  second->Font().SetName("Sum Face");

  const std::string bytes = Write(grid);
  EXPECT_TRUE(Holds(bytes, "Columns"));
  TDBGridEx* copy = NewGrid("Copy");
  Read(bytes, copy);

  ASSERT_EQ(copy->Columns()->Count(), 2);
  EXPECT_EQ(copy->Columns()->State(), cstCustomized);
  TColumnEx* c = copy->Columns()->Items(0);
  TColumnEx* d = copy->Columns()->Items(1);
  // Compares which values are assigned, not only what they yield. A value that was lost but
  // happened to equal its fallback would pass the getter checks and fail here.
  EXPECT_EQ(c->AssignedValues(), a->AssignedValues());
  EXPECT_EQ(c->FieldName(), "NAME");
  // The field pointer is not in the stream. It is found again through the streamed data source and
  // field name, so it must be the very field of the shared data set.
  EXPECT_EQ(c->Field(), ds->FieldByName("NAME"));
  EXPECT_EQ(c->Width(), 90);
  EXPECT_EQ(c->MinWidth(), 20);
  EXPECT_EQ(c->MaxWidth(), 200);
  EXPECT_EQ(c->Color(), clYellow);
  EXPECT_EQ(c->Font().Height(), -18);
  EXPECT_EQ(c->Alignment(), taRightJustify);
  EXPECT_TRUE(c->ReadOnly());
  EXPECT_FALSE(c->WordWrap());
  EXPECT_FALSE(c->Checkboxes());
  EXPECT_TRUE(c->EndEllipsis());
  EXPECT_TRUE(c->AlwaysShowEditButton());
  EXPECT_TRUE(c->AutoDropDown());
  EXPECT_TRUE(c->DblClickNextVal());
  EXPECT_TRUE(c->ToolTips());
  EXPECT_TRUE(c->DropDownSizing());
  EXPECT_TRUE(c->DropDownShowTitles());
  EXPECT_EQ(c->ImeMode(), imHira);
  EXPECT_EQ(c->ImeName(), "Kana Input");
  EXPECT_EQ(c->ButtonStyle(), cbsEllipsis);
  EXPECT_EQ(c->DropDownRows(), 12u);
  EXPECT_EQ(c->DropDownWidth(), 150);
  EXPECT_EQ(c->DisplayFormat(), "#,##0");
  EXPECT_EQ(c->EditMask(), "000;1;_");
  EXPECT_EQ(c->Increment(), 0.5);
  EXPECT_EQ(c->NotInKeyListIndex(), 3);
  EXPECT_EQ(c->Tag(), 77);
  EXPECT_FALSE(c->AutoFitColWidth());
  EXPECT_FALSE(c->Visible());
  // Comparing the joined text checks number, order and content of the entries at once.
  EXPECT_EQ(c->PickList()->Text(), a->PickList()->Text());
  EXPECT_EQ(c->KeyList()->Text(), a->KeyList()->Text());
  EXPECT_TRUE(c->MRUList()->Active());
  EXPECT_EQ(c->MRUList()->Limit(), 5);
  EXPECT_EQ(c->MRUList()->Items().Text(), a->MRUList()->Items().Text());
  EXPECT_TRUE(c->DropDownBox()->UseMultiTitle());
  EXPECT_TRUE(c->DropDownSpecRow()->Visible());
  EXPECT_EQ(c->DropDownSpecRow()->CellsText(), "none");
  ASSERT_EQ(c->EditButtons()->Count(), 1);
  EXPECT_EQ(c->EditButtons()->Items(0)->Style(), ebsEllipsisEx);
  EXPECT_EQ(c->EditButtons()->Items(0)->Hint(), "more");
  EXPECT_EQ(c->EditButtons()->Items(0)->Width(), 20);
  // The button's visibility was left alone, so it must come back at its default and not as hidden.
  EXPECT_TRUE(c->EditButtons()->Items(0)->Visible());
  EXPECT_EQ(c->STFilter()->DataField(), "NAME");
  EXPECT_EQ(c->Title()->Caption(), Sjis("名前"));
  EXPECT_EQ(c->Title()->Color(), clNavy);
  EXPECT_EQ(c->Title()->Alignment(), taCenter);
  EXPECT_EQ(c->Title()->Orientation(), tohVertical);
  EXPECT_TRUE(c->Title()->EndEllipsis());
  EXPECT_TRUE(c->Title()->TitleButton());
  EXPECT_TRUE(c->Title()->ToolTips());
  EXPECT_EQ(c->Title()->Font().Style(), TFontStyles{fsItalic});
  EXPECT_EQ(c->Title()->Hint(), "the name");
  EXPECT_EQ(c->Title()->ImageIndex(), 2);
  EXPECT_EQ(c->Title()->SortMarker(), smDownEx);
  EXPECT_EQ(c->Title()->SortIndex(), 1);
  EXPECT_EQ(c->Footer()->ValueType(), fvtStaticText);
  EXPECT_EQ(c->Footer()->Value(), "total");
  EXPECT_EQ(c->Footer()->Alignment(), taCenter);
  EXPECT_EQ(c->Footer()->Color(), clRed);
  ASSERT_EQ(c->Footers()->Count(), 2);
  EXPECT_EQ(c->Footers()->Items(0)->ValueType(), fvtCount);
  EXPECT_EQ(c->Footers()->Items(1)->ValueType(), fvtFieldValue);
  EXPECT_EQ(c->Footers()->Items(1)->FieldName(), "ID");
  EXPECT_TRUE(c->Footers()->Items(1)->WordWrap());
  EXPECT_EQ(c->Footers()->Items(1)->Font().Name(), "Sum Face");

  // The second column set nothing: it follows its grid and field after reading too.
  EXPECT_EQ(d->FieldName(), "AMT");
  EXPECT_EQ(d->AssignedValues(), TColumnAssignedValues{});
  // Stored tells a column given by the program from one built from a field. It is true here
  // although nothing but the field name was set.
  EXPECT_TRUE(d->Stored());
  EXPECT_TRUE(d->Visible());
  // With no caption assigned, the title falls back to the field's label, which is AMT here.
  EXPECT_EQ(d->Title()->Caption(), "AMT");
  EXPECT_EQ(d->Footers()->Count(), 0);
  EXPECT_EQ(d->EditButtons()->Count(), 0);
}

// A column's drop-down box keeps the lookup list's own columns and column defaults: the list
// columns only once the program gave them, the defaults only once the list was made.
TEST_F(DBGridExStreamsTest, ADropDownBoxKeepsItsCustomisedListColumnsAndDefaults) {
  // Counts occurrences of a length-prefixed name, where Holds only tells whether there is one. The
  // number matters because the grid and the drop-down box use the same property names, so a second
  // hit means that the box wrote its own.
  auto count = [](const std::string& bytes, const std::string& property) {
    const std::string key = std::string(1, static_cast<char>(property.size())) + property;
    int n = 0;
    for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) ++n;
    return n;
  };
  TDBGridEx* grid = NewGrid("Grid1");
  TColumnEx* column = grid->Columns()->Add();
  column->SetFieldName("NAME");
  grid->SetDataSource(source);
  // One setting away from its default gives the box something to write, so the baseline below
  // shows that a written box still leaves out its columns and defaults.
  column->DropDownBox()->SetUseMultiTitle(true);
  const std::string plain = Write(grid);
  // The grid's own columns and defaults only.
  EXPECT_EQ(count(plain, "Columns"), 1);
  // The grid's column defaults were not touched, yet they count once. The baseline is therefore
  // one, and the later count of two is one more from the box.
  EXPECT_EQ(count(plain, "ColumnDefValues"), 1);


  column->DropDownBox()->ColumnDefValues()->SetToolTips(true);
  TColumnEx* id = column->DropDownBox()->Columns()->Add();
  id->SetFieldName("ID");
  id->SetWidth(40);
  id->Title()->SetCaption(Sjis("番号"));
  TColumnEx* name = column->DropDownBox()->Columns()->Add();
  name->SetFieldName("NAME");
  name->SetVisible(false);
  // Checked before writing, so that a failure here points at the box's state and not at the
  // streaming.
  ASSERT_TRUE(column->DropDownBox()->ColumnsCustomized());
  const std::string bytes = Write(grid);
  EXPECT_EQ(count(bytes, "Columns"), 2);
  EXPECT_EQ(count(bytes, "ColumnDefValues"), 2);

  TDBGridEx* copy = NewGrid("Copy");
  Read(bytes, copy);
  ASSERT_EQ(copy->Columns()->Count(), 1);
  TColumnDropDownBoxEx* box = copy->Columns()->Items(0)->DropDownBox();
  EXPECT_TRUE(box->UseMultiTitle());
  // Fatal on purpose: the checks below index into the list, which would be out of range if the
  // list columns had not arrived.
  ASSERT_TRUE(box->ColumnsCustomized());
  ASSERT_EQ(box->Columns()->Count(), 2);
  EXPECT_EQ(box->Columns()->Items(0)->FieldName(), "ID");
  EXPECT_EQ(box->Columns()->Items(0)->Width(), 40);
  EXPECT_EQ(box->Columns()->Items(0)->Title()->Caption(), Sjis("番号"));
  EXPECT_EQ(box->Columns()->Items(1)->FieldName(), "NAME");
  EXPECT_FALSE(box->Columns()->Items(1)->Visible());
  EXPECT_TRUE(box->ColumnDefValues()->ToolTips());
  delete grid;
  delete copy;
}

// Each case assigns a single value on a fresh grid and looks for its name in the bytes. Writing is
// decided by comparing with the fallback, so an assigned value can still stay out of the stream.
TEST_F(DBGridExStreamsTest, AnAssignedValueEqualToItsDefaultIsNotWritten) {
  struct TCase {
    const char* Property;  // as streamed inside the column
    // A plain function pointer is enough because the case lambdas capture nothing; all they need
    // comes in as grid and column.
    void (*Assign)(TDBGridEx* grid, TColumnEx* column);
    bool Written;
  };
  // Pairs show both sides of the comparison: an increment of 1.0 equals the default and is left
  // out, while 2.0 is written. A width of -1 stores nothing at all, so there is nothing to write.
  const TCase cases[] = {
      {"Color", [](TDBGridEx* g, TColumnEx* c) { c->SetColor(g->Color()); }, false},
      {"Color", [](TDBGridEx*, TColumnEx* c) { c->SetColor(clRed); }, true},
      {"Alignment", [](TDBGridEx*, TColumnEx* c) { c->SetAlignment(c->Field()->Alignment()); }, false},
      {"ReadOnly", [](TDBGridEx*, TColumnEx* c) { c->SetReadOnly(false); }, false},
      {"ToolTips", [](TDBGridEx* g, TColumnEx* c) { c->SetToolTips(g->ColumnDefValues()->ToolTips()); }, false},
      {"ToolTips", [](TDBGridEx*, TColumnEx* c) { c->SetToolTips(true); }, true},
      {"Caption", [](TDBGridEx*, TColumnEx* c) { c->Title()->SetCaption(c->Field()->DisplayLabel()); }, false},
      {"Caption", [](TDBGridEx*, TColumnEx* c) { c->Title()->SetCaption("Other"); }, true},
      {"Width", [](TDBGridEx*, TColumnEx* c) { c->SetWidth(-1); }, false},
      {"Increment", [](TDBGridEx*, TColumnEx* c) { c->SetIncrement(1.0); }, false},
      {"Increment", [](TDBGridEx*, TColumnEx* c) { c->SetIncrement(2.0); }, true},
      // Fonts and check boxes are written whenever assigned.
      {"Font", [](TDBGridEx* g, TColumnEx* c) { c->SetFont(g->Font()); }, true},
      {"Checkboxes", [](TDBGridEx*, TColumnEx* c) { c->SetCheckboxes(false); }, true},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Property);
    TDBGridEx* grid = NewGrid("Grid1");
    TColumnEx* column = grid->Columns()->Add();
    column->SetFieldName("ID");
    // Attached before the assignment runs, since several cases read the column's field for the
    // value to assign.
    grid->SetDataSource(source);
    // Written once before the assignment, to prove that the property is not in the stream for some
    // other reason, such as an object elsewhere using the same name.
    const std::string before = Write(grid);
    k.Assign(grid, column);
    const std::string bytes = Write(grid);
    EXPECT_FALSE(Holds(before, k.Property));
    EXPECT_EQ(Holds(bytes, k.Property), k.Written);
    TDBGridEx* copy = NewGrid("Copy");
    Read(bytes, copy);
    ASSERT_EQ(copy->Columns()->Count(), 1);
    // Leaving a value out must not change what the column shows: the copy has to reach the same
    // result through its own fallback. So these checks hold for written and unwritten cases alike.
    EXPECT_EQ(copy->Columns()->Items(0)->Color(), column->Color());
    EXPECT_EQ(copy->Columns()->Items(0)->Title()->Caption(), column->Title()->Caption());
    EXPECT_EQ(copy->Columns()->Items(0)->ToolTips(), column->ToolTips());
    EXPECT_EQ(copy->Columns()->Items(0)->Increment(), column->Increment());
    delete grid;
    delete copy;
  }
}

// Damages a good stream in two ways, by changing bytes in place and by cutting it short, and
// expects EReadError each time. The good stream must hold every byte pattern that the cases search
// for, so the setters here and the table belong together.
TEST_F(DBGridExStreamsTest, AStreamThatDoesNotReadIsRefusedWithTheStreamsError) {
  TDBGridEx* grid = NewGrid("Grid1");
  TColumnEx* column = grid->Columns()->Add();
  column->SetFieldName("NAME");
  grid->SetDataSource(source);
  column->SetAlignment(taRightJustify);
  column->Title()->SetCaption("Name");
  column->Footers()->Add()->SetValue("x");
  // 300 is 0x012C and takes two bytes, 2C 01 with the low byte first. That leaves room to patch in
  // 32767, FF 7F, without changing the length; a value that fits in one byte might be stored
  // shorter.
  column->SetWidth(300);
  column->SetIncrement(0.5);
  grid->SetTitleHeight(300);
  const std::string good = Write(grid);

  using namespace std::string_literals;
  // From and To are std::string and not const char*, because some patterns contain zero bytes and
  // would be cut at the first one.
  struct TCase {
    const char* Name;
    std::string From;
    std::string To;  // the same length: the rest of the stream stays in place
    const char* Message;
  };
  // The s suffix keeps the zero bytes inside the literal. After the leading byte come the eight
  // bytes of the double, lowest first, ending in E0 3F; the NaN case changes only these last two,
  // to F8 7F.
  const std::string half = "\x05\x00\x00\x00\x00\x00\x00\xe0\x3f"s;  // the double 0.5
  // The message has to name the culprit: the misspelt name for an unknown property, but the
  // property itself for a bad value, so the wrong enumeration word is reported as Alignment. In a
  // hex escape the letters A to F would be swallowed as digits; the names after the length bytes
  // start with T and W, which end the escape.
  const TCase cases[] = {
      {"unknown column property", "FieldName", "FieldNamf", "FieldNamf"},
      {"unknown enumeration value", "taRightJustify", "taRightJustifz", "Alignment"},
      {"unknown title property", "Caption", "Captiom", "Captiom"},
      // Sizes no form shows would overflow the layout's arithmetic.
      {"title height of 32767", "\x0bTitleHeight\x02\x2c\x01", "\x0bTitleHeight\x02\xff\x7f", "TitleHeight"},
      {"column width of 32767", "\x05Width\x02\x2c\x01", "\x05Width\x02\xff\x7f", "Width"},
      {"increment not a number", half, "\x05\x00\x00\x00\x00\x00\x00\xf8\x7f"s, "Increment"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    std::string bad = good;
    const size_t at = bad.find(k.From);
    // Without this check a pattern that is no longer in the stream would make replace throw an
    // unrelated exception.
    ASSERT_NE(at, std::string::npos);
    bad.replace(at, k.From.size(), k.To);
    TDBGridEx* copy = NewGrid("Copy");
    try {
      Read(bad, copy);
      // Not FAIL, which would return from the test at once, skipping the remaining cases and the
      // delete of this copy.
      ADD_FAILURE() << "read";
    } catch (const EReadError& e) {
      EXPECT_NE(e.Message.find(k.Message), std::string::npos) << e.Message;
    }
    delete copy;
  }

  // Cut anywhere, the stream ends too early; the grid stays whole and can be read again.
  TDBGridEx* copy = NewGrid("Copy");
  // Runs over every proper prefix, from the empty stream to one byte short. All of them go into
  // the same grid, so whatever a failed read leaves behind is carried into the next one.
  for (size_t length = 0; length < good.size(); ++length) {
    EXPECT_THROW(Read(good.substr(0, length), copy), EReadError) << length;
  }
  Read(good, copy);
  // One column and not more: the pieces of the many failed reads must not add up with the columns
  // of the good one.
  ASSERT_EQ(copy->Columns()->Count(), 1);
  EXPECT_EQ(copy->Columns()->Items(0)->Alignment(), taRightJustify);
  EXPECT_EQ(copy->Columns()->Items(0)->Footers()->Items(0)->Value(), "x");
}

}  // namespace
