// A host holding one of each standard control, for the smoke tests that paint them all on a
// screen (headless here, and the real one where it is built).
#pragma once

#include <memory>
#include <string>

#include "platform/dataset/DataSource.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/Buttons.h"
#include "platform/gui/ComCtrls.h"
#include "platform/gui/DBCtrls.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/Mask.h"
#include "platform/gui/Menus.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/StdLabels.h"
#include "platform/gui/StdLists.h"
#include "platform/text/Cp932.h"

// The data the data-aware controls show.
struct TOneOfEachData {
  // Members are destroyed in reverse order, so the source goes before the data set it points to.
  // The caller has to keep the whole struct while the controls show its data.
  std::unique_ptr<TMemDataSet> DataSet;
  std::unique_ptr<TDataSource> Source;
  std::unique_ptr<TPopupMenu> Menu;
};

// Puts one control of each kind on parent (which owns them) and answers the data they use.
inline TOneOfEachData BuildOneOfEach(TWinControl* parent) {
  auto sjis = [](const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); };
  TOneOfEachData data;
  data.DataSet = std::make_unique<TMemDataSet>(nullptr);
  // The fields must be defined before CreateDataSet(), and their order is the order of the values
  // in AppendRecord.
  data.DataSet->FieldDefs()->Add("NAME", ftString, 20);
  data.DataSet->FieldDefs()->Add("LIVE", ftBoolean);
  data.DataSet->CreateDataSet();
  data.DataSet->AppendRecord({Variant(sjis("工事")), Variant(true)});
  // Makes the only record the current one, so the data-aware controls have a row to show.
  data.DataSet->First();
  data.Source = std::make_unique<TDataSource>(nullptr);
  data.Source->SetDataSet(data.DataSet.get());
  data.Menu = std::make_unique<TPopupMenu>(nullptr);
  auto* item = new TMenuItem(nullptr);
  item->SetCaption(sjis("削除"));
  data.Menu->Items().Add(item);

  auto place = [parent](TControl* c, int32_t l, int32_t t, int32_t w, int32_t h) {
    // The constructor argument makes parent the owner, and SetParent puts the control on it.
    // Bounds come first, so the control arrives with its final place and size.
    c->SetBounds(l, t, w, h);
    c->SetParent(parent);
  };
  // The rows below start at 8, 36, 104, 136, 160, 228 and 276, with the shape, image and static
  // text at 236 under the thin bevel line. A new control needs a gap between these to stay
  // visible.
  auto* label = new TLabel(parent);
  label->SetCaption(sjis(" 日付"));
  place(label, 8, 8, 60, 15);
  auto* edit = new TEdit(parent);
  edit->SetText(sjis("シメイ"));
  edit->SetPopupMenu(data.Menu.get());
  place(edit, 80, 8, 120, 20);
  auto* mask = new TMaskEdit(parent);
  mask->SetEditMask("9999/99/99;1; ");
  // Set after the mask, so that the date is laid out over its positions.
  mask->SetText("2024/05/06");
  place(mask, 210, 8, 100, 20);
  auto* memo = new TMemo(parent);
  memo->SetScrollBars(ssVertical);
  memo->Lines().Add("2005/05/17.....Ver4.09");
  memo->Lines().Add(sjis("  Daily   : 工事別情報閲覧にボタン名を変更する"));
  place(memo, 8, 36, 200, 60);
  auto* list = new TListBox(parent);
  for (const char* s : {"one", "two", "three"}) list->Items().Add(s);
  // Selects "two"; the rows have to be there before an index can point at one.
  list->SetItemIndex(1);
  place(list, 216, 36, 100, 60);
  auto* combo = new TComboBox(parent);
  combo->SetStyle(csDropDownList);
  for (const char* s : {"=", ">=", "<="}) combo->Items().Add(s);
  // Shows "=", as a drop-down list can only display one of its own items.
  combo->SetItemIndex(0);
  place(combo, 324, 36, 60, 20);
  auto* button = new TButton(parent);
  button->SetCaption(sjis("入力内容の確定"));
  button->SetDefault(true);
  place(button, 8, 104, 170, 25);
  auto* bitBtn = new TBitBtn(parent);
  bitBtn->SetKind(bkCancel);
  place(bitBtn, 186, 104, 75, 25);
  auto* speed = new TSpeedButton(parent);
  speed->SetCaption("7");
  speed->SetFlat(true);
  place(speed, 268, 104, 27, 22);
  auto* check = new TCheckBox(parent);
  check->SetCaption(sjis("現行工事"));
  check->SetChecked(true);
  place(check, 8, 136, 100, 17);
  auto* radio = new TRadioButton(parent);
  radio->SetCaption("radio");
  radio->SetChecked(true);
  place(radio, 116, 136, 100, 17);
  auto* group = new TGroupBox(parent);
  group->SetCaption(sjis("クエリー操作"));
  place(group, 8, 160, 150, 60);
  auto* radios = new TRadioGroup(parent);
  radios->SetCaption(sjis("バックアップ先選択"));
  radios->Items().Add(sjis("ネットワーク"));
  radios->Items().Add(sjis("ローカルマシン"));
  radios->SetItemIndex(0);
  place(radios, 166, 160, 150, 60);
  auto* panel = new TPanel(parent);
  panel->SetCaption("panel");
  panel->SetBevelInner(bvLowered);
  place(panel, 8, 228, 150, 40);
  auto* bevel = new TBevel(parent);
  bevel->SetShape(bsTopLine);
  // Two pixels of height are enough, since only the top line is drawn.
  place(bevel, 166, 228, 150, 2);
  auto* shape = new TShape(parent);
  shape->SetShape(stEllipse);
  place(shape, 166, 236, 40, 30);
  auto* image = new TImage(parent);
  // No picture is loaded, so the bitmap is given a size here, a little smaller than its control of
  // 20 by 20.
  image->Picture().Bitmap().SetSize(16, 16);
  place(image, 216, 236, 20, 20);
  auto* staticText = new TStaticText(parent);
  staticText->SetBorderStyle(sbsSunken);
  staticText->SetCaption("00:00");
  place(staticText, 244, 236, 60, 18);
  auto* bar = new TScrollBar(parent);
  // Position 10 in a range of 0 to 100, so the thumb is near the left end but not at it.
  bar->SetParams(10, 0, 100);
  place(bar, 8, 276, 150, 16);
  auto* calendar = new TMonthCalendar(parent);
  calendar->SetDate(EncodeDate(2024, 5, 6));
  // Asks the calendar for the size it needs instead of fixing one. It starts at 104 and the
  // database check box below it at 276, so it has 172 pixels of height before the two overlap.
  const TSize calendarSize = calendar->GetMinSize();
  place(calendar, 324, 104, calendarSize.cx, calendarSize.cy);
  auto* nav = new TDBNavigator(parent);
  // Six buttons in 150 pixels leave 25 for each; showing more would narrow them.
  nav->SetVisibleButtons({nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbCancel});
  nav->SetDataSource(data.Source.get());
  place(nav, 166, 276, 150, 25);
  auto* dbCheck = new TDBCheckBox(parent);
  dbCheck->SetCaption(sjis("現行工事"));
  dbCheck->SetDataSource(data.Source.get());
  // LIVE is the boolean field defined above and is true in the current record, so the box shows as
  // checked.
  dbCheck->SetDataField("LIVE");
  place(dbCheck, 324, 276, 100, 17);
  // The objects live on the heap and only their owners move, so the pointers given to the controls
  // stay valid in the caller.
  return data;
}
