// Helpers of the data grid's tests: the rows a grid shows, over the in-memory data set or an
// engine table (when the data-access components are part of the build).
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "controls/DBGridEx.h"
#include "controls/tests/ControlsTestSupport.h"
#include "platform/dataset/MemDataSet.h"

#if defined(CONTROLS_WITH_DATA)
#include "data/VaruruDatabase.h"
#include "data/VaruruTable.h"
#include "platform/os/tests/TestSupport.h"
#endif

// The grid and its sum list over each kind of data set: the in-memory one and an engine
// table through the data-access components.
enum TGridDataSetKind { gdkMemory, gdkEngineTable };

struct TGridRows {
  std::shared_ptr<void> Keep;  // what the data set needs alive (the database and its folder)
  std::unique_ptr<TDataSet> DataSet;
};

#if defined(CONTROLS_WITH_DATA)
// An engine table in a fresh folder, defined by `define` before it is created; `fields` adds
// persistent fields after the creation (nothing by default).
inline TGridRows EngineTableRows(const char* database, const char* tableName,
                                 const std::function<void(TVARURUTable&)>& define,
                                 const std::function<void(TVARURUTable&)>& fields = {}) {
  struct TFolder {
    ostest::ScratchDir Dir;
    TVARURUDatabase Database{nullptr};
  };
  auto folder = std::make_shared<TFolder>();
  folder->Database.SetDatabaseName(database);
  folder->Database.SetDirectory(folder->Dir.Path());
  auto table = std::make_unique<TVARURUTable>(nullptr);
  table->SetDatabaseName(database);
  table->SetTableName(tableName);
  define(*table);
  table->CreateTable();
  if (fields) fields(*table);
  table->Open();
  TGridRows rows;
  rows.Keep = folder;
  rows.DataSet = std::move(table);
  return rows;
}
#endif

inline TGridRows MakeGridRows(TGridDataSetKind kind, int moreRows = 0) {
  TGridRows rows;
  if (kind == gdkMemory) {
    auto ds = std::make_unique<TMemDataSet>(nullptr);
    ds->SetName("Rows");
    ds->FieldDefs()->Add("ID", ftInteger);
    ds->FieldDefs()->Add("NAME", ftString, 10);
    ds->FieldDefs()->Add("AMT", ftFloat);
    ds->CreateDataSet();
    rows.DataSet = std::move(ds);
  }
#if defined(CONTROLS_WITH_DATA)
  if (kind == gdkEngineTable) {
    rows = EngineTableRows("GridRows", "Rows", [](TVARURUTable& table) {
      table.SetName("Rows");
      table.FieldDefs()->Add("ID", ftInteger);
      table.FieldDefs()->Add("NAME", ftString, 10);
      table.FieldDefs()->Add("AMT", ftFloat);
    });
  }
#endif
  if (rows.DataSet) {
    rows.DataSet->AppendRecord({Variant(1), Variant(Sjis("山田")), Variant(1.5)});
    rows.DataSet->AppendRecord({Variant(2), Variant("b"), Null()});
    rows.DataSet->AppendRecord({Variant(3), Variant("c"), Variant(3.0)});
    for (int i = 4; i < 4 + moreRows; ++i) {
      rows.DataSet->AppendRecord({Variant(i), Variant("n" + std::to_string(i)), Variant(static_cast<double>(i))});
    }
    rows.DataSet->First();
  }
  return rows;
}


// A grid of 300 x 200 pixels on a data source over the grid rows (and more rows when asked).
class DBGridExFixture : public ControlsExTest {
 protected:
  TGridRows made;
  TDataSet* ds = nullptr;
  TDataSource source{nullptr};
  TDBGridEx* grid = nullptr;

  void Open(int moreRows = 0, TGridDataSetKind kind = gdkMemory) { OpenRows(MakeGridRows(kind, moreRows)); }
  // A grid of this width over the rows.
  void OpenRows(TGridRows rows, int32_t width = 300) {
    made = std::move(rows);
    ds = made.DataSet.get();
    source.SetDataSet(ds);
    grid = Make<TDBGridEx>(0, 0, width, 200);
    grid->SetDataSource(&source);
    screen.Process();
  }
  // Customised columns on the fields, in order.
  void CustomColumns(std::initializer_list<const char*> fields) {
    grid->BeginLayout();
    grid->Columns()->Clear();
    for (const char* name : fields) grid->Columns()->Add()->SetFieldName(name);
    grid->EndLayout();
    screen.Process();
  }
  void TearDown() override {
    delete grid;
    grid = nullptr;
    ControlsExTest::TearDown();
  }
  // The canvas operations of one repaint of the grid.
  std::vector<TDrawOp> Repaint() {
    screen.ClearRecordings();
    InvalidateRect(grid->Handle(), nullptr, true);
    UpdateWindow(grid->Handle());
    return screen.Recording(grid->Handle()).CanvasOps(grid->Handle());
  }
  // The sum of every row's height and line: the base grid's rows fill the client area exactly
  // when footers are shown.
  int32_t RowsExtent() const {
    int32_t total = 0;
    const int32_t line = grid->Options().Contains(dgRowLines) ? grid->GridLineWidth() : 0;
    for (int i = 0; i < grid->RowCount(); ++i) total += grid->RowHeights(i) + line;
    return total;
  }
};
