/*
 * Pins down how TStringList edits, searches, sorts, splits and joins text, and reports changes.
 * Most tests run a few calls and then compare the whole content, flattened by Items, with a
 * literal vector, so a wrong order fails as surely as a missing string. Two local subclasses, one
 * replacing the comparison and one replacing Find and Sort, show that the base class reaches its
 * overrides through virtual calls. Each test builds its own lists, so the tests can run in any
 * order.
 */
#include "platform/classlib/StringList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/classlib/AnsiStrings.h"

namespace {

// Reads through the TStrings interface by index, so it works for any descendant. Attached objects
// are not copied and need their own checks.
std::vector<std::string> Items(const TStrings& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

using V = std::vector<std::string>;

TEST(StringList, EditsKeepStringsAndObjectsTogether) {
  // These live on the stack and the list gets only their addresses, so the test relies on the list
  // never deleting its objects.
  TObject a, b;
  TStringList list;
  EXPECT_EQ(list.Add("one"), 0);
  EXPECT_EQ(list.AddObject("two", &a), 1);
  list.Insert(0, "zero");
  // Index 3 equals Count here: inserting right behind the last entry is allowed.
  list.InsertObject(3, "three", &b);
  EXPECT_EQ(Items(list), (V{"zero", "one", "two", "three"}));
  EXPECT_EQ(list.Objects(2), &a);
  EXPECT_EQ(list.Objects(3), &b);
  list.Put(2, "TWO");  // the object stays
  EXPECT_EQ(list.Strings(2), "TWO");
  EXPECT_EQ(list.Objects(2), &a);
  list.Exchange(0, 3);
  EXPECT_EQ(Items(list), (V{"three", "one", "TWO", "zero"}));
  EXPECT_EQ(list.Objects(0), &b);
  // The target index counts in the finished list: "three" leaves slot 0, the others move up one,
  // and it lands at 3 with its object.
  list.Move(0, 3);
  EXPECT_EQ(Items(list), (V{"one", "TWO", "zero", "three"}));
  EXPECT_EQ(list.Objects(3), &b);
  EXPECT_EQ(list.IndexOfObject(&a), 1);
  list.Delete(1);
  EXPECT_EQ(Items(list), (V{"one", "zero", "three"}));
  EXPECT_EQ(list.IndexOfObject(&a), -1);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(StringList, BadIndexesRaise) {
  TStringList list;
  list.Add("a");
  // Caught by hand because EXPECT_THROW checks the type only, and here the message with the bad
  // index matters too.
  try {
    list.Get(1);
    FAIL();
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message, "List index out of bounds (1)");
  }
  EXPECT_THROW(list.Get(-1), EStringListError);
  EXPECT_THROW(list.Delete(1), EStringListError);
  // With one entry, Insert accepts 0 and 1, so 2 is the first index too high. Get, Delete and Put
  // already fail at 1.
  EXPECT_THROW(list.Insert(2, "x"), EStringListError);
  EXPECT_THROW(list.Insert(-1, "x"), EStringListError);
  EXPECT_THROW(list.Put(1, "x"), EStringListError);
  EXPECT_THROW(list.PutObject(1, nullptr), EStringListError);
  EXPECT_THROW(list.Exchange(0, 1), EStringListError);
  // None of the refused calls may leave a partial change behind.
  EXPECT_EQ(Items(list), (V{"a"}));
}

TEST(StringList, IndexOfIgnoresCaseUnlessCaseSensitive) {
  TStringList list;
  list.Add("Apple");
  list.Add("banana");
  EXPECT_EQ(list.IndexOf("APPLE"), 0);
  EXPECT_EQ(list.IndexOf("cherry"), -1);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("APPLE"), -1);
  EXPECT_EQ(list.IndexOf("Apple"), 0);
}

TEST(StringList, SortedListsInsertInOrderAndHandleDuplicates) {
  struct Case {
    TDuplicates mode;
    V expected;
  } cases[] = {
      {dupIgnore, {"a", "B", "c"}},
      {dupAccept, {"a", "b", "B", "c"}},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetSorted(true);
    list.Duplicates = c.mode;
    list.Add("c");
    list.Add("a");
    list.Add("B");
    // "b" equals the held "B" because case is ignored. dupIgnore keeps "B" and returns its index
    // 1; dupAccept puts "b" at 1 and pushes "B" to 2.
    int index = list.Add("b");
    EXPECT_EQ(Items(list), c.expected);
    EXPECT_EQ(index, 1);  // ignored: the one held; accepted: before the equal one found
  }
  TStringList list;
  list.SetSorted(true);
  list.Duplicates = dupError;
  list.Add("x");
  EXPECT_THROW(list.Add("X"), EStringListError);
  // "y" is no duplicate; the call is refused because a position chosen by the caller could break
  // the sorted order. Put is refused for the same reason.
  EXPECT_THROW(list.Insert(0, "y"), EStringListError);
  EXPECT_THROW(list.Put(0, "y"), EStringListError);
  EXPECT_EQ(Items(list), (V{"x"}));
}

TEST(StringList, FindGivesPositionOrInsertionPoint) {
  TStringList list;
  list.SetSorted(true);
  list.Duplicates = dupAccept;
  for (const char* s : {"b", "d", "d", "d", "f"}) list.Add(s);
  // Starts at a value Find does not return here, so a call that forgot to set the index would
  // show.
  int index = -1;
  EXPECT_TRUE(list.Find("D", index));
  EXPECT_EQ(index, 1);  // dupAccept: the first equal entry
  EXPECT_FALSE(list.Find("a", index));
  EXPECT_EQ(index, 0);
  // "e" belongs after the last "d" at 3 and before "f" at 4, so the insertion point is 4 although
  // nothing matches.
  EXPECT_FALSE(list.Find("e", index));
  EXPECT_EQ(index, 4);
  EXPECT_FALSE(list.Find("z", index));
  EXPECT_EQ(index, 5);
  TStringList empty;
  EXPECT_FALSE(empty.Find("a", index));
  EXPECT_EQ(index, 0);
}

TEST(StringList, SortingFollowsCaseSensitivity) {
  TStringList list;
  for (const char* s : {"b", "B", "a", "_", "A"}) list.Add(s);
  // Case-sensitive order follows the byte values: A (0x41), B (0x42), _ (0x5F), a (0x61), b
  // (0x62).
  list.SetCaseSensitive(true);
  list.SetSorted(true);
  EXPECT_EQ(Items(list), (V{"A", "B", "_", "a", "b"}));
  list.SetCaseSensitive(false);  // re-sorted: case folded to upper
  // Folding to upper case puts the letters at 0x41 and 0x42, below the underscore at 0x5F; folding
  // to lower case would put the underscore first. Which of "a" and "A" leads is left open, hence
  // the caseless checks.
  V folded = Items(list);
  EXPECT_EQ(AnsiCompareText(folded[0], "a"), 0);
  EXPECT_EQ(AnsiCompareText(folded[1], "a"), 0);
  EXPECT_EQ(AnsiCompareText(folded[2], "b"), 0);
  EXPECT_EQ(AnsiCompareText(folded[3], "b"), 0);
  EXPECT_EQ(folded[4], "_");
}

TEST(StringList, SortHandlesLargeListsAndContradictoryComparisons) {
  // The fixed seed makes each run produce the same strings.
  std::mt19937 rng(7);
  TStringList list;
  V expected;
  for (int i = 0; i < 5000; ++i) {
    // 5000 draws from 1000 values guarantee many duplicates. Being digits only, the strings have
    // no case, so the list's order agrees with std::sort's byte order ("10" before "9").
    std::string s = std::to_string(rng() % 1000);
    list.Add(s);
    expected.push_back(s);
  }
  list.Sort();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Items(list), expected);
  list.Sort();  // already sorted input
  EXPECT_EQ(Items(list), expected);

  // A comparison that contradicts itself leaves the strings permuted, never lost.
  list.CustomSort([&](TStringList*, int, int) { return static_cast<int>(rng() % 3) - 1; });
  V after = Items(list);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, expected);
  // Constant answers are the extreme case: a scan that waits for the comparison to change its mind
  // would run off one end of the list.
  list.CustomSort([](TStringList*, int, int) { return -1; });
  list.CustomSort([](TStringList*, int, int) { return 1; });
  EXPECT_EQ(list.Count(), 5000);
}

TEST(StringList, CustomSortComparesByIndex) {
  TStringList list;
  for (const char* s : {"ccc", "a", "bb"}) list.Add(s);
  // The callback gets positions, not strings, so it reads the list in whatever state the sort has
  // reached. Subtracting i's length from j's puts the longest first.
  list.CustomSort([](TStringList* l, int i, int j) {
    return static_cast<int>(l->Get(j).size()) - static_cast<int>(l->Get(i).size());
  });
  EXPECT_EQ(Items(list), (V{"ccc", "bb", "a"}));
}

// A descendant that orders by its own comparison, as a locale-aware list does.
class TReverseList : public TStringList {
 protected:
  // Negating the inherited result reverses the order but still gives 0 for equal strings, so
  // lookups keep ignoring case.
  int CompareStrings(std::string_view a, std::string_view b) const override {
    return -TStringList::CompareStrings(a, b);
  }
};

TEST(StringList, DescendantComparisonDrivesSortFindAndIndexOf) {
  TReverseList list;
  for (const char* s : {"a", "c", "b"}) list.Add(s);
  // Switching the flag on sorts the entries already held; the later Add then has to find its place
  // by the same reversed order.
  list.SetSorted(true);
  EXPECT_EQ(Items(list), (V{"c", "b", "a"}));
  list.Add("d");
  EXPECT_EQ(Items(list), (V{"d", "c", "b", "a"}));
  EXPECT_EQ(list.IndexOf("B"), 2);
}

// A descendant that replaces Find and Sort, as the locale string list does.
class TLengthList : public TStringList {
 public:
  int sorts = 0;
  // Walks to the first entry at least as long as s, so the index is also the insertion point when
  // nothing matches. It needs the list ordered by length.
  bool Find(const std::string& s, int& index) const override {
    index = 0;
    while (index < Count() && Get(index).size() < s.size()) ++index;
    return index < Count() && Get(index).size() == s.size();
  }
  void Sort() override {
    ++sorts;
    CustomSort([](TStringList* l, int i, int j) {
      return static_cast<int>(l->Get(i).size()) - static_cast<int>(l->Get(j).size());
    });
  }
};

TEST(StringList, SortedFlagUsesTheVirtualSortAndFind) {
  TLengthList list;
  for (const char* s : {"ccc", "a", "bb"}) list.Add(s);
  list.SetSorted(true);
  // Turning the flag on must go through the override, and only once.
  EXPECT_EQ(list.sorts, 1);
  EXPECT_EQ(Items(list), (V{"a", "bb", "ccc"}));
  list.Add("zz");  // dupIgnore: same length is "equal" for this list
  list.Add("dddd");
  EXPECT_EQ(Items(list), (V{"a", "bb", "ccc", "dddd"}));
  // "xyz" is not in the list. The result 2 is the slot of "ccc", also three long, which shows that
  // a sorted list's IndexOf relies on the overridden Find.
  EXPECT_EQ(list.IndexOf("xyz"), 2);
}

TEST(StringList, TextJoinsWithCrLfAndSplitsAnyLineEnd) {
  TStringList list;
  // CR LF counts as one line end, and a lone LF or CR as one each. The two CR LF pairs after "d"
  // therefore enclose one empty line.
  list.SetText("a\r\nb\nc\rd\r\n\r\ne");
  EXPECT_EQ(Items(list), (V{"a", "b", "c", "d", "", "e"}));
  // Each line gets a CR LF, the last one included, so "e" gains an ending the input did not have.
  EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n");
  // A line end closes a line and does not open another, so this is one entry and not "x" plus an
  // empty one.
  list.SetText("x\r\n");
  EXPECT_EQ(Items(list), (V{"x"}));
  list.SetText("");
  EXPECT_EQ(list.Count(), 0);
  list.SetText("\r\r\n\n");  // CR, CR LF, LF: three empty lines
  EXPECT_EQ(Items(list), (V{"", "", ""}));
  // The explicit length 5 carries the bytes a, NUL, b, LF, c; built from the bare literal, the
  // string would stop after "a".
  list.SetText(std::string("a\0b\nc", 5));  // nothing is lost at a NUL
  EXPECT_EQ(list[0], std::string("a\0b", 3));
}

TEST(StringList, CommaTextQuotesWhatNeedsIt) {
  TStringList list;
  for (const char* s : {"plain", "two words", "com,ma", "quo\"te", "", "\x95\x5C"}) list.Add(s);
  // A blank, a comma or a quote inside an item forces quotes, and an inner quote is doubled. Among
  // several items an empty one needs no quotes, as the commas already mark its place.
  EXPECT_EQ(list.CommaText(), "plain,\"two words\",\"com,ma\",\"quo\"\"te\",,\x95\x5C");
  TStringList back;
  back.SetCommaText(list.CommaText());
  EXPECT_EQ(Items(back), Items(list));

  // Outside quotes blanks are skipped around items and also separate them, so "b c" gives two. A
  // closing quote ends its item, so x starts a new one, and the trailing comma adds an empty item.
  back.SetCommaText("  a , b c,\"d e\"x,");
  EXPECT_EQ(Items(back), (V{"a", "b", "c", "d e", "x", ""}));
  TStringList one;
  one.Add("");
  // A lone empty item is quoted, since an empty text could not be told from an empty list.
  EXPECT_EQ(one.CommaText(), "\"\"");
  back.SetCommaText("\"\"");
  EXPECT_EQ(Items(back), (V{""}));
  back.SetCommaText("\"unterminated");
  EXPECT_EQ(Items(back), (V{"unterminated"}));
}

TEST(StringList, DelimitedTextUsesItsSettings) {
  TStringList list;
  list.Delimiter = '\\';  // also the trail byte of "\x95\x5C", which must not split
  list.QuoteChar = '\'';
  // The backslash inside the quotes belongs to the item, so three items come out and not four.
  list.SetDelimitedText("a\\'b\\c'\\\x95\x5C");
  EXPECT_EQ(Items(list), (V{"a", "b\\c", "\x95\x5C"}));
  EXPECT_EQ(list.DelimitedText(), "a\\'b\\c'\\\x95\x5C");
  // In strict mode only the delimiter splits, and blanks stay part of the item.
  list.StrictDelimiter = true;
  list.Delimiter = ';';
  list.SetDelimitedText(" a b ;c");
  EXPECT_EQ(Items(list), (V{" a b ", "c"}));
  EXPECT_EQ(list.CommaText(), "\" a b \",c");  // CommaText ignores the settings
}

TEST(StringList, NamesAndValues) {
  TStringList list;
  list.SetText("Server=host\nPort=12005\nflag\nEmpty=");
  EXPECT_EQ(list.Names(0), "Server");
  // A line without '=' has no name, so IndexOfName below cannot find "flag" either.
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.Values("port"), "12005");
  // An empty value and a missing name both read as ""; IndexOfName can tell them apart.
  EXPECT_EQ(list.Values("Empty"), "");
  EXPECT_EQ(list.Values("missing"), "");
  EXPECT_EQ(list.ValueFromIndex(1), "12005");
  EXPECT_EQ(list.IndexOfName("SERVER"), 0);
  EXPECT_EQ(list.IndexOfName("flag"), -1);
  list.SetValue("Port", "1");
  // The first '=' ends the name, so the value may hold further ones and reads back as "a=b".
  list.SetValue("New", "a=b");
  EXPECT_EQ(Items(list), (V{"Server=host", "Port=1", "flag", "Empty=", "New=a=b"}));
  EXPECT_EQ(list.Values("New"), "a=b");
  // Setting an empty value removes the line. "Empty=" stays because it came in through SetText.
  list.SetValue("server", "");
  EXPECT_EQ(Items(list), (V{"Port=1", "flag", "Empty=", "New=a=b"}));
}

TEST(StringList, ChangeEventsFireAroundEachChangeOrRun) {
  TStringList list;
  std::string log;
  list.OnChanging = [&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    log += '<';
  };
  list.OnChange = [&](TObject*) { log += '>'; };
  list.Add("a");
  list.Delete(0);
  EXPECT_EQ(log, "<><>");
  log.clear();
  // Runs nest: the outermost BeginUpdate fires OnChanging and its matching EndUpdate fires
  // OnChange, while the inner pair and the Adds stay silent.
  list.BeginUpdate();
  list.Add("b");
  list.BeginUpdate();
  list.Add("c");
  list.EndUpdate();
  list.Add("d");
  EXPECT_EQ(log, "<");
  list.EndUpdate();
  EXPECT_EQ(log, "<>");
  log.clear();
  list.SetText("x\ny\nz");  // one run
  EXPECT_EQ(log, "<>");
  log.clear();
  list.Clear();
  list.Clear();  // nothing to clear: no change
  EXPECT_EQ(log, "<>");
}

TEST(StringList, UpdateRunEndsWhenAChangeRaises) {
  TStringList list;
  list.SetSorted(true);
  list.Duplicates = dupError;
  int changes = 0;
  list.OnChange = [&](TObject*) { ++changes; };
  // The second "a" raises halfway through the run. The run must still be closed, or the update
  // count would stay above 0 and later changes would go unreported. The first "a" remains.
  EXPECT_THROW(list.SetText("a\na"), EStringListError);
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Items(list), (V{"a"}));
}

TEST(StringList, AssignAndAddStrings) {
  TObject o;
  TStringList a, b;
  a.AddObject("x", &o);
  a.Add("y");
  b.Add("old");
  b.Assign(a);
  EXPECT_TRUE(b.Equals(a));
  EXPECT_EQ(b.Objects(0), &o);
  // Source and target are the same list, so the count must be taken before adding; a loop up to
  // the live count would never end.
  b.AddStrings(b);  // doubles once
  EXPECT_EQ(Items(b), (V{"x", "y", "x", "y"}));
  // Assigning a list to itself must not clear it first, as that would wipe the source.
  b.Assign(b);
  EXPECT_EQ(b.Count(), 4);
  EXPECT_FALSE(b.Equals(a));
}

}  // namespace
