// Filter expressions of the in-memory data set: what they select, their errors, and text
// scanned a whole code page 932 character at a time.
#include "platform/dataset/MemFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/MemDataSet.h"
#include "platform/dataset/tests/DataSetTestSupport.h"

namespace {

// ID, NAME, LIVE, NOTE (null on even IDs), "A]B" (a name with a double-byte character whose
// trail byte is ']') ...
const std::string kDoubleByteName = "A\x81\x5D" "B";  // "A‐B": 0x815D ends in ']'

// The expected id lists in the tests below are worked out from these six rows, so changing a value
// or the row order means recomputing them.
std::unique_ptr<TMemDataSet> MakeRows() {
  auto ds = std::make_unique<TMemDataSet>(nullptr);
  ds->SetName("Rows");
  ds->FieldDefs()->Add("ID", ftInteger);
  ds->FieldDefs()->Add("NAME", ftString, 20);
  ds->FieldDefs()->Add("LIVE", ftBoolean);
  ds->FieldDefs()->Add("NOTE", ftString, 20);
  ds->FieldDefs()->Add(kDoubleByteName, ftInteger);
  // CreateDataSet leaves the set open, so the rows can be appended without a separate Open call.
  ds->CreateDataSet();
  const char* names[] = {"apple", "Apricot", "banana", "O'Hara", "\x8E\x52\x93\x63", "cherry"};  // 山田
  for (int i = 1; i <= 6; ++i) {
    // LIVE is false where the ID divides by 3, so for 3 and 6; the last field runs from 100 to
    // 600, which is why a test for at least 500 selects 5 and 6.
    ds->AppendRecord({Variant(i), Variant(names[i - 1]), Variant(i % 3 != 0), i % 2 == 0 ? Null() : Variant("odd"),
                      Variant(i * 100)});
  }
  return ds;
}

// Replaces options and text on every call, so a case without options does not inherit those of the
// case before. If the new text is refused, the exception leaves before SetFiltered(true) and the
// set stays unfiltered.
std::vector<int> Select(TMemDataSet& ds, const std::string& filter, TFilterOptions options = {}) {
  ds.SetFiltered(false);
  ds.SetFilterOptions(options);
  ds.SetFilterText(filter);
  ds.SetFiltered(true);
  return AllIds(ds);
}

// Catches only database errors; another exception type escapes and fails the test. The fixed text
// for success lets one string comparison cover both outcomes.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.Message;
  }
  return "(no error)";
}

TEST(MemFilter, SelectsByComparisonsAndConnectives) {
  auto ds = MakeRows();
  struct Case {
    std::string filter;
    TFilterOptions options;
    std::vector<int> ids;
  };
  // Null makes a comparison neither true nor false: NOTE = 'odd' is unknown on rows 2, 4 and 6,
  // and NOT keeps it unknown, so negating it selects no row at all. A trailing * matches by prefix
  // unless foNoPartialCompare is set, when it is an ordinary character.
  const std::vector<Case> cases = {
      {"ID = 3", {}, {3}},
      {"ID <> 3", {}, {1, 2, 4, 5, 6}},
      {"ID >= 5 OR ID < 2", {}, {1, 5, 6}},
      {"(ID > 1) and (ID <= 3)", {}, {2, 3}},
      {"not (ID > 1 and ID <= 3)", {}, {1, 4, 5, 6}},
      {"LIVE = True", {}, {1, 2, 4, 5}},
      {"LIVE", {}, {1, 2, 4, 5}},
      {"NOT LIVE", {}, {3, 6}},
      {"(LIVE = True) and (ID > 3)", {}, {4, 5}},
      {"NAME = 'apple'", {}, {1}},
      {"NAME = 'APPLE'", {}, {}},
      {"NAME = 'APPLE'", {foCaseInsensitive}, {1}},
      {"NAME = 'ap*'", {}, {1}},
      {"NAME = 'ap*'", {foCaseInsensitive}, {1, 2}},
      {"NAME = 'ap*'", {foNoPartialCompare}, {}},
      {"NAME <> 'ap*'", {}, {2, 3, 4, 5, 6}},
      {"NAME = 'O''Hara'", {}, {4}},
      {"NAME > 'b'", {}, {3, 5, 6}},
      {"NAME = '\x8E\x52\x93\x63'", {}, {5}},
      {"NOTE IS NULL", {}, {2, 4, 6}},
      {"NOTE IS NOT NULL", {}, {1, 3, 5}},
      {"NOTE = 'odd' OR ID = 2", {}, {1, 2, 3, 5}},
      {"NOTE <> 'odd'", {}, {}},  // a comparison with null is never true
      {"NOT (NOTE = 'odd')", {}, {}},
      {"[" + kDoubleByteName + "] >= 500", {}, {5, 6}},
      {"\"" + kDoubleByteName + "\" = 100", {}, {1}},
      {kDoubleByteName + " < 300", {}, {1, 2}},
      {"ID = 2.0", {}, {2}},
      {"ID > -1 AND ID < 1.5E0", {}, {1}},
      {"ID = NULL", {}, {}},
      {"  ", {}, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Select(*ds, c.filter, c.options), c.ids) << c.filter;
  }
}

TEST(MemFilter, ReportsWhereTheTextIsWrong) {
  struct Case {
    std::string filter;
    std::string error;
  };
  // Positions count from 1. Text that ends too early is reported one past its end, so the four
  // characters of "ID =" give 5, while an unterminated literal or bracket is reported where it
  // opens.
  const std::vector<Case> cases = {
      {"ID =", "Error in filter expression at position 5"},
      {"ID = 1 AND", "Error in filter expression at position 11"},
      {"(ID = 1", "Error in filter expression at position 8"},
      {"ID = 1)", "Error in filter expression at position 7"},
      {"ID == 1", "Error in filter expression at position 5"},
      {"ID IS 1", "Error in filter expression at position 7"},
      {"AND = 1", "Error in filter expression at position 1"},
      {"NAME = 'abc", "Unterminated text in filter expression at position 8"},
      {"[NAME = 1", "Unterminated text in filter expression at position 1"},
      {"NAME = 'x\x82'", "Unterminated text in filter expression at position 8"},  // the quote is a trail byte
      {std::string(70, '(') + "ID = 1" + std::string(70, ')'), "The filter expression is nested too deeply"},
  };
  for (const Case& c : cases) {
    // Constructing the filter only parses it; no data set is involved, so field names and value
    // types play no part in these errors.
    EXPECT_EQ(ErrorOf([&] { TMemFilter filter(c.filter); }), c.error) << c.filter;
  }
  // The limit also covers a flat chain without parentheses: 600 ORs are refused and the 200 below
  // are accepted, so it lies somewhere between.
  std::string chain = "ID = 1";
  for (int i = 0; i < 600; ++i) chain += " OR ID = 1";
  EXPECT_EQ(ErrorOf([&] { TMemFilter filter(chain); }), "The filter expression is nested too deeply");
  std::string fits = "ID = 1";
  for (int i = 0; i < 200; ++i) fits += " OR ID = 1";  // 803 operators and operands
  EXPECT_EQ(ErrorOf([&] { TMemFilter filter(fits); }), "(no error)");
}

TEST(MemFilter, RefusesValuesThatDoNotCompareAndKeepsTheOldFilter) {
  auto ds = MakeRows();
  EXPECT_EQ(Select(*ds, "ID < 3"), (std::vector<int>{1, 2}));
  // The trailing space counts, which moves the reported position to 6.
  EXPECT_EQ(ErrorOf([&] { ds->SetFilterText("ID = "); }), "Error in filter expression at position 6");
  EXPECT_EQ(ds->Filter(), "ID < 3");  // a text that does not parse is not taken
  // The old filter is not just still stored, it is still applied.
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{1, 2}));
  EXPECT_EQ(ErrorOf([&] { Select(*ds, "NAME > 5"); }), "Rows: Type mismatch in filter expression for field 'NAME'");
  // A field standing alone must be boolean: LIVE is accepted that way in the selection cases, the
  // integer ID is not.
  EXPECT_EQ(ErrorOf([&] { Select(*ds, "ID"); }), "Rows: Type mismatch in filter expression for field 'ID'");
  EXPECT_EQ(ErrorOf([&] { Select(*ds, "NOPE = 1"); }),
            "Rows: \x8D\x80\x96\xDA 'NOPE' \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1");
}

}  // namespace
