/*
 * Drives single-line edits and memos on a headless screen: keys, mouse moves and clicks go in
 * through the screen object, and the checks read back text, selection, notices, scroll positions
 * and recorded drawing. The fixtures show a host, put the control on it and give it the focus,
 * because typed keys go to the focused control. Small subclasses override protected handlers to
 * log, count or refuse what passes through them. Positions and lengths are byte offsets in code
 * page 932, where a kana or kanji takes two bytes. The closing test stands outside the fixtures
 * because it needs a time with no screen installed.
 */
#include "platform/gui/StdCtrls.h"

#include <gtest/gtest.h>

#include "platform/gui/Caret.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/ScrollBars.h"
#include "platform/gui/tests/StdControlsSupport.h"

namespace {

// An edit that logs the notices its parent passes back to it.
class TLogEdit : public TEdit {
 public:
  using TEdit::TEdit;
  // Notification codes in the order they arrived; tests count them with Count.
  std::vector<uint16_t> Notices;

 protected:
  // Logs first and then hands the message on, so the edit's own reaction to the notice still
  // happens.
  void CNCommand(TWMCommand& m) override {
    Notices.push_back(m.NotifyCode());
    TEdit::CNCommand(m);
  }
};

int Count(const std::vector<uint16_t>& v, uint16_t code) { return static_cast<int>(std::count(v.begin(), v.end(), code)); }

class EditTest : public StdControlsTest {
 protected:
  TLogEdit* edit = nullptr;

  // The base part runs first, so the edit is made on a host that is already sized and shown. Focus
  // comes last, and the messages it causes are processed before a test starts typing.
  void SetUp() override {
    StdControlsTest::SetUp();
    edit = Make<TLogEdit>(10, 10, 121, 21);
    edit->SetFocus();
    screen.Process();
  }
  // Screen point of a client x on the text line.
  TPoint TextAt(int32_t x) { return At(edit, 1 + x, 6); }
};

// Every step moves or deletes by character while the offsets count bytes. The typed text is 1 + 2
// + 2 = 5 bytes; Backspace takes い's two bytes and leaves the caret at 3, and Left then goes from
// 3 to 1 to 0.
TEST_F(EditTest, DoubleByteCharactersStayWholeUnderBackspaceArrowsAndSelection) {
  screen.TypeText(Sjis("aあい"));
  EXPECT_EQ(edit->Text(), Sjis("aあい"));
  EXPECT_EQ(edit->SelStart(), 5);
  screen.TypeKey(VK_BACK);
  EXPECT_EQ(edit->Text(), Sjis("aあ"));
  EXPECT_EQ(edit->SelStart(), 3);
  screen.PressKey(VK_LEFT);
  EXPECT_EQ(edit->SelStart(), 1);
  screen.PressKey(VK_LEFT);
  EXPECT_EQ(edit->SelStart(), 0);
  // The plain Right steps over "a" to 1; the shifted one extends from there over both bytes of あ,
  // giving start 1 and length 2.
  screen.PressKey(VK_RIGHT);
  screen.PressKey(VK_RIGHT, {ssShift});
  EXPECT_EQ(edit->SelStart(), 1);
  EXPECT_EQ(edit->SelLength(), 2);
  EXPECT_EQ(edit->SelText(), Sjis("あ"));
  // A position inside a character moves to its start.
  edit->SetSelStart(2);
  EXPECT_EQ(edit->SelStart(), 1);
  // Delete takes the whole character after the caret.
  screen.PressKey(VK_DELETE);
  EXPECT_EQ(edit->Text(), "a");
  // Typing over a selection replaces it.
  edit->SetText(Sjis("xあy"));
  // Bytes 1 and 2 are the あ between x and y, so the typed い takes its exact place.
  edit->Select(1, 2);
  screen.TypeText(Sjis("い"));
  EXPECT_EQ(edit->Text(), Sjis("xいy"));
}

TEST_F(EditTest, TheByteLimitNeverSplitsACharacter) {
  // The limit counts bytes: "a" and あ use 3 of the 4, and い would make 5, so it is refused whole
  // with one notice. The single-byte "b" typed later still fits as the fourth byte, and "c" does
  // not.
  edit->SetMaxLength(4);
  screen.TypeText(Sjis("aあい"));
  EXPECT_EQ(edit->Text(), Sjis("aあ")) << "the last character needs two bytes, one is left";
  EXPECT_EQ(Count(edit->Notices, EN_MAXTEXT), 1);
  screen.TypeText("bc");
  EXPECT_EQ(edit->Text(), Sjis("aあb"));
  // Pasting is cut at the limit, at a character boundary.
  edit->Select(1, 2);
  // Replacing the selected あ leaves "ab", 2 bytes, so 2 are free and just "xy" of the clipboard
  // goes in between them.
  Clipboard().SetAsText(Sjis("xyzあ"));
  screen.TypeKey('V', {ssCtrl});
  EXPECT_EQ(edit->Text(), "axyb");
  // The program may set a longer text; the user then cannot add to it.
  edit->SetText("123456");
  // The limit of 4 is still set while the text has 6 bytes. The caret stands at the end, where the
  // typed character would otherwise be appended.
  edit->SetSelStart(6);
  screen.TypeText("7");
  EXPECT_EQ(edit->Text(), "123456");
}

TEST_F(EditTest, CutCopyPasteAndOneLevelOfUndo) {
  edit->SetText("hello world");
  // Setting the text from the program leaves nothing to undo.
  EXPECT_FALSE(edit->CanUndo());
  edit->SelectAll();
  screen.TypeKey('C', {ssCtrl});
  EXPECT_EQ(Clipboard().AsText(), "hello world");
  // Bytes 6 to 10 are "world"; the blank before it stays in the text.
  edit->Select(6, 5);
  screen.TypeKey('X', {ssCtrl});
  EXPECT_EQ(edit->Text(), "hello ");
  EXPECT_EQ(Clipboard().AsText(), "world");
  // Two pastes are two separate steps, so the first Ctrl+Z takes back just the second one. The
  // edit keeps a single step, which undo swaps with the current text; a second Ctrl+Z therefore
  // brings the paste back.
  screen.TypeKey('V', {ssCtrl});
  screen.TypeKey('V', {ssCtrl});
  EXPECT_EQ(edit->Text(), "hello worldworld");
  screen.TypeKey('Z', {ssCtrl});
  EXPECT_EQ(edit->Text(), "hello world");
  screen.TypeKey('Z', {ssCtrl});
  EXPECT_EQ(edit->Text(), "hello worldworld") << "a second undo redoes";
  // Typing in a row is one step; a single-line edit pastes only the first line.
  edit->SetText("");
  screen.TypeText("abc");
  screen.TypeKey('Z', {ssCtrl});
  EXPECT_EQ(edit->Text(), "");
  // The line break ends what a single-line edit takes, so "two" is dropped without an error.
  Clipboard().SetAsText("one\r\ntwo");
  edit->PasteFromClipboard();
  EXPECT_EQ(edit->Text(), "one");
  // Shift+Delete cuts, Shift+Insert pastes, Ctrl+Insert copies.
  edit->SelectAll();
  screen.PressKey(VK_DELETE, {ssShift});
  EXPECT_EQ(edit->Text(), "");
  screen.PressKey(VK_INSERT, {ssShift});
  EXPECT_EQ(edit->Text(), "one");
}

TEST_F(EditTest, ReadOnlyRefusesChangesWithoutABeepButCopies) {
  edit->SetText("abc");
  edit->SetReadOnly(true);
  // With the caret at the end Backspace has a character to remove, so the unchanged text comes
  // from the read-only state and not from a lack of anything to delete.
  edit->SetSelStart(3);
  Clipboard().SetAsText("zz");
  screen.TypeText("x");
  screen.TypeKey(VK_BACK);
  screen.PressKey(VK_DELETE);
  screen.TypeKey('V', {ssCtrl});
  edit->SelectAll();
  screen.TypeKey('X', {ssCtrl});
  EXPECT_EQ(edit->Text(), "abc");
  EXPECT_FALSE(edit->Modified());
  EXPECT_EQ(screen.BeepCount(), 0);
  // The copy replaces the "zz" put on the clipboard earlier, which shows that the read-only state
  // does not block copying.
  screen.TypeKey('C', {ssCtrl});
  EXPECT_EQ(Clipboard().AsText(), "abc");
  edit->SetReadOnly(false);
  // The whole text is still selected from SelectAll above, so the typed "d" replaces "abc" instead
  // of being added to it.
  screen.TypeText("d");
  EXPECT_EQ(edit->Text(), "d");
}

// Masking works by character, not by byte: the text has three bytes but paints as two stars. Bytes
// 1 to 3 are あ, normally 12 pixels wide, yet the caret positions around it lie 6 apart, the width
// of one star.
TEST_F(EditTest, APasswordCharacterStandsForEveryCharacterAndCopyIsRefused) {
  edit->SetPasswordChar('*');
  screen.TypeText(Sjis("aあ"));
  EXPECT_EQ(edit->Text(), Sjis("aあ"));
  EXPECT_EQ(PaintedTexts(edit), (std::vector<std::string>{"**"}));
  // A known text goes on the clipboard first, so a copy or cut that got through would show as a
  // lost "keep".
  Clipboard().SetAsText("keep");
  edit->SelectAll();
  screen.TypeKey('C', {ssCtrl});
  screen.TypeKey('X', {ssCtrl});
  EXPECT_EQ(Clipboard().AsText(), "keep");
  EXPECT_EQ(edit->Text(), Sjis("aあ"));
  // The caret steps over one password character per character.
  EXPECT_EQ(edit->PosFromChar(3).X - edit->PosFromChar(1).X, 6);
}

TEST_F(EditTest, OnChangeFiresOncePerChangeAndModifiedFollowsTheUser) {
  int changes = 0;
  edit->OnChange = [&](TObject*) { ++changes; };
  edit->SetText("x");
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(edit->Modified());
  // The caret goes behind the "x", so that typing makes "xyz", the same text that is set again
  // further down to show that an equal text raises no event.
  edit->SetSelStart(1);
  // Two typed characters are two changes, taking the count from 1 to 3, although undo would treat
  // them as one step. Typing also sets Modified, which the program's SetText did not.
  screen.TypeText("yz");
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(edit->Modified());
  edit->SetText("xyz");
  EXPECT_EQ(changes, 3) << "the same text is no change";
  edit->Clear();
  EXPECT_EQ(changes, 4);
  // One notice for each OnChange call: the first SetText, "y", "z" and Clear. The repeated text
  // sent none.
  EXPECT_EQ(Count(edit->Notices, EN_CHANGE), 4);
  // Without a window the change comes from the text-changed notice.
  TEdit loose(nullptr);
  // This edit has no parent and no window, so no parent can pass a notice back to it; the last
  // check makes sure that setting the text did not create a window on the way.
  int looseChanges = 0;
  loose.OnChange = [&](TObject*) { ++looseChanges; };
  loose.SetText("a");
  EXPECT_EQ(looseChanges, 1);
  EXPECT_FALSE(loose.HandleAllocated());
}

// A click goes to the nearer edge of the character under it. あ covers 18 to 30 with its middle at
// 24, so x = 20 gives its start, byte 3, and x = 26 its end, byte 5.
TEST_F(EditTest, TheMousePlacesTheCaretDragsASelectionAndDoubleClickTakesAWord) {
  edit->SetText(Sjis("ab あい cd"));  // widths: a b ' ' 6 each, あ い 12 each
  screen.Click(TextAt(20));          // left half of あ (18..30)
  EXPECT_EQ(edit->SelStart(), 3);
  screen.Click(TextAt(26));          // right half
  EXPECT_EQ(edit->SelStart(), 5);
  // Moves the clock on, so that the click just made is not counted together with the presses that
  // follow.
  screen.JumpClock(1000);
  // x = 35 lies in い (30 to 42). The word between the two blanks is あい, bytes 3 to 6, hence start
  // 3 and length 4.
  screen.DoubleClick(TextAt(35));
  EXPECT_EQ(edit->SelStart(), 3);
  EXPECT_EQ(edit->SelLength(), 4);
  screen.JumpClock(1000);
  // The press at 1 is in the left half of "a" and anchors at 0. The release at 50 is in the left
  // half of "c" (48 to 54), so the selection ends before it, at byte 8.
  screen.MouseDown(TextAt(1));
  screen.MoveMouse(TextAt(50));
  screen.MouseUp(TextAt(50));
  EXPECT_EQ(edit->SelStart(), 0);
  EXPECT_EQ(edit->SelLength(), 8);
}

TEST_F(EditTest, ALongTextScrollsToKeepTheCaretInView) {
  // Forty characters of 6 pixels are 240 pixels, about twice the width of the edit, so End has to
  // scroll.
  edit->SetText(std::string(40, 'a'));
  screen.PressKey(VK_END);
  EXPECT_GT(edit->ScrollX(), 0);
  const TPoint caret = edit->PosFromChar(40);
  EXPECT_LE(caret.X, edit->ClientWidth());
  EXPECT_GE(caret.X, 0);
  // The system caret must belong to this window and stand where PosFromChar puts the character,
  // with the scroll offset already taken into account.
  EXPECT_EQ(GetCaretState().Window, edit->Handle());
  EXPECT_EQ(GetCaretState().Rect.Left, caret.X);
  screen.PressKey(VK_HOME);
  EXPECT_EQ(edit->ScrollX(), 0);
  // Ctrl+arrows step by words.
  edit->SetText("one two  three");
  // The words begin at bytes 0, 4 and 9. The step from 4 to 9 passes both blanks, so the caret
  // lands on a word start and not between them.
  edit->SetSelStart(0);
  screen.PressKey(VK_RIGHT, {ssCtrl});
  EXPECT_EQ(edit->SelStart(), 4);
  screen.PressKey(VK_RIGHT, {ssCtrl});
  EXPECT_EQ(edit->SelStart(), 9);
  screen.PressKey(VK_LEFT, {ssCtrl});
  EXPECT_EQ(edit->SelStart(), 4);
}

TEST_F(EditTest, TheHeightFollowsTheFontAndTheSelectionShowsOnlyWithTheFocus) {
  // The fixture asked for a height of 21, but the edit sets its own: 12 + 8 = 20, and with the
  // 16-pixel font 16 + 8 = 24.
  EXPECT_EQ(edit->Height(), 20);  // a 12-pixel font plus the border
  edit->Font().SetHeight(-16);
  EXPECT_EQ(edit->Height(), 24);
  edit->Font().SetHeight(-12);
  edit->SetText("abc");
  // A visible selection splits the line into three drawn runs, "a", "b" and "c", the middle one in
  // the highlight text colour. Without the focus the same line is drawn as one run, until
  // HideSelection is turned off.
  edit->Select(1, 1);
  const std::vector<TDrawOp> focused = PaintOps(edit, dkTextOut);
  ASSERT_EQ(focused.size(), 3u);
  EXPECT_EQ(focused[1].Text, "b");
  EXPECT_EQ(focused[1].TextColor, GetSysColor(COLOR_HIGHLIGHTTEXT));
  auto* other = Make<TEdit>(10, 40, 121, 21);
  other->SetFocus();
  screen.Process();
  EXPECT_EQ(PaintedTexts(edit), (std::vector<std::string>{"abc"}));
  edit->SetHideSelection(false);
  EXPECT_EQ(PaintedTexts(edit).size(), 3u);
}

TEST_F(EditTest, AutoSelectTakesAllTextWhenTabbedIntoButNotWhenClicked) {
  auto* second = Make<TEdit>(10, 40, 121, 21);
  second->SetText("second");
  // Tab moves the focus from the fixture's edit to the second one, and all six characters become
  // selected.
  screen.PressKey(VK_TAB);
  ASSERT_TRUE(second->Focused());
  EXPECT_EQ(second->SelLength(), 6);
  edit->SetText("first");
  // x = 13 is just past the edge at 12, between the second and third characters, so the click puts
  // the caret at 2. Selecting everything on focus would have wiped out that position.
  screen.Click(TextAt(13));
  ASSERT_TRUE(edit->Focused());
  EXPECT_EQ(edit->SelLength(), 0);
  EXPECT_EQ(edit->SelStart(), 2);
}

// The actions are given no target; they find the edit through the focus. SelectAll runs first so
// that the copy has a selection to work on, and Update refreshes Enabled before it is read.
TEST_F(EditTest, EditActionsWorkOnTheFocusedEdit) {
  TEditCopy copy(nullptr);
  TEditSelectAll selectAll(nullptr);
  edit->SetText("acted");
  EXPECT_TRUE(selectAll.Execute());
  EXPECT_EQ(edit->SelLength(), 5);
  copy.Update();
  EXPECT_TRUE(copy.Enabled());
  EXPECT_TRUE(copy.Execute());
  EXPECT_EQ(Clipboard().AsText(), "acted");
}

// An edit that counts the clipboard messages it is sent.
class TPasteWatcher : public TEdit {
 public:
  using TEdit::TEdit;
  int Pastes = 0;
  int Cuts = 0;

 protected:
  // Counts the message and then lets TEdit do the paste, so the text can be checked along with the
  // count.
  void WMPaste(TMessage& m) override {
    ++Pastes;
    TEdit::WMPaste(m);
  }
  void WMCut(TMessage& m) override {
    ++Cuts;
    TEdit::WMCut(m);
  }
};

// Ctrl+V, Shift+Insert and the method call must each arrive as one paste message, because a
// subclass that overrides the handler relies on seeing them all. The caret stays behind each
// pasted "x", which gives "xxx".
TEST_F(EditTest, EveryWayOfPastingAndCuttingSendsTheMessage) {
  auto* watcher = Make<TPasteWatcher>(10, 40, 121, 21);
  watcher->SetFocus();
  Clipboard().SetAsText("x");
  screen.TypeKey('V', {ssCtrl});
  screen.PressKey(VK_INSERT, {ssShift});
  watcher->PasteFromClipboard();
  EXPECT_EQ(watcher->Pastes, 3);
  EXPECT_EQ(watcher->Text(), "xxx");
  watcher->SelectAll();
  screen.TypeKey('X', {ssCtrl});
  // The first cut has emptied the edit, so nothing is selected here; the cut message is sent and
  // counted all the same.
  watcher->SelectAll();
  screen.PressKey(VK_DELETE, {ssShift});
  EXPECT_EQ(watcher->Cuts, 2);
}

// An edit that counts the changes it is asked for and answers as told; it may set its text
// anew while it answers, as a grid's editor does when its record is read again.
class TAskingEdit : public TEdit {
 public:
  using TEdit::TEdit;
  int Asked = 0;
  bool Allow = true;
  // Text to set while the question is being answered; null leaves the text alone.
  const char* Reload = nullptr;

 protected:
  // SetText inside the answer does not ask again, so this does not call itself. The text may
  // differ after the call from what it was before, and the edit must not apply the pending change
  // to the old contents.
  bool CanChangeText() override {
    ++Asked;
    if (Reload) SetText(Reload);
    return Allow;
  }
};

TEST_F(EditTest, AnEditIsAskedBeforeEachChangeOfItsTextAndOnlyThen) {
  auto* asking = Make<TAskingEdit>(10, 40, 121, 21);
  asking->SetFocus();
  asking->SetText("abc");
  EXPECT_EQ(asking->Asked, 0) << "a text set whole is not asked for";
  // Moving, selecting, copying and keys that find nothing to delete change nothing.
  screen.PressKey(VK_END);
  screen.PressKey(VK_DELETE);
  screen.PressKey(VK_HOME);
  screen.TypeKey(VK_BACK);
  screen.PressKey(VK_END, {ssShift});
  screen.TypeKey('C', {ssCtrl});
  EXPECT_EQ(asking->Asked, 0);
  // Three bytes of text meet a limit of 3, so the typed "d" is turned down before the question.
  // The limit of 0 set afterwards means no limit.
  asking->SetMaxLength(3);
  screen.PressKey(VK_END);
  screen.TypeText("d");
  EXPECT_EQ(asking->Asked, 0) << "a full edit takes nothing";
  asking->SetMaxLength(0);
  // Refused: typing, deleting, cutting, pasting and undoing leave the text.
  asking->Allow = false;
  Clipboard().SetAsText("zz");
  screen.TypeText("x");
  screen.TypeKey(VK_BACK);
  screen.PressKey(VK_HOME);
  screen.PressKey(VK_DELETE);
  screen.TypeKey('V', {ssCtrl});
  asking->SelectAll();
  screen.TypeKey('X', {ssCtrl});
  // One question each for the typed character, Backspace, Delete, paste and cut. Home and
  // SelectAll add none.
  EXPECT_EQ(asking->Asked, 5);
  EXPECT_EQ(asking->Text(), "abc");
  EXPECT_FALSE(asking->Modified());
  // Allowed: each change is asked for as it comes.
  asking->Allow = true;
  asking->Asked = 0;
  // Four questions: "d", "e", the undo and Backspace. Both letters are asked for separately, yet
  // one Ctrl+Z removes them together and returns to "abc".
  screen.PressKey(VK_END);
  screen.TypeText("de");
  screen.TypeKey('Z', {ssCtrl});
  EXPECT_EQ(asking->Text(), "abc");
  screen.TypeKey(VK_BACK);
  EXPECT_EQ(asking->Asked, 4);
  EXPECT_EQ(asking->Text(), "ab");
  EXPECT_TRUE(asking->Modified());
  asking->Allow = false;
  asking->Asked = 0;
  // Setting the text drops the earlier undo step and the refused "q" records no new one, so Ctrl+Z
  // has nothing to ask about and the count stays at 1.
  asking->SetText("abc");
  screen.TypeText("q");
  screen.TypeKey('Z', {ssCtrl});
  EXPECT_EQ(asking->Asked, 1) << "nothing to undo after a refusal";
  // A text set anew while the change is asked for stays as it was set.
  asking->Allow = true;
  // The edit asks about the "x", receives "new" during the answer and drops the "x", even though
  // the answer was yes.
  asking->Reload = "new";
  screen.PressKey(VK_END);
  screen.TypeText("x");
  EXPECT_EQ(asking->Text(), "new");
  asking->Reload = nullptr;
  // The "x" lands in front of "new": setting the text put the caret at the start.
  screen.TypeText("x");
  EXPECT_EQ(asking->Text(), "xnew");
}

class MemoTest : public StdControlsTest {
 protected:
  TMemo* memo = nullptr;

  // The memo takes the focus after the host is shown, as its tests type into it directly.
  void SetUp() override {
    StdControlsTest::SetUp();
    memo = Make<TMemo>(10, 10, 124, 100);  // client 120 x 96: 8 lines of 12 pixels
    memo->SetFocus();
    screen.Process();
  }
};

TEST_F(MemoTest, TheLinesAreTheTextSplitAtLineBreaks) {
  // Adding to an empty text, or to one ending in a break, writes the line followed by CR LF. That
  // final break ends the second line and does not count as a third.
  memo->Lines().Add("one");
  memo->Lines().Add(Sjis("二"));
  EXPECT_EQ(memo->Text(), "one\r\n" + Sjis("二") + "\r\n");
  EXPECT_EQ(memo->Lines().Count(), 2);
  EXPECT_EQ(memo->Lines()[1], Sjis("二"));
  // The lines go from one, 二 to zero, one, 二; deleting index 1 leaves zero, 二, and Put replaces
  // the latter with "two".
  memo->Lines().Insert(0, "zero");
  memo->Lines().Delete(1);
  memo->Lines().Put(1, "two");
  EXPECT_EQ(memo->Text(), "zero\r\ntwo\r\n");
  // A lone LF is stored as CR LF, and no break is added at the end.
  memo->Lines().SetText("a\nb");
  EXPECT_EQ(memo->Text(), "a\r\nb");
  EXPECT_EQ(memo->Lines().Count(), 2);
  // The text does not end in a break here, so Add puts one before the new line and none after it.
  memo->Lines().Add("c");
  EXPECT_EQ(memo->Text(), "a\r\nb\r\nc");
  memo->Lines().Clear();
  EXPECT_EQ(memo->Lines().Count(), 0);
  EXPECT_THROW(memo->Lines().Get(0), EStringListError);
}

TEST_F(MemoTest, EnterBreaksTheLineAndBackspaceJoinsLinesAgain) {
  screen.TypeText("ab");
  screen.TypeKey(VK_RETURN);
  screen.TypeText("c");
  EXPECT_EQ(memo->Text(), "ab\r\nc");
  // X is the column and Y the line, both from zero: behind the "c" on the second line.
  EXPECT_EQ(memo->CaretPos(), (TPoint{1, 1}));
  screen.PressKey(VK_HOME);
  // At column 0 Backspace removes CR and LF together, which joins the lines.
  screen.TypeKey(VK_BACK);
  EXPECT_EQ(memo->Text(), "abc");
  // The caret never stops between CR and LF.
  memo->SetText("x\r\ny");
  // The offsets are x 0, CR 1, LF 2, y 3. Position 2 would split the break and is moved back to 1,
  // and Right from 1 goes straight to 3.
  memo->SetSelStart(2);
  EXPECT_EQ(memo->SelStart(), 1);
  memo->SetSelStart(1);
  screen.PressKey(VK_RIGHT);
  EXPECT_EQ(memo->SelStart(), 3);
  screen.PressKey(VK_DELETE);
  EXPECT_EQ(memo->Text(), "x\r\n");
  // Without WantReturns, Enter is left to the form.
  memo->SetWantReturns(false);
  screen.TypeKey(VK_RETURN);
  EXPECT_EQ(memo->Text(), "x\r\n");
}

TEST_F(MemoTest, WordWrapBreaksAtBlanksAndBeforeDoubleByteCharacters) {
  // The line is 120 - 2 = 118 pixels: 19 single-byte characters.
  memo->SetText("aaaa bbbb cccc dddd eeee");
  EXPECT_EQ(memo->LineCount(), 2);
  EXPECT_EQ(SendMessage(memo->Handle(), EM_LINEINDEX, 1, 0), 20) << "the blank that does not fit stays on the first line";
  // Five x take 30 of the 118 pixels, leaving 88, room for seven characters of 12 (84). The eighth
  // opens the next line at byte 5 + 14 = 19.
  memo->SetText(std::string(5, 'x') + Sjis("あいうえおかきくけこ"));
  EXPECT_EQ(memo->LineCount(), 2);
  EXPECT_EQ(SendMessage(memo->Handle(), EM_LINEINDEX, 1, 0), 5 + 2 * 7) << "the break falls before a double-byte character";
  // Unwrapped, the same text is 30 + 120 = 150 pixels on one line, so bringing the caret at its
  // end into view must scroll sideways.
  memo->SetWordWrap(false);
  EXPECT_EQ(memo->LineCount(), 1);
  memo->SetSelStart(static_cast<int>(memo->Text().size()));
  SendMessage(memo->Handle(), EM_SCROLLCARET, 0, 0);
  EXPECT_GT(memo->ScrollX(), 0);
}

TEST_F(MemoTest, TheVerticalScrollBarFollowsTheLinesAndScrollsThem) {
  memo->SetScrollBars(ssVertical);
  // Twenty added lines make 21 laid-out lines, numbered 0 to 20, and 96 / 12 = 8 of them fit a
  // page. The view is still at the top afterwards, so the first SB_LINEDOWN goes from 0 to 1.
  for (int i = 0; i < 20; ++i) memo->Lines().Add("line " + std::to_string(i));
  TScrollInfo si;
  ASSERT_TRUE(GetScrollInfo(memo->Handle(), SB_VERT, si));
  EXPECT_EQ(si.nMax, 20);  // 20 lines and the empty one after the last break
  EXPECT_EQ(si.nPage, 8u);
  SendMessage(memo->Handle(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(memo->TopLine(), 1);
  SendMessage(memo->Handle(), WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(memo->TopLine(), 21 - 8);
  memo->SetSelStart(0);
  EXPECT_EQ(memo->TopLine(), 0) << "the caret is kept in view";
  screen.PressKey(VK_NEXT);
  EXPECT_EQ(memo->CaretPos().Y, 8);
  screen.PressKey(VK_END, {ssCtrl});
  EXPECT_EQ(memo->TopLine(), 21 - 8);
  // The structure is a snapshot, so it is read again to see the position after scrolling.
  GetScrollInfo(memo->Handle(), SB_VERT, si);
  EXPECT_EQ(si.nPos, 13);
  // One wheel notch upwards scrolls three lines, 13 to 10.
  screen.Wheel(At(memo, 20, 20), WHEEL_DELTA);
  EXPECT_EQ(memo->TopLine(), 10);
}

TEST_F(MemoTest, UpAndDownKeepTheColumn) {
  memo->SetText("abcdef\r\nab\r\nabcdef");
  memo->SetSelStart(5);
  screen.PressKey(VK_DOWN);
  EXPECT_EQ(memo->CaretPos(), (TPoint{2, 1}));
  screen.PressKey(VK_DOWN);
  EXPECT_EQ(memo->CaretPos(), (TPoint{5, 2}));
  screen.PressKey(VK_UP, {ssShift});
  EXPECT_EQ(memo->SelText(), "\r\nabcde") << "from the end of line 1 to column 5 of line 2";
}

TEST(EditWithoutScreenTest, EditsAreMadeAndFilledBeforeAScreenIsInstalled) {
  // The test means something just when no earlier screen is left, so it stops here if one is.
  ASSERT_FALSE(ScreenDeviceInstalled());
  TEdit edit(nullptr);
  edit.SetText("abc");
  edit.SetSelStart(1);
  TMemo memo(nullptr);
  memo.Lines().Add("line");
  EXPECT_EQ(edit.Text(), "abc");
  EXPECT_EQ(memo.Text(), "line\r\n");
  // The memo was filled without a way to measure text; its lines are worked out when first asked
  // for now: "line" and the empty one after the break.
  THeadlessScreen screen;
  EXPECT_EQ(memo.LineCount(), 2) << "laid out once a screen can measure";
}

}  // namespace
