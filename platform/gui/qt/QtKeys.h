// Qt's keys as the virtual keys of our key messages.
#pragma once

#include <cstdint>

// The virtual key of a Qt key code (Qt::Key), of the numeric keypad when keypad is set; 0 for
// keys that have none.
uint16_t VirtualKeyOf(int qtKey, bool keypad = false);
