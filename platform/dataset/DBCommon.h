// The data-set layer's shared vocabulary: data set states, data events, the record-buffer
// protocol's results and flags, option sets, bookmarks, and the routine that raises the
// layer's database errors.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/classlib/Classes.h"
#include "platform/classlib/DBTypes.h"
#include "platform/classlib/Sets.h"
#include "platform/classlib/SysUtils.h"

class TDataSet;
class TDataSource;
class TDataLink;
class TField;
class TFields;

// What a data set is doing. The temporary states (calc-fields, filter, new-value, old-value,
// cur-value, internal-calc) are entered for a moment to let field reads and writes reach
// another buffer than the active one.
enum TDataSetState {
  dsInactive,      // closed
  dsBrowse,        // open, positioned on a record (or empty)
  dsEdit,          // the active record is being changed
  dsInsert,        // a new record is being entered in the active buffer
  dsSetKey,        // the key buffer of a search or range is being filled
  dsCalcFields,    // calculated and lookup fields of the calc buffer are being computed
  dsFilter,        // a record is being offered to the filter
  dsNewValue,      // field access reaches the new values of an update
  dsOldValue,      // field access reaches the record as it was before editing began
  dsCurValue,      // field access reaches the record as it now stands in the store
  dsBlockRead,     // records are read without notifying the controls
  dsInternalCalc,  // internally calculated fields are being computed
  dsOpening,       // opening asynchronously (not used by this layer)
};
using TDataSetStates = TSet<TDataSetState>;
// States in which the active record takes field values from the user.
inline constexpr TDataSetStates dsEditModes{dsEdit, dsInsert, dsSetKey};
// States in which field writes are accepted at all.
inline constexpr TDataSetStates dsWriteModes{dsEdit,   dsInsert,   dsSetKey,      dsCalcFields,
                                             dsFilter, dsNewValue, dsInternalCalc};

// The notices a data set sends to its data sources and through them to every data link.
// The Info that goes with each: deFieldChange the TField*, deDataSetScroll the distance the
// buffer contents moved, deFocusControl a TField** that the receiver clears when it takes
// the focus; the others 0.
enum TDataEvent {
  deFieldChange,          // a field of the active record changed
  deRecordChange,         // the active record changed as a whole (edit began, fields cleared)
  deDataSetChange,        // the records in the buffers changed (open, refresh, post, delete)
  deDataSetScroll,        // the active record moved within or beyond the buffers
  deLayoutChange,         // fields were added, moved or changed their display properties
  deUpdateRecord,         // controls should write their pending values into the fields
  deUpdateState,          // the data set's state changed
  deCheckBrowseMode,      // the data set is about to leave edit or insert state
  dePropertyChange,       // a property that the field definitions depend on changed
  deFieldListChange,      // the field list was rebuilt
  deFocusControl,         // a field asks the control that shows it for the focus
  deParentScroll,         // a master data set scrolled
  deConnectChange,        // not sent by this layer
  deReconcileError,       // not sent by this layer
  deDisabledStateChange,  // not sent by this layer
};

// The answer of TDataSet::GetRecord.
enum TGetResult { grOK, grBOF, grEOF, grError };
// What GetRecord is asked for: the record the cursor stands on, the next or the prior one.
enum TGetMode { gmCurrent, gmNext, gmPrior };

// Where a record buffer stands: on a record, before the first, after the last, or a new
// record not yet posted.
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };

// How Resync re-reads the buffers: rmExact fails when the current record is gone; rmCenter
// places the active record in the middle of the buffers.
enum TResyncModeFlag { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeFlag>;

// What an error event decides: raise the error, raise the silent abort, or try again.
enum TDataAction { daFail, daAbort, daRetry };

enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;

enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// Where a field's value comes from: the record (data), the OnCalcFields event (calculated),
// another data set (lookup), the store's own computation (internal-calc), an aggregate.
enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum TFieldAttribute { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TSet<TFieldAttribute>;

enum TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained };
using TIndexOptions = TSet<TIndexOption>;

// A record buffer of a data set: its layout belongs to the data set that allocated it.
using TRecordBuffer = uint8_t*;
// A bookmark: the bytes a data set needs to find a record again (BookmarkSize of them).
// Empty stands for no bookmark.
using TBookmark = std::string;
using TBookmarkStr = std::string;

// Raises EDatabaseError with the message, prefixed "<name>: " when the component has a name.
[[noreturn]] void DatabaseError(std::string_view message, const TComponent* component = nullptr);
// The same with the format's %s and %d filled in order (FormatText).
[[noreturn]] void DatabaseErrorFmt(std::string_view format, std::initializer_list<std::string_view> args,
                                   const TComponent* component = nullptr);

// "String", "Integer", ... : the name of a field type for messages; "Unknown" out of range.
std::string FieldTypeName(TFieldType type);
