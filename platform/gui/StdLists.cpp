/*
 * Implements the list box, the combo box with its edit and drop-down list, and the scroll bar
 * control. The two boxes keep their items in a TControlItems, which tells its owner about changed
 * texts and positions so that the stored indexes can follow. They handle keys, mouse and painting
 * themselves, while the scroll bar builds on the SCROLLBAR window class. User choices pass through
 * SelectByUser, which sends a notification code that CNCommand turns into events; SetItemIndex
 * sends none. An open combo box copies its items into a popup list, holds the mouse capture and
 * routes clicks and keys to that list until CloseList.
 */
#include "platform/gui/StdLists.h"

#include <algorithm>

#include "platform/classlib/ClasslibMessages.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/GuiErrors.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/gui/ScrollBars.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowPaint.h"
#include "platform/text/Cp932.h"

namespace {

// Rows a notch of the wheel scrolls.
constexpr int kWheelRows = 3;

// The rows of a list are the font's height (16 pixels until a screen can tell).
int32_t FontHeight(TFont& font) {
  if (!ScreenDeviceInstalled()) return 16;
  // At least 1, because VisibleRowCount and ItemAtPos divide by the row height.
  return std::max(1, ScreenDevice().GetTextMetrics(font.Desc()).Height);
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  std::string a = text.substr(0, prefix.size());
  std::string b = prefix;
  mbcs::UpperAscii(a);
  mbcs::UpperAscii(b);
  return a == b;
}

// The character a typed byte starts: a lead byte takes its trail byte off the queue, so that
// the trail byte ('e' of テ, 83 65) never seeks an item by itself. Empty: half a character.
std::string TypedChar(TWinControl& control, uint8_t c) {
  std::string ch(1, static_cast<char>(c));
  if (!mbcs::IsLeadByte(c)) return ch;
  TMsg next;
  // Takes only a WM_CHAR meant for this control. With none waiting the result is empty, and
  // FindPrefix answers -1 to that.
  if (!control.HandleAllocated() || !PeekMessage(next, control.Handle(), WM_CHAR, WM_CHAR, PM_REMOVE)) return {};
  ch += static_cast<char>(next.wParam & 0xFF);
  return ch;
}

}  // namespace

// --- TControlItems ---

void TControlItems::Check(int index) const {
  if (index < 0 || index >= Count()) Error(SListIndexError, index);
}

std::string TControlItems::Get(int index) const {
  Check(index);
  return items_[static_cast<size_t>(index)].Text;
}

TObject* TControlItems::GetObject(int index) const {
  Check(index);
  return items_[static_cast<size_t>(index)].Object;
}

void TControlItems::Put(int index, const std::string& s) {
  Check(index);
  items_[static_cast<size_t>(index)].Text = s;
  owner_.ItemChanged(index);
}

void TControlItems::PutObject(int index, TObject* object) {
  Check(index);
  items_[static_cast<size_t>(index)].Object = object;
}

void TControlItems::Clear() {
  items_.clear();
  owner_.ItemsCleared();
}

void TControlItems::Delete(int index) {
  Check(index);
  // The vector changes before the owner is told, since the owner reads the new Count() when it
  // clamps its scroll position.
  items_.erase(items_.begin() + index);
  owner_.ItemDeleted(index);
}

void TControlItems::Insert(int index, const std::string& s) {
  // An index equal to Count() is allowed here and appends.
  if (index < 0 || index > Count()) Error(SListIndexError, index);
  items_.insert(items_.begin() + index, TItem{s, nullptr});
  owner_.ItemInserted(index);
}

int TControlItems::Add(const std::string& s) {
  int index = Count();
  if (sorted_) {
    // Looks for the first item greater than s, so equal texts stay in the order they were added:
    // "b" added to a, b, c goes in at 2.
    index = 0;
    while (index < Count() && CompareStrings(items_[static_cast<size_t>(index)].Text, s) <= 0) ++index;
  }
  Insert(index, s);
  return index;
}

void TControlItems::SetSorted(bool value) {
  if (sorted_ == value) return;
  sorted_ = value;
  if (!value) return;
  // The stable sort keeps equal texts in their old order. The index -1 then tells the owner that
  // all positions may have changed.
  std::stable_sort(items_.begin(), items_.end(), [this](const TItem& a, const TItem& b) { return CompareStrings(a.Text, b.Text) < 0; });
  owner_.ItemChanged(-1);
}

int TControlItems::FindPrefix(const std::string& prefix, int start) const {
  const int n = Count();
  if (n == 0 || prefix.empty()) return -1;
  // A start past the end wraps to 0, so callers can pass the selected index plus one even when the
  // last item is selected.
  if (start < 0 || start >= n) start = 0;
  for (int k = 0; k < n; ++k) {
    // Visits each item once, going round the end: 5 items from start 3 are tried as 3, 4, 0, 1, 2.
    const int i = (start + k) % n;
    if (StartsWithNoCase(items_[static_cast<size_t>(i)].Text, prefix)) return i;
  }
  return -1;
}

// --- TCustomListBox ---

TCustomListBox::TCustomListBox(TComponent* owner) : TCustomControl(owner), items_(new TControlItems(static_cast<IItemsOwner&>(*this))) {
  SetControlStyle(TControlStyle{csSetCaption, csDoubleClicks, csOpaque});
  SetBounds(0, 0, 121, 97);
  SetTabStop(true);
  SetColor(clWindow);
}

TCustomListBox::~TCustomListBox() = default;

void TCustomListBox::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  params.Style |= WS_VSCROLL;
  if (borderStyle_ == bsSingle) {
    if (Ctl3D()) {
      params.ExStyle |= WS_EX_CLIENTEDGE;
    } else {
      params.Style |= WS_BORDER;
    }
  }
}

void TCustomListBox::CreateWindowHandle(const TCreateParams& params) {
  // Read from the final style, after subclasses have changed it; UpdateScrollBar leaves a window
  // without its own bar alone.
  ownScrollBar_ = (params.Style & WS_VSCROLL) != 0;
  TCustomControl::CreateWindowHandle(params);
  // The range can be set only now, when the window exists.
  UpdateScrollBar();
}

// The standard style follows the font; the other styles use the height given to SetItemHeight.
int32_t TCustomListBox::ItemHeight() { return style_ == lbStandard ? FontHeight(Font()) : itemHeight_; }

void TCustomListBox::SetItemHeight(int32_t value) {
  if (value <= 0 || value == itemHeight_) return;
  itemHeight_ = value;
  if (style_ != lbStandard) {
    UpdateScrollBar();
    Invalidate();
  }
}

void TCustomListBox::SetStyle(TListBoxStyle value) {
  if (style_ == value) return;
  style_ = value;
  UpdateScrollBar();
  Invalidate();
}

void TCustomListBox::SetMultiSelect(bool value) {
  if (multiSelect_ == value) return;
  multiSelect_ = value;
  // selected_ holds one flag for each item. Switching modes clears them, and the single selection
  // is carried over when multi-select goes on.
  selected_.assign(static_cast<size_t>(Count()), false);
  if (value && itemIndex_ >= 0) selected_[static_cast<size_t>(itemIndex_)] = true;
  Invalidate();
}

bool TCustomListBox::Selected(int index) const {
  if (index < 0 || index >= Count()) throw EListError(FormatText(SListIndexError, {std::to_string(index)}));
  return multiSelect_ ? selected_[static_cast<size_t>(index)] : index == itemIndex_;
}

void TCustomListBox::SetSelected(int index, bool value) {
  if (index < 0 || index >= Count()) throw EListError(FormatText(SListIndexError, {std::to_string(index)}));
  if (multiSelect_) {
    selected_[static_cast<size_t>(index)] = value;
  } else if (value) {
    SetItemIndex(index);
  } else if (itemIndex_ == index) {
    SetItemIndex(-1);
  }
  Invalidate();
}

int TCustomListBox::SelCount() const {
  // -1 says that counting does not apply to a single-selection list.
  if (!multiSelect_) return -1;
  return static_cast<int>(std::count(selected_.begin(), selected_.end(), true));
}

bool TCustomListBox::Sorted() const { return items_->Sorted(); }
void TCustomListBox::SetSorted(bool value) { items_->SetSorted(value); }

void TCustomListBox::SetBorderStyle(TBorderStyle value) {
  if (borderStyle_ == value) return;
  borderStyle_ = value;
  if (HandleAllocated()) RecreateWnd();
}

// Counts whole rows only: 50 pixels with rows of 16 give 3. The minimum of 1 keeps paging and
// clamping workable in a very low window.
int TCustomListBox::VisibleRowCount() { return std::max(1, ClientHeight() / ItemHeight()); }

TRect TCustomListBox::ItemRect(int index) {
  const int32_t h = ItemHeight();
  return Bounds(0, (index - topIndex_) * h, ClientWidth(), h);
}

int TCustomListBox::ItemAtPos(TPoint p, bool existing) {
  if (ClientRect().Contains(p)) {
    // With topIndex_ 4 and rows of 16, y = 35 falls in the third row and gives 6. Below the last
    // item the answer is -1 or Count(), as existing asks.
    const int index = topIndex_ + p.Y / ItemHeight();
    if (index < Count()) return index;
  }
  return existing ? -1 : Count();
}

void TCustomListBox::SetItemIndex(int value) {
  // An index out of range clears the selection instead of raising an error.
  if (value < -1 || value >= Count()) value = -1;
  if (value == itemIndex_) return;
  itemIndex_ = value;
  // The anchor moves along, so the next Shift selection starts from this item.
  anchor_ = value;
  MakeVisible(value);
  Invalidate();
}

void TCustomListBox::SetTopIndex(int value) {
  // The last page stays full: 10 items with 4 visible allow a top of at most 6.
  const int maxTop = std::max(0, Count() - VisibleRowCount());
  value = std::clamp(value, 0, maxTop);
  if (value == topIndex_) return;
  topIndex_ = value;
  UpdateScrollBar();
  Invalidate();
}

void TCustomListBox::MakeVisible(int index) {
  if (index < 0) return;
  const int visible = VisibleRowCount();
  int top = topIndex_;
  if (index < top) top = index;
  // Scrolls just far enough: with top 2 and 4 rows visible, index 9 needs top 6. An index already
  // in view leaves the top as it is.
  if (index >= top + visible) top = index - visible + 1;
  SetTopIndex(top);
}

void TCustomListBox::Clear() { items_->Clear(); }

void TCustomListBox::ClearSelection() {
  if (multiSelect_) {
    selected_.assign(selected_.size(), false);
    Invalidate();
  } else {
    SetItemIndex(-1);
  }
}

void TCustomListBox::SelectAll() {
  if (!multiSelect_) return;
  selected_.assign(selected_.size(), true);
  Invalidate();
}

void TCustomListBox::UpdateScrollBar() {
  if (!HandleAllocated() || !ownScrollBar_) return;
  TScrollInfo si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = 0;
  // A scroll bar stops its thumb at nMax - nPage + 1. For 10 items and 4 rows that is 9 - 4 + 1 =
  // 6, the same limit SetTopIndex uses.
  si.nMax = std::max(0, Count() - 1);
  si.nPage = static_cast<uint32_t>(VisibleRowCount());
  si.nPos = topIndex_;
  SetScrollInfo(Handle(), SB_VERT, si, true);
}

void TCustomListBox::NotifyParent(uint16_t code) {
  // Without a window the code goes straight to this object's CNCommand, so the events still fire.
  // With one, it is sent to the parent's window as WM_COMMAND if there is such a window.
  if (!HandleAllocated()) {
    Perform(CN_COMMAND, MakeWParam(0, code), 0);
    return;
  }
  if (Parent() && Parent()->HandleAllocated()) {
    SendMessage(Parent()->Handle(), WM_COMMAND, MakeWParam(0, code), static_cast<intptr_t>(Handle()));
  } else {
    Perform(CN_COMMAND, MakeWParam(0, code), static_cast<intptr_t>(Handle()));
  }
}

void TCustomListBox::CNCommand(TWMCommand& message) {
  switch (message.NotifyCode()) {
    case LBN_SELCHANGE:
      Changed();
      Click();
      break;
    case LBN_DBLCLK: DblClick(); break;
    default: break;
  }
}

void TCustomListBox::CMFontChanged(TMessage& message) {
  TCustomControl::CMFontChanged(message);
  UpdateScrollBar();
}

void TCustomListBox::WMSize(TWMSize& message) {
  TCustomControl::WMSize(message);
  // A taller window lowers the highest allowed top, so the current top is clamped again.
  SetTopIndex(topIndex_);
  // Needed even so, because SetTopIndex returns early when the top stays and the page size may
  // still have changed.
  UpdateScrollBar();
}

// Paint fills the rows and the space below them, so erasing first would only cause flicker.
void TCustomListBox::WMEraseBkgnd(TMessage& message) { message.Result = 1; }

// --- Items ---

void TCustomListBox::ItemInserted(int index) {
  // The flags must keep the same order as the items. Indexes at or after the new item move up:
  // with item 3 selected, an insertion at 3 makes it 4, still the same item.
  selected_.insert(selected_.begin() + index, false);
  if (itemIndex_ >= index) ++itemIndex_;
  if (anchor_ >= index) ++anchor_;
  UpdateScrollBar();
  Invalidate();
}

void TCustomListBox::ItemDeleted(int index) {
  selected_.erase(selected_.begin() + index);
  // Deleting the selected item leaves nothing selected; deleting one before it moves the index
  // down with its item.
  if (itemIndex_ == index) {
    itemIndex_ = -1;
  } else if (itemIndex_ > index) {
    --itemIndex_;
  }
  if (anchor_ == index) {
    anchor_ = -1;
  } else if (anchor_ > index) {
    --anchor_;
  }
  // Clamped directly, not through SetTopIndex, because the bar and the picture need an update even
  // when the top stays.
  topIndex_ = std::clamp(topIndex_, 0, std::max(0, Count() - VisibleRowCount()));
  UpdateScrollBar();
  Invalidate();
}

void TCustomListBox::ItemsCleared() {
  selected_.clear();
  itemIndex_ = anchor_ = -1;
  topIndex_ = 0;
  UpdateScrollBar();
  Invalidate();
}

void TCustomListBox::ItemChanged(int index) {
  if (index < 0) {
    // The items were put in another order.
    selected_.assign(static_cast<size_t>(Count()), false);
    // The old indexes would now name other items, so selection and anchor are dropped.
    itemIndex_ = anchor_ = -1;
  }
  Invalidate();
}

// --- Painting ---

void TCustomListBox::DrawItem(int index, TRect rect, TOwnerDrawState state) {
  if (OnDrawItem) {
    OnDrawItem(this, index, rect, state);
    return;
  }
  TCanvas& c = Canvas();
  // Uses the brush Paint has prepared, so the row gets the highlight or the normal colour.
  c.FillRect(rect);
  if (index < 0 || index >= Count()) return;
  rect.Left += 2;
  c.Brush().SetStyle(bsClear);
  c.DrawText(items_->Get(index), rect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  c.Brush().SetStyle(bsSolid);
}

void TCustomListBox::MeasureItem(int index, int32_t& height) {
  if (OnMeasureItem) OnMeasureItem(this, index, height);
}

void TCustomListBox::Paint() {
  TCanvas& c = Canvas();
  const TRect client = ClientRect();
  const int32_t h = ItemHeight();
  // One row more than fits whole, so that a partly visible last row is drawn too.
  const int last = std::min(Count(), topIndex_ + VisibleRowCount() + 1);
  int32_t y = 0;
  for (int i = topIndex_; i < last; ++i) {
    const TRect r = ItemRect(i);
    TOwnerDrawState state;
    if (Selected(i)) state.Include(odSelected);
    if (!Enabled()) state.Include(odDisabled);
    const bool focus = Focused() && i == itemIndex_;
    if (focus) state.Include(odFocused);
    c.Font().Assign(&Font());
    c.Brush().SetStyle(bsSolid);
    c.Brush().SetColor(Color());
    if (state.Contains(odSelected)) {
      c.Brush().SetColor(clHighlight);
      c.Font().SetColor(clHighlightText);
    } else if (!Enabled()) {
      c.Font().SetColor(clGrayText);
    }
    // The clip keeps a drawing handler inside its row, and restoring the state undoes it before
    // the focus rectangle goes on top.
    const int saved = c.SaveState();
    c.IntersectClipRect(r);
    DrawItem(i, r, state);
    c.RestoreState(saved);
    if (focus) c.DrawFocusRect(r);
    y = r.Bottom;
  }
  // The last row may have left the highlight colour in the brush, and the rest of the window must
  // not take it.
  c.Brush().SetStyle(bsSolid);
  c.Brush().SetColor(Color());
  if (y < client.Bottom) c.FillRect(Rect(0, y, client.Right, client.Bottom));
  (void)h;
}

// --- Window behaviour ---

void TCustomListBox::SelectByUser(int index, bool shift, bool ctrl) {
  if (index < 0 || index >= Count()) return;
  bool changed = false;
  // With single selection only a new index counts as a change, so a click on the selected row
  // notifies nobody.
  if (!multiSelect_) {
    changed = itemIndex_ != index;
    itemIndex_ = anchor_ = index;
  } else if (!extendedSelect_) {
    // A click toggles the item.
    if (ctrl) {
      // ListMouse passes ctrl for each click in this mode, and the space key does too. Other
      // callers only move the index.
      selected_[static_cast<size_t>(index)] = !selected_[static_cast<size_t>(index)];
      changed = true;
    }
    itemIndex_ = index;
  } else {
    // Kept to compare with the result, so that a click which alters neither flags nor index sends
    // no notification.
    const std::vector<bool> before = selected_;
    if (shift && anchor_ >= 0) {
      // The anchor stays put during Shift selection: from anchor 2, index 5 selects 2 to 5, and
      // index 0 after that selects 0 to 2. With Ctrl held, the earlier selection is kept as well.
      if (!ctrl) selected_.assign(selected_.size(), false);
      for (int i = std::min(anchor_, index); i <= std::max(anchor_, index); ++i) selected_[static_cast<size_t>(i)] = true;
    } else if (ctrl) {
      selected_[static_cast<size_t>(index)] = !selected_[static_cast<size_t>(index)];
      anchor_ = index;
    } else {
      selected_.assign(selected_.size(), false);
      selected_[static_cast<size_t>(index)] = true;
      anchor_ = index;
    }
    changed = before != selected_ || itemIndex_ != index;
    itemIndex_ = index;
  }
  MakeVisible(index);
  Invalidate();
  // Comes last, when flags, index and scroll position agree, because a handler may read or change
  // the list.
  if (changed) NotifyParent(LBN_SELCHANGE);
}

void TCustomListBox::ListKeyDown(uint16_t key) {
  const int count = Count();
  if (count == 0) return;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  const int current = itemIndex_;
  // One row less than a page, so a row of the old view stays in sight: 4 visible rows move by 3.
  const int page = std::max(1, VisibleRowCount() - 1);
  int target = current;
  switch (key) {
    case VK_UP: target = current < 0 ? 0 : current - 1; break;
    case VK_DOWN: target = current < 0 ? 0 : current + 1; break;
    case VK_PRIOR: target = current < 0 ? 0 : current - page; break;
    case VK_NEXT: target = current < 0 ? 0 : current + page; break;
    case VK_HOME: target = 0; break;
    case VK_END: target = count - 1; break;
    case VK_SPACE:
      // Passing ctrl makes Space toggle the current item instead of selecting it alone.
      if (multiSelect_ && current >= 0) SelectByUser(current, false, true);
      return;
    default: return;
  }
  target = std::clamp(target, 0, count - 1);
  // In these modes moving and selecting are separate: the arrows only carry the focus, and Space
  // toggles the item reached.
  if (multiSelect_ && (!extendedSelect_ || (ctrl && !shift))) {
    // The focus rectangle moves alone.
    itemIndex_ = target;
    MakeVisible(target);
    Invalidate();
    return;
  }
  SelectByUser(target, shift, false);
}

void TCustomListBox::ListChar(uint8_t c) {
  if (c < 32) return;
  // Starting after the current item lets the same key step through all matches. With nothing
  // selected, -1 + 1 starts at the top.
  const int found = items_->FindPrefix(TypedChar(*this, c), itemIndex_ + 1);
  if (found >= 0) SelectByUser(found, false, false);
}

void TCustomListBox::ListMouse(TMessage& m) {
  const TPoint p = LParamToPoint(m.LParam);
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!Focused() && CanFocus()) SetFocus();
      const int index = ItemAtPos(p, true);
      if (index >= 0) {
        // In multi-select without extended selection a plain click toggles as if Ctrl were held.
        const bool toggle = (m.WParam & MK_CONTROL) != 0 || (multiSelect_ && !extendedSelect_);
        SelectByUser(index, (m.WParam & MK_SHIFT) != 0, toggle);
      }
      tracking_ = true;
      // With the capture, moves and the button release still arrive when the mouse leaves the
      // window.
      if (HandleAllocated()) SetCapture(Handle());
      if (m.Msg == WM_LBUTTONDBLCLK && index >= 0) NotifyParent(LBN_DBLCLK);
      return;
    }
    case WM_MOUSEMOVE:
      if (tracking_ && !multiSelect_) {
        int index = -1;
        if (p.Y < 0) {
          // Dragging above or below picks the row just out of view, and SelectByUser scrolls it
          // in, one row for each mouse move. At the top this gives -1, which is ignored below.
          index = topIndex_ - 1;
        } else if (p.Y >= ClientHeight()) {
          index = topIndex_ + VisibleRowCount();
        } else {
          // X is pulled back inside, so a drag that strays sideways keeps following the rows.
          index = ItemAtPos({std::clamp(p.X, 0, std::max(0, ClientWidth() - 1)), p.Y}, true);
        }
        if (index >= 0 && index < Count() && index != itemIndex_) SelectByUser(index, false, false);
      }
      return;
    case WM_LBUTTONUP:
      if (tracking_) {
        tracking_ = false;
        // Released only if this window still holds it, so another window's capture is left alone.
        if (HandleAllocated() && GetCapture() == Handle()) ReleaseCapture();
      }
      return;
    default: return;
  }
}

void TCustomListBox::ListScroll(uint16_t code) {
  const int visible = VisibleRowCount();
  int top = topIndex_;
  switch (code) {
    case SB_LINEUP: --top; break;
    case SB_LINEDOWN: ++top; break;
    case SB_PAGEUP: top -= visible; break;
    case SB_PAGEDOWN: top += visible; break;
    case SB_TOP: top = 0; break;
    // May go past the end, as may the line and page steps; SetTopIndex clamps the result.
    case SB_BOTTOM: top = Count(); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      TScrollInfo si;
      // Taken from the scroll info, because the message itself has room for only 16 bits of
      // position.
      si.fMask = SIF_TRACKPOS;
      if (HandleAllocated() && GetScrollInfo(Handle(), SB_VERT, si)) top = si.nTrackPos;
      break;
    }
    default: return;
  }
  SetTopIndex(top);
}

void TCustomListBox::DefaultHandler(TMessage& m) {
  switch (m.Msg) {
    case WM_KEYDOWN: ListKeyDown(static_cast<uint16_t>(m.WParam)); return;
    case WM_CHAR: ListChar(static_cast<uint8_t>(m.WParam & 0xFF)); return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: ListMouse(m); return;
    // Losing the capture ends the drag, since the button release may no longer arrive here.
    case WM_CAPTURECHANGED: tracking_ = false; break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: Invalidate(); return;
    // Without these flags a dialog would use the arrow keys to move between controls.
    case WM_GETDLGCODE: m.Result = DLGC_WANTARROWS | DLGC_WANTCHARS; return;
    case WM_VSCROLL:
      // Zero means the window's own bar; a scroll bar control puts its handle here.
      if (m.LParam == 0) {
        ListScroll(LoWord(m.WParam));
        return;
      }
      break;
    case WM_MOUSEWHEEL: {
      // A delta of -240 is -2 notches and moves the top down by 6 rows.
      const int notches = TWMMouseWheel{m}.WheelDelta() / WHEEL_DELTA;
      SetTopIndex(topIndex_ - notches * kWheelRows);
      m.Result = 1;
      return;
    }
    case LB_GETCOUNT: m.Result = Count(); return;
    case LB_GETCURSEL: m.Result = itemIndex_; return;
    case LB_SETCURSEL:
      SetItemIndex(static_cast<int>(static_cast<intptr_t>(m.WParam)));
      m.Result = itemIndex_;
      return;
    case LB_GETTOPINDEX: m.Result = topIndex_; return;
    case LB_SETTOPINDEX: SetTopIndex(static_cast<int>(m.WParam)); return;
    case LB_GETITEMHEIGHT: m.Result = ItemHeight(); return;
    case LB_SETITEMHEIGHT: SetItemHeight(static_cast<int32_t>(m.LParam)); return;
    case LB_GETITEMRECT:
      if (m.LParam) *reinterpret_cast<TRect*>(m.LParam) = ItemRect(static_cast<int>(m.WParam));
      m.Result = 1;
      return;
    case LB_ITEMFROMPOINT: {
      const int index = ItemAtPos(LParamToPoint(m.LParam), true);
      // For a point outside the items the high word is 1 and the low word names the last item, or
      // 0 in an empty list.
      m.Result = index < 0 ? MakeLParam(std::max(0, Count() - 1), 1) : MakeLParam(index, 0);
      return;
    }
    default: break;
  }
  TCustomControl::DefaultHandler(m);
}

// --- TComboEdit: the edit of a combo box ---

class TComboEdit : public TCustomEdit {
 public:
  // Has no owner; the combo box deletes it in its destructor or when SetStyle no longer needs an
  // edit.
  explicit TComboEdit(TCustomComboBox& combo) : TCustomEdit(nullptr), combo_(combo) {
    SetBorderStyle(bsNone);
    SetAutoSize(false);
    SetTabStop(false);
    SetParentColor(true);
  }

 protected:
  void KeyDown(uint16_t& key, TShiftState shift) override {
    // The combo box sees each key first. Setting key to 0 marks it as used, so the edit does not
    // act on it as well.
    if (combo_.ComboKey(key, shift)) {
      key = 0;
      return;
    }
    TCustomEdit::KeyDown(key, shift);
  }
  void KeyPress(char& key) override {
    if (combo_.ComboChar(static_cast<uint8_t>(key))) {
      key = 0;
      return;
    }
    TCustomEdit::KeyPress(key);
  }
  void Change() override {
    TCustomEdit::Change();
    combo_.EditTextChanged();
  }
  void WMGetDlgCode(TWMGetDlgCode& message) override {
    TCustomEdit::WMGetDlgCode(message);
    // While the list is open, Enter, Escape and Tab must reach the box to close it, not the
    // dialog.
    if (combo_.DroppedDown()) message.Result() |= DLGC_WANTALLKEYS;
  }
  void WMKillFocus(TWMKillFocus& message) override {
    TCustomEdit::WMKillFocus(message);
    combo_.CloseList(false);
  }

 private:
  TCustomComboBox& combo_;  // the parent
};

// --- TComboListBox ---

TComboListBox::TComboListBox(TCustomComboBox& combo) : TCustomListBox(nullptr), combo_(combo) {
  // An owner-drawn style makes ItemHeight return the height SetDroppedDown passes in, so the rows
  // match the combo box.
  SetStyle(lbOwnerDrawFixed);
  SetTabStop(false);
  SetVisible(false);
}

void TComboListBox::CreateParams(TCreateParams& params) {
  TCustomListBox::CreateParams(params);
  params.Style = WS_POPUP | WS_BORDER | WS_VSCROLL | WS_CLIPSIBLINGS;
  // WS_EX_NOACTIVATE keeps the activation, and with it the keyboard focus, where it was when the
  // list is clicked.
  params.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE;
  params.WndParent = 0;
  params.ClassStyle |= CS_SAVEBITS;
}

namespace {

// Lends a canvas another canvas's device context, font and brush for a while, and gives its own
// back however the drawing ends. The lent context stays its owner's; a context the borrower made
// itself is neither released nor lost.
class TCanvasLoan {
 public:
  TCanvasLoan(TCanvas& borrower, TCanvas& lender)
      : borrower_(borrower), dc_(borrower.HandleAllocated() ? borrower.Handle() : nullptr) {
    // The borrower's own font and brush are copied before the lender's overwrite them; the
    // destructor puts them back.
    font_.Assign(&borrower.Font());
    brush_.Assign(&borrower.Brush());
    borrower.SetHandle(lender.Handle());
    borrower.Font().Assign(&lender.Font());
    borrower.Brush().Assign(&lender.Brush());
  }
  ~TCanvasLoan() {
    borrower_.SetHandle(dc_);
    borrower_.Font().Assign(&font_);
    borrower_.Brush().Assign(&brush_);
  }
  TCanvasLoan(const TCanvasLoan&) = delete;
  TCanvasLoan& operator=(const TCanvasLoan&) = delete;

 private:
  TCanvas& borrower_;
  HDC dc_;
  TFont font_;
  TBrush brush_;
};

}  // namespace

// The combo box draws the item (its OnDrawItem sees its own canvas), but on the list's window,
// in the colours the list chose for the row.
void TComboListBox::DrawItem(int index, TRect rect, TOwnerDrawState state) {
  TCanvasLoan loan(combo_.Canvas(), Canvas());
  combo_.DrawItem(index, rect, state);
}

void TComboListBox::WMNCHitTest(TWMNCHitTest& message) { TCustomListBox::WMNCHitTest(message); }

// --- TCustomComboBox ---

TCustomComboBox::TCustomComboBox(TComponent* owner) : TCustomControl(owner), items_(new TControlItems(static_cast<IItemsOwner&>(*this))) {
  SetControlStyle(TControlStyle{csSetCaption, csDoubleClicks, csFixedHeight});
  SetBounds(0, 0, 145, 21);
  SetTabStop(true);
  SetColor(clWindow);
  SetStyle(csDropDown);
}

TCustomComboBox::~TCustomComboBox() {
  // The edit goes first, while the box it calls back into is whole.
  TCustomEdit* edit = edit_;
  // Cleared before the delete, so a callback from the dying edit finds no edit; EditTextChanged
  // then returns at once.
  edit_ = nullptr;
  delete edit;
  delete list_;
  list_ = nullptr;
}

TCustomEdit* TCustomComboBox::EditControl() const { return edit_; }

void TCustomComboBox::SetStyle(TComboBoxStyle value) {
  // Unchanged style is not enough to return: the constructor's call must still create the edit
  // that the style needs.
  if (style_ == value && (edit_ != nullptr) == (value == csDropDown || value == csSimple)) return;
  const std::string text = GetText();
  style_ = value;
  const bool wantsEdit = value == csDropDown || value == csSimple;
  if (wantsEdit && !edit_) {
    auto* edit = new TComboEdit(*this);
    edit->SetMaxLength(maxLength_);
    edit->SetParent(this);
    // Set only after the edit has its parent; until then EditTextChanged ignores what the new edit
    // reports.
    edit_ = edit;
    // The edit carries the combo box's tab stop.
    const bool tabStop = TabStop();
    // The flag marks tab stop changes the box makes itself, which the CM_TABSTOPCHANGED case
    // leaves alone.
    movingTabStop_ = true;
    SetTabStop(false);
    movingTabStop_ = false;
    edit_->SetTabStop(tabStop);
  } else if (!wantsEdit && edit_) {
    // Without an edit the box itself must be reachable by Tab again, so it takes over the edit's
    // setting.
    const bool tabStop = edit_->TabStop();
    TCustomEdit* edit = edit_;
    edit_ = nullptr;
    delete edit;
    movingTabStop_ = true;
    SetTabStop(tabStop);
    movingTabStop_ = false;
  }
  settingText_ = true;
  // Text survives the switch to a style without an edit only if it matches an item; otherwise it
  // becomes empty.
  SetTextValue(text);
  settingText_ = false;
  AdjustHeight();
  LayoutEdit();
  Invalidate();
}

int32_t TCustomComboBox::ItemHeight() {
  if (style_ == csOwnerDrawFixed || style_ == csOwnerDrawVariable) return itemHeight_;
  return FontHeight(Font());
}

void TCustomComboBox::SetItemHeight(int32_t value) {
  if (value <= 0 || value == itemHeight_) return;
  itemHeight_ = value;
  AdjustHeight();
}

bool TCustomComboBox::Sorted() const { return items_->Sorted(); }
void TCustomComboBox::SetSorted(bool value) { items_->SetSorted(value); }

void TCustomComboBox::SetMaxLength(int value) {
  maxLength_ = std::max(0, value);
  if (edit_) edit_->SetMaxLength(maxLength_);
}

void TCustomComboBox::AdjustHeight() {
  // The box's height follows its row: a row of 13 gives 21.
  if (ScreenDeviceInstalled()) SetHeight(ItemHeight() + 8);
}

TRect TCustomComboBox::ButtonRect() {
  const TRect client = ClientRect();
  const int32_t button = ScreenDeviceInstalled() ? GetSystemMetrics(SM_CXVSCROLL) : DefaultSystemMetric(SM_CXVSCROLL);
  // In a box narrower than the button, the button starts at 0 and EditArea becomes empty.
  return Rect(std::max(0, client.Right - button), 0, client.Right, client.Bottom);
}

TRect TCustomComboBox::EditArea() {
  const TRect client = ClientRect();
  return Rect(0, 0, ButtonRect().Left, client.Bottom);
}

void TCustomComboBox::LayoutEdit() {
  if (!edit_) return;
  const TRect r = InflateRectBy(EditArea(), -1, -1);
  edit_->SetBounds(r.Left, r.Top, std::max(0, r.Width()), std::max(0, r.Height()));
}

void TCustomComboBox::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  params.Style |= WS_CLIPCHILDREN;
  if (Ctl3D()) {
    params.ExStyle |= WS_EX_CLIENTEDGE;
  } else {
    params.Style |= WS_BORDER;
  }
}

void TCustomComboBox::CreateWnd() {
  TCustomControl::CreateWnd();
  AdjustHeight();
  LayoutEdit();
}

void TCustomComboBox::WMSize(TWMSize& message) {
  TCustomControl::WMSize(message);
  LayoutEdit();
}

void TCustomComboBox::WMEraseBkgnd(TMessage& message) { message.Result = 1; }

void TCustomComboBox::CMFontChanged(TMessage& message) {
  TCustomControl::CMFontChanged(message);
  AdjustHeight();
  LayoutEdit();
}

void TCustomComboBox::CMEnabledChanged(TMessage& message) {
  // Closed before the state is passed on, so a disabled box never keeps an open list and the mouse
  // capture.
  CloseList(false);
  if (edit_) edit_->SetEnabled(Enabled());
  TCustomControl::CMEnabledChanged(message);
}

void TCustomComboBox::CMCancelMode(TCMCancelMode& message) {
  // An action in the box or its edit leaves the list open; one that starts elsewhere closes it.
  if (message.Sender() != this && message.Sender() != edit_) CloseList(false);
  TCustomControl::CMCancelMode(message);
}

void TCustomComboBox::SetFocus() {
  // With an edit, the focus belongs there, so that typing works at once.
  if (edit_ && edit_->CanFocus()) {
    edit_->SetFocus();
    return;
  }
  TCustomControl::SetFocus();
}

// --- Text and selection ---

std::string TCustomComboBox::GetText() const { return edit_ ? edit_->Text() : text_; }

void TCustomComboBox::SetTextValue(const std::string& value) {
  const int index = items_->IndexOf(value);
  if (edit_) {
    // The edit reports this change like typed text; the flag makes EditTextChanged ignore it, so
    // no CBN_EDITCHANGE goes out.
    settingText_ = true;
    edit_->SetText(value);
    settingText_ = false;
    itemIndex_ = index;
  } else {
    itemIndex_ = index;
    // Without an edit the text can only be an item's or empty, while an edit keeps text that
    // matches no item, with index -1.
    text_ = index >= 0 ? items_->Get(index) : std::string();
  }
  Invalidate();
}

void TCustomComboBox::SetItemIndex(int value) {
  if (value < -1 || value >= items_->Count()) value = -1;
  const std::string text = value >= 0 ? items_->Get(value) : std::string();
  if (edit_) {
    settingText_ = true;
    edit_->SetText(text);
    settingText_ = false;
    edit_->SelectAll();
  } else {
    text_ = text;
  }
  // Set after the text. No notification goes out here; SelectByUser adds it for user choices.
  itemIndex_ = value;
  Invalidate();
}

void TCustomComboBox::EditTextChanged() {
  if (settingText_ || !edit_) return;
  // Typed text that equals an item selects it; other text gives -1.
  itemIndex_ = items_->IndexOf(edit_->Text());
  NotifyParent(CBN_EDITCHANGE);
}

void TCustomComboBox::SelectByUser(int index) {
  // The same index with different text still goes through, so picking an item again restores its
  // text in the edit.
  if (index < 0 || index >= items_->Count() || (index == itemIndex_ && GetText() == items_->Get(index))) return;
  SetItemIndex(index);
  NotifyParent(CBN_SELCHANGE);
}

void TCustomComboBox::NotifyParent(uint16_t code) {
  if (HandleAllocated() && Parent() && Parent()->HandleAllocated()) {
    SendMessage(Parent()->Handle(), WM_COMMAND, MakeWParam(0, code), static_cast<intptr_t>(Handle()));
  } else {
    Perform(CN_COMMAND, MakeWParam(0, code), HandleAllocated() ? static_cast<intptr_t>(Handle()) : 0);
  }
}

void TCustomComboBox::CNCommand(TWMCommand& message) {
  switch (message.NotifyCode()) {
    case CBN_SELCHANGE:
      Click();
      Select();
      break;
    case CBN_EDITCHANGE: Change(); break;
    case CBN_DROPDOWN: DropDown(); break;
    case CBN_CLOSEUP: CloseUp(); break;
    case CBN_DBLCLK: DblClick(); break;
    default: break;
  }
}

void TCustomComboBox::Change() {
  Changed();
  if (OnChange) OnChange(this);
}

void TCustomComboBox::Select() {
  if (OnSelect) {
    OnSelect(this);
  } else {
    // A selection counts as a change only when no OnSelect handler takes it.
    Change();
  }
}

void TCustomComboBox::DropDown() {
  if (OnDropDown) OnDropDown(this);
}

void TCustomComboBox::CloseUp() {
  if (OnCloseUp) OnCloseUp(this);
}

void TCustomComboBox::ItemInserted(int index) {
  // The selected item and its text stay the same, only its position moves, so nothing needs
  // repainting.
  if (itemIndex_ >= index) ++itemIndex_;
}

void TCustomComboBox::ItemDeleted(int index) {
  if (itemIndex_ == index) {
    // Clears the shown text too, in the edit as well.
    SetItemIndex(-1);
  } else if (itemIndex_ > index) {
    --itemIndex_;
  }
}

void TCustomComboBox::ItemsCleared() {
  itemIndex_ = -1;
  // An edit keeps its text when the items go; without one there is no item left to take the text
  // from.
  if (!edit_) text_.clear();
  Invalidate();
}

void TCustomComboBox::ItemChanged(int index) {
  // The text is kept and looked up again, after a new order or a change to the selected item; the
  // index becomes -1 if no item has it.
  if (index < 0 || index == itemIndex_) itemIndex_ = items_->IndexOf(GetText());
  Invalidate();
}

// --- The drop-down list ---

void TCustomComboBox::SetDroppedDown(bool value) {
  if (value == dropped_) return;
  if (!value) {
    CloseList(false);
    return;
  }
  if (!HandleAllocated() || !Showing()) return;
  // Sent before the items are copied, so an OnDropDown handler can still fill or change them.
  NotifyParent(CBN_DROPDOWN);
  if (!list_) list_ = new TComboListBox(*this);
  list_->Font().Assign(&Font());
  list_->SetColor(Color());
  list_->SetItemHeight(ItemHeight());
  list_->Items().Assign(*items_);
  list_->SetItemIndex(itemIndex_);
  // An empty list still shows one blank row, and dropDownCount_ limits a long one: 3 items of 16
  // pixels with a limit of 8 give 3 * 16 + 2 = 50.
  const int rows = std::clamp(items_->Count(), 1, dropDownCount_);
  const int32_t height = rows * ItemHeight() + 2;
  const TRect r = GetWindowRect(Handle());
  const TRect work = GetDesktopWorkArea();
  int32_t y = r.Bottom;
  // Opens upwards only if it does not fit below and does fit above. With the box from 679 to 700,
  // a height of 130 and a work area from 0 to 768, 830 is too low, so y becomes 549.
  if (y + height > work.Bottom && r.Top - height >= work.Top) y = r.Top - height;
  list_->SetBounds(r.Left, y, r.Width(), height);
  list_->SetTopIndex(itemIndex_ < 0 ? 0 : itemIndex_);
  SetWindowPos(list_->Handle(), HWND_TOPMOST, r.Left, y, r.Width(), height, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  dropped_ = true;
  // The list never takes the focus, so the box captures the mouse to see clicks both on the list
  // and outside it.
  SetCapture(Handle());
  Invalidate();
}

void TCustomComboBox::CloseList(bool accept) {
  if (!dropped_) return;
  // Cleared first, because releasing the capture can lead back here through WM_CAPTURECHANGED; the
  // second call then returns at once.
  dropped_ = false;
  tracking_ = false;
  const int chosen = list_ ? list_->ItemIndex() : -1;
  if (list_ && list_->HandleAllocated()) ShowWindow(list_->Handle(), SW_HIDE);
  if (HandleAllocated() && GetCapture() == Handle()) ReleaseCapture();
  Invalidate();
  NotifyParent(CBN_CLOSEUP);
  // The choice is applied after CBN_CLOSEUP, so handlers see the list closed before the selection
  // changes.
  if (accept && chosen >= 0) SelectByUser(chosen);
}

bool TCustomComboBox::ComboKey(uint16_t key, TShiftState shift) {
  const bool alt = shift.Contains(ssAlt);
  // F4 or Alt with an arrow opens and closes the list; Alt+F4 is left for the window.
  if ((key == VK_F4 && !alt) || (alt && (key == VK_DOWN || key == VK_UP))) {
    SetDroppedDown(!dropped_);
    return true;
  }
  const int count = items_->Count();
  const int page = std::max(1, dropDownCount_ - 1);
  if (dropped_ && list_) {
    int current = list_->ItemIndex();
    int target = current;
    switch (key) {
      case VK_UP: target = current - 1; break;
      case VK_DOWN: target = current + 1; break;
      case VK_PRIOR: target = current - page; break;
      case VK_NEXT: target = current + page; break;
      case VK_HOME: target = 0; break;
      case VK_END: target = count - 1; break;
      case VK_RETURN: CloseList(true); return true;
      case VK_ESCAPE: CloseList(false); return true;
      // Accepts the highlighted item but reports the key as unused, so Tab still moves the focus.
      case VK_TAB: CloseList(true); return false;
      default: return false;
    }
    if (count > 0) {
      // Only the highlight in the list moves; the box keeps its own selection until the list
      // closes with acceptance.
      list_->SetItemIndex(std::clamp(target, 0, count - 1));
    }
    return true;
  }
  const bool listStyle = !edit_;
  int target = itemIndex_;
  switch (key) {
    case VK_UP: target = itemIndex_ < 0 ? 0 : itemIndex_ - 1; break;
    case VK_DOWN: target = itemIndex_ < 0 ? 0 : itemIndex_ + 1; break;
    case VK_PRIOR:
      // With an edit, the paging, Home and End keys are left to it; only up and down change the
      // item.
      if (!listStyle) return false;
      target = itemIndex_ - page;
      break;
    case VK_NEXT:
      if (!listStyle) return false;
      target = itemIndex_ + page;
      break;
    case VK_HOME:
      if (!listStyle) return false;
      target = 0;
      break;
    case VK_END:
      if (!listStyle) return false;
      target = count - 1;
      break;
    default: return false;
  }
  if (count > 0) SelectByUser(std::clamp(target, 0, count - 1));
  return true;
}

bool TCustomComboBox::ComboChar(uint8_t c) {
  if (dropped_ && (c == 13 || c == 27)) return true;
  // Characters belong to the edit when there is one; the prefix search is for boxes without it.
  if (edit_) return false;
  if (c < 32) return c == 13 || c == 27;
  // Continues after the highlighted item while the list is open, otherwise after the selected one,
  // so a repeated letter steps through the matches.
  const int start = (dropped_ && list_ ? list_->ItemIndex() : itemIndex_) + 1;
  const int found = items_->FindPrefix(TypedChar(*this, c), start);
  if (found >= 0) {
    if (dropped_ && list_) {
      list_->SetItemIndex(found);
    } else {
      SelectByUser(found);
    }
  }
  return true;
}

void TCustomComboBox::ComboMouse(TMessage& m) {
  const TPoint client = LParamToPoint(m.LParam);
  const TPoint screen = ClientToScreen(client);
  // Because of the capture, the list's mouse messages arrive here in the box's coordinates, so the
  // test is made in screen coordinates.
  const bool overList = dropped_ && list_ && list_->HandleAllocated() && GetWindowRect(list_->Handle()).Contains(screen);
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (dropped_) {
        if (overList) {
          const TPoint inList = list_->ScreenToClient(screen);
          // Inside the list's window but outside its client area lie only the border and the
          // scroll bar.
          if (!list_->ClientRect().Contains(inList)) {
            // The list's scroll bar: line and page steps.
            const HWND lh = list_->Handle();
            const TRect bar = ScrollBarRectInWindow(lh, SB_VERT);
            TScrollInfo si;
            GetScrollInfo(lh, SB_VERT, si);
            const TRect wr = GetWindowRect(lh);
            const TPoint inWindow{screen.X - wr.Left, screen.Y - wr.Top};
            const TScrollBarPart part = ScrollBarHitTest(LayoutScrollBar(bar, true, si, 0), inWindow);
            const uint16_t code = part == sbpLineUp ? SB_LINEUP : part == sbpLineDown ? SB_LINEDOWN : part == sbpPageUp ? SB_PAGEUP : SB_PAGEDOWN;
            // The thumb and the border send nothing, so the fallback to SB_PAGEDOWN above is used
            // for the page-down part only.
            if (part != sbpNone && part != sbpThumb) SendMessage(lh, WM_VSCROLL, code, 0);
            return;
          }
          const int index = list_->ItemAtPos(inList, true);
          // Pressing only highlights the row; the release accepts it.
          if (index >= 0) list_->SetItemIndex(index);
          tracking_ = true;
          return;
        }
        // A click anywhere else closes the list without a choice, and that includes the box and
        // its button.
        CloseList(false);
        return;
      }
      if (!Enabled()) return;
      if (CanFocus()) SetFocus();
      // With an edit only the button opens the list; without one the whole box does.
      if (!edit_ || ButtonRect().Contains(client)) {
        SetDroppedDown(true);
        tracking_ = dropped_;
      }
      return;
    case WM_MOUSEMOVE:
      if (overList) {
        const int index = list_->ItemAtPos(list_->ScreenToClient(screen), true);
        // The highlight follows the mouse even with no button pressed.
        if (index >= 0 && index != list_->ItemIndex()) list_->SetItemIndex(index);
      }
      return;
    case WM_LBUTTONUP:
      // Releasing the click that opened the list lands on the box, not on a row, so the list stays
      // open. Pressing, dragging to a row and releasing accepts that row.
      if (dropped_ && overList && list_->ItemAtPos(list_->ScreenToClient(screen), true) >= 0) {
        CloseList(true);
        return;
      }
      tracking_ = false;
      return;
    default: return;
  }
}

void TCustomComboBox::DefaultHandler(TMessage& m) {
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: ComboMouse(m); return;
    case WM_MOUSEWHEEL:
      if (dropped_ && list_) {
        list_->Perform(WM_MOUSEWHEEL, m.WParam, m.LParam);
      } else {
        // With the list closed, each wheel message moves the selection by one item, as an arrow
        // key does.
        ComboKey(TWMMouseWheel{m}.WheelDelta() > 0 ? VK_UP : VK_DOWN, {});
      }
      m.Result = 1;
      return;
    case WM_CAPTURECHANGED:
      // Closes only if the capture has really gone elsewhere, since without it clicks outside the
      // list would go unseen.
      if (dropped_ && HandleAllocated() && GetCapture() != Handle()) CloseList(false);
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      TShiftState shift = KeyDataToShiftState(m.LParam);
      if (ComboKey(static_cast<uint16_t>(m.WParam), shift)) return;
      break;
    }
    case WM_CHAR:
      ComboChar(static_cast<uint8_t>(m.WParam & 0xFF));
      return;
    case WM_SETFOCUS:
      if (edit_ && edit_->CanFocus()) {
        edit_->SetFocus();
        return;
      }
      Invalidate();
      return;
    case WM_KILLFOCUS:
      // The focus passing from the box to its own edit is no reason to close the list.
      if (!edit_ || !edit_->HandleAllocated() || static_cast<HWND>(m.WParam) != edit_->Handle()) CloseList(false);
      Invalidate();
      return;
    case WM_GETDLGCODE:
      m.Result = DLGC_WANTARROWS | DLGC_WANTCHARS | (dropped_ ? DLGC_WANTALLKEYS : 0);
      return;
    case CM_TABSTOPCHANGED:
      // A tab stop set on the box moves on to the edit, so that Tab stops once and not twice.
      if (edit_ && !movingTabStop_ && TabStop()) {
        movingTabStop_ = true;
        SetTabStop(false);
        movingTabStop_ = false;
        edit_->SetTabStop(true);
      }
      return;
    default: break;
  }
  TCustomControl::DefaultHandler(m);
}

// --- Painting ---

void TCustomComboBox::DrawItem(int index, TRect rect, TOwnerDrawState state) {
  if (OnDrawItem) {
    OnDrawItem(this, index, rect, state);
    return;
  }
  TCanvas& c = Canvas();
  c.FillRect(rect);
  if (index < 0 || index >= items_->Count()) return;
  rect.Left += 2;
  c.Brush().SetStyle(bsClear);
  c.DrawText(items_->Get(index), rect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  c.Brush().SetStyle(bsSolid);
}

void TCustomComboBox::Paint() {
  TCanvas& c = Canvas();
  const TRect client = ClientRect();
  c.Brush().SetStyle(bsSolid);
  c.Brush().SetColor(Color());
  c.FillRect(client);
  TRect button = ButtonRect();
  uint32_t state = DFCS_SCROLLCOMBOBOX;
  if (dropped_) state |= DFCS_PUSHED;
  if (!Enabled()) state |= DFCS_INACTIVE;
  DrawFrameControl(c, button, DFC_SCROLL, state);
  // The edit covers the rest of the box and paints its own text.
  if (edit_) return;
  const TRect area = InflateRectBy(EditArea(), -1, -1);
  // While the list is open the highlight is shown there, so the box draws its item plainly.
  const bool focused = Focused() && !dropped_;
  TOwnerDrawState ods{odComboBoxEdit};
  c.Font().Assign(&Font());
  if (focused) {
    ods += TOwnerDrawState{odSelected, odFocused};
    c.Brush().SetColor(clHighlight);
    c.Font().SetColor(clHighlightText);
  } else if (!Enabled()) {
    c.Font().SetColor(clGrayText);
  }
  // Keeps a drawing handler off the button; the clip is undone before the focus rectangle is
  // drawn.
  const int saved = c.SaveState();
  c.IntersectClipRect(area);
  if (itemIndex_ >= 0) {
    DrawItem(itemIndex_, area, ods);
  } else {
    c.FillRect(area);
  }
  c.RestoreState(saved);
  if (focused) c.DrawFocusRect(area);
}

// --- TScrollBar ---

TScrollBar::TScrollBar(TComponent* owner) : TWinControl(owner) {
  SetControlStyle(TControlStyle{csFramed, csDoubleClicks, csOpaque});
  SetBounds(0, 0, 121, ScreenDeviceInstalled() ? GetSystemMetrics(SM_CYHSCROLL) : DefaultSystemMetric(SM_CYHSCROLL));
  SetTabStop(true);
}

void TScrollBar::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.WindowClass = "SCROLLBAR";
  params.Style |= kind_ == sbVertical ? SBS_VERT : SBS_HORZ;
}

void TScrollBar::CreateWnd() {
  TWinControl::CreateWnd();
  UpdateBar();
}

void TScrollBar::SetKind(TScrollBarKind value) {
  if (kind_ == value) return;
  kind_ = value;
  // Width and height change places when the bar turns. While loading they are left alone, because
  // the stream supplies the bounds.
  if (!ComponentState().Contains(csLoading)) SetBounds(Left(), Top(), Height(), Width());
  if (HandleAllocated()) RecreateWnd();
}

int32_t TScrollBar::MaxPosition() const {
  // The thumb covers a page, so its top stops early: a maximum of 100 with page 10 gives 91. The
  // sum is made in 64 bits so that extreme limits cannot overflow, and the result never falls
  // below min_.
  const int64_t top = int64_t{max_} - std::max(pageSize_ - 1, 0);
  return static_cast<int32_t>(std::max<int64_t>(top, min_));
}

void TScrollBar::SetParams(int32_t position, int32_t min, int32_t max) {
  // Checked before anything is stored, so a refused range leaves the bar as it was.
  if (max < min) throw EInvalidOperation(SScrollBarRange);
  min_ = min;
  max_ = max;
  // The page may not exceed the number of positions: 0 to 9 allows at most 10. The cast fits,
  // because the value is smaller than the old pageSize_.
  if (int64_t{pageSize_} > int64_t{max_} - min_ + 1) pageSize_ = static_cast<int32_t>(int64_t{max_} - min_ + 1);
  const int32_t clamped = std::clamp(position, min_, MaxPosition());
  const bool changed = clamped != position_;
  position_ = clamped;
  UpdateBar();
  // Comes after the bar is updated, and only if the clamped position really differs.
  if (changed) Change();
}

void TScrollBar::SetPageSize(int32_t value) {
  if (value < 0 || int64_t{value} > int64_t{max_} - min_ + 1) throw EInvalidOperation(SScrollBarRange);
  pageSize_ = value;
  // A larger page lowers MaxPosition, so the position is clamped again and OnChange fires if it
  // moved.
  SetParams(position_, min_, max_);
  UpdateBar();
}

void TScrollBar::UpdateBar() {
  if (!HandleAllocated()) return;
  TScrollInfo si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = min_;
  si.nMax = max_;
  si.nPage = static_cast<uint32_t>(pageSize_);
  si.nPos = position_;
  SetScrollInfo(Handle(), SB_CTL, si, true);
}

void TScrollBar::Change() {
  Changed();
  if (OnChange) OnChange(this);
}

void TScrollBar::Scroll(TScrollCode code, int32_t& position) {
  if (OnScroll) OnScroll(this, code, position);
}

void TScrollBar::DoScroll(TWMScroll& message) {
  // Codes above scEndScroll are treated as scEndScroll, which leaves the position alone.
  const auto code = static_cast<TScrollCode>(std::min<uint16_t>(message.ScrollCode(), scEndScroll));
  // Held in 64 bits, so adding a large step near the limits cannot overflow before the clamp.
  int64_t pos = position_;
  switch (code) {
    case scLineUp: pos -= smallChange_; break;
    case scLineDown: pos += smallChange_; break;
    case scPageUp: pos -= largeChange_; break;
    case scPageDown: pos += largeChange_; break;
    case scPosition:
    case scTrack: {
      TScrollInfo si;
      si.fMask = SIF_TRACKPOS;
      // The scroll info holds the full 32-bit position; the one in the message is the fallback.
      pos = (HandleAllocated() && GetScrollInfo(Handle(), SB_CTL, si)) ? si.nTrackPos : message.Pos();
      break;
    }
    case scTop: pos = min_; break;
    case scBottom: pos = max_; break;
    default: break;
  }
  int32_t position = static_cast<int32_t>(std::clamp<int64_t>(pos, min_, MaxPosition()));
  // The handler gets the position by reference and may change it before it is applied.
  Scroll(code, position);
  SetPosition(position);
}

void TScrollBar::CNHScroll(TWMScroll& message) { DoScroll(message); }
void TScrollBar::CNVScroll(TWMScroll& message) { DoScroll(message); }

void TScrollBar::DefaultHandler(TMessage& m) {
  if (m.Msg == WM_KEYDOWN) {
    uint16_t code = 0xFFFF;
    switch (m.WParam) {
      case VK_LEFT:
      case VK_UP: code = SB_LINEUP; break;
      case VK_RIGHT:
      case VK_DOWN: code = SB_LINEDOWN; break;
      case VK_PRIOR: code = SB_PAGEUP; break;
      case VK_NEXT: code = SB_PAGEDOWN; break;
      case VK_HOME: code = SB_TOP; break;
      case VK_END: code = SB_BOTTOM; break;
      default: break;
    }
    if (code != 0xFFFF && HandleAllocated()) {
      const uint32_t msg = kind_ == sbVertical ? WM_VSCROLL : WM_HSCROLL;
      // A key is reported as a scroll step followed by the end of scrolling, as the mouse would
      // do. The messages go to the parent's window, or without one directly to this control as CN_
      // messages, which end in DoScroll.
      for (uint16_t c : {code, SB_ENDSCROLL}) {
        if (Parent() && Parent()->HandleAllocated()) {
          SendMessage(Parent()->Handle(), msg, c, static_cast<intptr_t>(Handle()));
        } else {
          Perform(CN_BASE + msg, c, static_cast<intptr_t>(Handle()));
        }
      }
      return;
    }
  }
  TWinControl::DefaultHandler(m);
}
