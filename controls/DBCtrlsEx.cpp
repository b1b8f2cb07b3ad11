/*
 * Edits one dataset field, or a value of its own when neither a data source nor a field name is
 * set, with buttons, an image and a list of recent entries beside the text. Data comes in through
 * the link's RecordChanged, whose event runs the control's DataChanged; typing marks the link
 * modified, and leaving the control, Enter or an assignment writes back through UpdateDataWrapper.
 * Flags shared by the methods (settingText_, updating_, focused_, droppedByPress_) tell program
 * changes from the user's and stop a write or a press from triggering itself. Button descriptions
 * are copied onto child controls by LayoutButtons, which runs again after changes that affect
 * them. When a grid-like holder hosts the edit, the holder sees messages and keys first.
 */
#include "controls/DBCtrlsEx.h"

#include <algorithm>
#include <mutex>

#include "controls/ControlConsts.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/Rtti.h"
#include "platform/dataset/DBCommon.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/Field.h"
#include "platform/gui/ActnList.h"
#include "platform/gui/Cursors.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/WindowPaint.h"
#include "platform/text/Cp932.h"

// --- TFieldDataLinkEx ---

TFieldDataLinkEx::TFieldDataLinkEx() = default;

// Independence is worked out before the field lookup, so handlers fired by UpdateField already see
// the right mode.
void TFieldDataLinkEx::SetFieldName(const std::string& value) {
  if (fieldName_ == value) return;
  fieldName_ = value;
  UpdateDataIndependent();
  UpdateField();
}

void TFieldDataLinkEx::SetDataSourceEx(TDataSource* value) {
  if (value == DataSource()) return;
  SetDataSource(value);
  UpdateDataIndependent();
  UpdateField();
}

// Compares the mode with the stored one and acts only on a switch. Either direction drops the
// private value and ends its editing; only the switch into independence reports a change from
// here.
void TFieldDataLinkEx::UpdateDataIndependent() {
  const bool independent = DataSource() == nullptr && fieldName_.empty();
  if (independent == dataIndependent_) return;
  dataIndependent_ = independent;
  value_ = Null();
  independentEditing_ = false;
  if (independent) RecordChanged(nullptr);
}

// Looks the fields up again and compares the pointers with the current list, so a call that finds
// the same fields fires no events. An inactive link or an empty name gives an empty list.
void TFieldDataLinkEx::UpdateField() {
  std::vector<TField*> fields;
  bool missing = false;
  if (Active() && !fieldName_.empty()) {
    if (multiFields_) {
      GetFieldsListEx(DataSet(), control_, fieldName_, fields);
    } else if (TField* f = DataSet()->FindField(fieldName_)) {
      fields.push_back(f);
    } else {
      missing = true;
    }
  }
  if (fields != fields_) {
    // Fired while fields_ still holds the old fields: ReleaseMaxLength has to compare the length
    // limit with the old field's size.
    if (OnFieldChanging) OnFieldChanging(this);
    fields_ = fields;
    EditingChanged();
    RecordChanged(nullptr);
  }
  // Unbound first, so the control shows no field while the error is reported.
  if (missing) DatabaseErrorFmt(SFieldNotFound, {fieldName_}, control_);
}

// The link's own read-only flag wins over everything. An independent link needs no field; a bound
// one without a field cannot be modified.
bool TFieldDataLinkEx::CanModify() const {
  if (ReadOnly()) return false;
  return dataIndependent_ || (Field() && Field()->CanModify());
}

void TFieldDataLinkEx::SetEditing(bool value) {
  if (editing_ == value) return;
  editing_ = value;
  if (OnEditingChange) OnEditingChange(this);
}

// An independent link keeps its own editing flag, which a read-only link never newly sets. A bound
// link asks the dataset and then reports editing_, which EditingChanged maintains, so the result
// is the state reached and not merely the request made.
bool TFieldDataLinkEx::Edit() {
  if (dataIndependent_) {
    if (!independentEditing_ && !ReadOnly()) {
      // The flag is set before the event, so a handler that calls Edit again finds editing already
      // on.
      independentEditing_ = true;
      modified_ = false;
      if (OnEditingChange) OnEditingChange(this);
    }
    return independentEditing_;
  }
  if (CanModify()) TDataLink::Edit();
  return editing_;
}

// Stores into the private value, or into the first bound field; with neither, the text is dropped.
// A memo takes the text as its whole string value, while other types go through the field's own
// text conversion.
void TFieldDataLinkEx::SetText(const std::string& text) {
  if (dataIndependent_) {
    value_ = Variant(text);
    RecordChanged(nullptr);
    return;
  }
  TField* field = Field();
  if (!field) return;
  if (field->DataType() == ftMemo) {
    field->SetAsString(text);
  } else {
    field->SetText(text);
  }
}

void TFieldDataLinkEx::SetValue(const Variant& value) {
  if (dataIndependent_) {
    value_ = value;
    RecordChanged(nullptr);
    return;
  }
  if (TField* field = Field()) field->SetValue(value);
}

// Fields are resolved before the event, because the control's handler enables its buttons
// according to Field().
void TFieldDataLinkEx::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange(this);
}

void TFieldDataLinkEx::LayoutChanged() { UpdateField(); }

// A dataset in edit mode is not enough: with a read-only field the link still counts as not
// editing.
void TFieldDataLinkEx::EditingChanged() { SetEditing(TDataLink::Editing() && CanModify()); }

// Takes the focus request only for one of its own fields and only if the control can be focused.
// Clearing the caller's pointer marks the request as answered, so it is done before the focus
// moves.
void TFieldDataLinkEx::FocusControl(TField** field) {
  if (!field || !*field || !control_ || std::find(fields_.begin(), fields_.end(), *field) == fields_.end()) return;
  if (!control_->CanFocus()) return;
  *field = nullptr;
  control_->SetFocus();
}

// A null field stands for the whole record and is let through; a field outside the list is
// ignored. Afterwards the control shows stored data, so nothing is left to write and the modified
// flag is cleared.
void TFieldDataLinkEx::RecordChanged(TField* field) {
  if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (OnDataChange) OnDataChange(this);
  modified_ = false;
}

// Writes only when something was changed, so a visit to the control without typing leaves the
// record alone.
void TFieldDataLinkEx::UpdateData() {
  if (!modified_) return;
  // A write that fails keeps the flag, so that leaving the control again writes again.
  if (OnUpdateData) OnUpdateData(this);
  modified_ = false;
  // An independent edit ends with its write; the next Edit starts a new one and fires the event
  // again.
  if (dataIndependent_) independentEditing_ = false;
}

// --- TEditImageEx ---

void TEditImageEx::Changed() {
  // The owning edit answers this message in Dispatch by refitting its height, placing its buttons
  // again and repainting.
  if (owner_) owner_->Perform(WM_IMAGE_OR_CLOSEUP, 0, 0);
}

void TEditImageEx::SetImageIndex(int value) {
  if (imageIndex_ == value) return;
  imageIndex_ = value;
  Changed();
}

void TEditImageEx::SetImages(TCustomImageList* value) {
  if (images_ == value) return;
  images_ = value;
  // Asks the list to announce its destruction to the edit, whose Notification then sets the
  // pointer back to null.
  if (value && owner_) value->FreeNotification(owner_);
  Changed();
}

void TEditImageEx::SetUseImageHeight(bool value) {
  if (useImageHeight_ == value) return;
  useImageHeight_ = value;
  Changed();
}

void TEditImageEx::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  Changed();
}

void TEditImageEx::SetWidth(int32_t value) {
  if (width_ == value) return;
  width_ = value;
  Changed();
}

// Copies through the setters, so the owner is told about each value that really differs. A source
// of another type is left to the base class.
void TEditImageEx::Assign(const TObject* source) {
  const auto* other = dynamic_cast<const TEditImageEx*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  SetImages(other->images_);
  SetImageIndex(other->imageIndex_);
  SetVisible(other->visible_);
  SetWidth(other->width_);
}

// --- TCustomDBEditEx: construction ---

namespace {

// Runs a key-press handler without the OnKeyPress event, which has fired already.
class TKeyPressEventHold {
 public:
  // Moves the handler out and sets the event to null explicitly, since a moved-from handler need
  // not be empty. The event must outlive this object, which keeps only a reference to it.
  explicit TKeyPressEventHold(TKeyPressEvent& event) : event_(event), saved_(std::move(event)) { event_ = nullptr; }
  // Puts the handler back even when the key handling throws. A handler assigned in the meantime is
  // overwritten.
  ~TKeyPressEventHold() { event_ = std::move(saved_); }
  TKeyPressEventHold(const TKeyPressEventHold&) = delete;
  TKeyPressEventHold& operator=(const TKeyPressEventHold&) = delete;

 private:
  TKeyPressEvent& event_;
  TKeyPressEvent saved_;
};

// Null is accepted and gives false. Memo fields do not count, so they never set or release the
// length limit.
bool IsStringField(const TField* f) { return f && (f->DataType() == ftString || f->DataType() == ftWideString); }

}  // namespace

void RegisterDBEditExClasses() {
  static std::once_flag once;
  // The constructor of every edit calls this function; the once flag keeps the registration to a
  // single run, even from several threads.
  std::call_once(once, [] {
    using E = TDBEditEx;
    // Alignment and mask are stored only once assigned, so values merely taken over from a field
    // are not saved as if they had been chosen.
    RegisterClass<E, TComponent>("TDBEditEx")
        .Enum("Alignment", {"taLeftJustify", "taRightJustify", "taCenter"}, &E::Alignment, &E::SetAlignment)
        .Stored([](const E& e) { return e.AlignmentAssigned(); })
        .Boolean("AlwaysShowBorder", &E::AlwaysShowBorder, &E::SetAlwaysShowBorder)
        .Default(false)
        .String("DataField", &E::DataField, &E::SetDataField)
        .Reference("DataSource", &E::DataSource, &E::SetDataSource)
        .String("EditMask", [](const E& e) { return e.EditMask(); }, &E::SetEditMask)
        .Stored([](const E& e) { return e.EditMaskAssigned(); })
        .Boolean("Flat", &E::Flat, &E::SetFlat)
        .Default(false)
        .Integer("MaxLength", &E::MaxLength, &E::SetMaxLength)
        .Default(0)
        .Boolean("ReadOnly", &E::ReadOnly, &E::SetReadOnly)
        .Default(false)
        // Only a data-independent edit owns its text; a bound one shows its field's.
        .String("Text", [](const E& e) { return e.Text(); }, [](E& e, const std::string& v) { e.SetText(v); })
        .Stored([](const E& e) { return !e.Text().empty() && e.DataSource() == nullptr && e.DataField().empty(); })
        .Boolean("WantTabs", &E::WantTabs, &E::SetWantTabs)
        .Default(false)
        .Boolean("WantReturns", &E::WantReturns, &E::SetWantReturns)
        .Default(false)
        .Boolean("WordWrap", &E::WordWrap, &E::SetWordWrap)
        .Default(false);
  });
}

// The link is created first because the layout and read-only code below reads it. Create calls
// made here reach this class's versions, not a derived class's, as the derived part does not exist
// yet.
TCustomDBEditEx::TCustomDBEditEx(TComponent* owner) : TCustomMaskEdit(owner) {
  RegisterDBEditExClasses();
  SetControlStyle(ControlStyle() + TControlStyle{csCaptureMouse, csReplicatable});
  dataLink_.reset(CreateDataLink());
  dataLink_->SetControl(this);
  dataLink_->OnDataChange = [this](TObject*) { DataChanged(); };
  dataLink_->OnEditingChange = [this](TObject*) { UpdateReadOnly(); };
  dataLink_->OnUpdateData = [this](TObject*) { UpdateDataWrapper(); };
  dataLink_->OnActiveChange = [this](TObject* sender) { ActiveChange(sender); };
  dataLink_->OnFieldChanging = [this](TObject*) { ReleaseMaxLength(); };
  MakeEditButton();
  editButtons_.reset(CreateEditButtons());
  editButtons_->OnChange = [this] { LayoutButtons(); };
  editImage_.reset(CreateEditImage());
  mruList_ = std::make_unique<TMRUListEx>(this);
  // The list object only decides that it should open or close; the edit does the showing and
  // hiding.
  mruList_->OnSetDropDown = [this](TObject*, bool drop, bool accept) {
    if (drop) {
      DropDownMRUList();
    } else {
      CloseMRUList(accept);
    }
  };
  UpdateFixedHeight();
}

TCustomDBEditEx::~TCustomDBEditEx() {
  editImage_.reset();
  editButton_.reset();
  editButtons_.reset();
  // The list box is created without an owner, so the edit must delete it. The button controls and
  // separators have the edit as owner and are freed with it.
  delete mruListBox_;
  mruListBox_ = nullptr;
  dataLink_.reset();
  mruList_.reset();
}

// A bound edit enables its buttons only while the link is active and a field was found; an
// independent one needs only to be enabled itself.
bool TCustomDBEditEx::ButtonsEnabled() {
  return Enabled() && (dataLink_->DataIndependent() || (dataLink_->Active() && Field() != nullptr));
}

TFieldDataLinkEx* TCustomDBEditEx::CreateDataLink() { return new TFieldDataLinkEx(); }
TEditButtonEx* TCustomDBEditEx::CreateEditButton() { return new TEditButtonEx(nullptr); }

// Can run again later to replace the main button's description, after which the layout copies the
// new one. During construction the layout call returns at once, since the button collection does
// not exist yet.
void TCustomDBEditEx::MakeEditButton() {
  editButton_.reset(CreateEditButton());
  editButton_->SetEditControl(this);
  editButton_->SetOnChange([this] { LayoutButtons(); });
  LayoutButtons();
}
TEditButtonControlEx* TCustomDBEditEx::CreateEditButtonControl() { return new TEditButtonControlEx(this); }
TEditButtonsEx* TCustomDBEditEx::CreateEditButtons() { return new TEditButtonsEx(this, CollectionItemClassOf<TEditButtonEx>); }
TEditImageEx* TCustomDBEditEx::CreateEditImage() { return new TEditImageEx(this); }
TMRUListboxEx* TCustomDBEditEx::CreateMRUListBox() { return new TMRUListboxEx(nullptr); }
bool TCustomDBEditEx::DataIndependent() const { return dataLink_->DataIndependent(); }
TAlignment TCustomDBEditEx::FieldAlignment() const { return Field() ? Field()->Alignment() : taLeftJustify; }
std::string TCustomDBEditEx::FieldEditMask() const { return Field() ? Field()->EditMask() : std::string(); }
std::string TCustomDBEditEx::GetDataField() const { return dataLink_->FieldName(); }
TDataSource* TCustomDBEditEx::GetDataSource() const { return dataLink_->DataSource(); }

// While designing without a live field, the component's name stands in for data.
std::string TCustomDBEditEx::GetDisplayText() {
  if (ComponentState().Contains(csDesigning) && !(dataLink_->Active() && Field())) return Name();
  // A paint copy draws another record through the same control, so the text comes from the field
  // and not from the window, which holds the current record. The character case then has to be
  // applied here.
  if (ControlState().Contains(csPaintCopy) && Field()) {
    std::string s = Field()->DisplayText();
    if (CharCase() == ecUpperCase) mbcs::UpperAscii(s);
    if (CharCase() == ecLowerCase) mbcs::LowerAscii(s);
    return s;
  }
  return EditText();
}

Variant TCustomDBEditEx::GetVariantValue() {
  if (DataIndependent()) return dataLink_->Value();
  return Field() ? Field()->Value() : Null();
}

// Without a field there is no rule to apply, so every character passes.
bool TCustomDBEditEx::IsValidChar(char key) { return !Field() || Field()->IsValidChar(key); }

void TCustomDBEditEx::ActiveChange(TObject*) {
  UpdateReadOnly();
  LayoutButtons();
  Invalidate();
}

// --- Properties ---

TAlignment TCustomDBEditEx::Alignment() const { return alignmentAssigned_ ? alignment_ : FieldAlignment(); }

// Assigning counts even when the value stays the same. Setting left alignment on an edit that is
// already left-aligned still stops a right-aligned field from changing it later.
void TCustomDBEditEx::SetAlignment(TAlignment value) {
  alignmentAssigned_ = true;
  if (alignment_ == value) return;
  alignment_ = value;
  // With word wrap the alignment is a window style set in CreateParams, so only a new window picks
  // it up; otherwise Paint applies it and a repaint is enough.
  if (wordWrap_ && HandleAllocated()) RecreateWnd();
  Invalidate();
}

void TCustomDBEditEx::SetAlwaysShowBorder(bool value) {
  if (alwaysShowBorder_ == value) return;
  alwaysShowBorder_ = value;
  UpdateBorderActive();
}

void TCustomDBEditEx::SetFlat(bool value) {
  if (flat_ == value) return;
  flat_ = value;
  LayoutButtons();
  AdjustHeightEx();
  if (HandleAllocated()) Perform(CM_BORDERCHANGED, 0, 0);
  Invalidate();
}

void TCustomDBEditEx::SetWordWrap(bool value) {
  if (wordWrap_ == value) return;
  wordWrap_ = value;
  if (HandleAllocated()) RecreateWnd();
}

// Keeps the control's own setting apart from the window's flag, which UpdateReadOnly derives from
// this, the link and the holder.
void TCustomDBEditEx::SetReadOnly(bool value) {
  if (readOnly_ == value) return;
  readOnly_ = value;
  UpdateReadOnly();
}

// An empty mask counts as assigned too, and from then on the field's mask is no longer taken over.
void TCustomDBEditEx::SetEditMask(const std::string& value) {
  editMaskAssigned_ = true;
  if (DataIndependent()) {
    // The text is saved before the mask changes and put back afterwards, so it is formatted by the
    // new mask and then stored in that form.
    const std::string text = Text();
    TCustomMaskEdit::SetEditMask(value);
    InternalSetText(text);
    dataLink_->SetText(DataIndependent() ? EditText() : Text());
  } else {
    TCustomMaskEdit::SetEditMask(value);
    DataChanged();
  }
}

TEditButtonControlEx* TCustomDBEditEx::ButtonControl(int index) const {
  return index >= 0 && static_cast<size_t>(index) < pairs_.size() ? pairs_[static_cast<size_t>(index)].Button : nullptr;
}

// Index 0 is the main button and index n is item n - 1 of the collection, so index 2 gives item 1.
// The caller must pass an index that exists in pairs_.
TEditButtonEx* TCustomDBEditEx::DescriptionOf(int index) {
  return index == 0 ? editButton_.get() : editButtons_->Items(index - 1);
}

// Gives -1 for a control that is not one of the buttons; the event handlers treat that as nothing
// to do.
int TCustomDBEditEx::ButtonIndexOf(TObject* sender) const {
  for (size_t i = 0; i < pairs_.size(); ++i) {
    if (pairs_[i].Button == sender) return static_cast<int>(i);
  }
  return -1;
}

// --- Buttons and the edit rectangle ---

void TCustomDBEditEx::LayoutButtons() {
  // Drops a call that comes back in while the controls are being changed, and one made before both
  // button objects exist or after one is gone.
  if (layingOut_ || !editButton_ || !editButtons_) return;
  layingOut_ = true;
  // One pair for the main button plus one for each collection item, hidden ones included, so a
  // pair's index keeps matching DescriptionOf. Three items give four pairs.
  const size_t wanted = 1 + static_cast<size_t>(editButtons_->Count());
  // Surplus pairs go from the end. Which item was removed does not matter, because the loop below
  // copies every description again.
  while (pairs_.size() > wanted) {
    delete pairs_.back().Button;
    delete pairs_.back().Separator;
    pairs_.pop_back();
  }
  while (pairs_.size() < wanted) {
    TButtonPair pair;
    pair.Separator = new TShape(this);
    pair.Separator->SetVisible(false);
    pair.Separator->SetParent(this);
    pair.Button = CreateEditButtonControl();
    pair.Button->SetParent(this);
    // The handlers pass on the sender and not an index; its position is looked up when the event
    // fires, so it stays right after pairs were added or removed.
    pair.Button->OnDown = [this](TObject* s, bool top, bool& autoRepeat, bool& handled) {
      EditButtonDownEx(s, top, autoRepeat, handled);
    };
    pair.Button->OnClick = [this](TObject* s) { EditButtonClickEx(s); };
    pair.Button->OnMouseMove = [this](TObject* s, TShiftState shift, int32_t x, int32_t y) { EditButtonMouseMove(s, shift, x, y); };
    pair.Button->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState shift, int32_t x, int32_t y) {
      EditButtonMouseUp(s, b, shift, x, y);
    };
    pairs_.push_back(pair);
  }
  std::vector<const TEditButtonEx*> descriptions;
  for (size_t i = 0; i < pairs_.size(); ++i) descriptions.push_back(DescriptionOf(static_cast<int>(i)));
  const auto places = PlaceEditButtonsEx(descriptions, flat_, ClientRect(), buttonsWidth_);
  const bool enabled = ButtonsEnabled();
  // While the border is inactive the separators take the edit's own colour and so blend into the
  // background.
  const TColor separatorColor = borderActive_ ? clBtnFace : Color();
  for (size_t i = 0; i < pairs_.size(); ++i) {
    const TEditButtonEx* d = descriptions[i];
    TEditButtonControlEx* b = pairs_[i].Button;
    b->SetStyle(d->Style());
    b->Glyph().Assign(&d->Glyph());
    b->SetNumGlyphs(d->NumGlyphs());
    b->SetHint(d->Hint());
    b->SetFlat(flat_);
    b->SetActive(borderActive_);
    b->SetEnabled(enabled);
    b->SetBoundsRect(places[i].Button);
    b->SetVisible(d->Visible());
    TShape* s = pairs_[i].Separator;
    s->Pen().SetColor(separatorColor);
    s->Brush().SetColor(separatorColor);
    s->SetBoundsRect(places[i].Separator);
    s->SetVisible(places[i].SeparatorVisible);
  }
  layingOut_ = false;
  // Comes after the buttons are placed, because the text area is what they and the image leave
  // over.
  UpdateEditRect();
}

// Empty when no image is to be shown. A Width below 1 means the list's own width; four pixels are
// added as margin, two on each side. With 16-pixel images, Width 0 gives 20 and Width 24 gives 28.
TRect TCustomDBEditEx::ImageRect() {
  if (!editImage_ || !editImage_->Visible() || !editImage_->Images()) return TRect();
  const int32_t w = editImage_->Width() >= 1 ? editImage_->Width() + 4 : editImage_->Images()->Width() + 4;
  return Rect(0, 0, w, ClientHeight());
}

// Client area less the image on the left and the buttons on the right. With a client width of 120,
// an image area of 20 and buttons of 17, the text runs from 20 to 103.
TRect TCustomDBEditEx::GetEditRect() {
  TRect r = ClientRect();
  r.Right -= buttonsWidth_;
  r.Left += ImageRect().Width();
  // A very narrow edit gets an empty rectangle instead of an inverted one: at width 30 the right
  // edge would be 13, left of 20, and becomes 20.
  if (r.Right < r.Left) r.Right = r.Left;
  return r;
}

void TCustomDBEditEx::UpdateEditRect() {
  if (!HandleAllocated()) return;
  TRect r = GetEditRect();
  // EM_SETRECTNP acts only on multi-line edit windows, the style CreateParams asks for unless
  // there is a password character. The caret is then scrolled back into the changed area.
  Perform(EM_SETRECTNP, 0, reinterpret_cast<intptr_t>(&r));
  Perform(EM_SCROLLCARET, 0, 0);
}

// Fits the height to one text line, only for an auto-sized edit with a single border and once a
// screen device exists to measure with. A 13-pixel font with 1-pixel borders gives 13 + 8 = 21 in
// 3D and 13 + 6 = 19 without; flat takes 2 off either.
void TCustomDBEditEx::AdjustHeightEx() {
  if (!AutoSize() || BorderStyle() != bsSingle || !ScreenDeviceInstalled()) return;
  int32_t textHeight = ScreenDevice().GetTextMetrics(Font().Desc()).Height;
  // A taller image replaces the text height only when asked to: 16-pixel images beside a 13-pixel
  // font give 16 + 8 = 24 in 3D.
  if (editImage_ && editImage_->Visible() && editImage_->UseImageHeight() && editImage_->Images() &&
      editImage_->Images()->Height() > textHeight) {
    textHeight = editImage_->Images()->Height();
  }
  int32_t border = GetSystemMetrics(SM_CYBORDER) * (Ctl3D() ? 8 : 6);
  if (flat_) border -= 2;
  SetHeight(textHeight + border);
}

void TCustomDBEditEx::UpdateFixedHeight() {
  TControlStyle style = ControlStyle();
  if (AutoSize() && BorderStyle() == bsSingle) {
    style += TControlStyle{csFixedHeight};
  } else {
    style -= TControlStyle{csFixedHeight};
  }
  SetControlStyle(style);
}

// The border is active while designing, with the focus, under the mouse or when it is to show
// permanently. The early return keeps mouse moves in and out of a focused edit from causing
// repaints.
void TCustomDBEditEx::UpdateBorderActive() {
  const bool active = ComponentState().Contains(csDesigning) || focused_ || mouseOver_ || alwaysShowBorder_;
  if (active == borderActive_) return;
  borderActive_ = active;
  LayoutButtons();
  // The flat frame lies outside the client area, where Invalidate does not reach, so it is painted
  // separately.
  if (flat_ && HandleAllocated()) Perform(WM_NCPAINT, 0, 0);
  Invalidate();
}

// --- Read-only state ---

void TCustomDBEditEx::UpdateReadOnlyState() { UpdateReadOnly(); }

// An assigned OnUpdateData keeps the window writable although the field cannot be modified, since
// the handler may store the text itself. A read-only holder overrides that. The base setter is
// called so that readOnly_, the control's own setting, stays untouched.
void TCustomDBEditEx::UpdateReadOnly() {
  bool windowReadOnly = readOnly_ || (!dataLink_->CanModify() && !OnUpdateData);
  if (holder_ && holder_->InplaceEditorReadOnly()) windowReadOnly = true;
  TCustomMaskEdit::SetReadOnly(windowReadOnly);
}

bool TCustomDBEditEx::EditCanModify() { return dataLink_->Edit(); }

// With all the text selected, the next typed character replaces it.
void TCustomDBEditEx::Reset() {
  dataLink_->Reset();
  SelectAll();
}

void TCustomDBEditEx::ValidateEdit() { TCustomMaskEdit::ValidateEdit(); }

// --- Data ---

void TCustomDBEditEx::ReleaseMaxLength() {
  TField* f = Field();
  // Runs while the old field is still bound. A limit equal to that field's size is taken as the
  // one DataChanged set: 20 for a field of size 20 becomes 0, and the next field's 50 can take its
  // place. A limit of 10 would stay.
  if (MaxLength() > 0 && IsStringField(f) && MaxLength() == f->Size()) SetMaxLength(0);
}

void TCustomDBEditEx::SetDataFieldEx(const std::string& value) {
  dataLink_->SetFieldName(value);
  UpdateReadOnly();
  LayoutButtons();
}

void TCustomDBEditEx::SetDataSourceEx(TDataSource* value) {
  // Lets Notification unlink the source when it is destroyed before the edit.
  if (value) value->FreeNotification(this);
  dataLink_->SetDataSourceEx(value);
  UpdateReadOnly();
  LayoutButtons();
}

void TCustomDBEditEx::InternalSetText(const std::string& value) {
  // The same text again leaves the caret and the selection where they are.
  if (Text() == value) return;
  // While the flag is set, Change does not mark the link modified and TextChanged leaves the
  // recent list alone, so showing data is not taken for typing.
  TFlagScopeEx scope(settingText_);
  TCustomMaskEdit::SetTextValue(value);
  Perform(CM_TEXTCHANGED, 0, 0);
}

// A new mask can reformat the text, so this is flagged as a program change as well.
void TCustomDBEditEx::InternalSetEditMask(const std::string& mask) {
  TFlagScopeEx scope(settingText_);
  TCustomMaskEdit::SetEditMask(mask);
}

void TCustomDBEditEx::InternalSetValue(const Variant& value) { InternalSetText(VarToStr(value)); }

// Brings alignment, mask, length limit and text in line with the field, in that order: the text
// comes last so that it is formatted by the mask already in force.
void TCustomDBEditEx::DataChanged() {
  TField* f = Field();
  if (!alignmentAssigned_ && f && f->Alignment() != alignment_) {
    alignment_ = f->Alignment();
    Invalidate();
  }
  if (!editMaskAssigned_) InternalSetEditMask(FieldEditMask());
  // Only a limit of 0 is replaced by the field's size, so one set by the program stays. While
  // loading, the stored limit may still be to come.
  if (!ComponentState().Contains(csLoading) && IsStringField(f) && MaxLength() == 0) SetMaxLength(f->Size());
  if (f) {
    // The focused edit shows the form meant for typing, the other the formatted one: a number
    // might read 1234.5 while edited and 1,234.50 otherwise. A read-only field keeps its formatted
    // text even with the focus, and a memo uses its full string both times.
    if (focused_ && dataLink_->CanModify()) {
      InternalSetText(f->DataType() == ftMemo ? f->AsString() : f->Text());
    } else {
      InternalSetText(f->DataType() == ftMemo ? f->AsString() : f->DisplayText());
    }
  } else if (DataIndependent()) {
    InternalSetText(VarToStr(dataLink_->Value()));
  } else {
    InternalSetText("");
  }
  UpdateBorderActive();
  SetModified(false);
}

// An assignment by the program is written at once, unlike typing, which waits for the control to
// be left. While loading, only an independent edit takes the text, since a bound one shows its
// field.
void TCustomDBEditEx::SetText(const std::string& value) {
  if (ComponentState().Contains(csLoading)) {
    if (DataIndependent()) InternalSetText(value);
    return;
  }
  if (!DataIndependent()) dataLink_->Edit();
  InternalSetText(value);
  // InternalSetText suppresses the marking done by Change, so the link has to be told here.
  dataLink_->Modified();
  // During a write, for instance from an OnUpdateData handler, the text is only replaced; the
  // write already running picks it up.
  if (!updating_) UpdateDataWrapper();
}

void TCustomDBEditEx::SetValueEx(const Variant& value) {
  if (!DataIndependent()) dataLink_->Edit();
  InternalSetValue(value);
  dataLink_->Modified();
  if (!updating_) UpdateDataWrapper();
}

// An independent edit keeps the text as displayed, mask characters included, while a field
// receives Text.
void TCustomDBEditEx::InternalUpdateData() { dataLink_->SetText(DataIndependent() ? EditText() : Text()); }

void TCustomDBEditEx::UpdateDataWrapper() {
  // Storing into the field makes the link report a change, and handlers may assign text; this
  // keeps either from starting a second write.
  if (updating_) return;
  {
    TFlagScopeEx scope(updating_);
    // Validation may throw. The scope then clears updating_, and nothing is stored or added to the
    // recent list.
    if (focused_) ValidateEdit();
    bool handled = false;
    // A handler that sets handled has done the storing itself, and the standard write is skipped.
    if (OnUpdateData) OnUpdateData(this, handled);
    if (!handled) InternalUpdateData();
  }
  SetModified(false);
  if (mruList_->Active() && Showing()) mruList_->Add(Text());
}

void TCustomDBEditEx::SetFocusedEx(bool value) {
  if (focused_ == value) return;
  // Set before DataChanged, which picks the edit or display form by this flag. A pending change is
  // not reloaded, as that would lose what was typed.
  focused_ = value;
  // The focused control shows the field's edit text, the unfocused its display text.
  if (Field() && !dataLink_->IsModified()) DataChanged();
  UpdateBorderActive();
  Invalidate();
}

// --- Drop-downs ---

void TCustomDBEditEx::SetDroppedDown(bool value) {
  droppedDown_ = value;
  // The main button stays drawn as pressed for as long as the drop-down is open.
  if (TEditButtonControlEx* b = MainButton()) b->SetAlwaysDown(value);
}

void TCustomDBEditEx::DropDown() {
  CloseMRUList(false);
  SetDroppedDown(true);
}

void TCustomDBEditEx::CloseUp(bool Accept) { CloseUpEx(Accept); }

void TCustomDBEditEx::CloseUpEx(bool) {
  if (!droppedDown_) return;
  SetDroppedDown(false);
  // Left in the queue as a marker: if the press that closed the drop-down hit this same button,
  // EditButtonDownEx finds the message and does not open it again. Dispatch otherwise ignores it.
  if (HandleAllocated()) PostMessage(Handle(), WM_DROPDOWN_CLOSED, 0, reinterpret_cast<intptr_t>(MainButton()));
}

void TCustomDBEditEx::EditButtonDown(bool, bool&) {
  if (editButton_->Style() != ebsUpDownEx && !droppedDown_) {
    DropDown();
    // Remembers that this press opened the drop-down, so that the click ending the same press does
    // not close it.
    droppedByPress_ = true;
  }
}

void TCustomDBEditEx::PopupButtonMenu(int index) {
  TEditButtonEx* d = DescriptionOf(index);
  TEditButtonControlEx* b = ButtonControl(index);
  TPopupMenu* menu = d->DropdownMenu();
  if (!menu || !b) return;
  // A right-aligned menu hangs from the button's lower right corner, others from the lower left.
  const TPoint p = b->ClientToScreen(menu->Alignment() == paRight ? TPoint{b->Width(), b->Height()} : TPoint{0, b->Height()});
  menu->SetPopupComponent(this);
  menu->Popup(p.X, p.Y);
  // The press that dismisses the menu may land on the button again; this marker keeps it from
  // reopening the menu.
  if (HandleAllocated()) PostMessage(Handle(), WM_DROPDOWN_CLOSED, 0, reinterpret_cast<intptr_t>(b));
  b->Release();
}

void TCustomDBEditEx::EditButtonDownEx(TObject* sender, bool topButton, bool& autoRepeat, bool& handled) {
  if (CanFocus() && !Focused()) SetFocus();
  TMsg msg;
  // Looks without removing first, so a marker left for another button stays in the queue.
  if (HandleAllocated() && PeekMessage(msg, Handle(), WM_DROPDOWN_CLOSED, WM_DROPDOWN_CLOSED, PM_NOREMOVE) &&
      msg.lParam == reinterpret_cast<intptr_t>(sender)) {
    // The drop-down closed during this same press: it is not opened again.
    PeekMessage(msg, Handle(), WM_DROPDOWN_CLOSED, WM_DROPDOWN_CLOSED, PM_REMOVE);
    autoRepeat = false;
    return;
  }
  const int index = ButtonIndexOf(sender);
  if (index < 0) return;
  TEditButtonEx* d = DescriptionOf(index);
  // Extra buttons report to their own description, the main button to the edit's event. If neither
  // handles the press, a menu comes before the drop-down, and an extra button without a menu does
  // nothing more.
  if (index > 0) {
    if (d->OnDown) d->OnDown(d, topButton, autoRepeat, handled);
  } else if (OnButtonDown) {
    OnButtonDown(this, topButton, autoRepeat, handled);
  }
  if (handled) return;
  if (d->DropdownMenu()) {
    PopupButtonMenu(index);
  } else if (index == 0) {
    EditButtonDown(topButton, autoRepeat);
  }
}

// The first press opens and sets droppedByPress_, so its click only clears the flag. The second
// press finds the drop-down open and leaves the flag clear, so its click closes it.
void TCustomDBEditEx::EditButtonClickEx(TObject* sender) {
  const int index = ButtonIndexOf(sender);
  bool handled = false;
  if (index == 0) {
    if (OnButtonClick) OnButtonClick(this, handled);
  } else if (index > 0) {
    TEditButtonEx* d = DescriptionOf(index);
    if (d->OnClick) d->OnClick(d, handled);
  }
  if (!handled && droppedDown_ && index == 0 && !droppedByPress_) CloseUp(false);
  droppedByPress_ = false;
}

void TCustomDBEditEx::EditButtonMouseMove(TObject*, TShiftState, int32_t, int32_t) {}

void TCustomDBEditEx::EditButtonMouseUp(TObject* sender, TMouseButton, TShiftState, int32_t x, int32_t y) {
  auto* b = dynamic_cast<TControl*>(sender);
  // A press released outside the button brings no click to clear the flag; left set, it would keep
  // the next click from closing the drop-down.
  if (b && !PtInRect(b->ClientRect(), {x, y})) droppedByPress_ = false;
}

// --- MRU list ---

void TCustomDBEditEx::FilterMRUItem(const std::string& item, bool& accept) {
  const std::string text = Text();
  // Accepts items that begin with the current text: "Ber" keeps "Berlin" and drops "Bonn", and
  // empty text keeps all. The length test comes first, since a shorter item cannot match.
  accept = item.size() >= text.size() &&
           (mruList_->CaseSensitive() ? item.compare(0, text.size(), text) == 0
                                      : AnsiSameText(std::string_view(item).substr(0, text.size()), text));
  // The handler is asked only about items that match, so it can reject more but not bring others
  // back.
  if (accept && mruList_->OnFilterItem) mruList_->OnFilterItem(mruList_.get(), item, accept);
}

// Also guarantees that the box exists, which callers rely on when they use it without a check of
// their own.
bool TCustomDBEditEx::MRUListShowing() const { return mruList_->DroppedDown() && mruListBox_; }

// Also runs while the list is open, to filter it again after typing. With no matching item left,
// the list closes instead of showing empty.
void TCustomDBEditEx::DropDownMRUList() {
  std::vector<std::string> items;
  for (int i = 0; i < mruList_->Items().Count(); ++i) {
    const std::string item = mruList_->Items().Get(i);
    bool accept = true;
    FilterMRUItem(item, accept);
    if (accept) items.push_back(item);
  }
  if (items.empty()) {
    CloseMRUList(false);
    return;
  }
  if (!mruListBox_) {
    mruListBox_ = CreateMRUListBox();
    mruListBox_->SetCtl3D(false);
    mruListBox_->OnUserResized = [this](TObject* s) { MRUListBoxResized(s); };
    mruListBox_->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int32_t x, int32_t y) {
      // Releasing the mouse inside the list takes the item under it; releasing it outside cancels.
      CloseMRUList(mruListBox_ && PtInRect(mruListBox_->ClientRect(), {x, y}));
    };
  }
  TMRUListboxEx& box = *mruListBox_;
  box.Items().Clear();
  for (const std::string& s : items) box.Items().Add(s);
  box.SetColor(Color());
  box.Font().Assign(&Font());
  box.UpdateItemHeight();
  box.SetWidth(Width());
  // Shows as many rows as there are items, up to Rows: 3 items with Rows 8 give 3, 20 items give
  // 8. Rows of 0 or less counts as 1.
  box.SetRowCount(std::min(static_cast<int>(items.size()), std::max(mruList_->Rows(), 1)));
  const TPoint origin = ClientToScreen({0, 0});
  const TRect host = Bounds(origin.X, origin.Y, Width(), Height());
  // Width and row count are set before this, as the position depends on the size of the box.
  const TPoint p = AlignDropDownWindowEx(host, box, taLeftJustify);
  box.SetBounds(p.X, p.Y, box.Width(), box.Height());
  box.UpdateScrollBar();
  box.SetVisible(true);
  mruList_->SetDroppedDown(true);
}

void TCustomDBEditEx::CloseMRUList(bool accept) {
  if (!mruList_->DroppedDown()) return;
  // Cleared first, because hiding the box and moving the focus can lead back here; such a call
  // then returns at the top.
  mruList_->SetDroppedDown(false);
  if (!mruListBox_) return;
  if (mruListBox_->MouseCapture()) mruListBox_->SetMouseCapture(false);
  // Asked before hiding, since a hidden window no longer holds the focus.
  const bool hadFocus = mruListBox_->HandleAllocated() && GetFocus() == mruListBox_->Handle();
  mruListBox_->SetVisible(false);
  if (hadFocus && CanFocus()) SetFocus();
  const int index = mruListBox_->ItemIndex();
  if (accept && !readOnly_ && dataLink_->Edit() && index >= 0) {
    const std::string text = mruListBox_->Items().Get(index);
    // A chosen text is a change of the user's, but it does not drop the list down again.
    {
      TFlagScopeEx scope(mruAccepting_);
      // The base setter makes this count as typing, written when the control is left. This class's
      // own SetText would store it in the field at once.
      TControl::SetText(text);
    }
    SelectAll();
  }
}

void TCustomDBEditEx::MRUListBoxResized(TObject*) {
  if (mruListBox_) mruList_->SetRows(mruListBox_->Rows());
}

void TCustomDBEditEx::TextChanged() {
  if (settingText_ || mruAccepting_) return;
  // A masked edit is never blank: when empty it still shows the mask's literals and placeholders,
  // so that text is what to compare with.
  const std::string empty = IsMasked() ? Mask().EmptyText() : std::string();
  if (mruList_->DroppedDown() && EditText() == empty) {
    CloseMRUList(false);
    return;
  }
  // Only what the user types drops the list down (the control has the focus then).
  if (mruList_->Active() && Showing() && focused_ && !droppedDown_ && EditText() != empty) mruList_->DropDown();
}

void TCustomDBEditEx::Change() {
  // Only changes not made by InternalSetText or InternalSetEditMask count as the user's and are
  // marked for writing.
  if (!settingText_) {
    dataLink_->Modified();
    SetModified(true);
  }
  TCustomMaskEdit::Change();
  TextChanged();
}

// --- Keys ---

void TCustomDBEditEx::KeyDown(uint16_t& key, TShiftState shift) {
  // The holder sees the key before the edit and its events, and can consume it by setting it to 0.
  if (holder_) holder_->InplaceEditKeyDown(key, shift);
  if (key == 0) return;
  TCustomMaskEdit::KeyDown(key, shift);
  if (key == 0) return;
  const TShortCut sc = ShortCut(key, shift);
  if (pairs_.empty()) LayoutButtons();
  // A shortcut value of 0 is skipped, as it would match buttons that have none assigned.
  for (size_t i = 0; i < pairs_.size() && sc != 0; ++i) {
    if (DescriptionOf(static_cast<int>(i))->ShortCut() != sc) continue;
    if (i == 0 && !ButtonsEnabled()) break;
    TEditButtonControlEx* b = pairs_[i].Button;
    bool autoRepeat = false, handled = false;
    // Plays a whole press and click, so the keyboard takes the same path as the mouse. The press
    // sets droppedByPress_, so the click that follows does not close what was just opened.
    EditButtonDownEx(b, false, autoRepeat, handled);
    EditButtonClickEx(b);
    key = 0;
    return;
  }
  if (key == 'A' && shift == TShiftState{ssCtrl}) {
    SelectAll();
    key = 0;
    return;
  }
  // Delete and Shift+Insert change the text without a character message, so KeyPress would not put
  // the dataset into edit mode for them.
  if (key == VK_DELETE || (key == VK_INSERT && shift.Contains(ssShift))) {
    if (!readOnly_) dataLink_->Edit();
  }
}

void TCustomDBEditEx::KeyUp(uint16_t& key, TShiftState shift) {
  if (holder_) holder_->InplaceEditKeyUp(key, shift);
  if (key == 0) return;
  TCustomMaskEdit::KeyUp(key, shift);
}

void TCustomDBEditEx::KeyPress(char& key) {
  if (holder_) holder_->InplaceEditKeyPress(key);
  if (key == 0) return;
  // Fires OnKeyPress before the checks below, so a handler can change or drop the character first.
  TWinControl::KeyPress(key);  // OnKeyPress
  if (key == 0) return;
  // Compared as unsigned: where char is signed, bytes from 128 up would be negative and fail the
  // tests for 32 and above.
  const auto c = static_cast<uint8_t>(key);
  if (!DataIndependent() && c >= 32 && !IsValidChar(key)) {
    MessageBeep(0);
    key = 0;
    return;
  }
  if (c == 27) {
    Reset();
    key = 0;
    return;
  }
  // Backspace (8), Ctrl+V (22), Ctrl+X (24) and printable characters change the text, so editing
  // has to begin first.
  if (c == 8 || c == 22 || c == 24 || c >= 32) {
    if (!readOnly_) dataLink_->Edit();
  }
  // Enter writes the text unless it belongs in it. If the write throws, the key is not processed
  // further.
  if (c == 13 && !wantReturns_) dataLink_->UpdateRecord();
  TKeyPressEventHold hold(OnKeyPress);
  TCustomMaskEdit::KeyPress(key);
}

// Hands over the trail byte that WMChar set aside, once; -1 means none is waiting and the base
// class has to fetch it.
bool TCustomDBEditEx::TakeTrailByte(uint8_t lead, uint8_t& trail) {
  if (pendingTrail_ >= 0) {
    trail = static_cast<uint8_t>(pendingTrail_);
    pendingTrail_ = -1;
    return true;
  }
  return TCustomMaskEdit::TakeTrailByte(lead, trail);
}

void TCustomDBEditEx::WMChar(TWMKey& message) {
  const auto c = static_cast<uint8_t>(message.CharCode() & 0xFF);
  TMsg next;
  if (mbcs::IsLeadByte(c) && HandleAllocated() && PeekMessage(next, Handle(), WM_CHAR, WM_CHAR, PM_NOREMOVE)) {
    // The lead byte and its queued trail byte are one character: both go, or neither.
    PeekMessage(next, Handle(), WM_CHAR, WM_CHAR, PM_REMOVE);
    pendingTrail_ = static_cast<int>(next.wParam & 0xFF);
    // Key handling may take the trail byte through TakeTrailByte, which sets pendingTrail_ to -1.
    // If it is still there afterwards, both bytes go to the window in order: for 0x82 0xA0, first
    // 0x82, then 0xA0.
    const bool discarded = DoKeyPress(message);
    const int trail = pendingTrail_;
    pendingTrail_ = -1;
    if (discarded) return;
    DefaultHandler(message.Message);
    if (trail >= 0) {
      TMessage m{WM_CHAR, static_cast<uintptr_t>(trail), next.lParam, 0};
      DefaultHandler(m);
    }
    return;
  }
  if (DoKeyPress(message)) return;
  // Enter, Tab and line feed reach the multi-line window as nothing.
  if ((c == 13 && !wantReturns_) || (c == 9 && !wantTabs_) || c == 10) return;
  DefaultHandler(message.Message);
}

// A result of 1 keeps the key from the form. Escape thus first undoes a change, and Enter or
// Escape first closes the recent list if an item is selected, before a default or cancel button
// sees it.
void TCustomDBEditEx::CMWantSpecialKey(TWMKey& message) {
  const uint16_t key = message.CharCode();
  if (key == VK_ESCAPE && Modified()) {
    message.Result() = 1;
    return;
  }
  if ((key == VK_RETURN || key == VK_ESCAPE) && MRUListShowing() && mruListBox_->ItemIndex() >= 0) {
    message.Result() = 1;
    return;
  }
  TCustomMaskEdit::CMWantSpecialKey(message);
}

void TCustomDBEditEx::WMGetDlgCode(TWMGetDlgCode& message) {
  intptr_t code = DLGC_WANTARROWS | DLGC_WANTCHARS;
  if (wantTabs_) code |= DLGC_WANTTAB;
  if (wantReturns_) code |= DLGC_WANTALLKEYS;
  // A holder that wants Tab gets it through the edit; without this the dialog handling would move
  // the focus away instead.
  if (auto* holderWindow = dynamic_cast<TWinControl*>(holderComponent_)) {
    if (holderWindow->HandleAllocated() && (holderWindow->Perform(WM_GETDLGCODE, 0, 0) & DLGC_WANTTAB)) code |= DLGC_WANTTAB;
  }
  message.Result() = code;
}

bool TCustomDBEditEx::DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) {
  if (MRUListShowing()) {
    SendWheelEx(*mruListBox_, wheelDelta);
    return true;
  }
  return TCustomMaskEdit::DoMouseWheel(shift, wheelDelta, mousePos);
}

// --- Window procedure ---

void TCustomDBEditEx::WndProc(TMessage& message) {
  // The holder comes first and can swallow any message, so nothing below may count on seeing them
  // all.
  if (holder_ && holder_->InplaceEditWndProc(message)) return;
  const uint32_t msg = message.Msg;
  if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN || msg == WM_CHAR) {
    const auto key = static_cast<uint16_t>(message.WParam);
    // Enter and Escape have the same number as key code and as character (13 and 27), so the
    // stored key can be compared with the character that follows. Without this, the Enter that
    // accepts an item would also write the record.
    if (msg == WM_CHAR && mruClosedBy_ != 0 && key == mruClosedBy_) {
      // The character of the key that closed the MRU list.
      mruClosedBy_ = 0;
      return;
    }
    // A new key press ends the wait, in case the character never arrived.
    if (msg != WM_CHAR) mruClosedBy_ = 0;
    if (MRUListShowing()) {
      const bool alt = msg == WM_SYSKEYDOWN || GetKeyState(VK_MENU) < 0;
      const bool ctrl = GetKeyState(VK_CONTROL) < 0;
      if (msg != WM_CHAR) {
        // The edit keeps the focus while the list is open, so the keys that move the selection are
        // passed on to it. Home and End go there only with Ctrl; alone they move the caret.
        if (!alt && (key == VK_PRIOR || key == VK_NEXT || key == VK_UP || key == VK_DOWN)) {
          mruListBox_->Perform(WM_KEYDOWN, key, message.LParam);
          return;
        }
        if (ctrl && (key == VK_HOME || key == VK_END)) {
          mruListBox_->Perform(WM_KEYDOWN, key, message.LParam);
          return;
        }
      }
      if (key == VK_RETURN || key == VK_ESCAPE) {
        if (msg != WM_CHAR) mruClosedBy_ = key;
        CloseMRUList(key == VK_RETURN);
        return;
      }
    }
  }
  if (msg >= WM_LBUTTONDOWN && msg <= WM_MBUTTONDBLCLK && !ComponentState().Contains(csDesigning)) {
    const TPoint p = LParamToPoint(message.LParam);
    // Mouse buttons over the image are swallowed, so they do not move the caret.
    if (PtInRect(ImageRect(), p)) return;
    if (msg == WM_LBUTTONDOWN && holder_) {
      TPoint pos;
      uint32_t time = 0;
      holder_->GetMouseDownInfo(pos, time);
      // The first click of a double click went to the holder, which then showed this edit, so the
      // second arrives as a single press. Close enough in place and time to the first, it is
      // turned into a double click.
      if (IsDoubleClickEx(pos, time, ClientToScreen(p), GetMessageTime())) message.Msg = WM_LBUTTONDBLCLK;
    }
  }
  TCustomMaskEdit::WndProc(message);
}

void TCustomDBEditEx::Dispatch(TMessage& message) {
  if (message.Msg == WM_IMAGE_OR_CLOSEUP) {
    AdjustHeightEx();
    LayoutButtons();
    Invalidate();
    return;
  }
  if (message.Msg == WM_DROPDOWN_CLOSED) return;
  TCustomMaskEdit::Dispatch(message);
}

// When the base class does not take the action, the data source is offered as its target, so
// dataset actions work while this edit has the focus.
bool TCustomDBEditEx::ExecuteAction(TBasicAction* action) {
  if (TCustomMaskEdit::ExecuteAction(action)) return true;
  TDataSource* source = dataLink_->DataSource();
  if (action == nullptr || source == nullptr || !action->HandlesTarget(source)) return false;
  action->ExecuteTarget(source);
  return true;
}

bool TCustomDBEditEx::UpdateAction(TBasicAction* action) {
  if (TCustomMaskEdit::UpdateAction(action)) return true;
  TDataSource* source = dataLink_->DataSource();
  if (action == nullptr || source == nullptr || !action->HandlesTarget(source)) return false;
  action->UpdateTarget(source);
  return true;
}

void TCustomDBEditEx::WMSetCursor(TWMSetCursor& message) {
  if (message.CursorWnd() == Handle() && message.HitTest() == HTCLIENT) {
    const TPoint p = ScreenToClient(::GetCursorPos());
    const TRect buttons = Rect(ClientWidth() - buttonsWidth_, 0, ClientWidth(), ClientHeight());
    // Image and buttons are not text, so they show the arrow. The result of 1 ends the handling,
    // or the text cursor would be set over it.
    if (PtInRect(ImageRect(), p) || (buttonsWidth_ > 0 && PtInRect(buttons, p))) {
      ::SetCursor(CursorHandleOf(crArrow));
      message.Result() = 1;
      return;
    }
  }
  TCustomMaskEdit::WMSetCursor(message);
}

void TCustomDBEditEx::CreateParams(TCreateParams& params) {
  TCustomMaskEdit::CreateParams(params);
  // A password character works only in a single-line window, so such an edit goes without the
  // multi-line style.
  if (PasswordChar() == 0) params.Style |= ES_MULTILINE;
  if (wordWrap_) {
    // Automatic horizontal scrolling would prevent wrapping, so it is removed. The alignment bits
    // are cleared before the current one is added, so the two cannot both be set.
    params.Style &= ~(ES_AUTOHSCROLL | ES_CENTER | ES_RIGHT);
    const TAlignment a = Alignment();
    if (a == taRightJustify) params.Style |= ES_RIGHT;
    if (a == taCenter) params.Style |= ES_CENTER;
  }
}

void TCustomDBEditEx::CreateWnd() {
  TCustomMaskEdit::CreateWnd();
  // The text rectangle and the read-only flag belong to the window and are lost with it, so each
  // new window gets them again.
  LayoutButtons();
  UpdateReadOnly();
}

void TCustomDBEditEx::WMSize(TWMSize& message) {
  TCustomMaskEdit::WMSize(message);
  LayoutButtons();
}

// --- Focus and mouse ---

void TCustomDBEditEx::CMEnter(TMessage& message) {
  // Switches to the field's edit text before the selection is made; the other way round, the new
  // text would undo the selection.
  SetFocusedEx(true);
  // A multi-line window does not select itself on entry; the control does.
  if (AutoSelect() && !ControlState().Contains(csLButtonDown)) SelectAll();
  TCustomMaskEdit::CMEnter(message);
  UpdateReadOnly();
}

void TCustomDBEditEx::CMExit(TMessage& message) {
  TCustomMaskEdit::CMExit(message);
  try {
    dataLink_->UpdateRecord();
  } catch (...) {
    // The text stays for the user to correct, with the focus.
    SelectAll();
    if (CanFocus() && !Focused()) SetFocus();
    throw;
  }
  // Reached only after a successful write. After a failed one the control still counts as focused,
  // so the rejected text is not replaced by the field's display text.
  SetFocusedEx(false);
}

void TCustomDBEditEx::WMKillFocus(TWMKillFocus& message) {
  const HWND to = message.FocusedWnd();
  // Focus moving into the list itself, as when it is clicked, must not close it.
  if (MRUListShowing() && !(mruListBox_->HandleAllocated() && to == mruListBox_->Handle())) CloseMRUList(false);
  // A button still holding the mouse is cancelled, since its release may no longer count as a
  // click.
  for (const TButtonPair& p : pairs_) {
    if (p.Button->MouseCapture()) p.Button->Perform(WM_CANCELMODE, 0, 0);
  }
  TCustomMaskEdit::WMKillFocus(message);
}

void TCustomDBEditEx::CMCancelMode(TCMCancelMode& message) {
  TControl* sender = message.Sender();
  // The edit, its child controls and the list with its children count as inside; a press
  // elsewhere, or no sender, closes the list without accepting.
  const bool own = sender == this || (sender && ContainsControl(sender)) ||
                   (mruListBox_ && sender && (sender == mruListBox_ || mruListBox_->ContainsControl(sender)));
  if (!own) CloseMRUList(false);
  TCustomMaskEdit::CMCancelMode(message);
}

void TCustomDBEditEx::CMMouseEnter(TMessage& message) {
  TCustomMaskEdit::CMMouseEnter(message);
  mouseOver_ = true;
  UpdateBorderActive();
}

void TCustomDBEditEx::CMMouseLeave(TMessage& message) {
  TCustomMaskEdit::CMMouseLeave(message);
  mouseOver_ = false;
  UpdateBorderActive();
}

void TCustomDBEditEx::CMEnabledChanged(TMessage& message) {
  TCustomMaskEdit::CMEnabledChanged(message);
  // The buttons follow the edit's enabled state, which the layout copies to them.
  LayoutButtons();
}

void TCustomDBEditEx::CMColorChanged(TMessage& message) {
  TCustomMaskEdit::CMColorChanged(message);
  LayoutButtons();
}

void TCustomDBEditEx::CMFontChanged(TMessage& message) {
  TCustomMaskEdit::CMFontChanged(message);
  AdjustHeightEx();
}

void TCustomDBEditEx::CMSysColorChange(TMessage& message) {
  TCustomMaskEdit::CMSysColorChange(message);
  ButtonsBitmapCache().Clear();
}

void TCustomDBEditEx::WMCut(TMessage& message) {
  // Cut, paste and undo can also come from a context menu or from code, without a key press, so
  // the dataset is put into edit mode here before the text changes.
  if (!readOnly_) dataLink_->Edit();
  TCustomMaskEdit::WMCut(message);
}

void TCustomDBEditEx::WMPaste(TMessage& message) {
  if (!readOnly_) dataLink_->Edit();
  TCustomMaskEdit::WMPaste(message);
}

void TCustomDBEditEx::WMUndo(TMessage& message) {
  if (!readOnly_) dataLink_->Edit();
  TCustomMaskEdit::WMUndo(message);
}

void TCustomDBEditEx::Notification(TComponent* component, TOperation operation) {
  TCustomMaskEdit::Notification(component, operation);
  if (operation != opRemove) return;
  // Members are tested for null because notifications can arrive while the edit is only partly
  // built or already being taken apart.
  if (dataLink_ && component == dataLink_->DataSource()) SetDataSource(nullptr);
  if (editImage_ && component == editImage_->Images()) editImage_->SetImages(nullptr);
  if (editButton_ && component == editButton_->DropdownMenu()) editButton_->SetDropdownMenu(nullptr);
  if (editButtons_) {
    for (int i = 0; i < editButtons_->Count(); ++i) {
      if (component == editButtons_->Items(i)->DropdownMenu()) editButtons_->Items(i)->SetDropdownMenu(nullptr);
    }
  }
  // Both pointers refer to the same object, so they are cleared together.
  if (component == holderComponent_) {
    holderComponent_ = nullptr;
    holder_ = nullptr;
  }
}

// --- In-place use ---

void TCustomDBEditEx::SetInplaceEditHolder(TComponent* value) {
  if (!value) {
    holderComponent_ = nullptr;
    holder_ = nullptr;
    return;
  }
  auto* holder = dynamic_cast<IInplaceEditHolderEx*>(value);
  // Thrown before anything is assigned, so a refused component leaves the previous holder in
  // place.
  if (!holder) throw Exception(SInplaceEditHolderInterface);
  holderComponent_ = value;
  holder_ = holder;
  value->FreeNotification(this);
  UpdateReadOnly();
}

// Asks the window itself, since SetInplaceVisible shows and hides it directly.
bool TCustomDBEditEx::InplaceVisible() { return HandleAllocated() && IsWindowVisible(Handle()); }

void TCustomDBEditEx::SetInplaceVisible(bool value) {
  if (value) {
    if (HandleAllocated()) ShowWindow(Handle(), SW_SHOWNOACTIVATE);
    return;
  }
  if (!HandleAllocated() || !IsWindowVisible(Handle())) return;
  // Read before hiding, as the window loses the focus with it; the focus then goes back to the
  // holder and not to some other control.
  const bool hadFocus = Focused();
  SetWindowPos(Handle(), 0, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (hadFocus) {
    if (auto* w = dynamic_cast<TWinControl*>(holderComponent_); w && w->CanFocus()) w->SetFocus();
  }
}

// Places the edit over a cell of its holder; an empty rectangle hides it.
void TCustomDBEditEx::Move(const TRect& r) {
  if (r.IsEmpty()) {
    SetInplaceVisible(false);
    return;
  }
  const bool wasHidden = !InplaceVisible();
  Invalidate();
  // Names the holder as sender, which CMCancelMode treats as outside, so a recent list left open
  // closes before the edit moves.
  Perform(CM_CANCELMODE, 0, reinterpret_cast<intptr_t>(dynamic_cast<TControl*>(holderComponent_)));
  SetBoundsRect(r);
  if (HandleAllocated()) ShowWindow(Handle(), SW_SHOWNOACTIVATE);
  if (wasHidden) Invalidate();
  // Takes the focus only from the holder, so moving the edit does not pull it away from another
  // control.
  if (auto* w = dynamic_cast<TWinControl*>(holderComponent_); w && w->Focused() && CanFocus()) SetFocus();
}

// --- Painting ---

bool TCustomDBEditEx::HasCustomPaint() {
  if (ControlState().Contains(csPaintCopy)) return true;
  if (ComponentState().Contains(csDesigning) && !(dataLink_->Active() && Field())) return true;
  const TAlignment a = Alignment();
  // Without word wrap the window has no alignment style from here, so right-aligned and centred
  // text is drawn by hand until the edit gets the focus and the window takes over.
  return !focused_ && !wordWrap_ && (a == taRightJustify || a == taCenter);
}

void TCustomDBEditEx::Paint() {
  TCanvas& c = Canvas();
  if (!HasCustomPaint()) {
    TCustomMaskEdit::Paint();
  } else {
    const TRect client = ClientRect();
    c.Brush().SetStyle(bsSolid);
    c.Brush().SetColor(Color());
    c.FillRect(client);
    c.Font().Assign(&Font());
    c.Font().SetColor(Enabled() ? Font().Color() : clGrayText);
    std::string text = GetDisplayText();
    // One password character for each character and not each byte, so a two-byte character does
    // not show as two.
    if (PasswordChar() != 0) text = std::string(mbcs::CharCount(text), PasswordChar());
    const TRect r = GetEditRect();
    const intptr_t margins = Perform(EM_GETMARGINS, 0, 0);
    const int32_t extra = Ctl3D() ? 1 : 2;
    const int32_t left = LoWord(static_cast<uintptr_t>(margins)) + extra;
    const int32_t right = HiWord(static_cast<uintptr_t>(margins)) + extra;
    const int32_t width = c.TextWidth(text);
    int32_t x = r.Left + left;
    // With a text area of 0 to 100, a text 30 wide and a right margin of 2, right alignment starts
    // at 100 - 30 - 2 = 68 and centring at 70 / 2 = 35.
    if (Alignment() == taRightJustify) x = r.Right - width - right;
    if (Alignment() == taCenter) x = r.Left + (r.Width() - width) / 2;
    // Takes the height from the window's own first character, so the text does not jump when the
    // focus comes or goes.
    const int32_t y = PosFromChar(0).Y;
    c.Brush().SetStyle(bsClear);
    c.TextRect(r, x, y, text);
  }
  const TRect image = ImageRect();
  if (!image.IsEmpty() && editImage_->ImageIndex() >= 0) {
    c.Brush().SetStyle(bsSolid);
    c.Brush().SetColor(Color());
    c.FillRect(image);
    // Shrinking by two pixels on each side takes back the four that ImageRect added to the width.
    DrawImageEx(c, InflateRectBy(image, -2, -1), editImage_->Images(), editImage_->ImageIndex(), false);
  }
}

void TCustomDBEditEx::WMNCPaint(TMessage& message) {
  TCustomMaskEdit::WMNCPaint(message);
  // Drawn over the frame the base class has just painted, so it has to come second.
  if (flat_ && Ctl3D() && BorderStyle() == bsSingle) DrawFlatFrame();
}

void TCustomDBEditEx::DrawFlatFrame() {
  if (!HandleAllocated()) return;
  // A window device context covers the border as well, with 0, 0 at the window's outer corner;
  // hence the full width and height below.
  HDC dc = GetWindowDC(Handle());
  if (!dc) return;
  TCanvas c;
  c.SetHandle(dc);
  TRect r = Rect(0, 0, Width(), Height());
  c.Brush().SetColor(clBtnFace);
  if (borderActive_) {
    TRect edge = r;
    DrawEdge(c, edge, BDR_SUNKENOUTER, BF_RECT);
  } else {
    c.FrameRect(r);
  }
  // The second ring is in the button colour in both states; only the outer one changes between
  // sunken and plain.
  c.FrameRect(InflateRectBy(r, -1, -1));
  // The canvas lets go of the handle before it is released, so that it does not use or free it
  // afterwards.
  c.SetHandle(nullptr);
  ReleaseDC(Handle(), dc);
}
