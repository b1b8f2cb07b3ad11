// The class library's string lists: TStrings, the abstract list of strings each with an
// associated object, and TStringList, the list that stores them and can keep them sorted.
//
// Not thread-safe: a list belongs to one thread at a time, as every component does.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classlib/SysUtils.h"
#include "platform/classlib/System.h"

// A string list used wrongly: an index out of bounds ("List index out of bounds (%d)"), a
// change a sorted list does not allow, a duplicate refused.
class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

// What Add does with a string a sorted list already holds: ignores it (returning the index
// of the one held), accepts it, or raises EStringListError.
enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStrings : public TObject {
 public:
  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  // The storage a descendant provides.
  virtual int Count() const = 0;
  virtual std::string Get(int index) const = 0;
  virtual TObject* GetObject(int index) const;         // nullptr unless overridden
  virtual void Put(int index, const std::string& s);   // replaces a string, keeps its object
  virtual void PutObject(int index, TObject* object);  // ignored unless overridden
  virtual void Clear() = 0;
  virtual void Delete(int index) = 0;
  virtual void Insert(int index, const std::string& s) = 0;

  // The Strings[i] and Objects[i] of the list.
  std::string Strings(int index) const { return Get(index); }
  std::string operator[](int index) const { return Get(index); }
  TObject* Objects(int index) const { return GetObject(index); }

  virtual int Add(const std::string& s);  // at the end; returns the index
  virtual int AddObject(const std::string& s, TObject* object);
  void Append(const std::string& s) { Add(s); }
  virtual void InsertObject(int index, const std::string& s, TObject* object);
  virtual void AddStrings(const TStrings& strings);
  // Replaces the content with the source's strings and objects.
  virtual void Assign(const TStrings& source);
  virtual void Exchange(int index1, int index2);
  virtual void Move(int curIndex, int newIndex);
  bool Equals(const TStrings& other) const;  // same strings in the same order (bytes)

  // Index of the first string equal to s by CompareStrings, -1 when none.
  virtual int IndexOf(const std::string& s) const;
  int IndexOfObject(const TObject* object) const;

  // NAME=VALUE entries. Names compare by CompareStrings.
  std::string Names(int index) const;  // the text before the first '=', "" without one
  std::string ValueFromIndex(int index) const;
  int IndexOfName(std::string_view name) const;
  std::string Values(std::string_view name) const;  // "" when the name is absent
  // Sets the value of a name; an empty value deletes the entry.
  void SetValue(std::string_view name, const std::string& value);

  // Every string followed by CR LF.
  std::string Text() const;
  // Replaces the content with the lines of the text; lines end at CR LF, LF or CR.
  virtual void SetText(std::string_view text);

  // Strings joined by Delimiter; a string holding a character of code 32 or below, the
  // QuoteChar or the Delimiter is quoted (QuoteChar doubled inside). A list of one empty
  // string gives two quote characters.
  std::string DelimitedText() const;
  // Replaces the content with the strings of the text: quoted strings, or runs ended by the
  // Delimiter or (unless StrictDelimiter) by a character of code 32 or below.
  void SetDelimitedText(std::string_view text);
  // DelimitedText with ',' and '"' whatever Delimiter and QuoteChar say.
  std::string CommaText() const;
  void SetCommaText(std::string_view text);

  char Delimiter = ',';
  char QuoteChar = '"';
  bool StrictDelimiter = false;  // blanks do not end a string in SetDelimitedText

  // Brackets a run of changes: OnChanging and OnChange fire once, around the run.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

 protected:
  // Called when the first BeginUpdate starts a run (true) and the last EndUpdate ends it.
  virtual void SetUpdateState(bool updating);
  // -1, 0 or 1: the order of two strings for IndexOf and the names of entries. Code page
  // 932 text ignoring the case of single-byte letters.
  virtual int CompareStrings(std::string_view a, std::string_view b) const;
  [[noreturn]] static void Error(const char* message, int index);

 private:
  std::string JoinDelimited(char delimiter, char quoteChar) const;
  void SplitDelimited(std::string_view text, char delimiter, char quoteChar, bool strict);

  int updateCount_ = 0;  // BeginUpdate calls not yet ended
};

class TStringList;
// A comparison for CustomSort: -1, 0 or 1 for the entries at two indexes of the list.
using TStringListSortCompare = std::function<int(TStringList* list, int index1, int index2)>;

class TStringList : public TStrings {
 public:
  TStringList() = default;
  ~TStringList() override = default;

  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Get(int index) const override;
  TObject* GetObject(int index) const override;
  // Raises EStringListError on a sorted list.
  void Put(int index, const std::string& s) override;
  void PutObject(int index, TObject* object) override;
  void Clear() override;
  void Delete(int index) override;
  // Raises EStringListError on a sorted list.
  void Insert(int index, const std::string& s) override;
  void InsertObject(int index, const std::string& s, TObject* object) override;
  // On a sorted list: at the place Find gives, with Duplicates deciding about equal strings.
  int Add(const std::string& s) override;
  int AddObject(const std::string& s, TObject* object) override;
  void Exchange(int index1, int index2) override;
  int IndexOf(const std::string& s) const override;

  // Binary search of a sorted list: true when s is held. index receives the position of the
  // string found (with dupAccept the first of equal strings) or where s would be inserted.
  virtual bool Find(const std::string& s, int& index) const;
  // Sorts by CompareStrings.
  virtual void Sort();
  // Sorts by the given comparison (quicksort; not stable). On a Sorted list Find and Add keep
  // working only when the comparison orders as CompareStrings does.
  virtual void CustomSort(const TStringListSortCompare& compare);

  bool Sorted() const { return sorted_; }
  // Setting sorts the list (through the virtual Sort).
  void SetSorted(bool value);
  bool CaseSensitive() const { return caseSensitive_; }
  // Changing it re-sorts a sorted list.
  void SetCaseSensitive(bool value);
  TDuplicates Duplicates = dupIgnore;

  TNotifyEvent OnChange;    // after each change (or run of changes)
  TNotifyEvent OnChanging;  // before each change (or run of changes)

 protected:
  virtual void Changed();
  virtual void Changing();
  void SetUpdateState(bool updating) override;
  // Byte order when CaseSensitive, else the inherited order ignoring case.
  int CompareStrings(std::string_view a, std::string_view b) const override;
  // Stores an item without the sorted-list checks.
  virtual void InsertItem(int index, const std::string& s, TObject* object);
  // Swaps two items without notification (used while sorting).
  void ExchangeItems(int index1, int index2);

 private:
  struct Item {
    std::string String;
    TObject* Object = nullptr;  // not owned
  };

  void CheckIndex(int index) const;
  void QuickSort(int lo, int hi, const TStringListSortCompare& compare);

  std::vector<Item> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
};
