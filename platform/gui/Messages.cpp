/*
 * Packs a point into a message parameter, saturating so 40000 becomes 32767, not negative.
 */
#include "platform/gui/Messages.h"

#include <algorithm>

intptr_t PointToLParam(TPoint p) {
  const int32_t x = std::clamp<int32_t>(p.X, -32768, 32767);
  const int32_t y = std::clamp<int32_t>(p.Y, -32768, 32767);
  return MakeLParam(x, y);
}
