// Whether a label shows its whole caption: the text, laid out as the label draws it (wrapped
// when the label wraps), must lie inside the label, and the label inside its parent, which
// clips it. Measured with the screen the test installed, so a Qt screen checks the real font.
#pragma once

#include <sstream>
#include <string>

#include "platform/gui/Controls.h"
#include "platform/gui/StdLabels.h"
#include "platform/gui/TextLayout.h"

namespace apptest {

// Empty when nothing of the caption is cut off; else what sticks out, for the failure message.
inline std::string LabelCutOff(TLabel& label) {
  TCanvas& canvas = label.Canvas();
  canvas.Font().Assign(&label.Font());
  uint32_t flags = DT_CALCRECT | DT_EXPANDTABS;
  if (label.WordWrap()) flags |= DT_WORDBREAK;
  if (!label.ShowAccelChar()) flags |= DT_NOPREFIX;
  TRect text = Rect(0, 0, label.Width(), 0);
  canvas.DrawText(label.Caption(), text, flags);
  std::ostringstream out;
  if (text.Width() > label.Width() || text.Height() > label.Height()) {
    out << "the text needs " << text.Width() << " x " << text.Height() << ", the label is " << label.Width() << " x "
        << label.Height() << "; ";
  }
  if (TWinControl* parent = label.Parent()) {
    const TRect bounds = label.BoundsRect();
    const TRect client = parent->ClientRect();
    if (bounds.Left < client.Left || bounds.Top < client.Top || bounds.Right > client.Right ||
        bounds.Bottom > client.Bottom) {
      out << "the label ends at " << bounds.Right << ", " << bounds.Bottom << ", its parent at " << client.Right << ", "
          << client.Bottom;
    }
  }
  return out.str();
}

}  // namespace apptest
