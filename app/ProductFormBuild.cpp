/*
 * Builds and places the controls several forms share, and asks the edit-state and delete questions
 * they put before acting. Each maker hands the owner to the constructor, sets the look and place,
 * and sets the parent last. Callers keep the returned pointer without deleting it, since the owner
 * holds the component. Bounds travel as a TRect made by Box and are turned back into width and
 * height at SetBounds.
 */
#include "app/ProductFormBuild.h"

#include "app/ProductFormTexts.h"
#include "app/WorkDailyTexts.h"
#include "controls/DBGridEx.h"
#include "platform/dataset/DataSet.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"

namespace formparts {

// Box(320, 10, 120, 25) gives {320, 10, 440, 35}; MakeButton subtracts again and sets a width of
// 120 and a height of 25.
TRect Box(int32_t left, int32_t top, int32_t width, int32_t height) {
  return TRect{left, top, left + width, top + height};
}

TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const char* caption, int32_t left, int32_t top) {
  auto* label = new TLabel(owner);
  label->SetCaption(caption);
  label->SetLeft(left);
  label->SetTop(top);
  label->SetParent(parent);
  return label;
}

TButton* MakeButton(TComponent* owner, TWinControl* parent, const char* caption, const TRect& bounds) {
  auto* button = new TButton(owner);
  button->SetCaption(caption);
  button->SetBounds(bounds.Left, bounds.Top, bounds.Right - bounds.Left, bounds.Bottom - bounds.Top);
  button->SetParent(parent);
  return button;
}

TPanel* MakePanel(TComponent* owner, TWinControl* parent, const TRect& bounds) {
  auto* panel = new TPanel(owner);
  panel->SetCaption("");
  panel->SetBounds(bounds.Left, bounds.Top, bounds.Right - bounds.Left, bounds.Bottom - bounds.Top);
  panel->SetParent(parent);
  return panel;
}

TStaticText* MakeSunkenText(TComponent* owner, TWinControl* parent, const char* caption, const TRect& bounds) {
  auto* text = new TStaticText(owner);
  // Must be off, or the control would shrink to its caption and lose the box given by bounds.
  text->SetAutoSize(false);
  text->SetBorderStyle(sbsSunken);
  text->SetAlignment(taRightJustify);
  text->SetCaption(caption);
  text->SetBounds(bounds.Left, bounds.Top, bounds.Right - bounds.Left, bounds.Bottom - bounds.Top);
  text->SetParent(parent);
  return text;
}

TDBGridEx* MakeResultGrid(TComponent* owner, TWinControl* parent, const TRect& bounds) {
  auto* grid = new TDBGridEx(owner);
  grid->SetBounds(bounds.Left, bounds.Top, bounds.Right - bounds.Left, bounds.Bottom - bounds.Top);
  grid->SetReadOnly(true);
  grid->SetFooterRowCount(1);
  grid->SetFooterColor(clCream);
  grid->FooterFont().SetStyle(TFontStyles{fsBold});
  // Set as a column default because columns are added later: TQueryForm clears and refills them on
  // each run.
  grid->ColumnDefValues()->Title()->SetAlignment(taCenter);
  grid->SetParent(parent);
  return grid;
}

std::string PositionText(TDataSet* dataSet) {
  // An empty list stands at no record: "0 / 0".
  const int recNo = dataSet->IsEmpty() ? 0 : dataSet->RecNo();
  return std::to_string(recNo) + " / " + std::to_string(dataSet->RecordCount());
}

// Any other state, a closed data set included, counts as not editing.
bool IsEditing(TDataSet* dataSet) { return dataSet->State() == dsInsert || dataSet->State() == dsEdit; }

// Only warns: the pending edit is neither posted nor cancelled, so the caller has to stop on
// false.
bool CheckNotEditing(TDataSet* dataSet) {
  if (!IsEditing(dataSet)) return true;
  MessageBox(kMsgEditing, kCapCaution, MB_OK | MB_ICONWARNING);
  return false;
}

// Esc and the box's close button also answer IDCANCEL, so they count as a no.
bool AskDeleteShown() {
  return MessageBox(kMsgDeleteShown, kCapConfirm, MB_OKCANCEL | MB_ICONINFORMATION) != IDCANCEL;
}

}  // namespace formparts
