// One form with each control showing Japanese text, painted by the Qt screen offscreen: every
// glyph cell of the texts leaves ink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "controls/CalculatorEx.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBDateTimeEditEx.h"
#include "platform/gui/Bitmaps.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Input.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/qt/QtScreen.h"
#include "platform/text/Cp932.h"
#include "controls/tests/qt/ControlsQtSupport.h"

namespace {

class ControlsQtTest : public ControlsQtFixture {
 protected:
  // Where a control's text band lies on the form's snapshot.
  static TRect TextBand(TWinControl* form, TCustomDBEditEx* e) {
    const TPoint origin = e->ClientToScreen({0, 0});
    const TPoint formOrigin = form->ClientToScreen({0, 0});
    const TRect r = e->EditRect();
    return OffsetRectBy(Rect(r.Left, 0, r.Right, e->ClientHeight()), origin.X - formOrigin.X, origin.Y - formOrigin.Y);
  }
};

TEST_F(ControlsQtTest, EachControlShowsJapaneseTextWithInkInEveryGlyph) {
  TForm* form = nullptr;
  app->CreateForm(form);
  form->SetBorderStyle(bsSingle);
  form->SetBounds(40, 30, 420, 260);
  form->Font().SetName(kMSGothic);
  form->Font().SetHeight(-14);

  // An edit with extra buttons and an image.
  TCustomImageList images(nullptr, 16, 16);
  TBitmap picture(16, 16);
  picture.Canvas().Brush().SetColor(clNavy);
  picture.Canvas().FillRect(Rect(0, 0, 16, 16));
  images.Add(picture, nullptr);
  auto* edit = new TDBEditEx(form);
  edit->SetName("ButtonsEdit");
  edit->SetParent(form);
  edit->SetBounds(10, 10, 240, 24);
  edit->EditButtons().Add()->SetVisible(true);
  edit->EditButtons().Items(0)->SetStyle(ebsEllipsisEx);
  edit->EditButtons().Add()->SetVisible(true);
  edit->EditButtons().Items(1)->SetStyle(ebsPlusEx);
  edit->EditImage().SetImages(&images);
  edit->EditImage().SetImageIndex(0);
  edit->EditImage().SetVisible(true);
  edit->SetText(Sjis("作業日報の入力"));
  // A flat edit.
  auto* flat = new TDBEditEx(form);
  flat->SetName("FlatEdit");
  flat->SetParent(form);
  flat->SetBounds(10, 44, 240, 24);
  flat->SetFlat(true);
  flat->SetText(Sjis("機械稼働時間"));
  // The date-time edit, its calendar dropped later.
  auto* date = new TDBDateTimeEditEx(form);
  date->SetName("DateEdit");
  date->SetParent(form);
  date->SetBounds(10, 78, 160, 24);
  date->SetValue(VarFromDateTime(EncodeDate(2026, 5, 20)));
  // An edit with an MRU list of Japanese texts.
  auto* mru = new TDBEditEx(form);
  mru->SetParent(form);
  mru->SetBounds(10, 112, 240, 24);
  mru->MRUList().SetActive(true);
  mru->MRUList().Items().Add(Sjis("工事番号"));
  mru->MRUList().Items().Add(Sjis("工場設備"));
  form->Show();
  Settle();
  ASSERT_TRUE(errors.empty()) << errors[0];

  const auto shot = Snapshot(*form);
  for (auto [e, text] : std::vector<std::pair<TCustomDBEditEx*, std::string>>{
           {edit, Sjis("作業日報の入力")}, {flat, Sjis("機械稼働時間")}, {date, "2026/05/20"}}) {
    const TRect band = TextBand(form, e);
    ExpectGlyphInk(*shot, text, e->Font(), band.Left + 1, band.Top + e->PosFromChar(0).Y, band.Right, e->Name().c_str());
  }
  // The image and the buttons leave their marks too.
  const TPoint editOrigin = edit->ClientToScreen({0, 0});
  const TPoint formOrigin = form->ClientToScreen({0, 0});
  const int32_t ex = editOrigin.X - formOrigin.X, ey = editOrigin.Y - formOrigin.Y;
  EXPECT_GT(Ink(*shot, Bounds(ex + 2, ey + 2, 16, 16)), 100) << "the image";
  for (int i = 1; i <= 2; ++i) {
    TEditButtonControlEx* b = edit->ButtonControl(i);
    ASSERT_NE(b, nullptr);
    EXPECT_GT(Ink(*shot, Bounds(ex + b->Left(), ey + b->Top(), b->Width(), b->Height())), 0) << "button " << i;
  }

  // The MRU list drops down while typing and shows its items whole.
  mru->SetFocus();
  InputText(Sjis("工"));
  Settle();
  ASSERT_NE(mru->MRUListBox(), nullptr);
  ASSERT_TRUE(mru->MRUList().DroppedDown());
  TMRUListboxEx* box = mru->MRUListBox();
  const auto list = Snapshot(*box);
  for (int i = 0; i < box->Count(); ++i) {
    const TRect row = box->ItemRect(i);
    ExpectGlyphInk(*list, box->Items().Get(i), box->Font(), row.Left, row.Top, row.Right, "MRU item");
  }
  mru->Perform(WM_KEYDOWN, VK_ESCAPE, 0);
  Settle();

  // The calendar under the date edit: its today line is Japanese.
  date->SetFocus();
  date->Perform(WM_SYSKEYDOWN, VK_DOWN, intptr_t{1} << 29);  // Alt+Down (the context bit says Alt)
  Settle();
  ASSERT_TRUE(date->CalendarShowing());
  const auto cal = Snapshot(*date->Calendar());
  EXPECT_GT(Ink(*cal, Rect(0, 0, cal->Width(), cal->Height())), 200);
  date->CloseUp(false);
  Settle();

  // The calculator drop-down with a number on its display.
  TPopupCalculatorEx calc(nullptr);
  calc.OpenWithValue(1234.5);
  calc.SetBounds(100, 100, calc.Width(), calc.Height());
  calc.SetVisible(true);
  Settle();
  const auto pad = Snapshot(calc);
  // The client area lies inside the drop-down's 3-D frame.
  const TPoint client = calc.ClientToScreen({0, 0});
  const int32_t fx = client.X - calc.Left(), fy = client.Y - calc.Top();
  EXPECT_EQ(fx, 2);
  TLabel* display = calc.TextBox();
  const TRect panel = calc.DisplayPanel()->BoundsRect();
  const TRect label = OffsetRectBy(display->BoundsRect(), panel.Left + fx, panel.Top + fy);
  EXPECT_GT(Ink(*pad, label), 20) << "the display";
  for (TSpeedButtonEx* b : calc.Buttons()) EXPECT_GT(Ink(*pad, OffsetRectBy(b->BoundsRect(), fx, fy)), 0) << b->Caption();
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
}

}  // namespace

int main(int argc, char** argv) { return RunControlsQtTests(argc, argv); }
