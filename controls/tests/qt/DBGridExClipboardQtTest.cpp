// The grid's clipboard on the Qt screen against another X program: a copy read back by
// `xclip -selection clipboard -o` as text (LF line ends), text/csv (UTF-8) and text/rtf, and
// text written by `xclip -i` with LF line ends pasted into the grid. The test starts its own
// Xvfb and is skipped with a message when Xvfb or xclip is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "controls/DBGridExImpExp.h"
#include "controls/tests/qt/ControlsQtSupport.h"
#include "controls/tests/qt/XvfbSupport.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/ScreenDevice.h"

namespace {

// Runs a program with input on its standard input and answers its standard output, pumping
// the screen's events meanwhile (when this process owns the clipboard it must answer the
// other program's request). A program that leaves a child in the background (xclip -i) is
// run with its output to /dev/null, so that the child does not hold the pipe open. Bounded
// to 20 seconds.
std::string RunPumping(const std::vector<std::string>& args, const std::string& input, bool readOutput, int* status) {
  int in[2], out[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || (readOutput && pipe2(out, O_CLOEXEC) != 0)) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (readOutput) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (readOutput) close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    if (readOutput) close(out[0]);
    return "";
  }
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  std::string result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool open = readOutput, exited = false;
  while ((open || !exited) && std::chrono::steady_clock::now() < deadline) {
    ProcessMessages();
    // The screen's own events (the other program's request); while no output is read they are
    // what the loop waits on.
    ScreenDevice().WaitForInput(open ? 0 : 10);
    if (!exited) exited = waitpid(pid, status, WNOHANG) == pid;
    if (!open) continue;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char buffer[4096];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n > 0) {
        result.append(buffer, static_cast<size_t>(n));
      } else {
        open = false;
      }
    }
  }
  if (readOutput) close(out[0]);
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
  }
  return result;
}

class DBGridExClipboardQtTest : public ControlsQtFixture {
 protected:
  TMemDataSet data{nullptr};
  TDataSource source{nullptr};
  TForm* form = nullptr;
  TDBGridEx* grid = nullptr;

  void SetUp() override {
    if (!g_skipReason.empty()) GTEST_SKIP() << g_skipReason;
    ControlsQtFixture::SetUp();
    data.FieldDefs()->Add("ID", ftInteger);
    data.FieldDefs()->Add("NAME", ftString, 20);
    data.CreateDataSet();
    data.AppendRecord({Variant(1), Variant(Sjis("ソ表"))});
    data.AppendRecord({Variant(2), Variant("a\"b;c")});
    data.First();
    source.SetDataSet(&data);
    app->CreateForm(form);
    form->SetBounds(20, 20, 300, 200);
    grid = new TDBGridEx(form);
    grid->SetParent(form);
    grid->SetBounds(0, 0, 280, 180);
    grid->SetDataSource(&source);
    grid->SetAllowedOperations({alopUpdateEx, alopAppendEx});
    form->Show();
    Settle();
  }
  std::string Xclip(const std::vector<std::string>& more) {
    std::vector<std::string> args = {"xclip", "-selection", "clipboard", "-o"};
    args.insert(args.end(), more.begin(), more.end());
    int status = -1;
    const std::string out = RunPumping(args, "", true, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args.back();
    return out;
  }
};

TEST_F(DBGridExClipboardQtTest, ACopyIsReadByAnotherProgramAsTextCsvAndRtf) {
  CopyDBGridExToClipboard(grid, true);
  Settle();
  EXPECT_EQ(Xclip({}), "ID\tNAME\n1\t\xE3\x82\xBD\xE8\xA1\xA8\n2\ta\"b;c");
  EXPECT_EQ(Xclip({"-t", "text/csv"}), "\"ID\";\"NAME\"\r\n\"1\";\"\xE3\x82\xBD\xE8\xA1\xA8\"\r\n\"2\";\"a\"\"b;c\"");
  TStringStream rtf;
  ExportDBGridExToStream<TDBGridExExportAsRTF>(grid, rtf, true);
  EXPECT_EQ(Xclip({"-t", "text/rtf"}), rtf.DataString());
  // GRIDBIF travels under our own type only.
  std::istringstream targets(Xclip({"-t", "TARGETS"}));
  for (std::string line; std::getline(targets, line);) {
    if (line.find("GRIDBIF") != std::string::npos) {
      EXPECT_EQ(line.rfind("application/x-ovaret-format;", 0), 0u) << line;
    }
  }
}

TEST_F(DBGridExClipboardQtTest, TextFromAnotherProgramWithLfLineEndsIsPasted) {
  int status = -1;
  // xclip keeps serving the selection from the background until another program takes it.
  const std::string text = "7\tx\n8\ty\n9\tz\n";
  RunPumping({"xclip", "-selection", "clipboard", "-i"}, text, false, &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The X server tells Qt by an event of its own that xclip took the clipboard; until Qt has
  // seen it, Qt still answers with the text of its own last copy. (Read as text, the line ends
  // come back as CR LF.)
  auto taken = [] { return Clipboard().AsText().rfind("7\tx", 0) == 0; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!taken() && std::chrono::steady_clock::now() < deadline) {
    ProcessMessages();
    ScreenDevice().WaitForInput(10);
  }
  ASSERT_TRUE(taken()) << Clipboard().AsText();
  Settle();
  grid->SetSelectedIndex(0);
  data.First();
  PasteDBGridExFromClipboard(grid, false);
  std::string rows;
  for (data.First(); !data.Eof(); data.Next()) {
    rows += data.FieldByName("ID")->AsString() + data.FieldByName("NAME")->AsString() + ",";
  }
  EXPECT_EQ(rows, "7x,8y,9z,");
  // Taking the clipboard back ends the background xclip.
  Clipboard().SetAsText("done");
  Settle();
}

}  // namespace

int main(int argc, char** argv) {
  PrepareXScreen(argc, argv, "the clipboard test");
  if (g_skipReason.empty() && !HasCommand("xclip")) g_skipReason = "xclip is not installed: no other X program to read the clipboard";
  const int result = RunControlsQtTests(argc, argv);
  StopXvfb();
  return result;
}
