/*
 * Converts shortcuts between a packed 16-bit value, a key with its shift state, and text. The
 * virtual key stays in the low byte, so modifier bits can be added and masked off without touching
 * it. Both text directions rest on one key-to-name function: writing calls it once, reading tries
 * it on key after key until a name matches.
 */
#include "platform/gui/ShortCuts.h"

#include <cctype>

#include "platform/gui/Keyboard.h"

namespace {

struct TKeyName {
  uint16_t Key;
  const char* Name;
};

// A name added here works in both directions; it must differ from the others by more than letter
// case, since reading stops at the lowest matching key code.
constexpr TKeyName kKeyNames[] = {
    {VK_BACK, "BkSp"},    {VK_TAB, "Tab"},     {VK_RETURN, "Enter"}, {VK_ESCAPE, "Esc"},    {VK_SPACE, "Space"},
    {VK_PRIOR, "PgUp"},   {VK_NEXT, "PgDn"},   {VK_END, "End"},      {VK_HOME, "Home"},     {VK_LEFT, "Left"},
    {VK_UP, "Up"},        {VK_RIGHT, "Right"}, {VK_DOWN, "Down"},    {VK_INSERT, "Ins"},    {VK_DELETE, "Del"},
    {VK_OEM_7, "'"},      {VK_OEM_MINUS, "-"}, {VK_OEM_PLUS, "="},   {VK_OEM_COMMA, ","},   {VK_OEM_PERIOD, "."},
};

std::string KeyName(uint16_t key) {
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return std::string(1, static_cast<char>(key));
  // VK_F1 + 4 gives "F5"; the range ends at F24.
  if (key >= VK_F1 && key <= VK_F1 + 23) return "F" + std::to_string(key - VK_F1 + 1);
  for (const TKeyName& k : kKeyNames) {
    if (k.Key == key) return k.Name;
  }
  return std::string();
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

TShortCut ShortCut(uint16_t key, TShiftState shift) {
  // A wider code could spill into the modifier bits, which start at 0x2000.
  if (key > 0xFF) return scNone;
  TShortCut s = key;
  if (shift.Contains(ssShift)) s |= scShift;
  if (shift.Contains(ssCtrl)) s |= scCtrl;
  if (shift.Contains(ssAlt)) s |= scAlt;
  return s;
}

void ShortCutToKey(TShortCut shortCut, uint16_t& key, TShiftState& shift) {
  key = shortCut & 0xFF;
  shift = {};
  if (shortCut & scShift) shift.Include(ssShift);
  if (shortCut & scCtrl) shift.Include(ssCtrl);
  if (shortCut & scAlt) shift.Include(ssAlt);
}

TShortCut ShortCutFromMessage(const TWMKey& message) {
  return ShortCut(message.CharCode(), KeyDataToShiftState(message.KeyData()));
}

std::string ShortCutToText(TShortCut shortCut) {
  const std::string name = KeyName(shortCut & 0xFF);
  // Modifiers without a named key give no text at all.
  if (name.empty()) return std::string();
  std::string text;
  if (shortCut & scShift) text += "Shift+";
  if (shortCut & scCtrl) text += "Ctrl+";
  if (shortCut & scAlt) text += "Alt+";
  return text + name;
}

TShortCut TextToShortCut(const std::string& text) {
  TShortCut modifiers = 0;
  std::string rest = text;
  // Passes repeat until one strips nothing, so the modifiers may come in any order: "Alt+Shift+F1"
  // loses "Alt+" in the first pass and "Shift+" in the second.
  for (;;) {
    bool found = false;
    for (const auto& [prefix, bit] : {std::pair<const char*, TShortCut>{"Shift+", scShift}, {"Ctrl+", scCtrl}, {"Alt+", scAlt}}) {
      const std::string p = prefix;
      // The strict comparison leaves at least one character for the key.
      if (rest.size() > p.size() && EqualsNoCase(rest.substr(0, p.size()), p)) {
        modifiers |= bit;
        rest = rest.substr(p.size());
        found = true;
      }
    }
    if (!found) break;
  }
  for (uint16_t key = 1; key <= 0xFF; ++key) {
    const std::string name = KeyName(key);
    // For "ctrl+c" the key is 0x43 and the result 0x4043.
    if (!name.empty() && EqualsNoCase(name, rest)) return static_cast<TShortCut>(key | modifiers);
  }
  return scNone;
}
