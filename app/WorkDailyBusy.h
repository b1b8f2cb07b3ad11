// TBusyScope: the hour-glass cursor and a window whose updates are locked, for the length of
// one user action of the main form; both are given back on every path out of the scope.
#pragma once

#include "platform/gui/Controls.h"
#include "platform/gui/Cursors.h"
#include "platform/gui/Screen.h"
#include "platform/gui/WindowPaint.h"

class TBusyScope {
 public:
  // Locks the window's updates when it has a window and no other window is locked.
  explicit TBusyScope(TWinControl* window) : cursor_(Screen().Cursor()) {
    Screen().SetCursor(crHourGlass);
    if (window != nullptr && window->HandleAllocated()) locked_ = LockWindowUpdate(window->Handle());
  }
  ~TBusyScope() {
    if (locked_) LockWindowUpdate(0);
    Screen().SetCursor(cursor_);
  }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  TCursor cursor_;       // the cursor to give back
  bool locked_ = false;  // this scope locked the window's updates
};
