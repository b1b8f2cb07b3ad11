/*
 * Keeps one process-wide set of tables that ties cursor handles to images and cursor numbers to
 * handles, and passes the chosen image to the screen device. The tables are built on first use,
 * with the standard shapes entered under their own ids and carried images under handles counted
 * upward. A cursor number is turned into a handle by CursorHandleOf, and SetCursor then looks up
 * that handle's image and shows it. Destroying a cursor also repairs the current cursor and the
 * number table, so neither keeps the dead handle.
 */
#include "platform/gui/Cursors.h"

#include <map>

#include "platform/gui/GuiErrors.h"
#include "platform/gui/GuiMessages.h"
#include "platform/gui/Resources.h"

namespace {

struct TCursorTables {
  std::map<HCURSOR, TCursorImage> Images;
  std::map<TCursor, HCURSOR> Numbers;
  // Starts at 65536, above the standard ids (32512 to 32651), so the two kinds share one map
  // without clashing. It only counts up, so a destroyed handle is not soon given out again.
  HCURSOR Next = 0x10000;   // handles of cursors made from images
  HCURSOR Current = 0;
};

struct TStandard {
  uint32_t Id;
  TStandardCursor Shape;
  const char* Name;
};

constexpr TStandard kStandard[] = {
    {IDC_ARROW, scsArrow, "IDC_ARROW"},       {IDC_IBEAM, scsIBeam, "IDC_IBEAM"},
    {IDC_WAIT, scsWait, "IDC_WAIT"},          {IDC_CROSS, scsCross, "IDC_CROSS"},
    {IDC_UPARROW, scsUpArrow, "IDC_UPARROW"}, {IDC_SIZENWSE, scsSizeNWSE, "IDC_SIZENWSE"},
    {IDC_SIZENESW, scsSizeNESW, "IDC_SIZENESW"}, {IDC_SIZEWE, scsSizeWE, "IDC_SIZEWE"},
    {IDC_SIZENS, scsSizeNS, "IDC_SIZENS"},    {IDC_SIZEALL, scsSizeAll, "IDC_SIZEALL"},
    {IDC_NO, scsNo, "IDC_NO"},                {IDC_HAND, scsHand, "IDC_HAND"},
    {IDC_APPSTARTING, scsAppStarting, "IDC_APPSTARTING"}, {IDC_HELP, scsHelp, "IDC_HELP"},
};

struct TNamedCursor {
  TCursor Number;
  const char* Name;
};

constexpr TNamedCursor kNames[] = {
    {crDefault, "crDefault"},   {crNone, "crNone"},         {crArrow, "crArrow"},
    {crCross, "crCross"},       {crIBeam, "crIBeam"},       {crSizeNESW, "crSizeNESW"},
    {crSizeNS, "crSizeNS"},     {crSizeNWSE, "crSizeNWSE"}, {crSizeWE, "crSizeWE"},
    {crUpArrow, "crUpArrow"},   {crHourGlass, "crHourGlass"}, {crDrag, "crDrag"},
    {crNoDrop, "crNoDrop"},     {crHSplit, "crHSplit"},     {crVSplit, "crVSplit"},
    {crMultiDrag, "crMultiDrag"}, {crSQLWait, "crSQLWait"}, {crNo, "crNo"},
    {crAppStart, "crAppStart"}, {crHelp, "crHelp"},         {crHandPoint, "crHandPoint"},
    {crSizeAll, "crSizeAll"},
};

TCursorTables MakeTables() {
  TCursorTables t;
  for (const TStandard& s : kStandard) {
    TCursorImage image;
    image.Name = s.Name;
    image.Standard = s.Shape;
    t.Images[s.Id] = image;
  }
  // Works on the local t, because CreateCursorFromImage would call Tables() while its static is
  // still being initialized. A missing resource falls back to the arrow and uses up no handle.
  auto resource = [&t](const char* name) -> HCURSOR {
    std::optional<TCursorImage> image = FindCursorResource(name);
    if (!image) return IDC_ARROW;
    const HCURSOR h = t.Next++;
    t.Images[h] = *image;
    return h;
  };
  // Braced lists are evaluated left to right: with all five resources present, crDrag gets 0x10000
  // and crMultiDrag 0x10004.
  t.Numbers = {
      {crDefault, IDC_ARROW},        {crNone, 0},
      {crArrow, IDC_ARROW},          {crCross, IDC_CROSS},
      {crIBeam, IDC_IBEAM},          {crSizeNESW, IDC_SIZENESW},
      {crSizeNS, IDC_SIZENS},        {crSizeNWSE, IDC_SIZENWSE},
      {crSizeWE, IDC_SIZEWE},        {crUpArrow, IDC_UPARROW},
      {crHourGlass, IDC_WAIT},       {crDrag, resource("CRDRAG")},
      {crNoDrop, resource("CRNODROP")}, {crHSplit, resource("CRHSPLIT")},
      {crVSplit, resource("CRVSPLIT")}, {crMultiDrag, resource("CRMULTIDRAG")},
      {crSQLWait, IDC_WAIT},         {crNo, IDC_NO},
      {crAppStart, IDC_APPSTARTING}, {crHelp, IDC_HELP},
      {crHandPoint, IDC_HAND},       {crSizeAll, IDC_SIZEALL},
  };
  return t;
}

TCursorTables& Tables() {
  static TCursorTables tables = MakeTables();
  return tables;
}

bool IsStandard(HCURSOR h) {
  for (const TStandard& s : kStandard) {
    if (s.Id == h) return true;
  }
  return false;
}

}  // namespace

HCURSOR LoadCursor(uint32_t idc) { return IsStandard(idc) ? idc : 0; }

// Each successful call makes a new handle, even for the same name, so each needs its own
// DestroyCursor.
HCURSOR FindCursorResourceHandle(const std::string& name) {
  std::optional<TCursorImage> image = FindCursorResource(name);
  return image ? CreateCursorFromImage(*image) : 0;
}

HCURSOR LoadCursorResource(const std::string& name) {
  const HCURSOR h = FindCursorResourceHandle(name);
  if (!h) throw EOutOfResources(SCannotLoadCursor);
  return h;
}

HCURSOR CreateCursorFromImage(const TCursorImage& image) {
  TCursorTables& t = Tables();
  const HCURSOR h = t.Next++;
  t.Images[h] = image;
  return h;
}

bool DestroyCursor(HCURSOR cursor) {
  if (IsStandard(cursor)) return true;
  TCursorTables& t = Tables();
  // Zero and already destroyed handles have no entry, so they end here with false.
  if (!t.Images.erase(cursor)) return false;
  // SetCursor checks only the new handle, so it can switch to the arrow although the old image is
  // already erased.
  if (t.Current == cursor) SetCursor(LoadCursor(IDC_ARROW));
  for (auto& entry : t.Numbers) {
    if (entry.second == cursor) entry.second = IDC_ARROW;
  }
  return true;
}

// The pointer leads into the map; it survives other insertions and erasures but dies with this
// cursor's own entry.
const TCursorImage* CursorImage(HCURSOR cursor) {
  auto& images = Tables().Images;
  auto it = images.find(cursor);
  return it == images.end() ? nullptr : &it->second;
}

HCURSOR SetCursor(HCURSOR cursor) {
  TCursorTables& t = Tables();
  const HCURSOR old = t.Current;
  // An unknown handle changes nothing, and the result looks the same as on success. Zero passes,
  // and the device then gets nullptr.
  if (cursor != 0 && !CursorImage(cursor)) return old;
  t.Current = cursor;
  if (old != cursor) ScreenDevice().SetCursor(CursorImage(cursor));
  return old;
}

HCURSOR GetCursor() { return Tables().Current; }

TPoint GetCursorPos() { return ScreenDevice().CursorPos(); }

bool SetCursorPos(int32_t x, int32_t y) {
  ScreenDevice().SetCursorPos({ClampCoord(x), ClampCoord(y)});
  return true;
}

HCURSOR CursorHandleOf(TCursor cursor) {
  auto& numbers = Tables().Numbers;
  auto it = numbers.find(cursor);
  // crNone is stored as 0 and so stays hidden; only numbers absent from the table become the
  // arrow.
  return it == numbers.end() ? IDC_ARROW : it->second;
}

void SetCursorHandleOf(TCursor cursor, HCURSOR handle) { Tables().Numbers[cursor] = handle; }

// crSize equals crSizeAll (-22), so both give "crSizeAll"; an unlisted 5 gives "5".
std::string CursorToString(TCursor cursor) {
  for (const TNamedCursor& n : kNames) {
    if (n.Number == cursor) return n.Name;
  }
  return std::to_string(cursor);
}
