// The lookup combo box with its list dropped down, painted by the Qt screen offscreen: the
// combo's text, the titles, the special row and every list row leave ink in each glyph cell.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controls/DBLookupEx.h"
#include "controls/tests/qt/ControlsQtSupport.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/Forms.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/qt/QtScreen.h"

namespace {

// The machines list (ID, NAME titled "機械名") and a form in a Japanese font with a combo
// over it, on the Qt screen.
class LookupComboQtTest : public ControlsQtFixture {
 protected:
  TMemDataSet machines{nullptr};
  TDataSource source{nullptr};
  const std::vector<std::string> names = {Sjis("旋盤一号機"), Sjis("溶接機"), Sjis("機械稼働時間")};
  TForm* form = nullptr;
  TDBLookupComboboxEx* combo = nullptr;

  void SetUp() override {
    ControlsQtFixture::SetUp();
    machines.FieldDefs()->Add("ID", ftInteger);
    machines.FieldDefs()->Add("NAME", ftString, 20);
    machines.CreateDataSet();
    for (size_t i = 0; i < names.size(); ++i) machines.AppendRecord({Variant(static_cast<int>(i) + 1), Variant(names[i])});
    machines.First();
    machines.FieldByName("NAME")->SetDisplayLabel(Sjis("機械名"));
    source.SetDataSet(&machines);
    app->CreateForm(form);
    form->SetBorderStyle(bsSingle);
    form->SetBounds(40, 30, 360, 220);
    form->Font().SetName(kMSGothic);
    form->Font().SetHeight(-14);
    combo = new TDBLookupComboboxEx(form);
    combo->SetParent(form);
    combo->SetListSource(&source);
    combo->SetKeyField("ID");
  }
  void TearDown() override {
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
    ControlsQtFixture::TearDown();
  }
};

TEST_F(LookupComboQtTest, ThePopupShowsTitlesTheSpecialRowAndTheRowsInJapanese) {
  combo->SetBounds(10, 10, 220, 24);
  combo->SetListField("NAME");
  combo->DropDownBox().SetShowTitles(true);
  combo->DropDownBox().SetRows(static_cast<int>(names.size()));
  combo->DropDownBox().SpecRow().SetCellsText(Sjis("指定なし"));
  combo->DropDownBox().SpecRow().SetVisible(true);
  combo->DropDownBox().SpecRow().SetValue(Variant(0));
  combo->SetKeyValue(Variant(2));
  form->Show();
  Settle();
  ASSERT_EQ(combo->Text(), names[1]);

  combo->SetFocus();
  combo->DropDown();
  Settle();
  ASSERT_TRUE(combo->ListVisible());
  TPopupDataGridEx* grid = combo->PopupGrid();
  ASSERT_EQ(grid->RowCount(), static_cast<int>(names.size()));

  // The combo's own text.
  const auto edit = Snapshot(*combo);
  const TRect band = combo->EditRect();
  ExpectGlyphInk(*edit, names[1], combo->Font(), band.Left + 1, band.Top + combo->PosFromChar(0).Y, band.Right,
                 "combo text");
  // The pop-up: titles, the special row, then the list rows (the key's row is drawn in the
  // highlight colours, where the check above holds trivially; the others are black on white).
  const auto popup = Snapshot(*grid);
  const TPoint client = grid->ClientToScreen({0, 0});
  const int32_t fx = client.X - grid->Left(), fy = client.Y - grid->Top();
  std::vector<std::pair<int, std::string>> rows = {{0, Sjis("機械名")}, {1, Sjis("指定なし")}};
  for (int i = 0; i < static_cast<int>(names.size()); ++i) rows.emplace_back(grid->FirstListRow() + i, grid->CellText(0, i));
  for (const auto& [row, text] : rows) {
    ASSERT_FALSE(text.empty()) << row;
    const TRect cell = grid->CellRect(0, row);
    ExpectGlyphInk(*popup, text, grid->Font(), cell.Left + fx + 1, cell.Top + fy + 2, cell.Right + fx, text.c_str());
  }
  EXPECT_GT(Ink(*popup, Rect(0, 0, popup->Width(), popup->Height())), 200);
  combo->CloseUp(false);
  Settle();
}

// The pop-up's NAME title clicked with sort marking on: its marker is painted at the title's
// right end, the unmarked ID title has none, and the captions and rows keep their ink.
TEST_F(LookupComboQtTest, APopupTitleClickedShowsItsSortMarker) {
  combo->SetBounds(10, 10, 260, 24);
  combo->SetListField("ID;NAME");
  combo->SetListFieldIndex(1);
  combo->DropDownBox().SetShowTitles(true);
  auto options = combo->DropDownBox().Options();
  options.Include(dlgAutoSortMarkingEx);
  combo->DropDownBox().SetOptions(options);
  int sortChanges = 0;
  combo->OnDropDownBoxSortMarkingChanged() = [&](TObject*) { ++sortChanges; };
  combo->SetKeyValue(Variant(2));
  form->Show();
  Settle();
  combo->SetFocus();
  combo->DropDown();
  Settle();
  ASSERT_TRUE(combo->ListVisible());
  TPopupDataGridEx* grid = combo->PopupGrid();
  ASSERT_EQ(grid->Columns()->Count(), 2);

  const TRect nameTitle = grid->CellRect(1, 0);
  const int32_t cx = (nameTitle.Left + nameTitle.Right) / 2, cy = (nameTitle.Top + nameTitle.Bottom) / 2;
  SendMessage(grid->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(cx, cy));
  SendMessage(grid->Handle(), WM_LBUTTONUP, 0, MakeLParam(cx, cy));
  Settle();
  ASSERT_EQ(grid->Columns()->Items(1)->Title()->SortMarker(), smDownEx);
  EXPECT_EQ(sortChanges, 1);
  ASSERT_TRUE(combo->ListVisible()) << "a title click keeps the list down";

  const auto popup = Snapshot(*grid);
  WritePng(*popup, "DBLookupExSortMarkerQt.png");
  const TPoint client = grid->ClientToScreen({0, 0});
  const int32_t fx = client.X - grid->Left(), fy = client.Y - grid->Top();
  // The marker's room: the last 16 pixels inside the title's text area.
  const auto markerRoom = [&](const TRect& title) {
    return Rect(title.Right - 18 + fx, title.Top + 2 + fy, title.Right - 2 + fx, title.Bottom - 2 + fy);
  };
  EXPECT_GE(Ink(*popup, markerRoom(nameTitle)), 6) << "the marker";
  EXPECT_EQ(Ink(*popup, markerRoom(grid->CellRect(0, 0))), 0) << "no marker on ID";
  ExpectGlyphInk(*popup, Sjis("機械名"), grid->Font(), nameTitle.Left + fx + 1, nameTitle.Top + fy + 2,
                 nameTitle.Right - 18 + fx, "NAME caption beside its marker");
  for (int i = 0; i < static_cast<int>(names.size()); ++i) {
    const std::string text = grid->CellText(1, i);
    if (text == names[1]) continue;  // the key's row: highlight colours
    const TRect cell = grid->CellRect(1, grid->FirstListRow() + i);
    ExpectGlyphInk(*popup, text, grid->Font(), cell.Left + fx + 1, cell.Top + fy + 2, cell.Right + fx, text);
  }
  combo->CloseUp(false);
  Settle();
  EXPECT_EQ(combo->Text(), names[1]);
}

// A list name of the field's full display width in double-byte characters (ten in a field of
// twenty), in the proportional and the fixed Japanese font: the list fields' width and the
// fitted pop-up column leave room for all of it, and each of its glyphs is drawn; where the
// font's double-byte character is at most two digits wide, the width is the digit formula's.
class ExposedLookupCombo : public TDBLookupComboboxEx {
 public:
  using TDBLookupComboboxEx::TDBLookupComboboxEx;
  using TDBLookupComboboxEx::ListFieldsWidth;
};

TEST_F(LookupComboQtTest, AListNameOfTheFieldsFullWidthIsShownWhole) {
  const std::string longest = Sjis("駅前マンション新築棟");
  ASSERT_EQ(longest.size(), 20u);
  machines.AppendRecord({Variant(9), Variant(longest)});
  for (const char* face : {kMSPGothic, kMSGothic}) {
    SCOPED_TRACE(face);
    auto* wide = new ExposedLookupCombo(form);
    wide->SetParent(form);
    wide->Font().SetName(face);
    wide->Font().SetHeight(-14);
    wide->SetBounds(10, 40, 60, 24);
    wide->SetListSource(&source);
    wide->SetKeyField("ID");
    wide->SetListField("NAME");
    wide->DropDownBox().SetAutoFitColWidths(false);
    wide->DropDownBox().SetWidth(-1);
    wide->DropDownBox().SetRows(static_cast<int>(names.size()) + 1);
    wide->SetKeyValue(Variant(1));
    form->Show();
    Settle();
    const int32_t digit = wide->Canvas().TextWidth("0");
    const int32_t nameWidth = wide->Canvas().TextWidth(longest);
    EXPECT_GE(wide->ListFieldsWidth(), nameWidth + 4);
    if (wide->Canvas().TextWidth(Sjis("漢")) <= 2 * digit) {
      EXPECT_EQ(wide->ListFieldsWidth(), 20 * digit + 4) << "the digit formula";
    }

    wide->SetFocus();
    wide->DropDown();
    Settle();
    ASSERT_TRUE(wide->ListVisible());
    TPopupDataGridEx* grid = wide->PopupGrid();
    const TRect cell = grid->CellRect(0, grid->FirstListRow() + static_cast<int>(names.size()));
    ASSERT_EQ(grid->CellText(0, static_cast<int>(names.size())), longest);
    EXPECT_GE(cell.Right - cell.Left, nameWidth + 4);
    EXPECT_LE(cell.Right, grid->ClientWidth()) << "the fitted pop-up shows the whole column";
    const auto popup = Snapshot(*grid);
    if (face == kMSPGothic) WritePng(*popup, "DBLookupExFullWidthNameQt.png");
    const TPoint client = grid->ClientToScreen({0, 0});
    const int32_t fx = client.X - grid->Left(), fy = client.Y - grid->Top();
    ExpectGlyphInk(*popup, longest, grid->Font(), cell.Left + fx + 1, cell.Top + fy + 2, cell.Right + fx, "the longest name");
    wide->CloseUp(false);
    Settle();
    delete wide;
  }
}

}  // namespace

int main(int argc, char** argv) { return RunControlsQtTests(argc, argv); }
