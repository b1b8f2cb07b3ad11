// The screen object of the class library: the cursor that overrides every control's (the
// hour-glass while the program works), the table of cursors by number, the control that has the
// focus, the screen's size, monitors and work areas, the fonts, and the system colours.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/Colors.h"
#include "platform/gui/Cursors.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/ScreenDevice.h"

class TWinControl;

class TScreen {
 public:
  // crDefault lets each control show its own cursor; anything else is shown everywhere at once.
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor value);
  HCURSOR Cursors(TCursor cursor) const { return CursorHandleOf(cursor); }
  void SetCursors(TCursor cursor, HCURSOR handle) { SetCursorHandleOf(cursor, handle); }

  // The control whose window has the focus (nullptr when none).
  TWinControl* ActiveControl() const;
  // The control of the active top-level window.
  TWinControl* ActiveTopLevel() const;

  int32_t Width() const;
  int32_t Height() const;
  int32_t PixelsPerInch() const;
  TRect DesktopRect() const;
  TRect WorkAreaRect() const;
  int MonitorCount() const;
  TMonitorInfo Monitors(int index) const;
  TMonitorInfo MonitorFromRect(const TRect& r) const;
  TMonitorInfo MonitorFromPoint(TPoint p) const;
  std::vector<std::string> Fonts() const;
  // The input method the system chooses by default (none here).
  std::string DefaultIme() const { return std::string(); }
  TFont& HintFont() { return hintFont_; }
  TFont& IconFont() { return iconFont_; }

 private:
  TCursor cursor_ = crDefault;
  TFont hintFont_;
  TFont iconFont_;
};

TScreen& Screen();

// Changes system colours and tells every top-level window (WM_SYSCOLORCHANGE, which controls
// pass on as CM_SYSCOLORCHANGE) and repaints them.
void SetSysColors(std::initializer_list<std::pair<int, TColorRef>> entries);
