// The input-mask language of the mask edit. A mask text has up to three fields separated by
// ';': the mask itself, whether the text keeps the literal characters ('0': it does not;
// anything else, or no field: it does) and the character that shows an empty position
// (default '_'). In the mask:
//
//   L  a letter (A-Z, a-z), required        l  a letter, optional
//   A  a letter or digit, required          a  a letter or digit, optional
//   C  any character, required              c  any character, optional
//   0  a digit, required                    9  a digit, optional
//   #  a digit, '+' or '-', optional
//   >  later characters upper case          <  later characters lower case (<> ends either)
//   !  optional characters that are left empty come first in a field (leading blanks)
//   \  the next character is a literal      _  a blank literal
//   :  the time separator                   /  the date separator (of the format settings)
//   any other character is a literal
//
// One mask position is one byte of the edit text. A double-byte character takes two positions:
// as a literal, two literal positions; as input, two consecutive C or c positions (it is
// refused anywhere else), so a character is never split.
//
// The date and time masks the edits build look like "9999/99/99;1; " and "99:99:99;1; ".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kMaskFieldSeparator = ';';
inline constexpr char kMaskNoSave = '0';
inline constexpr char kDefaultMaskBlank = '_';

enum TMaskCase { mcaNone, mcaUpper, mcaLower };

// One position of a mask.
struct TMaskSlot {
  bool Literal = false;
  char Class = 0;            // input: one of L l A a C c 0 9 #
  TMaskCase Case = mcaNone;  // input: conversion of what is typed
  char Char = 0;             // literal: the byte shown (the two halves of a double-byte literal)

  bool Required() const { return !Literal && (Class == 'L' || Class == 'A' || Class == 'C' || Class == '0'); }
};

class TEditMask {
 public:
  // No mask.
  TEditMask() = default;
  // Parses a mask text (separators from the process-wide format settings).
  explicit TEditMask(std::string_view mask);

  bool Empty() const { return slots_.empty(); }
  size_t Length() const { return slots_.size(); }
  const std::vector<TMaskSlot>& Slots() const { return slots_; }
  bool IsLiteral(size_t pos) const { return pos < slots_.size() && slots_[pos].Literal; }
  bool SaveLiterals() const { return saveLiterals_; }
  char Blank() const { return blank_; }
  bool LeadingBlanks() const { return leadingBlanks_; }

  // The edit text of an empty value: the literals in place, the blank character elsewhere.
  std::string EmptyText() const;
  // Whether a character (one byte, or a double-byte character) may be typed at pos.
  bool Accepts(size_t pos, std::string_view ch) const;
  // The character as position pos keeps it (upper or lower case).
  std::string Convert(size_t pos, std::string_view ch) const;

  // The edit text for a value: with SaveLiterals the value holds the literals (a field that is
  // shorter than its positions ends at its literal and is padded with blanks), else it holds
  // the input characters only. Spaces and characters that do not fit become blanks.
  std::string Apply(std::string_view value) const;
  // The value of an edit text: the input characters with blanks as spaces, and the literals
  // when SaveLiterals.
  std::string Extract(std::string_view editText) const;
  // The first position that makes the edit text incomplete (a required position left blank, or
  // a character its position does not accept); -1 when the text is complete.
  int FirstInvalid(std::string_view editText) const;

  // The first input position at or after pos (Length() when none).
  size_t NextInput(size_t pos) const;
  // The last input position before pos (npos when none).
  size_t PrevInput(size_t pos) const;

 private:
  std::vector<TMaskSlot> slots_;
  bool saveLiterals_ = true;
  char blank_ = kDefaultMaskBlank;
  bool leadingBlanks_ = false;
};

// The value shown through the mask text: the edit text of Apply with the literals in place and
// the blanks as spaces, whether or not the mask keeps literals in its values.
std::string FormatMaskText(std::string_view mask, std::string_view value);
