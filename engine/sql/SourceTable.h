// TSourceTable: one table of a statement's FROM or JOIN clause (or the table an INSERT,
// UPDATE or DELETE changes): the parser records its position, database, table name and
// correlation name, and whether EXCLUSIVE was written; preparation opens its own cursor and
// record buffer; execution navigates joins through its links (TJoin) and reads the current
// row's field values from its buffer.
//
// A source table and its cursor are used by the thread that runs its statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/expr/EvaluationServices.h"
#include "engine/expr/ExpToken.h"
#include "platform/classlib/System.h"

class TDataCursor;
class TDataDirectory;
class TUnitRun;
struct TFieldDefinition;
class TDataQuery;
class TSourceTable;

// Link kinds of a join tree.
inline constexpr uint8_t lkPlain = 0;       // from the FROM order, no condition of its own
inline constexpr uint8_t lkInner = 1;
inline constexpr uint8_t lkLeftOuter = 2;
inline constexpr uint8_t lkRightOuter = 3;  // only until the tree is re-rooted

// A link from its owning source table to a joined table. Its condition becomes an engine
// filter on the joined table's cursor, rebuilt for each row of the tables above.
class TJoin {
 public:
  TJoin(TSourceTable* owner, TSourceTable* otherTable, uint8_t kind) : Owner(owner), Kind(kind), OtherTable(otherTable) {}
  // Drops the engine filter from the joined table's cursor when one was installed.
  ~TJoin();
  TJoin(const TJoin&) = delete;
  TJoin& operator=(const TJoin&) = delete;

  TSourceTable* Owner;        // the table the link hangs below (changes when the tree is re-rooted)
  uint8_t Kind;               // lk...
  TSourceTable* OtherTable;   // the joined table
  // The ANDed parts of its condition (ON parts and WHERE comparisons taken by the planner),
  // in the statement's trees; none reads a table that is not above OtherTable or OtherTable.
  std::vector<const TExpToken*> Parts;
  uint32_t FilterHandle = 0;  // the engine filter on OtherTable's cursor; 0 until installed
  // The installed filter's tree (the cursor owns it) and, for each value in it that comes
  // from the rows above, the subtree computing that value and the constant node holding it:
  // a later row only computes the values again, it does not build the tree anew.
  TExpToken* FilterTree = nullptr;
  std::vector<std::pair<TExpTreePtr, TExpToken*>> FoldedValues;

  // A link that is one equality of an indexed column of OtherTable with a value from the rows
  // above finds its records by a direct key search instead of the filter: the comparison with
  // the value folded in (owned here, never installed), and the folded values as above.
  uint8_t Lookup = 0;  // lu...
  TExpTreePtr LookupTree;
  std::vector<std::pair<TExpTreePtr, TExpToken*>> LookupValues;
  bool LookupListed = false;  // OtherTable's list is the one for the values in LookupTree
  // The lists of the key search by the values they were made for, kept while OtherTable is
  // steady: rows above that repeat a value take its list again instead of searching anew.
  std::unordered_map<std::string, std::vector<uint32_t>> LookupLists;
  size_t LookupListedRecords = 0;  // records in LookupLists together (bounds its memory)
  // Searches and repeated values met while steady: values that rarely repeat (a unique key
  // followed through) stop the keeping, which then costs more than it saves.
  size_t LookupSearches = 0;
  size_t LookupRepeats = 0;
  bool LookupKeeping = true;

  // Forgets the installed filter (after it was dropped, or before it is).
  void ForgetFilter() {
    FilterHandle = 0;
    FilterTree = nullptr;
    FoldedValues.clear();
  }
  // Forgets the key search; the next execution judges the link again.
  void ForgetLookup() {
    Lookup = 0;
    LookupValues.clear();
    LookupTree.reset();
    LookupListed = false;
    LookupLists.clear();
    LookupListedRecords = 0;
    LookupSearches = LookupRepeats = 0;
    LookupKeeping = true;
  }
};

// TJoin::Lookup.
inline constexpr uint8_t luUnjudged = 0;
inline constexpr uint8_t luFilter = 1;  // the link filters
inline constexpr uint8_t luKeys = 2;    // the link searches keys

// Reads the field of the record (a BLOB whole) into node's value with its null flag; a
// string's value size is its length and terminator, any other its stored size.
void ReadFieldIntoNode(TDataCursor& cursor, const TFieldDefinition& def, const uint8_t* record, TExpToken& node);

// The table part of a table reference ("db\table", a path, or a bare name): the text after the
// last path delimiter, without the engine's table-data extension (".dat" by default, matched
// without regard to case).
std::string TableNameOfReference(std::string_view reference);

class TSourceTable final : public TObject, public TExpressionTable {
 public:
  explicit TSourceTable(TDataQuery* query);
  // Drops the links, closes and frees the cursor and closes the directory.
  ~TSourceTable() override;
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  // Stores a table reference: the table name without its data extension, and the database,
  // which is the reference's path part when it has one and else the statement's own database
  // (both as the owner statement resolves them). A correlation name still empty becomes the
  // table name. Nothing changes once the table is open.
  void SetTableName(std::string_view reference);
  // Stores the alias, unless the table is open.
  void SetCorrelationName(std::string_view name);

  TDataQuery* const Query;      // the owner
  uint16_t Number = 0;          // position in FROM order, 1-based
  std::string DatabaseName;     // the database part of the reference, or the statement's
  std::string TableName;        // as written, without the database part and data extension
  std::string CorrelationName;  // the alias, else the table name
  bool Exclusive = false;       // EXCLUSIVE was written after the table
  bool Opened = false;          // set once the table's cursor is open

  // Opens the database and a statement cursor on the table: read-only unless live is set,
  // exclusive when EXCLUSIVE was written. Allocates the record buffer. Nothing when open.
  void Open(bool live);
  // The cursor's record length.
  uint16_t GetRecordLength() const;
  // Reads forward (backward) from the cursor's position into the record buffer, passing over
  // records that fail the row condition; false at the end. Sets AtEnd (AtBeginning). While a
  // key search's list stands (only below a link, which reads forward only), NextValid and
  // FirstValid read the listed records instead.
  bool NextValid();
  bool PriorValid();
  bool FirstValid();
  bool LastValid();
  // A table read again for every row above it (one below a link) keeps its whole data file
  // cached while the statement runs, when it has at most maxBytes of records; released at the
  // next execution and when the table closes.
  void HoldWholeData(uint64_t maxBytes);
  void ReleaseWholeData();
  // Whether the row condition holds for the record buffer (true without one).
  bool MatchRowCondition();
  // Whether the condition (over this table and constants) holds for the record buffer.
  bool Holds(const TExpToken& condition);
  // The columns of this table read as NULL until the next read (a left outer join without a
  // matching row).
  void SetNullRow();

  // The column fetch of source columns: node.SourceTable is the source table, its field
  // number a table field (65535 RecordID, 65534 RecordHash); the value comes from the table's
  // record buffer (a BLOB read whole). The record argument is not used.
  static void FetchColumn(TObject* owner, const void* record, TExpToken& node);
  // The evaluator's in-place view of a source column: the field's bytes in the table's record
  // buffer, for the fields whose bytes FetchColumn would copy unchanged (not RecordID,
  // RecordHash or BLOBs, not texts longer than a node's kept value buffer).
  static bool ViewColumn(TObject* owner, const void* record, const TExpToken& node, TColumnBytes& view);

  // TExpressionTable, answered by the cursor.
  int32_t TextSearch(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                     std::string_view words) override;
  int32_t TextOccurs(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                     std::string_view words) override;
  uint32_t GetLastRecordID() override;

  TDataDirectory* Directory = nullptr;     // opened for the table; closed with it
  std::unique_ptr<TDataCursor> Cursor;     // the table's own cursor
  std::vector<uint8_t> RecordBuffer;       // the current row (the cursor's record length)
  bool AtBeginning = false;                // the last backward read hit the start
  bool AtEnd = false;                      // the last forward read hit the end
  bool NullRow = false;                    // the columns read as NULL (outer join, no match)
  bool ResultMarked = false;               // the cursor is a live result: its table's use count was raised
  bool WholeDataHeld = false;              // HoldWholeData took a hold on the table's data file
  // The scan holds the table's read bracket: no writer, in this process or another, changes
  // it until the scan ends, so what was read of it stays true meanwhile.
  bool Steady = false;
  std::vector<std::unique_ptr<TJoin>> Links;  // the joins that hang below this table
  TExpTreePtr RowCondition;                // tested on each candidate row while navigating
  TJoin* Incoming = nullptr;               // the link it hangs below; null for the root
  uint8_t JoinKind = lkPlain;              // the kind of Incoming (lkPlain for the root)
  std::vector<const TExpToken*> WhereParts;  // WHERE parts over it and tables above (per execution)
  bool Listing = false;                    // the rows come from Listed, not the cursor's order
  std::vector<uint32_t> Listed;            // the records of its link's key search, in the cursor's order
  size_t ListedNext = 0;                   // the next of them to read
  const TExpToken* ListedCondition = nullptr;  // the search's condition, which each listed record meets
  // Listed records read once while the table is steady and held whole (so at most that many
  // bytes), kept for the rows above that list them again: by record number, the image
  // (RecordBuffer's size) and its state (0 not read, 1 kept, 2 not an active record).
  std::vector<uint8_t> KeptImages;
  std::vector<uint8_t> KeptStates;
  // Forgets the kept images and the file image (the table may change from now on).
  void ForgetKeptImages();

 private:
  // The listed record into the record buffer; false when it is not an active record.
  bool ReadListed(uint32_t number);
  // ReadListed from the data file's image while the table is steady and too large to be held
  // whole: 1 read (active), 0 not active, -1 not served from an image (the cursor reads it).
  int ReadListedFromImage(uint32_t number);
  // A steady table's data file read whole once its listed reads from the file made it worth
  // it (ReadListedFromImage), within the statement's read bracket only.
  std::unique_ptr<TUnitRun> FileImage;
  uint32_t FileReads = 0;      // listed records read from the file while steady
  uint64_t FileReadsBase = 0;  // the data file's read count when FileReads was 0
  bool FileImageTried = false; // the image was read, or could not be
};
