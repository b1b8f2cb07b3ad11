/*
 * Keeps the tree of menu items and runs a popup menu over it as a modal loop. Popup first calls
 * OnPopup, then freezes the visible root items in shown_, and painting, hit testing, highlight
 * moves and key choices work on that list by index. The key and mouse handlers only record the
 * outcome: they set chosen_ and clear active_, which ends the loop. The window is then hidden, the
 * capture released and the state cleared before the chosen item's Click runs.
 */
#include "platform/gui/Menus.h"

#include <algorithm>

#include "platform/classlib/ClasslibMessages.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/GuiErrors.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowPaint.h"
#include "platform/text/Cp932.h"

namespace {

constexpr int32_t kBorder = 2;       // the raised edge round the menu
constexpr int32_t kCheckColumn = 18; // room for the check mark left of the captions
constexpr int32_t kArrowColumn = 16; // room for the sub-menu arrow right of the shortcuts
constexpr int32_t kShortCutGap = 24; // between a caption and its shortcut
constexpr int32_t kLineHeight = 8;   // a separator

}  // namespace

// The window a popup menu shows in: a top-level popup that never takes the focus.
class TPopupMenuWindow : public TCustomControl {
 public:
  explicit TPopupMenuWindow(TPopupMenu& menu) : TCustomControl(nullptr), menu_(menu) {
    // Stays hidden until Popup has placed it; SetWindowPos with SWP_SHOWWINDOW then shows it.
    SetVisible(false);
    SetColor(clMenu);
  }

 protected:
  void CreateParams(TCreateParams& params) override {
    TCustomControl::CreateParams(params);
    params.Style = WS_POPUP | WS_CLIPSIBLINGS;
    // WS_EX_NOACTIVATE leaves the activation with the window that had it, so key messages are
    // still addressed there and the loop in Popup picks them out for the menu.
    params.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE;
    params.WndParent = 0;
    params.ClassStyle |= CS_SAVEBITS;
  }

  void Paint() override {
    TCanvas& c = Canvas();
    TRect r = ClientRect();
    c.Brush().SetColor(clMenu);
    DrawEdge(c, r, EDGE_RAISED, BF_RECT | BF_MIDDLE);
    const std::vector<TMenuItem*>& items = menu_.shown_;
    for (size_t i = 0; i < items.size(); ++i) {
      TMenuItem* item = items[i];
      const TRect ir = menu_.ItemRect(static_cast<int>(i));
      if (item->IsLine()) {
        // A two-pixel band around the middle of the separator: with Top 20 and height 8 it runs
        // from 23 to 25.
        TRect line = Rect(ir.Left + 1, ir.Top + ir.Height() / 2 - 1, ir.Right - 1, ir.Top + ir.Height() / 2 + 1);
        DrawEdge(c, line, EDGE_ETCHED, BF_TOP);
        continue;
      }
      // The index into shown_ is also the value of highlight_, so both must come from the same
      // frozen list.
      const bool highlighted = static_cast<int>(i) == menu_.highlight_;
      c.Font().Assign(&Font());
      if (item->Default()) c.Font().SetStyle(TFontStyles{fsBold});
      if (highlighted) {
        c.Brush().SetColor(clHighlight);
        c.FillRect(ir);
      }
      const TColor textColor = !item->Enabled() ? clGrayText : highlighted ? clHighlightText : clMenuText;
      c.Font().SetColor(textColor);
      // With a clear brush the text leaves the background alone; otherwise it could paint over the
      // highlight bar or over the light copy drawn first.
      c.Brush().SetStyle(bsClear);
      TRect text = Rect(ir.Left + kCheckColumn, ir.Top, ir.Right - kArrowColumn, ir.Bottom);
      if (!item->Enabled() && !highlighted) {
        // Greyed with a light copy below, as disabled items are drawn.
        c.Font().SetColor(clBtnHighlight);
        TRect shadow = OffsetRectBy(text, 1, 1);
        c.DrawText(item->Caption(), shadow, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        c.Font().SetColor(clBtnShadow);
      }
      c.DrawText(item->Caption(), text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      // Right-aligned in the same rectangle as the caption; MenuSize reserves kShortCutGap so the
      // two do not meet. DT_NOPREFIX shows an '&' in the shortcut text as itself.
      if (item->ShortCut() != scNone) c.DrawText(ShortCutToText(item->ShortCut()), text, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      // The check mark and the next item's highlight need a filling brush again.
      c.Brush().SetStyle(bsSolid);
      if (item->Checked()) {
        // An 8 by 8 box centred in the row: in a row 18 high it starts 5 below the top.
        const TRect box = Bounds(ir.Left + 4, ir.Top + (ir.Height() - 8) / 2, 8, 8);
        c.Pen().SetColor(textColor);
        c.Brush().SetColor(textColor);
        if (item->RadioItem()) {
          c.Ellipse(InflateRectBy(box, -1, -1));
        } else {
          c.Polyline({{box.Left, box.Top + 4}, {box.Left + 3, box.Top + 7}, {box.Right, box.Top}});
        }
      }
      if (item->Count() > 0) {
        DrawArrow(c, Bounds(ir.Right - kArrowColumn + 4, ir.Top, 8, ir.Height()), DFCS_SCROLLRIGHT, textColor);
      }
    }
  }

 private:
  TPopupMenu& menu_;  // owns this window
};

// --- TMenuItem ---

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}

// Leaves the parent first, so the parent keeps no pointer to a deleted item. Each child is taken
// off the list and its parent_ cleared before the delete, so the child's own destructor does not
// call back into items_ while it is being emptied.
TMenuItem::~TMenuItem() {
  Destroying();
  if (parent_) parent_->Remove(this);
  while (!items_.empty()) {
    TMenuItem* item = items_.back();
    items_.pop_back();
    item->parent_ = nullptr;
    delete item;
  }
}

void TMenuItem::SetChecked(bool value) {
  if (checked_ == value) return;
  checked_ = value;
  // Only checking a radio item touches its siblings. Unchecking one checks no other, so a group
  // may have no checked item.
  if (!value || !radioItem_ || !parent_) return;
  for (TMenuItem* sibling : parent_->items_) {
    if (sibling != this && sibling->radioItem_ && sibling->groupIndex_ == groupIndex_) sibling->checked_ = false;
  }
}

TMenuItem* TMenuItem::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(FormatText(SListIndexError, {std::to_string(index)}));
  return items_[static_cast<size_t>(index)];
}

void TMenuItem::Add(TMenuItem* item) { Insert(Count(), item); }

void TMenuItem::Insert(int index, TMenuItem* item) {
  if (!item) return;
  if (index < 0 || index > Count()) throw EListError(FormatText(SListIndexError, {std::to_string(index)}));
  // Walks from this item up to the root. Without the check an item could become its own ancestor,
  // and walks over the tree such as FindShortCut would not end.
  for (const TMenuItem* p = this; p; p = p->parent_) {
    if (p == item) throw EInvalidOperation("A menu item cannot be placed in itself or in one of its sub-items");
  }
  if (item->parent_) item->parent_->Remove(item);
  items_.insert(items_.begin() + index, item);
  item->parent_ = this;
}

// An item that is not a direct child is ignored and keeps its parent_.
void TMenuItem::Remove(TMenuItem* item) {
  const auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  item->parent_ = nullptr;
}

// Items throws on a bad index before anything is deleted; the item's destructor then takes it out
// of items_.
void TMenuItem::Delete(int index) { delete Items(index); }

// The loop ends because each item's destructor removes it from items_ through its parent_.
void TMenuItem::Clear() {
  while (!items_.empty()) delete items_.back();
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
  const auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

TMenuItem* TMenuItem::FindShortCut(TShortCut shortCut) {
  // Items without a shortcut hold scNone, so searching for it would match the first of them.
  if (shortCut == scNone) return nullptr;
  for (TMenuItem* item : items_) {
    // A hidden or disabled item is skipped together with its sub-items. The search is depth first,
    // so of duplicate shortcuts the first one in menu order wins.
    if (!item->visible_ || !item->enabled_) continue;
    if (item->shortCut_ == shortCut) return item;
    if (TMenuItem* found = item->FindShortCut(shortCut)) return found;
  }
  return nullptr;
}

void TMenuItem::Click() {
  if (OnClick) OnClick(this);
}

// --- TPopupMenu ---

TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), items_(std::make_unique<TMenuItem>(nullptr)) {}

TPopupMenu::~TPopupMenu() {
  Destroying();
  // The window was created with a null owner and refers back to this menu, so the menu has to
  // delete it here.
  delete window_;
  window_ = nullptr;
}

// Moves the free notification from the old component to the new one, so that Notification can
// clear the pointer when the component is destroyed.
void TPopupMenu::SetPopupComponent(TComponent* component) {
  if (popupComponent_ == component) return;
  if (popupComponent_) popupComponent_->RemoveFreeNotification(this);
  popupComponent_ = component;
  if (component) component->FreeNotification(this);
}

void TPopupMenu::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component == popupComponent_) popupComponent_ = nullptr;
  TComponent::Notification(component, operation);
}

std::vector<TMenuItem*> TPopupMenu::ShownItems() const {
  std::vector<TMenuItem*> out;
  for (int i = 0; i < items_->Count(); ++i) {
    TMenuItem* item = items_->Items(i);
    if (item->Visible()) out.push_back(item);
  }
  return out;
}

int32_t TPopupMenu::ItemHeight(const TMenuItem* item) {
  if (item->IsLine()) return kLineHeight;
  TFont font;
  return ScreenDevice().GetTextMetrics(font.Desc()).Height + 6;
}

// Adds up the heights of the items above. With text items 18 high, a text item, a separator and a
// text item span 2 to 20, 20 to 28 and 28 to 46. While the menu is up the frozen list is used, so
// the index agrees with highlight_.
TRect TPopupMenu::ItemRect(int index) {
  const std::vector<TMenuItem*> items = active_ ? shown_ : ShownItems();
  int32_t y = kBorder;
  const int32_t width = MenuSize().cx;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const int32_t h = ItemHeight(items[static_cast<size_t>(i)]);
    if (i == index) return Rect(kBorder, y, width - kBorder, y + h);
    y += h;
  }
  // An index outside the list, negative or past the end, gets an empty rectangle.
  return Rect(0, 0, 0, 0);
}

// The widest caption and the widest shortcut are taken separately, so the shortcuts form a column.
// A caption of 60 and a shortcut of 40 give 4 + 18 + 60 + 24 + 40 + 16 = 162; with no shortcut in
// the menu the gap goes too, leaving 98.
TSize TPopupMenu::MenuSize() {
  const std::vector<TMenuItem*> items = active_ ? shown_ : ShownItems();
  TFont font;
  TFontDesc desc = font.Desc();
  desc.Orientation = 0;
  int32_t caption = 0, shortcut = 0, height = 0;
  for (const TMenuItem* item : items) {
    height += ItemHeight(item);
    if (item->IsLine()) continue;
    TFontDesc d = desc;
    if (item->Default()) d.Style = TFontStyles{fsBold};
    // The '&' of an accelerator takes no room.
    std::string text;
    for (size_t i = 0; i < item->Caption().size(); ++i) {
      // Skips the mark and keeps the character after it, so "&&" is measured as one '&'. An '&' at
      // the very end has nothing to mark and is measured itself.
      if (item->Caption()[i] == '&' && i + 1 < item->Caption().size()) ++i;
      text += item->Caption()[i];
    }
    caption = std::max(caption, ScreenDevice().TextExtent(d, text).cx);
    if (item->ShortCut() != scNone) shortcut = std::max(shortcut, ScreenDevice().TextExtent(d, ShortCutToText(item->ShortCut())).cx);
  }
  const int32_t width = 2 * kBorder + kCheckColumn + caption + (shortcut > 0 ? kShortCutGap + shortcut : 0) + kArrowColumn;
  return {width, height + 2 * kBorder};
}

// Takes any index, including the -1 of no highlight or of a miss in ItemAt, so callers need no
// check of their own.
bool TPopupMenu::Selectable(int index) const {
  if (index < 0 || index >= static_cast<int>(shown_.size())) return false;
  const TMenuItem* item = shown_[static_cast<size_t>(index)];
  return !item->IsLine() && item->Enabled();
}

// Turns the screen point into window coordinates and tries each row. Separators and disabled items
// are returned too; callers filter them with Selectable.
int TPopupMenu::ItemAt(TPoint screen) {
  if (!window_ || !window_->HandleAllocated()) return -1;
  const TRect wr = GetWindowRect(window_->Handle());
  const TPoint p{screen.X - wr.Left, screen.Y - wr.Top};
  for (int i = 0; i < static_cast<int>(shown_.size()); ++i) {
    if (ItemRect(i).Contains(p)) return i;
  }
  return -1;
}

void TPopupMenu::MoveHighlight(int step, bool fromEnd) {
  const int n = static_cast<int>(shown_.size());
  if (n == 0) return;
  // From an end, the start lies one step outside the list: -1 going down makes 0 the first
  // candidate, n going up makes it n - 1.
  int i = fromEnd ? (step > 0 ? -1 : n) : highlight_;
  if (i < -1) i = -1;
  for (int k = 0; k < n; ++k) {
    // Wraps both ways: with three items, up from 0 gives (-1 % 3 + 3) % 3 = 2 and down from 2
    // gives 0. After n tries every item has been tested, so a menu with nothing selectable ends
    // the loop and keeps its highlight.
    i = ((i + step) % n + n) % n;
    if (Selectable(i)) {
      highlight_ = i;
      if (window_) window_->Invalidate();
      return;
    }
  }
}

void TPopupMenu::MenuKey(const TMsg& msg) {
  if (msg.message == WM_CHAR || msg.message == WM_SYSCHAR) {
    if (mbcs::IsLeadByte(static_cast<uint8_t>(msg.wParam & 0xFF))) {
      // No accelerator is a double-byte character, nor its second byte ('S' of ゴ, 83 53).
      TMsg trail;
      // Takes the second byte off the queue and drops it: the filter admits only the same kind of
      // character message for the same window.
      PeekMessage(trail, msg.hwnd, msg.message, msg.message, PM_REMOVE);
      return;
    }
    for (int i = 0; i < static_cast<int>(shown_.size()); ++i) {
      // The first selectable match is chosen at once, even when a later item has the same
      // accelerator.
      if (Selectable(i) && IsAccel(static_cast<uint16_t>(msg.wParam & 0xFF), shown_[static_cast<size_t>(i)]->Caption())) {
        chosen_ = shown_[static_cast<size_t>(i)];
        active_ = false;
        return;
      }
    }
    return;
  }
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return;
  switch (msg.wParam) {
    // With nothing highlighted, Up starts at the last item and Down at the first.
    case VK_UP: MoveHighlight(-1, highlight_ < 0); break;
    case VK_DOWN: MoveHighlight(1, highlight_ < 0); break;
    case VK_HOME: MoveHighlight(1, true); break;
    case VK_END: MoveHighlight(-1, true); break;
    case VK_RETURN:
      // Enter with no selectable highlight still closes the menu, with chosen_ left null so that
      // nothing runs.
      if (Selectable(highlight_)) chosen_ = shown_[static_cast<size_t>(highlight_)];
      active_ = false;
      break;
    case VK_ESCAPE:
    case VK_MENU:
      active_ = false;
      break;
    default: break;
  }
}

void TPopupMenu::MenuMouse(const TMsg& msg) {
  const int index = ItemAt(msg.pt);
  switch (msg.message) {
    case WM_MOUSEMOVE:
      if (index != highlight_) {
        // Over a separator, a disabled item or no item the highlight is cleared, so Enter does not
        // choose an item the mouse has left.
        highlight_ = Selectable(index) ? index : -1;
        if (window_) window_->Invalidate();
      }
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      // A release anywhere else leaves the menu open.
      if (Selectable(index)) {
        chosen_ = shown_[static_cast<size_t>(index)];
        active_ = false;
      }
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
      // A press outside the menu dismisses it (and is taken by it).
      if (index < 0 && (!window_ || !GetWindowRect(window_->Handle()).Contains(msg.pt))) active_ = false;
      break;
    default: break;
  }
}

void TPopupMenu::Popup(int32_t x, int32_t y) {
  if (active_) return;
  popupPoint_ = {x, y};
  if (OnPopup) OnPopup(this);
  shown_ = ShownItems();
  if (shown_.empty()) return;
  // Set before MenuSize is called, so that the size is taken from the frozen list.
  active_ = true;
  highlight_ = -1;
  chosen_ = nullptr;
  if (!window_) window_ = new TPopupMenuWindow(*this);
  const TSize size = MenuSize();
  int32_t left = x;
  if (alignment_ == paRight) left = x - size.cx;
  if (alignment_ == paCenter) left = x - size.cx / 2;
  int32_t top = y;
  const TRect work = MonitorFromPoint({x, y}).WorkArea;
  // Shifted left to fit: at x 1800, 162 wide, with the work area ending at 1920, it opens at 1758.
  // The left edge is checked last, so a menu wider than the work area shows its start.
  if (left + size.cx > work.Right) left = work.Right - size.cx;
  if (left < work.Left) left = work.Left;
  // Too low, the menu opens upward from the point instead: at y 1020, 48 high, with the bottom at
  // 1040, the top becomes 972.
  if (top + size.cy > work.Bottom) top = std::max(work.Top, y - size.cy);
  window_->SetBounds(left, top, size.cx, size.cy);
  SetWindowPos(window_->Handle(), HWND_TOPMOST, left, top, size.cx, size.cy, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  window_->Invalidate();
  const HWND menuWindow = window_->Handle();
  // The capture sends mouse messages from outside the menu here too, which is how a press
  // elsewhere can dismiss it.
  SetCapture(menuWindow);
  try {
    while (active_) {
      TMsg msg;
      if (!PeekMessage(msg, 0, 0, 0, PM_REMOVE)) {
        WaitMessage();
        continue;
      }
      if (msg.message == WM_QUIT) {
        // The quit message is posted again for the loop that called into this one; the menu closes
        // without a choice.
        PostQuitMessage(static_cast<int>(msg.wParam));
        active_ = false;
        break;
      }
      if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) {
        MenuKey(msg);
        // The character of the key that closed the menu is the menu's too.
        if (!active_ && msg.message == WM_KEYDOWN) {
          TMsg next;
          if (PeekMessage(next, 0, WM_CHAR, WM_CHAR, PM_NOREMOVE) && next.hwnd == msg.hwnd) PeekMessage(next, msg.hwnd, WM_CHAR, WM_CHAR, PM_REMOVE);
        }
        continue;
      }
      // The wheel is left out and goes on to its window through DispatchMessage.
      if ((msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST && msg.message != WM_MOUSEWHEEL) ||
          msg.message == WM_NCLBUTTONDOWN) {
        MenuMouse(msg);
        continue;
      }
      // Paint, timer and other messages still reach their windows, among them the painting of the
      // menu itself.
      DispatchMessage(msg);
    }
  } catch (...) {
    active_ = false;
    // Released only while the menu still holds it; a capture taken by another window in the
    // meantime stays.
    if (GetCapture() == menuWindow) ReleaseCapture();
    if (window_ && window_->HandleAllocated()) ShowWindow(window_->Handle(), SW_HIDE);
    throw;
  }
  active_ = false;
  if (GetCapture() == menuWindow) ReleaseCapture();
  if (window_ && window_->HandleAllocated()) ShowWindow(window_->Handle(), SW_HIDE);
  // The choice is copied and the menu's state cleared first, so the handler sees a closed menu and
  // may call Popup again.
  TMenuItem* chosen = chosen_;
  chosen_ = nullptr;
  shown_.clear();
  if (chosen) chosen->Click();
}

// Searches the live item tree, not shown_, and does not call OnPopup, so items count as enabled or
// visible by their state at this moment.
bool TPopupMenu::IsShortCut(const TWMKey& message) {
  TMenuItem* item = items_->FindShortCut(ShortCutFromMessage(message));
  if (!item) return false;
  item->Click();
  return true;
}
