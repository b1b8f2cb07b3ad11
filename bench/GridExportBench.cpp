// The grid's clipboard at size: 100,000 rows of 8 columns (six Japanese texts, an integer and
// a float) on the headless screen, copied in the four formats and pasted back (GRIDBIF, and
// text on its own), beside Python's csv module writing and reading the same rows (the script
// is written and started by the benchmark, and times itself), ratio printed.
// Goals: the copy of all four formats under 2 s; the CSV writing no slower than Python's. The
// RTF's size is printed beside the time this machine takes merely to append as many bytes to
// a string, the floor of any RTF export.
//
// A plain main: each figure is the median of its repeats, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "controls/DBGridExImpExp.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/text/Cp932.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Rows = 100000;
constexpr int Repeats = 3;

double TimeMedian(const std::function<void()>& prepare, const std::function<void()>& f) {
  std::vector<double> times;
  for (int i = 0; i < Repeats; ++i) {
    prepare();
    const auto from = Clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - from).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The texts of a row's six text columns, in UTF-8 (the same words in the Python script).
const char* const kWords[] = {"作業日報", "機械加工", "組立作業", "検査工程", "山田太郎", "備考;\"欄\""};

// Python's csv module writing the rows into code page 932 text with ";" and reading them
// back; prints the two times in milliseconds.
const char kScript[] = R"(
import csv, io, sys, time
rows, words = int(sys.argv[1]), ["作業日報", "機械加工", "組立作業", "検査工程", "山田太郎", "備考;\"欄\""]
data = [[w + str(r) for w in words] + [str(r), str(r * 0.25)] for r in range(rows)]
start = time.perf_counter()
out = io.StringIO(newline="")
csv.writer(out, delimiter=";", quoting=csv.QUOTE_ALL, lineterminator="\r\n").writerows(data)
raw = out.getvalue().encode("cp932")
written = time.perf_counter()
back = list(csv.reader(io.StringIO(raw.decode("cp932"), newline=""), delimiter=";"))
read = time.perf_counter()
assert len(back) == rows
print("%.3f %.3f" % ((written - start) * 1000, (read - written) * 1000))
)";

struct TGridOf {
  TMemDataSet Data{nullptr};
  TDataSource Source{nullptr};
  TDBGridEx* Grid = nullptr;
};

void Define(TMemDataSet& data) {
  for (int c = 0; c < 6; ++c) data.FieldDefs()->Add("T" + std::to_string(c), ftString, 24);
  data.FieldDefs()->Add("N", ftInteger);
  data.FieldDefs()->Add("F", ftFloat);
  data.CreateDataSet();
}

}  // namespace

int main() {
  THeadlessScreen screen;
  TGridOf source, target;
  Define(source.Data);
  Define(target.Data);
  std::vector<std::string> words;
  for (const char* w : kWords) words.push_back(mbcs::Utf8ToCp932(w).value());
  source.Data.DisableControls();
  for (int r = 0; r < Rows; ++r) {
    source.Data.Append();
    for (int c = 0; c < 6; ++c) source.Data.Fields()->Fields(c)->SetAsString(words[static_cast<size_t>(c)] + std::to_string(r));
    source.Data.Fields()->Fields(6)->SetAsInteger(r);
    source.Data.Fields()->Fields(7)->SetAsFloat(r * 0.25);
    source.Data.Post();
  }
  source.Data.First();
  source.Data.EnableControls();
  for (TGridOf* g : {&source, &target}) {
    g->Source.SetDataSet(&g->Data);
    g->Grid = new TDBGridEx(nullptr);
    g->Grid->SetDataSource(&g->Source);
    g->Grid->SetAllowedOperations({alopUpdateEx, alopAppendEx});
    // No title line: the text pasted back holds the records only.
    TDBGridOptions options = g->Grid->Options();
    options.Exclude(dgTitles);
    g->Grid->SetOptions(options);
  }
  screen.Process();

  const auto none = [] {};
  const double csv = TimeMedian(none, [&] {
    TStringStream s;
    ExportDBGridExToStream<TDBGridExExportAsCSV>(source.Grid, s, true);
  });
  auto exportTime = [&](auto exporter) {
    return TimeMedian(none, [&] {
      TStringStream s;
      exporter.SetDBGridEx(source.Grid);
      exporter.ExportToStream(s, true);
    });
  };
  const double textExport = exportTime(TDBGridExExportAsText());
  const double rtfExport = exportTime(TDBGridExExportAsRTF());
  const double gridbifExport = exportTime(TDBGridExExportAsGRIDBIF());
  // The machine's own cost of the RTF's bytes: appending as many bytes to a string in
  // pieces of a row's size (the RTF repeats its row definition, some 1 KB, on every row).
  size_t rtfSize = 0;
  {
    TExportBuffer rtf;
    ExportDBGridExToStream<TDBGridExExportAsRTF>(source.Grid, rtf, true);
    rtfSize = static_cast<size_t>(rtf.Size());
  }
  const double rtfBytes = TimeMedian(none, [&] {
    std::string bytes, row(rtfSize / Rows, 'x');
    for (int r = 0; r < Rows; ++r) bytes += row;
  });
  const double copy = TimeMedian(none, [&] { CopyDBGridExToClipboard(source.Grid, true); });
  auto empty = [&] {
    target.Data.Close();
    target.Data.Open();
  };
  const double pasteGridbif = TimeMedian(empty, [&] { PasteDBGridExFromClipboard(target.Grid, false); });
  int pasted = 0;
  for (target.Data.First(); !target.Data.Eof(); target.Data.Next()) ++pasted;
  TStringStream text;
  ExportDBGridExToStream<TDBGridExExportAsText>(source.Grid, text, true);
  const double pasteText = TimeMedian(empty, [&] {
    TBytesStream s(text.DataString().data(), text.DataString().size());
    ImportDBGridExFromStream<TDBGridExImportAsText>(target.Grid, s, false);
  });

  std::printf("GridExportBench: %d rows of 8 columns (median of %d, ms)\n", Rows, Repeats);
  std::printf("  text export                    %10.1f\n", textExport);
  std::printf("  CSV export                     %10.1f\n", csv);
  std::printf("  RTF export                     %10.1f   (%.1f MB; appending as many bytes to a string: %.1f ms)\n",
              rtfExport, rtfSize / 1e6, rtfBytes);
  std::printf("  GRIDBIF export                 %10.1f\n", gridbifExport);
  std::printf("  copy, four formats             %10.1f   goal < 2000: %s\n", copy, copy < 2000 ? "met" : "MISSED");
  std::printf("  paste GRIDBIF                  %10.1f   (%d records appended)\n", pasteGridbif, pasted);
  std::printf("  paste text                     %10.1f\n", pasteText);

  char dir[] = "/tmp/grid_export_bench_XXXXXX";
  if (!mkdtemp(dir) || std::system("command -v python3 >/dev/null 2>&1") != 0) {
    std::printf("  Python's csv module: python3 not available, no yardstick\n");
  } else {
    const std::string script = std::string(dir) + "/csv_yardstick.py";
    std::ofstream(script) << kScript;
    const std::string command = "python3 '" + script + "' " + std::to_string(Rows);
    double pyWrite = 0, pyRead = 0;
    if (FILE* p = popen(command.c_str(), "r")) {
      if (std::fscanf(p, "%lf %lf", &pyWrite, &pyRead) != 2) pyWrite = pyRead = 0;
      pclose(p);
    }
    std::remove(script.c_str());
    rmdir(dir);
    if (pyWrite > 0) {
      std::printf("  Python csv write               %10.1f   ours / Python: %.2f   goal <= 1: %s\n", pyWrite, csv / pyWrite,
                  csv <= pyWrite ? "met" : "MISSED");
      std::printf("  Python csv read                %10.1f   our text paste / Python read: %.2f\n", pyRead,
                  pasteText / pyRead);
    } else {
      std::printf("  Python's csv module: the script failed, no yardstick\n");
    }
  }
  delete source.Grid;
  delete target.Grid;
  return 0;
}
