/*
 * Holds the pointer to the installed screen and the id of the thread that installed it, which the
 * rest of the window code reaches through ScreenDevice() and OnScreenThread(). It also works out a
 * message box's buttons and default button from its flags.
 */
#include "platform/gui/ScreenDevice.h"

#include <atomic>
#include <thread>

#include "platform/gui/GuiErrors.h"
#include "platform/gui/GuiMessages.h"

namespace {

IScreenDevice*& Installed() {
  static IScreenDevice* screen = nullptr;
  return screen;
}

std::atomic<std::thread::id>& ScreenThread() {
  static std::atomic<std::thread::id> id{};
  return id;
}

}  // namespace

IScreenDevice* InstallScreenDevice(IScreenDevice* screen) {
  IScreenDevice* previous = Installed();
  Installed() = screen;
  // Removing the screen stores the empty id, which no running thread has, so OnScreenThread() is
  // then false everywhere.
  ScreenThread() = screen ? std::this_thread::get_id() : std::thread::id{};
  return previous;
}

IScreenDevice& ScreenDevice() {
  if (!Installed()) throw EInvalidOperation(SNoScreen);
  return *Installed();
}

bool ScreenDeviceInstalled() { return Installed() != nullptr; }

bool OnScreenThread() { return ScreenThread().load() == std::this_thread::get_id(); }

std::vector<int> MessageBoxButtons(uint32_t flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

int MessageBoxDefaultButton(uint32_t flags) {
  const std::vector<int> buttons = MessageBoxButtons(flags);
  // MB_DEFBUTTON2 is 0x100, which shifts down to index 1. A button the box does not have, such as
  // the third of MB_YESNO, falls back to the first.
  size_t index = (flags & MB_DEFMASK) >> 8;
  if (index >= buttons.size()) index = 0;
  return buttons[index];
}
