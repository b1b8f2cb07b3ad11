// Image lists: numbered images of one size, each with a mask that says which pixels are drawn,
// built from bitmaps (several images side by side in one bitmap are split) with a mask bitmap
// or a transparent colour, drawn on a canvas normally, transparently, blended with a colour
// (focused, selected) or greyed when disabled; clients hear of changes through change links.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/classlib/Classes.h"
#include "platform/gui/Bitmaps.h"
#include "platform/gui/Graphics.h"

class TCustomImageList;

// A client's registration for an image list's changes.
class TChangeLink : public TObject {
 public:
  TChangeLink() = default;
  TChangeLink(const TChangeLink&) = delete;
  TChangeLink& operator=(const TChangeLink&) = delete;
  // Unregisters itself.
  ~TChangeLink() override;

  TCustomImageList* Sender() const { return sender_; }
  void SetSender(TCustomImageList* list);
  TNotifyEvent OnChange;
  virtual void Change();

 private:
  friend class TCustomImageList;
  TCustomImageList* sender_ = nullptr;  // not owned
};

enum TDrawingStyle { dsFocus, dsSelected, dsNormal, dsTransparent };
enum TImageType { itImage, itMask };

// ImageList_DrawEx styles.
inline constexpr uint32_t ILD_NORMAL = 0x0000;
inline constexpr uint32_t ILD_TRANSPARENT = 0x0001;
inline constexpr uint32_t ILD_BLEND25 = 0x0002;
inline constexpr uint32_t ILD_FOCUS = 0x0002;
inline constexpr uint32_t ILD_BLEND50 = 0x0004;
inline constexpr uint32_t ILD_SELECTED = 0x0004;
inline constexpr uint32_t ILD_MASK = 0x0010;

class TCustomImageList : public TComponent {
 public:
  explicit TCustomImageList(TComponent* owner);
  TCustomImageList(TComponent* owner, int32_t width, int32_t height);
  ~TCustomImageList() override;

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Changing the size empties the list.
  void SetWidth(int32_t value);
  void SetHeight(int32_t value);
  int Count() const { return static_cast<int>(images_.size()); }
  bool Masked() const { return masked_; }
  void SetMasked(bool value);
  // Background of images drawn normally (clNone: transparent).
  TColor BkColor() const { return bkColor_; }
  void SetBkColor(TColor value);
  // Blended over focused and selected images (clNone: the highlight colour).
  TColor BlendColor() const { return blendColor_; }
  void SetBlendColor(TColor value);
  TDrawingStyle DrawingStyle() const { return drawingStyle_; }
  void SetDrawingStyle(TDrawingStyle value);
  TImageType ImageType() const { return imageType_; }
  void SetImageType(TImageType value);

  // Adds the images of a bitmap (its width divided by the list's); the mask bitmap marks with
  // black the pixels that are drawn (nullptr: all are). Answers the index of the first, or -1
  // when the bitmap holds no image.
  int Add(const TBitmap& image, const TBitmap* mask);
  // Every pixel of the colour is left out (clDefault: the bitmap's bottom-left pixel's colour).
  int AddMasked(const TBitmap& image, TColor maskColor);
  void Insert(int index, const TBitmap& image, const TBitmap* mask);
  void InsertMasked(int index, const TBitmap& image, TColor maskColor);
  // Replace and the others raise EInvalidOperation "Invalid ImageList Index" for a bad index.
  void Replace(int index, const TBitmap& image, const TBitmap* mask);
  void ReplaceMasked(int index, const TBitmap& image, TColor maskColor);
  void Delete(int index);
  void Clear();
  void Move(int currentIndex, int newIndex);
  // The image drawn on the list's background (white when it has none) into a bitmap of the
  // list's size.
  void GetBitmap(int index, TBitmap& image) const;
  // The pixel of an image (RGB) and whether the mask draws it; raise for a bad index.
  TColorRef ImagePixel(int index, int32_t x, int32_t y) const;
  bool MaskPixel(int index, int32_t x, int32_t y) const;

  // Draws an image at (x, y) in the list's drawing style and image type; greyed when not
  // enabled. An index outside the list draws nothing.
  void Draw(TCanvas& canvas, int32_t x, int32_t y, int index, bool enabled = true) const;
  void Draw(TCanvas& canvas, int32_t x, int32_t y, int index, TDrawingStyle style, TImageType type, bool enabled = true) const;
  // The full form: background bk (clNone transparent, clDefault the list's), blend colour fg
  // (clNone none, clDefault the highlight colour), ILD_* style; width and height 0 draw the
  // whole image.
  void DrawEx(TCanvas& canvas, int index, int32_t x, int32_t y, int32_t width, int32_t height, TColor bk, TColor fg,
              uint32_t style) const;

  void RegisterChanges(TChangeLink* link);
  void UnRegisterChanges(TChangeLink* link);
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();
  TNotifyEvent OnChange;

 protected:
  virtual void Change();

 private:
  struct TImage {
    TBitmap Image;
    std::vector<uint8_t> Mask;  // Width * Height, 1 = drawn
  };

  void CheckIndex(int index) const;
  std::vector<std::unique_ptr<TImage>> Split(const TBitmap& image, const std::vector<uint8_t>* mask) const;
  static std::vector<uint8_t> MaskFromBitmap(const TBitmap& image, const TBitmap* mask);
  static std::vector<uint8_t> MaskFromColor(const TBitmap& image, TColor maskColor);

  int32_t width_ = 16;
  int32_t height_ = 16;
  bool masked_ = true;
  TColor bkColor_ = clNone;
  TColor blendColor_ = clNone;
  TDrawingStyle drawingStyle_ = dsNormal;
  TImageType imageType_ = itImage;
  std::vector<std::unique_ptr<TImage>> images_;
  std::vector<TChangeLink*> links_;  // not owned; they unregister themselves
  int updateCount_ = 0;
  bool changedInUpdate_ = false;
};

class TImageList : public TCustomImageList {
 public:
  using TCustomImageList::TCustomImageList;
};
