// The date-time edit: TCustomDBDateTimeEditEx (published as TDBDateTimeEditEx), a data-aware
// edit (DBCtrlsEx.h) that edits a date, a time or both through a fixed-layout mask built from
// an edit format, holds its value as a Variant (null or a date-time), steps the element under
// the caret with Up and Down, the wheel or an up-down main button, and drops a month calendar
// under itself.
//
// An edit format is made of elements (a run of one of the letters Y, M, D, H, N, S: year 2 or
// 4 letters, the others 2) and literals; "/" stands for the date separator and ":" for the
// time separator, a backslash makes the next character a literal. From it come the mask (a "9"
// per element letter, literals copied), the display format (literals quoted) and the element
// template (literals blanked) that stepping reads.
//
// Messages besides the edit's: key-down messages while the calendar is open (paging and
// arrows to the calendar, Enter and Escape close it), CM_WANTSPECIALKEY (Enter and Escape
// while open), WM_KILLFOCUS (closes it unless the calendar takes the focus), CM_CANCELMODE
// from another control (closes it).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "controls/DBCtrlsEx.h"
#include "platform/classlib/DateTime.h"

enum TDateTimeKindEx { dtkDateEx, dtkTimeEx, dtkDateTimeEx, dtkCustomEx };

// Elements, in the order of the element layout.
enum TDateTimeElementKindEx { dteYear, dteMonth, dteDay, dteHour, dteMinute, dteSecond };

struct TDateTimeElementEx {
  int32_t Pos = -1;     // 1-based position in the edit text, -1 when absent
  int32_t Length = -1;  // -1 when absent
  bool Present = false;
};

// What an edit format gives.
struct TDateTimeFormatEx {
  std::array<TDateTimeElementEx, 6> Elements;
  std::string Mask;           // the edit mask, ending in ";1; "
  std::string DisplayFormat;  // for FormatDateTime
  std::string Template;       // element letters (upper case) in place, literals as blanks
};

// Parses an edit format; raises Exception with the format error texts.
TDateTimeFormatEx ParseEditFormatEx(const std::string& format);
// The default edit format of a kind (the date order from the short date format).
std::string DefaultEditFormatEx(TDateTimeKindEx kind, const std::string& shortDateFormat, bool fourDigitYear);
// Whether a short date format has a four-digit year ("YYY" in any case).
bool FourDigitYearFormatEx(const std::string& shortDateFormat);

// The numbers of the elements in a text (-1: absent, blank or not a number); two-digit years
// expanded against the current year. False when a present element is -1.
using TDateTimePartsEx = std::array<int, 6>;
bool ReadDateTimePartsEx(const std::string& text, const TDateTimeFormatEx& format, int currentYear, TDateTimePartsEx& parts);
// A two-digit year moved into the hundred years that start 60 years before the current one.
int ExpandTwoDigitYearEx(int year, int currentYear);
// The parts as a value over the previous one (null: none); correct fills in and clamps what
// it can. False (and a null value) when they are not a date-time.
bool ConvertDateTimePartsEx(TDateTimePartsEx parts, const TDateTimeFormatEx& format, const Variant& previous, bool correct,
                            TDateTime today, Variant& value);

using TCloseUpEventEx = std::function<void(TObject* Sender, bool Accept)>;

class TCustomDBDateTimeEditEx : public TCustomDBEditEx {
 public:
  explicit TCustomDBDateTimeEditEx(TComponent* owner);
  ~TCustomDBDateTimeEditEx() override;

  TDateTimeKindEx Kind() const { return kind_; }
  // Rebuilds the format and shows the value again.
  void SetKind(TDateTimeKindEx value);
  const std::string& EditFormat() const { return editFormat_; }
  // Makes the kind custom.
  void SetEditFormat(const std::string& value);
  const TDateTimeFormatEx& Format() const { return format_; }
  const std::string& DisplayFormat() const { return format_.DisplayFormat; }
  // The drop-down calendar (nullptr before the first drop-down).
  TPopupMonthCalendarEx* Calendar() const { return calendar_; }
  bool CalendarShowing() const { return DroppedDown() && calendar_; }

  TNotifyEvent OnDropDown;
  TCloseUpEventEx OnCloseUp;

  void WndProc(TMessage& message) override;

 protected:
  TEditButtonEx* CreateEditButton() override;
  // The two operations the date-time edit adds.
  virtual void UpdateFourDigitYearFlag();
  virtual void BuildFormat();
  // Today (the screen's day).
  virtual TDateTime Today();

  Variant GetVariantValue() override;
  std::string GetDisplayText() override;
  void DataChanged() override;
  void InternalSetText(const std::string& value) override;
  void InternalSetValue(const Variant& value) override;
  void InternalUpdateData() override;
  void EditButtonDown(bool topButton, bool& autoRepeat) override;
  void EditButtonMouseMove(TObject* sender, TShiftState shift, int32_t x, int32_t y) override;
  void DropDown() override;
  void CloseUpEx(bool accept) override;
  void FilterMRUItem(const std::string& item, bool& accept) override;
  void ValidateEdit() override;
  void Change() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& key) override;
  bool DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) override;
  void CMEnter(TMessage& message) override;
  void CMWantSpecialKey(TWMKey& message) override;
  void WMKillFocus(TWMKillFocus& message) override;
  void CMCancelMode(TCMCancelMode& message) override;

  // Steps the element under the caret (up: +1).
  void StepElement(bool up);
  // Shows a value formatted (empty for null) without reading it back.
  void ShowValue();

 private:
  int ElementAt(size_t pos) const;
  // Whether every element of the format stands on blanks only in text.
  bool AllElementsBlank(const std::string& text) const;
  // The year of Today().
  int CurrentYearOf();

  Variant value_ = Null();
  TDateTimeKindEx kind_ = dtkDateEx;
  std::string editFormat_;
  TDateTimeFormatEx format_;
  bool fourDigitYear_ = false;
  TPopupMonthCalendarEx* calendar_ = nullptr;  // owned; made on the first drop-down
  bool validating_ = false;                    // inside ValidateEdit
};

// The published properties of the date-time edit with their storing rules, for form streams.
void RegisterDBDateTimeEditExClasses();

class TDBDateTimeEditEx : public TCustomDBDateTimeEditEx {
 public:
  explicit TDBDateTimeEditEx(TComponent* owner) : TCustomDBDateTimeEditEx(owner) {}
};
