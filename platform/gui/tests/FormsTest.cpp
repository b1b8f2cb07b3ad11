/*
 * Drives the application object and its forms on a headless screen, from creation through showing,
 * modal runs, closing and release. A test creates forms through the application, queues steps, and
 * then calls Run or ShowModal, which does not return until its loop ends. The steps run from the
 * application's OnIdle inside that loop, so whatever they need has to be set up beforehand. Tests
 * that start no loop call screen.Process to have queued messages handled. Message boxes are
 * recorded by the screen and read back afterwards.
 */
#include "platform/gui/Forms.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

#include "platform/gui/GuiErrors.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/Input.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/Screen.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/tests/TestControls.h"
#include "platform/text/Cp932.h"

namespace {

std::string Sjis(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

// A form with two focusable test controls, built in code as the program's forms are.
class TTwoFieldForm : public TForm {
 public:
  explicit TTwoFieldForm(TComponent* owner) : TForm(owner) {
    SetBounds(50, 40, 300, 200);
    // The constructor argument makes the form the owner, and SetParent places the control in its
    // window; both are needed. First is made before Second and so comes first in tab order, which
    // the focus tests rely on.
    First = new TKeyControl(this);
    First->SetBounds(10, 10, 100, 30);
    First->SetParent(this);
    Second = new TKeyControl(this);
    Second->SetBounds(10, 60, 100, 30);
    Second->SetParent(this);
  }
  TKeyControl* First;   // owned by the form
  TKeyControl* Second;  // owned by the form
};

class FormsTest : public ::testing::Test {
 protected:
  // Declared before the application, so that it is destroyed after it; forms still need the screen
  // while they go away.
  THeadlessScreen screen;
  std::unique_ptr<TApplication> app = std::make_unique<TApplication>(nullptr);
  // Steps run one per idle turn of the application's loop (modal runs included); once they are
  // used up, a loop that still runs is ended so that a broken test cannot hang.
  std::deque<std::function<void()>> steps;
  // Counts the idle turns that find no step left. The count is not reset, so several loops in one
  // test share the limit of 200.
  int idleAfterSteps = 0;

  void SetUp() override {
    app->SetTitle("Ovaret");
    // Modal loops call this handler as well, which is how a step can act on a dialog while the
    // test itself waits inside ShowModal.
    app->OnIdle = [this](TObject*, bool& done) {
      if (!steps.empty()) {
        auto step = std::move(steps.front());
        // The step leaves the queue before it runs, so a step that starts a loop of its own is
        // followed there by the next step and is not run again.
        steps.pop_front();
        step();
        // Asks for another idle turn, as the next step would otherwise wait for a message that may
        // not come.
        done = false;
        return;
      }
      if (++idleAfterSteps > 200) {
        ADD_FAILURE() << "the loop kept running after the script ended";
        app->Terminate();
      }
    };
  }
  // The application's forms are destroyed here, after the test body has returned. A handler that
  // captures locals of the test and can run on destruction must therefore have run before; tests
  // that watch OnDestroy free the form or the application themselves.
  void TearDown() override { app.reset(); }

  static void Press(uint16_t vk) {
    InputKey(vk, true);
    InputKey(vk, false);
  }
  // Sends mouse input at the control's middle in screen coordinates, for a 100 by 30 control at
  // (50, 15) inside it. Going through input instead of calling the handler lets a disabled window
  // swallow the click.
  void Click(TControl* c) {
    const TPoint p = c->ClientToScreen({c->Width() / 2, c->Height() / 2});
    InputMouseButton(p, mbLeft, true);
    InputMouseButton(p, mbLeft, false);
  }
};

// OnCreate is assigned by a form class's constructor; it looks at the reference CreateForm set.
class TCreatingForm : public TTwoFieldForm {
 public:
  // CreateForm takes a reference to the caller's pointer, and this static member plays the part of
  // a form's global variable.
  static inline TCreatingForm* Ref = nullptr;
  explicit TCreatingForm(TComponent* owner) : TTwoFieldForm(owner) {
    // True only if CreateForm stored the new form in Ref before it fired OnCreate.
    OnCreate = [this](TObject*) { SawItself = Ref == this; };
  }
  bool SawItself = false;
};

TEST_F(FormsTest, TheFirstFormMadeIsTheMainFormAndItsReferenceIsSetBeforeOnCreateRuns) {
  // The static pointer outlives a test, so a value from an earlier run must not be taken for the
  // new form.
  TCreatingForm::Ref = nullptr;
  app->CreateForm(TCreatingForm::Ref);
  TCreatingForm* created = TCreatingForm::Ref;
  EXPECT_TRUE(created->SawItself);
  EXPECT_EQ(app->MainForm(), created);
  TTwoFieldForm* second = nullptr;
  TTwoFieldForm* third = nullptr;
  app->CreateForm(second);
  app->CreateForm(third);
  EXPECT_EQ(app->MainForm(), created);
  EXPECT_EQ(second->Owner(), app.get());
  EXPECT_FALSE(second->Visible()) << "forms are made hidden";
  EXPECT_EQ(FormCount(), 3);
  // Forms are listed in the order they were made, counted from 0, so index 1 is the second one.
  EXPECT_EQ(Forms(1), second);
}

TEST_F(FormsTest, RunShowsTheMainFormAndEndsWhenItIsClosed) {
  TTwoFieldForm* main = nullptr;
  app->CreateForm(main);
  bool shown = false;
  main->OnShow = [&](TObject*) { shown = true; };
  // Runs inside the loop of Run, the first moment at which the main form is showing and active.
  steps.push_back([&] {
    EXPECT_TRUE(main->Visible());
    EXPECT_TRUE(main->Active());
    EXPECT_TRUE(main->First->Focused()) << "the first control in tab order takes the focus";
    NativeWindowCloseRequested(main->Handle());  // the close box
  });
  app->Run();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(app->Terminated());
  // An empty queue proves that the step with its checks did run and that the loop did not end
  // before it.
  EXPECT_TRUE(steps.empty());
}

TEST_F(FormsTest, TerminateWhileTheMainFormIsMadeEndsRunWithoutShowingIt) {
  // The main form ends the program from its OnCreate; the forms after it are still made.
  struct TFailing : TTwoFieldForm {
    explicit TFailing(TComponent* owner) : TTwoFieldForm(owner) {
      OnCreate = [](TObject*) {
        // A local struct cannot reach the fixture's members, so the handler finds the application
        // through the global function.
        Application().SetShowMainForm(false);
        Application().Terminate();
        // Thrown after Terminate on purpose: the exception must be reported and must not leave
        // CreateForm, or the later form would never be made.
        throw Exception("Table WORK_ADMIN_TBL cannot be opened");
      };
    }
  };
  TFailing* main = nullptr;
  TTwoFieldForm* later = nullptr;
  app->CreateForm(main);
  app->CreateForm(later);
  ASSERT_NE(later, nullptr);
  bool mainShown = false;
  main->OnShow = [&](TObject*) { mainShown = true; };
  app->Run();
  EXPECT_FALSE(mainShown);
  // The handle is asked for only when one is already allocated; a main form that never got a
  // window passes too.
  EXPECT_FALSE(main->HandleAllocated() && IsWindowVisible(main->Handle()));
  // The error of OnCreate was reported by the default error box before the end.
  ASSERT_EQ(screen.MessageBoxes().size(), 1u);
  EXPECT_EQ(screen.MessageBoxes()[0].Text, "Table WORK_ADMIN_TBL cannot be opened.");
  EXPECT_TRUE(steps.empty());
}

TEST_F(FormsTest, TerminateBeforeRunKeepsTheMainFormHiddenEvenWhenItWouldShow) {
  TTwoFieldForm* main = nullptr;
  app->CreateForm(main);
  // Nothing switches off the showing of the main form here, unlike in the test above, so the
  // terminated state alone has to keep it hidden.
  app->Terminate();
  app->Run();
  EXPECT_FALSE(main->Visible());
}

TEST_F(FormsTest, TheDefaultErrorBoxShowsTheMessageUnderTheTitleWithTheStopIcon) {
  struct TCase {
    const char* message;
    const char* text;
  };
  // A period is added after a single-byte letter or digit, so "12" ends as "12.". Text that
  // already ends in a period or an exclamation mark, ends in a double-byte character, or is empty
  // stays as it is.
  const TCase cases[] = {
      {"Table is busy", "Table is busy."},
      {"Record locked by another user 12", "Record locked by another user 12."},
      {"File not found.", "File not found."},
      {"Key violation!", "Key violation!"},
      {"テーブルを開けません", "テーブルを開けません"},
      {"削除に失敗しました。", "削除に失敗しました。"},
      {"", ""},
  };
  for (const TCase& c : cases) {
    screen.ClearDialogs();
    try {
      throw Exception(Sjis(c.message));
    } catch (...) {
      // HandleException is given just the sender, so it has to be called inside the catch block,
      // while the exception is still the current one.
      app->HandleException(nullptr);
    }
    ASSERT_EQ(screen.MessageBoxes().size(), 1u) << c.message;
    const TShownMessageBox& box = screen.MessageBoxes()[0];
    EXPECT_EQ(box.Text, Sjis(c.text));
    EXPECT_EQ(box.Caption, "Ovaret");
    EXPECT_EQ(box.Flags, MB_OK | MB_ICONSTOP);
  }
  // Abort is silent; OnException takes the place of the box.
  screen.ClearDialogs();
  try {
    Abort();
  } catch (...) {
    app->HandleException(nullptr);
  }
  EXPECT_TRUE(screen.MessageBoxes().empty());
  std::string seen;
  // The handler gets the plain message; with no box shown, nothing is added to "x".
  app->OnException = [&](TObject*, const std::exception& e) { seen = e.what(); };
  try {
    throw Exception("x");
  } catch (...) {
    app->HandleException(nullptr);
  }
  EXPECT_EQ(seen, "x");
  EXPECT_TRUE(screen.MessageBoxes().empty());
}

TEST_F(FormsTest, AnExceptionInAnEventOfTheLoopReachesTheErrorBoxAndTheLoopGoesOn) {
  TTwoFieldForm* main = nullptr;
  app->CreateForm(main);
  main->First->OnClick = [](TObject*) { throw Exception("Field 'NAME' must have a value"); };
  steps.push_back([&] { Click(main->First); });
  // This step is reached only if the loop survived the exception of the step before it.
  steps.push_back([&] { main->Close(); });
  app->Run();
  ASSERT_EQ(screen.MessageBoxes().size(), 1u);
  EXPECT_EQ(screen.MessageBoxes()[0].Text, "Field 'NAME' must have a value.");
  EXPECT_EQ(screen.MessageBoxes()[0].Caption, "Ovaret");
}

TEST_F(FormsTest, ShowModalRunsUntilAModalResultAndDisablesTheOtherWindowsMeanwhile) {
  TTwoFieldForm* main = nullptr;
  TTwoFieldForm* dialog = nullptr;
  app->CreateForm(main);
  app->CreateForm(dialog);
  main->Show();
  // The main form must be the active window before the modal run, or the check that it becomes
  // active again would prove nothing.
  screen.Process();
  ASSERT_TRUE(main->Active());
  // The modal result is what ends the run; the handler itself closes nothing.
  dialog->Second->OnClick = [&](TObject*) { dialog->SetModalResult(mrOk); };
  bool mainEnabledDuringRun = true;
  steps.push_back([&] {
    // Kept in a variable that starts as true, so that a step that never ran fails the check after
    // the run.
    mainEnabledDuringRun = IsWindowEnabled(main->Handle());
    EXPECT_TRUE(dialog->Active());
    EXPECT_TRUE(dialog->FormState().Contains(fsModal));
    // A click on the disabled main form does nothing.
    Click(main->Second);
  });
  steps.push_back([&] { Click(dialog->Second); });
  int mainClicks = 0;
  main->Second->OnClick = [&](TObject*) { ++mainClicks; };
  // Blocks until the second step has clicked the dialog's control; the two steps above run inside
  // this call.
  EXPECT_EQ(dialog->ShowModal(), mrOk);
  EXPECT_FALSE(mainEnabledDuringRun);
  EXPECT_EQ(mainClicks, 0);
  EXPECT_FALSE(dialog->Visible());
  EXPECT_FALSE(dialog->FormState().Contains(fsModal));
  EXPECT_TRUE(IsWindowEnabled(main->Handle()));
  EXPECT_TRUE(main->Active()) << "the window active before the run is active again";
  EXPECT_THROW(main->ShowModal(), EInvalidOperation) << "a visible form cannot run modally";
}

TEST_F(FormsTest, CloseQueryCanRefuseTheEndOfAModalRunAndCloseAnswersCancel) {
  TTwoFieldForm* dialog = nullptr;
  app->CreateForm(dialog);
  int asked = 0;
  // The first query gives 1 > 1, which is false and refuses; the second gives 2 > 1 and lets the
  // form close.
  dialog->OnCloseQuery = [&](TObject*, bool& canClose) { canClose = ++asked > 1; };
  std::vector<TCloseAction> actions;
  dialog->OnClose = [&](TObject*, TCloseAction& a) { actions.push_back(a); };
  steps.push_back([&] { dialog->SetModalResult(mrOk); });  // refused by the first query
  steps.push_back([&] {
    EXPECT_TRUE(dialog->Visible());
    NativeWindowCloseRequested(dialog->Handle());
  });
  // The refused mrOk is forgotten: the run goes on, and closing by the close box gives the cancel
  // result.
  EXPECT_EQ(dialog->ShowModal(), mrCancel);
  EXPECT_EQ(asked, 2);
  // A single entry shows that a refused query never reaches OnClose. The action offered to the
  // handler for this form is caHide.
  EXPECT_EQ(actions, std::vector<TCloseAction>{caHide});
}

TEST_F(FormsTest, TerminateDuringAModalRunEndsItWithCancel) {
  TTwoFieldForm* dialog = nullptr;
  app->CreateForm(dialog);
  steps.push_back([&] { app->Terminate(); });
  EXPECT_EQ(dialog->ShowModal(), mrCancel);
  EXPECT_TRUE(app->Terminated());
}

TEST_F(FormsTest, ClosingAFormThatIsNotTheMainOneHidesOrFreesItAsOnCloseSays) {
  TTwoFieldForm* main = nullptr;
  TTwoFieldForm* other = nullptr;
  app->CreateForm(main);
  app->CreateForm(other);
  other->Show();
  screen.Process();
  // Without an OnClose handler, a form that is not the main one is hidden, and the application
  // goes on.
  other->Close();
  EXPECT_FALSE(other->Visible());
  EXPECT_FALSE(app->Terminated());

  other->Show();
  other->OnClose = [](TObject*, TCloseAction& a) { a = caNone; };
  other->Close();
  EXPECT_TRUE(other->Visible());

  bool destroyed = false;
  other->OnDestroy = [&](TObject*) { destroyed = true; };
  other->OnClose = [](TObject*, TCloseAction& a) { a = caFree; };
  other->Close();
  EXPECT_FALSE(destroyed) << "freed once the queued messages are handled";
  EXPECT_EQ(FormCount(), 2);
  // Handles the queued release. Until then the form still exists and is counted, so code running
  // inside its own events can finish.
  screen.Process();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(FormCount(), 1);
  // The owner has dropped the freed form from its components too, and so will not destroy it a
  // second time.
  EXPECT_EQ(app->ComponentCount(), 1);
}

TEST_F(FormsTest, AReleasedFormThatIsDestroyedMeanwhileIsNotFreedTwice) {
  // Made without an owner, so nothing but the calls below frees it.
  auto* form = new TTwoFieldForm(nullptr);
  form->Show();
  form->Release();
  FreeForm(form);
  screen.Process();  // the queued release finds no form
  EXPECT_EQ(FormCount(), 0);
}

TEST_F(FormsTest, ScreenCentredFormsAreCentredEachTimeTheyShow) {
  TTwoFieldForm* form = nullptr;
  app->CreateForm(form);
  form->SetPosition(poScreenCenter);
  form->SetBounds(0, 0, 400, 300);
  form->Show();
  // The numbers come from a screen of 1024 by 768: (1024 - 400) / 2 = 312 and (768 - 300) / 2 =
  // 234. With height 200 the top becomes (768 - 200) / 2 = 284.
  EXPECT_EQ(form->BoundsRect(), Bounds(312, 234, 400, 300));
  form->Hide();
  form->SetHeight(200);
  form->Show();
  EXPECT_EQ(form->BoundsRect(), Bounds(312, 284, 400, 200));
  // Larger than the screen: the top-left corner stays on it.
  form->Hide();
  form->SetBounds(0, 0, 2000, 300);
  form->Show();
  // Centring alone would give (1024 - 2000) / 2 = -488; the position is held at 0.
  EXPECT_EQ(form->Left(), 0);
}

TEST_F(FormsTest, ActivationGivesTheFocusBackToTheControlThatHadIt) {
  TTwoFieldForm* a = nullptr;
  TTwoFieldForm* b = nullptr;
  app->CreateForm(a);
  app->CreateForm(b);
  a->Show();
  a->Second->SetFocus();
  b->Show();
  screen.Process();
  // No control of this form had the focus before, so it goes to the first in tab order.
  EXPECT_TRUE(b->First->Focused());
  EXPECT_FALSE(a->Active());
  // The form is still visible, so Show has nothing to show here and serves to activate it.
  a->Show();
  screen.Process();
  EXPECT_TRUE(a->Active());
  EXPECT_TRUE(a->Second->Focused());
  EXPECT_EQ(ActiveForm(), a);
}

TEST_F(FormsTest, BorderStylesGiveTheWindowStylesTheScreenFramesBy) {
  TTwoFieldForm* form = nullptr;
  app->CreateForm(form);
  struct TCase {
    TFormBorderStyle border;
    TBorderIcons icons;
    uint32_t mustHave;
    uint32_t mustLack;
  };
  // The border style has the last word over the icons: a dialog asked for a minimize box does not
  // get one. The cases run on one form, so the bits of an earlier case must also be gone in the
  // next.
  const TCase cases[] = {
      {bsSizeable, {biSystemMenu, biMinimize, biMaximize}, WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, WS_POPUP},
      {bsDialog, {biSystemMenu, biMinimize}, WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_THICKFRAME | WS_MINIMIZEBOX},
      {bsDialog, {}, WS_POPUP | WS_CAPTION, WS_SYSMENU},
      {bsSingle, {biSystemMenu}, WS_CAPTION | WS_SYSMENU, WS_THICKFRAME | WS_MAXIMIZEBOX},
      {bsNone, {biSystemMenu}, WS_POPUP, WS_CAPTION | WS_SYSMENU},
  };
  for (const TCase& c : cases) {
    form->SetBorderStyle(c.border);
    form->SetBorderIcons(c.icons);
    form->HandleNeeded();
    const auto style = static_cast<uint32_t>(GetWindowLong(form->Handle(), GWL_STYLE));
    // Compared with the whole mask, because a test for non-zero would pass with just one of the
    // bits set.
    EXPECT_EQ(style & c.mustHave, c.mustHave) << c.border;
    EXPECT_EQ(style & c.mustLack, 0u) << c.border;
  }
}

TEST_F(FormsTest, OnPaintDrawsOnTheFormsCanvasAndChildrenPaintThemselves) {
  TTwoFieldForm* form = nullptr;
  app->CreateForm(form);
  // Without a frame the client area starts at the window's corner, so form coordinates can be used
  // directly as pixel positions.
  form->SetBorderStyle(bsNone);
  form->OnPaint = [&](TObject*) {
    form->Canvas().Brush().SetColor(clRed);
    form->Canvas().FillRect(Rect(200, 150, 210, 160));
  };
  form->Show();
  screen.Process();
  TBitmap& pixels = screen.Pixels(form->Handle());
  EXPECT_EQ(pixels.PixelRGB(205, 155), ColorToRGB(clRed));
  // This point lies outside both children and the red square, so it shows the form's own
  // background.
  EXPECT_EQ(pixels.PixelRGB(250, 20), ColorToRGB(clBtnFace));
  EXPECT_TRUE(IsWindowVisible(form->First->Handle()));
  EXPECT_EQ(pixels.PixelRGB(20, 20), ColorToRGB(clWindow)) << "the child painted itself";
}

TEST_F(FormsTest, RestoreMainFormBringsAMinimisedMainFormBackOnlyOnceItShows) {
  EXPECT_FALSE(app->RestoreMainForm()) << "no main form yet";
  TTwoFieldForm* main = nullptr;
  TTwoFieldForm* other = nullptr;
  app->CreateForm(main);
  app->CreateForm(other);
  EXPECT_FALSE(app->RestoreMainForm()) << "the main form is not showing yet";
  int restored = 0;
  // Assigned after the two refused calls, so the count covers just the restore that succeeds.
  app->OnRestore = [&](TObject*) { ++restored; };
  main->Show();
  main->SetWindowState(wsMinimized);
  // Another form takes the activation, so that the main form being active later is the work of
  // RestoreMainForm.
  other->Show();
  screen.Process();
  ASSERT_TRUE(IsIconic(main->Handle()));
  EXPECT_TRUE(app->RestoreMainForm());
  EXPECT_FALSE(IsIconic(main->Handle()));
  EXPECT_EQ(main->WindowState(), wsNormal);
  EXPECT_TRUE(IsWindowVisible(main->Handle()));
  EXPECT_TRUE(main->Active());
  EXPECT_EQ(restored, 1);
}

TEST_F(FormsTest, MaximisingKeepsTheNormalBoundsToComeBackTo) {
  TTwoFieldForm* form = nullptr;
  app->CreateForm(form);
  form->SetBounds(10, 20, 300, 200);
  form->Show();
  form->SetWindowState(wsMaximized);
  // A maximised form gets the full width of 1024 but 40 rows less than the 768 that centring
  // reckons with.
  EXPECT_EQ(form->BoundsRect(), Rect(0, 0, 1024, 728));
  EXPECT_EQ(form->NormalBounds(), Bounds(10, 20, 300, 200));
  form->SetWindowState(wsNormal);
  EXPECT_EQ(form->BoundsRect(), Bounds(10, 20, 300, 200));
}

TEST_F(FormsTest, TheApplicationsFormsHearOnDestroyWhileTheOthersStillExist) {
  TTwoFieldForm* main = nullptr;
  TTwoFieldForm* other = nullptr;
  app->CreateForm(main);
  app->CreateForm(other);
  std::vector<std::string> order;
  // Notes how many forms exist at the moment the handler runs, which shows whether a form was
  // already gone.
  main->OnDestroy = [&](TObject*) { order.push_back("main " + std::to_string(FormCount())); };
  other->OnDestroy = [&](TObject*) { order.push_back("other " + std::to_string(FormCount())); };
  app.reset();
  // Forms are told in the reverse order of their making. The second handler still counts 2, so the
  // first form told had not yet left the list.
  EXPECT_EQ(order, (std::vector<std::string>{"other 2", "main 2"}));
  EXPECT_EQ(FormCount(), 0);
  EXPECT_FALSE(ApplicationExists());
  EXPECT_THROW(Application(), EInvalidOperation);
  TApplication fresh(nullptr);
  // The title falls back to the name of the test program, so renaming that program means changing
  // this string.
  EXPECT_EQ(fresh.Title(), "platform_gui_tests") << "the program's name until a title is set";
}

TEST_F(FormsTest, CreateFormMakesOtherComponentsWithoutTakingThemForTheMainForm) {
  // The static type of the pointer decides what CreateForm makes; here it is a plain component,
  // which is owned by the application like a form.
  TComponent* module = nullptr;
  app->CreateForm(module);
  EXPECT_EQ(module->Owner(), app.get());
  EXPECT_EQ(app->MainForm(), nullptr);
}

}  // namespace
