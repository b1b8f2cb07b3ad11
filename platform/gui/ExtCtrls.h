// More controls: TPanel (a container with bevels, a border and a centred caption), TBevel (a
// 3-D box, frame or line), TShape (a rectangle, square or ellipse drawn with a pen and brush),
// TImage (a picture shown at its size, centred, stretched or stretched in proportion), TPaintBox
// (drawn by its OnPaint event) and TRadioGroup (a group box with one radio button per item).
// The timer is in Timer.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/StringList.h"
#include "platform/gui/Bitmaps.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

class TCustomPanel : public TCustomControl {
 public:
  explicit TCustomPanel(TComponent* owner);

  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  TBevelCut BevelInner() const { return bevelInner_; }
  void SetBevelInner(TBevelCut value);
  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut value);
  int32_t BevelWidth() const { return bevelWidth_; }
  void SetBevelWidth(int32_t value);
  // Space in the panel's colour between the bevels.
  int32_t BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int32_t value);
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle value);

 protected:
  void CreateParams(TCreateParams& params) override;
  void Paint() override;
  // Children are aligned inside the bevels and the border.
  void AdjustClientRect(TRect& rect) override;
  void CMTextChanged(TMessage& message) override;

 private:
  void Changed3D();

  TAlignment alignment_ = taCenter;
  TBevelCut bevelInner_ = bvNone;
  TBevelCut bevelOuter_ = bvRaised;
  int32_t bevelWidth_ = 1;
  int32_t borderWidth_ = 0;
  TBorderStyle borderStyle_ = bsNone;
};

class TPanel : public TCustomPanel {
 public:
  explicit TPanel(TComponent* owner) : TCustomPanel(owner) {}
};

enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };

class TBevel : public TGraphicControl {
 public:
  explicit TBevel(TComponent* owner);
  TBevelShape Shape() const { return shape_; }
  void SetShape(TBevelShape value);
  TBevelStyle Style() const { return style_; }
  void SetStyle(TBevelStyle value);

 protected:
  void Paint() override;

 private:
  TBevelShape shape_ = bsBox;
  TBevelStyle style_ = bsLowered;
};

// Round shapes are drawn with square corners (the canvas has no rounded rectangle).
enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };

class TShape : public TGraphicControl {
 public:
  explicit TShape(TComponent* owner);
  TShapeType Shape() const { return shape_; }
  void SetShape(TShapeType value);
  // Changing them repaints the shape.
  TPen& Pen() { return pen_; }
  TBrush& Brush() { return brush_; }

 protected:
  void Paint() override;

 private:
  TShapeType shape_ = stRectangle;
  TPen pen_;
  TBrush brush_;
};

// The picture of an image: a bitmap (the one kind of graphic there is), or nothing.
class TPicture : public TPersistent {
 public:
  TPicture() = default;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // The bitmap, made empty on first use.
  TBitmap& Bitmap();
  TGraphic* Graphic() const { return bitmap_.get(); }
  // Copies the graphic (nullptr empties the picture).
  void SetGraphic(const TGraphic* graphic);
  int32_t Width() const { return bitmap_ ? bitmap_->Width() : 0; }
  int32_t Height() const { return bitmap_ ? bitmap_->Height() : 0; }
  void Assign(const TObject* source) override;
  // Loads a bitmap the program carries (Resources.h).
  void LoadFromResourceName(const std::string& name);

  TNotifyEvent OnChange;

 private:
  void Changed();
  std::unique_ptr<TBitmap> bitmap_;
};

class TImage : public TGraphicControl {
 public:
  explicit TImage(TComponent* owner);
  TPicture& Picture() { return picture_; }
  // The control takes the picture's size.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);
  bool Center() const { return center_; }
  void SetCenter(bool value);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool value);
  // Stretching keeps the picture's proportions (and a larger picture shrinks to fit).
  bool Proportional() const { return proportional_; }
  void SetProportional(bool value);
  // The picture's transparent colour lets the parent show through.
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);
  // Where the picture is drawn (client coordinates).
  TRect DestRect();

 protected:
  void Paint() override;

 private:
  void PictureChanged();

  TPicture picture_;
  bool autoSize_ = false;
  bool center_ = false;
  bool stretch_ = false;
  bool proportional_ = false;
  bool transparent_ = false;
};

class TPaintBox : public TGraphicControl {
 public:
  explicit TPaintBox(TComponent* owner);
  // Draws on Canvas (the control's area on its parent).
  TNotifyEvent OnPaint;

 protected:
  void Paint() override;
};

class TCustomRadioGroup;

// A radio button of a radio group.
class TGroupButton : public TRadioButton {
 public:
  TGroupButton(TCustomRadioGroup& group, int index);

 protected:
  void Click() override;

 private:
  TCustomRadioGroup& group_;  // the parent
};

class TCustomRadioGroup : public TCustomGroupBox {
 public:
  explicit TCustomRadioGroup(TComponent* owner);
  ~TCustomRadioGroup() override;

  // One radio button per item.
  TStrings& Items() { return items_; }
  int ItemIndex() const { return itemIndex_; }
  // Checks the item's button (and runs Click, as a click of the button does).
  void SetItemIndex(int value);
  int Columns() const { return columns_; }
  void SetColumns(int value);
  // The button of an item (for tests and descendants).
  TGroupButton* Buttons(int index) const;
  int ButtonCount() const { return static_cast<int>(buttons_.size()); }

 protected:
  friend class TGroupButton;
  void ButtonClick(TGroupButton* button);
  void WMSize(TWMSize& message) override;
  void CMEnabledChanged(TMessage& message) override;
  void CMFontChanged(TMessage& message) override;

 private:
  void ItemsChanged();
  void ArrangeButtons();

  TStringList items_;
  std::vector<TGroupButton*> buttons_;  // children; deleted with the group
  int itemIndex_ = -1;
  int columns_ = 1;
  bool updating_ = false;  // the group itself checks a button
};

class TRadioGroup : public TCustomRadioGroup {
 public:
  explicit TRadioGroup(TComponent* owner) : TCustomRadioGroup(owner) {}
};
