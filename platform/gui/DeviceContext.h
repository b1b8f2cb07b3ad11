// A device context: where a canvas draws and within what. It joins a paint device (a
// window's surface, a bitmap's pixels) with an origin (the device position of the drawer's
// logical (0, 0)), the visible region the drawer may touch (a window's visible part, the part
// being painted; none for a bitmap) and a clip the drawer selects itself. Saving and restoring
// keep origin and clip on a stack.
//
// Contexts of windows come from the window core (GetDC, BeginPaint) and refer to the window's
// surface without owning it; when the window goes away first, the context is detached and
// drawing through it does nothing. A bitmap's context owns its device.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/gui/Messages.h"
#include "platform/gui/PaintDevice.h"
#include "platform/gui/Types.h"

enum TBkMode { bkTransparent = 1, bkOpaque = 2 };

class TDeviceContext {
 public:
  // A context on a device it does not own, restricted to visible (device coordinates).
  TDeviceContext(TPaintDevice* device, HWND window, TPoint origin, const TRegion& visible);
  // A context that owns its device (a bitmap's), unrestricted.
  explicit TDeviceContext(std::unique_ptr<TPaintDevice> device);
  TDeviceContext(const TDeviceContext&) = delete;
  TDeviceContext& operator=(const TDeviceContext&) = delete;
  ~TDeviceContext();

  // nullptr once detached.
  TPaintDevice* Device() const { return device_; }
  HWND Window() const { return window_; }
  void Detach();

  TPoint Origin() const { return origin_; }
  void SetOrigin(TPoint origin) { origin_ = origin; }
  void MoveOrigin(int32_t dx, int32_t dy);
  // Logical to device coordinates and back.
  TPoint ToDevice(TPoint p) const { return OffsetPoint(p, origin_.X, origin_.Y); }
  TRect ToDevice(const TRect& r) const { return OffsetRectBy(r, origin_.X, origin_.Y); }
  TRect ToLogical(const TRect& r) const;

  // --- Clip (the drawer's own, in logical coordinates when given) ---
  // Replaces the drawer's clip with a region (nullptr: no clip of its own).
  void SelectClip(const TRegion* logical);
  void IntersectClip(const TRect& logical);
  void ExcludeClip(const TRect& logical);
  // The bounds of what can be drawn now, logical coordinates; empty when nothing can.
  TRect ClipBox() const;
  // True when the drawer selected a clip of its own.
  bool HasOwnClip() const { return ownClip_.has_value(); }
  // The drawable region in device coordinates (visible part and own clip); nullopt means the
  // whole device.
  std::optional<TRegion> EffectiveClip() const;
  // Hands the effective clip to the device before a primitive.
  void ApplyClip();

  // Text background for text drawn through this context.
  TBkMode BkMode() const { return bkMode_; }
  void SetBkMode(TBkMode mode) { bkMode_ = mode; }

  // Saves origin, clip and background mode; returns the new depth (1 for the first save).
  int Save();
  // Restores the state of a save: level > 0 that save, level < 0 counts back from the last (-1
  // the last). Returns false for a level that does not exist.
  bool Restore(int level);

 private:
  struct TState {
    TPoint Origin;
    std::optional<TRegion> OwnClip;
    TBkMode BkMode;
  };

  TPaintDevice* device_;                  // not owned unless owned_ holds it
  std::unique_ptr<TPaintDevice> owned_;   // a bitmap's device
  HWND window_ = 0;
  TPoint origin_;
  std::optional<TRegion> visible_;        // device coordinates; nullopt: the whole device
  std::optional<TRegion> ownClip_;        // device coordinates; nullopt: none
  TBkMode bkMode_ = bkOpaque;
  std::vector<TState> saved_;
};

using HDC = TDeviceContext*;
