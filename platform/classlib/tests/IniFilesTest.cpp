/*
 * Checks the two ini file classes: TIniFile, which goes to the file on each call, and TMemIniFile,
 * which edits text in memory until UpdateFile. The tests cover the syntax that is read, how little
 * of the text a write changes, which names and values are refused or quoted, and what is reported
 * when the file cannot be written. File contents are compared byte for byte, since Japanese text
 * in a double-byte code page has trail bytes that look like '\\' or ']'. The last test runs
 * several processes against one file.
 */
#include "platform/classlib/IniFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/classlib/DateTime.h"
#include "platform/classlib/StringList.h"
#include "platform/classlib/Streams.h"
#include "platform/classlib/tests/ScratchDir.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using classlibtest::ScratchDir;

// Loads through a stream, so line ends and double-byte text arrive as they are on disk.
std::string FileText(const std::string& path) {
  TMemoryStream m;
  m.LoadFromFile(path);
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// The stream is closed when the function returns, so the caller can open the file at once.
void PutFile(const std::string& path, const std::string& text) {
  TFileStream f(path, fmCreate);
  f.WriteBuffer(text.data(), text.size());
}

std::vector<std::string> Lines(const TStrings& s) {
  std::vector<std::string> out;
  for (int i = 0; i < s.Count(); ++i) out.push_back(s.Get(i));
  return out;
}

using V = std::vector<std::string>;

// 工事 (a trail byte 0x96), 表 (0x95 0x5C: a trail byte that is a backslash), ゾ (0x83 0x5D: a
// trail byte that is ']').
const std::string kKouji = "\x8D\x48\x8E\x96";
const std::string kHyou = "\x95\x5C";
const std::string kZo = "\x83\x5D";

TEST(IniFiles, JapaneseValuesAndBackslashPathsRoundTripUnchanged) {
  ScratchDir dir;
  const std::string path = dir / "Ovaret.ini";
  // The folder holds a character whose trail byte is a backslash, followed by a real one, so code
  // that treats the two alike would damage the path.
  const std::string folder = "C:\\" + kKouji + "\\" + kHyou + "\\data";
  {
    TIniFile ini(path);
    ini.WriteString("Database", "DirName", folder);
    ini.WriteString(kKouji, kHyou, kKouji + ", " + kHyou);
  }
  // Nothing asked for a save, yet the text is on disk: TIniFile has written it. Lines end in CR
  // LF, and a new section is set apart by one empty line.
  EXPECT_EQ(FileText(path), "[Database]\r\nDirName=" + folder + "\r\n\r\n[" + kKouji + "]\r\n" + kHyou + "=" + kKouji +
                                ", " + kHyou + "\r\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("Database", "DirName", ""), folder);
  EXPECT_EQ(ini.ReadString(kKouji, kHyou, ""), kKouji + ", " + kHyou);
  TMemIniFile mem(path);
  EXPECT_EQ(mem.ReadString("DATABASE", "dirname", ""), folder);
}

TEST(IniFiles, ReadsTheProfileSyntax) {
  TMemIniFile ini("");
  // The line ends are mixed on purpose: LF, CR LF and, after Key One, a lone CR each end a line.
  // Blanks around names and values are dropped, one matching pair of quotes is removed with the
  // blanks inside it kept, and a quote without a partner stays part of the value.
  ini.SetText(
      "; leading comment\n"
      "  [ Main ]  \r\n"
      "  Key One  =  value with blanks  \r"
      "Quoted=\"  kept  \"\n"
      "Single='x'\n"
      "Half=\"x\n"
      "List=a,b,,c\n"
      ";Commented=yes\n"
      "NoEquals\n"
      "Path=C:\\dir\\\n"
      "[" + kZo + "]\n"
      "k=" + kZo + "\n"
      "[main]\n"
      "Key One=second section ignored\n");
  // The second [main] section also has this key, but the first section of a name answers.
  EXPECT_EQ(ini.ReadString("main", "KEY ONE", "-"), "value with blanks");
  EXPECT_EQ(ini.ReadString("Main", "Quoted", "-"), "  kept  ");
  EXPECT_EQ(ini.ReadString("Main", "Single", "-"), "x");
  EXPECT_EQ(ini.ReadString("Main", "Half", "-"), "\"x");
  EXPECT_EQ(ini.ReadString("Main", "List", "-"), "a,b,,c");
  EXPECT_EQ(ini.ReadString("Main", "Commented", "-"), "-");
  EXPECT_EQ(ini.ReadString("Main", ";Commented", "-"), "-");
  EXPECT_EQ(ini.ReadString("Main", "NoEquals", "-"), "-");
  EXPECT_EQ(ini.ReadString("Main", "Path", "-"), "C:\\dir\\");
  EXPECT_EQ(ini.ReadString(kZo, "K", "-"), kZo);  // ']' as a trail byte does not end the name

  TStringList list;
  ini.ReadSections(list);
  // Listing, unlike lookup, shows both sections of the same name, each in its own spelling.
  EXPECT_EQ(Lines(list), (V{"Main", kZo, "main"}));
  // The same list is used for each call, so these results also show that a read replaces what the
  // list held.
  ini.ReadSection("MAIN", list);
  EXPECT_EQ(Lines(list), (V{"Key One", "Quoted", "Single", "Half", "List", "Path"}));
  ini.ReadSectionValues(kZo, list);
  EXPECT_EQ(Lines(list), (V{"k=" + kZo}));
  EXPECT_TRUE(ini.SectionExists(" main"));
  EXPECT_FALSE(ini.SectionExists("Other"));
  EXPECT_TRUE(ini.ValueExists("Main", "path"));
  EXPECT_FALSE(ini.ValueExists("Main", "NoEquals"));
}

TEST(IniFiles, CaseFoldingNeverTouchesTrailBytes) {
  TMemIniFile ini("");
  // 0x83 0x61 is チ; 0x83 0x41 is ア: the same bytes as "a"/"A" in the trail position.
  ini.SetText("[\x83\x61]\nk=1\n");
  EXPECT_EQ(ini.ReadString("\x83\x61", "K", "-"), "1");
  EXPECT_EQ(ini.ReadString("\x83\x41", "K", "-"), "-");
}

TEST(IniFiles, WritingEditsOnlyWhatItMust) {
  TMemIniFile ini("");
  ini.SetText("; settings\r\n[A]\r\nx=1\r\n; note\r\n\r\n[B]\r\ny=2\r\n");
  ini.WriteString("a", "X", "10");     // replaced in place, the key keeps its spelling
  ini.WriteString("A", "z", "3");      // added after the section's last line, before the blank
  ini.WriteString("C", "w", "4");      // a new section at the end
  EXPECT_EQ(ini.Text(), "; settings\r\n[A]\r\nx=10\r\n; note\r\nz=3\r\n\r\n[B]\r\ny=2\r\n\r\n[C]\r\nw=4\r\n");
  // Erasing B takes one of the two empty lines around it along, so A and C stay one empty line
  // apart. The comments in A survive both calls.
  ini.DeleteKey("A", "x");
  ini.EraseSection("b");
  EXPECT_EQ(ini.Text(), "; settings\r\n[A]\r\n; note\r\nz=3\r\n\r\n[C]\r\nw=4\r\n");
  // Removing what is not there is accepted quietly.
  ini.DeleteKey("Nope", "x");
  ini.EraseSection("Nope");
  EXPECT_EQ(ini.ReadString("C", "w", ""), "4");
}

// Written bare, "  lead" would lose its blanks and "both" in quotes would lose the quotes when
// read. Reading the text into a second object proves that the value is carried by the text itself
// and not by state kept in the first.
TEST(IniFiles, ValuesThatWouldNotReadBackAreQuoted) {
  TMemIniFile ini("");
  for (const std::string& value : {std::string("  lead"), std::string("trail\t"), std::string("\"both\""),
                                   std::string("'x'"), std::string("\""), std::string(""), std::string("a=b;c")}) {
    ini.WriteString("S", "k", value);
    EXPECT_EQ(ini.ReadString("S", "k", "-"), value) << value;
    TMemIniFile again("");
    again.SetText(ini.Text());
    EXPECT_EQ(again.ReadString("S", "k", "-"), value) << value;
  }
}

// Each refused text would change the structure when read back: a line break starts a new line, '='
// ends a key early, a leading '[' or ';' turns the entry into a header or a comment, and ']' ends
// a section name.
TEST(IniFiles, NamesAndValuesAnIniFileCannotHoldAreRefused) {
  TMemIniFile ini("");
  struct Case {
    std::string section, key, value, error;
  };
  const std::vector<Case> cases = {
      {"S", "k", "two\r\nlines", "The ini value of k holds a line break"},
      {"S", "a=b", "v", "Invalid ini key name 'a=b'"},
      {"S", "", "v", "Invalid ini key name ''"},
      {"S", "[x", "v", "Invalid ini key name '[x'"},
      {"S", ";x", "v", "Invalid ini key name ';x'"},
      {"S", "a\nb", "v", "Invalid ini key name 'a\nb'"},
      {"a]b", "k", "v", "Invalid ini section name 'a]b'"},
      {"a\rb", "k", "v", "Invalid ini section name 'a\rb'"},
  };
  for (const Case& c : cases) {
    try {
      ini.WriteString(c.section, c.key, c.value);
      ADD_FAILURE() << c.error;
    } catch (const EIniFileException& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  ini.WriteString(kZo, "k", "v");  // a trail byte 0x5D is not a ']'
  EXPECT_EQ(ini.ReadString(kZo, "k", ""), "v");
  // The refused writes went to the same object, so this exact text also shows that they left
  // nothing behind, not even an empty section S.
  EXPECT_EQ(ini.Text(), "[" + kZo + "]\r\nk=v\r\n");
}

TEST(IniFiles, TypedValues) {
  TMemIniFile ini("");
  // Values that do not parse as the requested type give the caller's default: "12a" is no integer
  // and "1.5" is no date. Integers may be hexadecimal, with either 0x or $, so 0x1F is 31 and $10
  // is 16.
  ini.SetText("[T]\nhex=0x1F\ndollar=$10\nneg=-5\nbad=12a\nyes=yes\none=1\nzero=0\nf=1.5\nd=2024/03/05\n");
  EXPECT_EQ(ini.ReadInteger("T", "hex", 0), 31);
  EXPECT_EQ(ini.ReadInteger("T", "dollar", 0), 16);
  EXPECT_EQ(ini.ReadInteger("T", "neg", 0), -5);
  EXPECT_EQ(ini.ReadInteger("T", "bad", 7), 7);
  EXPECT_EQ(ini.ReadInteger("T", "none", 8), 8);
  EXPECT_TRUE(ini.ReadBool("T", "one", false));
  EXPECT_FALSE(ini.ReadBool("T", "zero", true));
  EXPECT_TRUE(ini.ReadBool("T", "yes", true));  // not a number: the default
  EXPECT_DOUBLE_EQ(ini.ReadFloat("T", "f", 0), 1.5);
  EXPECT_EQ(ini.ReadDate("T", "d", 0), EncodeDate(2024, 3, 5));
  EXPECT_EQ(ini.ReadDate("T", "f", -1), -1);
  ini.WriteBool("T", "b", true);
  ini.WriteInteger("T", "i", -12);
  ini.WriteFloat("T", "g", 0.25);
  // Half a day is noon, written in the date and time formats of the process-wide settings.
  ini.WriteDateTime("T", "dt", EncodeDate(2024, 3, 5) + 0.5);
  EXPECT_EQ(ini.ReadString("T", "b", ""), "1");
  EXPECT_EQ(ini.ReadString("T", "i", ""), "-12");
  EXPECT_EQ(ini.ReadString("T", "g", ""), "0.25");
  EXPECT_EQ(ini.ReadString("T", "dt", ""), "2024/03/05 12:00:00");
  EXPECT_EQ(ini.ReadDateTime("T", "dt", 0), EncodeDate(2024, 3, 5) + 0.5);
}

TEST(IniFiles, IniFileSeesTheFileAsItIsNow) {
  ScratchDir dir;
  const std::string path = dir / "live.ini";
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("S", "k", "default"), "default");  // no file yet
  // The object already exists when the file is made from outside, so the next read succeeds only
  // if it goes back to the disk.
  PutFile(path, "[S]\nk=outside\n");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "outside");
  ini.WriteString("S", "k2", "mine");
  // A write keeps the entry made from outside but saves the whole text with CR LF, even the lines
  // that ended in LF.
  EXPECT_EQ(FileText(path), "[S]\r\nk=outside\r\nk2=mine\r\n");
  ini.DeleteKey("S", "k");
  ini.EraseSection("Nope");
  EXPECT_EQ(FileText(path), "[S]\r\nk2=mine\r\n");

  // Without its directory the file reads as empty and gives defaults, but a write cannot be hidden
  // and raises.
  TIniFile nowhere(dir / "missing/dir/x.ini");
  EXPECT_EQ(nowhere.ReadString("S", "k", "d"), "d");
  try {
    nowhere.WriteString("S", "k", "v");
    FAIL();
  } catch (const EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + (dir / "missing/dir/x.ini"));
  }
}

// A network drive that takes a file's data only at its close reports a full drive there: the
// write that changed the file fails with the ini file's write error, never in silence.
TEST(IniFiles, AWriteTheCloseReportsFailedIsAFailedWrite) {
  ScratchDir dir;
  const std::string path = dir / "late.ini";
  struct Case {
    const char* why;
    std::function<void()> write;
  } cases[] = {
      {"TIniFile.WriteString", [&] { TIniFile(path).WriteString("S", "k", "v"); }},
      {"TIniFile.DeleteKey", [&] { TIniFile(path).DeleteKey("S", "old"); }},
      {"TIniFile.EraseSection", [&] { TIniFile(path).EraseSection("S"); }},
      {"TMemIniFile.UpdateFile",
       [&] {
         TMemIniFile ini(path);
         ini.WriteString("S", "k", "v");
         ini.UpdateFile();
       }},
  };
  // Reports an error only for the closing call and 0, meaning success, for the writes before it,
  // so the data seems accepted until the end.
  const auto refuseClose = [](void*, std::string_view, bool closing) -> uint32_t {
    return closing ? os::ERROR_DISK_FULL : 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The file is prepared before the hook is set, so that only the write under test meets the
    // fault. It needs the old entry, because deleting or erasing nothing would leave no change to
    // write.
    PutFile(path, "[S]\nold=1\n");
    os::SetFlushFaultHook(refuseClose, nullptr);
    // Stays empty when nothing is raised, so a failure passed over in silence fails the comparison
    // below.
    std::string message;
    try {
      c.write();
    } catch (const EIniFileException& e) {
      message = e.what();
    }
    // Cleared in every round, or the next PutFile would run with the fault still in place.
    os::SetFlushFaultHook(nullptr, nullptr);
    EXPECT_EQ(message, "Unable to write to " + path);
  }
}

TEST(IniFiles, MemIniFileWritesOnlyOnUpdate) {
  ScratchDir dir;
  const std::string path = dir / "mem.ini";
  PutFile(path, "[S]\nk=1\n");
  TMemIniFile ini(path);
  ini.WriteString("S", "k", "2");
  // Still the old text with its LF, because the change lives only in memory; UpdateFile then saves
  // the whole text with CR LF.
  EXPECT_EQ(FileText(path), "[S]\nk=1\n");
  ini.UpdateFile();
  EXPECT_EQ(FileText(path), "[S]\r\nk=2\r\n");

  TStringList lines;
  ini.GetStrings(lines);
  EXPECT_EQ(Lines(lines), (V{"[S]", "k=2"}));
  lines.Add("new=3");
  // SetStrings replaces the complete text, so the edited copy must hold the old lines as well as
  // the new one.
  ini.SetStrings(lines);
  EXPECT_EQ(ini.ReadString("S", "new", ""), "3");
  ini.Clear();
  EXPECT_EQ(ini.Text(), "");

  TMemIniFile fresh(dir / "none.ini");  // a missing file is an empty one
  EXPECT_EQ(fresh.ReadString("S", "k", "d"), "d");
}

// Copies of a program started at once share its settings file: two processes change it while a
// third reads it. No write fails, none is lost, and a reader never sees a half-written file.
TEST(IniFiles, ProcessesSharingAFileNeitherFailNorLoseAWrite) {
  ScratchDir dir;
  const std::string path = dir / "shared.ini";
  PutFile(path, "[Database]\r\nDirName=/data/tallybok\r\n");
  constexpr int kWrites = 60;
  auto writer = [&](const char* section) {
    // The section is captured by value because the parameter is gone once writer returns; the path
    // outlives the children, which are waited for below.
    return [&path, section](ostest::Child& c) {
      c.Receive();  // all three start together
      TIniFile ini(path);
      // A failed check inside a child process would not reach the parent's test result, so
      // failures are counted and sent back.
      uint32_t failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        try {
          // Each writer adds about 12 KB in keys of its own, so the file grows while it is being
          // shared.
          ini.WriteString(section, "k" + std::to_string(i), std::string(200, 'x'));
          // Both writers also rewrite the shared key with its old value. The right answer for the
          // reader therefore never changes, and another result means that it saw an incomplete
          // file.
          ini.WriteString("Database", "DirName", "/data/tallybok");
        } catch (const EIniFileException&) {
          ++failures;
        }
      }
      c.Send(failures);
    };
  };
  ostest::Child a(writer("A"));
  ostest::Child b(writer("B"));
  ostest::Child reader([&](ostest::Child& c) {
    c.Receive();
    TIniFile ini(path);
    uint32_t wrong = 0;
    for (int i = 0; i < 3 * kWrites; ++i) {
      if (ini.ReadString("Database", "DirName", "") != "/data/tallybok") ++wrong;
    }
    c.Send(wrong);
  });
  // The start signal is sent only after all three children exist, which makes their work overlap.
  for (ostest::Child* child : {&a, &b, &reader}) child->Send(1);
  // Compared as an optional, so a child that ends without sending a count does not pass for one
  // with no failures.
  EXPECT_EQ(a.Receive(), std::optional<uint32_t>(0)) << "writes that failed";
  EXPECT_EQ(b.Receive(), std::optional<uint32_t>(0)) << "writes that failed";
  EXPECT_EQ(reader.Receive(), std::optional<uint32_t>(0)) << "reads that missed the key";
  for (ostest::Child* child : {&a, &b, &reader}) EXPECT_EQ(child->Wait(), 0);
  // Checked after the children have ended. A write reads, edits and saves the whole file, so two
  // writers that are not kept apart would overwrite each other's keys and leave fewer than 60 in a
  // section.
  TIniFile ini(path);
  for (const char* section : {"A", "B"}) {
    TStringList keys;
    ini.ReadSection(section, keys);
    EXPECT_EQ(keys.Count(), kWrites) << section;
  }
}

}  // namespace
