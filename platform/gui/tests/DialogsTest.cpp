/*
 * Tests message, input and folder dialogs in two ways. In the first, the headless screen plays the
 * user: answers are queued, the dialog call takes the next one, and the screen keeps a record of
 * what was shown. In the second, the dialog is a real form drawn on that screen, and a queue of
 * steps run from the application's idle event sends it keys and clicks. In both, the script must
 * be in place before the dialog is opened, because the call returns only once the dialog has been
 * answered. Clipboard formats and button captions are checked as well.
 */
#include "platform/gui/Dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>

#include "platform/gui/Clipboard.h"
#include "platform/gui/Forms.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/Input.h"
#include "platform/gui/WindowCore.h"
#include "platform/text/Cp932.h"

namespace {

// Expected texts are written as UTF-8 literals but compared as code page 932 bytes. value() throws
// when the conversion gives no result, so a bad literal ends the test at once.
std::string Sjis(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

// The screen is declared before the application, so it exists first and is destroyed last;
// TearDown also releases the application while the screen is still there.
class DialogsTest : public ::testing::Test {
 protected:
  THeadlessScreen screen;
  std::unique_ptr<TApplication> app = std::make_unique<TApplication>(nullptr);
  std::deque<std::function<void()>> steps;
  // Counts idle calls that found the queue empty. It is not reset between dialogs, so the limit of
  // 200 covers a whole test.
  int idleAfterSteps = 0;

  void SetUp() override {
    app->SetTitle("Ovaret");
    // Runs one step per idle call, which lets the dialog handle the input of one step before the
    // next begins. Setting done to false asks for another idle call. A dialog still open after the
    // script would block the test forever, so the 201st empty call records a failure and
    // terminates the application.
    app->OnIdle = [this](TObject*, bool& done) {
      if (!steps.empty()) {
        auto step = std::move(steps.front());
        // The step leaves the queue before it runs, so an idle call made during the step takes the
        // next one instead of repeating it.
        steps.pop_front();
        step();
        done = false;
        return;
      }
      if (++idleAfterSteps > 200) {
        ADD_FAILURE() << "the dialog kept running after the script ended";
        app->Terminate();
      }
    };
  }
  void TearDown() override { app.reset(); }

  // A key as the keyboard makes it: down, the character it types (Enter, Escape, Backspace, Tab
  // and Space type one), up.
  static void Press(uint16_t vk) {
    InputKey(vk, true);
    if (vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_BACK || vk == VK_TAB || vk == VK_SPACE) InputChar(static_cast<uint8_t>(vk));
    InputKey(vk, false);
  }
  static void Type(std::string_view cp932) { InputText(cp932); }
  // The control of the active form with this caption.
  static TControl* ControlCaptioned(const std::string& caption) {
    TCustomForm* form = ActiveForm();
    if (!form) return nullptr;
    // Looks only at the form's direct children and compares whole captions, including an "&" that
    // marks an access key. The result is null when no form is active or nothing matches.
    for (int i = 0; i < form->ControlCount(); ++i) {
      if (form->Controls(i)->Caption() == caption) return form->Controls(i);
    }
    return nullptr;
  }
  static void Click(TControl* c) {
    // A failed assertion returns from this helper only; the step that called it carries on.
    ASSERT_NE(c, nullptr);
    const TPoint p = c->ClientToScreen({c->Width() / 2, c->Height() / 2});
    InputMouseButton(p, mbLeft, true);
    InputMouseButton(p, mbLeft, false);
  }
};

// --- Through the headless screen's script ---

TEST_F(DialogsTest, MessageBoxesReachTheScreenWithTheirCaptionsIconsAndOwner) {
  TForm* main = nullptr;
  app->CreateForm(main);
  main->Show();
  screen.AnswerMessageBox(IDCANCEL);
  const std::string text = Sjis("表示中のデータを削除しますか？");
  EXPECT_EQ(MessageBox(text, Sjis("確認"), MB_OKCANCEL | MB_ICONINFORMATION), IDCANCEL);
  ShowMessage("Done");
  ASSERT_EQ(screen.MessageBoxes().size(), 2u);
  const TShownMessageBox& box = screen.MessageBoxes()[0];
  EXPECT_EQ(box.Text, text);
  EXPECT_EQ(box.Caption, Sjis("確認"));
  // 65 is MB_OKCANCEL (1) plus MB_ICONINFORMATION (64).
  EXPECT_EQ(box.Flags, 65u);
  EXPECT_EQ(box.Owner, main->Handle());
  // ShowMessage is given no caption, and the box carries the application's title set in SetUp.
  EXPECT_EQ(screen.MessageBoxes()[1].Caption, "Ovaret");
  EXPECT_EQ(screen.MessageBoxes()[1].Answer, IDOK) << "an unscripted box gets its default button";
}

TEST_F(DialogsTest, TheInputBoxAnswersTheTextOrKeepsTheValueWhenCancelled) {
  // Answers are used up in the order they were queued: the first dialog gets "450", the second is
  // cancelled.
  screen.AnswerInputQuery(std::string("450"));
  screen.AnswerInputQuery(std::nullopt);
  std::string value = "480";
  EXPECT_TRUE(InputQuery(Sjis("定時作業時間の設定"), Sjis("分で入力。。。（但し1分以上、999分以下）"), value));
  EXPECT_EQ(value, "450");
  EXPECT_EQ(InputBox("c", "p", "480"), "480") << "cancelled";
  ASSERT_EQ(screen.Dialogs().size(), 2u);
  EXPECT_EQ(screen.Dialogs()[0].Kind, "InputQuery");
  EXPECT_EQ(screen.Dialogs()[0].Caption, Sjis("定時作業時間の設定"));
  EXPECT_EQ(screen.Dialogs()[0].Value, "450");
  EXPECT_FALSE(screen.Dialogs()[1].Accepted);
}

TEST_F(DialogsTest, TheFolderDialogStartsAtTheRootTheShellNameStandsFor) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::string homeCp = mbcs::Utf8ToCp932(home).value();
  EXPECT_EQ(ShellRootFolder(kShellNetworkRoot), "/");
  // The expected value drops one trailing slash from HOME but keeps a path that is only "/", which
  // would otherwise become empty.
  EXPECT_EQ(ShellRootFolder(kShellComputerRoot), homeCp.size() > 1 && homeCp.back() == '/' ? homeCp.substr(0, homeCp.size() - 1) : homeCp);
  EXPECT_EQ(ShellRootFolder("/srv/data/"), "/srv/data");
  // Backslashes are turned into forward slashes, so a path written the Windows way names the same
  // folder.
  EXPECT_EQ(ShellRootFolder("\\srv\\data"), "/srv/data");

  screen.AnswerFolder(std::string("/srv/ovaret/db/"));
  screen.AnswerFolder(std::nullopt);
  std::string folder = "/old";
  EXPECT_TRUE(SelectDirectory(Sjis("ネットワークのデータベース格納ディレクトリを選択してください"), kShellNetworkRoot, folder));
  EXPECT_EQ(folder, "/srv/ovaret/db") << "without the trailing delimiter";
  EXPECT_FALSE(SelectDirectory("c", kShellComputerRoot, folder));
  EXPECT_EQ(folder, "/srv/ovaret/db") << "a cancelled dialog leaves the folder alone";
  ASSERT_EQ(screen.Dialogs().size(), 2u);
  EXPECT_EQ(screen.Dialogs()[0].Kind, "BrowseForFolder");
  EXPECT_EQ(screen.Dialogs()[0].Prompt, "/") << "the dialog's root";
  EXPECT_EQ(screen.Dialogs()[1].Prompt, ShellRootFolder(kShellComputerRoot));
}

TEST_F(DialogsTest, ARegisteredFormatIsCopiedAndPastedBesideText) {
  const uint32_t grid = RegisterClipboardFormat("GRIDBIF");
  Clipboard().Open();
  EmptyClipboard();
  // The length is passed explicitly because the data contains a zero byte; without it the string
  // would stop after the first byte.
  SetClipboardData(grid, std::string("\x01\x00\x02", 3));
  SetClipboardData(CF_TEXT, Sjis("機械\t10") + '\0');
  Clipboard().Close();
  // The format is registered again in lower case and must find the same data, since format names
  // are compared without case.
  EXPECT_EQ(Clipboard().GetData(RegisterClipboardFormat("gridbif")), std::string("\x01\x00\x02", 3));
  EXPECT_EQ(Clipboard().AsText(), Sjis("機械\t10"));
  // Only CF_TEXT was stored, yet the Unicode format is reported as available too.
  EXPECT_TRUE(Clipboard().HasFormat(CF_UNICODETEXT));
}

// --- The drawn message box ---

TEST_F(DialogsTest, TheDrawnMessageBoxIsAnsweredByKeysAndClicks) {
  // One row per box: its flags, the first input, and the expected answer. An answer of 0 is a
  // marker for a row that needs a second step.
  struct TCase {
    uint32_t flags;
    std::function<void()> act;
    int answer;
  };
  const std::vector<TCase> cases = {
      {MB_OK, [] { Press(VK_RETURN); }, IDOK},
      {MB_OK, [] { Press(VK_ESCAPE); }, IDOK},
      {MB_OKCANCEL, [] { Press(VK_RETURN); }, IDOK},
      {MB_OKCANCEL, [] { Press(VK_ESCAPE); }, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON2, [] { Press(VK_RETURN); }, IDCANCEL},
      {MB_OKCANCEL, [] { Press(VK_TAB); }, 0},  // then Enter presses the focused Cancel
      {MB_YESNO, [] { Type("n"); }, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, [] { Press(VK_SPACE); }, IDCANCEL},
      {MB_ABORTRETRYIGNORE, [] { Type("I"); }, IDIGNORE},
      {MB_RETRYCANCEL, [] { Click(ControlCaptioned(MessageButtonCaption(IDCANCEL))); }, IDCANCEL},
      {MB_YESNO, [] { Click(ControlCaptioned(MessageButtonCaption(IDYES))); }, IDYES},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    steps.push_back(c.act);
    if (c.answer == 0) steps.push_back([] { Press(VK_RETURN); });
    // The Tab row is the one marked 0: Tab moves the focus from OK to Cancel, the added Enter
    // presses it, and IDCANCEL is expected.
    const int expected = c.answer == 0 ? IDCANCEL : c.answer;
    EXPECT_EQ(ShowMessageForm(0, "Text", "Caption", c.flags), expected) << "case " << i;
    // A leftover step would mean that the box closed before its script was through. Clearing the
    // queue keeps such a step out of the next case.
    EXPECT_TRUE(steps.empty()) << "case " << i;
    steps.clear();
  }
}

TEST_F(DialogsTest, TheDrawnMessageBoxWithoutCancelIgnoresItsCloseBox) {
  // A Yes/No box has no answer that stands for cancelling, so neither the close request nor Escape
  // may end it. Right then moves from Yes to No, and the result IDNO proves that the arrow took
  // effect.
  steps.push_back([] { NativeWindowCloseRequested(GetActiveWindow()); });
  steps.push_back([] { Press(VK_ESCAPE); });
  steps.push_back([] {
    EXPECT_NE(ActiveForm(), nullptr) << "still open";
    Press(VK_RIGHT);  // arrows move between the buttons
  });
  steps.push_back([] { Press(VK_RETURN); });
  EXPECT_EQ(ShowMessageForm(0, "Text", "Caption", MB_YESNO), IDNO);

  // With a Cancel button present, the same close request ends the box as if Cancel had been
  // chosen.
  steps.push_back([] { NativeWindowCloseRequested(GetActiveWindow()); });
  EXPECT_EQ(ShowMessageForm(0, "Text", "Caption", MB_OKCANCEL), IDCANCEL);
}

TEST_F(DialogsTest, TheDrawnMessageBoxShowsItsTextCaptionAndButtonsAndDisablesTheOwner) {
  TForm* main = nullptr;
  app->CreateForm(main);
  // The owner's centre is at 100 + 600 / 2 = 400 across and 100 + 400 / 2 = 300 down. The
  // comparison allows one pixel for halving odd sizes.
  main->SetBounds(100, 100, 600, 400);
  main->Show();
  const std::string text = Sjis("データベース格納ディレクトリが存在しません。\r\nアプリケーションを終了します。");
  bool ownerDisabled = false;
  // The checks run inside the step because the box exists only while ShowMessageForm is running. A
  // failed ASSERT leaves just this lambda, before the Enter that closes the box, and the idle
  // limit then ends the dialog.
  steps.push_back([&] {
    TCustomForm* box = ActiveForm();
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box, main);
    ownerDisabled = !IsWindowEnabled(main->Handle());
    EXPECT_EQ(box->Caption(), Sjis("警告"));
    EXPECT_EQ(box->BorderStyle(), bsDialog);
    // Centred on its owner.
    const TRect r = box->BoundsRect();
    EXPECT_NEAR(r.Left + r.Width() / 2, 400, 1);
    EXPECT_NEAR(r.Top + r.Height() / 2, 300, 1);
    // Each line of the text, and the button, were drawn.
    screen.Process();
    std::vector<std::string> drawn;
    for (const TDrawOp& op : screen.Recording(box->Handle()).Ops()) {
      if (op.Kind == dkPrimText) drawn.push_back(op.Text);
    }
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), Sjis("データベース格納ディレクトリが存在しません。")), drawn.end());
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), Sjis("アプリケーションを終了します。")), drawn.end());
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), "OK"), drawn.end());
    // The stop icon is red.
    EXPECT_EQ(screen.Pixels(box->Handle()).PixelRGB(28, 16), ColorToRGB(clRed));
    Press(VK_RETURN);
  });
  EXPECT_EQ(ShowMessageForm(main->Handle(), text, Sjis("警告"), MB_OK | MB_ICONSTOP), IDOK);
  // The owner's state was captured while the box was open; by now the owner has been enabled and
  // activated again.
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(main->Handle()));
  EXPECT_TRUE(main->Active());
  EXPECT_EQ(screen.BeepCount(), 1) << "a box with an icon sounds its beep";
}

TEST(DialogsTextTest, TheButtonCaptionsAreTheJapaneseOnes) {
  EXPECT_STREQ(MessageButtonCaption(IDOK), "OK");
  EXPECT_EQ(MessageButtonCaption(IDCANCEL), Sjis("キャンセル"));
  // The letter after "&" is the access key, which is how typing "n" answers No in the drawn Yes/No
  // box.
  EXPECT_EQ(MessageButtonCaption(IDYES), Sjis("はい(&Y)"));
  EXPECT_EQ(MessageButtonCaption(IDNO), Sjis("いいえ(&N)"));
  EXPECT_EQ(MessageButtonCaption(IDABORT), Sjis("中止(&A)"));
  EXPECT_EQ(MessageButtonCaption(IDRETRY), Sjis("再試行(&R)"));
  EXPECT_EQ(MessageButtonCaption(IDIGNORE), Sjis("無視(&I)"));
  EXPECT_STREQ(MessageButtonCaption(99), "");
}

// --- The drawn input box ---

TEST_F(DialogsTest, TheDrawnInputBoxEditsDoubleByteTextWhole) {
  std::string value = "480";
  // The box goes from "480" to 時間, then 時, then 時12, and Home with Delete leaves "12". Removing a
  // single byte at either deletion would leave half a character behind.
  steps.push_back([] { Type(Sjis("時間")); });  // replaces the preselected text
  steps.push_back([] { Press(VK_BACK); });      // removes the whole last character
  steps.push_back([] { Type("12"); });
  steps.push_back([] {
    Press(VK_HOME);
    Press(VK_DELETE);  // the first character, both bytes
  });
  steps.push_back([] { Press(VK_RETURN); });
  EXPECT_TRUE(ShowInputForm(Sjis("定時作業時間の設定"), Sjis("分で入力"), value));
  EXPECT_EQ(value, "12");
}

TEST_F(DialogsTest, TheDrawnInputBoxKeepsTheValueWhenCancelledAndPastesOneLine) {
  std::string value = "480";
  steps.push_back([] { Type("999"); });
  steps.push_back([] { Press(VK_ESCAPE); });
  // The typed "999" stayed in the box; the caller's variable is written only when the dialog is
  // accepted.
  EXPECT_FALSE(ShowInputForm("c", "p", value));
  EXPECT_EQ(value, "480");

  Clipboard().SetAsText(Sjis("機械\r\n2行目"));
  steps.push_back([] { InputChar(22); });  // Ctrl+V
  steps.push_back([] { Click(ControlCaptioned("OK")); });
  EXPECT_TRUE(ShowInputForm("c", "p", value));
  // The paste replaced the preselected "480" and ended at the line break, so the second line is
  // left out.
  EXPECT_EQ(value, Sjis("機械"));

  // Half a character at the end of what is pasted stays out.
  Clipboard().SetAsText("12\x81");
  steps.push_back([] { InputChar(22); });
  steps.push_back([] { Press(VK_RETURN); });
  EXPECT_TRUE(ShowInputForm("c", "p", value));
  // 0x81 is the first byte of a double-byte character in code page 932, and its second byte is
  // absent here, so only "12" goes in.
  EXPECT_EQ(value, "12");
}

}  // namespace
