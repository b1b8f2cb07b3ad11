// The grid's in-place editor on the Qt screen offscreen: open over a Japanese cell with its
// pick-list drop-down shown, and over a lookup cell with its titled list and special row; the
// editor's text, every item, caption and special cell of the lists leave ink. The lookup one is
// also written out as PNGs to look at.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "controls/DBGridEx.h"
#include "controls/DBGridExEditor.h"
#include "controls/DBLookupGridsEx.h"
#include "controls/tests/qt/ControlsQtSupport.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/Forms.h"
#include "platform/gui/qt/QtScreen.h"

namespace {

// Checks the grid's drop-down editor by comparing the pixels of window snapshots with the glyphs
// expected there. Each test fills in-memory datasets, has GridOnForm build the columns through a
// callback, and passes the grid to OpenEditor, which attaches the data and puts the second column
// into edit mode. The order matters: columns exist before the data source is set, and the form is
// shown and the grid focused before the editor opens. Only then is the list dropped down and
// pictured.
class DBGridExEditorQtTest : public ControlsQtFixture {
 protected:
  // A grid of the given height on a form in a Japanese font, its columns made by `columns`.
  TDBGridEx* GridOnForm(int32_t gridHeight, const std::function<void(TDBGridEx*)>& columns) {
    TForm* form = nullptr;
    app->CreateForm(form);
    form->SetBorderStyle(bsSingle);
    form->SetBounds(40, 30, 420, gridHeight + 80);
    form->Font().SetName(kMSGothic);
    form->Font().SetHeight(-14);
    auto* grid = new TDBGridEx(form);
    grid->SetParent(form);
    grid->SetBounds(8, 8, 400, gridHeight);
    grid->BeginLayout();
    columns(grid);
    grid->EndLayout();
    return grid;
  }
  // The grid shown on its data source with its editor open on the second column.
  TDBGridInplaceEdit* OpenEditor(TDBGridEx* grid, TDataSource& source) {
    grid->SetDataSource(&source);
    // The cast holds only for a grid whose owner is its form, as GridOnForm makes it.
    static_cast<TForm*>(grid->Owner())->Show();
    Settle();
    grid->SetFocus();
    // The index counts from 0, so 1 is JOB in the first test and KIND in the second; a column
    // added before them would move the editor elsewhere.
    grid->SetSelectedIndex(1);
    Settle();
    grid->SetEditorMode(true);
    Settle();
    // Null when the grid has no in-place editor or one of another class, so callers assert on the
    // result before using it.
    return dynamic_cast<TDBGridInplaceEdit*>(grid->InplaceEditor());
  }
};

TEST_F(DBGridExEditorQtTest, EditorOpenOnAJapaneseCellWithItsListDroppedDown) {
  TMemDataSet data(nullptr);
  data.FieldDefs()->Add("WORKER", ftString, 20);
  data.FieldDefs()->Add("JOB", ftString, 20);
  data.CreateDataSet();
  data.AppendRecord({Variant(Sjis("山田太郎")), Variant(Sjis("機械加工"))});
  data.AppendRecord({Variant(Sjis("鈴木花子")), Variant(Sjis("組立作業"))});
  // Back to the first record, whose JOB is the text looked for in the editor below.
  data.First();
  TDataSource source(nullptr);
  source.SetDataSet(&data);

  TDBGridEx* grid = GridOnForm(180, [](TDBGridEx* g) {
    TColumnEx* worker = g->Columns()->Add();
    worker->SetFieldName("WORKER");
    worker->SetWidth(120);
    TColumnEx* job = g->Columns()->Add();
    job->SetFieldName("JOB");
    job->SetWidth(160);
    // The third item stands in no record, so its ink can come only from the pick list.
    for (const char* item : {"機械加工", "組立作業", "検査"}) job->PickList()->Add(Sjis(item));
  });
  auto* editor = OpenEditor(grid, source);
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->Visible());
  EXPECT_EQ(editor->EditStyle(), esPickList);
  editor->DropDown();
  Settle();
  ASSERT_TRUE(editor->ListVisible());
  ASSERT_TRUE(errors.empty()) << errors[0];

  const auto text = Snapshot(*editor);
  // The right limit leaves out the button area, so the button's drawing cannot count as text.
  ExpectGlyphInk(*text, Sjis("機械加工"), editor->Font(), 1, 2, editor->Width() - editor->ButtonAreaWidth(), "editor");
  TPopupListboxEx* list = editor->PickListBox();
  const auto shot = Snapshot(*list);
  const int32_t itemHeight = list->ItemHeight();
  int row = 0;
  for (const char* item : {"機械加工", "組立作業", "検査"}) {
    // Items are stacked from the top at 0, itemHeight and 2 * itemHeight, which holds only while
    // the list is not scrolled.
    ExpectGlyphInk(*shot, Sjis(item), list->Font(), 1, row * itemHeight, list->Width(), item);
    ++row;
  }
  editor->CloseUp(false);
  Settle();
}

TEST_F(DBGridExEditorQtTest, LookupCellWithItsTitledListAndSpecialRow) {
  // Declared before orders so that it outlives the lookup field there, which points to it.
  TMemDataSet kinds(nullptr);
  kinds.FieldDefs()->Add("KID", ftInteger);
  kinds.FieldDefs()->Add("CD", ftString, 4);
  kinds.FieldDefs()->Add("NAME", ftString, 20);
  kinds.CreateDataSet();
  kinds.AppendRecord({Variant(10), Variant("M1"), Variant(Sjis("機械加工"))});
  kinds.AppendRecord({Variant(20), Variant("A2"), Variant(Sjis("組立作業"))});
  kinds.AppendRecord({Variant(30), Variant("K3"), Variant(Sjis("検査"))});
  TMemDataSet orders(nullptr);
  orders.FieldDefs()->Add("WORKER", ftString, 20);
  orders.FieldDefs()->Add("KID", ftInteger);
  for (int i = 0; i < orders.FieldDefs()->Count(); ++i) orders.FieldDefs()->Items(i)->CreateField(&orders);
  auto* kindName = new TStringField(&orders);
  kindName->SetFieldName("KIND");
  kindName->SetSize(20);
  // KIND stores nothing itself: the order's KID 30 is matched with KID 30 in kinds, and that
  // record's NAME, 検査, is shown.
  kindName->SetFieldKind(fkLookup);
  kindName->SetLookupDataSet(&kinds);
  kindName->SetKeyFields("KID");
  kindName->SetLookupKeyFields("KID");
  kindName->SetLookupResultField("NAME");
  kindName->SetDataSet(&orders);
  orders.CreateDataSet();
  // Two values for three fields, since KIND is derived from KID.
  orders.AppendRecord({Variant(Sjis("山田太郎")), Variant(30)});
  orders.First();
  TDataSource source(nullptr);
  source.SetDataSet(&orders);

  TDBGridEx* grid = GridOnForm(80, [](TDBGridEx* g) {
    TColumnEx* worker = g->Columns()->Add();
    worker->SetFieldName("WORKER");
    worker->SetWidth(120);
    TColumnEx* kind = g->Columns()->Add();
    kind->SetFieldName("KIND");
    kind->SetWidth(180);
    // Two fields make two list columns, CD as column 0 and NAME as column 1; the special row's
    // text is split at its semicolon in the same way.
    kind->SetLookupDisplayFields("CD;NAME");
    kind->SetDropDownShowTitles(true);
    kind->DropDownSpecRow()->SetCellsText(Sjis("--;指定なし"));
    // No record of kinds has key 0, so the special row's value cannot be mistaken for a listed
    // one.
    kind->DropDownSpecRow()->SetValue(Variant(0));
    kind->DropDownSpecRow()->SetVisible(true);
  });
  auto* editor = OpenEditor(grid, source);
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->EditStyle(), esLookupList);
  editor->DropDown();
  Settle();
  ASSERT_TRUE(editor->ListVisible());
  TPopupDataGridEx* list = editor->LookupGrid();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->Visible());
  ASSERT_TRUE(errors.empty()) << errors[0];

  const auto text = Snapshot(*editor);
  ExpectGlyphInk(*text, Sjis("検査"), editor->Font(), 1, 2, editor->Width() - editor->ButtonAreaWidth(), "editor");
  const auto shot = Snapshot(*list);
  WritePng(*Snapshot(*grid), "DBGridExEditorLookupQt.png");
  WritePng(*shot, "DBGridExEditorLookupListQt.png");
  std::ifstream png("DBGridExEditorLookupListQt.png", std::ios::binary);
  // A PNG file starts with a non-ASCII byte followed by the letters PNG, hence the offset of 1. If
  // the file could not be read, the zeroed buffer makes the comparison fail.
  char signature[4] = {};
  png.read(signature, 4);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
  // The origin of the list's client area inside its window (its frame).
  const TPoint client = list->ClientToScreen({0, 0});
  // CellRect counts from the client area but the snapshot from the window's corner; a client
  // origin at 101 in a window at 100 gives a shift of 1.
  const int32_t dx = client.X - list->Left();
  const int32_t dy = client.Y - list->Top();
  auto cell = [&](int col, int row) {
    const TRect r = list->CellRect(col, row);
    return Rect(r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy);
  };
  // Titles, the special row's cells and the rows not highlighted (the key's row is).
  const TRect codeTitle = cell(0, 0);
  ExpectGlyphInk(*shot, "CD", list->TitleFont(), codeTitle.Left + 1, codeTitle.Top + 2, codeTitle.Right, "title");
  const TRect nameTitle = cell(1, 0);
  ExpectGlyphInk(*shot, "NAME", list->TitleFont(), nameTitle.Left + 1, nameTitle.Top + 2, nameTitle.Right, "title");
  const TRect special = cell(1, list->SpecGridRow());
  ExpectGlyphInk(*shot, Sjis("指定なし"), list->Font(), special.Left + 1, special.Top + 2, special.Right, "special row");
  int row = list->FirstListRow();
  // The names follow the order in which kinds was filled, and 検査 is left out because KID 30 makes
  // its row the highlighted one.
  for (const char* name : {"機械加工", "組立作業"}) {
    const TRect r = cell(1, row++);
    ExpectGlyphInk(*shot, Sjis(name), list->Font(), r.Left + 1, r.Top + 2, r.Right, name);
  }
  editor->CloseUp(false);
  Settle();
  // Detached while both datasets still exist; at the end of the scope source goes first, then
  // orders, then kinds.
  source.SetDataSet(nullptr);
}

}  // namespace

int main(int argc, char** argv) { return RunControlsQtTests(argc, argv); }
