/*
 * Keeps, in each window's record, the region of its client area that still has to be drawn, and
 * turns it into paint passes. Invalidating adds to that region and to the erase and frame flags
 * beside it; BeginPaint takes all of this out again and hands out a context clipped to it. An open
 * context is held both in a process-wide set and in its window's record, and ReleaseDC removes it
 * from both before freeing it. Messages sent to a window procedure may destroy windows, so a
 * record is looked up again after such a call, and child lists are copied before they are walked.
 */
#include "platform/gui/WindowPaint.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "platform/gui/MessageLoop.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/WindowRecord.h"

namespace {

// Every context handed out and not yet released (ReleaseDC refuses anything else).
std::unordered_set<TDeviceContext*>& LiveContexts() {
  static std::unordered_set<TDeviceContext*> contexts;
  return contexts;
}

// Update regions of many small pieces are kept as their bounds: painting a little more is
// cheaper than tracking every piece.
constexpr size_t kMaxUpdatePieces = 32;

// The region is in client coordinates. The erase flag only ever goes up here: a later call without
// erase does not cancel an erase that an earlier one asked for.
void AddUpdate(TWindowRecord& r, const TRegion& region, bool erase) {
  if (region.IsEmpty()) return;
  r.Update.Union(region);
  // 32 rectangles are kept as they are; the 33rd makes the region collapse to its single bounding
  // rectangle.
  if (r.Update.Rects().size() > kMaxUpdatePieces) r.Update = TRegion(r.Update.Bounds());
  if (erase) r.UpdateErase = true;
}

// The origin is where the context's (0, 0) lies on the top-level window's surface. The context is
// entered in the live set so that ReleaseDC accepts it, and in the record so that
// PaintWindowDestroyed can detach it.
HDC MakeContext(HWND window, bool client, const TRegion* restrict) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return nullptr;
  TNativeWindow* native = NativeOf(window);
  TPoint origin = WindowOriginInTop(window);
  if (client) origin = OffsetPoint(origin, r->Client.Left, r->Client.Top);
  TRegion visible = VisibleRegion(window, client);
  if (restrict) {
    // The limit comes in the window's own coordinates, while the visible region is in surface
    // coordinates. With a client origin of (4, 23), a limit starting at (0, 0) has to start at (4,
    // 23) before the two can be intersected.
    TRegion limit = *restrict;
    limit.Offset(origin.X, origin.Y);
    visible.Intersect(limit);
  }
  auto* dc = new TDeviceContext(native ? &native->Surface() : nullptr, window, origin, visible);
  r->Contexts.push_back(dc);
  LiveContexts().insert(dc);
  return dc;
}

// Shows the bounding box of the clip, whatever was really drawn in it; a context without a clip
// shows its whole device.
void FlushContext(HDC dc) {
  if (!dc->Device()) return;
  TNativeWindow* native = NativeOf(dc->Window());
  if (!native) return;
  const std::optional<TRegion> clip = dc->EffectiveClip();
  const TRect area = clip ? clip->Bounds() : dc->Device()->Bounds();
  if (!area.IsEmpty()) native->Flush(area);
}

// Whether painting may reach the window now.
bool Paintable(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r || r->MessageOnly || !IsWindowVisible(window)) return false;
  // Redrawing turned off on a parent holds back its descendants as well, and so does a lock.
  // Nothing is lost by the refusal: the update stays in the record until the window can be
  // painted.
  for (HWND h = window; h; h = GetParent(h)) {
    TWindowRecord* x = FindWindowRecord(h);
    if (!x || x->RedrawOff) return false;
  }
  const HWND locked = GetLockedWindow();
  return !(locked && IsAncestorOrSelf(locked, window));
}

// Searches depth first, a window before its children, so that children are drawn over what their
// parent painted. A hidden window ends the search of its whole branch, which is why testing each
// window's own WS_VISIBLE bit is enough here.
HWND FindPaint(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r || !(r->Style & WS_VISIBLE)) return 0;
  if ((!r->Update.IsEmpty() || r->UpdateFrame) && Paintable(window)) return window;
  const std::vector<HWND> children = r->Children;
  for (HWND c : children) {
    if (HWND found = FindPaint(c)) return found;
  }
  return 0;
}

}  // namespace

HWND NextWindowToPaint(HWND filter) {
  if (filter) {
    TWindowRecord* r = FindWindowRecord(filter);
    return r && (!r->Update.IsEmpty() || r->UpdateFrame) && Paintable(filter) ? filter : 0;
  }
  const std::vector<HWND> tops = GetTopLevelWindows();
  for (HWND top : tops) {
    if (HWND found = FindPaint(top)) return found;
  }
  return 0;
}

// Makes NeedsPaint answer false even when the handler never called BeginPaint; otherwise the same
// window would be asked to paint again and again.
void ValidateAfterPaint(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return;
  r->Update.Clear();
  r->UpdateErase = false;
  r->UpdateFrame = false;
}

// Contexts are detached but not deleted. They stay in the live set, so whoever holds one must
// still pass it to ReleaseDC, which frees it.
void PaintWindowDestroyed(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return;
  for (TDeviceContext* dc : r->Contexts) dc->Detach();
  r->Contexts.clear();
}

void InvalidateUnder(HWND parent, const TRect& rectInParent) {
  if (!parent) return;
  // RDW_ALLCHILDREN is what reaches the siblings: they are children of the same parent, and those
  // that overlap the rectangle are invalidated with it.
  RedrawWindow(parent, &rectInParent, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

HDC BeginPaint(HWND window, TPaintStruct& ps) {
  ps = TPaintStruct{};
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return nullptr;
  if (r->UpdateFrame) {
    // Cleared before the send, so a handler that comes back to BeginPaint for this window does not
    // cause a second WM_NCPAINT.
    r->UpdateFrame = false;
    SendToProc(window, WM_NCPAINT, 1, 0);
    // The WM_NCPAINT handler may have destroyed the window, which would leave the old pointer
    // dangling.
    r = FindWindowRecord(window);
    if (!r) return nullptr;
  }
  // The copy must come before the clear, since it clips the context and gives the paint rectangle.
  // Emptying the record before WM_ERASEBKGND goes out keeps an UpdateWindow call in that handler
  // from starting a nested paint of the same area.
  const TRegion update = r->Update;
  const bool erase = r->UpdateErase;
  r->Update.Clear();
  r->UpdateErase = false;
  // When only the frame was pending the update is empty, and the context is then clipped to
  // nothing rather than left unrestricted.
  HDC dc = MakeContext(window, true, &update);
  ps.DC = dc;
  ps.Paint = update.Bounds();
  if (erase && dc) ps.Erase = SendToProc(window, WM_ERASEBKGND, reinterpret_cast<uintptr_t>(dc), 0) == 0;
  return dc;
}

void EndPaint(HWND window, TPaintStruct& ps) {
  if (ps.DC) ReleaseDC(window, ps.DC);
  // With the context forgotten, a second EndPaint on the same structure does nothing.
  ps.DC = nullptr;
}

HDC GetDC(HWND window) { return MakeContext(window, true, nullptr); }

HDC GetWindowDC(HWND window) { return MakeContext(window, false, nullptr); }

bool ReleaseDC(HWND window, HDC dc) {
  auto& live = LiveContexts();
  // The pointer is only compared until it is found in the set, so nullptr or a context that was
  // already released answers false without being dereferenced.
  auto it = live.find(dc);
  if (it == live.end()) return false;
  live.erase(it);
  FlushContext(dc);
  // The context belongs to the window it was made on (which may differ from the one named).
  if (TWindowRecord* r = FindWindowRecord(dc->Window())) {
    r->Contexts.erase(std::remove(r->Contexts.begin(), r->Contexts.end(), dc), r->Contexts.end());
  }
  (void)window;
  delete dc;
  return true;
}

bool InvalidateRegion(HWND window, const TRegion& region, bool erase) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return false;
  // A hidden window records nothing, yet the call counts as a success.
  if (!IsWindowVisible(window)) return true;
  TRegion clipped = region;
  clipped.Intersect(Rect(0, 0, r->Client.Width(), r->Client.Height()));
  AddUpdate(*r, clipped, erase);
  if (!(r->Style & WS_CLIPCHILDREN)) {
    // The window paints over its children: they paint again afterwards.
    const std::vector<HWND> children = r->Children;
    for (HWND c : children) {
      TWindowRecord* cr = FindWindowRecord(c);
      if (!cr || !(cr->Style & WS_VISIBLE)) continue;
      TRegion part = clipped;
      // The child's rectangle is in this window's client coordinates, as the clipped region is, so
      // the two can be intersected directly.
      part.Intersect(cr->Rect);
      if (part.IsEmpty()) continue;
      TRegion frame(cr->Rect);
      // What remains of the child's rectangle without its client area is its frame. WM_NCPAINT is
      // requested only when the invalid part touches that frame, not when it lies wholly inside
      // the client area.
      frame.Subtract(OffsetRectBy(cr->Client, cr->Rect.Left, cr->Rect.Top));
      frame.Intersect(part);
      const bool frameHit = !frame.IsEmpty();
      if (frameHit) cr->UpdateFrame = true;
      // Converts to the child's client coordinates: for a child at x = 10 whose client area starts
      // 2 further in, x = 15 becomes 15 - 12 = 3. The recursive call then decides about the
      // grandchildren by the child's own WS_CLIPCHILDREN.
      part.Offset(-(cr->Rect.Left + cr->Client.Left), -(cr->Rect.Top + cr->Client.Top));
      InvalidateRegion(c, part, erase);
    }
  }
  return true;
}

bool InvalidateRect(HWND window, const TRect* rect, bool erase) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return false;
  const TRect area = rect ? *rect : Rect(0, 0, r->Client.Width(), r->Client.Height());
  return InvalidateRegion(window, TRegion(area), erase);
}

bool ValidateRect(HWND window, const TRect* rect) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return false;
  if (rect) {
    r->Update.Subtract(*rect);
  } else {
    r->Update.Clear();
  }
  // One flag serves the whole region, so it must survive while any piece is left. UpdateFrame is
  // not touched, and the window may still need painting for its frame alone.
  if (r->Update.IsEmpty()) r->UpdateErase = false;
  return true;
}

// The rectangle is overwritten even when the answer is false. A window that waits only for its
// frame answers false here although NeedsPaint answers true.
bool GetUpdateRect(HWND window, TRect& rect) {
  TWindowRecord* r = FindWindowRecord(window);
  rect = r ? r->Update.Bounds() : TRect{};
  return !rect.IsEmpty();
}

TRegion GetUpdateRegion(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  return r ? r->Update : TRegion();
}

bool NeedsPaint(HWND window) {
  TWindowRecord* r = FindWindowRecord(window);
  return r && (!r->Update.IsEmpty() || r->UpdateFrame);
}

// True means that the window exists, not that it painted: one that is hidden, locked or has
// redrawing off keeps its update for later.
bool UpdateWindow(HWND window) {
  if (!IsWindow(window)) return false;
  if (NeedsPaint(window) && Paintable(window)) {
    SendToProc(window, WM_PAINT, 0, 0);
    ValidateAfterPaint(window);
  }
  return true;
}

// Works in three stages: the window's own record, then the children the area touches, then, with
// RDW_UPDATENOW, painting at once. When both RDW_INVALIDATE and RDW_VALIDATE are given,
// invalidating wins.
bool RedrawWindow(HWND window, const TRect* rect, uint32_t flags) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return false;
  const TRect area = rect ? *rect : Rect(0, 0, r->Client.Width(), r->Client.Height());
  if (flags & RDW_INVALIDATE) {
    if (IsWindowVisible(window)) {
      TRegion region(Intersection(area, Rect(0, 0, r->Client.Width(), r->Client.Height())));
      AddUpdate(*r, region, (flags & RDW_ERASE) != 0);
      // The frame is marked only when the whole window is redrawn, because a rectangle covers
      // client area only.
      if ((flags & RDW_FRAME) && !rect) r->UpdateFrame = true;
    }
  } else if (flags & RDW_VALIDATE) {
    if (rect) {
      r->Update.Subtract(*rect);
    } else {
      r->Update.Clear();
      if (flags & RDW_NOFRAME) r->UpdateFrame = false;
    }
  }
  // RDW_ALLCHILDREN takes the children in regardless. Without it they follow only if
  // RDW_NOCHILDREN is absent and the window paints over them, that is, lacks WS_CLIPCHILDREN.
  const bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(r->Style & WS_CLIPCHILDREN));
  if (children && (flags & (RDW_INVALIDATE | RDW_VALIDATE))) {
    const std::vector<HWND> kids = r->Children;
    for (HWND c : kids) {
      TWindowRecord* cr = FindWindowRecord(c);
      if (!cr || !(cr->Style & WS_VISIBLE)) continue;
      TRect inChild;
      if (!IntersectRect(inChild, area, cr->Rect)) continue;
      const bool whole = inChild == cr->Rect;
      inChild = OffsetRectBy(inChild, -(cr->Rect.Left + cr->Client.Left), -(cr->Rect.Top + cr->Client.Top));
      uint32_t childFlags = flags | RDW_ALLCHILDREN;
      if (!whole && (flags & RDW_FRAME)) {
        // A partly covered child is passed a rectangle below, and the recursive call marks no
        // frame in that case, so it is marked here. When validating, the flag keeps its value.
        cr->UpdateFrame = cr->UpdateFrame || (flags & RDW_INVALIDATE);
      }
      RedrawWindow(c, whole ? nullptr : &inChild, whole ? childFlags : (childFlags & ~RDW_UPDATENOW));
    }
  }
  if (flags & RDW_UPDATENOW) {
    UpdateWindow(window);
    if (flags & RDW_ALLCHILDREN) {
      // UpdateWindow may have run the window's procedure, so both the record and the child list
      // are fetched afresh.
      r = FindWindowRecord(window);
      if (r) {
        const std::vector<HWND> kids = r->Children;
        // With neither RDW_INVALIDATE nor RDW_VALIDATE these calls change no region; they only
        // paint what is already pending, each parent before its children.
        for (HWND c : kids) RedrawWindow(c, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
      }
    }
  }
  return true;
}

int ScrollWindowEx(HWND window, int32_t dx, int32_t dy, const TRect* scroll, const TRect* clip, TRegion* update,
                   TRect* updateBounds, uint32_t flags) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return ERROR_REGION;
  const TRect client = Rect(0, 0, r->Client.Width(), r->Client.Height());
  const TRect source = scroll ? Intersection(*scroll, client) : client;
  const TRect limit = clip ? Intersection(*clip, client) : client;
  // Pixels move only within this area: nothing is drawn outside it, and nothing from outside is
  // brought in.
  const TRect area = Intersection(source, limit);
  TRegion exposed;
  if (!area.IsEmpty() && (dx != 0 || dy != 0)) {
    exposed = TRegion(area);
    // For an area from x = 0 to 100 moved by dx = -10, the moved copy covers -10 to 90, which
    // leaves 90 to 100 exposed.
    exposed.Subtract(OffsetRectBy(area, dx, dy));
    const TPoint origin = OffsetPoint(WindowOriginInTop(window), r->Client.Left, r->Client.Top);
    TRegion visible = VisibleRegion(window, true);
    // Brought from surface to client coordinates, to be comparable with the scrolled area.
    visible.Offset(-origin.X, -origin.Y);
    TNativeWindow* native = NativeOf(window);
    if (native && Paintable(window)) {
      TDrawOp op;
      op.Kind = dkScrollRect;
      op.Window = window;
      op.Origin = origin;
      op.Rect = area;
      op.Dx = dx;
      op.Dy = dy;
      native->Surface().Annotate(op);
      native->Surface().BeginOperation();
      native->Surface().Scroll(OffsetRectBy(area, origin.X, origin.Y), dx, dy);
      native->Surface().EndOperation();
      native->Flush(OffsetRectBy(area, origin.X, origin.Y));
      // What was not visible could not be moved: where it went is painted again.
      TRegion hidden(area);
      // If x = 40 to 50 was covered and dx is -10, then x = 30 to 40 received pixels that are not
      // this window's, and that strip joins the exposed region.
      hidden.Subtract(visible);
      hidden.Offset(dx, dy);
      hidden.Intersect(area);
      exposed.Union(hidden);
      // Other windows over the scrolled part had their pixels moved: they paint again.
      const TRect surfaceArea = OffsetRectBy(area, origin.X, origin.Y);
      for (HWND other : AllWindows()) {
        if (other == window || GetTopLevelWindow(other) != GetTopLevelWindow(window) || !IsWindowVisible(other)) continue;
        // Direct children are moved by the same distance further down, so the pixels shifted with
        // them go to their new place.
        if ((flags & SW_SCROLLCHILDREN) && GetParent(other) == window) continue;
        TRegion otherVisible = VisibleRegion(other, false);
        otherVisible.Intersect(surfaceArea);
        if (otherVisible.IsEmpty()) continue;
        const TPoint otherOrigin = WindowOriginInTop(other);
        TWindowRecord* o = FindWindowRecord(other);
        otherVisible.Offset(-(otherOrigin.X + o->Client.Left), -(otherOrigin.Y + o->Client.Top));
        o->UpdateFrame = true;
        InvalidateRegion(other, otherVisible, true);
      }
    } else {
      exposed = TRegion(area);  // nothing could be moved: all of it paints again
    }
    // A pending update inside the scrolled part moves with the pixels.
    TRegion moving = r->Update;
    // A pending strip at x = 50 to 60 moved by dx = -10 becomes 40 to 50; whatever would leave the
    // area is dropped.
    moving.Intersect(area);
    if (!moving.IsEmpty()) {
      r->Update.Subtract(area);
      moving.Offset(dx, dy);
      moving.Intersect(area);
      r->Update.Union(moving);
    }
  }
  if (flags & SW_SCROLLCHILDREN) {
    const std::vector<HWND> kids = r->Children;
    for (HWND c : kids) {
      TWindowRecord* cr = FindWindowRecord(c);
      if (!cr) continue;
      if (scroll && Intersection(cr->Rect, source).IsEmpty()) continue;
      // The child's rectangle is already in this window's client coordinates, so the distance is
      // simply added. SWP_NOREDRAW is given because the pixels were moved above.
      SetWindowPos(c, 0, cr->Rect.Left + dx, cr->Rect.Top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
  }
  // Done after the children have moved, because InvalidateRegion passes the region on to them by
  // their current rectangles.
  if ((flags & SW_INVALIDATE) && !exposed.IsEmpty()) InvalidateRegion(window, exposed, (flags & SW_ERASE) != 0);
  if (update) *update = exposed;
  if (updateBounds) *updateBounds = exposed.Bounds();
  if (exposed.IsEmpty()) return NULLREGION;
  // A move along both axes exposes an L-shaped region, which takes more than one rectangle and so
  // answers COMPLEXREGION.
  return exposed.Rects().size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool ScrollWindow(HWND window, int32_t dx, int32_t dy, const TRect* scroll, const TRect* clip) {
  return ScrollWindowEx(window, dx, dy, scroll, clip, nullptr, nullptr, SW_INVALIDATE | SW_ERASE | (scroll ? 0 : SW_SCROLLCHILDREN)) !=
         ERROR_REGION;
}

bool LockWindowUpdate(HWND window) {
  TWindowRegistry& reg = TWindowRegistry::Instance();
  if (window) {
    if (!IsWindow(window)) return false;
    // Locking the window that is already locked succeeds but is not counted: a single unlock ends
    // it.
    if (reg.Locked && reg.Locked != window) return false;
    reg.Locked = window;
    return true;
  }
  const HWND old = reg.Locked;
  reg.Locked = 0;
  // Marks the window, its frame and its children as invalid; the painting itself comes later,
  // since RDW_UPDATENOW is not given.
  if (old && IsWindow(old)) RedrawWindow(old, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  return true;
}

HWND GetLockedWindow() { return TWindowRegistry::Instance().Locked; }
