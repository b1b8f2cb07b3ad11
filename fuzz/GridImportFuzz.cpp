// Feeds arbitrary bytes to the grid's two importers (tab-separated text and GRIDBIF) over a
// small in-memory grid: a number, a text, a float, a date, a Boolean, a key/pick-list column
// and a lookup column, three records.
//
// Input: byte 0 picks the importer (bit 0), the selection kind (bits 1-3: none, records,
//   rectangle, columns, all), whether appending is allowed (bit 4), whether everything is
//   imported (bit 5) and the current column (bits 6-7); the rest is the data.
// The import's own format errors and the fields' conversion errors (Exception and its
// descendants) are the expected outcomes; a crash, a sanitizer report, another exception or
// a run longer than the input's size allows (appending stops at the data's end, and every
// appended record takes at least one byte) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "controls/DBGridExImpExp.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/tests/TestControls.h"

namespace {

struct TFuzzGrid {
  THeadlessScreen Screen;
  TMemDataSet Kinds{nullptr};
  TMemDataSet Rows{nullptr};
  TDataSource Source{nullptr};
  TTestHost* Host = new TTestHost(nullptr);  // the grid's top-level window
  TDBGridEx* Grid = nullptr;

  TFuzzGrid() {
    Kinds.FieldDefs()->Add("KID", ftInteger);
    Kinds.FieldDefs()->Add("NAME", ftString, 10);
    Kinds.CreateDataSet();
    Kinds.AppendRecord({Variant(1), Variant("one")});
    Kinds.AppendRecord({Variant(2), Variant("two")});
    for (auto [name, type, size] : {std::tuple{"ID", ftInteger, 0}, std::tuple{"NAME", ftString, 10},
                                    std::tuple{"AMT", ftFloat, 0}, std::tuple{"DAY", ftDate, 0},
                                    std::tuple{"OK", ftBoolean, 0}, std::tuple{"KID", ftInteger, 0}}) {
      Rows.FieldDefs()->Add(name, type, size);
    }
    for (int i = 0; i < Rows.FieldDefs()->Count(); ++i) Rows.FieldDefs()->Items(i)->CreateField(&Rows);
    auto* kind = new TStringField(&Rows);
    kind->SetFieldName("KIND");
    kind->SetSize(10);
    kind->SetFieldKind(fkLookup);
    kind->SetLookupDataSet(&Kinds);
    kind->SetKeyFields("KID");
    kind->SetLookupKeyFields("KID");
    kind->SetLookupResultField("NAME");
    kind->SetDataSet(&Rows);
    Rows.CreateDataSet();
    Source.SetDataSet(&Rows);
    Host->SetBounds(0, 0, 400, 200);
    Host->Show();
    Grid = new TDBGridEx(Host);
    Grid->SetParent(Host);
    Grid->SetBounds(0, 0, 400, 200);
    Grid->SetDataSource(&Source);
    TDBGridOptions options = Grid->Options();
    options.Include(dgMultiSelect);
    Grid->SetOptions(options);
    Grid->SetAllowedSelections({gstRecordBookmarks, gstRectangle, gstColumns, gstAll});
    TColumnEx* ok = Grid->FieldColumns("KID");
    ok->KeyList()->Add("1");
    ok->KeyList()->Add("2");
    ok->PickList()->Add("a");
    ok->PickList()->Add("b");
    Screen.Process();
  }

  void Reset() {
    if (Rows.State() != dsBrowse) Rows.Cancel();
    Grid->Selection()->Clear();
    while (!Rows.IsEmpty()) Rows.Delete();
    for (int i = 1; i <= 3; ++i) Rows.AppendRecord({Variant(i), Variant("r"), Variant(1.5 * i), Null(), Variant(true), Variant(i % 2 + 1)});
    Rows.First();
  }

  TBookmark BookmarkAt(int index) {
    Rows.First();
    Rows.MoveBy(index);
    return Rows.GetBookmark();
  }

  void Select(int kind) {
    switch (kind) {
      case 1:
        for (int i : {0, 2}) {
          BookmarkAt(i);
          Grid->SelectedRows()->SetCurrentRowSelected(true);
        }
        break;
      case 2:
        Grid->Selection()->Rect()->Select(1, BookmarkAt(0), false);
        Grid->Selection()->Rect()->Select(4, BookmarkAt(1), true);
        break;
      case 3:
        Grid->Selection()->Columns()->Select(Grid->Columns()->Items(2), false);
        Grid->Selection()->Columns()->Select(Grid->Columns()->Items(6), true);
        break;
      case 4:
        Grid->Selection()->SelectAll();
        break;
      default:
        break;
    }
    Rows.First();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzGrid* const fuzz = new TFuzzGrid();
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz->Reset();
  fuzz->Select((control >> 1) & 7);
  TDBGridExAllowedOperations operations{alopUpdateEx};
  if (control & 0x10) operations.Include(alopAppendEx);
  fuzz->Grid->SetAllowedOperations(operations);
  fuzz->Grid->SetSelectedIndex((control >> 6) & 3);
  TBytesStream stream(bytes.data(), bytes.size());
  try {
    if (control & 1) {
      ImportDBGridExFromStream<TDBGridExImportAsGRIDBIF>(fuzz->Grid, stream, (control & 0x20) != 0);
    } else {
      ImportDBGridExFromStream<TDBGridExImportAsText>(fuzz->Grid, stream, (control & 0x20) != 0);
    }
  } catch (const Exception&) {
  }
  return 0;
}
