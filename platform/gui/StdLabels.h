// Labels and frames: TLabel (text drawn on its parent: alignment, vertical layout, word wrap,
// auto-size, transparency, the '&' accelerator that focuses another control), TStaticText (the
// same in a window of its own, with a border) and TGroupBox (a titled frame that holds
// controls).
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/Controls.h"

enum TLabelLayout { tlTop, tlCenter, tlBottom };

class TCustomLabel : public TGraphicControl {
 public:
  explicit TCustomLabel(TComponent* owner);

  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  // The label takes the size of its text (keeping its width when it wraps; right- and
  // centre-aligned labels keep their right edge or centre).
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);
  // The control Alt+accelerator focuses (watched for removal).
  TWinControl* FocusControl() const { return focusControl_; }
  void SetFocusControl(TWinControl* value);
  TLabelLayout Layout() const { return layout_; }
  void SetLayout(TLabelLayout value);
  // '&' underlines the next character (off: shown as it is).
  bool ShowAccelChar() const { return showAccelChar_; }
  void SetShowAccelChar(bool value);
  // Off: the label fills its area with its colour first.
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);

 protected:
  void Paint() override;
  // Draws (or, with DT_CALCRECT, measures) the caption in r.
  virtual void DoDrawText(TRect& r, uint32_t flags);
  // The DrawText flags of the label's settings.
  uint32_t TextFlags() const;
  void AdjustBounds();
  void Dispatch(TMessage& message) override;
  void CMTextChanged(TMessage& message) override;
  void CMFontChanged(TMessage& message) override;
  void Notification(TComponent* component, TOperation operation) override;
  void Loaded() override;

 private:
  TAlignment alignment_ = taLeftJustify;
  bool autoSize_ = true;
  TWinControl* focusControl_ = nullptr;  // not owned; watched
  TLabelLayout layout_ = tlTop;
  bool showAccelChar_ = true;
  bool transparent_ = false;
  bool wordWrap_ = false;
};

class TLabel : public TCustomLabel {
 public:
  explicit TLabel(TComponent* owner) : TCustomLabel(owner) {}
};

enum TStaticBorderStyle { sbsNone, sbsSingle, sbsSunken };

class TCustomStaticText : public TCustomControl {
 public:
  explicit TCustomStaticText(TComponent* owner);

  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);
  TStaticBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TStaticBorderStyle value);
  TWinControl* FocusControl() const { return focusControl_; }
  void SetFocusControl(TWinControl* value);
  bool ShowAccelChar() const { return showAccelChar_; }
  void SetShowAccelChar(bool value);

 protected:
  void CreateParams(TCreateParams& params) override;
  void Paint() override;
  void AdjustBounds();
  void CMTextChanged(TMessage& message) override;
  void CMFontChanged(TMessage& message) override;
  void CMDialogChar(TWMKey& message) override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TAlignment alignment_ = taLeftJustify;
  bool autoSize_ = true;
  TStaticBorderStyle borderStyle_ = sbsNone;
  TWinControl* focusControl_ = nullptr;  // not owned; watched
  bool showAccelChar_ = true;
};

class TStaticText : public TCustomStaticText {
 public:
  explicit TStaticText(TComponent* owner) : TCustomStaticText(owner) {}
};

class TCustomGroupBox : public TCustomControl {
 public:
  explicit TCustomGroupBox(TComponent* owner);

 protected:
  void Paint() override;
  // The client area for children: below the caption, inside the frame.
  void AdjustClientRect(TRect& rect) override;
  void CMTextChanged(TMessage& message) override;
  void CMFontChanged(TMessage& message) override;
  void CMDialogChar(TWMKey& message) override;
  // The caption's height.
  int32_t CaptionHeight();
};

class TGroupBox : public TCustomGroupBox {
 public:
  explicit TGroupBox(TComponent* owner) : TCustomGroupBox(owner) {}
};
