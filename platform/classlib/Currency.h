// The class library's currency type: a 64-bit integer counting ten-thousandths, so that
// amounts with four decimals add and subtract exactly.
#pragma once

#include <cstdint>

struct Currency {
  static constexpr int64_t Scale = 10000;  // units per 1.0

  int64_t Value = 0;  // the amount times Scale

  static constexpr Currency FromScaled(int64_t scaled) { return Currency{scaled}; }
  constexpr double ToDouble() const { return static_cast<double>(Value) / Scale; }

  friend constexpr bool operator==(Currency a, Currency b) { return a.Value == b.Value; }
  friend constexpr auto operator<=>(Currency a, Currency b) { return a.Value <=> b.Value; }
};
