// Shortcuts: a key with its modifiers packed in 16 bits (the virtual key in the low byte, and
// scShift, scCtrl, scAlt), as actions, menu items and edit buttons keep them; building one from
// a key and a shift state or from a key message, and the text form ("Ctrl+C", "Alt+Down").
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/Messages.h"

using TShortCut = uint16_t;
inline constexpr TShortCut scNone = 0;
inline constexpr TShortCut scShift = 0x2000;
inline constexpr TShortCut scCtrl = 0x4000;
inline constexpr TShortCut scAlt = 0x8000;

// The key with Shift, Ctrl and Alt of the shift state; 0 for a key code above 255.
TShortCut ShortCut(uint16_t key, TShiftState shift);
void ShortCutToKey(TShortCut shortCut, uint16_t& key, TShiftState& shift);
// The shortcut a key-down message stands for (Shift and Ctrl from the keyboard state, Alt from
// the key data).
TShortCut ShortCutFromMessage(const TWMKey& message);
// "Ctrl+Shift+F1", "Alt+Down", "Del"; "" for none.
std::string ShortCutToText(TShortCut shortCut);
// The reverse, ignoring letter case; 0 for a text that names no key.
TShortCut TextToShortCut(const std::string& text);
