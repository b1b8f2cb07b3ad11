// Helpers of the screen layer's tests: a top-level host control (what a form will be) and a
// small control that logs its handlers, with a descendant that overrides them again, so tests
// can see overridden and inherited handlers run in order.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/Controls.h"
#include "platform/gui/HeadlessScreen.h"

// A parentless control shown as a top-level window.
class TTestHost : public TCustomControl {
 public:
  explicit TTestHost(TComponent* owner) : TCustomControl(owner) {
    SetControlStyle(ControlStyle() + TControlStyle{csAcceptsControls});
    SetColor(clBtnFace);
    SetVisible(false);  // shown by Show, as a form is
  }

 protected:
  bool ShowsAsTopLevel() const override { return true; }
  void CreateParams(TCreateParams& params) override {
    TCustomControl::CreateParams(params);
    params.Style = WS_POPUP | WS_CLIPCHILDREN;
    params.WndParent = 0;
  }
  void Paint() override {
    Canvas().Brush().SetColor(Color());
    Canvas().FillRect(ClientRect());
  }
};

// Logs the key, mouse and notice handlers it passes through, then calls the inherited ones.
class TKeyBase : public TCustomControl {
 public:
  explicit TKeyBase(TComponent* owner) : TCustomControl(owner) {
    SetTabStop(true);
    SetColor(clWindow);
  }
  std::vector<std::string> Log;
  intptr_t DlgCode = 0;

 protected:
  void WMKeyDown(TWMKey& m) override {
    Log.push_back("base.WMKeyDown " + std::to_string(m.CharCode()));
    TCustomControl::WMKeyDown(m);
  }
  void WMChar(TWMKey& m) override {
    Log.push_back("base.WMChar " + std::to_string(m.CharCode()));
    TCustomControl::WMChar(m);
  }
  void KeyDown(uint16_t& key, TShiftState shift) override {
    Log.push_back("base.KeyDown " + std::to_string(key) + (shift.Contains(ssCtrl) ? " ctrl" : "") +
                  (shift.Contains(ssShift) ? " shift" : ""));
    TCustomControl::KeyDown(key, shift);
  }
  void KeyPress(char& key) override {
    Log.push_back("base.KeyPress " + std::to_string(static_cast<unsigned char>(key)));
    TCustomControl::KeyPress(key);
  }
  void KeyUp(uint16_t& key, TShiftState shift) override {
    Log.push_back("base.KeyUp " + std::to_string(key));
    TCustomControl::KeyUp(key, shift);
  }
  void WMGetDlgCode(TWMGetDlgCode& m) override {
    TCustomControl::WMGetDlgCode(m);
    m.Result() |= DlgCode;
  }
  void Paint() override {
    Canvas().Brush().SetColor(Color());
    Canvas().FillRect(ClientRect());
    Canvas().Font().Assign(&Font());
    Canvas().TextOut(2, 2, Text());
  }
};

class TKeyControl : public TKeyBase {
 public:
  explicit TKeyControl(TComponent* owner) : TKeyBase(owner) {
    SetControlStyle(ControlStyle() + TControlStyle{csDoubleClicks});
  }
  // The key that the derived KeyDown swallows (0: none).
  uint16_t SwallowKey = 0;

 protected:
  void WMKeyDown(TWMKey& m) override {
    Log.push_back("derived.WMKeyDown " + std::to_string(m.CharCode()));
    TKeyBase::WMKeyDown(m);
  }
  void WMChar(TWMKey& m) override {
    Log.push_back("derived.WMChar " + std::to_string(m.CharCode()));
    TKeyBase::WMChar(m);
  }
  void KeyDown(uint16_t& key, TShiftState shift) override {
    Log.push_back("derived.KeyDown " + std::to_string(key));
    if (key == SwallowKey) {
      key = 0;
      return;
    }
    TKeyBase::KeyDown(key, shift);
  }
  void KeyPress(char& key) override {
    Log.push_back("derived.KeyPress " + std::to_string(static_cast<unsigned char>(key)));
    TKeyBase::KeyPress(key);
  }
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override {
    Log.push_back("MouseDown " + std::to_string(button) + " " + std::to_string(x) + "," + std::to_string(y) +
                  (shift.Contains(ssDouble) ? " double" : ""));
    TKeyBase::MouseDown(button, shift, x, y);
  }
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override {
    Log.push_back("MouseUp " + std::to_string(button) + " " + std::to_string(x) + "," + std::to_string(y));
    TKeyBase::MouseUp(button, shift, x, y);
  }
  void Click() override {
    Log.push_back("Click");
    TKeyBase::Click();
  }
  void DblClick() override {
    Log.push_back("DblClick");
    TKeyBase::DblClick();
  }
};
