/*
 * Places and frames pop-up windows under an edit, and implements the lists, calendar and stored
 * settings that go with them. AlignDropDownWindowEx works out size and position, resizes the
 * window and sends it the grip's corner as two messages; the list passes these on to its
 * TSizeGripEx, which later resizes the list when dragged and reports back through OnParentResized.
 * The calendar only tells its owner to close up and never hides itself. The settings classes
 * report changes through callbacks, and TSpecRowEx can hold these back between BeginUpdate and
 * EndUpdate. The routines at the end read field values and compare them as keys, one value or an
 * array of several.
 */
#include "controls/ToolCtrlsExPopups.h"

#include <algorithm>
#include <mutex>

#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/Rtti.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/WindowPaint.h"
#include "platform/text/Cp932.h"

// --- Placement ---

TDropDownPlaceEx PlaceDropDownEx(const TRect& host, TSize size, const TRect& work, TAlignment align) {
  TDropDownPlaceEx p;
  int32_t h = size.cy, w = size.cx;
  bool below;
  // The space below is preferred, then the space above. When neither holds the full height, the
  // larger side wins and a tie goes below: a host at 100..120 in a work area 0..300 with height
  // 200 has 180 below and 100 above, so it opens below with h cut to 180.
  if (host.Bottom + h <= work.Bottom) {
    below = true;
  } else if (host.Top - h >= work.Top) {
    below = false;
  } else {
    below = work.Bottom - host.Bottom >= host.Top - work.Top;
  }
  if (below) {
    if (host.Bottom + h > work.Bottom) h = work.Bottom - host.Bottom;
    p.Pos.Y = host.Bottom;
    // These codes are the WParam values that TSizeGripEx::Dispatch takes: 3 bottom, 2 top, and for
    // GripHorizontal 0 left, 1 right. The grip belongs on the edge away from the host, since the
    // edge touching the host should stay put while dragging.
    p.GripVertical = 3;
  } else {
    if (host.Top - h < work.Top) h = host.Top - work.Top;
    p.Pos.Y = host.Top - h;
    p.GripVertical = 2;
  }
  const int32_t hostWidth = host.Width();
  if (align == taRightJustify) {
    // Right alignment makes the right edges meet: with a host at 100..150 and w = 80, X is 100 -
    // (80 - 50) = 70, and 70 + 80 is 150 again. A window narrower than its host moves right in the
    // same way.
    p.Pos.X = host.Left - (w - hostWidth);
  } else if (align == taCenter) {
    p.Pos.X = host.Left - (w - hostWidth) / 2;
  } else {
    p.Pos.X = host.Left;
  }
  // The width is cut before the edges are tested, so that moving the window back from the right
  // edge cannot push it past the left one.
  if (w > work.Width()) w = work.Width();
  if (p.Pos.X + w > work.Right) {
    // A window pushed against one side of the work area has no room to grow there, so the grip
    // goes to the opposite side whatever the alignment.
    p.Pos.X = work.Right - w;
    p.GripHorizontal = 0;
  } else if (p.Pos.X < work.Left) {
    p.Pos.X = work.Left;
    p.GripHorizontal = 1;
  } else {
    p.GripHorizontal = align == taRightJustify ? 0 : 1;
  }
  p.Size = {w, h};
  return p;
}

TPoint AlignDropDownWindowEx(const TRect& host, TWinControl& dropDown, TAlignment align) {
  const TRect work = MonitorFromRect(host).WorkArea;
  const TDropDownPlaceEx p = PlaceDropDownEx(host, {dropDown.Width(), dropDown.Height()}, work, align);
  // Only the size is applied here; the window keeps its old corner and the caller gets the new one
  // as the result, to use when it shows the window.
  dropDown.SetBounds(dropDown.Left(), dropDown.Top(), p.Size.cx, p.Size.cy);
  // Each message changes one axis of the grip's corner and keeps the other, so both are needed to
  // reach any of the four corners.
  dropDown.Perform(WM_SIZEGRIP_OR_LAYOUT, static_cast<uintptr_t>(p.GripVertical), 0);
  dropDown.Perform(WM_SIZEGRIP_OR_LAYOUT, static_cast<uintptr_t>(p.GripHorizontal), 0);
  return p.Pos;
}

void DropDownWindowParamsEx(TCreateParams& params, bool ctl3D) {
  // Style is assigned, not added to, so whatever the inherited CreateParams put there is dropped.
  // Callers must add their own style bits after this call, as TPopupListboxEx does with
  // WS_VSCROLL.
  params.Style = WS_POPUP | WS_CLIPCHILDREN;
  if (!ctl3D) params.Style |= WS_BORDER;
  params.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
  // Without a parent the pop-up is placed in screen coordinates and is not clipped to the edit's
  // form.
  params.WndParent = 0;
  params.ClassStyle |= CS_SAVEBITS;
}

void InsetDropDownClientEx(TMessage& ncCalcSize, int32_t border) {
  if (border <= 0 || ncCalcSize.LParam == 0) return;
  auto* p = reinterpret_cast<TNCCalcSizeParams*>(ncCalcSize.LParam);
  // The first rectangle holds the proposed window on entry and becomes the client area on return.
  // Shrinking it leaves the ring that PaintDropDownFrameEx draws in.
  InflateRect(p->Rect, -border, -border);
}

void PaintDropDownFrameEx(TWinControl& dropDown, bool darkOuter) {
  if (!dropDown.HandleAllocated()) return;
  // A window DC is needed because the frame lies outside the client area; its origin is the
  // window's top left corner, hence the rectangle starting at 0, 0.
  HDC dc = GetWindowDC(dropDown.Handle());
  if (!dc) return;
  TCanvas c;
  c.SetHandle(dc);
  TRect r = Rect(0, 0, dropDown.Width(), dropDown.Height());
  if (darkOuter) {
    c.Brush().SetColor(cl3DDkShadow);
    c.FrameRect(r);
    r = InflateRectBy(r, -1, -1);
    DrawEdge(c, r, BDR_RAISEDINNER, BF_RECT);
  } else {
    DrawEdge(c, r, EDGE_RAISED, BF_RECT);
  }
  // The canvas must let go of the handle before it is released, since the canvas is still alive at
  // that point.
  c.SetHandle(nullptr);
  ReleaseDC(dropDown.Handle(), dc);
}

void SendWheelEx(TWinControl& target, int32_t wheelDelta) {
  // The delta travels in the high word as 16 bits. Going through uint16_t keeps the sign from
  // spreading into higher bits: -120 becomes 0xFF88 and the parameter 0xFF880000.
  target.Perform(WM_MOUSEWHEEL, static_cast<uintptr_t>(static_cast<uint16_t>(static_cast<int16_t>(wheelDelta))) << 16, 0);
}

// --- TSizeGripEx ---

TSizeGripEx::TSizeGripEx(TComponent* owner) : TCustomControl(owner) {
  SetBounds(0, 0, GetSystemMetrics(SM_CXVSCROLL), GetSystemMetrics(SM_CYVSCROLL));
  SetColor(clBtnFace);
  UpdateCursor();
}

void TSizeGripEx::UpdateCursor() {
  // The two corners on the falling diagonal share one arrow and the other two share the other, so
  // the cursor must be set again whenever position_ changes.
  SetCursor(position_ == sgpTopLeft || position_ == sgpBottomRight ? crSizeNWSE : crSizeNESW);
}

void TSizeGripEx::SetPosition(TSizeGripPositionEx value) {
  if (position_ == value) return;
  position_ = value;
  UpdateCursor();
  Invalidate();
  UpdatePosition();
}

void TSizeGripEx::SetTriangleWindow(bool value) {
  if (triangle_ == value) return;
  triangle_ = value;
  Invalidate();
}

// Tells whether a client point belongs to the grip. Both painting and hit testing ask here, so the
// visible triangle and the one that reacts to the mouse stay the same.
bool TSizeGripEx::InGrip(TPoint p) const {
  if (!triangle_) return true;
  const int32_t w = Width(), h = Height();
  if (w <= 0 || h <= 0) return false;
  // Distance from the corner along each axis, scaled to the width.
  const int32_t dx = (position_ == sgpTopLeft || position_ == sgpBottomLeft) ? p.X : w - 1 - p.X;
  const int32_t dy = (position_ == sgpTopLeft || position_ == sgpTopRight) ? p.Y : h - 1 - p.Y;
  // The test dx/w + dy/h < 1 multiplied out to avoid division, in 64 bits so the products cannot
  // overflow. In a 16 by 16 grip at the bottom right, point (15, 15) gives 0 < 256 and is inside,
  // while (0, 0) gives 480 and is outside.
  return int64_t{dx} * h + int64_t{dy} * w < int64_t{w} * h;
}

void TSizeGripEx::UpdatePosition() {
  TWinControl* parent = Parent();
  // moving_ stops a nested call, should moving the grip lead back here through the parent's
  // layout.
  if (!parent || moving_) return;
  moving_ = true;
  const TRect client = parent->ClientRect();
  const int32_t x = (position_ == sgpTopLeft || position_ == sgpBottomLeft) ? 0 : client.Right - Width();
  const int32_t y = (position_ == sgpTopLeft || position_ == sgpTopRight) ? 0 : client.Bottom - Height();
  SetBounds(x, y, Width(), Height());
  moving_ = false;
}

void TSizeGripEx::Dispatch(TMessage& message) {
  if (message.Msg != WM_SIZEGRIP_OR_LAYOUT) {
    TCustomControl::Dispatch(message);
    return;
  }
  // Moves the grip along one axis: 0 left, 1 right, 2 top, 3 bottom. From the bottom right, 2
  // gives the top right and a following 0 the top left. A grip already on the wanted side and an
  // unknown code both leave the position unchanged.
  TSizeGripPositionEx p = position_;
  switch (message.WParam) {
    case 0:
      if (p == sgpTopRight) p = sgpTopLeft;
      if (p == sgpBottomRight) p = sgpBottomLeft;
      break;
    case 1:
      if (p == sgpTopLeft) p = sgpTopRight;
      if (p == sgpBottomLeft) p = sgpBottomRight;
      break;
    case 2:
      if (p == sgpBottomRight) p = sgpTopRight;
      if (p == sgpBottomLeft) p = sgpTopLeft;
      break;
    case 3:
      if (p == sgpTopRight) p = sgpBottomRight;
      if (p == sgpTopLeft) p = sgpBottomLeft;
      break;
    default:
      break;
  }
  SetPosition(p);
}

void TSizeGripEx::WMNCHitTest(TWMNCHitTest& message) {
  TCustomControl::WMNCHitTest(message);
  // Outside the triangle the mouse message passes to the window underneath, so a list row partly
  // covered by the grip's square can still be clicked.
  if (!InGrip(ScreenToClient(message.Pos()))) message.Result() = HTTRANSPARENT;
}

void TSizeGripEx::Paint() {
  TCanvas& c = Canvas();
  const int32_t w = Width(), h = Height();
  // Stripes parallel to the corner's diagonal, one pixel at a time so only the triangle shows.
  const TColor colors[4] = {clBtnHighlight, clBtnShadow, clBtnShadow, clBtnFace};
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (!InGrip({x, y})) continue;
      const int32_t dx = (position_ == sgpTopLeft || position_ == sgpBottomLeft) ? x : w - 1 - x;
      const int32_t dy = (position_ == sgpTopLeft || position_ == sgpTopRight) ? y : h - 1 - y;
      const int32_t d = dx + dy;
      // The corner pixel is plain face colour, then the pattern repeats every four diagonals: d =
      // 1 is highlight, 2 and 3 are shadow, 4 is face, and 5 is highlight again.
      c.SetPixel(x, y, d == 0 ? clBtnFace : colors[(d - 1) % 4]);
    }
  }
}

void TSizeGripEx::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (button != mbLeft || !Parent()) return;
  dragging_ = true;
  // The drag is measured in screen coordinates because the grip itself moves with the parent's
  // edge, which would shift client coordinates during the drag.
  startPoint_ = ClientToScreen({x, y});
  lastPoint_ = startPoint_;
  startParent_ = Parent()->BoundsRect();
}

void TSizeGripEx::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  TCustomControl::MouseMove(shift, x, y);
  TWinControl* parent = Parent();
  if (!dragging_ || !parent) return;
  const TPoint p = ClientToScreen({x, y});
  if (p == lastPoint_) return;
  lastPoint_ = p;
  const TRect work = GetDesktopWorkArea();
  const int32_t minW = GetSystemMetrics(SM_CXVSCROLL), minH = GetSystemMetrics(SM_CYVSCROLL);
  // Each move starts again from the bounds at the press, not from the current ones, so limits and
  // rounding along the way never add up and the edge finds the mouse again when it comes back.
  TRect r = startParent_;
  const int32_t dx = p.X - startPoint_.X, dy = p.Y - startPoint_.Y;
  if (position_ == sgpTopLeft || position_ == sgpBottomLeft) {
    // Only the edges at the grip's corner move. They stay inside the work area and at least one
    // scroll bar's size from the opposite edge: with Left 100, minW 17 and Right dragged from 300
    // to 50, Right stops at 117.
    r.Left = std::clamp(startParent_.Left + dx, work.Left, r.Right - minW);
  } else {
    r.Right = std::clamp(startParent_.Right + dx, r.Left + minW, work.Right);
  }
  if (position_ == sgpTopLeft || position_ == sgpTopRight) {
    r.Top = std::clamp(startParent_.Top + dy, work.Top, r.Bottom - minH);
  } else {
    r.Bottom = std::clamp(startParent_.Bottom + dy, r.Top + minH, work.Bottom);
  }
  const TRect before = parent->ClientRect();
  parent->SetBoundsRect(r);
  // The parent may adjust the bounds it is given, as the list does to whole rows, so the event
  // depends on what really changed and not on the mouse distance.
  if (parent->ClientRect() != before && OnParentResized) OnParentResized(this);
  UpdatePosition();
}

void TSizeGripEx::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TCustomControl::MouseUp(button, shift, x, y);
  dragging_ = false;
}

// --- TPopupListboxEx ---

TPopupListboxEx::TPopupListboxEx(TComponent* owner) : TCustomListBox(owner) {
  SetVisible(false);
  SetTabStop(false);
  grip_ = new TSizeGripEx(this);
  grip_->SetParent(this);
  grip_->OnParentResized = [this](TObject*) { GripResized(); };
}

TPopupListboxEx::~TPopupListboxEx() = default;

void TPopupListboxEx::CreateParams(TCreateParams& params) {
  TCustomListBox::CreateParams(params);
  // Must be set before the window exists, because WMNCCalcSize already uses it while the window is
  // being created. Without Ctl3D the WS_BORDER style supplies the border and the inset is 0.
  borderWidth_ = Ctl3D() ? 2 : 0;
  DropDownWindowParamsEx(params, Ctl3D());
  params.Style |= WS_VSCROLL;
}

void TPopupListboxEx::CreateWnd() {
  TCustomListBox::CreateWnd();
  // Told it has the focus so that the selection shows.
  Perform(WM_SETFOCUS, 0, 0);
}

void TPopupListboxEx::WMNCCalcSize(TMessage& message) {
  TCustomListBox::WMNCCalcSize(message);
  InsetDropDownClientEx(message, borderWidth_);
}

void TPopupListboxEx::WMNCPaint(TMessage& message) {
  TCustomListBox::WMNCPaint(message);
  if (borderWidth_ > 0) PaintDropDownFrameEx(*this, false);
}

void TPopupListboxEx::UpdateItemHeight() {
  const int32_t h = Canvas().TextHeight("W");
  // A height of at least 1 keeps the row arithmetic free of a zero item height.
  SetItemHeight(h > 0 ? h : 1);
}

void TPopupListboxEx::SetRowCount(int rows) {
  rows_ = std::max(rows, 1);
  SetHeight(ItemHeight() * rows_ + BorderHeight());
}

// Rounds every requested height down to whole rows, so that no row is cut off, and keeps rows_ in
// step. With items of 16 and a BorderHeight of 4, a height of 107 gives 103 / 16 = 6 rows and
// becomes 100. At least one row is kept, and the scroll bar minimum can make a very small list
// taller than its rows.
void TPopupListboxEx::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  const int32_t item = std::max<int32_t>(ItemHeight(), 1);
  const int rows = std::max<int>((height - BorderHeight()) / item, 1);
  rows_ = rows;
  width = std::max(width, GetSystemMetrics(SM_CXVSCROLL));
  height = std::max(rows * item + BorderHeight(), GetSystemMetrics(SM_CYVSCROLL));
  TCustomListBox::SetBounds(left, top, width, height);
}

void TPopupListboxEx::Dispatch(TMessage& message) {
  // A press in the list (or on its grip) leaves the edit under it active and focused: the
  // edit closes the list when it loses the focus.
  if (message.Msg == WM_MOUSEACTIVATE) {
    message.Result = MA_NOACTIVATE;
    return;
  }
  if (message.Msg == WM_SIZEGRIP_OR_LAYOUT) {
    // AlignDropDownWindowEx addresses the drop-down window, but the corner is the grip's business,
    // so the message is handed on.
    grip_->Perform(message.Msg, message.WParam, message.LParam);
    return;
  }
  TCustomListBox::Dispatch(message);
}

void TPopupListboxEx::WMSize(TWMSize& message) {
  TCustomListBox::WMSize(message);
  if (grip_) grip_->UpdatePosition();
}

void TPopupListboxEx::CMFontChanged(TMessage& message) {
  TCustomListBox::CMFontChanged(message);
  UpdateItemHeight();
}

void TPopupListboxEx::GripResized() {
  sizing_ = true;
  // Applies the whole-row rounding to the size the drag left behind. sizing_ is set only around
  // this call, and the event follows once the size is final.
  SetBounds(Left(), Top(), Width(), Height());
  sizing_ = false;
  if (OnUserResized) OnUserResized(this);
}

// Searches the list by the text typed so far. Backspace and Escape forget that text and leave the
// key for others; a printable key is consumed by setting it to 0, whether or not an item matches.
void TPopupListboxEx::KeyPress(char& key) {
  TCustomListBox::KeyPress(key);
  const auto c = static_cast<unsigned char>(key);
  if (key == 8 || key == 27) {
    searchText_.clear();
    return;
  }
  if (c < 32) return;
  const uint32_t now = GetTickCount();
  // The pause is counted from the previous key, not from the first. The unsigned subtraction stays
  // right when the tick count wraps round to 0.
  if (now - searchTime_ > 2000) searchText_.clear();
  searchTime_ = now;
  // 32 characters at most; a lead byte's trail byte comes as the next key and joins it.
  const bool trail = !searchText_.empty() && mbcs::CharStartAt(searchText_ + key, searchText_.size()) != searchText_.size();
  // A trail byte is let in even at the limit, otherwise the 32nd character could be left as half a
  // character. Further characters are dropped, but the search below still runs with the text
  // already held.
  if (trail || mbcs::CharCount(searchText_) < 32) searchText_ += key;
  key = 0;
  // A lead byte alone waits for its trail byte before the list is searched.
  if (mbcs::IsLeadByte(static_cast<unsigned char>(searchText_.back())) &&
      mbcs::CharStartAt(searchText_, searchText_.size() - 1) == searchText_.size() - 1) {
    return;
  }
  for (int i = 0; i < Count(); ++i) {
    const std::string item = Items().Get(i);
    // The first item that begins with the typed text, ignoring case, is selected: "to" finds
    // "Tokyo". The length test keeps shorter items from matching, and when nothing matches the
    // selection stays where it was.
    if (item.size() >= searchText_.size() && AnsiSameText(std::string_view(item).substr(0, searchText_.size()), searchText_)) {
      SetItemIndex(i);
      return;
    }
  }
}

void TPopupListboxEx::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  TCustomListBox::MouseMove(shift, x, y);
  const TPoint p{x, y};
  // Windows also sends mouse moves when the pointer is still, for example when a window appears
  // beneath it. Without this test such a message would undo a selection made with the keyboard.
  if (p == lastMouse_) return;
  lastMouse_ = p;
  if (shift.Contains(ssLeft) || shift.Contains(ssRight) || shift.Contains(ssMiddle)) return;
  const int index = ItemAtPos(p, true);
  if (index >= 0 && index != ItemIndex()) SetItemIndex(index);
}

bool TPopupListboxEx::DoMouseWheelDown(TShiftState, TPoint) {
  // The wheel moves the selection one row instead of scrolling. An empty list has index -1 and
  // count 0, so the test fails and nothing is selected; the message counts as handled even at the
  // end.
  if (ItemIndex() < Count() - 1) SetItemIndex(ItemIndex() + 1);
  return true;
}

bool TPopupListboxEx::DoMouseWheelUp(TShiftState, TPoint) {
  if (ItemIndex() > 0) SetItemIndex(ItemIndex() - 1);
  return true;
}

void TPopupListboxEx::DrawItem(int index, TRect rect, TOwnerDrawState state) {
  if (!images_) {
    TCustomListBox::DrawItem(index, rect, state);
    return;
  }
  TCanvas& c = Canvas();
  const bool selected = state.Contains(odSelected);
  c.Brush().SetColor(selected ? clHighlight : Color());
  c.FillRect(rect);
  const TRect imageRect = Rect(rect.Left, rect.Top, rect.Left + images_->Width() + 4, rect.Bottom);
  // The item's index is also its image index. An item without an image gets an empty space of the
  // same width, since DrawImageEx ignores an index out of range, so all texts stay aligned.
  DrawImageEx(c, imageRect, images_, index, selected);
  c.Font().SetColor(selected ? clHighlightText : Font().Color());
  const TRect textRect = Rect(imageRect.Right, rect.Top, rect.Right, rect.Bottom);
  c.TextRect(textRect, textRect.Left + 2, textRect.Top, Items().Get(index));
  if (state.Contains(odFocused)) c.DrawFocusRect(rect);
}

// --- TMRUListboxEx ---

TMRUListboxEx::TMRUListboxEx(TComponent* owner) : TPopupListboxEx(owner) {
  scrollBar_ = new TScrollBar(this);
  scrollBar_->SetKind(sbVertical);
  scrollBar_->SetVisible(false);
  scrollBar_->SetParent(this);
  scrollBar_->OnScroll = [this](TObject*, TScrollCode, int32_t& pos) {
    SetTopIndex(pos);
    // The list may stop short of the requested row, so the row it really shows goes back to the
    // scroll bar and the thumb cannot run ahead of the contents.
    pos = TopIndex();
  };
}

void TMRUListboxEx::CreateParams(TCreateParams& params) {
  TPopupListboxEx::CreateParams(params);
  // Takes back the WS_VSCROLL that the inherited method adds; the scroll bar control made in the
  // constructor is used instead, because it can be shortened to leave room for the grip.
  params.Style &= ~(WS_VSCROLL | WS_HSCROLL);
}

void TMRUListboxEx::UpdateScrollBar() {
  // Moving or showing the bar can lead to a new size message and back here; repositioning_ cuts
  // that loop.
  if (!scrollBar_ || repositioning_) return;
  repositioning_ = true;
  const int rows = std::max(VisibleRowCount(), 1);
  const bool show = Count() > rows;
  const int32_t bw = GetSystemMetrics(SM_CXVSCROLL);
  const TRect client = ClientRect();
  TSizeGripEx* grip = SizeGrip();
  const bool gripRight = grip && (grip->Position() == sgpTopRight || grip->Position() == sgpBottomRight);
  // The bar takes the full right edge, less the grip's height where the grip shares that edge. In
  // a client area 200 by 100 with a bar 17 wide and a grip 17 high at the bottom right, it covers
  // 183..200 by 0..83.
  TRect r = Rect(client.Right - bw, client.Top, client.Right, client.Bottom);
  if (gripRight && grip->Position() == sgpTopRight) r.Top += grip->Height();
  if (gripRight && grip->Position() == sgpBottomRight) r.Bottom -= grip->Height();
  scrollBar_->SetBoundsRect(r);
  if (show) {
    // The page size is cleared before the range changes, so the old page never meets a shorter new
    // range: after a page of 10, a list of 8 items has a maximum of only 7. The new page fits,
    // because the bar shows only when Count() exceeds rows.
    scrollBar_->SetPageSize(0);
    scrollBar_->SetParams(TopIndex(), 0, Count() - 1);
    scrollBar_->SetPageSize(rows);
  }
  scrollBar_->SetVisible(show);
  // The grip's top-side corners are left to the scroll bar while it shows.
  if (grip) grip->SetTriangleWindow(!show || grip->Position() == sgpBottomLeft || grip->Position() == sgpBottomRight);
  repositioning_ = false;
}

void TMRUListboxEx::WMSize(TWMSize& message) {
  TPopupListboxEx::WMSize(message);
  UpdateScrollBar();
}

void TMRUListboxEx::ItemInserted(int index) {
  TPopupListboxEx::ItemInserted(index);
  UpdateScrollBar();
}

void TMRUListboxEx::ItemDeleted(int index) {
  TPopupListboxEx::ItemDeleted(index);
  UpdateScrollBar();
}

void TMRUListboxEx::ItemsCleared() {
  TPopupListboxEx::ItemsCleared();
  UpdateScrollBar();
}

void TMRUListboxEx::DefaultHandler(TMessage& message) {
  // The list can scroll by itself while handling a message, for instance when the selection moves
  // out of view. Comparing the top row before and after catches this whatever the cause.
  const int top = TopIndex();
  TPopupListboxEx::DefaultHandler(message);
  if (TopIndex() != top && scrollBar_ && scrollBar_->Visible()) scrollBar_->SetPosition(TopIndex());
}

// --- TPopupMonthCalendarEx ---

TPopupMonthCalendarEx::TPopupMonthCalendarEx(TComponent* owner) : TMonthCalendar(owner) {
  SetVisible(false);
  SetTabStop(false);
}

void TPopupMonthCalendarEx::CreateParams(TCreateParams& params) {
  TMonthCalendar::CreateParams(params);
  borderWidth_ = Ctl3D() ? 2 : 0;
  DropDownWindowParamsEx(params, Ctl3D());
}

void TPopupMonthCalendarEx::UpdateSize() {
  // Read again here because Ctl3D may have changed, or the window may not have been created yet.
  // GetMinSize covers the calendar alone, so the frame is added on both sides.
  borderWidth_ = Ctl3D() ? 2 : 0;
  const TSize s = GetMinSize();
  SetBounds(Left(), Top(), s.cx + 2 * borderWidth_, s.cy + 2 * borderWidth_);
}

void TPopupMonthCalendarEx::WMNCCalcSize(TMessage& message) {
  TMonthCalendar::WMNCCalcSize(message);
  InsetDropDownClientEx(message, borderWidth_);
}

void TPopupMonthCalendarEx::WMNCPaint(TMessage& message) {
  TMonthCalendar::WMNCPaint(message);
  if (borderWidth_ > 0) PaintDropDownFrameEx(*this, false);
}

void TPopupMonthCalendarEx::Close(bool accept) {
  // Only reports the wish to close and whether the date is accepted; the owner does the rest, and
  // without an owner nothing happens.
  if (owner_) owner_->CloseUp(accept);
}

void TPopupMonthCalendarEx::Dispatch(TMessage& message) {
  // As the list: a press on a day must not take the activation (and the focus) from the edit.
  if (message.Msg == WM_MOUSEACTIVATE) {
    message.Result = MA_NOACTIVATE;
    return;
  }
  if (message.Msg == WM_IMAGE_OR_CLOSEUP) {
    // The close posted by WMKillFocus arrives here and counts as a cancel.
    Close(false);
    return;
  }
  TMonthCalendar::Dispatch(message);
}

void TPopupMonthCalendarEx::WMGetDlgCode(TWMGetDlgCode& message) {
  // Asks for all keys, so that a dialog's navigation does not take the arrows, Tab, Enter or
  // Escape first.
  message.Result() = DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTALLKEYS;
}

void TPopupMonthCalendarEx::CMWantSpecialKey(TWMKey& message) {
  const uint16_t key = message.CharCode();
  // Enter and Escape are caught here before the form can give them to its default or cancel
  // button; result 1 marks them as handled. KeyDown treats the same keys alike for the case where
  // they arrive as ordinary key presses.
  if (key == VK_RETURN || key == VK_ESCAPE) {
    Close(key == VK_RETURN);
    message.Result() = 1;
    return;
  }
  TMonthCalendar::CMWantSpecialKey(message);
}

void TPopupMonthCalendarEx::KeyDown(uint16_t& key, TShiftState shift) {
  if (key == VK_RETURN || key == VK_ESCAPE) {
    // The choice is saved first, because clearing the key to consume it would lose which one it
    // was.
    const bool accept = key == VK_RETURN;
    key = 0;
    Close(accept);
    return;
  }
  TMonthCalendar::KeyDown(key, shift);
}

void TPopupMonthCalendarEx::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  // A press outside the client area can arrive while the calendar has the mouse captured; it
  // cancels and is not passed to the calendar.
  if (!PtInRect(ClientRect(), {x, y})) {
    Close(false);
    return;
  }
  TMonthCalendar::MouseDown(button, shift, x, y);
}

void TPopupMonthCalendarEx::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TMonthCalendar::MouseUp(button, shift, x, y);
  if (!PtInRect(ClientRect(), {x, y})) {
    Close(false);
    return;
  }
  // The inherited method has already handled the release, so the chosen date is in place. Only a
  // day or the "today" line accepts it; a click on the title or an arrow leaves the calendar open
  // for browsing.
  switch (HitTest({x, y})) {
    case mchtCalendarDay:
    case mchtPrevMonthDay:
    case mchtNextMonthDay:
    case mchtToday:
      Close(true);
      break;
    default:
      break;
  }
}

bool TPopupMonthCalendarEx::DoMouseWheelDown(TShiftState, TPoint) {
  UserDate(Date() + 1);
  return true;
}

bool TPopupMonthCalendarEx::DoMouseWheelUp(TShiftState, TPoint) {
  UserDate(Date() - 1);
  return true;
}

void TPopupMonthCalendarEx::WMKillFocus(TWMKillFocus& message) {
  TMonthCalendar::WMKillFocus(message);
  const HWND to = message.FocusedWnd();
  // Focus going to a child of the calendar does not close it; focus going to another window or to
  // none does. The message is posted rather than acted on at once, so that closing does not happen
  // in the middle of the focus change.
  if (HandleAllocated() && (to == 0 || !IsChild(Handle(), to))) PostMessage(Handle(), WM_IMAGE_OR_CLOSEUP, 0, 0);
}

// --- TMRUListEx ---

TMRUListEx::TMRUListEx(TComponent* owner) : owner_(owner) {}

TMRUListEx::~TMRUListEx() = default;

void TMRUListEx::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  if (OnActiveChange) OnActiveChange(this);
}

void TMRUListEx::SetLimit(int value) {
  limit_ = value;
  // A smaller limit takes effect at once. Trim removes from the front, where the oldest entries
  // are, and treats a negative limit as 0, which empties the list.
  Trim();
}

void TMRUListEx::Trim() {
  while (items_.Count() > std::max(limit_, 0)) items_.Delete(0);
}

void TMRUListEx::Add(const std::string& text) {
  // Blank text is not remembered. The global Trim is named explicitly because the member Trim
  // hides it.
  if (::Trim(text).empty()) return;
  for (int i = 0; i < items_.Count(); ++i) {
    const std::string item = items_.Get(i);
    if (caseSensitive_ ? item == text : AnsiSameText(item, text)) {
      items_.Delete(i);
      // A known text moves to the newest place, the end, and keeps the spelling first stored:
      // adding "a" to A, B, C without case sensitivity gives B, C, A. As the count stays the same,
      // only a new text normally pushes an old one out.
      items_.Add(item);
      Trim();
      return;
    }
  }
  items_.Add(text);
  Trim();
}

void TMRUListEx::DropDown() {
  // The flags are open and accept; opening never accepts anything, so only CloseUp passes the
  // second one on.
  if (OnSetDropDown) OnSetDropDown(this, true, false);
}

void TMRUListEx::CloseUp(bool accept) {
  if (OnSetDropDown) OnSetDropDown(this, false, accept);
}

void TMRUListEx::Assign(const TObject* source) {
  const auto* other = dynamic_cast<const TMRUListEx*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  // Goes through the setter so that OnActiveChange fires when the state differs; the remaining
  // settings are copied directly, without an event.
  SetActive(other->active_);
  items_.Assign(other->items_);
  limit_ = other->limit_;
  rows_ = other->rows_;
  caseSensitive_ = other->caseSensitive_;
  Trim();
}

// --- TSpecRowEx ---

std::string JoinCellsTextEx(const std::vector<std::string>& cells) {
  std::string text;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) text += ';';
    const std::string& cell = cells[i];
    // Cells are quoted only when splitting would otherwise misread them. The cells a, b;c and d"e
    // become a;"b;c";"d""e", which SplitCellsTextEx turns back into the same three.
    const bool quote = std::any_of(cell.begin(), cell.end(), [](char c) { return c == ';' || c == '"' || (c >= 1 && c <= 31); });
    text += quote ? AnsiQuotedStr(cell, '"') : cell;
  }
  return text;
}

std::vector<std::string> SplitCellsTextEx(const std::string& text) {
  std::vector<std::string> cells;
  size_t i = 0;
  const size_t n = text.size();
  // Empty text means no cells at all, not one empty cell. Otherwise each separator starts another
  // cell, even at the end: "a;" gives "a" and an empty one.
  if (n == 0) return cells;
  while (true) {
    while (i < n && text[i] >= 1 && text[i] <= 31) ++i;
    std::string cell;
    if (i < n && text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          // Two quotes in a row stand for one quote inside the cell; a single one ends it. If the
          // closing quote is missing, the cell takes the rest of the text, separators included.
          if (i + 1 < n && text[i + 1] == '"') {
            cell += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        const size_t len = mbcs::CharLength(text, i);
        cell.append(text, i, len);
        i += len;
      }
      // Whatever follows the closing quote up to the separator is dropped.
      while (i < n && text[i] != ';') i += mbcs::CharLength(text, i);
    } else {
      // An unquoted cell also ends at a control character, and the rest up to the separator is
      // dropped: a, tab, b;c gives "a" and "c". Characters are copied whole, so a double-byte one
      // is never split.
      while (i < n && text[i] != ';' && !(text[i] >= 1 && text[i] <= 31)) {
        const size_t len = mbcs::CharLength(text, i);
        cell.append(text, i, len);
        i += len;
      }
      while (i < n && text[i] != ';') ++i;
    }
    cells.push_back(cell);
    if (i >= n) break;
    ++i;  // the ";"
  }
  return cells;
}

namespace {

// The special row in a form stream: colour only once assigned (else the owner's), the value
// only when set. The font follows the owner's as well; fonts are not kept in streams here.
void RegisterSpecRowClass() {
  // Every TSpecRowEx constructor comes through here, so the registration is guarded to run once.
  static std::once_flag once;
  std::call_once(once, [] {
    using R = TSpecRowEx;
    RegisterClass<R, TPersistent>("TSpecRowEx")
        .String("CellsText", &R::CellsText, &R::SetCellsText)
        .Integer("Color", [](const R& r) { return static_cast<int32_t>(r.Color()); },
                 [](R& r, int32_t v) { r.SetColor(static_cast<TColor>(v)); })
        .Stored([](const R& r) { return r.ColorAssigned(); })
        .Integer("ShortCut", [](const R& r) { return static_cast<int32_t>(r.ShortCut()); },
                 [](R& r, int32_t v) {
                   // Checked before the cast, which would silently cut a larger number down:
                   // 0x10000 would become 0.
                   if (v < 0 || v > 0xFFFF) throw EConvertError("A shortcut is a 16-bit value");
                   r.SetShortCut(static_cast<TShortCut>(v));
                 })
        .Default(static_cast<int32_t>(::ShortCut(VK_DELETE, TShiftState{ssAlt})))
        .Boolean("ShowIfNotInKeyList", &R::ShowIfNotInKeyList, &R::SetShowIfNotInKeyList)
        .Default(true)
        .Var("Value", &R::Value, &R::SetValue)
        .Stored([](const R& r) { return !r.Value().IsNull(); })
        .Boolean("Visible", &R::Visible, &R::SetVisible)
        .Default(false);
  });
}

}  // namespace

TSpecRowEx::TSpecRowEx(TControl* owner) : shortCut_(::ShortCut(VK_DELETE, TShiftState{ssAlt})), owner_(owner) {
  RegisterSpecRowClass();
}

void TSpecRowEx::Changed() {
  // Changes made inside BeginUpdate and EndUpdate are not reported one by one; the outermost
  // EndUpdate reports once, even if nothing changed. An EndUpdate without its BeginUpdate is
  // ignored.
  if (updateCount_ == 0 && OnChanged) OnChanged(this);
}

void TSpecRowEx::EndUpdate() {
  if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

void TSpecRowEx::SetCellsText(const std::string& value) {
  if (cellsText_ == value) return;
  cellsText_ = value;
  // The text and the split cells must always change together, since CellText reads only the cells
  // while Assign copies only the text.
  cells_ = SplitCellsTextEx(value);
  Changed();
}

TColor TSpecRowEx::Color() const { return colorAssigned_ || !owner_ ? color_ : owner_->Color(); }

void TSpecRowEx::SetColor(TColor value) {
  color_ = value;
  // Marked as assigned even when the colour equals the present one: from now on the row no longer
  // follows its owner's colour.
  colorAssigned_ = true;
  Changed();
}

const TFont& TSpecRowEx::Font() const { return fontAssigned_ || !owner_ ? font_ : owner_->Font(); }

void TSpecRowEx::SetFont(const TFont& value) {
  font_.Assign(&value);
  fontAssigned_ = true;
  Changed();
}

void TSpecRowEx::SetShortCut(TShortCut value) {
  shortCut_ = value;
  Changed();
}

void TSpecRowEx::SetShowIfNotInKeyList(bool value) {
  showIfNotInKeyList_ = value;
  Changed();
}

void TSpecRowEx::SetValue(const Variant& value) {
  value_ = value;
  Changed();
}

void TSpecRowEx::SetVisible(bool value) {
  visible_ = value;
  Changed();
}

// Moves one cell's text, with toIndex counted after the cell is taken out. In "a;b", moving 0 to 3
// pads to four cells, leaves b and two empty ones, and ends as "b;;;a". Negative or equal indexes
// do nothing.
void TSpecRowEx::MoveCell(int fromIndex, int toIndex) {
  if (fromIndex < 0 || toIndex < 0 || fromIndex == toIndex) return;
  // Work is done on a copy, so that SetCellsText still sees the old text, notices the difference
  // and updates text, cells and listeners in one step.
  std::vector<std::string> cells = cells_;
  // A cell beyond the text is an empty one.
  cells.resize(std::max(cells.size(), static_cast<size_t>(std::max(fromIndex, toIndex)) + 1));
  std::string moved = std::move(cells[static_cast<size_t>(fromIndex)]);
  cells.erase(cells.begin() + fromIndex);
  cells.insert(cells.begin() + toIndex, std::move(moved));
  while (!cells.empty() && cells.back().empty()) cells.pop_back();
  SetCellsText(JoinCellsTextEx(cells));
}

std::string TSpecRowEx::CellText(int index) const {
  return index >= 0 && index < CellCount() ? cells_[static_cast<size_t>(index)] : std::string();
}

// A hidden row never matches. A visible row whose value is null matches a null key, because
// VarEqualsEx treats two nulls as equal.
bool TSpecRowEx::LocateKey(const Variant& key) const { return visible_ && VarEqualsEx(value_, key); }

void TSpecRowEx::Assign(const TObject* source) {
  const auto* other = dynamic_cast<const TSpecRowEx*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  // The setters below would each report a change; the pair around them turns this into one report.
  BeginUpdate();
  SetCellsText(other->cellsText_);
  // Colour and font are taken over only if the source had its own, so a row that follows its owner
  // does not pass the owner's colour on as a fixed one.
  if (other->colorAssigned_) SetColor(other->color_);
  if (other->fontAssigned_) SetFont(other->font_);
  SetShortCut(other->shortCut_);
  SetShowIfNotInKeyList(other->showIfNotInKeyList_);
  SetValue(other->value_);
  SetVisible(other->visible_);
  EndUpdate();
}

// --- TColumnDropDownBoxEx ---

void RegisterDropDownSettingsClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    using M = TMRUListEx;
    // The defaults named here decide what is left out of a stream, so they have to agree with the
    // values a new object starts with.
    RegisterClass<M, TPersistent>("TMRUListEx")
        .Boolean("Active", &M::Active, &M::SetActive)
        .Default(false)
        .Boolean("CaseSensitive", &M::CaseSensitive, &M::SetCaseSensitive)
        .Default(false)
        .Object("Items", [](const M& m) { return &const_cast<M&>(m).Items(); })
        .Integer("Limit", &M::Limit, &M::SetLimit)
        .Default(100)
        .Integer("Rows", &M::Rows, &M::SetRows)
        .Default(7);
    using B = TColumnDropDownBoxEx;
    RegisterClass<B, TPersistent>("TColumnDropDownBoxEx")
        .Boolean("AutoFitColWidths", &B::AutoFitColWidths, &B::SetAutoFitColWidths)
        .Default(true)
        .Object("ColumnDefValues", [](const B& b) { return ColumnDefValuesPersistent(const_cast<B&>(b)); })
        .Stored([](const B& b) { return b.ListGridMade(); })
        .Reference("ListSource", &B::ListSource, &B::SetListSource)
        .Set("Options", kDBLookupGridExOptionNames, &B::Options, &B::SetOptions)
        .Default(int64_t{1} << dlgColLinesEx)
        .Object("SpecRow", [](const B& b) { return &b.SpecRow(); })
        .Boolean("UseMultiTitle", &B::UseMultiTitle, &B::SetUseMultiTitle)
        .Default(false);
  });
}

// The owner is handed to the special row, which takes its colour and font from there until it is
// given its own.
TColumnDropDownBoxEx::TColumnDropDownBoxEx(TControl* owner, IDropDownListOwnerEx* listOwner)
    : listOwner_(listOwner), specRow_(std::make_unique<TSpecRowEx>(owner)) {}

TColumnDropDownBoxEx::~TColumnDropDownBoxEx() = default;

void TColumnDropDownBoxEx::Changed() {
  if (OnChanged) OnChanged(this);
}

void TColumnDropDownBoxEx::SetAutoFitColWidths(bool value) {
  // The setters compare first, so assigning the same value does not make listeners rebuild
  // anything.
  if (autoFitColWidths_ == value) return;
  autoFitColWidths_ = value;
  Changed();
}

void TColumnDropDownBoxEx::SetListSource(TDataSource* value) {
  if (listSource_ == value) return;
  listSource_ = value;
  Changed();
}

void TColumnDropDownBoxEx::SetOptions(TDBLookupGridExOptions value) {
  if (options_ == value) return;
  options_ = value;
  Changed();
}

void TColumnDropDownBoxEx::SetUseMultiTitle(bool value) {
  if (useMultiTitle_ == value) return;
  useMultiTitle_ = value;
  Changed();
}

void TColumnDropDownBoxEx::Assign(const TObject* source) {
  const auto* other = dynamic_cast<const TColumnDropDownBoxEx*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  // The fields are copied past their setters, so this object reports one change, after the special
  // row and the columns are in place as well.
  autoFitColWidths_ = other->autoFitColWidths_;
  listSource_ = other->listSource_;
  options_ = other->options_;
  useMultiTitle_ = other->useMultiTitle_;
  specRow_->Assign(other->specRow_.get());
  AssignColumns(*other);
  Changed();
}

// --- Shared routines ---

namespace {

// Splits a semicolon list, trimming the names and dropping empty ones: "A; B;;" gives A and B. The
// loop ends because start passes names.size() once the last piece has been taken.
std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = Trim(std::string_view(names).substr(start, end - start));
    if (!name.empty()) out.push_back(name);
    start = end + 1;
  }
  return out;
}

bool ScalarEquals(const Variant& a, const Variant& b) {
  const bool aNull = VarIsNullOrEmpty(a), bNull = VarIsNullOrEmpty(b);
  // Null and empty count as the same value and are settled here, so the ordinary comparison only
  // sees two real values.
  if (aNull || bNull) return aNull && bNull;
  return a == b;
}

}  // namespace

void GetFieldsListEx(TDataSet* dataSet, const TComponent* control, const std::string& names, std::vector<TField*>& fields) {
  fields.clear();
  for (const std::string& name : SplitFieldNames(names)) {
    TField* field = dataSet ? dataSet->FindField(name) : nullptr;
    // This raises an exception, so no null pointer enters the list. A missing data set counts as a
    // missing field, but only if there is a name to look up; after a failure the list holds the
    // fields found so far.
    if (!field) DatabaseErrorFmt(SFieldNotFound, {name}, control);
    fields.push_back(field);
  }
}

int ListTextIndexEx(int listFieldIndex, size_t count) {
  // An index out of range falls back to the first field: index 3 of 3 gives 0. The result is also
  // 0 for a count of 0, so it is a usable index only when there are fields.
  return listFieldIndex >= 0 && static_cast<size_t>(listFieldIndex) < count ? listFieldIndex : 0;
}

Variant GetFieldsValuesEx(TDataSet* dataSet, const std::string& names) {
  std::vector<TField*> fields;
  GetFieldsListEx(dataSet, dataSet, names, fields);
  // One field gives its plain value and several give an array from 0, in the order of the names.
  // Keys compared with VarEqualsEx must have the same form, because a plain value never equals an
  // array of one.
  if (fields.size() == 1) return fields[0]->Value();
  Variant result = VarArrayCreate({0, static_cast<int>(fields.size()) - 1}, varVariant);
  for (size_t i = 0; i < fields.size(); ++i) result.PutElement(static_cast<int>(i), fields[i]->Value());
  return result;
}

bool VarEqualsEx(const Variant& a, const Variant& b) {
  try {
    if (a.IsArray() != b.IsArray()) return false;
    if (!a.IsArray()) return ScalarEquals(a, b);
    // Arrays must agree in dimensions and bounds before their elements are looked at: 0..1 and
    // 1..2 differ even with equal contents.
    if (a.DimCount() != b.DimCount()) return false;
    for (int d = 1; d <= a.DimCount(); ++d) {
      if (a.LowBound(d) != b.LowBound(d) || a.HighBound(d) != b.HighBound(d)) return false;
    }
    const int n = a.ElementCount();
    for (int i = 0; i < n; ++i) {
      // The recursion lets elements be arrays themselves and gives nulls inside a key the same
      // treatment as single values.
      if (!VarEqualsEx(a.ElementAt(i), b.ElementAt(i))) return false;
    }
    return true;
  } catch (...) {
    // A comparison that cannot be made is a difference.
    return false;
  }
}

void DrawImageEx(TCanvas& canvas, const TRect& rect, TCustomImageList* images, int index, bool selected) {
  if (!images || index < 0 || index >= images->Count()) return;
  // The image is centred: 16 pixels in a width of 20 start 2 pixels in. A larger image gets a
  // negative offset and loses both sides to the clipping, which RestoreState then undoes for the
  // caller's further drawing.
  const int32_t x = rect.Left + (rect.Width() - images->Width()) / 2;
  const int32_t y = rect.Top + (rect.Height() - images->Height()) / 2;
  const int saved = canvas.SaveState();
  canvas.IntersectClipRect(rect);
  images->DrawEx(canvas, index, x, y, 0, 0, clDefault, selected ? clDefault : clNone, selected ? ILD_SELECTED : ILD_NORMAL);
  canvas.RestoreState(saved);
}
