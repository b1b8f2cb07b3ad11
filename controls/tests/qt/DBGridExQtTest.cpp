// The data grid painted by the Qt screen offscreen: Japanese text, two-level and vertical
// titles, a frozen and a check-box column, a footer row with a sum, an average, a count and a
// fixed text, and a selected record. Every glyph cell leaves ink, and the picture is written
// as "DBGridExQt.png" beside the test for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "controls/DBGridEx.h"
#include "controls/tests/qt/ControlsQtSupport.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/Bitmaps.h"
#include "platform/gui/Forms.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/qt/QtScreen.h"
#include "platform/text/Cp932.h"

namespace {

using DBGridExQtTest = ControlsQtFixture;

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
  app->CreateForm(form);
  form->SetBorderStyle(bsSingle);
  form->SetBounds(40, 30, 560, 260);
  form->Font().SetName(kMSGothic);
  form->Font().SetHeight(-14);
  auto* grid = new TDBGridEx(form);
  grid->SetParent(form);
  grid->SetBounds(8, 8, 540, 240);
  grid->TitleFont().Assign(&form->Font());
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

}  // namespace

int main(int argc, char** argv) { return RunControlsQtTests(argc, argv); }
