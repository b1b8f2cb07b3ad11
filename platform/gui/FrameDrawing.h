// Edges and frame controls drawn on a canvas: DrawEdge (raised, sunken, etched and bump edges
// of the 3-D look), DrawFrameControl (push buttons, check boxes, radio buttons, scroll arrows,
// the combo-box arrow, the size grip) and Frame3D. They draw with the system colours, the
// same on every screen, and report themselves to the canvas's device first (dkDrawEdge,
// dkDrawFrameControl) so that a recording shows what was asked for.
#pragma once

#include <cstdint>

#include "platform/gui/Graphics.h"

// DrawEdge: the edge kinds (outer and inner line) ...
inline constexpr uint32_t BDR_RAISEDOUTER = 0x0001;
inline constexpr uint32_t BDR_SUNKENOUTER = 0x0002;
inline constexpr uint32_t BDR_RAISEDINNER = 0x0004;
inline constexpr uint32_t BDR_SUNKENINNER = 0x0008;
inline constexpr uint32_t BDR_OUTER = 0x0003;
inline constexpr uint32_t BDR_INNER = 0x000C;
inline constexpr uint32_t EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
inline constexpr uint32_t EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
inline constexpr uint32_t EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
inline constexpr uint32_t EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;
// ... and the sides and options.
inline constexpr uint32_t BF_LEFT = 0x0001;
inline constexpr uint32_t BF_TOP = 0x0002;
inline constexpr uint32_t BF_RIGHT = 0x0004;
inline constexpr uint32_t BF_BOTTOM = 0x0008;
inline constexpr uint32_t BF_TOPLEFT = BF_TOP | BF_LEFT;
inline constexpr uint32_t BF_BOTTOMRIGHT = BF_BOTTOM | BF_RIGHT;
inline constexpr uint32_t BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;
inline constexpr uint32_t BF_DIAGONAL = 0x0010;  // not supported: nothing is drawn
inline constexpr uint32_t BF_MIDDLE = 0x0800;    // fill the inside
inline constexpr uint32_t BF_SOFT = 0x1000;      // accepted, drawn as without it
inline constexpr uint32_t BF_ADJUST = 0x2000;    // shrink the rectangle by the edge
inline constexpr uint32_t BF_FLAT = 0x4000;      // one shadow line and a face-coloured line
inline constexpr uint32_t BF_MONO = 0x8000;      // frame-coloured and window-coloured lines

// DrawFrameControl: kinds ...
inline constexpr uint32_t DFC_CAPTION = 1;
inline constexpr uint32_t DFC_MENU = 2;
inline constexpr uint32_t DFC_SCROLL = 3;
inline constexpr uint32_t DFC_BUTTON = 4;
// ... parts ...
inline constexpr uint32_t DFCS_BUTTONCHECK = 0x0000;
inline constexpr uint32_t DFCS_BUTTONRADIO = 0x0004;
inline constexpr uint32_t DFCS_BUTTON3STATE = 0x0008;
inline constexpr uint32_t DFCS_BUTTONPUSH = 0x0010;
inline constexpr uint32_t DFCS_SCROLLUP = 0x0000;
inline constexpr uint32_t DFCS_SCROLLDOWN = 0x0001;
inline constexpr uint32_t DFCS_SCROLLLEFT = 0x0002;
inline constexpr uint32_t DFCS_SCROLLRIGHT = 0x0003;
inline constexpr uint32_t DFCS_SCROLLCOMBOBOX = 0x0005;
inline constexpr uint32_t DFCS_SCROLLSIZEGRIP = 0x0008;
inline constexpr uint32_t DFCS_CAPTIONCLOSE = 0x0000;
// ... and states.
inline constexpr uint32_t DFCS_INACTIVE = 0x0100;
inline constexpr uint32_t DFCS_PUSHED = 0x0200;
inline constexpr uint32_t DFCS_CHECKED = 0x0400;
inline constexpr uint32_t DFCS_TRANSPARENT = 0x0800;
inline constexpr uint32_t DFCS_HOT = 0x1000;
inline constexpr uint32_t DFCS_ADJUSTRECT = 0x2000;
inline constexpr uint32_t DFCS_FLAT = 0x4000;
inline constexpr uint32_t DFCS_MONO = 0x8000;

// Draws an edge along the chosen sides of r (each of its two lines is one pixel wide: top and
// left in the light colour of the kind, bottom and right in the dark one; the bottom-right
// colours take the corner pixels). With BF_ADJUST, r becomes the rectangle inside the edge.
// Answers false for BF_DIAGONAL, which is not drawn.
bool DrawEdge(TCanvas& canvas, TRect& r, uint32_t edge, uint32_t flags);

// Draws a frame control in r; with DFCS_ADJUSTRECT, r becomes its inside. Answers false for a
// kind it does not know (nothing drawn).
bool DrawFrameControl(TCanvas& canvas, TRect& r, uint32_t kind, uint32_t state);

// A frame of the given width, top and left in topColor, bottom and right in bottomColor; r
// shrinks by it.
void Frame3D(TCanvas& canvas, TRect& r, TColor topColor, TColor bottomColor, int32_t width);

// The arrow of a scroll button or combo box drawn alone: a filled triangle pointing in the
// direction (DFCS_SCROLLUP, DOWN, LEFT, RIGHT) centred in r, in color.
void DrawArrow(TCanvas& canvas, const TRect& r, uint32_t direction, TColor color);
