/*
 * Holds two tables of 256 key bytes and changes both by the same rules in SetKey, while the
 * readers turn a byte into the result of the key state calls. Neither table updates the other: an
 * input event has to be reported once on arrival and once when its message is taken, or the two
 * drift apart. The shift state conversions read only the table of the message being handled.
 */
#include "platform/gui/Keyboard.h"

namespace {

struct TKeyTables {
  std::array<uint8_t, 256> Sync{};   // as of the message being handled
  std::array<uint8_t, 256> Async{};  // as the input arrived
};

TKeyTables& Keys() {
  static TKeyTables tables;
  return tables;
}

bool IsToggleKey(uint16_t vk) { return vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL || vk == VK_KANA; }

// Left and right variants also set the generic key, and the generic key both sides.
void SetKey(std::array<uint8_t, 256>& table, uint16_t vk, bool down) {
  vk &= 0xFF;
  uint8_t& k = table[vk];
  if (down) {
    // Only the step from up to down flips the toggle, so auto-repeat does not: VK_CAPITAL goes
    // from 0x00 to 0x81, stays 0x81 while held, and is 0x01 after release.
    if (!(k & 0x80) && IsToggleKey(vk)) k ^= 0x01;
    k |= 0x80;
  } else {
    k &= static_cast<uint8_t>(~0x80);
  }
  auto alias = [&](uint16_t generic, uint16_t left, uint16_t right) {
    if (vk == left || vk == right) {
      // The generic key stays down until both sides are up: releasing VK_LSHIFT while VK_RSHIFT is
      // held leaves 0x80 in VK_SHIFT.
      const bool any = (table[left] & 0x80) || (table[right] & 0x80);
      table[generic] = static_cast<uint8_t>((table[generic] & 0x01) | (any ? 0x80 : 0));
    }
  };
  alias(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
  alias(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
  alias(VK_MENU, VK_LMENU, VK_RMENU);
}

int16_t StateOf(const std::array<uint8_t, 256>& table, uint16_t vk) {
  const uint8_t k = table[vk & 0xFF];
  int16_t r = 0;
  // As int16_t this is negative, which is why callers test for < 0.
  if (k & 0x80) r = static_cast<int16_t>(0x8000);
  if (k & 0x01) r = static_cast<int16_t>(r | 1);
  return r;
}

}  // namespace

int16_t GetKeyState(uint16_t vk) { return StateOf(Keys().Sync, vk); }
int16_t GetAsyncKeyState(uint16_t vk) { return StateOf(Keys().Async, vk); }
std::array<uint8_t, 256> GetKeyboardState() { return Keys().Sync; }

void SetAsyncKeyDown(uint16_t vk, bool down) { SetKey(Keys().Async, vk, down); }
void ApplyKeyTransition(uint16_t vk, bool down) { SetKey(Keys().Sync, vk, down); }

void ResetKeyboardState() {
  Keys().Sync.fill(0);
  Keys().Async.fill(0);
}

TShiftState GetShiftState() {
  TShiftState s;
  if (GetKeyState(VK_SHIFT) < 0) s.Include(ssShift);
  if (GetKeyState(VK_CONTROL) < 0) s.Include(ssCtrl);
  if (GetKeyState(VK_MENU) < 0) s.Include(ssAlt);
  if (GetKeyState(VK_LBUTTON) < 0) s.Include(ssLeft);
  if (GetKeyState(VK_RBUTTON) < 0) s.Include(ssRight);
  if (GetKeyState(VK_MBUTTON) < 0) s.Include(ssMiddle);
  return s;
}

TShiftState KeysToShiftState(uint32_t keys) {
  TShiftState s;
  if (keys & MK_SHIFT) s.Include(ssShift);
  if (keys & MK_CONTROL) s.Include(ssCtrl);
  if (keys & MK_LBUTTON) s.Include(ssLeft);
  if (keys & MK_RBUTTON) s.Include(ssRight);
  if (keys & MK_MBUTTON) s.Include(ssMiddle);
  if (GetKeyState(VK_MENU) < 0) s.Include(ssAlt);
  return s;
}

TShiftState KeyDataToShiftState(intptr_t keyData) {
  TShiftState s;
  if (GetKeyState(VK_SHIFT) < 0) s.Include(ssShift);
  if (GetKeyState(VK_CONTROL) < 0) s.Include(ssCtrl);
  if (static_cast<uint32_t>(keyData) & KF_ALTDOWN) s.Include(ssAlt);
  return s;
}

// Alt has no flag here and is dropped; KeysToShiftState takes it from the keyboard at the time of
// its own call.
uint32_t ShiftStateToKeys(TShiftState shift) {
  uint32_t keys = 0;
  if (shift.Contains(ssShift)) keys |= MK_SHIFT;
  if (shift.Contains(ssCtrl)) keys |= MK_CONTROL;
  if (shift.Contains(ssLeft)) keys |= MK_LBUTTON;
  if (shift.Contains(ssRight)) keys |= MK_RBUTTON;
  if (shift.Contains(ssMiddle)) keys |= MK_MBUTTON;
  return keys;
}
