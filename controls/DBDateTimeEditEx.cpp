/*
 * Turns an edit format such as "DD/MM/YYYY" into a mask, a display format and element positions,
 * and uses them to edit a date-time held in value_. Data loaded from the field or set by code
 * lands in value_, and ShowValue writes it out as text. Typed text goes the other way:
 * ReadDateTimePartsEx picks the numbers out by position, ConvertDateTimePartsEx lays them over the
 * previous value, and InternalUpdateData merges the result into the field. BuildFormat must run
 * whenever the kind or format changes, and ShowValue after it, because positions in the old text
 * no longer fit the new format.
 */
#include "controls/DBDateTimeEditEx.h"

#include <cctype>
#include <cmath>
#include <mutex>

#include "controls/ControlConsts.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Rtti.h"
#include "platform/classlib/FormatSettings.h"
#include "platform/dataset/Field.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/text/Cp932.h"

#include <algorithm>

namespace {

// Takes an upper-case letter. Minutes are N because M is the month; -1 marks a literal for the
// parser and no element for stepping.
int ElementOfLetter(char upper) {
  switch (upper) {
    case 'Y': return dteYear;
    case 'M': return dteMonth;
    case 'D': return dteDay;
    case 'H': return dteHour;
    case 'N': return dteMinute;
    case 'S': return dteSecond;
    default: return -1;
  }
}

// The cast matters for bytes above 127: toupper is undefined for a negative char, and double-byte
// text contains such bytes.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Characters that mean something in a mask and are escaped there.
bool SpecialInMask(char c) {
  // "/" and ":" are left out on purpose: unescaped they must stay live separators in the mask, so
  // the parser escapes them itself only where the format did.
  switch (Upper(c)) {
    case '!': case '#': case '0': case '9': case ';': case '<': case '>': case 'A': case 'C': case 'L': return true;
    default: return false;
  }
}

}  // namespace

// --- Formats ---

TDateTimeFormatEx ParseEditFormatEx(const std::string& format) {
  // One pass builds all three strings in step, so an element has the same place in each text
  // position count. "DD/MM/YY" gives the mask "99/99/99;1; ", the template "DD MM YY" and the
  // positions 1, 4 and 7, each of length 2. A bad format throws and returns nothing.
  TDateTimeFormatEx f;
  std::string quoted;  // a run of literals waiting for its closing quote in the display format
  // Neighbouring literals share one pair of quotes. This has to run before a letter or separator
  // is appended to the display format, and once at the end, or the literals would come out late or
  // be lost.
  auto flushQuoted = [&] {
    if (quoted.empty()) return;
    f.DisplayFormat += '\'' + quoted + '\'';
    quoted.clear();
  };
  int run = -1;         // element of the run being read
  char runLetter = 0;   // its letter as written
  int runLength = 0;
  // The lower limit on length can only be judged when the run ends, so this is called at each
  // literal, at a change of element and after the loop. "YYY" and a single "D" throw here, while
  // "YYYYY" already throws in the loop.
  auto finishRun = [&] {
    if (run < 0) return;
    const bool ok = run == dteYear ? (runLength == 2 || runLength == 4) : runLength == 2;
    if (!ok) throw Exception(Format(SInvalidElementLength, {std::string(1, runLetter)}));
    run = -1;
  };
  int32_t textPos = 0;  // positions of the edit text taken so far
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (mbcs::CharLength(format, i) == 2) {
      // A double-byte literal: two literal positions, its trail byte never read as a letter,
      // a backslash or a mask character.
      finishRun();
      f.Mask.append(format, i, 2);
      f.Template += "  ";
      quoted.append(format, i, 2);
      textPos += 2;
      ++i;
      continue;
    }
    bool escaped = false;
    // An escaped double-byte character is the literal it is unescaped (年's second byte is 'N').
    if (c == '\\' && mbcs::CharLength(format, i + 1) == 2) continue;
    if (c == '\\' && i + 1 < format.size()) {
      c = format[++i];
      escaped = true;
    }
    // An escaped letter is forced to -1, so "\D" is a literal and neither starts nor lengthens a
    // run.
    const int element = escaped ? -1 : ElementOfLetter(Upper(c));
    if (element >= 0) {
      flushQuoted();
      // Runs are compared by element, not by letter, so "Dd" is one run of two.
      if (element == run) {
        ++runLength;
        if (runLength > (element == dteYear ? 4 : 2)) {
          throw Exception(Format(SElementTooLong, {std::string(1, c), static_cast<int>(i + 1)}));
        }
      } else {
        finishRun();
        // Present is set by the first letter of a run, so a second run of the same element, as in
        // "DD/MM/DD", is caught at its first letter.
        if (f.Elements[static_cast<size_t>(element)].Present) {
          throw Exception(Format(SDuplicateElement, {std::string(1, c)}));
        }
        run = element;
        runLetter = c;
        runLength = 1;
        // Length starts at 0 because the shared increment below also counts this first letter.
        f.Elements[static_cast<size_t>(element)] = {textPos + 1, 0, true};
      }
      ++f.Elements[static_cast<size_t>(element)].Length;
      f.Mask += '9';
      f.Template += Upper(c);
      f.DisplayFormat += c;
      ++textPos;
      continue;
    }
    finishRun();
    // A "/" or ":" written with a backslash keeps the backslash in the mask; without it the mask
    // would treat it as the locale's separator again.
    if (SpecialInMask(c) || (escaped && (c == '/' || c == ':'))) f.Mask += '\\';
    f.Mask += c;
    f.Template += ' ';
    if (!escaped && (c == '/' || c == ':')) {
      flushQuoted();
      f.DisplayFormat += c;
    } else {
      quoted += c == '\'' ? std::string("''") : std::string(1, c);
    }
    ++textPos;
  }
  finishRun();
  flushQuoted();
  // In the mask syntax, the 1 keeps literals in the text and the final blank is the character for
  // an unfilled place. Reading by position and treating ' ' as blank both depend on this.
  f.Mask += ";1; ";
  return f;
}

bool FourDigitYearFormatEx(const std::string& shortDateFormat) {
  std::string upper = shortDateFormat;
  for (char& c : upper) c = Upper(c);
  return upper.find("YYY") != std::string::npos;
}

// Only the first D, M or Y of the short date format counts: "yyyy-MM-dd" gives "YYYY/MM/DD". With
// none of these letters the day comes first. The custom kind yields an empty string, as its format
// is supplied by SetEditFormat.
std::string DefaultEditFormatEx(TDateTimeKindEx kind, const std::string& shortDateFormat, bool fourDigitYear) {
  char order = 'D';
  for (char c : shortDateFormat) {
    const char u = Upper(c);
    if (u == 'D' || u == 'M' || u == 'Y') {
      order = u;
      break;
    }
  }
  std::string date;
  const std::string year = fourDigitYear ? "YYYY" : "YY";
  if (order == 'M') date = "MM/DD/" + year;
  if (order == 'D') date = "DD/MM/" + year;
  if (order == 'Y') date = year + "/MM/DD";
  switch (kind) {
    case dtkDateEx: return date;
    case dtkTimeEx: return "HH:NN:SS";
    case dtkDateTimeEx: return date + " HH:NN:SS";
    case dtkCustomEx: break;
  }
  return std::string();
}

// With a current year of 2024 the window starts at 1964 and its century is 1900. So 70 becomes
// 1970, while 30 becomes 1930, falls before 1964 and moves on to 2030. The input has to be 0 to
// 99.
int ExpandTwoDigitYearEx(int year, int currentYear) {
  const int window = currentYear - 60;
  year += window / 100 * 100;
  if (year < window) year += 100;
  return year;
}

// A bad element does not stop the loop, so the other parts are still filled in and a caller may
// use them even when the result is false.
bool ReadDateTimePartsEx(const std::string& text, const TDateTimeFormatEx& format, int currentYear, TDateTimePartsEx& parts) {
  bool ok = true;
  for (size_t e = 0; e < 6; ++e) {
    parts[e] = -1;
    const TDateTimeElementEx& el = format.Elements[e];
    if (!el.Present) continue;
    const auto start = static_cast<size_t>(el.Pos - 1);
    bool digits = false, bad = false;
    int n = 0;
    for (size_t i = start; i < start + static_cast<size_t>(el.Length); ++i) {
      // Text shorter than the format reads as blanks. Blanks inside an element are skipped, so "5
      // " and " 5" both give 5.
      const char c = i < text.size() ? text[i] : ' ';
      if (c == ' ') continue;
      if (c < '0' || c > '9') {
        bad = true;
        break;
      }
      digits = true;
      n = n * 10 + (c - '0');
    }
    if (bad || !digits) {
      ok = false;
      continue;
    }
    // Only a two-letter year is expanded; "26" typed into a four-letter year stays the year 26.
    if (e == dteYear && el.Length == 2) n = ExpandTwoDigitYearEx(n, currentYear);
    parts[e] = n;
  }
  return ok;
}

bool ConvertDateTimePartsEx(TDateTimePartsEx parts, const TDateTimeFormatEx& format, const Variant& previous, bool correct,
                            TDateTime today, Variant& value) {
  // The result is nulled before previous is read, so the two must not be the same variable. Every
  // failing return below also leaves it null.
  value = Null();
  bool allAbsent = true;
  for (int p : parts) allAbsent = allAbsent && p == -1;
  if (allAbsent) return true;
  int& y = parts[dteYear];
  int& m = parts[dteMonth];
  int& d = parts[dteDay];
  int& h = parts[dteHour];
  int& n = parts[dteMinute];
  int& s = parts[dteSecond];
  // Correcting fills a missing date part from today and a missing time part with 0. Month and year
  // are clamped before the day, because the day's limit depends on them: 31 in February 2024
  // becomes 29.
  if (correct) {
    uint16_t ty = 0, tm = 0, td = 0;
    DecodeDate(today, ty, tm, td);
    if (y < 1) y = ty;
    if (m < 1) m = tm;
    if (d < 1) d = td;
    if (m > 12) m = 12;
    if (y > 9999) y = 9999;
    if (d > DaysInAMonth(y, m)) d = DaysInAMonth(y, m);
    h = std::clamp(h, 0, 23);
    n = std::clamp(n, 0, 59);
    s = std::clamp(s, 0, 59);
  } else {
    for (int e : {dteYear, dteMonth, dteDay}) {
      if (!format.Elements[static_cast<size_t>(e)].Present && parts[static_cast<size_t>(e)] < 1) parts[static_cast<size_t>(e)] = 1;
    }
    for (int e : {dteHour, dteMinute, dteSecond}) {
      if (!format.Elements[static_cast<size_t>(e)].Present && parts[static_cast<size_t>(e)] < 0) parts[static_cast<size_t>(e)] = 0;
    }
  }
  // True only when year, month and day are all missing or zero. The date check is then skipped and
  // the date comes from the previous value.
  const bool noDate = y < 1 && m < 1 && d < 1;
  if (!noDate && !IsValidDate(y, m, d)) return false;
  if (h < 0 || n < 0 || s < 0 || h > 23 || n > 59 || s > 59) return false;
  // Over the previous value: each present element replaces its part.
  uint16_t py = 1899, pm = 12, pd = 30, ph = 0, pn = 0, ps = 0, pms = 0;
  // Without a previous value the base is 1899-12-30, day zero of TDateTime, so a time format
  // yields a pure time. With one, typing 2024/05/07 over 2024-05-06 14:30 gives 2024-05-07 14:30.
  // Milliseconds have no element and are carried over.
  if (!VarIsNullOrEmpty(previous)) {
    const TDateTime p = previous.AsDateTime();
    DecodeDate(p, py, pm, pd);
    DecodeTime(p, ph, pn, ps, pms);
  }
  int ry = py, rm = pm, rd = pd, rh = ph, rn = pn, rs = ps;
  const auto& el = format.Elements;
  if (el[dteYear].Present && y > 0) ry = y;
  if (el[dteMonth].Present && m > 0) rm = m;
  if (el[dteDay].Present && d > 0) rd = d;
  if (el[dteHour].Present && h >= 0) rh = h;
  if (el[dteMinute].Present && n >= 0) rn = n;
  if (el[dteSecond].Present && s >= 0) rs = s;
  TDateTime date = 0;
  // Parts that passed the checks may still not combine: a format without a day, over a value on
  // the 31st, fails when month 2 is typed.
  if (!TryEncodeDate(ry, rm, rd, date)) return false;
  if (rh == 0 && rn == 0 && rs == 0 && pms == 0) {
    value = VarFromDateTime(date);
  } else {
    TDateTime time = 0;
    if (!TryEncodeTime(rh, rn, rs, pms, time)) return false;
    value = VarFromDateTime(ComposeDateTime(date, time));
  }
  return true;
}

// --- The control ---

void RegisterDBDateTimeEditExClasses() {
  // Every constructor calls the registration, and only the first call may do it. Kind and
  // EditFormat have opposite storing rules, so a form stream holds one or the other; reading
  // EditFormat makes the kind custom again.
  static std::once_flag once;
  std::call_once(once, [] {
    using E = TDBDateTimeEditEx;
    RegisterClass<E, TComponent>("TDBDateTimeEditEx")
        .Enum("Alignment", {"taLeftJustify", "taRightJustify", "taCenter"}, &E::Alignment, &E::SetAlignment)
        .Stored([](const E& e) { return e.AlignmentAssigned(); })
        .String("DataField", &E::DataField, &E::SetDataField)
        .Reference("DataSource", &E::DataSource, &E::SetDataSource)
        // A custom format is the format itself; the kinds rebuild theirs.
        .String("EditFormat", &E::EditFormat, &E::SetEditFormat)
        .Stored([](const E& e) { return e.Kind() == dtkCustomEx; })
        .Enum("Kind", {"dtkDateEx", "dtkTimeEx", "dtkDateTimeEx", "dtkCustomEx"}, &E::Kind, &E::SetKind)
        .Default(static_cast<int64_t>(dtkDateEx))
        .Stored([](const E& e) { return e.Kind() != dtkCustomEx; })
        .Boolean("Flat", &E::Flat, &E::SetFlat)
        .Default(false)
        .Boolean("ReadOnly", &E::ReadOnly, &E::SetReadOnly)
        .Default(false);
  });
}

TCustomDBDateTimeEditEx::TCustomDBDateTimeEditEx(TComponent* owner) : TCustomDBEditEx(owner) {
  RegisterDBDateTimeEditExClasses();
  MakeEditButton();
  // Has to precede BuildFormat, which picks "YY" or "YYYY" by this flag. BuildFormat is virtual,
  // but during construction this class's version runs, not a descendant's override.
  fourDigitYear_ = FourDigitYearFormatEx(FormatSettings().ShortDateFormat);
  BuildFormat();
}

TEditButtonEx* TCustomDBDateTimeEditEx::CreateEditButton() { return new TVisibleEditButtonEx(nullptr); }

TCustomDBDateTimeEditEx::~TCustomDBDateTimeEditEx() {
  // The calendar is created without an owner, so nothing else frees it.
  delete calendar_;
  calendar_ = nullptr;
}

// Two-digit years, filled-in date parts and the calendar's starting day all come through here, so
// one override changes them together.
TDateTime TCustomDBDateTimeEditEx::Today() { return ::Date(); }

// Runs on entering the control, to pick up a short date format changed since the last build. The
// early return leaves the text alone when the year width is the same.
void TCustomDBDateTimeEditEx::UpdateFourDigitYearFlag() {
  const bool four = FourDigitYearFormatEx(FormatSettings().ShortDateFormat);
  if (four == fourDigitYear_) return;
  fourDigitYear_ = four;
  BuildFormat();
  ShowValue();
}

// Changes the format and mask but not the shown text, so a caller holding a value has to follow
// with ShowValue. For a custom kind editFormat_ is used as it stands; an empty one gives an empty
// mask.
void TCustomDBDateTimeEditEx::BuildFormat() {
  if (kind_ != dtkCustomEx) editFormat_ = DefaultEditFormatEx(kind_, FormatSettings().ShortDateFormat, fourDigitYear_);
  format_ = editFormat_.empty() ? TDateTimeFormatEx() : ParseEditFormatEx(editFormat_);
  // The mask follows the format; EditMask stays unassigned.
  InternalSetEditMask(format_.Mask);
}

void TCustomDBDateTimeEditEx::SetKind(TDateTimeKindEx value) {
  // A format that fails to parse must not leave the new kind behind. Switching to the custom kind
  // keeps the previous kind's format as the starting one.
  const TDateTimeKindEx old = kind_;
  kind_ = value;
  try {
    BuildFormat();
  } catch (...) {
    kind_ = old;
    throw;
  }
  ShowValue();
}

void TCustomDBDateTimeEditEx::SetEditFormat(const std::string& value) {
  if (value == editFormat_ && kind_ == dtkCustomEx) return;
  // A trial parse whose result is dropped: a bad format throws here, before kind_, editFormat_ or
  // the mask has changed.
  const TDateTimeFormatEx parsed = value.empty() ? TDateTimeFormatEx() : ParseEditFormatEx(value);
  (void)parsed;
  kind_ = dtkCustomEx;
  editFormat_ = value;
  BuildFormat();
  ShowValue();
}

Variant TCustomDBDateTimeEditEx::GetVariantValue() { return value_; }

// Looks only at element positions, so "  /  /    " is blank despite its separators. Places past
// the end of the text count as blank.
bool TCustomDBDateTimeEditEx::AllElementsBlank(const std::string& text) const {
  for (const TDateTimeElementEx& el : format_.Elements) {
    if (!el.Present) continue;
    for (size_t i = static_cast<size_t>(el.Pos - 1); i < static_cast<size_t>(el.Pos - 1 + el.Length); ++i) {
      if (i < text.size() && text[i] != ' ') return false;
    }
  }
  return true;
}

// With csPaintCopy the control is being painted for a record other than the one it edits, so the
// text must come from the field and not from value_.
std::string TCustomDBDateTimeEditEx::GetDisplayText() {
  TField* f = Field();
  if (!ControlState().Contains(csPaintCopy) || !f) return TCustomDBEditEx::GetDisplayText();
  if (f->IsNull()) return std::string();
  return IsMasked() ? FormatDateTime(format_.DisplayFormat, f->AsDateTime()) : DateTimeToStr(f->AsDateTime());
}

void TCustomDBDateTimeEditEx::ShowValue() {
  std::string text;
  if (!VarIsNullOrEmpty(value_)) {
    text = IsMasked() ? FormatDateTime(format_.DisplayFormat, value_.AsDateTime()) : DateTimeToStr(value_.AsDateTime());
  }
  // The base version is called by name because this class's override would parse the text back
  // into value_. That loses information: in 2024, 1950 shown as "50" would come back as 2050.
  TCustomDBEditEx::InternalSetText(text);
}

// value_ is set before ShowValue, which formats it. The modified mark is cleared last, so that
// loading data does not count as an edit.
void TCustomDBDateTimeEditEx::DataChanged() {
  TField* f = Field();
  if (f) {
    value_ = f->IsNull() ? Null() : VarFromDateTime(f->AsDateTime());
  } else if (DataLink().DataIndependent()) {
    const Variant& v = DataLink().Value();
    value_ = VarIsNullOrEmpty(v) ? Null() : VarFromDateTime(VarToDateTime(v));
  } else {
    value_ = Null();
  }
  if (f && f->Alignment() != Alignment()) Invalidate();
  ShowValue();
  UpdateBorderActive();
  SetModified(false);
}

// Text set by code is read leniently, with parts out of range clamped, whereas typed text in
// Change is read strictly. Refused text throws before value_ or the shown text changes.
void TCustomDBDateTimeEditEx::InternalSetText(const std::string& value) {
  if (!IsMasked()) {
    value_ = value.empty() ? Null() : VarFromDateTime(StrToDateTime(value));
    TCustomDBEditEx::InternalSetText(value);
    return;
  }
  TDateTimePartsEx parts{};
  const bool read = ReadDateTimePartsEx(value, format_, CurrentYearOf(), parts);
  // A text whose elements are all blank is no value; one with a part that cannot be read (a
  // blank element beside filled ones, or any character other than a digit) is refused.
  if (!read && !AllElementsBlank(value)) throw Exception(::Format(SInvalidDateTime, {value}));
  Variant v;
  ConvertDateTimePartsEx(parts, format_, value_, true, Today(), v);
  value_ = v;
  TCustomDBEditEx::InternalSetText(value);
}

void TCustomDBDateTimeEditEx::InternalSetValue(const Variant& value) {
  value_ = VarIsNullOrEmpty(value) ? Null() : VarFromDateTime(VarToDateTime(value));
  ShowValue();
}

// value_ is merged with the field once more because Change nulls it while text is half typed,
// which drops the parts the format cannot show. The field still has them: a date typed over
// 2024-05-06 14:30 keeps 14:30. A null value clears the field entirely, time of day included.
void TCustomDBDateTimeEditEx::InternalUpdateData() {
  if (!IsMasked()) {
    DataLink().SetText(Text());
    return;
  }
  if (VarIsNullOrEmpty(value_)) {
    DataLink().SetValue(Null());
    return;
  }
  Variant current = Field() ? (Field()->IsNull() ? Null() : VarFromDateTime(Field()->AsDateTime())) : DataLink().Value();
  uint16_t cy = 1899, cm = 12, cd = 30, ch = 0, cn = 0, cs = 0, cms = 0;
  if (!VarIsNullOrEmpty(current)) {
    const TDateTime c = VarToDateTime(current);
    DecodeDate(c, cy, cm, cd);
    DecodeTime(c, ch, cn, cs, cms);
  }
  uint16_t vy = 0, vm = 0, vd = 0, vh = 0, vn = 0, vs = 0, vms = 0;
  DecodeDate(value_.AsDateTime(), vy, vm, vd);
  DecodeTime(value_.AsDateTime(), vh, vn, vs, vms);
  const auto& el = format_.Elements;
  // The parts the format lacks keep the field's (a date format keeps the time of day).
  if (el[dteYear].Present) cy = vy;
  if (el[dteMonth].Present) cm = vm;
  if (el[dteDay].Present) cd = vd;
  if (el[dteHour].Present) ch = vh;
  if (el[dteMinute].Present) cn = vn;
  if (el[dteSecond].Present) cs = vs;
  TDateTime date = 0, time = 0;
  // If the merged parts are no real date, such as month 2 with the field's day 31, the date of
  // value_ is used whole.
  if (!TryEncodeDate(cy, cm, cd, date)) date = std::floor(value_.AsDateTime());
  TryEncodeTime(ch, cn, cs, cms, time);
  DataLink().SetValue(VarFromDateTime(ComposeDateTime(date, time)));
}

void TCustomDBDateTimeEditEx::Change() {
  if (!SettingText()) {
    if (IsMasked()) {
      TDateTimePartsEx parts{};
      // A text half typed is no value: null, as an invalid one is.
      Variant v = Null();
      if (ReadDateTimePartsEx(EditText(), format_, CurrentYearOf(), parts) ||
          std::all_of(parts.begin(), parts.end(), [](int p) { return p == -1; })) {
        // Strict conversion: a completed 31 February gives null here, not the 29th, so the user
        // can go on correcting it.
        ConvertDateTimePartsEx(parts, format_, value_, false, Today(), v);
      }
      value_ = v;
    } else {
      TDateTime d = 0;
      value_ = TryStrToDateTime(Text(), d) ? VarFromDateTime(d) : Null();
    }
  }
  TCustomDBEditEx::Change();
}

void TCustomDBDateTimeEditEx::ValidateEdit() {
  // Showing the value or the base validation may lead back here; the flag turns such a nested call
  // into nothing.
  if (validating_) return;
  TFlagScopeEx scope(validating_);
  TCustomDBEditEx::ValidateEdit();
  if (IsMasked() && Modified()) {
    TDateTimePartsEx parts{};
    Variant v;
    // The result can be ignored because unread parts stay -1 and the strict conversion refuses
    // them. The exception is a fully blank date beside a complete time, which takes its date from
    // value_, or 1899-12-30 if that is null.
    ReadDateTimePartsEx(EditText(), format_, CurrentYearOf(), parts);
    const bool ok = ConvertDateTimePartsEx(parts, format_, value_, false, Today(), v);
    value_ = ok ? v : Null();
    // ShowValue replaces the text, so the mark is put back afterwards; the edit still has to reach
    // the data link.
    const bool wasModified = Modified();
    ShowValue();
    SetModified(wasModified);
    DataLink().Modified();
  }
}

int TCustomDBDateTimeEditEx::CurrentYearOf() {
  uint16_t y = 0, m = 0, d = 0;
  DecodeDate(Today(), y, m, d);
  return y;
}

// --- Stepping ---

int TCustomDBDateTimeEditEx::ElementAt(size_t pos) const {
  // For "DD/MM/YY HH:NN", a caret on the first "/" (offset 2) moves on to the month, while one on
  // the blank before the hour gives -1. So does a caret past the last place, and then nothing is
  // stepped.
  const std::string& t = format_.Template;
  if (pos >= t.size()) return -1;
  if (t[pos] == ' ') {
    // On a separator: the element after it; a blank between elements is no element.
    if (EditText().size() > pos && EditText()[pos] == ' ') return -1;
    while (pos < t.size() && t[pos] == ' ') ++pos;
    if (pos >= t.size()) return -1;
  }
  return ElementOfLetter(t[pos]);
}

void TCustomDBDateTimeEditEx::StepElement(bool up) {
  // Edit() is asked last, so an unmasked or read-only control never tries to start editing the
  // data.
  if (!IsMasked() || ReadOnly() || !DataLink().Edit()) return;
  const int e = ElementAt(static_cast<size_t>(SelStart()));
  if (e < 0) return;
  const TDateTimeElementEx& el = format_.Elements[static_cast<size_t>(e)];
  std::string text = EditText();
  const auto start = static_cast<size_t>(el.Pos - 1);
  const auto len = static_cast<size_t>(el.Length);
  int n = 0;
  for (size_t i = start; i < start + len && i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') n = n * 10 + (text[i] - '0');
    else if (text[i] != ' ') {
      n = 0;
      break;
    }
  }
  static const int kMin[6] = {1, 1, 1, 0, 0, 0};
  static const int kMax[6] = {9999, 12, 31, 23, 59, 59};
  const int lo = kMin[e], hi = kMax[e];
  if (up) {
    // Each element wraps on its own without carrying: month 12 steps up to 1 and the year stays. A
    // blank counts as 0, so a blank day goes up to 1 or down to 31.
    n = n >= hi ? lo : (n < lo ? lo : n + 1);
  } else {
    n = n <= lo ? hi : (n > hi ? hi : n - 1);
  }
  std::string digits = std::to_string(n);
  if (digits.size() < len) digits.insert(0, len - digits.size(), '0');
  // The year's limit is 9999 even with two places, so 99 steps up to 100 and its last two digits,
  // "00", are kept.
  if (digits.size() > len) digits = digits.substr(digits.size() - len);
  if (text.size() < start + len) text.resize(start + len, ' ');
  text.replace(start, len, digits);
  SetEditText(text);
  // Selecting the element puts SelStart back on it, so the next step finds the same one.
  Select(static_cast<int>(start), static_cast<int>(len));
}

void TCustomDBDateTimeEditEx::EditButtonDown(bool topButton, bool& autoRepeat) {
  if (EditButton().Style() == ebsUpDownEx) {
    StepElement(topButton);
    return;
  }
  TCustomDBEditEx::EditButtonDown(topButton, autoRepeat);
}

void TCustomDBDateTimeEditEx::EditButtonMouseMove(TObject* sender, TShiftState shift, int32_t x, int32_t y) {
  TCustomDBEditEx::EditButtonMouseMove(sender, shift, x, y);
  auto* button = dynamic_cast<TEditButtonControlEx*>(sender);
  if (!CalendarShowing() || button != MainButton() || !shift.Contains(ssLeft)) return;
  // Dragged from the pressed button into the calendar: the calendar takes the press there.
  const TPoint p = calendar_->ScreenToClient(button->ClientToScreen({x, y}));
  if (!PtInRect(calendar_->ClientRect(), p)) return;
  // Capture moves before the simulated press, so that the moves and the release of the button
  // still held down go to the calendar.
  calendar_->SetMouseCapture(true);
  calendar_->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(p.X, p.Y));
}

void TCustomDBDateTimeEditEx::KeyDown(uint16_t& key, TShiftState shift) {
  const bool plain = !shift.Contains(ssShift) && !shift.Contains(ssCtrl) && !shift.Contains(ssAlt);
  if (IsMasked() && (key == VK_UP || key == VK_DOWN) && !shift.Contains(ssShift) && !shift.Contains(ssAlt)) {
    // The holder and OnKeyDown see the key first and may cancel the step.
    if (Holder()) Holder()->InplaceEditKeyDown(key, shift);
    // TWinControl is called directly, bypassing the edit's own key handling, which the step
    // replaces. Either handler can set the key to 0 to cancel.
    if (key != 0) TWinControl::KeyDown(key, shift);
    if (key == 0) return;
    StepElement(key == VK_UP);
    key = 0;
    return;
  }
  if (IsMasked() && plain && (key == VK_LEFT || key == VK_RIGHT) && SelLength() > 1) {
    // Collapses a selected element before the key makes its normal move: Left starts from its
    // first character, Right from its last. CharStartAt keeps the caret from landing in the middle
    // of a double-byte character.
    const int start = SelStart();
    const std::string text = EditText();
    size_t last = static_cast<size_t>(start + SelLength() - 1);
    if (last < text.size()) last = mbcs::CharStartAt(text, last);
    Select(key == VK_LEFT ? start : static_cast<int>(last), 0);
  }
  TCustomDBEditEx::KeyDown(key, shift);
}

void TCustomDBDateTimeEditEx::KeyPress(char& key) {
  const TFormatSettings& fs = FormatSettings();
  if (IsMasked() && key != 0 && (key == fs.DateSeparator || key == fs.TimeSeparator)) {
    const std::string text = EditText();
    const auto from = static_cast<size_t>(SelStart());
    // Typing a whole date ("2026/12/10") puts the caret past the separator the mask already
    // stepped over: that separator is the one typed, so the element at the caret is the next
    // one, not the element after the following separator.
    const bool justPassed = SelLength() <= 1 && from > 0 && from <= text.size() && text[from - 1] == key;
    // In "DD/MM/YYYY" with MM selected, "/" must go on to the year. The selection is longer than
    // one character, so the separator before it is not taken as just passed and the search finds
    // the one at offset 5.
    const size_t at = justPassed ? from - 1 : text.find(key, from);
    // With no separator left, typing one wraps round to the first element.
    size_t pos = at == std::string::npos ? 0 : at + 1;
    // The element of the default layout that starts there is selected.
    const std::string& t = format_.Template;
    size_t end = pos;
    while (end < t.size() && t[end] != ' ' && t[end] == t[pos]) ++end;
    Select(static_cast<int>(pos), static_cast<int>(end - pos));
    key = 0;
    return;
  }
  TCustomDBEditEx::KeyPress(key);
}

bool TCustomDBDateTimeEditEx::DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) {
  if (CalendarShowing()) {
    SendWheelEx(*calendar_, wheelDelta);
    return true;
  }
  // The wheel counts as handled even if no step was possible, as in a read-only control.
  if (IsMasked() && wheelDelta != 0) {
    StepElement(wheelDelta > 0);
    return true;
  }
  return TCustomDBEditEx::DoMouseWheel(shift, wheelDelta, mousePos);
}

// --- Calendar ---

void TCustomDBDateTimeEditEx::DropDown() {
  // The handler runs before value_ is read below, so a value it sets is the one the calendar opens
  // on.
  if (OnDropDown) OnDropDown(this);
  CloseMRUList(false);
  if (!calendar_) {
    calendar_ = new TPopupMonthCalendarEx(nullptr);
    calendar_->SetDropDownOwner(this);
  }
  calendar_->SetDate(VarIsNullOrEmpty(value_) ? Today() : std::floor(value_.AsDateTime()));
  calendar_->UpdateSize();
  const TPoint origin = ClientToScreen({0, 0});
  const TPoint p = AlignDropDownWindowEx(Bounds(origin.X, origin.Y, Width(), Height()), *calendar_, taLeftJustify);
  calendar_->SetBounds(p.X, p.Y, calendar_->Width(), calendar_->Height());
  calendar_->SetVisible(true);
  // Set last: CalendarShowing() depends on it, and keys and the wheel are passed to the calendar
  // from then on.
  SetDroppedDown(true);
}

void TCustomDBDateTimeEditEx::CloseUpEx(bool accept) {
  if (!DroppedDown()) return;
  if (calendar_) {
    if (calendar_->MouseCapture()) calendar_->SetMouseCapture(false);
    // Read before hiding, which can itself move the focus. Focus returns to the edit only if the
    // calendar had it; otherwise it would be pulled from the control the user went to.
    const bool hadFocus = calendar_->HandleAllocated() && GetFocus() == calendar_->Handle();
    calendar_->SetVisible(false);
    if (hadFocus && CanFocus()) SetFocus();
  }
  TCustomDBEditEx::CloseUpEx(accept);
  if (accept && calendar_ && !ReadOnly() && DataLink().Edit()) {
    TDateTime v = std::floor(calendar_->Date());
    // The calendar picks only a day, so the time is kept: choosing the 10th over 2024-05-06 14:30
    // gives 2024-05-10 14:30.
    if (!VarIsNullOrEmpty(value_)) {
      const TDateTime old = value_.AsDateTime();
      v = ComposeDateTime(v, old - std::floor(old));
    }
    SetValue(VarFromDateTime(v));
    SelectAll();
  }
  if (OnCloseUp) OnCloseUp(this, accept);
}

void TCustomDBDateTimeEditEx::FilterMRUItem(const std::string& item, bool& accept) {
  // A half-filled mask ends in blanks and separators that no stored item would match, so they are
  // trimmed: "12/  /    " becomes "12" and accepts items starting with it. Empty text accepts
  // every item.
  std::string text = Text();
  const char sep = FormatSettings().DateSeparator;
  while (!text.empty() && (text.back() == ' ' || text.back() == sep)) text.pop_back();
  accept = item.size() >= text.size() && AnsiSameText(std::string_view(item).substr(0, text.size()), text);
}

void TCustomDBDateTimeEditEx::WndProc(TMessage& message) {
  if (CalendarShowing() && (message.Msg == WM_KEYDOWN || message.Msg == WM_SYSKEYDOWN || message.Msg == WM_CHAR)) {
    const auto key = static_cast<uint16_t>(message.WParam);
    if (message.Msg == WM_KEYDOWN) {
      const bool ctrl = GetKeyState(VK_CONTROL) < 0;
      switch (key) {
        case VK_PRIOR: case VK_NEXT: case VK_UP: case VK_DOWN: case VK_LEFT: case VK_RIGHT:
          // Returning here keeps the edit from moving its caret or stepping an element with the
          // same key. Home and End go to the calendar only with Ctrl; alone they still work in the
          // edit.
          calendar_->Perform(WM_KEYDOWN, key, message.LParam);
          return;
        case VK_HOME: case VK_END:
          if (ctrl) {
            calendar_->Perform(WM_KEYDOWN, key, message.LParam);
            return;
          }
          break;
        case VK_RETURN: case VK_ESCAPE:
          CloseUp(key == VK_RETURN);
          DropCharOfKey(key);
          return;
        default: break;
      }
    }
  }
  TCustomDBEditEx::WndProc(message);
}

void TCustomDBDateTimeEditEx::CMWantSpecialKey(TWMKey& message) {
  // A nonzero result claims the key for this control. Otherwise the form's default or cancel
  // button would take Enter or Escape and the calendar would stay open.
  if (CalendarShowing() && (message.CharCode() == VK_RETURN || message.CharCode() == VK_ESCAPE)) {
    message.Result() = 1;
    return;
  }
  TCustomDBEditEx::CMWantSpecialKey(message);
}

void TCustomDBDateTimeEditEx::WMKillFocus(TWMKillFocus& message) {
  // This is null when the focus leaves for another application; it then matches neither the
  // calendar nor a child of it, and the calendar closes.
  const HWND to = message.FocusedWnd();
  if (CalendarShowing() && !(calendar_->HandleAllocated() && (to == calendar_->Handle() || IsChild(calendar_->Handle(), to)))) {
    CloseUp(false);
  }
  TCustomDBEditEx::WMKillFocus(message);
}

void TCustomDBDateTimeEditEx::CMCancelMode(TCMCancelMode& message) {
  TControl* sender = message.Sender();
  // The edit's own button and the calendar's parts must not count as outside, or pressing them
  // would close the calendar before they could react.
  const bool own = sender && (ContainsControl(sender) || (calendar_ && calendar_->ContainsControl(sender)));
  if (CalendarShowing() && !own) CloseUp(false);
  TCustomDBEditEx::CMCancelMode(message);
}

void TCustomDBDateTimeEditEx::CMEnter(TMessage& message) {
  // Done before the inherited handling, so that editing begins with the current layout.
  UpdateFourDigitYearFlag();
  TCustomDBEditEx::CMEnter(message);
}
