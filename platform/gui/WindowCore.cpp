/*
 * Keeps a tree of windows in memory and offers the familiar Win32 calls on top of it: creation,
 * geometry, z-order, visibility, focus, capture and default message handling. A shared registry
 * owns the window records and holds the top-level list and the focus, capture, active and locked
 * handles. Only top-level windows get a native window; children exist purely as records placed
 * inside their parent. State changes are written to the record first, and the window's procedure
 * is then told through SendToProc. Because a handler may destroy windows or move the focus, code
 * looks records up again after sending a message instead of trusting an earlier pointer. Lists of
 * windows run from bottom to top, so the last entry is the frontmost.
 */
#include "platform/gui/WindowCore.h"

#include <algorithm>

#include "platform/gui/Caret.h"
#include "platform/gui/Cursors.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/ScrollBars.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowPaint.h"
#include "platform/gui/WindowRecord.h"

// --- Registry ---

TWindowRegistry& TWindowRegistry::Instance() {
  static TWindowRegistry registry;
  return registry;
}

// Returns a borrowed pointer that is valid only until the record is removed. Handle 0 stands for
// no window and gives null, as does an id that has been destroyed.
TWindowRecord* TWindowRegistry::Find(HWND window) {
  if (window == 0) return nullptr;
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : it->second.get();
}

// The record is held by a unique_ptr, so the returned reference stays good when the map grows;
// only removing the window ends it.
TWindowRecord& TWindowRegistry::Add() {
  // Ids are not reused soon: a stale id most likely finds nothing.
  while (next_ < 0x100 || next_ >= 0xFFFFFF00u || windows_.count(next_)) {
    // Ids stay within 0x100 to 0xFFFFFEFF. On reaching 0xFFFFFF00 the counter goes back to 0x100
    // and then steps past ids still in use.
    next_ = next_ >= 0xFFFFFF00u ? 0x100 : next_ + 1;
  }
  const HWND id = next_++;
  auto record = std::make_unique<TWindowRecord>();
  record->Handle = id;
  TWindowRecord& r = *record;
  windows_.emplace(id, std::move(record));
  return r;
}

void TWindowRegistry::Remove(HWND window) { windows_.erase(window); }

// Returns a copy, so a caller can destroy windows while walking the result. Some of the handles
// may be dead by the time they are reached.
std::vector<HWND> TWindowRegistry::Handles() const {
  std::vector<HWND> out;
  out.reserve(windows_.size());
  for (const auto& entry : windows_) out.push_back(entry.first);
  return out;
}

// Calls the procedure at once, without queueing. A missing window or procedure gives 0. The
// message lives on this stack frame, so its result can still be read after a handler has destroyed
// the window.
intptr_t SendToProc(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r || !r->Proc) return 0;
  TMessage m{msg, wParam, lParam, 0};
  r->Proc->WindowMessage(window, m);
  return m.Result;
}

namespace {

TWindowRegistry& Reg() { return TWindowRegistry::Instance(); }

bool IsTopLevelRecord(const TWindowRecord& r) { return r.Parent == 0 && !r.MessageOnly; }

// The screen draws the frame of top-level windows with a caption or a sizing frame; our
// window rectangle is then the area inside it.
bool NativeFrame(const TWindowRecord& r) {
  // The caption test compares with the whole mask because WS_CAPTION covers more than one bit; a
  // plain WS_BORDER alone must not count as a caption.
  return r.Parent == 0 && ((r.Style & WS_CAPTION) == WS_CAPTION || (r.Style & WS_THICKFRAME) != 0);
}

// A handle that is not in the list leaves it unchanged.
void RemoveFromList(std::vector<HWND>& list, HWND window) { list.erase(std::remove(list.begin(), list.end(), window), list.end()); }

// Places a top-level window at the top of its band (topmost windows stay above the others).
void RaiseTopLevel(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r || !IsTopLevelRecord(*r)) return;
  auto& list = Reg().TopLevels;
  RemoveFromList(list, window);
  if (r->ExStyle & WS_EX_TOPMOST) {
    list.push_back(window);
    return;
  }
  // The first topmost window marks where the normal band ends. With A, B and a topmost T in the
  // list, raising A gives B, A, T. Without a topmost window the search yields the end, which is
  // the very top.
  auto firstTopmost = std::find_if(list.begin(), list.end(), [](HWND h) {
    TWindowRecord* x = FindWindowRecord(h);
    return x && (x->ExStyle & WS_EX_TOPMOST);
  });
  list.insert(firstTopmost, window);
}

TNativeWindowParams NativeParams(const TWindowRecord& r) {
  TNativeWindowParams p;
  p.Bounds = r.Rect;
  p.Caption = r.Text;
  p.Style = r.Style;
  p.ExStyle = r.ExStyle;
  p.Owner = r.Owner;
  return p;
}

void DestroyRecursive(HWND window);

// Position and size are limited separately, so a negative width or height becomes 0 instead of
// producing an inverted rectangle.
TRect ClampRect(int32_t x, int32_t y, int32_t w, int32_t h) {
  const int32_t cx = ClampCoord(x), cy = ClampCoord(y);
  return Bounds(cx, cy, std::clamp<int32_t>(w, 0, kMaxCoord), std::clamp<int32_t>(h, 0, kMaxCoord));
}

}  // namespace

// --- Geometry helpers of the core ---

TPoint WindowOriginInTop(HWND window) {
  // Adds up, level by level, the window's place in its parent and the parent's client offset. A
  // child at (10, 20) in a top-level window whose client area starts at (3, 25) gives (13, 45).
  // The top-level window's own position is not included, so for that window the result is (0, 0).
  TPoint p;
  TWindowRecord* r = FindWindowRecord(window);
  while (r && r->Parent) {
    TWindowRecord* parent = FindWindowRecord(r->Parent);
    if (!parent) break;
    p = OffsetPoint(p, r->Rect.Left + parent->Client.Left, r->Rect.Top + parent->Client.Top);
    r = parent;
  }
  return p;
}

// Children have no native window of their own, so this climbs to the top-level record. A dead
// handle or 0 gives null, which callers must check for.
TNativeWindow* NativeOf(HWND window) {
  TWindowRecord* top = FindWindowRecord(GetTopLevelWindow(window));
  return top ? top->Native.get() : nullptr;
}

TRegion VisibleRegion(HWND window, bool client) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r || r->MessageOnly || !IsWindowVisible(window) || r->RedrawOff) return TRegion();
  // Locking a window silences its whole subtree: the window and its descendants get an empty
  // region.
  if (Reg().Locked && IsAncestorOrSelf(Reg().Locked, window)) return TRegion();
  const TPoint origin = WindowOriginInTop(window);
  // All rectangles in this function are in top-level window coordinates. Client is stored relative
  // to the window's corner, hence the shift by the origin.
  const TRect own = client ? OffsetRectBy(r->Client, origin.X, origin.Y) : Bounds(origin.X, origin.Y, r->Rect.Width(), r->Rect.Height());
  TRegion region(own);
  // Clipped by every ancestor's client area and by the siblings above each level.
  HWND child = window;
  TWindowRecord* cr = r;
  while (cr->Parent) {
    TWindowRecord* parent = FindWindowRecord(cr->Parent);
    if (!parent) break;
    const TPoint po = WindowOriginInTop(cr->Parent);
    region.Intersect(OffsetRectBy(parent->Client, po.X, po.Y));
    const auto& siblings = parent->Children;
    auto it = std::find(siblings.begin(), siblings.end(), child);
    if (it != siblings.end()) {
      // Entries after this one lie above it and hide it, so their full rectangles are cut out.
      // Entries before it lie below and do not matter. The loop repeats this at each ancestor,
      // since a sibling of the parent can cover this window too.
      for (++it; it != siblings.end(); ++it) {
        TWindowRecord* s = FindWindowRecord(*it);
        if (!s || !(s->Style & WS_VISIBLE)) continue;
        const TPoint so = WindowOriginInTop(*it);
        region.Subtract(Bounds(so.X, so.Y, s->Rect.Width(), s->Rect.Height()));
      }
    }
    child = cr->Parent;
    cr = parent;
  }
  // Children are cut out of the client region only on request; without WS_CLIPCHILDREN the parent
  // may draw beneath them.
  if (client && (r->Style & WS_CLIPCHILDREN)) {
    for (HWND c : r->Children) {
      TWindowRecord* s = FindWindowRecord(c);
      if (!s || !(s->Style & WS_VISIBLE)) continue;
      const TPoint so = WindowOriginInTop(c);
      region.Subtract(Bounds(so.X, so.Y, s->Rect.Width(), s->Rect.Height()));
    }
  }
  return region;
}

void RecalcClient(HWND window, bool sendSize) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return;
  // Asks the window's procedure to shrink its rectangle to the client part. The message carries
  // the rectangle in the parent's coordinates, while the record keeps the answer relative to the
  // window's corner. For a window at (100, 50) to (300, 150) with a one-pixel border, the answer
  // (101, 51) to (299, 149) is stored as (1, 1) to (199, 99).
  const TRect oldClient = r->Client;
  TNCCalcSizeParams params;
  params.Rect = r->Rect;
  TMessage m{WM_NCCALCSIZE, 1, reinterpret_cast<intptr_t>(&params), 0};
  if (r->Proc) {
    r->Proc->WindowMessage(window, m);
  } else {
    DefWindowProc(window, m);
  }
  r = FindWindowRecord(window);
  if (!r) return;
  TRect client = OffsetRectBy(params.Rect, -r->Rect.Left, -r->Rect.Top);
  // A procedure may answer with any rectangle, so the result is cut to the window's own area.
  client = Intersection(client, Rect(0, 0, r->Rect.Width(), r->Rect.Height()));
  // An empty result collapses to a zero-sized rectangle whose corner does not lie beyond the
  // window's right or bottom edge.
  if (client.IsEmpty()) client = Rect(std::min(client.Left, r->Rect.Width()), std::min(client.Top, r->Rect.Height()), std::min(client.Left, r->Rect.Width()), std::min(client.Top, r->Rect.Height()));
  r->Client = client;
  r->UpdateFrame = true;
  // WM_SIZE goes out only when the width or height really changed; a client area that merely
  // shifted does not trigger it.
  if (sendSize && (oldClient.Width() != client.Width() || oldClient.Height() != client.Height())) {
    SendToProc(window, WM_SIZE, SIZE_RESTORED, MakeLParam(client.Width(), client.Height()));
  }
}

// --- Creation and destruction ---

HWND CreateWindowEx(const TCreateParams& params, IWindowProc* proc) {
  HWND parent = 0;
  HWND owner = 0;
  // A child needs a living parent that is not message-only, otherwise creation fails with 0. For
  // other windows WndParent only names an owner, which is raised to its top-level window; a dead
  // handle there simply means no owner.
  if (params.Style & WS_CHILD) {
    if (!FindWindowRecord(params.WndParent) || FindWindowRecord(params.WndParent)->MessageOnly) return 0;
    parent = params.WndParent;
  } else if (params.WndParent && FindWindowRecord(params.WndParent)) {
    owner = GetTopLevelWindow(params.WndParent);
  }
  TWindowRecord& r = Reg().Add();
  const HWND window = r.Handle;
  r.Parent = parent;
  r.Owner = owner;
  r.Proc = proc;
  // Visibility is held back until the end. ShowWindow must find the window hidden, or it would see
  // no change and skip WM_SHOWWINDOW and the first redraw.
  r.Style = params.Style & ~WS_VISIBLE;
  r.ExStyle = params.ExStyle;
  r.ClassStyle = params.ClassStyle;
  r.ClassName = params.WindowClass;
  r.MessageOnly = params.MessageOnly;
  r.Text = params.Caption;
  r.Rect = params.MessageOnly ? TRect{} : ClampRect(params.X, params.Y, params.Width, params.Height);
  // A provisional client area covering the whole window, in place until RecalcClient asks the
  // procedure.
  r.Client = Rect(0, 0, r.Rect.Width(), r.Rect.Height());
  if (parent) {
    FindWindowRecord(parent)->Children.push_back(window);
  } else if (!params.MessageOnly) {
    Reg().TopLevels.push_back(window);
    RaiseTopLevel(window);
    r.Native = ScreenDevice().CreateNativeWindow(window, NativeParams(r));
  }
  // From here on handlers run, and the reference r must not be used again because one of them may
  // destroy the window. The procedure sees WM_NCCALCSIZE before WM_CREATE, then WM_SIZE and
  // WM_MOVE. Size is not reported by RecalcClient here, since it is sent explicitly after
  // WM_CREATE.
  RecalcClient(window, false);
  if (!IsWindow(window)) return 0;
  SendToProc(window, WM_CREATE, 0, 0);
  TWindowRecord* created = FindWindowRecord(window);
  if (!created) return 0;
  SendToProc(window, WM_SIZE, SIZE_RESTORED, MakeLParam(created->Client.Width(), created->Client.Height()));
  created = FindWindowRecord(window);
  if (!created) return 0;
  SendToProc(window, WM_MOVE, 0, MakeLParam(created->Rect.Left + created->Client.Left, created->Rect.Top + created->Client.Top));
  // A top-level window is shown with SW_SHOWNA so that creating it does not take activation from
  // the current window.
  if ((params.Style & WS_VISIBLE) && IsWindow(window)) ShowWindow(window, (params.Style & WS_CHILD) ? SW_SHOW : SW_SHOWNA);
  return IsWindow(window) ? window : 0;
}

namespace {

// Parents hear WM_DESTROY before their children, but WM_NCDESTROY after them, so a parent can
// still reach its children in the first message and finds them gone in the second. The Destroying
// flag stops a handler that destroys the same window again from starting a second pass.
void DestroyRecursive(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r || r->Destroying) return;
  r->Destroying = true;
  SendToProc(window, WM_DESTROY, 0, 0);
  r = FindWindowRecord(window);
  if (!r) return;
  // Works on a copy, because each destroyed child removes itself from the live list. Walking
  // backwards takes the frontmost child first.
  const std::vector<HWND> children = r->Children;
  for (auto it = children.rbegin(); it != children.rend(); ++it) DestroyRecursive(*it);
  SendToProc(window, WM_NCDESTROY, 0, 0);
  r = FindWindowRecord(window);
  if (!r) return;
  // The other modules drop their references to the handle while the record still exists; after
  // Remove a lookup would find nothing.
  PaintWindowDestroyed(window);
  MessageLoopWindowDestroyed(window);
  CaretWindowDestroyed(window);
  InputWindowDestroyed(window);
  ScrollTrackingWindowDestroyed(window);
  if (r->Parent) {
    if (TWindowRecord* p = FindWindowRecord(r->Parent)) RemoveFromList(p->Children, window);
  }
  RemoveFromList(Reg().TopLevels, window);
  // Top-level windows this one owned lose their owner.
  for (HWND h : Reg().TopLevels) {
    if (TWindowRecord* o = FindWindowRecord(h); o && o->Owner == window) o->Owner = 0;
  }
  // The native window goes while its record is still registered; Remove then frees the record, and
  // r is dangling afterwards.
  r->Native.reset();
  Reg().Remove(window);
}

}  // namespace

bool DestroyWindow(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r || r->Destroying) return false;
  // Visibility, parent and rectangle are copied now because the record is gone by the time the
  // uncovered area is invalidated.
  const bool wasVisible = IsWindowVisible(window);
  const HWND parent = r->Parent;
  const TRect rect = r->Rect;
  // Focus, capture and activation leave the windows that go away.
  if (Reg().Focus && IsAncestorOrSelf(window, Reg().Focus)) {
    const HWND old = Reg().Focus;
    // The field is cleared before the message goes out, so a handler that calls GetFocus no longer
    // sees the departing window.
    Reg().Focus = 0;
    SendToProc(old, WM_KILLFOCUS, 0, 0);
  }
  if (Reg().Capture && IsAncestorOrSelf(window, Reg().Capture)) ReleaseCapture();
  if (Reg().Active == window) {
    Reg().Active = 0;
    SendToProc(window, WM_ACTIVATE, WA_INACTIVE, 0);
  }
  // A lock left on a destroyed window would keep a dead handle in the registry.
  if (Reg().Locked && IsAncestorOrSelf(window, Reg().Locked)) Reg().Locked = 0;
  DestroyRecursive(window);
  if (wasVisible && parent) InvalidateUnder(parent, rect);
  return true;
}

bool IsWindow(HWND window) { return FindWindowRecord(window) != nullptr; }

IWindowProc* GetWindowProc(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  return r ? r->Proc : nullptr;
}

// Returns the previous procedure so a caller can pass messages on to it. The record keeps a plain
// pointer and does not own it: the object must outlive its use by the window.
IWindowProc* SetWindowProc(HWND window, IWindowProc* proc) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return nullptr;
  IWindowProc* old = r->Proc;
  r->Proc = proc;
  return old;
}

std::vector<HWND> AllWindows() { return Reg().Handles(); }

void DestroyAllWindows() {
  // Windows without a parent go first and take their children along. The second pass picks up what
  // remains, for instance windows that a handler created meanwhile; handles already gone are
  // refused by DestroyWindow.
  for (HWND h : Reg().Handles()) {
    TWindowRecord* r = FindWindowRecord(h);
    if (r && r->Parent == 0) DestroyWindow(h);
  }
  for (HWND h : Reg().Handles()) DestroyWindow(h);
  Reg().Focus = Reg().Capture = Reg().Active = Reg().Locked = 0;
}

// --- Tree ---

HWND GetParent(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  return r ? r->Parent : 0;
}

HWND GetTopLevelWindow(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return 0;
  HWND h = window;
  while (r && r->Parent) {
    h = r->Parent;
    r = FindWindowRecord(h);
  }
  return h;
}

// Climbs the parent links until they end. Handles are compared before any lookup, so a window
// counts as its own ancestor, and 0 is an ancestor of nothing.
bool IsAncestorOrSelf(HWND ancestor, HWND window) {
  if (ancestor == 0) return false;
  for (HWND h = window; h; h = GetParent(h)) {
    if (h == ancestor) return true;
  }
  return false;
}

bool IsChild(HWND parent, HWND window) { return parent != window && IsAncestorOrSelf(parent, window); }

HWND SetParent(HWND window, HWND parent) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r || r->MessageOnly) return 0;
  // A window must not move below itself or one of its descendants: the parent links would form a
  // ring, and the loops that climb them would never end.
  if (parent && (IsAncestorOrSelf(window, parent) || !FindWindowRecord(parent))) return 0;
  const HWND old = r->Parent;
  if (old == parent) return old;
  const bool wasVisible = IsWindowVisible(window);
  if (wasVisible && old) InvalidateUnder(old, r->Rect);
  if (old) {
    if (TWindowRecord* p = FindWindowRecord(old)) RemoveFromList(p->Children, window);
  } else {
    RemoveFromList(Reg().TopLevels, window);
    // The window is becoming a child, and children draw through the native window of their
    // top-level ancestor.
    r->Native.reset();
  }
  r->Parent = parent;
  if (parent) {
    r->Style = (r->Style | WS_CHILD) & ~WS_POPUP;
    FindWindowRecord(parent)->Children.push_back(window);
  } else {
    r->Style &= ~WS_CHILD;
    Reg().TopLevels.push_back(window);
    RaiseTopLevel(window);
    r->Native = ScreenDevice().CreateNativeWindow(window, NativeParams(*r));
    // Shown without activation: changing the parent does not make the window active.
    if (r->Style & WS_VISIBLE) r->Native->Show(false);
  }
  // Whether the screen draws the frame depends on having a parent, so the same styles can now give
  // a different client area.
  RecalcClient(window, true);
  if (IsWindowVisible(window)) RedrawWindow(window, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  return old;
}

std::vector<HWND> GetChildWindows(HWND parent) {
  TWindowRecord* r = FindWindowRecord(parent);
  return r ? r->Children : std::vector<HWND>{};
}

std::vector<HWND> GetTopLevelWindows() { return Reg().TopLevels; }

// Reads relations from the z-order lists, where the end is the front. With A, B, C in the list,
// GW_HWNDFIRST is C, the next window after B is A and the previous one is C. GW_CHILD gives the
// frontmost child.
HWND GetWindow(HWND window, int relation) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return 0;
  if (relation == GW_CHILD) return r->Children.empty() ? 0 : r->Children.back();
  if (relation == GW_OWNER) return r->Owner;
  const std::vector<HWND>* list = &Reg().TopLevels;
  if (r->Parent) {
    TWindowRecord* p = FindWindowRecord(r->Parent);
    if (!p) return 0;
    list = &p->Children;
  }
  if (list->empty()) return 0;
  auto it = std::find(list->begin(), list->end(), window);
  // Message-only windows stand in no list, so relations to siblings give 0 for them.
  if (it == list->end()) return 0;
  switch (relation) {
    case GW_HWNDFIRST: return list->back();
    case GW_HWNDLAST: return list->front();
    case GW_HWNDNEXT: return it == list->begin() ? 0 : *(it - 1);
    case GW_HWNDPREV: return (it + 1) == list->end() ? 0 : *(it + 1);
    default: return 0;
  }
}

// --- Styles and text ---

intptr_t GetWindowLong(HWND window, int index) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return 0;
  switch (index) {
    case GWL_STYLE: return static_cast<intptr_t>(r->Style);
    case GWL_EXSTYLE: return static_cast<intptr_t>(r->ExStyle);
    // One index serves both links: a child reports its parent, a top-level window its owner.
    case GWL_HWNDPARENT: return static_cast<intptr_t>(r->Parent ? r->Parent : r->Owner);
    default: return 0;
  }
}

// Returns the old value, or 0 for a dead window or unknown index. Changing a style does not
// recompute the client area; SetWindowPos with SWP_FRAMECHANGED does that.
intptr_t SetWindowLong(HWND window, int index, intptr_t value) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return 0;
  const intptr_t old = GetWindowLong(window, index);
  switch (index) {
    case GWL_STYLE: {
      // Visibility and the child bit change only through ShowWindow and SetParent.
      const uint32_t keep = WS_VISIBLE | WS_CHILD;
      r->Style = (static_cast<uint32_t>(value) & ~keep) | (r->Style & keep);
      if (r->Native) r->Native->SetStyle(r->Style, r->ExStyle);
      break;
    }
    case GWL_EXSTYLE:
      r->ExStyle = static_cast<uint32_t>(value);
      if (r->Native) r->Native->SetStyle(r->Style, r->ExStyle);
      // The topmost bit may have changed, so the window is placed again in the band that now
      // applies to it.
      if (IsTopLevelRecord(*r)) RaiseTopLevel(window);
      break;
    case GWL_HWNDPARENT:
      // Ignored for children, whose parent changes through SetParent. The owner is stored as a
      // top-level window, and a dead handle or 0 clears it.
      if (!r->Parent) r->Owner = GetTopLevelWindow(static_cast<HWND>(value));
      break;
    default: break;
  }
  return old;
}

uint32_t GetClassStyle(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  return r ? r->ClassStyle : 0;
}

std::string GetWindowClassName(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  return r ? r->ClassName : std::string();
}

std::string GetWindowTextDirect(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  return r ? r->Text : std::string();
}

// Stores the text without sending a message. The default handling of WM_SETTEXT ends here, so
// sending that message from this function would loop.
void SetWindowTextDirect(HWND window, const std::string& text) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return;
  r->Text = text;
  if (r->Native) r->Native->SetCaption(text);
}

// --- Geometry ---

TRect GetWindowRectInParent(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  return r ? r->Rect : TRect{};
}

// Gives the client size with its corner at (0, 0); GetClientRectInWindow keeps the offset from the
// window's corner instead.
TRect GetClientRect(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  return r ? Rect(0, 0, r->Client.Width(), r->Client.Height()) : TRect{};
}

TRect GetClientRectInWindow(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  return r ? r->Client : TRect{};
}

namespace {

// The screen position of the window's top-left corner.
TPoint WindowScreenOrigin(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return {};
  const TPoint inTop = WindowOriginInTop(window);
  TWindowRecord* top = FindWindowRecord(GetTopLevelWindow(window));
  // Only the top-level rectangle is in screen coordinates, so its corner is added to the offset
  // within that window.
  return top ? OffsetPoint(inTop, top->Rect.Left, top->Rect.Top) : inTop;
}

}  // namespace

TRect GetWindowRect(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return {};
  const TPoint o = WindowScreenOrigin(window);
  return Bounds(o.X, o.Y, r->Rect.Width(), r->Rect.Height());
}

TPoint ClientToScreen(HWND window, TPoint p) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return p;
  const TPoint o = WindowScreenOrigin(window);
  return OffsetPoint(p, o.X + r->Client.Left, o.Y + r->Client.Top);
}

// The exact inverse of ClientToScreen. Both return the point unchanged when the window does not
// exist.
TPoint ScreenToClient(HWND window, TPoint p) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return p;
  const TPoint o = WindowScreenOrigin(window);
  return OffsetPoint(p, -(o.X + r->Client.Left), -(o.Y + r->Client.Top));
}

// Goes through screen coordinates; 0 on either side means the screen itself.
TPoint MapWindowPoint(HWND from, HWND to, TPoint p) {
  const TPoint screen = from ? ClientToScreen(from, p) : p;
  return to ? ScreenToClient(to, screen) : screen;
}

TRect MapWindowRect(HWND from, HWND to, const TRect& r) {
  // Windows differ only by a shift, so mapping one corner is enough and the size carries over.
  const TPoint a = MapWindowPoint(from, to, r.TopLeft());
  return Bounds(a.X, a.Y, r.Width(), r.Height());
}

// Updates z-order and rectangle first and only then sends WM_WINDOWPOSCHANGED, WM_SIZE and
// WM_MOVE, so handlers see the final geometry. Showing, hiding and redrawing follow. The call
// reports true even if a handler destroyed the window on the way.
bool SetWindowPos(HWND window, HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r || r->MessageOnly) return false;
  const TRect oldRect = r->Rect;
  TRect rect = oldRect;
  if (!(flags & SWP_NOMOVE)) rect = Bounds(ClampCoord(x), ClampCoord(y), rect.Width(), rect.Height());
  if (!(flags & SWP_NOSIZE)) {
    // The sum is made in 64 bits and then saturated, so a far-off position plus a large size
    // cannot overflow. A negative size counts as 0.
    rect.Right = SaturateInt(int64_t{rect.Left} + std::clamp<int32_t>(cx, 0, kMaxCoord));
    rect.Bottom = SaturateInt(int64_t{rect.Top} + std::clamp<int32_t>(cy, 0, kMaxCoord));
  }
  const bool moved = rect.Left != oldRect.Left || rect.Top != oldRect.Top;
  const bool sized = rect.Width() != oldRect.Width() || rect.Height() != oldRect.Height();
  const bool visible = IsWindowVisible(window);
  bool zChanged = false;

  if (!(flags & SWP_NOZORDER)) {
    if (r->Parent == 0 && !r->MessageOnly) {
      // The topmost bit must be settled before RaiseTopLevel, which reads it to choose the band.
      if (insertAfter == HWND_TOPMOST) {
        r->ExStyle |= WS_EX_TOPMOST;
      } else if (insertAfter == HWND_NOTOPMOST) {
        r->ExStyle &= ~WS_EX_TOPMOST;
      }
      if (insertAfter == HWND_BOTTOM) {
        RemoveFromList(Reg().TopLevels, window);
        Reg().TopLevels.insert(Reg().TopLevels.begin(), window);
      } else {
        RaiseTopLevel(window);
      }
      if (r->Native) r->Native->SetStyle(r->Style, r->ExStyle);
    } else if (TWindowRecord* p = FindWindowRecord(r->Parent)) {
      auto& list = p->Children;
      // The old order is kept for comparison, so a request that leaves the order as it was causes
      // no repaint.
      const auto before = list;
      RemoveFromList(list, window);
      if (insertAfter == HWND_BOTTOM) {
        list.insert(list.begin(), window);
      } else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
        list.push_back(window);
      } else {
        // Just below the named sibling.
        auto it = std::find(list.begin(), list.end(), insertAfter);
        // Inserting before an entry means lying below it. With A, B, C, placing C after B first
        // leaves A, B and then gives A, C, B. An unknown sibling puts the window on top.
        list.insert(it == list.end() ? list.end() : it, window);
      }
      zChanged = before != list;
    }
  }

  r->Rect = rect;
  if (r->Native && (moved || sized)) r->Native->SetBounds(rect);
  if (visible && r->Parent && !(flags & SWP_NOREDRAW) && (moved || sized || zChanged)) {
    // The area the window covered until now belongs to the parent again and must be repainted.
    InvalidateUnder(r->Parent, oldRect);
  }

  // WM_SIZE is left out here because it has to follow WM_WINDOWPOSCHANGED below.
  if (sized || (flags & SWP_FRAMECHANGED)) RecalcClient(window, false);
  // The structure lives on this stack frame, so a handler may use the pointer only during the
  // message.
  TWindowPos pos{window, rect, flags};
  SendToProc(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<intptr_t>(&pos));
  r = FindWindowRecord(window);
  if (!r) return true;
  if (sized || (flags & SWP_FRAMECHANGED)) {
    SendToProc(window, WM_SIZE, SIZE_RESTORED, MakeLParam(r->Client.Width(), r->Client.Height()));
    r = FindWindowRecord(window);
    if (!r) return true;
  }
  if (moved) {
    SendToProc(window, WM_MOVE, 0, MakeLParam(r->Rect.Left + r->Client.Left, r->Rect.Top + r->Client.Top));
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  if (IsWindowVisible(window) && !(flags & SWP_NOREDRAW) && (moved || sized || zChanged || (flags & SWP_FRAMECHANGED))) {
    RedrawWindow(window, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  }
  return true;
}

bool MoveWindow(HWND window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
  // With SWP_NOZORDER the insertAfter argument of 0 is not looked at, so the stacking stays as it
  // is.
  return SetWindowPos(window, 0, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

bool BringWindowToTop(HWND window) { return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

// --- Visibility ---

bool IsWindowVisible(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r || r->MessageOnly) return false;
  // The window and each of its ancestors must carry WS_VISIBLE. A broken parent link counts as not
  // visible.
  while (r) {
    if (!(r->Style & WS_VISIBLE)) return false;
    if (!r->Parent) return true;
    r = FindWindowRecord(r->Parent);
  }
  return false;
}

// Returns whether the window's own visible bit was set before, which says nothing about hidden
// ancestors.
bool ShowWindow(HWND window, int command) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r || r->MessageOnly) return false;
  const bool wasVisible = (r->Style & WS_VISIBLE) != 0;
  // SW_MINIMIZE takes the hiding path here and leaves WS_MINIMIZE set; SW_RESTORE clears that bit
  // and shows the window again.
  const bool show = command != SW_HIDE && command != SW_MINIMIZE;
  if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED) r->Style |= WS_MINIMIZE;
  if (command == SW_RESTORE || command == SW_SHOWNORMAL) r->Style &= ~WS_MINIMIZE;
  // Nothing to show or hide, but showing an already visible top-level window can still activate
  // it.
  if (show == wasVisible) {
    if (show && r->Parent == 0 && (command == SW_SHOW || command == SW_SHOWNORMAL || command == SW_RESTORE)) {
      SetActiveWindow(window);
    }
    return wasVisible;
  }
  // Sent before the bit changes, so a handler still finds the old visibility.
  SendToProc(window, WM_SHOWWINDOW, show ? 1 : 0, 0);
  r = FindWindowRecord(window);
  if (!r) return wasVisible;
  if (show) {
    r->Style |= WS_VISIBLE;
    const bool activate = r->Parent == 0 && !(r->ExStyle & WS_EX_NOACTIVATE) &&
                          (command == SW_SHOW || command == SW_SHOWNORMAL || command == SW_RESTORE || command == SW_SHOWMAXIMIZED);
    if (r->Native) r->Native->Show(activate);
    if (r->Parent == 0) RaiseTopLevel(window);
    RedrawWindow(window, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    if (activate) SetActiveWindow(window);
  } else {
    const bool visibleBefore = IsWindowVisible(window) || (r->Parent && IsWindowVisible(r->Parent));
    r->Style &= ~WS_VISIBLE;
    if (r->Native) r->Native->Hide();
    if (r->Parent && visibleBefore) InvalidateUnder(r->Parent, r->Rect);
    if (Reg().Capture && IsAncestorOrSelf(window, Reg().Capture)) ReleaseCapture();
    if (r->Parent == 0 && Reg().Active == window) {
      // The owner (when it is showing) becomes active in its place.
      const HWND owner = r->Owner;
      if (Reg().Focus && IsAncestorOrSelf(window, Reg().Focus)) SetFocus(0);
      if (owner && IsWindowVisible(owner)) {
        SetActiveWindow(owner);
      } else {
        const HWND old = Reg().Active;
        // Cleared before the message, so the handler already sees that no window is active.
        Reg().Active = 0;
        SendToProc(old, WM_ACTIVATE, WA_INACTIVE, 0);
      }
    }
  }
  return wasVisible;
}

// Returns whether the window was disabled before the call, not whether the call succeeded.
bool EnableWindow(HWND window, bool enable) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return false;
  const bool wasDisabled = (r->Style & WS_DISABLED) != 0;
  if (enable == !wasDisabled) return wasDisabled;
  if (enable) {
    r->Style &= ~WS_DISABLED;
  } else {
    r->Style |= WS_DISABLED;
    // Lets the window end a running drag or similar mode first. The default handling releases
    // capture only if this very window holds it; the check below also covers its descendants.
    SendToProc(window, WM_CANCELMODE, 0, 0);
    if (Reg().Focus && IsAncestorOrSelf(window, Reg().Focus)) SetFocus(0);
    if (Reg().Capture && IsAncestorOrSelf(window, Reg().Capture)) ReleaseCapture();
  }
  SendToProc(window, WM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled;
}

bool IsWindowEnabled(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  return r && !(r->Style & WS_DISABLED);
}

bool IsIconic(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  return r && (r->Style & WS_MINIMIZE);
}

// --- Hit testing ---

HWND ChildWindowFromPoint(HWND parent, TPoint client) {
  TWindowRecord* r = FindWindowRecord(parent);
  if (!r) return 0;
  // Walks from the front backwards, so the topmost of overlapping children wins. Child rectangles
  // are in the parent's client coordinates and compare directly with the point. If none matches,
  // the parent itself is the answer, which WindowFromPoint uses as its signal to stop.
  for (auto it = r->Children.rbegin(); it != r->Children.rend(); ++it) {
    TWindowRecord* c = FindWindowRecord(*it);
    if (c && (c->Style & WS_VISIBLE) && c->Rect.Contains(client)) return *it;
  }
  return parent;
}

HWND WindowFromPoint(TPoint screen) {
  const auto& tops = Reg().TopLevels;
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    TWindowRecord* r = FindWindowRecord(*it);
    if (!r || !(r->Style & WS_VISIBLE) || !r->Rect.Contains(screen)) continue;
    HWND h = *it;
    for (;;) {
      TWindowRecord* hr = FindWindowRecord(h);
      const TPoint client = ScreenToClient(h, screen);
      // A point on the frame or a scroll bar belongs to this window, so the search does not go on
      // to its children.
      if (!hr || !Rect(0, 0, hr->Client.Width(), hr->Client.Height()).Contains(client)) return h;
      const HWND child = ChildWindowFromPoint(h, client);
      if (child == h) return h;
      h = child;
    }
  }
  return 0;
}

// --- Focus, capture, activation ---

HWND GetFocus() { return Reg().Focus; }

// Returns the previous focus, or 0 when the request is refused. A window can take the focus only
// if it and all its ancestors are enabled. Passing 0 just removes the focus.
HWND SetFocus(HWND window) {
  const HWND old = Reg().Focus;
  if (window != 0) {
    TWindowRecord* r = FindWindowRecord(window);
    if (!r || r->MessageOnly) return 0;
    for (HWND h = window; h; h = GetParent(h)) {
      if (!IsWindowEnabled(h)) return 0;
    }
    const HWND top = GetTopLevelWindow(window);
    if (top != Reg().Active) {
      SetActiveWindow(top);
      if (!IsWindow(window)) return 0;
      // Activation may have moved the focus there already.
      if (Reg().Focus == window) return old;
    }
  }
  // Read again, because activating the top-level window may have changed the focus since the call
  // began.
  const HWND before = Reg().Focus;
  if (before == window) return old;
  // Set before the messages so that handlers see the new focus, and so that a handler that moves
  // it again can be noticed below.
  Reg().Focus = window;
  if (before && IsWindow(before)) SendToProc(before, WM_KILLFOCUS, window, 0);
  if (Reg().Focus != window) return old;  // the old window took the focus elsewhere
  if (window && IsWindow(window)) SendToProc(window, WM_SETFOCUS, before, 0);
  return old;
}

HWND GetCapture() { return Reg().Capture; }

HWND SetCapture(HWND window) {
  const HWND old = Reg().Capture;
  if (!IsWindow(window) || old == window) return old;
  // The old grab is released before the new one is taken. Both windows may share one native
  // window, and the reverse order would switch off the new grab.
  if (TNativeWindow* n = NativeOf(old)) n->SetMouseGrab(false);
  Reg().Capture = window;
  if (TNativeWindow* n = NativeOf(window)) n->SetMouseGrab(true);
  if (old && IsWindow(old)) SendToProc(old, WM_CAPTURECHANGED, 0, static_cast<intptr_t>(window));
  return old;
}

bool ReleaseCapture() {
  const HWND old = Reg().Capture;
  if (!old) return true;
  // Cleared first, so a handler that calls ReleaseCapture again returns at once instead of
  // recursing.
  Reg().Capture = 0;
  if (TNativeWindow* n = NativeOf(old)) n->SetMouseGrab(false);
  if (IsWindow(old)) SendToProc(old, WM_CAPTURECHANGED, 0, 0);
  return true;
}

HWND GetActiveWindow() { return Reg().Active; }

// Accepts only top-level windows that are not message-only. It returns the previously active
// window even when the request is refused, so the result does not tell success from failure.
HWND SetActiveWindow(HWND window) {
  const HWND old = Reg().Active;
  TWindowRecord* r = FindWindowRecord(window);
  if (!r || r->Parent || r->MessageOnly || old == window) return old;
  Reg().Active = window;
  RaiseTopLevel(window);
  if (old && IsWindow(old)) {
    SendToProc(old, WM_ACTIVATE, WA_INACTIVE, static_cast<intptr_t>(window));
    // The focus leaves the window that lost activation.
    if (Reg().Focus && IsAncestorOrSelf(old, Reg().Focus) && Reg().Active == window) {
      const HWND focus = Reg().Focus;
      Reg().Focus = 0;
      SendToProc(focus, WM_KILLFOCUS, 0, 0);
    }
  }
  // A handler of the old window may have activated another window or destroyed this one; the newer
  // state wins and nothing more is sent.
  if (Reg().Active != window || !IsWindow(window)) return old;
  if (TWindowRecord* now = FindWindowRecord(window); now && now->Native && (now->Style & WS_VISIBLE)) now->Native->Activate();
  SendToProc(window, WM_ACTIVATE, WA_ACTIVE, static_cast<intptr_t>(old));
  return old;
}

bool SetForegroundWindow(HWND window) {
  if (!IsWindow(window)) return false;
  // A child stands for its top-level window, since only that can be active.
  SetActiveWindow(GetTopLevelWindow(window));
  return true;
}

HWND GetForegroundWindow() { return Reg().Active; }

// --- The default window procedure ---

namespace {

void PaintFrame(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return;
  HDC dc = GetWindowDC(window);
  if (!dc) return;
  {
    TCanvas canvas;
    canvas.SetHandle(dc);
    TRect rect = Rect(0, 0, r->Rect.Width(), r->Rect.Height());
    // Edges are drawn from the outside inwards, and BF_ADJUST shrinks the rectangle after each
    // one. When the screen supplies the frame these are skipped, but scroll bars are still painted
    // here.
    if (!NativeFrame(*r)) {
      if (r->Style & WS_BORDER) {
        canvas.Brush().SetColor(clWindowFrame);
        canvas.FrameRect(rect);
        InflateRect(rect, -1, -1);
      }
      if ((r->Style & WS_DLGFRAME) || (r->Style & WS_THICKFRAME)) {
        DrawEdge(canvas, rect, EDGE_RAISED, BF_RECT | BF_ADJUST);
        if (r->Style & WS_THICKFRAME) DrawEdge(canvas, rect, BDR_RAISEDINNER, BF_RECT | BF_ADJUST | BF_FLAT);
      }
      if (r->ExStyle & WS_EX_CLIENTEDGE) DrawEdge(canvas, rect, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
      if (r->ExStyle & WS_EX_STATICEDGE) DrawEdge(canvas, rect, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    }
    PaintWindowScrollBars(window, canvas);
    // The canvas lets go of the context before ReleaseDC gives it back.
    canvas.SetHandle(nullptr);
  }
  ReleaseDC(window, dc);
}

// Sets aside the space PaintFrame draws its edges into, so the two need to change together. A 100
// by 50 window with WS_BORDER and WS_EX_CLIENTEDGE loses 1 + 2 pixels on each side and keeps 94 by
// 44.
TRect CalcClient(const TWindowRecord& r, TRect rect) {
  if (!NativeFrame(r)) {
    if (r.Style & WS_BORDER) InflateRect(rect, -1, -1);
    if (r.Style & WS_DLGFRAME) InflateRect(rect, -2, -2);
    if (r.Style & WS_THICKFRAME) InflateRect(rect, -3, -3);
    if (r.ExStyle & WS_EX_CLIENTEDGE) InflateRect(rect, -2, -2);
    if (r.ExStyle & WS_EX_STATICEDGE) InflateRect(rect, -1, -1);
  }
  // A bar takes space only if the remaining area is at least as wide, or for the horizontal bar as
  // high, as the bar itself.
  if ((r.Style & WS_VSCROLL) && rect.Width() >= GetSystemMetrics(SM_CXVSCROLL)) rect.Right -= GetSystemMetrics(SM_CXVSCROLL);
  if ((r.Style & WS_HSCROLL) && rect.Height() >= GetSystemMetrics(SM_CYHSCROLL)) rect.Bottom -= GetSystemMetrics(SM_CYHSCROLL);
  // The edges of a very small window can cross over; the area then becomes zero-sized instead of
  // negative.
  if (rect.Right < rect.Left) rect.Right = rect.Left;
  if (rect.Bottom < rect.Top) rect.Bottom = rect.Top;
  return rect;
}

}  // namespace

// Leaves the answer both in the message and in the return value. Windows of class SCROLLBAR are
// offered to their own handler first, and messages it declines continue below. A dead window gives
// 0 and leaves the message untouched.
intptr_t DefWindowProc(HWND window, TMessage& m) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return 0;
  if (r->ClassName == "SCROLLBAR" && ScrollBarClassProc(window, m)) return m.Result;
  intptr_t result = 0;
  switch (m.Msg) {
    case WM_NCCALCSIZE: {
      auto* p = reinterpret_cast<TNCCalcSizeParams*>(m.LParam);
      if (p) p->Rect = CalcClient(*r, p->Rect);
      break;
    }
    case WM_NCHITTEST: {
      // The position arrives in screen coordinates and is compared in window coordinates. What
      // lies inside the window but in neither the client area nor a scroll bar counts as border.
      const TPoint p = LParamToPoint(m.LParam);
      const TRect wr = GetWindowRect(window);
      if (!wr.Contains(p)) {
        result = HTNOWHERE;
        break;
      }
      const TPoint inWindow{p.X - wr.Left, p.Y - wr.Top};
      if (r->Client.Contains(inWindow)) {
        result = HTCLIENT;
      } else if ((r->Style & WS_VSCROLL) && ScrollBarRectInWindow(window, SB_VERT).Contains(inWindow)) {
        result = HTVSCROLL;
      } else if ((r->Style & WS_HSCROLL) && ScrollBarRectInWindow(window, SB_HORZ).Contains(inWindow)) {
        result = HTHSCROLL;
      } else {
        result = HTBORDER;
      }
      break;
    }
    case WM_NCPAINT: PaintFrame(window); break;
    case WM_PAINT:
      // Validates the window; a paint pass that hands its own context is left alone.
      if (m.WParam == 0) {
        TPaintStruct ps;
        BeginPaint(window, ps);
        EndPaint(window, ps);
      }
      break;
    case WM_CANCELMODE:
      if (GetCapture() == window) ReleaseCapture();
      break;
    case WM_RBUTTONUP:
      // The button message carries client coordinates, while WM_CONTEXTMENU expects screen
      // coordinates. If the window does not handle it, the default handling passes it up through
      // the parents.
      SendMessage(window, WM_CONTEXTMENU, window, PointToLParam(ClientToScreen(window, LParamToPoint(m.LParam))));
      break;
    case WM_ERASEBKGND: result = 0; break;
    case WM_SETCURSOR: {
      if (r->Parent) {
        // The parent is asked first and a nonzero answer ends the matter; otherwise the arrow is
        // set here.
        result = SendMessage(r->Parent, WM_SETCURSOR, m.WParam, m.LParam);
        if (result) break;
      }
      SetCursor(LoadCursor(IDC_ARROW));
      result = 0;
      break;
    }
    case WM_MOUSEACTIVATE: {
      if (r->Parent) {
        // An answer from the parent takes precedence, so WS_EX_NOACTIVATE on a top-level window
        // also governs clicks on its children.
        result = SendMessage(r->Parent, WM_MOUSEACTIVATE, m.WParam, m.LParam);
        if (result) break;
      }
      result = (r->ExStyle & WS_EX_NOACTIVATE) ? MA_NOACTIVATE : MA_ACTIVATE;
      break;
    }
    case WM_MOUSEWHEEL:
    case WM_CONTEXTMENU:
      if (r->Parent) result = SendMessage(r->Parent, m.Msg, m.WParam, m.LParam);
      break;
    case WM_ACTIVATE:
      // An activated window takes the focus itself unless the focus is already somewhere inside
      // it, so a focused child is not robbed.
      if (LoWord(m.WParam) != WA_INACTIVE && !IsAncestorOrSelf(window, GetFocus())) SetFocus(window);
      break;
    case WM_CLOSE: DestroyWindow(window); break;
    case WM_SETTEXT:
      // LParam points to a std::string rather than a character buffer, so senders of WM_SETTEXT
      // and WM_GETTEXT must follow the same convention.
      if (m.LParam) SetWindowTextDirect(window, *reinterpret_cast<const std::string*>(m.LParam));
      result = 1;
      break;
    case WM_GETTEXT:
      if (m.LParam) *reinterpret_cast<std::string*>(m.LParam) = r->Text;
      result = static_cast<intptr_t>(r->Text.size());
      break;
    case WM_GETTEXTLENGTH: result = static_cast<intptr_t>(r->Text.size()); break;
    case WM_SETREDRAW:
      r->RedrawOff = m.WParam == 0;
      break;
    case WM_SYSCOMMAND:
      // The low four bits are masked off before comparing, so 0xF063 is treated like 0xF060.
      switch (m.WParam & 0xFFF0) {
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); break;
        case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(window, SW_SHOWMAXIMIZED); break;
        // Posted rather than sent, so the window is not destroyed while this message is still
        // being handled.
        case SC_CLOSE: PostMessage(window, WM_CLOSE, 0, 0); break;
        default: break;
      }
      break;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      if (m.WParam == static_cast<uintptr_t>(HTVSCROLL) || m.WParam == static_cast<uintptr_t>(HTHSCROLL)) {
        StartScrollTracking(window, m.WParam == static_cast<uintptr_t>(HTVSCROLL) ? SB_VERT : SB_HORZ, LParamToPoint(m.LParam));
      }
      break;
    default: break;
  }
  m.Result = result;
  return result;
}

bool MessageBeep(uint32_t type) {
  ScreenDevice().Beep(type);
  return true;
}

// --- Message-only windows with a method ---

namespace {

// Adapts a method to the window procedure interface. With a method set, each message goes to it
// alone, so the method has to pass on to DefWindowProc whatever it does not handle.
class TMethodWindow final : public IWindowProc {
 public:
  explicit TMethodWindow(TWndMethod method) : method_(std::move(method)) {}
  void WindowMessage(HWND window, TMessage& message) override {
    if (method_) {
      method_(message);
    } else {
      DefWindowProc(window, message);
    }
  }

 private:
  TWndMethod method_;
};

// Owns the adapters by window handle, because the window record holds only a plain pointer to its
// procedure.
std::unordered_map<HWND, std::unique_ptr<TMethodWindow>>& MethodWindows() {
  static std::unordered_map<HWND, std::unique_ptr<TMethodWindow>> windows;
  return windows;
}

}  // namespace

HWND AllocateHWnd(TWndMethod method) {
  // The adapter must exist before the window, since creation already sends messages such as
  // WM_CREATE. The method therefore runs before the caller has received the handle. Moving the
  // unique_ptr into the map keeps the object's address, and on failure the adapter is freed on
  // return.
  auto proc = std::make_unique<TMethodWindow>(std::move(method));
  TCreateParams params;
  params.MessageOnly = true;
  const HWND window = CreateWindowEx(params, proc.get());
  if (window) MethodWindows()[window] = std::move(proc);
  return window;
}

void DeallocateHWnd(HWND window) {
  auto& windows = MethodWindows();
  auto it = windows.find(window);
  if (it == windows.end()) return;
  // The window goes first because it still sends WM_DESTROY and WM_NCDESTROY to the adapter, which
  // is freed only afterwards. Handles not made by AllocateHWnd are ignored above.
  DestroyWindow(window);
  windows.erase(it);
}
