/*
 * Cuts bitmaps into equally sized cells, keeps each with a byte mask, and draws the cells through
 * a canvas. The Add, Insert and Replace methods first build a mask as large as the source bitmap,
 * then pass both to Split, which hands back finished cells. Every stored mask has width_ * height_
 * entries, and the drawing and reading code relies on that when it computes offsets. Edits end in
 * Change, which tells the registered links and then OnChange, or waits for EndUpdate. A link and
 * its list point at each other without ownership, so whichever is destroyed first clears the
 * other's reference.
 */
#include "platform/gui/ImgList.h"

#include <algorithm>

#include "platform/gui/GuiErrors.h"
#include "platform/gui/GuiMessages.h"

// --- TChangeLink ---

TChangeLink::~TChangeLink() {
  if (sender_) sender_->UnRegisterChanges(this);
}

// A null list just detaches the link. The old list is left before the new one is joined, because
// UnRegisterChanges resets sender_ and RegisterChanges then sets it again.
void TChangeLink::SetSender(TCustomImageList* list) {
  if (sender_ == list) return;
  if (sender_) sender_->UnRegisterChanges(this);
  if (list) list->RegisterChanges(this);
}

void TChangeLink::Change() {
  if (OnChange) OnChange(sender_);
}

// --- TCustomImageList ---

TCustomImageList::TCustomImageList(TComponent* owner) : TComponent(owner) {}

// The lower limit of 1 matters because Split divides by width_; a requested width of 0 becomes 1.
TCustomImageList::TCustomImageList(TComponent* owner, int32_t width, int32_t height) : TComponent(owner) {
  width_ = std::clamp<int32_t>(width, 1, 4096);
  height_ = std::clamp<int32_t>(height, 1, 4096);
}

TCustomImageList::~TCustomImageList() {
  Destroying();
  // Links may outlive the list. With sender_ cleared, their destructors no longer call
  // UnRegisterChanges on a destroyed object.
  for (TChangeLink* link : links_) link->sender_ = nullptr;
  links_.clear();
}

void TCustomImageList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EInvalidOperation(SImageIndexError);
}

void TCustomImageList::SetWidth(int32_t value) {
  // Clamping comes before the comparison, so asking for 5000 when the width is already 4096
  // changes nothing and keeps the images.
  value = std::clamp<int32_t>(value, 1, 4096);
  if (value == width_) return;
  width_ = value;
  // Existing cells and masks were laid out for the old width, and their row offsets would be wrong
  // under the new one.
  images_.clear();
  Change();
}

void TCustomImageList::SetHeight(int32_t value) {
  value = std::clamp<int32_t>(value, 1, 4096);
  if (value == height_) return;
  height_ = value;
  images_.clear();
  Change();
}

void TCustomImageList::SetMasked(bool value) {
  if (masked_ == value) return;
  // The masks stay stored while masking is off, so turning it on again restores the transparency.
  masked_ = value;
  Change();
}

void TCustomImageList::SetBkColor(TColor value) {
  if (bkColor_ == value) return;
  bkColor_ = value;
  Change();
}

void TCustomImageList::SetBlendColor(TColor value) {
  if (blendColor_ == value) return;
  blendColor_ = value;
  Change();
}

void TCustomImageList::SetDrawingStyle(TDrawingStyle value) {
  if (drawingStyle_ == value) return;
  drawingStyle_ = value;
  Change();
}

void TCustomImageList::SetImageType(TImageType value) {
  if (imageType_ == value) return;
  imageType_ = value;
  Change();
}

std::vector<uint8_t> TCustomImageList::MaskFromBitmap(const TBitmap& image, const TBitmap* mask) {
  // The result follows the image's dimensions, not the mask's, because Split indexes it by source
  // position. It starts as all drawn, which is the answer for a null mask; image pixels beyond a
  // smaller mask become transparent.
  std::vector<uint8_t> out(static_cast<size_t>(image.Width()) * static_cast<size_t>(image.Height()), 1);
  if (!mask) return out;
  for (int32_t y = 0; y < image.Height(); ++y) {
    for (int32_t x = 0; x < image.Width(); ++x) {
      // Black marks a pixel that is drawn; anything else (white) a transparent one.
      const bool drawn = x < mask->Width() && y < mask->Height() && (mask->PixelRGB(x, y) & 0xFFFFFF) == 0;
      out[static_cast<size_t>(y) * static_cast<size_t>(image.Width()) + static_cast<size_t>(x)] = drawn ? 1 : 0;
    }
  }
  return out;
}

std::vector<uint8_t> TCustomImageList::MaskFromColor(const TBitmap& image, TColor maskColor) {
  // Rows count from the top, so Height() - 1 is the bottom one.
  const TColorRef key = maskColor == clDefault ? image.PixelRGB(0, image.Height() - 1) : ColorToRGB(maskColor);
  return image.MaskOf(key);
}

std::vector<std::unique_ptr<TCustomImageList::TImage>> TCustomImageList::Split(const TBitmap& image,
                                                                               const std::vector<uint8_t>* mask) const {
  std::vector<std::unique_ptr<TImage>> out;
  if (image.Empty()) return out;
  // Whole cells are counted and leftover columns ignored: a 40-pixel bitmap in a list 16 wide
  // gives 40 / 16 = 2 images, and columns 32 to 39 are dropped. A bitmap 10 wide still gives one
  // image, whose columns 10 to 15 stay transparent.
  const int count = std::max(1, image.Width() / width_);
  for (int n = 0; n < count; ++n) {
    auto item = std::make_unique<TImage>();
    item->Image.SetSize(width_, height_);
    // Starting from 0 means that positions skipped below, outside the bitmap, are already
    // transparent.
    item->Mask.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0);
    for (int32_t y = 0; y < height_; ++y) {
      for (int32_t x = 0; x < width_; ++x) {
        const int32_t sx = n * width_ + x;
        if (sx >= image.Width() || y >= image.Height()) continue;  // outside the bitmap: transparent
        item->Image.SetPixelRGB(x, y, image.PixelRGB(sx, y));
        // The source mask is indexed with the whole bitmap's width, the cell's mask with width_.
        // In a 32-wide bitmap, pixel (2, 1) of the second 16-wide cell has sx = 18, so it reads
        // entry 32 + 18 = 50 and writes entry 16 + 2 = 18.
        const size_t si = static_cast<size_t>(y) * static_cast<size_t>(image.Width()) + static_cast<size_t>(sx);
        const bool drawn = !mask || (si < mask->size() && (*mask)[si] != 0);
        item->Mask[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = drawn ? 1 : 0;
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

int TCustomImageList::Add(const TBitmap& image, const TBitmap* mask) {
  const std::vector<uint8_t> m = MaskFromBitmap(image, mask);
  auto items = Split(image, &m);
  if (items.empty()) return -1;
  // The count before appending is the index of the first new image; later cells of the same bitmap
  // follow it consecutively.
  const int first = Count();
  for (auto& item : items) images_.push_back(std::move(item));
  Change();
  return first;
}

int TCustomImageList::AddMasked(const TBitmap& image, TColor maskColor) {
  const std::vector<uint8_t> m = MaskFromColor(image, maskColor);
  auto items = Split(image, &m);
  if (items.empty()) return -1;
  const int first = Count();
  for (auto& item : items) images_.push_back(std::move(item));
  Change();
  return first;
}

void TCustomImageList::Insert(int index, const TBitmap& image, const TBitmap* mask) {
  // Unlike CheckIndex, this accepts index == Count(), which appends.
  if (index < 0 || index > Count()) throw EInvalidOperation(SImageIndexError);
  const std::vector<uint8_t> m = MaskFromBitmap(image, mask);
  auto items = Split(image, &m);
  // The cells are held by unique_ptr and cannot be copied, hence the move iterators. Their order
  // is kept: inserting X and Y at 1 into A, B gives A, X, Y, B.
  images_.insert(images_.begin() + index, std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  Change();
}

void TCustomImageList::InsertMasked(int index, const TBitmap& image, TColor maskColor) {
  if (index < 0 || index > Count()) throw EInvalidOperation(SImageIndexError);
  const std::vector<uint8_t> m = MaskFromColor(image, maskColor);
  auto items = Split(image, &m);
  images_.insert(images_.begin() + index, std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  Change();
}

void TCustomImageList::Replace(int index, const TBitmap& image, const TBitmap* mask) {
  CheckIndex(index);
  const std::vector<uint8_t> m = MaskFromBitmap(image, mask);
  auto items = Split(image, &m);
  // Checked before the assignment, so an empty bitmap raises and leaves the old image in place.
  if (items.empty()) throw EInvalidOperation(SReplaceImage);
  // One image is replaced by one image: further cells of a wider bitmap are discarded, and the old
  // cell is freed by the assignment.
  images_[static_cast<size_t>(index)] = std::move(items.front());
  Change();
}

void TCustomImageList::ReplaceMasked(int index, const TBitmap& image, TColor maskColor) {
  CheckIndex(index);
  const std::vector<uint8_t> m = MaskFromColor(image, maskColor);
  auto items = Split(image, &m);
  if (items.empty()) throw EInvalidOperation(SReplaceImage);
  images_[static_cast<size_t>(index)] = std::move(items.front());
  Change();
}

void TCustomImageList::Delete(int index) {
  CheckIndex(index);
  images_.erase(images_.begin() + index);
  Change();
}

void TCustomImageList::Clear() {
  if (images_.empty()) return;
  images_.clear();
  Change();
}

void TCustomImageList::Move(int currentIndex, int newIndex) {
  CheckIndex(currentIndex);
  CheckIndex(newIndex);
  if (currentIndex == newIndex) return;
  // newIndex is the position after removal. With A, B, C, D, moving 0 to 2 first leaves B, C, D
  // and then gives B, C, A, D.
  auto item = std::move(images_[static_cast<size_t>(currentIndex)]);
  images_.erase(images_.begin() + currentIndex);
  images_.insert(images_.begin() + newIndex, std::move(item));
  Change();
}

void TCustomImageList::GetBitmap(int index, TBitmap& image) const {
  CheckIndex(index);
  const TImage& item = *images_[static_cast<size_t>(index)];
  image.SetSize(width_, height_);
  const TColorRef background = bkColor_ == clNone ? 0xFFFFFF : ColorToRGB(bkColor_);
  for (int32_t y = 0; y < height_; ++y) {
    for (int32_t x = 0; x < width_; ++x) {
      // With masking off, the stored pixel is taken everywhere and the background is not used.
      const bool drawn = !masked_ || item.Mask[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
      image.SetPixelRGB(x, y, drawn ? item.Image.PixelRGB(x, y) : background);
    }
  }
}

TColorRef TCustomImageList::ImagePixel(int index, int32_t x, int32_t y) const {
  CheckIndex(index);
  return images_[static_cast<size_t>(index)]->Image.PixelRGB(x, y);
}

bool TCustomImageList::MaskPixel(int index, int32_t x, int32_t y) const {
  CheckIndex(index);
  // A position outside the image counts as not drawn instead of raising, and this keeps the vector
  // access within bounds; a bad index still raises.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  return images_[static_cast<size_t>(index)]->Mask[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] != 0;
}

void TCustomImageList::Draw(TCanvas& canvas, int32_t x, int32_t y, int index, bool enabled) const {
  Draw(canvas, x, y, index, drawingStyle_, imageType_, enabled);
}

void TCustomImageList::Draw(TCanvas& canvas, int32_t x, int32_t y, int index, TDrawingStyle style, TImageType type, bool enabled) const {
  if (index < 0 || index >= Count()) return;
  if (!enabled) {
    // Greyed: the image's shape in the highlight colour one pixel down-right, then in shadow.
    const TImage& item = *images_[static_cast<size_t>(index)];
    // The bitmap supplies a plain black area; the visible shape comes from the mask and the colour
    // from a 100 percent blend. The stored mask applies here even when masked_ is off, and the
    // style and type arguments are not consulted.
    TBitmap shape(width_, height_);
    for (size_t i = 0; i < shape.MutablePixels().size(); ++i) shape.MutablePixels()[i] = RGBToPixel(0);
    TBlitParams p;
    p.Mask = &item.Mask;
    p.Blend = true;
    p.BlendPercent = 100;
    p.BlendColor = ColorToRGB(clBtnHighlight);
    canvas.DrawImage(Bounds(x + 1, y + 1, width_, height_), shape, Rect(0, 0, width_, height_), p, index);
    p.BlendColor = ColorToRGB(clBtnShadow);
    canvas.DrawImage(Bounds(x, y, width_, height_), shape, Rect(0, 0, width_, height_), p, index);
    return;
  }
  uint32_t ild = ILD_NORMAL;
  TColor fg = clNone;
  switch (style) {
    case dsFocus:
      ild = ILD_FOCUS;
      // The unset blend colour has to be translated: DrawEx takes clNone as no blending but
      // clDefault as the highlight colour.
      fg = blendColor_ == clNone ? clDefault : blendColor_;
      break;
    case dsSelected:
      ild = ILD_SELECTED;
      fg = blendColor_ == clNone ? clDefault : blendColor_;
      break;
    case dsTransparent: ild = ILD_TRANSPARENT; break;
    default: break;
  }
  if (type == itMask) ild |= ILD_MASK;
  DrawEx(canvas, index, x, y, 0, 0, clDefault, fg, ild);
}

void TCustomImageList::DrawEx(TCanvas& canvas, int index, int32_t x, int32_t y, int32_t width, int32_t height, TColor bk,
                              TColor fg, uint32_t style) const {
  if (index < 0 || index >= Count()) return;
  const TImage& item = *images_[static_cast<size_t>(index)];
  // The size can crop but not enlarge: in a list 16 wide, a width of 10 draws the left 10 columns,
  // and 20 draws 16. Zero or a negative value means the full size.
  const int32_t w = width > 0 ? std::min(width, width_) : width_;
  const int32_t h = height > 0 ? std::min(height, height_) : height_;
  const TRect dest = Bounds(x, y, w, h);
  const TRect src = Rect(0, 0, w, h);
  if (style & ILD_MASK) {
    // The mask itself: black where drawn, white elsewhere.
    TBitmap maskImage(width_, height_);
    for (size_t i = 0; i < item.Mask.size(); ++i) maskImage.MutablePixels()[i] = RGBToPixel(item.Mask[i] ? 0 : 0xFFFFFF);
    canvas.DrawImage(dest, maskImage, src, TBlitParams{}, index);
    return;
  }
  const TColor background = bk == clDefault ? bkColor_ : bk;
  const bool transparent = (style & ILD_TRANSPARENT) || background == clNone;
  TBlitParams p;
  if (masked_ && transparent) {
    p.Mask = &item.Mask;
  } else if (masked_ && !transparent) {
    // The transparent pixels take the background colour.
    TBitmap filled;
    // The background is painted into a copy, so the stored image keeps its own pixels for later
    // draws with another background.
    filled.Assign(&item.Image);
    const TColorRef bg = ColorToRGB(background);
    for (size_t i = 0; i < item.Mask.size(); ++i) {
      if (!item.Mask[i]) filled.MutablePixels()[i] = RGBToPixel(bg);
    }
    canvas.DrawImage(dest, filled, src, p, index);
    return;
  }
  if ((style & (ILD_BLEND25 | ILD_BLEND50)) && fg != clNone) {
    p.Blend = true;
    p.BlendColor = ColorToRGB(fg == clDefault ? clHighlight : fg);
    // ILD_FOCUS shares its bit with ILD_BLEND25 and ILD_SELECTED with ILD_BLEND50; when both bits
    // are set, 50 wins.
    p.BlendPercent = (style & ILD_BLEND50) ? 50 : 25;
  }
  canvas.DrawImage(dest, item.Image, src, p, index);
}

void TCustomImageList::RegisterChanges(TChangeLink* link) {
  if (!link) return;
  // Registering twice keeps a single entry, so a link is not notified twice for one change.
  if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
  link->sender_ = this;
}

void TCustomImageList::UnRegisterChanges(TChangeLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  // The check leaves sender_ alone when the link belongs to another list by now.
  if (link && link->sender_ == this) link->sender_ = nullptr;
}

void TCustomImageList::EndUpdate() {
  // Nested updates count down, and the last EndUpdate sends one notification however many changes
  // were held back. An unmatched call leaves the count at 0.
  if (updateCount_ > 0) --updateCount_;
  if (updateCount_ == 0 && changedInUpdate_) {
    // Cleared before notifying, so that an update begun and ended inside a handler does not report
    // this change again.
    changedInUpdate_ = false;
    Change();
  }
}

void TCustomImageList::Change() {
  if (updateCount_ > 0) {
    changedInUpdate_ = true;
    return;
  }
  // The loop runs over a copy because a handler may register or unregister links, which would
  // invalidate iterators into links_.
  for (TChangeLink* link : std::vector<TChangeLink*>(links_)) link->Change();
  if (OnChange) OnChange(this);
}
