/*
 * Ties controls to a data set through data links, so that they follow the current record and write
 * changes back. TFieldDataLink turns the link's notifications into events and tracks whether the
 * control has an unsaved change. The check box maps the field's value to its state on OnDataChange
 * and writes it back on OnUpdateData, after Toggle has obtained edit state. The navigator enables
 * its buttons from the data set's position and editing state, and BtnClick turns a press into the
 * matching data-set call. Both controls drop their data source when it is removed.
 */
#include "platform/gui/DBCtrls.h"

#include <algorithm>

#include "platform/dataset/DBCommon.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/Field.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/text/Cp932.h"

namespace {

// Whether text is one of the ';'-separated values (letter case ignored).
bool ValueMatch(const std::string& list, const std::string& text) {
  std::string wanted = text;
  mbcs::UpperAscii(wanted);
  size_t start = 0;
  // The test is <= so that an empty last item is compared too: an empty list matches an empty
  // text. For "Yes;Y" and "y" the items are "YES" at 0 and "Y" at 4, which matches.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    mbcs::UpperAscii(item);
    if (item == wanted) return true;
    start = end + 1;
  }
  return false;
}

// Without a ';' find gives npos, and substr then takes the whole list.
std::string FirstValue(const std::string& list) { return list.substr(0, list.find(';')); }

}  // namespace

// --- TFieldDataLink ---

void TFieldDataLink::SetFieldName(const std::string& value) {
  if (fieldName_ == value) return;
  // The name is kept even while the link is inactive; ActiveChanged looks it up once the data set
  // opens.
  fieldName_ = value;
  UpdateField();
}

void TFieldDataLink::UpdateField() {
  TField* field = nullptr;
  // The lookup sits last in the condition, so it runs just for an active link with a name. In the
  // other cases field stays null and the control is unbound without an error.
  const bool missing = Active() && !fieldName_.empty() && !(field = DataSet()->FindField(fieldName_));
  if (field != field_) {
    field_ = field;
    // Editing is worked out first, because CanModify depends on the field just bound. The null
    // field passed to RecordChanged then makes the control show the new value.
    EditingChanged();
    RecordChanged(nullptr);
  }
  // Unbound first, so the control shows no field while the error is reported.
  if (missing) DatabaseErrorFmt(SFieldNotFound, {fieldName_}, control_);
}

bool TFieldDataLink::CanModify() const { return !ReadOnly() && field_ && field_->CanModify(); }

void TFieldDataLink::SetEditing(bool value) {
  if (editing_ == value) return;
  editing_ = value;
  // Entering or leaving edit state starts with no pending change, so a control must call Modified
  // after Edit, not before.
  modified_ = false;
  if (OnEditingChange) OnEditingChange(this);
}

bool TFieldDataLink::Edit() {
  if (CanModify()) TDataLink::Edit();
  // editing_ changes through EditingChanged, not here. The answer is therefore false for a
  // read-only link or field, and also when the data set did not reach edit state.
  return editing_;
}

void TFieldDataLink::Reset() { RecordChanged(nullptr); }

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange(this);
}

// A data set in edit state still counts as not editing for a field that cannot be changed.
void TFieldDataLink::EditingChanged() { SetEditing(TDataLink::Editing() && CanModify()); }

// Takes the focus request if it is for this link's field and the control can have the focus.
// Setting the caller's pointer to null marks the request as served.
void TFieldDataLink::FocusControl(TField** field) {
  if (!field || !*field || *field != field_ || !control_ || !control_->CanFocus()) return;
  *field = nullptr;
  control_->SetFocus();
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* field) {
  // A null field stands for the whole record; a change of some other field is ignored.
  if (field && field != field_) return;
  if (OnDataChange) OnDataChange(this);
  // Cleared after the handler, so a Modified call made while the control shows the new value
  // leaves no pending change.
  modified_ = false;
}

void TFieldDataLink::UpdateData() {
  if (!modified_) return;
  // If the handler throws, the next line is skipped and the change stays pending, so a later
  // update tries it again.
  if (field_ && OnUpdateData) OnUpdateData(this);
  modified_ = false;
}

// --- The navigator's texts ---

const char* NavigatorHint(TNavigateBtn button) {
  switch (button) {
    case nbFirst: return "\x90\xE6\x93\xAA\x83\x8C\x83R\x81[\x83h";                       // 先頭レコード
    case nbPrior: return "\x91O\x82\xCC\x83\x8C\x83R\x81[\x83h";                          // 前のレコード
    case nbNext: return "\x8E\x9F\x82\xCC\x83\x8C\x83R\x81[\x83h";                        // 次のレコード
    case nbLast: return "\x8D\xC5\x8FI\x83\x8C\x83R\x81[\x83h";                           // 最終レコード
    case nbInsert: return "\x83\x8C\x83R\x81[\x83h\x82\xCC\x91}\x93\xFC";                 // レコードの挿入
    case nbDelete: return "\x83\x8C\x83R\x81[\x83h\x82\xCC\x8D\xED\x8F\x9C";              // レコードの削除
    case nbEdit: return "\x83\x8C\x83R\x81[\x83h\x82\xCC\x95\xD2\x8FW";                   // レコードの編集
    case nbPost: return "\x95\xD2\x8FW\x82\xCC\x8Am\x92\xE8";                             // 編集の確定
    case nbCancel: return "\x95\xD2\x8FW\x82\xCC\x83L\x83\x83\x83\x93\x83Z\x83\x8B";      // 編集のキャンセル
    // The second byte is written \x66 rather than f: a hex escape takes in each hex digit that
    // follows, so "\x83f" would be read as a single escape.
    case nbRefresh: return "\x83\x66\x81[\x83^\x82\xCC\x8D\xC4\x95\x5C\x8E\xA6";          // データの再表示
  }
  return "";
}

// --- TNavButton ---

TNavButton::TNavButton(TDBNavigator& navigator, TNavigateBtn index) : TSpeedButton(nullptr), navigator_(navigator), index_(index) {
  SetParentShowHint(true);
}

void TNavButton::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TSpeedButton::MouseDown(button, shift, x, y);
  // A press moves the navigator's keyboard focus to the button.
  if (button == mbLeft && Enabled()) {
    // Set before SetFocus, because WMSetFocus repaints the button that focused_ names.
    navigator_.focused_ = index_;
    if (navigator_.TabStop() && navigator_.CanFocus() && !navigator_.Focused()) navigator_.SetFocus();
    navigator_.Invalidate();
  }
}

void TNavButton::Paint() {
  TSpeedButton::Paint();
  TCanvas& c = Canvas();
  const bool down = State() == bsDown || State() == bsExclusive;
  // The symbols are drawn around this centre, which moves one pixel right and down while the
  // button is pressed.
  const int32_t cx = Width() / 2 + (down ? 1 : 0);
  const int32_t cy = Height() / 2 + (down ? 1 : 0);
  const TColor ink = Enabled() ? clBtnText : clBtnShadow;
  c.Pen().SetColor(ink);
  c.Pen().SetWidth(1);
  c.Brush().SetStyle(bsSolid);
  c.Brush().SetColor(ink);
  auto left = [&](int32_t x) { c.Polygon({{x, cy}, {x + 4, cy - 4}, {x + 4, cy + 4}}); };
  auto right = [&](int32_t x) { c.Polygon({{x + 4, cy}, {x, cy - 4}, {x, cy + 4}}); };
  switch (index_) {
    case nbFirst:
      // In a raised button 24 wide and 25 high, cx and cy are 12: the bar spans x 8 to 10, and the
      // triangle runs from its tip at 11 to its base at 15.
      c.FillRect(Rect(cx - 4, cy - 4, cx - 2, cy + 5));
      left(cx - 1);
      break;
    case nbPrior: left(cx - 2); break;
    case nbNext: right(cx - 2); break;
    case nbLast:
      right(cx - 3);
      c.FillRect(Rect(cx + 2, cy - 4, cx + 4, cy + 5));
      break;
    case nbInsert:
      c.FillRect(Rect(cx - 4, cy - 1, cx + 5, cy + 1));
      c.FillRect(Rect(cx - 1, cy - 4, cx + 1, cy + 5));
      break;
    case nbDelete: c.FillRect(Rect(cx - 4, cy - 1, cx + 5, cy + 1)); break;
    case nbEdit: c.Polygon({{cx, cy - 4}, {cx - 4, cy + 3}, {cx + 4, cy + 3}}); break;
    case nbPost: c.Polyline({{cx - 4, cy}, {cx - 1, cy + 3}, {cx + 5, cy - 4}}); break;
    case nbCancel:
      c.MoveTo(cx - 4, cy - 4);
      c.LineTo(cx + 5, cy + 5);
      c.MoveTo(cx + 4, cy - 4);
      c.LineTo(cx - 5, cy + 5);
      break;
    case nbRefresh:
      // A clear brush keeps the ellipse a ring; the arrowhead on it needs the solid style back.
      c.Brush().SetStyle(bsClear);
      c.Ellipse(cx - 4, cy - 4, cx + 5, cy + 5);
      c.Brush().SetStyle(bsSolid);
      c.Polygon({{cx + 2, cy - 6}, {cx + 6, cy - 4}, {cx + 2, cy - 1}});
      break;
  }
  if (navigator_.Focused() && navigator_.FocusedButton() == index_) c.DrawFocusRect(InflateRectBy(ClientRect(), -3, -3));
}

// --- TDBNavigator ---

TDBNavigator::TDBNavigator(TComponent* owner) : TCustomPanel(owner), link_(*this) {
  SetControlStyle(ControlStyle() - TControlStyle{csAcceptsControls, csSetCaption} + TControlStyle{csOpaque});
  SetBevelOuter(bvNone);
  SetBounds(0, 0, 241, 25);
  // The buttons are made in enum order, so a TNavigateBtn value is also the index into buttons_. A
  // new enum value needs kNavButtonCount and the default of visible_ changed with it.
  for (int i = 0; i < kNavButtonCount; ++i) {
    auto* button = new TNavButton(*this, static_cast<TNavigateBtn>(i));
    button->SetParent(this);
    button->OnClick = [this, i](TObject*) { BtnClick(static_cast<TNavigateBtn>(i)); };
    buttons_[i] = button;
  }
  UpdateHints();
  // Hooked up after the buttons exist, since UpdateHints goes through the whole array.
  hints_.OnChange = [this](TObject*) { UpdateHints(); };
  LayoutButtons();
  ActiveChanged();
}

TDBNavigator::~TDBNavigator() {
  // The hint list and the link both call back into the navigator, so they are disconnected while
  // its buttons are still there.
  hints_.OnChange = nullptr;
  link_.SetDataSource(nullptr);
}

void TDBNavigator::SetDataSource(TDataSource* value) {
  // Must come before the link changes: DataSource() reads the link, and afterwards the old source
  // could no longer be reached here.
  if (DataSource()) DataSource()->RemoveFreeNotification(this);
  link_.SetDataSource(value);
  if (value) value->FreeNotification(this);
  ActiveChanged();
}

void TDBNavigator::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component == DataSource()) {
    // The source is going away, so the link lets go of it and the buttons are disabled.
    link_.SetDataSource(nullptr);
    ActiveChanged();
  }
  TCustomPanel::Notification(component, operation);
}

void TDBNavigator::SetVisibleButtons(TNavButtonSet value) {
  visible_ = value;
  // When the focused button gets hidden, the focus goes to the first visible one in enum order.
  // With an empty set focused_ keeps its value, which is why Space also checks visibility.
  if (!visible_.Contains(focused_)) {
    for (int i = 0; i < kNavButtonCount; ++i) {
      if (visible_.Contains(static_cast<TNavigateBtn>(i))) {
        focused_ = static_cast<TNavigateBtn>(i);
        break;
      }
    }
  }
  LayoutButtons();
  Invalidate();
}

void TDBNavigator::SetFlat(bool value) {
  if (flat_ == value) return;
  flat_ = value;
  for (TNavButton* b : buttons_) b->SetFlat(value);
}

void TDBNavigator::UpdateHints() {
  for (int i = 0; i < kNavButtonCount; ++i) {
    // The list may be shorter than the row of buttons; a missing or empty line falls back to
    // NavigatorHint.
    const std::string own = i < hints_.Count() ? hints_[i] : std::string();
    buttons_[i]->SetHint(own.empty() ? NavigatorHint(static_cast<TNavigateBtn>(i)) : own);
  }
}

void TDBNavigator::LayoutButtons() {
  int count = 0;
  for (int i = 0; i < kNavButtonCount; ++i) count += visible_.Contains(static_cast<TNavigateBtn>(i)) ? 1 : 0;
  const TRect client = ClientRect();
  // The pixels left over by the division go one each to the first buttons, so the row fills the
  // width. A client 241 wide with ten buttons gives 24 and remainder 1: the first is 25 wide, the
  // others 24.
  const int32_t width = count > 0 ? client.Width() / count : 0;
  int32_t remainder = count > 0 ? client.Width() % count : 0;
  int32_t x = 0;
  for (int i = 0; i < kNavButtonCount; ++i) {
    TNavButton* b = buttons_[i];
    if (!visible_.Contains(static_cast<TNavigateBtn>(i))) {
      b->SetVisible(false);
      continue;
    }
    int32_t w = width;
    if (remainder > 0) {
      ++w;
      --remainder;
    }
    b->SetBounds(x, 0, w, client.Height());
    b->SetVisible(true);
    x += w;
  }
}

void TDBNavigator::WMSize(TWMSize& message) {
  TCustomPanel::WMSize(message);
  LayoutButtons();
}

void TDBNavigator::DataChanged() {
  TDataSet* ds = link_.DataSet();
  const bool active = Enabled() && link_.Active() && ds;
  const bool up = active && !ds->Bof();
  const bool down = active && !ds->Eof();
  buttons_[nbFirst]->SetEnabled(up);
  buttons_[nbPrior]->SetEnabled(up);
  buttons_[nbNext]->SetEnabled(down);
  buttons_[nbLast]->SetEnabled(down);
  // Bof and Eof together mean an empty data set, which has nothing to delete.
  buttons_[nbDelete]->SetEnabled(active && ds->CanModify() && !(ds->Bof() && ds->Eof()));
}

void TDBNavigator::EditingChanged() {
  TDataSet* ds = link_.DataSet();
  const bool active = Enabled() && link_.Active() && ds;
  const bool canModify = active && ds->CanModify();
  buttons_[nbInsert]->SetEnabled(canModify);
  // Edit is offered outside edit state, Post and Cancel within it; Refresh waits until the edit
  // has ended.
  buttons_[nbEdit]->SetEnabled(canModify && !link_.Editing());
  buttons_[nbPost]->SetEnabled(canModify && link_.Editing());
  buttons_[nbCancel]->SetEnabled(canModify && link_.Editing());
  buttons_[nbRefresh]->SetEnabled(active && !link_.Editing());
}

void TDBNavigator::ActiveChanged() {
  if (!(Enabled() && link_.Active())) {
    for (TNavButton* b : buttons_) b->SetEnabled(false);
    return;
  }
  // Between them the two calls set the ten buttons, five each, so none keeps the state it had
  // while the navigator was inactive.
  DataChanged();
  EditingChanged();
}

void TDBNavigator::CMEnabledChanged(TMessage& message) {
  TCustomPanel::CMEnabledChanged(message);
  ActiveChanged();
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
  TDataSource* source = DataSource();
  // Without an active data set the operation and BeforeAction are skipped, but OnClick below is
  // still raised. An exception from BeforeAction or from the operation leaves the method before
  // OnClick.
  if (source && source->State() != dsInactive && source->DataSet()) {
    if (!ComponentState().Contains(csDesigning) && BeforeAction) BeforeAction(this, button);
    TDataSet* ds = source->DataSet();
    switch (button) {
      case nbPrior: ds->Prior(); break;
      case nbNext: ds->Next(); break;
      case nbFirst: ds->First(); break;
      case nbLast: ds->Last(); break;
      case nbInsert: ds->Insert(); break;
      case nbEdit: ds->Edit(); break;
      case nbCancel: ds->Cancel(); break;
      case nbPost: ds->Post(); break;
      case nbRefresh: ds->Refresh(); break;
      case nbDelete: {
        const HWND owner = HandleAllocated() ? GetTopLevelWindow(Handle()) : 0;
        // With confirmDelete_ off the box is not shown at all; otherwise an answer other than
        // Cancel deletes the record.
        if (!confirmDelete_ || ScreenDevice().MessageBox(owner, SDeleteRecordQuestion, SConfirmCaption, MB_OKCANCEL | MB_ICONQUESTION) != IDCANCEL) {
          ds->Delete();
        }
        break;
      }
    }
  }
  if (!ComponentState().Contains(csDesigning) && OnClick) OnClick(this, button);
}

void TDBNavigator::KeyDown(uint16_t& key, TShiftState shift) {
  TCustomPanel::KeyDown(key, shift);
  // A key of 0 was used up by the inherited handling, and keys with a modifier are left alone.
  if (key == 0 || !shift.Empty()) return;
  auto step = [this](int dir) {
    int i = focused_;
    for (int k = 0; k < kNavButtonCount; ++k) {
      // Adding the count keeps the index positive: from 0 to the left, (0 - 1 + 10) % 10 is 9.
      // Hidden buttons are passed over, and the loop ends after one round when none is visible.
      i = (i + dir + kNavButtonCount) % kNavButtonCount;
      if (visible_.Contains(static_cast<TNavigateBtn>(i))) {
        focused_ = static_cast<TNavigateBtn>(i);
        Invalidate();
        for (TNavButton* b : buttons_) b->Invalidate();
        return;
      }
    }
  };
  switch (key) {
    case VK_RIGHT: step(1); break;
    case VK_LEFT: step(-1); break;
    case VK_SPACE:
      if (buttons_[focused_]->Enabled() && visible_.Contains(focused_)) buttons_[focused_]->Click();
      break;
    default: break;
  }
}

// Asks for the arrow keys, which dialog navigation would otherwise use to move between controls
// before KeyDown saw them.
void TDBNavigator::WMGetDlgCode(TWMGetDlgCode& message) { message.Result() = DLGC_WANTARROWS; }

void TDBNavigator::WMSetFocus(TWMSetFocus& message) {
  TCustomPanel::WMSetFocus(message);
  buttons_[focused_]->Invalidate();
}

void TDBNavigator::WMKillFocus(TWMKillFocus& message) {
  TCustomPanel::WMKillFocus(message);
  buttons_[focused_]->Invalidate();
}

// --- TDBCheckBox ---

TDBCheckBox::TDBCheckBox(TComponent* owner) : TCustomCheckBox(owner) {
  link_.SetControl(this);
  link_.OnDataChange = [this](TObject*) { DataChange(); };
  link_.OnUpdateData = [this](TObject*) { UpdateData(); };
  SetState(cbUnchecked);
}

TDBCheckBox::~TDBCheckBox() {
  // The callbacks go first, because detaching the source can make the link report a change to a
  // control that is being destroyed.
  link_.OnDataChange = nullptr;
  link_.OnUpdateData = nullptr;
  link_.SetDataSource(nullptr);
}

void TDBCheckBox::SetDataSource(TDataSource* value) {
  if (DataSource()) DataSource()->RemoveFreeNotification(this);
  link_.SetDataSource(value);
  if (value) value->FreeNotification(this);
}

void TDBCheckBox::SetDataField(const std::string& value) { link_.SetFieldName(value); }

void TDBCheckBox::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component == DataSource()) link_.SetDataSource(nullptr);
  TCustomCheckBox::Notification(component, operation);
}

void TDBCheckBox::SetValueChecked(const std::string& value) {
  valueChecked_ = value;
  // The same field text may map to another state under the new list, so the box is worked out
  // again.
  DataChange();
}

void TDBCheckBox::SetValueUnchecked(const std::string& value) {
  valueUnchecked_ = value;
  DataChange();
}

// No field gives unchecked and a null field gives grayed. For other than Boolean fields the
// checked list is tried first, so a text found in both lists shows as checked.
TCheckBoxState TDBCheckBox::FieldState() const {
  TField* field = link_.Field();
  if (!field) return cbUnchecked;
  if (field->IsNull()) return cbGrayed;
  if (field->DataType() == ftBoolean) return field->AsBoolean() ? cbChecked : cbUnchecked;
  const std::string text = field->Text();
  if (ValueMatch(valueChecked_, text)) return cbChecked;
  if (ValueMatch(valueUnchecked_, text)) return cbUnchecked;
  return cbGrayed;
}

void TDBCheckBox::DataChange() { SetState(FieldState()); }

// The reverse of FieldState, called by the link when a change is pending. Grayed clears the field;
// with ValueChecked "Yes;Y" a checked box writes "Yes".
void TDBCheckBox::UpdateData() {
  TField* field = link_.Field();
  if (!field) return;
  if (State() == cbGrayed) {
    field->Clear();
  } else if (field->DataType() == ftBoolean) {
    field->SetAsBoolean(Checked());
  } else {
    field->SetText(FirstValue(Checked() ? valueChecked_ : valueUnchecked_));
  }
}

void TDBCheckBox::Toggle() {
  // Edit comes first, since entering edit state can show the field's value again and clears the
  // pending mark. Modified comes last, so that the mark survives.
  if (!link_.Edit()) return;
  TCustomCheckBox::Toggle();
  link_.Modified();
}

void TDBCheckBox::KeyPress(char& key) {
  TCustomCheckBox::KeyPress(key);
  switch (key) {
    // Backspace and Space start editing; Escape (27) drops the pending change and shows the
    // field's value again.
    case 8:
    case ' ': link_.Edit(); break;
    case 27: link_.Reset(); break;
    default: break;
  }
}

void TDBCheckBox::CMExit(TMessage& message) {
  try {
    link_.UpdateRecord();
  } catch (...) {
    // When the value cannot be written, the focus returns to the box and the exception goes on, so
    // the inherited exit handling does not run.
    if (CanFocus()) SetFocus();
    throw;
  }
  TCustomCheckBox::CMExit(message);
}
