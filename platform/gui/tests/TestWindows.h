// Helpers of the screen layer's tests: a window procedure that logs what it receives.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/gui/MessageLoop.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/WindowPaint.h"

// Logs every message and answers through DefWindowProc unless a handler says otherwise.
class TLoggingProc : public IWindowProc {
 public:
  // Return true to stop the default handling (the handler sets Result).
  std::function<bool(HWND, TMessage&)> Handler;
  std::vector<TMessage> Log;

  void WindowMessage(HWND window, TMessage& message) override {
    Log.push_back(message);
    if (Handler && Handler(window, message)) return;
    DefWindowProc(window, message);
  }

  int Count(uint32_t msg) const {
    int n = 0;
    for (const TMessage& m : Log) n += m.Msg == msg ? 1 : 0;
    return n;
  }
  std::vector<TMessage> Of(uint32_t msg) const {
    std::vector<TMessage> out;
    for (const TMessage& m : Log) {
      if (m.Msg == msg) out.push_back(m);
    }
    return out;
  }
};

inline HWND MakeTopWindow(IWindowProc* proc, TRect r, uint32_t style = WS_POPUP | WS_VISIBLE, uint32_t classStyle = CS_DBLCLKS) {
  TCreateParams p;
  p.Style = style;
  p.X = r.Left;
  p.Y = r.Top;
  p.Width = r.Width();
  p.Height = r.Height();
  p.ClassStyle = classStyle;
  return CreateWindowEx(p, proc);
}

inline HWND MakeChildWindow(IWindowProc* proc, HWND parent, TRect r, uint32_t style = WS_CHILD | WS_VISIBLE,
                            uint32_t exStyle = 0, uint32_t classStyle = CS_DBLCLKS) {
  TCreateParams p;
  p.Style = style;
  p.ExStyle = exStyle;
  p.X = r.Left;
  p.Y = r.Top;
  p.Width = r.Width();
  p.Height = r.Height();
  p.WndParent = parent;
  p.ClassStyle = classStyle;
  return CreateWindowEx(p, proc);
}
