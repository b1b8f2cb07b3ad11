// TDataLocale: one locale that tables may be created with, and its sort table (the 256
// character codes in the locale's collation order).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

class TDataEngine;

class TDataLocale {
 public:
  TDataLocale(TDataEngine* engine, uint32_t id, std::string name, std::string abbreviation)
      : Engine(engine), LocaleID(id), Name(std::move(name)), Abbreviation(std::move(abbreviation)) {}

  // Builds the table on first use, then copies it out: entry i is the character of rank i.
  // Cursors of several threads may ask at once; the table is built by one of them only.
  void GetSortTable(uint8_t table[256]);

  TDataEngine* const Engine;  // owning engine
  const uint32_t LocaleID;
  const std::string Name;          // at most 255 bytes
  const std::string Abbreviation;  // at most 255 bytes

 private:
  std::array<uint8_t, 256> SortTable{};
  std::once_flag Built;
};
