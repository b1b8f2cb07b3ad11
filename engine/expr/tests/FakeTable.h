// A table with fields and one record, standing in for the cursor in the checker's and the
// evaluator's tests: it resolves column names, fetches column values from its record, answers
// text searches by substring and keeps a last RecordID. Also the parse-and-check helper the
// tests share.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/EvaluationServices.h"
#include "engine/expr/ExpToken.h"
#include "platform/classlib/System.h"

class TFakeTable : public TObject, public TColumnResolver, public TExpressionTable {
 public:
  struct TField {
    std::string Name;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    int32_t Size = 0;  // value size in an expression
    uint8_t Scale = 0;
  };
  struct TValue {
    std::vector<uint8_t> Bytes;
    bool IsNull = true;
  };

  // The standard fields of the tests: Name VARCHAR(20), Qty INTEGER, Small SMALLINT, W WORD,
  // Big LARGEINT, Price FLOAT, Amount DECIMAL(,2), Born DATE, At TIME, Stamp TIMESTAMP,
  // Active BOOLEAN, Memo MEMO, Pic BLOB, Bin BYTES(4), Var VARBYTES, Auto AUTOINC,
  // Cash MONEY, Kana VARCHAR(20); every value NULL.
  TFakeTable();

  void AddField(std::string name, uint8_t type, uint8_t subType, int32_t size, uint8_t scale = 0);

  // Values of the record (a value sets the null flag off).
  void SetNull(std::string_view field);
  void SetString(std::string_view field, std::string_view text);
  void SetWord(std::string_view field, uint16_t v);
  void SetInt32(std::string_view field, int32_t v);
  void SetInt64(std::string_view field, int64_t v);
  void SetDouble(std::string_view field, double v);
  void SetBytes(std::string_view field, const std::vector<uint8_t>& bytes);

  // The column fetch of the evaluator: owner is a TFakeTable, record its Values.
  static void Fetch(TObject* owner, const void* record, TExpToken& node);

  bool ResolveColumn(TExpToken& column) override;
  TObject* AddSourceTable(std::string_view tableName) override;

  int32_t TextSearch(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                     std::string_view words) override;
  int32_t TextOccurs(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                     std::string_view words) override;
  uint32_t GetLastRecordID() override { return LastRecordID; }

  std::vector<TField> Fields;
  std::vector<TValue> Values;        // one per field: the record
  uint32_t LastRecordID = 0;
  int FetchCount = 0;                // calls of Fetch
  bool SqlMode = false;              // AddSourceTable answers a source table
  std::vector<std::string> SourceTableNames;  // what AddSourceTable was asked for
  std::map<std::string, TFakeTable*> SourceTables;  // answered by AddSourceTable in SQL mode

 private:
  size_t IndexOf(std::string_view field) const;
};

inline constexpr uint32_t kAllParseFlags = 1 | 2 | 4 | 8 | 16;

// Parses text (every clause flag) and checks it as a filter of the table (10051, "Orders",
// "filter expression", both flags on unless told otherwise). The caller owns the tree.
TExpTreePtr ParseAndCheck(std::string_view text, TFakeTable* table, bool allowUnknown = true,
                          bool rewriteBooleans = true);
// The detail text of the error that ParseAndCheck raises (the test fails when it raises none).
std::string CheckError(std::string_view text, TFakeTable* table, bool allowUnknown = true);

// A result node as text: NULL, 'text', 5 (32-bit and 16-bit), 5L (64-bit), 2.5f (float, 17
// significant digits at most), true or false, bcd:1.50, date:2004-01-01, time:10:00,
// ts:2004-01-01 10:00, or type<n> for anything else.
std::string ValueText(const TExpToken& node);
// text checked as a filter of the table and evaluated against its record (prepared first when
// asked), as ValueText.
std::string EvalText(std::string_view text, TFakeTable& table, bool prepared = false);
