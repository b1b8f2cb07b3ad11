// Helpers of the controls' tests: the screen layer's test host, and a control that paints
// whatever a test hands it (so drawing routines are recorded on a real window).
#pragma once

#include <functional>
#include <vector>

#include "controls/ToolCtrlsExPopups.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/tests/StdControlsSupport.h"

class TPaintProbe : public TCustomControl {
 public:
  explicit TPaintProbe(TComponent* owner) : TCustomControl(owner) {}
  std::function<void(TCanvas&)> OnPaintProbe;

 protected:
  void Paint() override {
    if (OnPaintProbe) OnPaintProbe(Canvas());
  }
};

class ControlsExTest : public StdControlsTest {
 protected:
  // The canvas operations (not primitives) that f draws on a probe window.
  std::vector<TDrawOp> Draw(const std::function<void(TCanvas&)>& f) {
    if (!probe_) probe_ = Make<TPaintProbe>(0, 0, 120, 80);
    probe_->OnPaintProbe = f;
    screen.ClearRecordings();
    InvalidateRect(probe_->Handle(), nullptr, true);
    UpdateWindow(probe_->Handle());
    std::vector<TDrawOp> out;
    for (const TDrawOp& op : screen.Recording(probe_->Handle()).CanvasOps(probe_->Handle())) {
      if (op.Kind != dkFillRect || !op.Rect.IsEmpty()) out.push_back(op);
    }
    probe_->OnPaintProbe = nullptr;
    return out;
  }
  void Focus(TWinControl* c) {
    c->SetFocus();
    screen.Process();
  }
  static std::vector<TDrawOp> OfKind(const std::vector<TDrawOp>& ops, TDrawOpKind kind) {
    std::vector<TDrawOp> out;
    for (const TDrawOp& op : ops) {
      if (op.Kind == kind) out.push_back(op);
    }
    return out;
  }

 private:
  TPaintProbe* probe_ = nullptr;
};

// The wheel turned over a control (negative delta: towards the user).
inline void Wheel(TWinControl* c, int16_t delta) { SendWheelEx(*c, delta); }

// The owner of a drop-down: the CloseUp calls it received.
class TCloseUpRecorder : public IDropDownOwnerEx {
 public:
  std::vector<bool> Calls;
  void CloseUp(bool accept) override { Calls.push_back(accept); }
};
