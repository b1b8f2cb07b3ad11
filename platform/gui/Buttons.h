// Buttons with pictures: TSpeedButton (a windowless button that can stay down: grouped buttons
// with the same GroupIndex act as radio buttons, a group that allows all up lets the down one be
// released; flat buttons show their edge only while the mouse is over them) and TBitBtn (a push
// button with a glyph, and kinds with a standard caption).
//
// A glyph bitmap holds NumGlyphs pictures side by side: up, disabled, down, exclusive (down and
// held). Pixels of the bitmap's bottom-left colour are transparent. A button without a
// disabled picture draws its up picture greyed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/Bitmaps.h"
#include "platform/gui/StdButtons.h"

enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum TButtonState { bsUp, bsDisabled, bsDown, bsExclusive };

// Where a glyph and a caption go in a button's face, and drawing them there: margin -1 centres
// them together; spacing -1 puts the caption midway in the room left.
struct TGlyphLayout {
  TRect Glyph;  // empty without a glyph
  TRect Text;   // empty without a caption
};
TGlyphLayout LayoutGlyph(TCanvas& canvas, const TRect& face, int32_t glyphWidth, int32_t glyphHeight, const std::string& caption,
                         TButtonLayout layout, int32_t margin, int32_t spacing);
void DrawButtonGlyph(TCanvas& canvas, const TRect& face, const TBitmap& glyph, int numGlyphs, TButtonState state,
                     const std::string& caption, TButtonLayout layout, int32_t margin, int32_t spacing, TPoint offset);

class TSpeedButton : public TGraphicControl {
 public:
  explicit TSpeedButton(TComponent* owner);
  ~TSpeedButton() override;

  // Buttons of one group (GroupIndex > 0) are down one at a time.
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int value);
  // A button of a group that allows all up comes up when clicked while down.
  bool AllowAllUp() const { return allowAllUp_; }
  void SetAllowAllUp(bool value);
  // Down stays down; only grouped buttons can be down.
  bool Down() const { return down_; }
  void SetDown(bool value);
  bool Flat() const { return flat_; }
  void SetFlat(bool value);
  TBitmap& Glyph() { return glyph_; }
  int NumGlyphs() const { return numGlyphs_; }
  // Clamped to 1 .. 4.
  void SetNumGlyphs(int value);
  TButtonLayout Layout() const { return layout_; }
  void SetLayout(TButtonLayout value);
  int32_t Margin() const { return margin_; }
  void SetMargin(int32_t value);
  int32_t Spacing() const { return spacing_; }
  void SetSpacing(int32_t value);
  // A flat transparent button shows its parent where it draws nothing.
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);

  void Click() override;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void Dispatch(TMessage& message) override;
  void CMMouseEnter(TMessage& message) override;
  void CMMouseLeave(TMessage& message) override;
  void CMEnabledChanged(TMessage& message) override;
  void CMTextChanged(TMessage& message) override;
  // Tells the other buttons of the group that this one went down.
  void UpdateExclusive();

  // The face the button shows: up, disabled, down (held by the mouse) or exclusive (down).
  TButtonState State() const { return state_; }
  void SetState(TButtonState value) { state_ = value; }
  bool MouseInControl() const { return mouseInControl_; }
  bool Dragging() const { return dragging_; }

 private:
  TButtonState state_ = bsUp;
  int groupIndex_ = 0;
  bool allowAllUp_ = false;
  bool down_ = false;
  bool flat_ = false;
  TBitmap glyph_;
  int numGlyphs_ = 1;
  TButtonLayout layout_ = blGlyphLeft;
  int32_t margin_ = -1;
  int32_t spacing_ = 4;
  bool transparent_ = true;
  bool dragging_ = false;        // the left button went down on it and is held
  bool mouseInControl_ = false;
};

enum TBitBtnKind { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll };

// The captions and modal results the kinds give a button.
const char* BitBtnCaption(TBitBtnKind kind);
TModalResult BitBtnModalResult(TBitBtnKind kind);

class TBitBtn : public TButton {
 public:
  explicit TBitBtn(TComponent* owner);

  // A kind sets the caption and the modal result of its answer (bkOK mrOk, bkCancel mrCancel,
  // ...); OK and Yes make a default button, Cancel and No a cancel button; a bkClose button
  // closes its form.
  TBitBtnKind Kind() const { return kind_; }
  void SetKind(TBitBtnKind value);

  void Click() override;
  TBitmap& Glyph() { return glyph_; }
  int NumGlyphs() const { return numGlyphs_; }
  void SetNumGlyphs(int value);
  TButtonLayout Layout() const { return layout_; }
  void SetLayout(TButtonLayout value);
  int32_t Margin() const { return margin_; }
  void SetMargin(int32_t value);
  int32_t Spacing() const { return spacing_; }
  void SetSpacing(int32_t value);

 protected:
  void Paint() override;

 private:
  TBitBtnKind kind_ = bkCustom;
  TBitmap glyph_;
  int numGlyphs_ = 1;
  TButtonLayout layout_ = blGlyphLeft;
  int32_t margin_ = -1;
  int32_t spacing_ = 4;
};
