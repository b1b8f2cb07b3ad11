// Export formats byte for byte over each selection kind, footers and titles; import of text
// and GRIDBIF with every error; the clipboard copy, paste, cut and delete; the edit actions.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "controls/tests/DBGridExImpExpTestSupport.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/Screen.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/os/tests/TestSupport.h"

namespace {

// Drives one grid over three small reports through the exporters, importers, clipboard calls and
// edit actions, and compares the resulting bytes or field values with literals. The export tests
// work on the in-memory data set, while the import and clipboard tests repeat for each kind of
// data set. Small builders compose the expected GRIDBIF and RTF streams piece by piece, so an
// expected value follows the order in which the exporter writes. Tests select cells first, then
// export or import, then read fields back by record ID. Most helpers that look up a record also
// move the data set's cursor, so a test sets the position again before a step that depends on it.
class DBGridExExportTest : public DBGridExImpExpFixture {
 protected:
  void SetUp() override {
    DBGridExImpExpFixture::SetUp();
    Open();
  }
};

// Least significant byte first, whatever the host's byte order. The cast to unsigned comes before
// the shift so that negative values have defined bits: -5 gives FB FF FF FF.
std::string Le32(int32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return out;
}
// The bits are copied with memcpy because reading a double through an integer pointer is
// undefined. 1.5 is 0x3FF8000000000000, so it gives six zero bytes, then F8 3F.
std::string Le64(double d) {
  uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return out;
}
// Tag, length, then the bytes without a terminator. The length counts bytes, not characters: the
// two double-byte characters of the first report's NAME give a length of 4.
std::string Str(int tag, const std::string& s) { return std::string(1, static_cast<char>(tag)) + Le32(static_cast<int32_t>(s.size())) + s; }
std::string Int(int32_t v) { return "\x03" + Le32(v); }
std::string Dbl(double d) { return "\x04" + Le64(d); }
const std::string kNull(1, '\x02');
// Built from a count and a character, because a "\0" literal would be taken as a C string and give
// no bytes at all.
const std::string kEnd(1, '\0');
// A GRIDBIF prefix and column table of n visible unnamed columns.
std::string Prefix(int32_t n) {
  std::string out = "GRIDBIF\x01" + Le32(n);
  // The explicit length of 2 keeps the zero byte that ends the empty column name; without it the
  // literal would stop after the 01.
  for (int32_t i = 0; i < n; ++i) out += std::string("\x01\x00", 2);
  return out;
}

TEST_F(DBGridExExportTest, EverythingAsTextAndCsv) {
  const std::string so = Sjis("ソ表"), machine = Sjis("機械");
  // Nulls become empty cells, so the third line ends with three tabs for OK, KID and KIND. The tab
  // and CR LF inside its NAME go out unescaped, and no line end follows the last record.
  EXPECT_EQ(Export<TDBGridExExportAsText>(true),
            "ID\tNAME\tAMT\tDAY\tOK\tKID\tKIND\r\n"
            "1\t" + so + "\t1.5\t2024/01/02\tTrue\t10\t" + machine + "\r\n"
            "2\ta\"b;c\t\t\tFalse\t20\tWelding\r\n"
            "3\tx\ty\r\nz\t-3.25\t2024/03/04\t\t\t");
  // Every cell is quoted, nulls included, and a quote inside a cell is doubled: a"b;c becomes
  // "a""b;c". The quotes are what keep the semicolon and the line break within their cells.
  EXPECT_EQ(Export<TDBGridExExportAsCSV>(true),
            "\"ID\";\"NAME\";\"AMT\";\"DAY\";\"OK\";\"KID\";\"KIND\"\r\n"
            "\"1\";\"" + so + "\";\"1.5\";\"2024/01/02\";\"True\";\"10\";\"" + machine + "\"\r\n"
            "\"2\";\"a\"\"b;c\";\"\";\"\";\"False\";\"20\";\"Welding\"\r\n"
            "\"3\";\"x\ty\r\nz\";\"-3.25\";\"2024/03/04\";\"\";\"\";\"\"");
}

TEST_F(DBGridExExportTest, EverythingAsGridbifCarriesKeysNotLookupTexts) {
  // Values follow each other with no mark between records; the reader has to count seven per
  // record. The seventh column, KIND, carries the KID number rather than the looked-up name, dates
  // travel as doubles and Booleans as text.
  const std::string expected = Prefix(7) +
      Int(1) + Str(5, Sjis("ソ表")) + Dbl(1.5) + Dbl(EncodeDate(2024, 1, 2)) + Str(5, "True") + Int(10) + Int(10) +
      Int(2) + Str(5, "a\"b;c") + kNull + kNull + Str(5, "False") + Int(20) + Int(20) +
      Int(3) + Str(5, "x\ty\r\nz") + Dbl(-3.25) + Dbl(EncodeDate(2024, 3, 4)) + kNull + kNull + kNull + kEnd;
  EXPECT_EQ(Export<TDBGridExExportAsGRIDBIF>(true), expected);
}

TEST_F(DBGridExExportTest, EachSelectionKindAsText) {
  struct Case {
    const char* name;
    std::function<void()> select;
    std::string expected;
  };
  const std::string so = Sjis("ソ表");
  // Selection order must not show in the output. Records picked as 3, 1 come out as 1, 3, the
  // rectangle dragged from AMT back to NAME still starts with NAME, and columns picked as OK, ID
  // come out as ID, OK.
  const Case cases[] = {
      {"nothing", [] {}, ""},
      {"records", [&] { SelectRecords({3, 1}); },
       "ID\tNAME\tAMT\tDAY\tOK\tKID\tKIND\r\n1\t" + so + "\t1.5\t2024/01/02\tTrue\t10\t" + Sjis("機械") +
           "\r\n3\tx\ty\r\nz\t-3.25\t2024/03/04\t\t\t"},
      {"rectangle", [&] { SelectRect("AMT", 3, "NAME", 2); }, "NAME\tAMT\r\na\"b;c\t\r\nx\ty\r\nz\t-3.25"},
      {"rectangle over a hidden column",
       [&] {
         // AMT lies between the rectangle's corners, yet must be missing from both the title line
         // and the record line.
         Column("AMT")->SetVisible(false);
         SelectRect("NAME", 1, "DAY", 1);
       },
       "NAME\tDAY\r\n" + so + "\t2024/01/02"},
      {"columns", [&] { SelectColumns({"OK", "ID"}); }, "ID\tOK\r\n1\tTrue\r\n2\tFalse\r\n3\t"},
  };
  for (const Case& c : cases) {
    grid->Selection()->Clear();
    // Undoes the hidden column case, whose change to the grid would otherwise carry over into the
    // columns case.
    Column("AMT")->SetVisible(true);
    c.select();
    // Gives a known position before the export, so that the check below can tell whether the walk
    // over the records put the view back.
    ds->First();
    EXPECT_EQ(Export<TDBGridExExportAsText>(), c.expected) << c.name;
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1) << c.name << ": the view comes back";
  }
  // Without titles the first record is the first line.
  grid->Selection()->Clear();
  TDBGridOptions options = grid->Options();
  options.Exclude(dgTitles);
  grid->SetOptions(options);
  SelectColumns({"ID"});
  EXPECT_EQ(Export<TDBGridExExportAsText>(), "1\r\n2\r\n3");
}

TEST_F(DBGridExExportTest, NothingSelectedWritesNothingButAClosedRtfDocument) {
  EXPECT_EQ(Export<TDBGridExExportAsText>(), "");
  EXPECT_EQ(Export<TDBGridExExportAsCSV>(), "");
  EXPECT_EQ(Export<TDBGridExExportAsGRIDBIF>(), "");
  // The document's head and closing brace are written even without rows. The font table is empty
  // here and has an entry once cells are written, as kRtfHead shows.
  EXPECT_EQ(Export<TDBGridExExportAsRTF>(),
            "{\\rtf0\\ansi\\ansicpg932\r\n"
            "{\\colortbl\\red0\\green0\\blue0;\\red255\\green255\\blue255;\\red212\\green208\\blue200;}\r\n"
            "{\\fonttbl}\r\n"
            "}");
}

TEST_F(DBGridExExportTest, FootersTotalTheExportedRecordsOnly) {
  grid->SetFooterRowCount(1);
  Column("ID")->Footer()->SetValueType(fvtCount);
  Column("NAME")->Footer()->SetValueType(fvtStaticText);
  Column("NAME")->Footer()->SetValue(Sjis("計"));
  Column("AMT")->Footer()->SetValueType(fvtSum);
  Column("AMT")->Footer()->SetDisplayFormat("0.000");  // the grid's own format: not exported
  // The footer is whatever follows the last CR LF. Three records are counted, and the sum is 1.5 -
  // 3.25 = -1.75, to which the null AMT of record 2 adds nothing.
  EXPECT_EQ(Export<TDBGridExExportAsText>(true).substr(Export<TDBGridExExportAsText>(true).rfind("\r\n") + 2),
            "3\t" + Sjis("計") + "\t-1.75\t\t\t\t");
  // With one record selected the totals shrink to it: count 1 and sum 1.5, not the totals of the
  // whole data set.
  SelectRecords({1});
  EXPECT_EQ(Export<TDBGridExExportAsCSV>().substr(Export<TDBGridExExportAsCSV>().rfind("\r\n") + 2),
            "\"1\";\"" + Sjis("計") + "\";\"1.5\";\"\";\"\";\"\";\"\"");
  // The footer event sees and may change the exported text.
  grid->OnGetFooterParams = [](TObject*, int, int, TColumnEx* column, TFont&, TColor&, TAlignment&, TGridDrawState,
                               std::string& text) {
    // The text arrives with the count already in it, so "1" becomes "n=1". The handler stays set
    // for the remaining exports of this test.
    if (column->FieldName() == "ID") text = "n=" + text;
  };
  // The footer row of the RTF: the exporter's own sum, in the footer's colour (the fourth
  // colour of the table, after black, white and the button face).
  Column("AMT")->Footer()->SetColor(clYellow);
  EXPECT_NE(Export<TDBGridExExportAsRTF>().find("\\red255\\green255\\blue0;"), std::string::npos);
  EXPECT_NE(Export<TDBGridExExportAsRTF>().find("\\cb3 1.5\\cell}\r\n"), std::string::npos);
  EXPECT_NE(Export<TDBGridExExportAsRTF>().find(" n=1\\cell}\r\n"), std::string::npos);
  // The handler changes the ID column's footer only; the title of the same column must stay as it
  // was.
  EXPECT_EQ(Export<TDBGridExExportAsText>().substr(0, 3), "ID\t");
  EXPECT_NE(Export<TDBGridExExportAsText>().find("\r\nn=1\t"), std::string::npos);
}

// A total of values with half units of 1/10000 (0.12345 is 1234.5 units) rounds each value
// as the grid's own footer does: the copy shows the total the user sees.
TEST_F(DBGridExExportTest, FooterSumsRoundAsTheGridsFooter) {
  grid->SetFooterRowCount(1);
  Column("AMT")->Footer()->SetValueType(fvtSum);
  // Makes the grid keep its own totals, which supply the value that the export is compared with.
  grid->SumList()->SetActive(true);
  for (int id : {1, 3}) {
    BookmarkOf(id);
    ds->Edit();
    ds->FieldByName("AMT")->SetAsFloat(0.12345);
    ds->Post();
  }
  // Each 1234.5 is rounded to the even 1234 before adding, giving 2468 units. Adding first would
  // give 2469, and rounding halves up would give 2470, so this value tells the three methods
  // apart.
  EXPECT_EQ(grid->GetFooterValue(0, Column("AMT")), "0.2468");
  const std::string text = Export<TDBGridExExportAsText>(true);
  EXPECT_EQ(text.substr(text.rfind("\r\n") + 2), "\t\t0.2468\t\t\t\t");
}

// The row definition of cells with these backgrounds, right edges and borders.
std::string RtfRowDef(const std::vector<std::tuple<int, int, std::string>>& cells) {
  std::string out = "\\trowd\\trgaph40\r\n";
  for (const auto& [color, edge, borders] : cells) {
    // Top and bottom borders are written for each cell, but left and right ones only on request.
    // This lets neighbouring title cells drop the line between them and look like one.
    if (borders.find('l') != std::string::npos) out += "\\clbrdrl\\brdrs\\brdrcf0\r\n";
    out += "\\clbrdrt\\brdrs\\brdrcf0\r\n\\clbrdrb\\brdrs\\brdrcf0\r\n";
    if (borders.find('r') != std::string::npos) out += "\\clbrdrr\\brdrs\\brdrcf0\r\n";
    // The edge is measured from the start of the row and is not a width: columns of 1440 and 720
    // twips have the edges 1440 and 2160.
    out += "\\clshdng10000\\clcfpat" + std::to_string(color) + "\\cellx" + std::to_string(edge) + "\r\n";
  }
  // Opens a group that kRtfRowEnd closes. A row is therefore this definition, then its cells, then
  // that ending, or the braces do not balance.
  return out + "{\\trrh0\r\n";
}
// The text must already be escaped by the caller. The font size counts half points, so fs18 is 9
// points, and the background is an index into the colour table starting at zero.
std::string RtfCell(const char* align, int background, const std::string& text) {
  return std::string("\\pard\\intbl{") + align + "\\sb24\\sa24\\fs18\\f0\\cf0\\cb" + std::to_string(background) + " " +
         text + "\\cell}\r\n";
}
// Holds only for exports that use one font and no colour beyond the three fixed ones; a further
// font or colour would lengthen these tables.
const char kRtfHead[] =
    "{\\rtf0\\ansi\\ansicpg932\r\n"
    "{\\colortbl\\red0\\green0\\blue0;\\red255\\green255\\blue255;\\red212\\green208\\blue200;}\r\n"
    "{\\fonttbl\\f0\\fnil \\'82\\'6c\\'82\\'72 \\'82\\'6f\\'83\\'53\\'83\\'56\\'83\\'62\\'83\\'4e;}\r\n";
const char kRtfRowEnd[] = "\\pard\\intbl\\row}\r\n";

TEST_F(DBGridExExportTest, RtfEscapesTrailBytesAndBracesAndMeasuresInTwips) {
  const int ppi = Screen().PixelsPerInch();
  Column("NAME")->SetWidth(ppi);        // one inch: 1440 twips
  // Half an inch is 720 twips, which puts the right edge of this second column at 1440 + 720 =
  // 2160.
  Column("AMT")->SetWidth(ppi / 2);
  ds->First();
  ds->Edit();
  // Puts the byte 5C in both of its roles: as the trail byte of a double-byte character, twice,
  // and as a backslash of its own between braces.
  ds->FieldByName("NAME")->SetAsString(Sjis("ソ表") + "{\\}");
  ds->Post();
  SelectRect("NAME", 1, "AMT", 1);
  // Double-byte characters are written as hex for both bytes, so a trail byte appears as \'5c,
  // while the single backslash is doubled and the braces get a backslash in front. Titles use
  // colour 2 and records colour 1, and the number is right-aligned although its title is not.
  const std::string expected = std::string(kRtfHead) +
      RtfRowDef({{2, 1440, "lr"}, {2, 2160, "lr"}}) + RtfCell("\\ql", 2, "NAME") + RtfCell("\\ql", 2, "AMT") + kRtfRowEnd +
      RtfRowDef({{1, 1440, "lr"}, {1, 2160, "lr"}}) +
      RtfCell("\\ql", 1, "\\'83\\'5c\\'95\\'5c\\{\\\\\\}") + RtfCell("\\qr", 1, "1.5") + kRtfRowEnd + "}";
  EXPECT_EQ(Export<TDBGridExExportAsRTF>(), expected);
}

// A title row takes each column's own title font (bold, its size) and the grid's title font
// where a column has none.
TEST_F(DBGridExExportTest, RtfTitlesTakeEachColumnsTitleFont) {
  TFont bold;
  bold.Assign(&Column("AMT")->Title()->Font());
  bold.SetStyle(TFontStyles{fsBold});
  // RTF counts half points, so 12 points must appear as fs24, next to the fs18 of the NAME title
  // that keeps its font.
  bold.SetSize(12);
  Column("AMT")->Title()->SetFont(bold);
  SelectRect("NAME", 1, "AMT", 1);
  const std::string rtf = Export<TDBGridExExportAsRTF>();
  EXPECT_NE(rtf.find("\\fs24\\b\\f0\\cf0\\cb2 AMT\\cell}"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\fs18\\f0\\cf0\\cb2 NAME\\cell}"), std::string::npos) << rtf;
}

TEST_F(DBGridExExportTest, RtfTwoLevelTitlesSpanTheirGroup) {
  const int ppi = Screen().PixelsPerInch();
  for (const char* f : {"NAME", "AMT", "DAY"}) Column(f)->SetWidth(ppi);
  grid->SetUseMultiTitle(true);
  // The part before the bar is the group and the part after it the column's own title. AMT gets
  // the same first part, which makes the two columns one group.
  Column("NAME")->Title()->SetCaption(Sjis("日報") + "|N");
  Column("AMT")->Title()->SetCaption(Sjis("日報") + "|A");
  screen.Process();
  SelectRect("NAME", 1, "DAY", 1);
  const std::string rtf = Export<TDBGridExExportAsRTF>();
  // The group's text stands in its first cell, which has no right border, and the second cell is
  // empty and has no left border, so the pair reads as one wide cell. DAY has no group: its upper
  // cell is empty and its caption goes into the lower row.
  const std::string group = RtfRowDef({{2, 1440, "l"}, {2, 2880, "r"}, {2, 4320, "lr"}}) +
                            RtfCell("\\qc", 2, "\\'93\\'fa\\'95\\'f1") + RtfCell("\\qc", 2, "") + RtfCell("\\qc", 2, "") +
                            kRtfRowEnd;
  const std::string leaves = RtfRowDef({{2, 1440, "lr"}, {2, 2880, "lr"}, {2, 4320, "lr"}}) + RtfCell("\\qc", 2, "N") +
                             RtfCell("\\qc", 2, "A") + RtfCell("\\qc", 2, "DAY") + kRtfRowEnd;
  // Compares only the head and the two title rows; the record's row after them is left out.
  EXPECT_EQ(rtf.substr(0, std::strlen(kRtfHead) + group.size() + leaves.size()), kRtfHead + group + leaves);
}

// ---- Import ----

// Exports of many records reach the stream in pieces, and a clipboard buffer takes them
// without copying: the bytes are those of a plain stream, for every format.
TEST_F(DBGridExExportTest, LargeExportsGiveTheSameBytesIntoABuffer) {
  // No title line and no tab or line end in a cell: the text read back holds the records only.
  while (!ds->IsEmpty()) ds->Delete();
  TDBGridOptions options = grid->Options();
  options.Exclude(dgTitles);
  grid->SetOptions(options);
  for (int i = 0; i < 4000; ++i) {
    ds->AppendRecord({Variant(100 + i), Variant(Sjis("ソ表") + std::to_string(i)), Variant(i * 0.5)});
  }
  // Runs an exporter into a TExportBuffer instead of the string stream that Export uses, so that
  // the results of the two targets can be compared.
  const auto both = [&](auto exporter) {
    TExportBuffer buffer;
    exporter.SetDBGridEx(grid);
    exporter.ExportToStream(buffer, true);
    return buffer.Take();
  };
  const std::string text = Export<TDBGridExExportAsText>(true);
  const std::string rtf = Export<TDBGridExExportAsRTF>(true);
  // Guards the test data itself: with a short text, the writing in pieces would go untested.
  EXPECT_GT(text.size(), size_t{64} << 10);
  EXPECT_EQ(both(TDBGridExExportAsText()), text);
  EXPECT_EQ(both(TDBGridExExportAsCSV()), Export<TDBGridExExportAsCSV>(true));
  EXPECT_EQ(both(TDBGridExExportAsRTF()), rtf);
  EXPECT_EQ(both(TDBGridExExportAsGRIDBIF()), Export<TDBGridExExportAsGRIDBIF>(true));
  // The searched ending is 19 bytes long, so finding it at size - 19 means that the document ends
  // with its last row and one closing brace.
  EXPECT_EQ(rtf.rfind("\\pard\\intbl\\row}\r\n}"), rtf.size() - 19);
  // Read back past the importer's read-ahead: every record keeps its texts.
  Import<TDBGridExImportAsText>(text, true);
  EXPECT_EQ(Export<TDBGridExExportAsText>(true), text);
}

// An export file that a network drive refuses only at its close (a full drive, found when the
// file is sent) raises the stream's write error like a short write, instead of ending as done.
TEST_F(DBGridExExportTest, AFileTheCloseReportsUnwrittenRaisesTheWriteError) {
  ostest::ScratchDir dir;
  // Lets ordinary writes succeed and fails only the closing call. It captures nothing, which
  // allows it to be passed as a plain function pointer.
  const auto refuseClose = [](void*, std::string_view, bool closing) -> uint32_t {
    return closing ? os::ERROR_DISK_FULL : 0;
  };
  TDBGridExExportAsCSV out;
  out.SetDBGridEx(grid);
  os::SetFlushFaultHook(refuseClose, nullptr);
  std::string message;
  try {
    out.ExportToFile(dir / "rows.csv", true);
  } catch (const EWriteError& e) {
    message = e.Message;
  }
  // Removed before anything else writes, since the second export below has to reach the disk.
  os::SetFlushFaultHook(nullptr, nullptr);
  EXPECT_EQ(message, "Stream write error");
  // The same exporter and path are used again: a failed export must not spoil the next one, and
  // the file must hold exactly one complete export.
  out.ExportToFile(dir / "rows.csv", true);
  // Binary mode keeps each CR LF as it is, which a comparison byte for byte needs.
  std::ifstream written(dir / "rows.csv", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), Export<TDBGridExExportAsCSV>(true));
}

class DBGridExImportTest : public DBGridExImpExpFixture, public ::testing::WithParamInterface<TGridDataSetKind> {
 protected:
  void SetUp() override {
    DBGridExImpExpFixture::SetUp();
#if !defined(CONTROLS_WITH_DATA)
    // Skipping in SetUp keeps the test body from running, so no test works on a grid whose rows
    // were not opened.
    if (GetParam() == gdkEngineTable) GTEST_SKIP() << "needs the data-access components (data/)";
#endif
    Open(GetParam());
    // Updating only, so surplus input lines cannot add records. Tests that expect new records
    // widen this set themselves.
    grid->SetAllowedOperations({alopUpdateEx});
  }
  // Counts by walking and leaves the cursor on the first record, so a caller that needs another
  // position must go back to it.
  int Count() {
    int n = 0;
    for (ds->First(); !ds->Eof(); ds->Next()) ++n;
    ds->First();
    return n;
  }
  // The message of the exception an import raises ("" for none).
  template <class TImport>
  std::string ImportError(const std::string& bytes) {
    try {
      Import<TImport>(bytes);
    } catch (const Exception& e) {
      return e.Message;
    }
    return "";
  }
};

TEST_P(DBGridExImportTest, TextFromTheCurrentCellFillsTheColumnsToTheRight) {
  // Import starts at the current cell, so the first value of each line goes to NAME and the next
  // ones to AMT and DAY.
  grid->SetSelectedIndex(Column("NAME")->Index());
  // An empty cell between tabs writes an empty text; a line ending with a tab leaves the
  // column after it alone; values beyond the last column are dropped.
  Import<TDBGridExImportAsText>("A\t7\t2024/05/06\r\nB\t\t2024/07/08\r\nC\t9\t\r\n");
  EXPECT_EQ(At(1, "NAME") + "," + At(1, "AMT") + "," + At(1, "DAY"), "A,7,2024/05/06");
  // The empty text between the two tabs reaches a number field, where it reads back as null.
  EXPECT_EQ(At(2, "NAME") + "," + At(2, "AMT") + "," + At(2, "DAY"), "B,<null>,2024/07/08");
  // The line is "C", "9" and a final tab, so DAY keeps the date that the record had before.
  EXPECT_EQ(At(3, "NAME") + "," + At(3, "AMT") + "," + At(3, "DAY"), "C,9,2024/03/04");
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(Count(), 3);
}

TEST_P(DBGridExImportTest, MoreLinesThanRecordsAppendOnlyWhenAllowed) {
  // Starting on the last record leaves room for one line: 30 replaces 3, while 40 and 50 have no
  // record and are dropped.
  ds->Last();
  Import<TDBGridExImportAsText>("30\r\n40\r\n50");  // the last line has no line end
  EXPECT_EQ(Count(), 3);
  EXPECT_EQ(At(30, "ID"), "30") << "ID is the current column: the last record became 30";
  // Called for its side effect of moving the cursor to record 30, as Count left it on the first
  // one.
  BookmarkOf(30);
  grid->SetAllowedOperations({alopUpdateEx, alopAppendEx});
  // 31 overwrites the last record, and 40 and 50 are appended: 3 + 2 = 5 records.
  Import<TDBGridExImportAsText>("31\r\n40\r\n50");
  EXPECT_EQ(Count(), 5);
  EXPECT_EQ(At(50, "ID"), "50");
  EXPECT_EQ(ds->State(), dsBrowse);
}

TEST_P(DBGridExImportTest, TextOverEachSelectionKind) {
  // Two selected records take the first two lines and the line with 99 is dropped. The import also
  // replaces the IDs, so from here on the records are found as 11, 2 and 33.
  SelectRecords({1, 3});
  Import<TDBGridExImportAsText>("11\tP\r\n33\tQ\r\n99\tR");
  EXPECT_EQ(At(11, "NAME") + At(33, "NAME") + At(2, "NAME"), "PQa\"b;c");
  grid->Selection()->Clear();
  SelectRect("NAME", 33, "AMT", 2);  // rows in data set order: 2 then 33
  Import<TDBGridExImportAsText>("m\t1\r\nn\t2\r\no\t3");
  EXPECT_EQ(At(2, "NAME") + At(2, "AMT") + At(33, "NAME") + At(33, "AMT") + At(11, "NAME"), "m1n2P");
  grid->Selection()->Clear();
  SelectColumns({"AMT"});
  Import<TDBGridExImportAsText>("5\r\n6");
  // A column selection fills from the first record down: 5 goes to 11 and 6 to 2, while 33 keeps
  // the 2 written by the rectangle import.
  EXPECT_EQ(At(11, "AMT") + At(2, "AMT") + At(33, "AMT"), "562");
  EXPECT_EQ(Count(), 3);
}

TEST_P(DBGridExImportTest, LookupKeyAndPickListColumnsTakeTheirTexts) {
  // KIND only shows a looked-up name, so text imported there has to be turned into a key and
  // stored in KID.
  grid->SetSelectedIndex(Column("KIND")->Index());
  BookmarkOf(1);
  Import<TDBGridExImportAsText>("wel\r\nnothing like it");  // partial, in any case; no match: unchanged
  // "wel" finds Welding and changes record 1 from 10 to 20. Record 2 finds no match and keeps the
  // 20 it had.
  EXPECT_EQ(At(1, "KID") + "," + At(2, "KID"), "20,20");
  TColumnEx* kid = Column("KID");
  // Keys and pick list texts belong together by position, so both lists must be filled in the same
  // order.
  kid->KeyList()->Add("10");
  kid->KeyList()->Add("20");
  kid->PickList()->Add(Sjis("機械"));
  kid->PickList()->Add(Sjis("溶接"));
  grid->SetSelectedIndex(kid->Index());
  BookmarkOf(1);
  Import<TDBGridExImportAsText>(Sjis("機械") + "\r\n??");  // not in the pick list: cleared
  EXPECT_EQ(At(1, "KID") + "," + At(2, "KID"), "10,<null>");
}

TEST_P(DBGridExImportTest, TextFormatErrorKeepsTheRecordsBefore) {
  grid->SetSelectedIndex(Column("NAME")->Index());
  // A CR without an LF after it is the error. The first line is complete and its record posted;
  // the second fails while its first cell is still being read.
  EXPECT_EQ(ImportError<TDBGridExImportAsText>("X\r\nY\rZ"), SBadTextFormatEx);
  // The first 34 bytes of the message are skipped, and the rest is compared as Shift-JIS bytes.
  EXPECT_EQ(Sjis("不正なテキスト形式"), std::string(SBadTextFormatEx).substr(34));
  EXPECT_EQ(At(1, "NAME"), "X");
  // The cell holding Y never became complete, so record 2 was neither changed nor put into edit.
  EXPECT_EQ(At(2, "NAME"), "a\"b;c");
  EXPECT_EQ(ds->State(), dsBrowse);
  // A record being written when the error comes stays in edit, where it is.
  BookmarkOf(1);
  // The tab completes V, which is written and puts the record into edit; only then does the lone
  // CR after "bad" raise the error.
  EXPECT_EQ(ImportError<TDBGridExImportAsText>("V\tbad\r"), SBadTextFormatEx);
  EXPECT_EQ(ds->State(), dsEdit);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "V");
  ds->Cancel();
}

TEST_P(DBGridExImportTest, GridbifErrors) {
  const std::string one = Prefix(1);
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
    bool firstWritten;  // the first record's ID became 7 before the error
  };
  // Errors in the prefix or column table come before any value is written. In the later cases the
  // single column takes 7 as record 1's ID, and the fault lies in the value after it.
  const Case cases[] = {
      {"short prefix", "GRIDBI", SBadGridbifPrefixEx, false},
      {"other signature", "GRIDBUF\x01" + Le32(1) + std::string("\x01\x00", 2) + Int(7) + kEnd, SBadGridbifPrefixEx, false},
      {"negative column count", "GRIDBIF\x01" + Le32(-1) + kEnd, SBadGridbifPrefixEx, false},
      {"table cut short", "GRIDBIF\x01" + Le32(2) + std::string("\x01\x00\x01", 3), SBadGridbifPrefixEx, false},
      {"name without its zero", "GRIDBIF\x01" + Le32(1) + "\x01" "ID", SBadGridbifPrefixEx, false},
      {"no columns but values", Prefix(0) + Int(7) + kEnd, SGridbifValuesWithoutColumnsEx, false},
      {"no columns, no end", Prefix(0), SGridbifCutShortEx, false},
      {"unknown tag", one + Int(7) + "\x07", SGridbifBadTagEx, true},
      {"negative length", one + Int(7) + "\x05" + Le32(-5) + "abc", SGridbifBadLengthEx, true},
      {"length beyond the data", one + Int(7) + "\x06" + Le32(0x7FFFFFFF) + "abc", SGridbifBadLengthEx, true},
      {"integer cut short", one + Int(7) + "\x03\x01", SGridbifCutShortEx, true},
      {"double cut short", one + Int(7) + "\x04\x01\x02", SGridbifCutShortEx, true},
      {"no end tag", one + Int(7), SGridbifCutShortEx, true},
  };
  for (const Case& c : cases) {
    ds->First();
    // A case that wrote its first value leaves 7 behind, so the ID is set back to 1 to give each
    // case the same start.
    if (ds->FieldByName("ID")->AsInteger() != 1) {
      ds->Edit();
      ds->FieldByName("ID")->SetAsInteger(1);
      ds->Post();
    }
    EXPECT_EQ(ImportError<TDBGridExImportAsGRIDBIF>(c.bytes), c.message) << c.name;
    // An error can leave the record in edit with its value pending. Posting it keeps that value,
    // so the check below reads the same field either way.
    if (ds->State() == dsEdit) ds->Post();
    ds->First();
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), c.firstWritten ? 7 : 1) << c.name;
    EXPECT_EQ(Count(), 3) << c.name;
  }
  EXPECT_EQ(std::string(SBadGridbifPrefixEx), "TDBGridExImportAsGRIDBIF.ReadPrefix: " + Sjis("不正な GRIDBIF 形式"));
  EXPECT_EQ(std::string(SGridbifBadLengthEx), "TDBGridExImportAsGRIDBIF.ReadValue: " + Sjis("不正な GRIDBIF データ長"));
}

TEST_P(DBGridExImportTest, GridbifValuesSkipsAndAppends) {
  grid->SetAllowedOperations({alopUpdateEx, alopAppendEx});
  grid->SetSelectedIndex(Column("NAME")->Index());
  BookmarkOf(2);
  // NAME, AMT, DAY; a "no value" cell leaves its column; a fourth column has no target.
  const std::string bytes = Prefix(4) + Str(5, "n2") + "\x01" + Dbl(EncodeDate(2025, 1, 1)) + Int(1) +
                            Str(6, "n3") + kNull + kNull + Int(2) +
                            Str(5, "n4") + Dbl(4.5) + "\x01" + Int(3) + kEnd;
  Import<TDBGridExImportAsGRIDBIF>(bytes);
  // Tag 01 leaves AMT as it was, which for record 2 is null already, and the value after it still
  // goes to DAY.
  EXPECT_EQ(At(2, "NAME") + "," + At(2, "AMT") + "," + At(2, "DAY"), "n2,<null>,2025/01/01");
  // Tag 02 does write: the -3.25 and the date that record 3 had are both cleared.
  EXPECT_EQ(At(3, "NAME") + "," + At(3, "AMT") + "," + At(3, "DAY"), "n3,<null>,<null>");
  // The appended record received no ID, so it is found by its name. The assertion ends the test if
  // it is absent, because the next line reads the current record.
  ASSERT_TRUE(ds->Locate("NAME", Variant("n4"), {}));
  EXPECT_EQ(ds->FieldByName("AMT")->AsString(), "4.5");
  EXPECT_EQ(Count(), 4);
}

TEST_P(DBGridExImportTest, CopyInOneGridPasteInAnother) {
  // The second grid over an empty data set of the same fields.
  TGridRows other = MakeReports(gdkMemory);
  while (!other.DataSet->IsEmpty()) other.DataSet->Delete();
  TDataSource otherSource{nullptr};
  otherSource.SetDataSet(other.DataSet.get());
  auto* target = Make<TDBGridEx>(0, 210, 600, 200);
  target->SetDataSource(&otherSource);
  target->SetAllowedOperations({alopUpdateEx, alopAppendEx});
  screen.Process();

  // Selecting everything is a selection kind of its own and has to be among the allowed ones.
  grid->SetAllowedSelections({gstRecordBookmarks, gstRectangle, gstColumns, gstAll});
  grid->Selection()->SelectAll();
  CopyDBGridExToClipboard(grid, false);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_GRIDBIFEx()));
  EXPECT_EQ(GetClipboardFormatName(CF_CSVEx()), "Csv");
  PasteDBGridExFromClipboard(target, false);
  TStringStream a, b;
  ExportDBGridExToStream<TDBGridExExportAsText>(grid, a, true);
  ExportDBGridExToStream<TDBGridExExportAsText>(target, b, true);
  // The NAME of record 3 contains a tab and a CR LF. Pasted as plain text it would break into
  // several cells, so equality shows that a format which keeps cells whole was used.
  EXPECT_EQ(b.DataString(), a.DataString());

  // Text only (another program's): pasted up to its zero byte.
  Clipboard().SetAsText("x");
  OpenClipboard(0);
  // The literal is split after \0 because \079 would be read as the octal escape \07 followed by a
  // 9. The explicit length carries the zero byte and the bytes after it onto the clipboard.
  SetClipboardData(CF_TEXT, std::string("77\r\n78\0" "79\r\n", 10));
  CloseClipboard();
  target->SetSelectedIndex(0);
  other.DataSet->First();
  PasteDBGridExFromClipboard(target, false);
  std::string ids;
  for (other.DataSet->First(); !other.DataSet->Eof(); other.DataSet->Next()) ids += other.DataSet->FieldByName("ID")->AsString() + ",";
  // 79 stands after the zero byte, so the third record keeps its 3.
  EXPECT_EQ(ids, "77,78,3,");
  // The grid goes first, because it still refers to the local data source, which is destroyed at
  // the end of this test.
  delete target;
  otherSource.SetDataSet(nullptr);
}

TEST_P(DBGridExImportTest, CopyOfNothingPutsFourEmptyFormats) {
  CopyDBGridExToClipboard(grid, false);
  OpenClipboard(0);
  EXPECT_EQ(GetClipboardData(CF_TEXT), std::string(1, '\0'));
  EXPECT_EQ(GetClipboardData(CF_CSVEx()), std::string(1, '\0'));
  EXPECT_EQ(GetClipboardData(CF_GRIDBIFEx()), std::string());
  // Kept in a variable so that the clipboard is closed before the assertion below, which leaves
  // the test at once when it fails.
  const std::optional<std::string> rtf = GetClipboardData(CF_RTFEx());
  CloseClipboard();
  ASSERT_TRUE(rtf.has_value());
  EXPECT_EQ(rtf->substr(rtf->size() - 2), std::string("}\0", 2)) << "closed, then the zero";
}

TEST_P(DBGridExImportTest, DeleteAndCutAskTheirQuestions) {
  TDBGridOptions options = grid->Options();
  options.Include(dgConfirmDelete);
  grid->SetOptions(options);
  // Cancel changes nothing.
  SelectRecords({1, 2});
  // The answer is set before the call, since the message box opens and returns inside it.
  screen.AnswerMessageBox(IDCANCEL);
  DeleteDBGridExSelection(grid, false);
  EXPECT_EQ(Count(), 3);
  EXPECT_EQ(screen.MessageBoxes().back().Text, SDeleteMultipleRecordsEx);
  EXPECT_EQ(Sjis("選択されたレコードをすべて削除してよいですか？"), SDeleteMultipleRecordsEx);
  // A rectangle is cleared.
  grid->Selection()->Clear();
  SelectRect("NAME", 1, "AMT", 2);
  screen.AnswerMessageBox(IDOK);
  DeleteDBGridExSelection(grid, false);
  EXPECT_EQ(screen.MessageBoxes().back().Text, Sjis("選択セルをクリアーしますか？"));
  // Clearing a rectangle nulls its cells but keeps the records; NAME of record 3 lies outside and
  // is unchanged.
  EXPECT_EQ(At(1, "NAME") + At(1, "AMT") + At(2, "NAME") + At(3, "NAME"), "<null><null><null>x\ty\r\nz");
  // Columns: no question.
  grid->Selection()->Clear();
  // The number of boxes so far is remembered, so that an unchanged number afterwards proves that
  // no question was asked.
  const size_t asked = screen.MessageBoxes().size();
  SelectColumns({"OK"});
  DeleteDBGridExSelection(grid, false);
  EXPECT_EQ(screen.MessageBoxes().size(), asked);
  EXPECT_EQ(At(1, "OK") + At(2, "OK"), "<null><null>");
  // Cut of one record: copied, then deleted after its question.
  grid->Selection()->Clear();
  SelectRecords({3});
  screen.AnswerMessageBox(IDOK);
  // Cutting removes the record, so deletion has to be allowed and the cut action served before
  // CanCut agrees.
  grid->SetAllowedOperations({alopUpdateEx, alopDeleteEx});
  grid->SetEditActions({geaCutEx});
  ASSERT_TRUE(grid->CanCut());
  grid->CutToClipboard();
  EXPECT_EQ(screen.MessageBoxes().back().Text, Sjis("レコードを削除してもよいですか？"));
  EXPECT_EQ(Count(), 2);
  // The record is gone from the data set, but its text must still be on the clipboard.
  EXPECT_NE(Clipboard().AsText().find("x\ty\r\nz"), std::string::npos);
  EXPECT_EQ(grid->Selection()->SelectionType(), gstNon);
}

TEST_P(DBGridExImportTest, EditActionsFollowTheRulesAndEditActions) {
  auto* list = new TActionList(grid);
  auto make = [&](auto* action) {
    action->SetActionList(list);
    return action;
  };
  auto* copy = make(new TEditCopy(grid));
  auto* cut = make(new TEditCut(grid));
  auto* paste = make(new TEditPaste(grid));
  auto* del = make(new TEditDelete(grid));
  auto* all = make(new TEditSelectAll(grid));
  Focus(grid);
  // One digit per action in the order copy, cut, paste, delete, select all, so "10001" means that
  // only copy and select all are enabled. Each action is updated first, or it would show its
  // earlier state.
  auto states = [&] {
    std::string out;
    for (TCustomAction* a : std::initializer_list<TCustomAction*>{copy, cut, paste, del, all}) {
      a->Update();
      out += a->Enabled() ? '1' : '0';
    }
    return out;
  };
  Clipboard().Clear();
  grid->SetAllowedOperations({});
  grid->SetAllowedSelections({gstRecordBookmarks, gstRectangle, gstColumns});
  EXPECT_EQ(states(), "00000") << "EditActions serves nothing";
  grid->SetEditActions({geaCutEx, geaCopyEx, geaPasteEx, geaDeleteEx, geaSelectAllEx});
  EXPECT_EQ(states(), "00000") << "nothing selected, nothing allowed, no clipboard text";
  SelectRecords({1});
  EXPECT_EQ(states(), "10000");
  grid->SetAllowedOperations({alopDeleteEx});
  // Cut and delete both need the permission to delete, so this one change switches on two digits.
  EXPECT_EQ(states(), "11010");
  Clipboard().SetAsText("1");
  EXPECT_EQ(states(), "11010") << "paste needs alopUpdateEx";
  grid->SetAllowedOperations({alopDeleteEx, alopUpdateEx});
  grid->SetAllowedSelections({gstRecordBookmarks, gstRectangle, gstColumns, gstAll});
  // Permission to update enables paste, as text is on the clipboard, and allowing gstAll enables
  // select all.
  EXPECT_EQ(states(), "11111");
  grid->SetReadOnly(true);
  // Read-only closes the three actions that change data and leaves copying and selecting open.
  EXPECT_EQ(states(), "10001");
  grid->SetReadOnly(false);
  grid->SetEditActions({geaCopyEx});
  // The operations still permit everything, but EditActions now names only copy and closes the
  // rest.
  EXPECT_EQ(states(), "10000");
  grid->SetEditActions({geaSelectAllEx});
  grid->Selection()->Clear();
  EXPECT_TRUE(all->Execute());
  EXPECT_EQ(grid->Selection()->SelectionType(), gstAll);
}

TEST_P(DBGridExImportTest, TheGridsKeysCopyAndPasteAsEditActionsAllow) {
  Focus(grid);
  grid->SetAllowedSelections({gstRecordBookmarks, gstRectangle, gstColumns, gstAll});
  SelectColumns({"ID"});
  Clipboard().Clear();
  screen.PressKey('C', {ssCtrl});
  // The clipboard was emptied just before, so any text found here could only come from the key
  // press.
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT)) << "geaCopyEx not allowed";
  grid->SetEditActions({geaCopyEx, geaPasteEx});
  screen.PressKey('C', {ssCtrl});
  EXPECT_EQ(Clipboard().AsText(), "ID\r\n1\r\n2\r\n3");
  grid->Selection()->Clear();
  Clipboard().SetAsText("41\r\n42");
  grid->SetSelectedIndex(Column("ID")->Index());
  ds->First();
  screen.PressKey(VK_INSERT, {ssShift});
  // 41 and 42 replace the first two IDs and the third stays 3, which joined together reads
  // "41423".
  EXPECT_EQ(At(41, "ID") + At(42, "ID") + At(3, "ID"), "41423");
}

TEST_P(DBGridExImportTest, FilesRoundTripAsGridbif) {
  ostest::ScratchDir dir;
  TDBGridExExportAsGRIDBIF out;
  out.SetDBGridEx(grid);
  out.ExportToFile(dir / "rows.gbf", true);
  ds->First();
  while (!ds->IsEmpty()) ds->Delete();
  // The data set is empty now, so the import can bring records back only by appending.
  grid->SetAllowedOperations({alopUpdateEx, alopAppendEx});
  TDBGridExImportAsGRIDBIF in;
  in.SetDBGridEx(grid);
  in.ImportFromFile(dir / "rows.gbf", false);
  EXPECT_EQ(Count(), 3);
  // OK travelled as the text "True" and is turned back into a Boolean on import.
  EXPECT_EQ(At(1, "NAME") + At(1, "DAY") + At(1, "OK") + At(1, "KID"), Sjis("ソ表") + "2024/01/02True10");
  EXPECT_EQ(At(3, "NAME") + At(3, "AMT") + At(3, "OK"), "x\ty\r\nz-3.25<null>");
  // The export writes empty names into its column table, so the importer reports no names, yet
  // keeps one entry for each of the seven columns.
  EXPECT_FALSE(in.HasColumnNames());
  EXPECT_EQ(in.ColumnNames().size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(DataSets, DBGridExImportTest, ::testing::Values(gdkMemory, gdkEngineTable),
                         [](const ::testing::TestParamInfo<TGridDataSetKind>& info) {
                           // The returned name becomes the end of the test's name, so a failure
                           // shows which data set it happened on.
                           return info.param == gdkMemory ? "Memory" : "EngineTable";
                         });

}  // namespace
