// TGraphicControl and TCustomControl: the controls that paint themselves (declared in
// Controls.h).
#include "platform/gui/Controls.h"

TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner) { canvas_.SetControl(this); }

TGraphicControl::~TGraphicControl() { canvas_.SetControl(nullptr); }

void TGraphicControl::Dispatch(TMessage& message) {
  if (message.Msg == WM_PAINT) {
    WMPaint(message);
    return;
  }
  TControl::Dispatch(message);
}

// The context arrives in the message's WParam. A paint message without one, or one that reaches a
// control under destruction, draws nothing.
void TGraphicControl::WMPaint(TMessage& message) {
  HDC dc = reinterpret_cast<HDC>(message.WParam);
  if (dc && !ComponentState().Contains(csDestroying)) PaintControl(dc);
}

void TGraphicControl::PaintControl(HDC dc) {
  canvas_.FreeHandle();
  // The canvas is bound to the caller's context just for the length of Paint. Both exits unbind
  // it, so later drawing cannot land on a context the caller may have released.
  canvas_.SetHandle(dc);
  try {
    Paint();
  } catch (...) {
    canvas_.SetHandle(nullptr);
    throw;
  }
  canvas_.SetHandle(nullptr);
}

TCustomControl::TCustomControl(TComponent* owner) : TWinControl(owner) { canvas_.SetControl(this); }

TCustomControl::~TCustomControl() { canvas_.SetControl(nullptr); }

// Binds the canvas as TGraphicControl::PaintControl does, here for a control with a window.
void TCustomControl::PaintWindow(HDC dc) {
  canvas_.FreeHandle();
  canvas_.SetHandle(dc);
  try {
    Paint();
  } catch (...) {
    canvas_.SetHandle(nullptr);
    throw;
  }
  canvas_.SetHandle(nullptr);
}
