/*
 * Keeps the origin and clipping of a drawing target and hands the resulting clip to the paint
 * device. Clips arrive in logical coordinates and are stored in device coordinates, so moving the
 * origin later leaves them in place. EffectiveClip combines the visible region with the drawer's
 * own clip; ClipBox and ApplyClip both build on it. Once detached, ClipBox answers an empty
 * rectangle and ApplyClip does nothing.
 */
#include "platform/gui/DeviceContext.h"

TDeviceContext::TDeviceContext(TPaintDevice* device, HWND window, TPoint origin, const TRegion& visible)
    : device_(device), window_(window), origin_(origin), visible_(visible) {}

TDeviceContext::TDeviceContext(std::unique_ptr<TPaintDevice> device)
    : device_(device.get()), owned_(std::move(device)) {}

TDeviceContext::~TDeviceContext() = default;

void TDeviceContext::Detach() {
  device_ = nullptr;
  owned_.reset();
}

void TDeviceContext::MoveOrigin(int32_t dx, int32_t dy) { origin_ = OffsetPoint(origin_, dx, dy); }

TRect TDeviceContext::ToLogical(const TRect& r) const { return OffsetRectBy(r, -origin_.X, -origin_.Y); }

void TDeviceContext::SelectClip(const TRegion* logical) {
  if (!logical) {
    ownClip_.reset();
    return;
  }
  TRegion r = *logical;
  r.Offset(origin_.X, origin_.Y);
  ownClip_ = std::move(r);
}

void TDeviceContext::IntersectClip(const TRect& logical) {
  const TRect r = ToDevice(logical);
  if (ownClip_) {
    ownClip_->Intersect(r);
  } else {
    // Without a clip of its own the drawer could reach the whole device; now only r.
    ownClip_ = TRegion(r);
  }
}

void TDeviceContext::ExcludeClip(const TRect& logical) {
  const TRect r = ToDevice(logical);
  if (!ownClip_) {
    // Subtracting needs a region to start from, so a missing clip first becomes the whole device,
    // cut to the visible part.
    ownClip_ = TRegion(device_ ? device_->Bounds() : TRect{});
    if (visible_) ownClip_->Intersect(*visible_);
  }
  ownClip_->Subtract(r);
}

std::optional<TRegion> TDeviceContext::EffectiveClip() const {
  if (!visible_ && !ownClip_) return std::nullopt;
  TRegion r = visible_ ? *visible_ : TRegion(device_ ? device_->Bounds() : TRect{});
  if (ownClip_) r.Intersect(*ownClip_);
  return r;
}

TRect TDeviceContext::ClipBox() const {
  if (!device_) return TRect{};
  const std::optional<TRegion> clip = EffectiveClip();
  TRect box = clip ? clip->Bounds() : device_->Bounds();
  box = Intersection(box, device_->Bounds());
  return box.IsEmpty() ? TRect{} : ToLogical(box);
}

void TDeviceContext::ApplyClip() {
  if (!device_) return;
  const std::optional<TRegion> clip = EffectiveClip();
  device_->SetClip(clip ? &*clip : nullptr);
}

int TDeviceContext::Save() {
  saved_.push_back(TState{origin_, ownClip_, bkMode_});
  return static_cast<int>(saved_.size());
}

bool TDeviceContext::Restore(int level) {
  const int depth = static_cast<int>(saved_.size());
  // With three saves, level -1 gives target 3 and -3 gives 1; level 0 gives 4, which the range
  // test refuses.
  const int target = level > 0 ? level : depth + level + 1;  // the save to return to
  if (target < 1 || target > depth) return false;
  const TState& s = saved_[static_cast<size_t>(target - 1)];
  origin_ = s.Origin;
  ownClip_ = s.OwnClip;
  bkMode_ = s.BkMode;
  // Drops the restored save and the later ones: restoring level 2 of 3 leaves one. s refers into
  // saved_, so it is read before this.
  saved_.resize(static_cast<size_t>(target - 1));
  return true;
}
