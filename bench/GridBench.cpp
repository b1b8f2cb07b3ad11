// The data grid's paint and scroll times, and the footer work of its sum list, with yardsticks:
//   paint   one whole page of a 640 x 480 grid of 8 Japanese text columns;
//   row     one step down by a row past the last one shown (the window scrolls, one row is
//           painted);
//   page    one step down by a page (the whole grid is painted);
// on the headless screen and on the Qt screen (offscreen), over the in-memory data set and over
// an engine table, at 1,000 and at 100,000 rows; beside Qt's own QTableView over a model of the
// same rows (its render into an image, after scrolling by a row or a page), ratio printed.
// Goals: under 16 ms, within 2x of QTableView, 100,000 rows within 20 % of 1,000 rows.
//
// Keys, with the same goals: Down on the last row shown and Page Down sent to the grid's window
// as the keyboard sends them (WM_KEYDOWN, then painting), beside the same keys sent to the
// QTableView (then rendered).
//
// Sum lists: the footer work of one edit and post (the time of Edit, SetAsInteger and Post with
// the sum list active less the time without it), beside RecalcAll and beside SQLite's UPDATE
// of one row followed by SELECT SUM, AVG and COUNT. Goal: under 0.1 ms, flat from 1,000 to
// 100,000 rows.
//
// A plain main: each figure is the median of its repeats, in milliseconds.
#include <sqlite3.h>

#include <QtCore/QAbstractTableModel>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "controls/DBGridEx.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruTable.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/Forms.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/WindowPaint.h"
#include "platform/gui/qt/QtScreen.h"
#include "platform/text/Cp932.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Columns = 8;
constexpr int Repeats = 30;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double TimeOnce(const std::function<void()>& f) {
  const auto from = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double TimeMedian(const std::function<void()>& f, int repeats = Repeats) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) times.push_back(TimeOnce(f));
  return Median(times);
}


// The text of a cell: Japanese words with the row number, the same in every data source.
std::string CellUtf8(int row, int col) {
  static const char* words[] = {"作業日報", "機械加工", "組立作業", "検査工程", "山田太郎", "鈴木花子", "工場設備", "備考欄"};
  return std::string(words[col % 8]) + std::to_string(row);
}

void FillRows(TDataSet& ds, int rows) {
  ds.DisableControls();
  for (int r = 0; r < rows; ++r) {
    ds.Append();
    for (int c = 0; c < Columns; ++c) ds.Fields()->Fields(c)->SetAsString(mbcs::Utf8ToCp932(CellUtf8(r, c)).value());
    ds.Fields()->Fields(Columns)->SetAsInteger(r % 1000);
    ds.Post();
  }
  ds.First();
  ds.EnableControls();
}

// A template: the table component answers FieldDefs with its own definitions.
template <typename T>
void AddFields(T& ds) {
  for (int c = 0; c < Columns; ++c) ds.FieldDefs()->Add("C" + std::to_string(c), ftString, 24);
  ds.FieldDefs()->Add("V", ftInteger);
}

// The rows of one run: an in-memory data set or an engine table in a scratch folder.
struct TRows {
  std::filesystem::path Folder;
  std::unique_ptr<TVARURUDatabase> Database;
  std::unique_ptr<TDataSet> DataSet;
  ~TRows() {
    DataSet.reset();
    Database.reset();
    if (!Folder.empty()) std::filesystem::remove_all(Folder);
  }
};

std::unique_ptr<TRows> MakeRows(bool table, int rows) {
  auto out = std::make_unique<TRows>();
  if (!table) {
    auto ds = std::make_unique<TMemDataSet>(nullptr);
    AddFields(*ds);
    ds->CreateDataSet();
    out->DataSet = std::move(ds);
  } else {
    static int made = 0;
    out->Folder = std::filesystem::temp_directory_path() /
                  ("gridbench-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    std::filesystem::create_directories(out->Folder);
    out->Database = std::make_unique<TVARURUDatabase>(nullptr);
    const std::string name = "GridBench" + out->Folder.filename().string();
    out->Database->SetDatabaseName(name);
    out->Database->SetDirectory(out->Folder.string());
    auto t = std::make_unique<TVARURUTable>(nullptr);
    t->SetDatabaseName(name);
    t->SetTableName("Rows");
    AddFields(*t);
    t->CreateTable();
    t->Open();
    out->DataSet = std::move(t);
  }
  FillRows(*out->DataSet, rows);
  return out;
}

struct TGridTimes {
  double Paint = 0;
  double Row = 0;
  double Page = 0;
};

// Paints and scrolls a grid of the screen in use (a form of 640 x 480 around it).
TGridTimes TimeGrid(TDataSet& ds) {
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(0, 0, 660, 500);
  auto* grid = new TDBGridEx(form.get());
  grid->SetParent(form.get());
  grid->SetBounds(0, 0, 640, 480);
  grid->SetDataSource(&source);
  for (int c = 0; c < Columns; ++c) grid->Columns()->Items(c)->SetWidth(76);
  form->Show();
  ProcessMessages();
  auto repaint = [&] {
    InvalidateRect(grid->Handle(), nullptr, false);
    UpdateWindow(grid->Handle());
  };
  TGridTimes t;
  t.Paint = TimeMedian(repaint);
  const int page = grid->DataLink()->RecordCount();
  ds.First();
  ds.MoveBy(page - 1);
  UpdateWindow(grid->Handle());
  t.Row = TimeMedian([&] {
    ds.MoveBy(1);
    UpdateWindow(grid->Handle());
  });
  t.Page = TimeMedian([&] {
    ds.MoveBy(page);
    UpdateWindow(grid->Handle());
  });
  form.reset();
  return t;
}

// The same rows as a Qt model.
class TRowsModel : public QAbstractTableModel {
 public:
  explicit TRowsModel(int rows) : rows_(rows) {}
  int rowCount(const QModelIndex& = QModelIndex()) const override { return rows_; }
  int columnCount(const QModelIndex& = QModelIndex()) const override { return Columns; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return QVariant();
    return QString::fromUtf8(CellUtf8(index.row(), index.column()));
  }

 private:
  int rows_;
};

TGridTimes TimeTableView(int rows) {
  TRowsModel model(rows);
  QTableView view;
  view.setModel(&model);
  view.resize(640, 480);
  for (int c = 0; c < Columns; ++c) view.setColumnWidth(c, 76);
  QImage image(640, 480, QImage::Format_RGB32);
  auto render = [&] { view.render(&image); };
  TGridTimes t;
  t.Paint = TimeMedian(render);
  QScrollBar* bar = view.verticalScrollBar();
  t.Row = TimeMedian([&] {
    bar->setValue(bar->value() + 1);
    render();
  });
  t.Page = TimeMedian([&] {
    bar->setValue(bar->value() + bar->pageStep());
    render();
  });
  return t;
}

// --- Keys: Down on the last row shown and Page Down, sent as the keyboard sends them ---

struct TKeyTimes {
  double Down = 0;
  double Page = 0;
};

// Keys sent to a grid of the screen in use (a form of 640 x 480 around it).
TKeyTimes TimeGridKeys(TDataSet& ds) {
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(0, 0, 660, 500);
  auto* grid = new TDBGridEx(form.get());
  grid->SetParent(form.get());
  grid->SetBounds(0, 0, 640, 480);
  grid->SetReadOnly(true);  // Down at the end appends nothing
  grid->SetDataSource(&source);
  for (int c = 0; c < Columns; ++c) grid->Columns()->Items(c)->SetWidth(76);
  form->Show();
  grid->SetFocus();
  ProcessMessages();
  auto key = [&](uint16_t vk) {
    grid->Perform(WM_KEYDOWN, vk, 0);
    UpdateWindow(grid->Handle());
  };
  ds.First();
  ds.MoveBy(grid->DataLink()->RecordCount() - 1);
  UpdateWindow(grid->Handle());
  TKeyTimes t;
  t.Down = TimeMedian([&] { key(VK_DOWN); });
  t.Page = TimeMedian([&] { key(VK_NEXT); });
  form.reset();
  return t;
}

TKeyTimes TimeTableViewKeys(int rows) {
  TRowsModel model(rows);
  QTableView view;
  view.setModel(&model);
  view.resize(640, 480);
  for (int c = 0; c < Columns; ++c) view.setColumnWidth(c, 76);
  view.show();
  view.setFocus();
  QImage image(640, 480, QImage::Format_RGB32);
  auto key = [&](int qtKey) {
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
    QApplication::sendEvent(&view, &press);
    view.render(&image);
  };
  // The current row at the bottom of the view.
  view.setCurrentIndex(model.index(std::max(0, view.rowAt(479) - 1), 0));
  TKeyTimes t;
  t.Down = TimeMedian([&] { key(Qt::Key_Down); });
  t.Page = TimeMedian([&] { key(Qt::Key_PageDown); });
  return t;
}

void PrintKeys(const char* screen, const char* source, int rows, const TKeyTimes& t, const TKeyTimes* qt) {
  std::printf("%-8s %-6s %7d  down %7.3f  page %7.3f", screen, source, rows, t.Down, t.Page);
  if (qt) std::printf("   / QTableView: down %5.2fx  page %5.2fx", t.Down / qt->Down, t.Page / qt->Page);
  std::printf("\n");
}

struct TSumTimes {
  double EditPostWith = 0;
  double EditPostWithout = 0;
  double RecalcAll = 0;
  double Sqlite = 0;
};

TSumTimes TimeSums(TDataSet& ds, int rows) {
  TSumTimes t;
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  auto grid = std::make_unique<TDBGridEx>(nullptr);
  grid->SetDataSource(&source);
  TField* v = ds.FieldByName("V");
  int step = 0;
  auto editPost = [&] {
    ds.Edit();
    v->SetAsInteger(++step % 1000);
    ds.Post();
  };
  ds.First();
  t.EditPostWithout = TimeMedian(editPost, 200);
  grid->SumList()->SetActive(true);
  for (const char* kind : {"sum", "avg", "count"}) {
    TDBSum* s = grid->SumList()->SumCollection()->Add();
    s->SetGroupOperation(std::string(kind) == "sum" ? goSum : std::string(kind) == "avg" ? goAvg : goCount);
    if (std::string(kind) != "count") s->SetFieldName("V");
  }
  t.EditPostWith = TimeMedian(editPost, 200);
  t.RecalcAll = TimeMedian([&] { grid->SumList()->RecalcAll(); }, 5);
  grid.reset();

  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(id, v) VALUES(?, ?)", -1, &insert, nullptr);
  for (int r = 0; r < rows; ++r) {
    sqlite3_bind_int(insert, 1, r);
    sqlite3_bind_int(insert, 2, r % 1000);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* sums = nullptr;
  sqlite3_prepare_v2(db, "UPDATE t SET v = ? WHERE id = 0", -1, &update, nullptr);
  sqlite3_prepare_v2(db, "SELECT SUM(v), AVG(v), COUNT(*) FROM t", -1, &sums, nullptr);
  t.Sqlite = TimeMedian([&] {
    sqlite3_bind_int(update, 1, ++step % 1000);
    sqlite3_step(update);
    sqlite3_reset(update);
    sqlite3_step(sums);
    sqlite3_reset(sums);
  }, 50);
  sqlite3_finalize(update);
  sqlite3_finalize(sums);
  sqlite3_close(db);
  return t;
}

void PrintGrid(const char* screen, const char* source, int rows, const TGridTimes& t, const TGridTimes* qt) {
  std::printf("%-8s %-6s %7d  paint %7.3f  row %7.3f  page %7.3f", screen, source, rows, t.Paint, t.Row, t.Page);
  if (qt) {
    std::printf("   / QTableView: paint %5.2fx  row %5.2fx  page %5.2fx", t.Paint / qt->Paint, t.Row / qt->Row,
                t.Page / qt->Page);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int sizes[] = {1000, 100000};
  std::printf("Grid of 640 x 480, 8 Japanese columns; times in ms (median of %d)\n", Repeats);
  std::vector<std::unique_ptr<TRows>> rows;
  for (bool table : {false, true}) {
    for (int n : sizes) rows.push_back(MakeRows(table, n));
  }
  {
    THeadlessScreen screen;
    TApplication app(nullptr);
    size_t i = 0;
    for (const char* source : {"memory", "table"}) {
      for (int n : sizes) PrintGrid("headless", source, n, TimeGrid(*rows[i++]->DataSet), nullptr);
    }
    std::printf("\nKeys through the grid's key handling; times in ms\n");
    i = 0;
    for (const char* source : {"memory", "table"}) {
      for (int n : sizes) PrintKeys("headless", source, n, TimeGridKeys(*rows[i++]->DataSet), nullptr);
    }
  }
  {
    TQtScreen screen(argc, argv);
    TApplication app(nullptr);
    std::vector<TGridTimes> qt;
    for (int n : sizes) {
      qt.push_back(TimeTableView(n));
      std::printf("%-8s %-6s %7d  paint %7.3f  row %7.3f  page %7.3f\n", "Qt", "view", n, qt.back().Paint,
                  qt.back().Row, qt.back().Page);
    }
    size_t i = 0;
    for (const char* source : {"memory", "table"}) {
      for (size_t k = 0; k < 2; ++k) PrintGrid("qt", source, sizes[k], TimeGrid(*rows[i++]->DataSet), &qt[k]);
    }
    std::printf("\nKeys through the grid's key handling; times in ms\n");
    std::vector<TKeyTimes> qtKeys;
    for (int n : sizes) {
      qtKeys.push_back(TimeTableViewKeys(n));
      std::printf("%-8s %-6s %7d  down %7.3f  page %7.3f\n", "Qt", "view", n, qtKeys.back().Down, qtKeys.back().Page);
    }
    i = 0;
    for (const char* source : {"memory", "table"}) {
      for (size_t k = 0; k < 2; ++k) PrintKeys("qt", source, sizes[k], TimeGridKeys(*rows[i++]->DataSet), &qtKeys[k]);
    }
    // The grid of the sum lists measures its fonts on the screen in use.
    std::printf("\nSum lists (sum, average, count of one field); times in ms\n");
    i = 0;
    for (const char* source : {"memory", "table"}) {
      for (int n : sizes) {
        const TSumTimes s = TimeSums(*rows[i++]->DataSet, n);
        std::printf("%-6s %7d  footer work of edit+post %8.4f (%.4f with, %.4f without)  RecalcAll %8.3f  "
                    "SQLite UPDATE+SUM/AVG/COUNT %8.4f\n",
                    source, n, s.EditPostWith - s.EditPostWithout, s.EditPostWith, s.EditPostWithout, s.RecalcAll,
                    s.Sqlite);
      }
    }
  }
  return 0;
}
