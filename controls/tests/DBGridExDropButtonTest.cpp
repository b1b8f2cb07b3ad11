// A cell's drop button clicked quickly on a row whose editor is not open yet: the press reaches
// the grid, which opens the editor and hands the press on to the editor's button, while the
// release is already on its way to the grid (the screen aimed it before the button held the
// mouse). The list that opens must take the next click on one of its rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controls/DBGridEx.h"
#include "controls/DBGridExEditor.h"
#include "controls/DBLookupGridsEx.h"
#include "controls/tests/ControlsTestSupport.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/Input.h"

namespace {

class DBGridExDropButtonTest : public ControlsExTest {
 protected:
  TMemDataSet kinds{nullptr};
  TMemDataSet orders{nullptr};
  TDataSource source{nullptr};
  TDBGridEx* grid = nullptr;

  void SetUp() override {
    ControlsExTest::SetUp();
    kinds.FieldDefs()->Add("KID", ftInteger);
    kinds.FieldDefs()->Add("NAME", ftString, 20);
    kinds.CreateDataSet();
    kinds.AppendRecord({Variant(10), Variant(Sjis("01:機械A"))});
    kinds.AppendRecord({Variant(20), Variant(Sjis("99:その他"))});
    orders.FieldDefs()->Add("ID", ftInteger);
    orders.FieldDefs()->Add("KID", ftInteger);
    orders.FieldDefs()->Add("JOB", ftString, 20);
    for (int i = 0; i < orders.FieldDefs()->Count(); ++i) orders.FieldDefs()->Items(i)->CreateField(&orders);
    auto* kindName = new TStringField(&orders);
    kindName->SetFieldName("KIND_NAME");
    kindName->SetSize(20);
    kindName->SetFieldKind(fkLookup);
    kindName->SetLookupDataSet(&kinds);
    kindName->SetKeyFields("KID");
    kindName->SetLookupKeyFields("KID");
    kindName->SetLookupResultField("NAME");
    kindName->SetDataSet(&orders);
    orders.CreateDataSet();
    // The first line holds the class that heads the list; the second has none yet.
    orders.AppendRecord({Variant(1), Variant(10), Variant("weld")});
    orders.AppendRecord({Variant(2), Null(), Null()});
    orders.First();
    source.SetDataSet(&orders);
    grid = Make<TDBGridEx>(10, 10, 360, 200);
    grid->SetDataSource(&source);
    screen.Process();
    Focus(grid);
  }
  void TearDown() override {
    source.SetDataSet(nullptr);
    delete grid;
    ControlsExTest::TearDown();
  }

  TDBGridInplaceEdit* Editor() { return dynamic_cast<TDBGridInplaceEdit*>(grid->InplaceEditor()); }

  // Press and release at the point, both given to the screen before the program handles the
  // press, as a quick click reaches a busy program.
  void QuickClick(TPoint at) {
    screen.AdvanceClock(1000);
    InputMouseButton(at, mbLeft, true);
    InputMouseButton(at, mbLeft, false);
    screen.Process();
  }
  // A click in the middle of a screen rectangle, after the pointer moved there.
  void ClickIn(const TRect& r) {
    const TPoint at{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
    screen.AdvanceClock(1000);
    screen.MoveMouse(at);
    screen.Click(at);
  }
  static TRect OnScreen(TControl* c, const TRect& r) {
    const TPoint p = c->ClientToScreen({r.Left, r.Top});
    return TRect{p.X, p.Y, p.X + r.Width(), p.Y + r.Height()};
  }
};

// The drop button of the second line's cell clicked quickly, then the list's first row clicked
// (the class the first line holds): the list closes with that row's key in the line, as a
// click on any other row does, instead of closing empty and dropping down again.
TEST_F(DBGridExDropButtonTest, AQuickClickOnACellsDropButtonLeavesItsListTakingTheNextClick) {
  grid->BeginLayout();
  grid->Columns()->Clear();
  TColumnEx* column = grid->Columns()->Add();
  column->SetFieldName("KIND_NAME");
  column->SetAlwaysShowEditButton(true);
  grid->EndLayout();
  screen.Process();
  for (const int row : {0, 1}) {
    SCOPED_TRACE(row == 0 ? "first row" : "second row");
    orders.Last();
    if (!orders.FieldByName("KID")->IsNull()) {
      orders.Edit();
      orders.FieldByName("KID")->Clear();
      orders.Post();
    }
    orders.First();
    screen.Process();

    const TRect cell = grid->CellRect(grid->IndicatorOffset(), grid->TitleOffset() + 1);
    QuickClick(grid->ClientToScreen({cell.Right - 3, (cell.Top + cell.Bottom) / 2}));
    ASSERT_EQ(orders.FieldByName("ID")->AsInteger(), 2);
    TDBGridInplaceEdit* editor = Editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->ListVisible());
    EXPECT_FALSE(editor->DefaultButton()->MouseCapture());  // released with the click
    EXPECT_EQ(GetCapture(), 0);

    TPopupDataGridEx* list = editor->LookupGrid();
    ASSERT_TRUE(list && list->Visible());
    ClickIn(OnScreen(list, list->CellRect(list->FixedCols(), list->FirstListRow() + row)));
    EXPECT_FALSE(editor->ListVisible());
    EXPECT_EQ(orders.FieldByName("KID")->AsInteger(), row == 0 ? 10 : 20);
    EXPECT_EQ(editor->Text(), Sjis(row == 0 ? "01:機械A" : "99:その他"));
    screen.PressKey(VK_ESCAPE);
    screen.PressKey(VK_ESCAPE);
    if (orders.State() != dsBrowse) orders.Post();
  }
}

}  // namespace
