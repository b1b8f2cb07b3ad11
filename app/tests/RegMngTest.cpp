// The settings manager and its stream utilities over real ini files: every stored form, the
// chunked hex streams, the error boxes for a missing item or store.
#include "app/RegMng.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "app/HStreamUtils.h"
#include "platform/classlib/IniFiles.h"
#include "platform/dataset/DataSetClasses.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/Forms.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/os/tests/TestSupport.h"

namespace {

// Every test gets its own scratch folder, so nothing stored by one test reaches another. The
// members are destroyed in reverse order: the manager goes first, while the folder of its files
// and the screen that catches its boxes are still there.
class RegMngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry store of the manager is kept under the configuration folder. Pointing that
    // folder into the scratch folder keeps the tests out of the user's own settings.
    setenv("XDG_CONFIG_HOME", (dir.Path() + "config").c_str(), 1);
    manager.IniFileName = dir.Path() + "settings.ini";
    manager.RegType = rtIni;
    // Name and Ident are the same text, so a key in the file is the item's name, with a suffix
    // where a value takes several keys. Flag is the one item with a default that is not empty.
    for (auto [name, def] : {std::pair<const char*, const char*>{"DirName", ""}, {"Flag", "yes"}, {"Font", ""},
                             {"List", ""}, {"Blob", ""}, {"Panel", ""}}) {
      TRegItem* item = manager.RegItems()->Add();
      item->Name = name;
      item->Section = "Database";
      item->Ident = name;
      item->DefaultValue = def;
    }
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  // Reads through a TIniFile of its own, so a check sees what the manager stored and not what it
  // may hold in memory. "(none)" tells a missing key from one stored empty.
  std::string Ini(const std::string& key) {
    TIniFile ini(manager.IniFileName);
    return ini.ReadString("Database", key, "(none)");
  }

  THeadlessScreen screen;
  ostest::ScratchDir dir;
  TRegManager manager{nullptr};
};

TEST_F(RegMngTest, TextNumbersAndBooleans) {
  manager.ItemByName("dirname")->WriteString("/data/x");  // names match regardless of case
  EXPECT_EQ(Ini("DirName"), "/data/x");
  EXPECT_EQ(manager.ItemByName("DirName")->ReadString(), "/data/x");
  // Text that is no number reads as 0 and shows no box.
  EXPECT_EQ(manager.ItemByName("DirName")->ReadInteger(), 0);
  manager.ItemByName("DirName")->WriteInteger(-42);
  EXPECT_EQ(manager.ItemByName("DirName")->ReadInteger(), -42);
  EXPECT_TRUE(manager.ItemByName("Flag")->ReadBool());  // default "yes"
  manager.ItemByName("Flag")->WriteBool(false);
  EXPECT_EQ(Ini("Flag"), "0");
  EXPECT_FALSE(manager.ItemByName("Flag")->ReadBool());
  // 256 is 0x100 and its low byte is 0, so the flag reads false although the number written is not
  // zero.
  manager.ItemByName("Flag")->WriteInteger(256);  // the low byte decides
  EXPECT_FALSE(manager.ItemByName("Flag")->ReadBool());
  EXPECT_TRUE(screen.MessageBoxes().empty());
}

TEST_F(RegMngTest, AnUnknownItemShowsTheBoxAndReadsEmpty) {
  // The box comes from the lookup itself, before anything is read or written. The filer returned
  // can still be used: it reads empty and drops what is written, so callers need no check of their
  // own.
  TRegFiler* filer = manager.ItemByName("Nope");
  ASSERT_EQ(screen.MessageBoxes().size(), 1u);
  EXPECT_EQ(screen.MessageBoxes()[0].Text, "[' Nope '] is invalid.");
  EXPECT_EQ(screen.MessageBoxes()[0].Flags, MB_ICONERROR | MB_OK);
  EXPECT_EQ(filer->ReadString(), "");
  filer->WriteString("x");
  EXPECT_EQ(Ini("Nope"), "(none)");
}

TEST_F(RegMngTest, AManagerWithoutAStoreShowsWhichIsMissing) {
  manager.IniFileName.clear();
  // The missing store shows when the item is used, once for this read and once for the write
  // below, and neither throws. A read then gives the empty text.
  EXPECT_EQ(manager.ItemByName("DirName")->ReadString(), "");
  manager.RegType = rtReg;
  manager.ItemByName("DirName")->WriteString("x");
  ASSERT_EQ(screen.MessageBoxes().size(), 2u);
  EXPECT_EQ(screen.MessageBoxes()[0].Text, SRegCannotCreateIni);
  EXPECT_EQ(screen.MessageBoxes()[1].Text, SRegCannotCreateRegistry);
  // The registry store is an ini file in the configuration folder.
  manager.RegDir = "Software\\Pelko\\Tallybok";
  manager.ItemByName("DirName")->WriteString("/r");
  EXPECT_EQ(manager.ItemByName("DirName")->ReadString(), "/r");
  // The backslashes of RegDir become underscores in the file name, so a registry path makes one
  // file and no folders.
  TIniFile reg(dir.Path() + "config/ovaret/registry/Software_Pelko_Tallybok.ini");
  EXPECT_EQ(reg.ReadString("Database", "DirName", ""), "/r");
}

TEST_F(RegMngTest, FontsAndStringLists) {
  TFont font;
  font.SetName("IPAGothic");
  font.SetSize(11);
  font.SetColor(clRed);
  font.SetStyle({fsBold, fsUnderline});
  font.SetCharset(128);
  manager.ItemByName("Font")->WriteFont(font);
  // The style set is stored as a number with one bit for each style: fsBold is 1 and fsUnderline
  // is 4, together 5.
  EXPECT_EQ(Ini("Font_FontStyle"), "5");
  EXPECT_EQ(Ini("Font_FontColor"), "clRed");
  TFont back;
  manager.ItemByName("Font")->ReadFont(back);
  EXPECT_EQ(back.Name(), "IPAGothic");
  EXPECT_EQ(back.Size(), 11);
  EXPECT_EQ(back.Color(), clRed);
  EXPECT_EQ(back.Style(), (TFontStyles{fsBold, fsUnderline}));
  EXPECT_EQ(back.Charset(), 128);

  TStringList three;
  for (const char* s : {"a", " b ", "c"}) three.Add(s);
  // Three lines go in before the single one so that the shorter list has old keys to clear.
  // Without that clearing, List_Item1 would still hold " b ".
  manager.ItemByName("List")->WriteStrings(three);
  TStringList one;
  one.Add("z");
  manager.ItemByName("List")->WriteStrings(one);
  EXPECT_EQ(Ini("List_ItemCount"), "1");
  EXPECT_EQ(Ini("List_Item1"), "(none)");
  TStringList read;
  // This line must be gone after the read: ReadStrings replaces the list and does not add to it.
  read.Add("old");
  manager.ItemByName("List")->ReadStrings(read);
  EXPECT_EQ(read.Text(), "z\r\n");
  // An empty list removes the count key too, so it leaves the same file as a list never stored.
  manager.ItemByName("List")->WriteStrings(TStringList());
  EXPECT_EQ(Ini("List_ItemCount"), "(none)");
  EXPECT_EQ(Ini("List_Item0"), "(none)");
}

TEST_F(RegMngTest, StreamsAreKeptInHexChunks) {
  TMemoryStream bytes;
  // Each line holds 32 bytes as 64 digits, so 70 bytes make 32 + 32 + 6, three lines with 12
  // digits in the last. That one starts at byte 64: 64 * 7 = 448, less 256 is 192, or C0.
  for (int i = 0; i < 70; ++i) {
    const uint8_t b = static_cast<uint8_t>(i * 7);
    bytes.Write(&b, 1);
  }
  // Writing leaves the position at the end, so it is put back to the start before the stream is
  // handed over.
  bytes.SetPosition(0);
  TStringList lines;
  HStreamUtils::StreamToHexLines(bytes, lines);
  ASSERT_EQ(lines.Count(), 3);
  EXPECT_EQ(lines.Strings(0).size(), 64u);
  EXPECT_EQ(lines.Strings(2), "C0C7CED5DCE3");
  EXPECT_EQ(lines.Strings(0).substr(0, 8), "00070E15");

  bytes.SetPosition(0);
  manager.ItemByName("Blob")->WriteStream(bytes);
  EXPECT_EQ(Ini("Blob_c"), "3");
  TMemoryStream ten;
  ten.Write("0123456789", 10);
  ten.SetPosition(0);
  // Ten bytes need one chunk where three were stored. The chunks d1 and d2 have to go with the old
  // count, or they would stay behind as keys no count covers.
  manager.ItemByName("Blob")->WriteStream(ten);
  EXPECT_EQ(Ini("Blob_c"), "1");
  EXPECT_EQ(Ini("Blob_d1"), "(none)");
  EXPECT_EQ(Ini("Blob_d2"), "(none)");
  TMemoryStream back;
  manager.ItemByName("Blob")->ReadStream(back);
  ASSERT_EQ(back.Size(), 10);
  std::string text(10, '\0');
  back.SetPosition(0);
  back.Read(text.data(), 10);
  EXPECT_EQ(text, "0123456789");

  TStringList odd;
  odd.Add("41zz4");  // a pair that is not hex gives 0; a lone last digit is dropped
  TMemoryStream decoded;
  HStreamUtils::HexLinesToStream(odd, decoded);
  EXPECT_EQ(decoded.Size(), 2);
}

TEST_F(RegMngTest, AComponentRoundTripsAndAFormIsNeverStored) {
  RegisterDataSetClasses();
  TMemDataSet set(nullptr);
  set.SetName("mem_Test");
  set.SetFilterText("ID = 1");
  manager.ItemByName("Panel")->WriteComponent(&set);
  EXPECT_NE(Ini("Panel_c"), "(none)");
  // Changed after storing, so the old filter can only come back from the file.
  set.SetFilterText("changed");
  manager.ItemByName("Panel")->ReadComponent(&set);
  EXPECT_EQ(set.Filter(), "ID = 1");
  EXPECT_EQ(set.Name(), "mem_Test");

  // The form goes to DirName because Panel already has chunks from the data set. A missing count
  // there shows that nothing was written.
  TForm form(nullptr);
  manager.ItemByName("DirName")->WriteComponent(&form);
  EXPECT_EQ(Ini("DirName_c"), "(none)");
}

TEST_F(RegMngTest, AStreamThatDoesNotFitLeavesTheComponentAsItWas) {
  TPanel panel(nullptr);
  panel.SetName("pnl_Test");
  TMemoryStream junk;
  // TPF0 is the signature that opens a binary component stream, so the junk fails only in what
  // follows it. The error must not leave the call, and the name must not be touched.
  junk.Write("TPF0garbage", 11);
  junk.SetPosition(0);
  HStreamUtils::ReadComponentFromStream(junk, &panel);
  EXPECT_EQ(panel.Name(), "pnl_Test");
}

}  // namespace

namespace {

TEST_F(RegMngTest, ADamagedCountReadsOnlyTheKeysThere) {
  {
    // The keys are written past the manager, with List_Item1 left out on purpose. A loop that
    // trusted the count would make two billion lookups.
    TIniFile ini(manager.IniFileName);
    ini.WriteString("Database", "List_ItemCount", "2000000000");
    ini.WriteString("Database", "List_Item0", "a");
    ini.WriteString("Database", "List_Item2", "c");
    ini.WriteString("Database", "Blob_c", "2000000000");
    ini.WriteString("Database", "Blob_d0", "4142");
  }
  TStringList read;
  manager.ItemByName("List")->ReadStrings(read);
  // Reading ends at the last key present, Item2, and not at the first one missing.
  EXPECT_EQ(read.Text(), "a\r\n\r\nc\r\n");  // a gap reads empty
  TMemoryStream bytes;
  manager.ItemByName("Blob")->ReadStream(bytes);
  // The four digits of d0 make two bytes, and the missing chunks after it add none.
  EXPECT_EQ(bytes.Size(), 2);

  // Writing over the damaged counts deletes only the keys there are, and at once.
  TStringList one;
  one.Add("z");
  manager.ItemByName("List")->WriteStrings(one);
  EXPECT_EQ(Ini("List_ItemCount"), "1");
  EXPECT_EQ(Ini("List_Item0"), "z");
  // Item2 lies behind the gap at Item1, so clearing the old keys must not stop at the first
  // missing one either.
  EXPECT_EQ(Ini("List_Item2"), "(none)");
  TMemoryStream empty;
  manager.ItemByName("Blob")->WriteStream(empty);
  // An empty stream leaves no count, just as an empty list does.
  EXPECT_EQ(Ini("Blob_c"), "(none)");
  EXPECT_EQ(Ini("Blob_d0"), "(none)");
}

}  // namespace
