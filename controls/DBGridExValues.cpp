// Column values of the data grid: what a cell of the active record shows, the check-box state,
// whether the cell may be changed now, the one write-back funnel (OnUpdateData, then the field)
// and the stepping of a value (check boxes, key lists, pick lists, lookups and numbers).
#include <algorithm>

#include "controls/DBGridEx.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/NumberText.h"
#include "platform/dataset/FieldTypes.h"

namespace {

// Whether the ";"-separated values of a list entry hold the text (letter case ignored).
bool EntryHolds(const std::string& entry, const std::string& text) {
  // With "Y;1" (size 3) the pieces are "Y" (0 to 1) and "1" (2 to 3); start then becomes 4 and
  // ends the loop. The test is <= so that the piece after a trailing ";" is still compared.
  size_t start = 0;
  while (start <= entry.size()) {
    const size_t end = std::min(entry.find(';', start), entry.size());
    if (AnsiSameText(entry.substr(start, end - start), text)) return true;
    start = end + 1;
  }
  return false;
}

// Without a ";" find answers npos, and substr then keeps the whole entry. An entry "Y;1" is
// therefore written as "Y", though EntryHolds accepts either value when reading.
std::string FirstValueOf(const std::string& entry) { return entry.substr(0, entry.find(';')); }

bool IsDateTimeType(TFieldType type) {
  return type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp;
}

bool IsSteppedNumberType(TFieldType type) {
  switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The order of the tests decides where several apply: check boxes win over a lookup field, and a
// lookup field over the lists. With a key list, images win over a pick list; a key list with
// neither is plain text.
TColumnKindEx TColumnEx::ColumnType() {
  if (Checkboxes()) return ckCheckbox;
  TField* field = Field();
  if (field && field->FieldKind() == fkLookup) return ckLookup;
  if (HasPickList() && !HasKeyList()) return ckPickList;
  if (HasKeyList() && imageList_) return ckKeyImages;
  if (HasKeyList() && pickList_) return ckKeyPickList;
  return ckText;
}

// The key list and the pick list run in parallel: the position of the field's text in the first
// selects the string of the second. If the key is at 2 but there are only two picks, the entry at
// notInKeyListIndex_ is shown, or nothing when that index is out of range too.
std::string TColumnEx::DisplayText() {
  TField* field = Field();
  if (!field || ColumnType() == ckKeyImages) return "";
  if (HasKeyList()) {
    const int index = keyList_->IndexOf(field->Text());
    const int picks = pickList_ ? pickList_->Count() : 0;
    if (index >= 0 && index < picks) return pickList_->Strings(index);
    if (notInKeyListIndex_ >= 0 && notInKeyListIndex_ < picks) return pickList_->Strings(notInKeyListIndex_);
    return "";
  }
  TCustomDBGridEx* grid = ColumnGrid();
  if (grid && grid->DrawMemoText() && field->DataType() == ftMemo) return field->AsString();
  return FormattedFieldTextEx(field, displayFormat_);
}

// The null test comes before the conversions, so a null number shows as empty and not as a
// formatted 0. With a format set, a field that is neither numeric nor a date or time gives an
// empty text.
std::string FormattedFieldTextEx(TField* field, const std::string& displayFormat) {
  if (displayFormat.empty()) return field->DisplayText();
  if (field->IsNull()) return "";
  if (dynamic_cast<TNumericField*>(field)) return FormatFloat(displayFormat, field->AsFloat());
  if (IsDateTimeType(field->DataType())) return FormatDateTime(displayFormat, field->AsDateTime());
  return "";
}

// Null is grayed before the type is looked at. For a field that is not boolean, entry 0 of the key
// list holds the checked values and entry 1 the unchecked ones; a text found in neither is grayed
// as well.
TCheckBoxState TColumnEx::CheckboxState() {
  TField* field = Field();
  if (!field) return cbUnchecked;
  if (field->IsNull()) return cbGrayed;
  if (field->DataType() == ftBoolean) return field->AsBoolean() ? cbChecked : cbUnchecked;
  const std::string text = field->Text();
  if (keyList_ && keyList_->Count() > 0 && EntryHolds(keyList_->Strings(0), text)) return cbChecked;
  if (keyList_ && keyList_->Count() > 1 && EntryHolds(keyList_->Strings(1), text)) return cbUnchecked;
  return cbGrayed;
}

void TColumnEx::SetCheckboxState(TCheckBoxState value) {
  TField* field = Field();
  if (!field) return;
  if (value == cbGrayed) {
    UpdateDataValues("", Null(), false);
  } else if (field->DataType() == ftBoolean) {
    UpdateDataValues("", Variant(value == cbChecked), false);
  } else {
    // The same entry order as in CheckboxState, so that a state written here reads back as itself.
    const int entry = value == cbChecked ? 0 : 1;
    const std::string text = keyList_ && keyList_->Count() > entry ? FirstValueOf(keyList_->Strings(entry)) : "";
    UpdateDataValues(text, Variant(text), false);
  }
}

// With explicitEdit false this only asks. With true it also puts the dataset into edit state and
// marks the link modified, so pass true only when a change follows at once.
bool TColumnEx::ColumnCanModify(bool explicitEdit) {
  TCustomDBGridEx* grid = ColumnGrid();
  bool result = true;
  if (grid) {
    result = !grid->ReadOnly() && grid->DataLink()->Active() && !grid->DataLink()->ReadOnly();
  }
  result = result && !ReadOnly();
  TField* field = Field();
  if (!field) return false;
  if (field->FieldKind() == fkLookup) {
    TDataSet* ds = field->DataSet();
    if (field->KeyFields().empty() || !ds) return false;
    // A lookup field is changed through its key fields, so every one of them must exist and be
    // modifiable. The first then stands in for the lookup field in the checks below.
    TField* firstKey = nullptr;
    std::string names = field->KeyFields();
    size_t start = 0;
    while (start <= names.size()) {
      const size_t end = std::min(names.find(';', start), names.size());
      TField* key = ds->FindField(names.substr(start, end - start));
      if (!key || !key->CanModify()) return false;
      if (!firstKey) firstKey = key;
      start = end + 1;
    }
    field = firstKey;
  }
  if (!result || !field) return false;
  if (!field->CanModify()) return false;
  // A blob can be changed only through an OnSetText handler, or as a memo that the grid draws as
  // text.
  if (field->IsBlob() && !field->OnSetText && !(field->DataType() == ftMemo && grid && grid->DrawMemoText())) {
    return false;
  }
  if (grid) {
    TDataSet* ds = grid->DataLink()->DataSet();
    const TDBGridExAllowedOperations ops = grid->AllowedOperations();
    // Without the update permission a record still being inserted stays editable.
    if (!ops.Contains(alopUpdateEx) && ds->State() != dsInsert) return false;
    if (ds->IsEmpty() && !ops.Contains(alopInsertEx) && !ops.Contains(alopAppendEx)) return false;
    if (explicitEdit) {
      grid->DataLink()->Edit();
      result = grid->DataLink()->Editing();
      if (result) grid->DataLink()->Modified();
    }
  }
  return result;
}

// The handler gets local copies and runs before the field is looked up, so it can serve a column
// without a field. Once it sets handled, nothing is written here; otherwise byText chooses between
// t and v.
void TColumnEx::UpdateDataValues(const std::string& text, const Variant& value, bool useText) {
  TCustomDBGridEx* grid = ColumnGrid();
  if (!grid) return;
  std::string t = text;
  Variant v = value;
  bool byText = useText;
  if (OnUpdateData) {
    bool handled = false;
    OnUpdateData(this, t, v, byText, handled);
    if (handled) return;
  }
  TField* field = Field();
  if (!field) return;
  if (!byText) {
    if (field->FieldKind() == fkLookup && !field->KeyFields().empty()) {
      // Several key fields take a value each from an array; a null clears them all.
      TDataSet* ds = field->DataSet();
      if (v.IsNull() || v.IsEmpty()) {
        std::vector<TField*> keys;
        ds->GetFieldList(keys, field->KeyFields());
        for (TField* key : keys) key->Clear();
      } else {
        ds->SetFieldValues(field->KeyFields(), v);
      }
    } else {
      field->SetValue(v);
    }
  } else if (grid->DrawMemoText() && field->DataType() == ftMemo) {
    field->SetAsString(t);
  } else {
    field->SetText(t);
  }
}

// The position in the key list is itself the image index.
int32_t TColumnEx::ImageIndexOfValue() {
  TField* field = Field();
  if (!field || !keyList_) return notInKeyListIndex_;
  const int index = keyList_->IndexOf(field->Text());
  return index >= 0 ? index : notInKeyListIndex_;
}

// A list source set on the column's drop-down box goes before the lookup dataset of the field.
TDataSet* TColumnEx::LookupListDataSet() {
  TDataSource* listSource = dropDownBox_ ? dropDownBox_->ListSource() : nullptr;
  if (listSource && listSource->DataSet()) return listSource->DataSet();
  TField* field = Field();
  return field ? field->LookupDataSet() : nullptr;
}

// Only an increment of exactly 1.0 steps a list forward, any other value steps it back; a number
// has the increment added as it is.
void TColumnEx::SetNextFieldValue(double increment) {
  if (!ColumnCanModify(true)) return;
  TField* field = Field();
  if (!field) return;
  const bool forward = increment == 1.0;
  // The index of a list after a step, wrapping at both ends (-1: not in the list).
  auto step = [forward](int index, int count) {
    // With three entries, forward goes 0, 1, 2, 0 and back goes 0, 2, 1, 0. A value not in the
    // list (-1) starts at the first entry going forward and at the last going back.
    if (forward) return index < 0 || index >= count - 1 ? 0 : index + 1;
    return index <= 0 ? count - 1 : index - 1;
  };
  switch (ColumnType()) {
    case ckCheckbox:
      SetCheckboxState(CheckboxState() == cbChecked ? cbUnchecked : cbChecked);
      return;
    case ckKeyPickList:
    case ckKeyImages: {
      const int count = keyList_->Count();
      const std::string next = keyList_->Strings(step(keyList_->IndexOf(field->Text()), count));
      UpdateDataValues(next, Variant(next), false);
      return;
    }
    case ckPickList: {
      const int count = pickList_->Count();
      const int index = pickList_->IndexOf(field->Text());
      const int next = step(index, count);
      const bool wraps = forward ? (index < 0 || index >= count - 1) : index <= 0;
      if (wraps) {
        field->SetText(pickList_->Strings(next));
      } else {
        UpdateDataValues(pickList_->Strings(next), Variant(pickList_->Strings(next)), true);
      }
      return;
    }
    case ckLookup: {
      // The list the column drops down steps as the user sees it.
      TDataSet* lookup = LookupListDataSet();
      if (!lookup || !lookup->Active() || field->KeyFields().empty()) return;
      const Variant keys = field->DataSet()->FieldValues(field->KeyFields());
      // A null field, or a key the list lacks, has no row to step from and starts at the first one
      // in both directions.
      if (field->IsNull() || !lookup->Locate(field->LookupKeyFields(), keys, TLocateOptions())) {
        lookup->First();
      } else if (forward) {
        lookup->Next();
        if (lookup->Eof()) lookup->First();
      } else {
        lookup->Prior();
        if (lookup->Bof()) lookup->Last();
      }
      // The value holds the list's keys, which UpdateDataValues stores in the key fields of the
      // lookup field; the result text is there for the handler.
      UpdateDataValues(lookup->FieldByName(field->LookupResultField())->Text(),
                       lookup->FieldValues(field->LookupKeyFields()), false);
      return;
    }
    case ckText:
      // Large integers and auto-increment keys are numbers too, but never stepped.
      if (IsSteppedNumberType(field->DataType())) {
        // A null number becomes 0 whatever the increment; 5 with an increment of -1 becomes 4.
        const double next = field->IsNull() ? 0.0 : field->AsFloat() + increment;
        // The handler hears the text the user sees: the editor's while the grid shows it.
        TCustomDBGridEx* grid = ColumnGrid();
        TInplaceEdit* editor = grid ? grid->InplaceEditor() : nullptr;
        const bool shown = grid && grid->EditorMode() && editor && editor->Visible();
        UpdateDataValues(shown ? editor->Text() : field->Text(), Variant(next), false);
      }
      return;
  }
}
