// The grid's exports read back by readers that share no code with it: Python's csv module, a
// Python split and a Python GRIDBIF reader (controls/tests/readers/grid_readers.py), and the
// office suite's headless converter for RTF. Each is skipped with a message when missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "controls/tests/DBGridExImpExpTestSupport.h"
#include "platform/os/tests/TestSupport.h"
#include "platform/text/Cp932.h"

namespace {

bool HasCommand(const std::string& name) { return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out.empty() ? "-" : out;
}

class DBGridExReadersTest : public DBGridExImpExpFixture {
 protected:
  ostest::ScratchDir dir;

  void SetUp() override {
    DBGridExImpExpFixture::SetUp();
    Open();
  }
  // The reader's lines for the export of everything in a format.
  template <class TExport>
  std::vector<std::string> Read(const char* kind) {
    const std::string file = dir / (std::string("export.") + kind);
    std::ofstream(file, std::ios::binary) << Export<TExport>(true);
    const std::string out = dir / "out.txt";
    const std::string command = std::string("python3 '") + CONTROLS_TEST_SOURCE_DIR + "/readers/grid_readers.py' " + kind +
                                " '" + file + "' > '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(out));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The grid's own texts: the titles, then each record's cells, as the readers print them.
  std::vector<std::string> GridLines() {
    std::vector<std::string> lines;
    std::string titles;
    for (TColumnEx* c : grid->VisibleColumns()) titles += (titles.empty() ? "" : " ") + Hex(c->Title()->Caption());
    lines.push_back(titles);
    for (ds->First(); !ds->Eof(); ds->Next()) {
      std::string row;
      for (TColumnEx* c : grid->VisibleColumns()) row += (row.empty() ? "" : " ") + Hex(c->DisplayText());
      lines.push_back(row);
    }
    ds->First();
    return lines;
  }
  void SkipWithoutPython() {
    if (!HasCommand("python3")) GTEST_SKIP() << "python3 is not installed: the independent readers cannot run";
  }
};

TEST_F(DBGridExReadersTest, PythonCsvReadsEveryCellBack) {
  SkipWithoutPython();
  EXPECT_EQ(Read<TDBGridExExportAsCSV>("csv"), GridLines());
}

TEST_F(DBGridExReadersTest, PythonSplitReadsTheRowsWithoutTabsOrLineBreaks) {
  SkipWithoutPython();
  const std::vector<std::string> read = Read<TDBGridExExportAsText>("text");
  const std::vector<std::string> grid = GridLines();
  // The last record holds a tab and a line break: a split cannot carry it.
  ASSERT_GE(read.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(read.begin(), read.begin() + 3), std::vector<std::string>(grid.begin(), grid.begin() + 3));
}

TEST_F(DBGridExReadersTest, PythonGridbifReaderFollowsTheLayout) {
  SkipWithoutPython();
  const std::vector<std::string> expected = {
      "cols:1 1 1 1 1 1 1",
      "i:1 s:" + Hex(Sjis("ソ表")) + " d:1.5 d:45293.0 s:" + Hex("True") + " i:10 i:10",
      "i:2 s:" + Hex("a\"b;c") + " null null s:" + Hex("False") + " i:20 i:20",
      "i:3 s:" + Hex("x\ty\r\nz") + " d:-3.25 d:45355.0 null null null",
  };
  EXPECT_EQ(Read<TDBGridExExportAsGRIDBIF>("gridbif"), expected);
}

TEST_F(DBGridExReadersTest, OfficeConverterReadsTheRtfTexts) {
  if (!HasCommand("soffice")) GTEST_SKIP() << "soffice is not installed (libreoffice-writer-nogui): RTF not read back";
  const std::string file = dir / "export.rtf";
  std::ofstream(file, std::ios::binary) << Export<TDBGridExExportAsRTF>(true);
  // A profile of its own, so that a running office or another test does not interfere.
  const std::string command = "cd '" + dir.Path() + "' && HOME='" + dir.Path() +
                              "' timeout 180 soffice -env:UserInstallation=file://" + dir.Path() +
                              "profile --headless --convert-to 'txt:Text (encoded):UTF8' export.rtf >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string text = ReadFile(dir / "export.txt");
  ASSERT_FALSE(text.empty());
  size_t from = 0;
  for (const std::string& cell : {Sjis("ソ表"), std::string("2024/01/02"), Sjis("機械"), std::string("a\"b;c"),
                                  std::string("Welding"), std::string("-3.25")}) {
    const size_t at = text.find(mbcs::Cp932ToUtf8(cell).value(), from);
    EXPECT_NE(at, std::string::npos) << "missing or out of order: " << mbcs::Cp932ToUtf8(cell).value() << "\n" << text;
    if (at != std::string::npos) from = at;
  }
}

}  // namespace
