// The keyboard state: which keys are down and which toggle keys are on. GetKeyState answers
// the state as of the input message being handled (the message loop applies each key message's
// change when it takes the message from the queue), so a handler sees Ctrl held for the key
// that was typed with it even when Ctrl was released before the queue was processed;
// GetAsyncKeyState answers the state as the input arrived.
//
// Also the conversions between shift states, the MK_* flags of mouse messages and key data.
#pragma once

#include <array>
#include <cstdint>

#include "platform/gui/Messages.h"

// Bit 0x8000 (negative) when the key is down, bit 1 when a toggle key is on.
int16_t GetKeyState(uint16_t vk);
int16_t GetAsyncKeyState(uint16_t vk);
// The 256 key bytes (0x80 down, 0x01 toggled) as GetKeyState sees them.
std::array<uint8_t, 256> GetKeyboardState();

// The shift state of the keyboard and mouse buttons as GetKeyState sees them.
TShiftState GetShiftState();
// Mouse message keys (MK_*) as a shift state; Alt comes from the keyboard state.
TShiftState KeysToShiftState(uint32_t keys);
// Key data as a shift state: Shift and Ctrl from the keyboard state, Alt from bit 29.
TShiftState KeyDataToShiftState(intptr_t keyData);
// The MK_* flags of a shift state.
uint32_t ShiftStateToKeys(TShiftState shift);

// --- For the input layer ---
// A key (or mouse button, VK_LBUTTON...) went down or up: as it arrives (async) ...
void SetAsyncKeyDown(uint16_t vk, bool down);
// ... and as the message loop takes the message that carries it.
void ApplyKeyTransition(uint16_t vk, bool down);
// Forgets every key (tests start from a released keyboard).
void ResetKeyboardState();
