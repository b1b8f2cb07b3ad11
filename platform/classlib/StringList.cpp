/*
 * Implements string lists in two layers: TStrings builds searching, name=value access, text
 * conversion and bulk changes on a few virtual methods, and TStringList supplies those over a
 * vector of string and object pairs. In TStringList a change runs between Changing and Changed,
 * which call the event handlers only outside an update; BeginUpdate and EndUpdate nest, so a bulk
 * change is announced once. When the list is sorted, Find locates entries and insertion points by
 * binary search, which relies on the order matching CompareStrings. Adding therefore chooses the
 * position itself, while inserting at a given index is refused.
 */
#include "platform/classlib/StringList.h"

#include <utility>

#include "platform/classlib/AnsiStrings.h"
#include "platform/text/Cp932.h"

namespace {

const char kListIndexError[] = "List index out of bounds (%d)";
const char kSortedListError[] = "Operation not allowed on sorted list";
const char kDuplicateString[] = "String list does not allow duplicates";

// BeginUpdate ... EndUpdate that also ends when a change in between raises.
class UpdateBracket {
 public:
  // Brackets may nest: Exchange holds one while the Put calls inside it open their own, and only
  // the outermost changes the update state.
  explicit UpdateBracket(TStrings& list) : list_(list) { list_.BeginUpdate(); }
  ~UpdateBracket() { list_.EndUpdate(); }
  UpdateBracket(const UpdateBracket&) = delete;
  UpdateBracket& operator=(const UpdateBracket&) = delete;

 private:
  TStrings& list_;
};

}  // namespace

// -----------------------------------------------------------------------------------------
// TStrings

void TStrings::Error(const char* message, int index) {
  std::string text = message;
  size_t at = text.find("%d");
  // Only the first %d is replaced; a message without one is raised unchanged and the index is
  // ignored.
  if (at != std::string::npos) text.replace(at, 2, std::to_string(index));
  throw EStringListError(text);
}

// The base has nowhere to keep objects: reads give null and PutObject drops its argument. A
// descendant that stores objects overrides both.
TObject* TStrings::GetObject(int) const { return nullptr; }

void TStrings::PutObject(int, TObject*) {}

void TStrings::Put(int index, const std::string& s) {
  UpdateBracket bracket(*this);
  // Fetched before Delete removes the entry, so that the object stays with the index when the
  // string is replaced.
  TObject* object = GetObject(index);
  Delete(index);
  InsertObject(index, s, object);
}

int TStrings::Add(const std::string& s) {
  int index = Count();
  Insert(index, s);
  return index;
}

int TStrings::AddObject(const std::string& s, TObject* object) {
  int index = Add(s);
  PutObject(index, object);
  return index;
}

void TStrings::InsertObject(int index, const std::string& s, TObject* object) {
  Insert(index, s);
  PutObject(index, object);
}

void TStrings::AddStrings(const TStrings& strings) {
  UpdateBracket bracket(*this);
  // Counted first, so that adding a list to itself copies it once.
  int count = strings.Count();
  for (int i = 0; i < count; ++i) AddObject(strings.Get(i), strings.GetObject(i));
}

void TStrings::Assign(const TStrings& source) {
  // Without this test, assigning a list to itself would clear the source before it is copied.
  if (&source == this) return;
  UpdateBracket bracket(*this);
  Clear();
  AddStrings(source);
}

void TStrings::Exchange(int index1, int index2) {
  UpdateBracket bracket(*this);
  // Both strings and both objects are taken before the first Put, which would overwrite one of
  // them.
  std::string s1 = Get(index1), s2 = Get(index2);
  TObject* o1 = GetObject(index1);
  TObject* o2 = GetObject(index2);
  Put(index1, s2);
  PutObject(index1, o2);
  Put(index2, s1);
  PutObject(index2, o1);
}

void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  UpdateBracket bracket(*this);
  std::string s = Get(curIndex);
  TObject* object = GetObject(curIndex);
  Delete(curIndex);
  // newIndex counts in the list after the removal, so it is the entry's final index: moving 0 to 2
  // in A, B, C, D gives B, C, A, D.
  InsertObject(newIndex, s, object);
}

// Strings must match exactly and in the same order. Case always counts here, since CompareStrings
// is not used, and objects are not compared.
bool TStrings::Equals(const TStrings& other) const {
  int count = Count();
  if (count != other.Count()) return false;
  for (int i = 0; i < count; ++i)
    if (Get(i) != other.Get(i)) return false;
  return true;
}

// Searches from the front with the virtual CompareStrings, so a descendant's case rule applies and
// the first match wins.
int TStrings::IndexOf(const std::string& s) const {
  int count = Count();
  for (int i = 0; i < count; ++i)
    if (CompareStrings(Get(i), s) == 0) return i;
  return -1;
}

int TStrings::IndexOfObject(const TObject* object) const {
  int count = Count();
  for (int i = 0; i < count; ++i)
    if (GetObject(i) == object) return i;
  return -1;
}

// The first '=' divides the entry: "a=b=c" has the name "a" and the value "b=c". An entry without
// '=' gives an empty name and an empty value.
std::string TStrings::Names(int index) const {
  std::string s = Get(index);
  size_t eq = s.find('=');  // '=' is never a trail byte
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStrings::ValueFromIndex(int index) const {
  std::string s = Get(index);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

int TStrings::IndexOfName(std::string_view name) const {
  int count = Count();
  for (int i = 0; i < count; ++i) {
    std::string s = Get(i);
    size_t eq = s.find('=');
    // Entries without '=' are passed over, so an empty name matches only an entry that begins with
    // '='.
    if (eq != std::string::npos && CompareStrings(std::string_view(s).substr(0, eq), name) == 0)
      return i;
  }
  return -1;
}

// An empty result can mean a missing name or an empty value; IndexOfName tells them apart.
std::string TStrings::Values(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

// An empty value removes the first entry of that name, or does nothing if there is none. Otherwise
// the entry is replaced at its index, or a new one is added.
void TStrings::SetValue(std::string_view name, const std::string& value) {
  int i = IndexOfName(name);
  if (!value.empty()) {
    std::string entry = std::string(name) + "=" + value;
    if (i < 0) Add(entry);
    else Put(i, entry);
  } else if (i >= 0) {
    Delete(i);
  }
}

std::string TStrings::Text() const {
  std::string out;
  int count = Count();
  for (int i = 0; i < count; ++i) {
    out += Get(i);
    // The last entry gets a line break too, so a list holding one empty string differs from an
    // empty list.
    out += "\r\n";
  }
  return out;
}

void TStrings::SetText(std::string_view text) {
  UpdateBracket bracket(*this);
  Clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;  // never trail bytes
    Add(std::string(text.substr(start, i - start)));
    // CR, LF and CR LF each end one line: "a\r\n\r\nb" gives "a", "" and "b". A break at the very
    // end adds no empty entry.
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
}

std::string TStrings::JoinDelimited(char delimiter, char quoteChar) const {
  int count = Count();
  // A single empty entry is written as two quote characters, because an empty result would read
  // back as no entries.
  if (count == 1 && Get(0).empty()) return std::string(2, quoteChar);
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string s = Get(i);
    bool quote = false;
    for (size_t k = 0; k < s.size() && !quote; k += mbcs::CharLength(s, k)) {
      // The trail byte of a double-byte character can have the value of a delimiter such as '|',
      // so these characters are skipped whole.
      if (mbcs::CharLength(s, k) == 2) continue;
      char c = s[k];
      quote = static_cast<unsigned char>(c) <= ' ' || c == quoteChar || c == delimiter;
    }
    if (i > 0) out += delimiter;
    out += quote ? AnsiQuotedStr(s, quoteChar) : s;
  }
  return out;
}

void TStrings::SplitDelimited(std::string_view text, char delimiter, char quoteChar, bool strict) {
  UpdateBracket bracket(*this);
  Clear();
  // Blanks are bytes up to the space, unless the byte is the delimiter itself. In strict mode
  // nothing is blank, so spaces stay part of the entries.
  auto isBlank = [&](size_t k) {
    return !strict && k < text.size() && static_cast<unsigned char>(text[k]) <= ' ' &&
           text[k] != delimiter;
  };
  size_t i = 0;
  while (isBlank(i)) ++i;
  while (i < text.size()) {
    std::string s;
    if (text[i] == quoteChar) {
      s = AnsiExtractQuotedStr(text, i, quoteChar);
    } else {
      size_t start = i;
      while (i < text.size() && text[i] != delimiter && !isBlank(i)) i += mbcs::CharLength(text, i);
      s.assign(text.substr(start, i - start));
    }
    // An entry also ends at a blank when not strict, with or without a delimiter after it: "a b,
    // c" gives "a", "b" and "c". Two delimiters in a row give an empty entry between them.
    Add(s);
    while (isBlank(i)) ++i;
    if (i < text.size() && text[i] == delimiter) {
      ++i;
      if (i == text.size()) Add(std::string());  // a closing delimiter ends an empty string
      while (isBlank(i)) ++i;
    }
  }
}

std::string TStrings::DelimitedText() const { return JoinDelimited(Delimiter, QuoteChar); }

void TStrings::SetDelimitedText(std::string_view text) {
  SplitDelimited(text, Delimiter, QuoteChar, StrictDelimiter);
}

std::string TStrings::CommaText() const { return JoinDelimited(',', '"'); }

void TStrings::SetCommaText(std::string_view text) { SplitDelimited(text, ',', '"', false); }

void TStrings::BeginUpdate() {
  // Called while the count is still 0, because Changing stays silent during an update. EndUpdate
  // mirrors this by lowering the count before it reports the end.
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TStrings::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored, so the count cannot become negative.
  if (updateCount_ == 0) return;
  --updateCount_;
  if (updateCount_ == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

int TStrings::CompareStrings(std::string_view a, std::string_view b) const {
  return AnsiCompareText(a, b);
}

// -----------------------------------------------------------------------------------------
// TStringList

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) Error(kListIndexError, index);
}

std::string TStringList::Get(int index) const {
  CheckIndex(index);
  return items_[index].String;
}

TObject* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return items_[index].Object;
}

void TStringList::Put(int index, const std::string& s) {
  // A new string could belong at another place in the order. PutObject has no such test, since
  // objects do not affect the order.
  if (sorted_) Error(kSortedListError, 0);
  CheckIndex(index);
  Changing();
  items_[index].String = s;
  Changed();
}

void TStringList::PutObject(int index, TObject* object) {
  CheckIndex(index);
  Changing();
  items_[index].Object = object;
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list raises no events.
  if (items_.empty()) return;
  Changing();
  items_.clear();
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const std::string& s, TObject* object) {
  if (sorted_) Error(kSortedListError, 0);
  // An index equal to Count() is allowed and appends.
  if (index < 0 || index > Count()) Error(kListIndexError, index);
  InsertItem(index, s, object);
}

// Does the insertion without testing the order; InsertObject and AddObject decide beforehand
// whether the index is allowed.
void TStringList::InsertItem(int index, const std::string& s, TObject* object) {
  Changing();
  items_.insert(items_.begin() + index, Item{s, object});
  Changed();
}

int TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const std::string& s, TObject* object) {
  int index = Count();
  // Find sets index even when it finds nothing, to the place where s belongs. Duplicates is
  // consulted only for a sorted list; an unsorted one appends.
  if (sorted_ && Find(s, index)) {
    // Returns the index of the entry already there; the object passed in is not stored.
    if (Duplicates == dupIgnore) return index;
    if (Duplicates == dupError) Error(kDuplicateString, 0);
  }
  InsertItem(index, s, object);
  return index;
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  ExchangeItems(index1, index2);
  Changed();
}

// Raises no events, so that a whole sort is announced once by CustomSort.
void TStringList::ExchangeItems(int index1, int index2) {
  std::swap(items_[index1], items_[index2]);
}

int TStringList::IndexOf(const std::string& s) const {
  if (!sorted_) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

// Needs a list ordered by CompareStrings. On a miss, index is where s would be inserted, from 0 to
// Count().
bool TStringList::Find(const std::string& s, int& index) const {
  bool found = false;
  int lo = 0, hi = Count() - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = CompareStrings(items_[mid].String, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Without accepted duplicates, one match is enough: lo now exceeds hi and the loop ends at
        // mid. With dupAccept the search continues to the left for the first equal entry: "b" in
        // a, b, b, c gives 1.
        if (Duplicates != dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TStringList::Sort() {
  CustomSort([this](TStringList*, int i, int j) {
    return CompareStrings(items_[i].String, items_[j].String);
  });
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  if (Count() < 2) return;
  Changing();
  QuickSort(0, Count() - 1, compare);
  Changed();
}

// Hoare partition around the middle entry, which is followed as it moves. The scans are
// bounded by the range, so that a comparison that contradicts itself cannot run them off
// the list; the smaller part is sorted by recursion and the larger by the loop, so that the
// stack stays logarithmic.
void TStringList::QuickSort(int lo, int hi, const TStringListSortCompare& compare) {
  // For c, a, b the middle entry is a: the first pass swaps it with c, giving a, c, b, and the
  // loop then orders the range 1 to 2. Equal entries may change places, so the sort is not stable.
  while (lo < hi) {
    int i = lo, j = hi, p = lo + (hi - lo) / 2;
    do {
      while (i < hi && compare(this, i, p) < 0) ++i;
      while (j > lo && compare(this, j, p) > 0) --j;
      if (i <= j) {
        if (i != j) ExchangeItems(i, j);
        // The pivot is known by its index, so when a swap moves it, p has to follow; otherwise
        // later comparisons would use a different entry.
        if (p == i) p = j;
        else if (p == j) p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - lo < hi - i) {
      if (lo < j) QuickSort(lo, j, compare);
      lo = i;
    } else {
      if (i < hi) QuickSort(i, hi, compare);
      hi = j;
    }
  }
}

void TStringList::SetSorted(bool value) {
  if (sorted_ == value) return;
  // Sorted before the flag is set, so a sort that raises leaves the list marked unsorted.
  // Duplicates already present are kept, and turning the flag off leaves the order as it is.
  if (value) Sort();
  sorted_ = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (caseSensitive_ == value) return;
  // Set before sorting, because CompareStrings reads it. A sorted list has to be reordered under
  // the new rule, or Find would search in the wrong order.
  caseSensitive_ = value;
  if (sorted_) Sort();
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::SetUpdateState(bool updating) {
  if (updating) Changing();
  else Changed();
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  return caseSensitive_ ? AnsiCompareStr(a, b) : TStrings::CompareStrings(a, b);
}
