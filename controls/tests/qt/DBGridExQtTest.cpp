// The data grid painted by the Qt screen offscreen: Japanese text, two-level and vertical
// titles, a frozen and a check-box column, a footer row with a sum, an average, a count and a
// fixed text, and a selected record. Every glyph cell leaves ink, and the picture is written
// as "DBGridExQt.png" beside the test for a person to look at; the grid with external scroll
// bars as "DBGridExExtScrollBarsQt.png"; a column title in a larger font drawn whole, to
// build/screenshots/grid-title-font.png.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "controls/DBGridEx.h"
#include "controls/tests/qt/ControlsQtSupport.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/Bitmaps.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Menus.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/Timer.h"
#include "platform/gui/ScrollBars.h"
#include "platform/gui/StdLists.h"
#include "platform/gui/qt/QtScreen.h"
#include "platform/text/Cp932.h"

namespace {

class DBGridExQtTest : public ControlsQtFixture {
 protected:
  // A form in a Japanese font with a grid at its top left, titles in the same font.
  TDBGridEx* GridOnForm(TForm*& form, int32_t formWidth, int32_t formHeight, int32_t gridWidth, int32_t gridHeight) {
    app->CreateForm(form);
    form->SetBorderStyle(bsSingle);
    form->SetBounds(40, 30, formWidth, formHeight);
    form->Font().SetName(kMSGothic);
    form->Font().SetHeight(-14);
    auto* grid = new TDBGridEx(form);
    grid->SetParent(form);
    grid->SetBounds(8, 8, gridWidth, gridHeight);
    grid->TitleFont().Assign(&form->Font());
    return grid;
  }
};

TEST_F(DBGridExQtTest, JapaneseGridWithTitlesFootersAndSelection) {
  TMemDataSet data(nullptr);
  data.FieldDefs()->Add("WORKER", ftString, 20);
  data.FieldDefs()->Add("JOB", ftString, 20);
  data.FieldDefs()->Add("MINUTES", ftInteger);
  data.FieldDefs()->Add("RATE", ftFloat);
  data.FieldDefs()->Add("DONE", ftBoolean);
  data.CreateDataSet();
  data.AppendRecord({Variant(Sjis("山田太郎")), Variant(Sjis("機械加工")), Variant(480), Variant(1.5), Variant(true)});
  data.AppendRecord({Variant(Sjis("鈴木花子")), Variant(Sjis("組立作業")), Variant(240), Variant(2.5), Variant(false)});
  data.AppendRecord({Variant(Sjis("佐藤一郎")), Variant(Sjis("検査")), Variant(60), Variant(3.5), Null()});
  data.First();
  TDataSource source(nullptr);
  source.SetDataSet(&data);

  TForm* form = nullptr;
  TDBGridEx* grid = GridOnForm(form, 560, 260, 540, 240);
  grid->FooterFont().Assign(&form->Font());
  grid->BeginLayout();
  struct Col {
    const char* field;
    const char* caption;
    int width;
  };
  for (const Col& c : {Col{"WORKER", "作業者", 110}, Col{"JOB", "作業|内容", 110}, Col{"MINUTES", "作業|時間", 80},
                       Col{"RATE", "係数", 70}, Col{"DONE", "完了", 40}}) {
    TColumnEx* column = grid->Columns()->Add();
    column->SetFieldName(c.field);
    column->Title()->SetCaption(Sjis(c.caption));
    column->SetWidth(c.width);
  }
  grid->Columns()->Items(4)->Title()->SetOrientation(tohVertical);
  grid->SetUseMultiTitle(true);
  grid->SetFrozenCols(1);
  grid->SetFooterRowCount(1);
  grid->SumList()->SetActive(true);
  grid->Columns()->Items(0)->Footer()->SetValueType(fvtStaticText);
  grid->Columns()->Items(0)->Footer()->SetValue(Sjis("合計"));
  grid->Columns()->Items(1)->Footer()->SetValueType(fvtCount);
  grid->Columns()->Items(2)->Footer()->SetValueType(fvtSum);
  grid->Columns()->Items(3)->Footer()->SetValueType(fvtAvg);
  TDBGridOptions options = grid->Options();
  options.Include(dgMultiSelect);
  options.Include(dgAlwaysShowSelection);
  grid->SetOptions(options);
  grid->EndLayout();
  grid->SetDataSource(&source);
  form->Show();
  Settle();
  data.Last();
  grid->SelectedRows()->SetCurrentRowSelected(true);
  data.First();
  Settle();
  ASSERT_TRUE(errors.empty()) << errors[0];

  const auto shot = Snapshot(*grid);
  WritePng(*shot, "DBGridExQt.png");
  std::ifstream png("DBGridExQt.png", std::ios::binary);
  char signature[4] = {};
  png.read(signature, 4);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");

  // The grid's client area starts inside its border.
  const TPoint client = grid->ClientToScreen({0, 0});
  const TPoint window = form->ClientToScreen({grid->Left(), grid->Top()});
  const TPoint offset{client.X - window.X, client.Y - window.Y};
  auto cell = [&](int col, int row) { return OffsetRectBy(grid->CellRect(col, row), offset.X, offset.Y); };
  // Data texts of the first record (not the selected one), a row that is not highlighted.
  const char* first[] = {"山田太郎", "機械加工", "480", "1.5"};
  for (int i = 0; i < 4; ++i) {
    const TRect r = cell(i + 1, 1);
    ExpectGlyphInk(*shot, Sjis(first[i]), grid->Font(), r.Left + 1, r.Top + 2, r.Right, first[i]);
  }
  // Titles: the leaf captions, the shared upper caption and the vertical one.
  const TRect worker = cell(1, 0);
  ExpectGlyphInk(*shot, Sjis("作業者"), grid->TitleFont(), worker.Left + 1, worker.Bottom - 2 - 16 - 6, worker.Right,
                 "title");
  const TRect job = cell(2, 0);
  const TRect minutes = cell(3, 0);
  EXPECT_GT(Ink(*shot, Rect(job.Left, job.Top, minutes.Right, job.Top + job.Height() / 2)), 20) << "upper caption";
  const TRect done = cell(5, 0);
  EXPECT_GT(Ink(*shot, done), 20) << "vertical title";
  // Check boxes in the check-box column.
  for (int row = 1; row <= 3; ++row) EXPECT_GT(Ink(*shot, cell(5, row)), 10) << "check box " << row;
  // The selected record (the third) is highlighted.
  const TRect selected = cell(2, 3);
  EXPECT_NE(shot->PixelRGB(selected.Right - 3, selected.Top + 2), ColorToRGB(clWindow));
  // The footer row at the bottom: the fixed text, the count, the sum and the average.
  const int32_t footerTop = offset.Y + grid->ClientHeight() - grid->DefaultRowHeight() - 1;
  const char* footers[] = {"合計", "3", "780", "2.5"};
  for (int i = 0; i < 4; ++i) {
    const TRect r = cell(i + 1, 0);
    ExpectGlyphInk(*shot, Sjis(footers[i]), grid->FooterFont(), r.Left + 1, footerTop + 2, r.Right, footers[i]);
  }
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
}

// The grid with external scroll bars beside it: the grid window shows no bar of its own, the
// bars show where the grid stands (the last columns and the middle of the records).
TEST_F(DBGridExQtTest, ExternalScrollBarsBesideTheGrid) {
  TMemDataSet data(nullptr);
  data.FieldDefs()->Add("WORKER", ftString, 20);
  data.FieldDefs()->Add("JOB", ftString, 20);
  data.FieldDefs()->Add("MINUTES", ftInteger);
  data.CreateDataSet();
  for (int i = 0; i < 40; ++i) {
    data.AppendRecord({Variant(Sjis(i % 2 ? "山田太郎" : "鈴木花子")), Variant(Sjis("機械加工")), Variant(i * 10)});
  }
  data.First();
  TDataSource source(nullptr);
  source.SetDataSet(&data);

  TForm* form = nullptr;
  TDBGridEx* grid = GridOnForm(form, 300, 240, 240, 180);
  grid->BeginLayout();
  for (const char* field : {"WORKER", "JOB", "MINUTES"}) {
    TColumnEx* column = grid->Columns()->Add();
    column->SetFieldName(field);
    column->SetWidth(110);
  }
  grid->EndLayout();
  auto* horz = new TScrollBar(form);
  horz->SetParent(form);
  horz->SetBounds(8, 190, 240, 17);
  auto* vert = new TScrollBar(form);
  vert->SetParent(form);
  vert->SetKind(sbVertical);
  vert->SetBounds(250, 8, 17, 180);
  grid->HorzScrollBar()->SetExtScrollBar(horz);
  grid->VertScrollBar()->SetExtScrollBar(vert);
  grid->SetDataSource(&source);
  form->Show();
  Settle();
  data.MoveBy(19);
  grid->Perform(WM_HSCROLL, SB_BOTTOM, 0);
  Settle();
  ASSERT_TRUE(errors.empty()) << errors[0];
  EXPECT_FALSE(IsScrollBarShowing(grid->Handle(), SB_HORZ));
  EXPECT_FALSE(IsScrollBarShowing(grid->Handle(), SB_VERT));
  EXPECT_EQ(horz->Position(), horz->Max());
  EXPECT_EQ(vert->Position(), 20);

  const auto shot = Snapshot(*form);
  WritePng(*shot, "DBGridExExtScrollBarsQt.png");
  const TPoint client = form->ClientToScreen({0, 0});
  const TRect frame = GetWindowRect(form->Handle());
  const TPoint offset{client.X - frame.Left, client.Y - frame.Top};
  // Each bar's arrows are inked, and its thumb stands where the grid is.
  for (TScrollBar* bar : {horz, vert}) {
    TScrollInfo si;
    si.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(bar->Handle(), SB_CTL, si));
    const TScrollBarLayout layout = LayoutScrollBar(bar->ClientRect(), bar->Kind() == sbVertical, si, 0);
    const int32_t dx = offset.X + bar->Left();
    const int32_t dy = offset.Y + bar->Top();
    EXPECT_GT(Ink(*shot, OffsetRectBy(layout.LineUp, dx, dy)), 3) << "arrow";
    EXPECT_GT(Ink(*shot, OffsetRectBy(layout.LineDown, dx, dy)), 3) << "arrow";
    ASSERT_FALSE(layout.Thumb.IsEmpty());
    if (bar == horz) {
      EXPECT_EQ(layout.Thumb.Right, layout.Track.Right) << "the last columns";
    } else {
      EXPECT_GT(layout.Thumb.Top, layout.Track.Top + layout.Track.Height() / 4) << "the middle records";
    }
  }
  // The current record's texts in the columns shown.
  const TPoint gridClient = grid->ClientToScreen({0, 0});
  const TPoint gridAt{gridClient.X - frame.Left, gridClient.Y - frame.Top};
  const int row = grid->Row();
  const TRect minutes = OffsetRectBy(grid->CellRect(grid->ColCount() - 1, row), gridAt.X, gridAt.Y);
  ExpectGlyphInk(*shot, "190", grid->Font(), minutes.Left + 1, minutes.Top + 2, minutes.Right, "minutes");
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
}

// A right click over a column with its own menu: that menu shows at the point, in Japanese.
// The menu runs its own loop; a timer takes the picture of its window and closes it.
TEST_F(DBGridExQtTest, ColumnPopupMenuOverTheGrid) {
  TMemDataSet data(nullptr);
  data.FieldDefs()->Add("WORKER", ftString, 20);
  data.CreateDataSet();
  data.AppendRecord({Variant(Sjis("山田太郎"))});
  data.First();
  TDataSource source(nullptr);
  source.SetDataSet(&data);
  TForm* form = nullptr;
  TDBGridEx* grid = GridOnForm(form, 300, 200, 280, 180);
  grid->Columns()->Add()->SetFieldName("WORKER");
  TPopupMenu menu(nullptr);
  const char* captions[] = {"コピー", "貼り付け"};
  for (const char* caption : captions) {
    auto* item = new TMenuItem(nullptr);
    item->SetCaption(Sjis(caption));
    menu.Items().Add(item);
  }
  grid->Columns()->Items(0)->SetPopupMenu(&menu);
  grid->SetDataSource(&source);
  form->Show();
  Settle();

  std::unique_ptr<TBitmap> shot;
  TTimer timer(nullptr);
  timer.SetInterval(50);
  int ticks = 0;
  timer.SetOnTimer([&](TObject*) {
    const TPoint at = menu.PopupPoint();
    if (TWinControl* window = FindControl(WindowFromPoint({at.X + 4, at.Y + 4}))) {
      if (!shot && window != grid) shot = Snapshot(*window);
    }
    // Closed once pictured, and in any case before long.
    if (shot || ++ticks > 40) PostMessage(grid->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
  });
  const TRect cell = grid->CellRect(1, 1);
  grid->Perform(WM_RBUTTONUP, 0, MakeLParam(cell.Left + 10, cell.Top + 5));
  timer.SetEnabled(false);
  EXPECT_EQ(menu.PopupComponent(), grid);
  EXPECT_EQ(menu.PopupPoint(), grid->ClientToScreen({cell.Left + 10, cell.Top + 5}));
  ASSERT_TRUE(shot) << "the menu's window was not found under its point";
  WritePng(*shot, "DBGridExColumnMenuQt.png");
  for (int i = 0; i < 2; ++i) {
    const TRect r = menu.ItemRect(i);
    EXPECT_GT(Ink(*shot, r), 10) << captions[i];
  }
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
}

// A column title in a larger font than the grid's titles: the title row is as high as that
// font needs, so the caption is drawn whole; the grid is written to
// build/screenshots/grid-title-font.png.
TEST_F(DBGridExQtTest, ALargerColumnTitleFontIsDrawnWhole) {
  TMemDataSet data(nullptr);
  data.FieldDefs()->Add("WORKER", ftString, 20);
  data.FieldDefs()->Add("JOB", ftString, 20);
  data.CreateDataSet();
  data.AppendRecord({Variant(Sjis("山田太郎")), Variant(Sjis("機械加工"))});
  data.First();
  TDataSource source(nullptr);
  source.SetDataSet(&data);

  TForm* form = nullptr;
  TDBGridEx* grid = GridOnForm(form, 300, 140, 280, 120);
  grid->BeginLayout();
  for (const char* field : {"WORKER", "JOB"}) {
    TColumnEx* column = grid->Columns()->Add();
    column->SetFieldName(field);
    column->SetWidth(120);
  }
  grid->Columns()->Items(0)->Title()->SetCaption(Sjis("作業者"));
  TColumnTitleEx* large = grid->Columns()->Items(1)->Title();
  large->SetCaption(Sjis("工事名"));
  large->Font().Assign(&grid->TitleFont());
  large->Font().SetHeight(-26);
  grid->EndLayout();
  grid->SetDataSource(&source);
  form->Show();
  Settle();
  ASSERT_TRUE(errors.empty()) << errors[0];

  const auto shot = Snapshot(*grid);
  const std::string folder = CONTROLS_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  WritePng(*shot, folder + "/grid-title-font.png");
  const TPoint client = grid->ClientToScreen({0, 0});
  const TPoint window = form->ClientToScreen({grid->Left(), grid->Top()});
  const TRect title = OffsetRectBy(grid->CellRect(2, 0), client.X - window.X, client.Y - window.Y);
  // The caption's ink in the cell (inside its edges) is all of the caption's ink when drawn
  // alone in that font: nothing of it is cut at the bottom.
  TBitmap alone(title.Width(), 60);
  alone.Canvas().Brush().SetColor(clWhite);
  alone.Canvas().FillRect(Rect(0, 0, alone.Width(), alone.Height()));
  alone.Canvas().Font().Assign(&large->Font());
  alone.Canvas().TextOut(0, 0, large->Caption());
  const int whole = Ink(alone, Rect(0, 0, alone.Width(), alone.Height()));
  ASSERT_GT(whole, 100);
  const int drawn = Ink(*shot, Rect(title.Left + 1, title.Top + 1, title.Right - 3, title.Bottom - 3));
  EXPECT_GE(drawn, whole * 95 / 100) << "drawn " << drawn << " of " << whole;
  EXPECT_GE(title.Height(), alone.Canvas().TextHeight("Wg"));
}

}  // namespace

int main(int argc, char** argv) { return RunControlsQtTests(argc, argv); }
