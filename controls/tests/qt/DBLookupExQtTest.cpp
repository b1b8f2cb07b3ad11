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

TEST(LookupComboQtTest, ThePopupShowsTitlesTheSpecialRowAndTheRowsInJapanese) {
  TQtScreen screen{g_argc, g_argv};
  auto app = std::make_unique<TApplication>(nullptr);
  std::vector<std::string> errors;
  app->OnException = [&](TObject*, const std::exception& e) { errors.push_back(e.what()); };
  const auto settle = [] {
    for (int i = 0; i < 10; ++i) ProcessMessages();
  };

  TMemDataSet machines(nullptr);
  machines.FieldDefs()->Add("ID", ftInteger);
  machines.FieldDefs()->Add("NAME", ftString, 20);
  machines.CreateDataSet();
  const std::vector<std::string> names = {Sjis("旋盤一号機"), Sjis("溶接機"), Sjis("機械稼働時間")};
  for (size_t i = 0; i < names.size(); ++i) machines.AppendRecord({Variant(static_cast<int>(i) + 1), Variant(names[i])});
  machines.First();
  machines.FieldByName("NAME")->SetDisplayLabel(Sjis("機械名"));
  TDataSource source(nullptr);
  source.SetDataSet(&machines);

  TForm* form = nullptr;
  app->CreateForm(form);
  form->SetBorderStyle(bsSingle);
  form->SetBounds(40, 30, 360, 220);
  form->Font().SetName(kMSGothic);
  form->Font().SetHeight(-14);
  auto* combo = new TDBLookupComboboxEx(form);
  combo->SetParent(form);
  combo->SetBounds(10, 10, 220, 24);
  combo->SetListSource(&source);
  combo->SetKeyField("ID");
  combo->SetListField("NAME");
  combo->DropDownBox().SetShowTitles(true);
  combo->DropDownBox().SetRows(static_cast<int>(names.size()));
  combo->DropDownBox().SpecRow().SetCellsText(Sjis("指定なし"));
  combo->DropDownBox().SpecRow().SetVisible(true);
  combo->DropDownBox().SpecRow().SetValue(Variant(0));
  combo->SetKeyValue(Variant(2));
  form->Show();
  settle();
  ASSERT_EQ(combo->Text(), names[1]);

  combo->SetFocus();
  combo->DropDown();
  settle();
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
  settle();
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
  app.reset();
}

}  // namespace

int main(int argc, char** argv) { return RunControlsQtTests(argc, argv); }
