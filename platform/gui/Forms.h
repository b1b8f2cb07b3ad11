// Forms and the application object. A form is a parentless windowed control that the screen
// shows as a top-level window: it has a border style and icons, a position rule for its first
// showing, a canvas of its own for OnPaint, the show, hide, close and close-query steps with
// their events, and modal runs (ShowModal runs the message loop until ModalResult is set,
// with every other window of the program disabled meanwhile). The application object owns the
// forms made through CreateForm (the first one is the main form), runs the message loop until
// Terminate, shows exceptions that nothing else caught in its default error box, and carries
// the message box of the program.
//
// Forms are built in code: a form class builds its controls in its constructor and assigns
// OnCreate; OnCreate runs once the whole object exists (CreateForm calls AfterConstruction;
// a form made with new gets it at AfterConstruction or, at the latest, when first shown).
// OnDestroy runs before the form's parts go (Release, the application's own destruction, or
// FreeForm); a plain delete of a derived form cannot run it, because its parts are gone by the
// time the base destructor runs.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/classlib/AppHooks.h"
#include "platform/classlib/Sets.h"
#include "platform/gui/Controls.h"

class TApplication;

// The texts of the forms' errors and of the default error box.
inline constexpr char SCannotShowModal[] = "Cannot make a visible window modal";
inline constexpr char SNoApplication[] = "The application object does not exist";

// The answer of a modal run: the button that ended it (the message box answers ID* share the
// numbers).
using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = IDOK;
inline constexpr TModalResult mrCancel = IDCANCEL;
inline constexpr TModalResult mrAbort = IDABORT;
inline constexpr TModalResult mrRetry = IDRETRY;
inline constexpr TModalResult mrIgnore = IDIGNORE;
inline constexpr TModalResult mrYes = IDYES;
inline constexpr TModalResult mrNo = IDNO;
inline constexpr TModalResult mrAll = 8;
inline constexpr TModalResult mrNoToAll = 9;
inline constexpr TModalResult mrYesToAll = 10;

// What closing does with a form: nothing (closing refused), hide it, free it, minimise it.
enum TCloseAction { caNone, caHide, caFree, caMinimize };
// Where a form goes when it is first shown.
enum TPosition {
  poDesigned,         // where its bounds say
  poDefault,          // the screen's choice: treated as poDesigned
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,     // centred on the primary monitor's work area
  poDesktopCenter,    // centred on the whole desktop
  poMainFormCenter,   // centred on the main form (on the screen when there is none)
  poOwnerFormCenter,  // centred on the form that owns it (on the screen when none)
};
enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TFormStyle { fsNormal, fsStayOnTop };
enum TFormStateFlag { fsCreating, fsCreated, fsModal, fsActivated };
using TFormState = TSet<TFormStateFlag>;

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;
using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;
using TApplicationExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

class TCustomForm : public TWinControl {
 public:
  // Made invisible; shown by Show, ShowModal or Visible.
  explicit TCustomForm(TComponent* owner);
  ~TCustomForm() override;

  // Runs OnCreate once (exceptions go to the application's handler, as the form still comes
  // into being).
  void AfterConstruction();
  // Runs OnDestroy once.
  void BeforeDestruction();

  // --- Appearance ---
  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle value);
  TBorderIcons BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(TBorderIcons value);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition value) { position_ = value; }
  TFormStyle FormStyle() const { return formStyle_; }
  void SetFormStyle(TFormStyle value);
  TWindowState WindowState() const { return windowState_; }
  void SetWindowState(TWindowState value);
  // The bounds the form has in the normal state (its bounds while it is normal).
  TRect NormalBounds() const;
  void SetNormalBounds(const TRect& r);
  int32_t PixelsPerInch() const;
  TCanvas& Canvas() { return canvas_; }
  TFormState FormState() const { return formState_; }
  // The form's window is the active window.
  bool Active() const;

  // --- Showing and closing ---
  // Makes it visible and brings it to the front.
  void Show();
  // Hiding a form that runs modally ends the run (with mrCancel unless a result is set).
  void Hide();
  // Shows the form and runs the message loop until ModalResult is set (or the application
  // terminates, which answers mrCancel), then hides it. Every other top-level window of the
  // program is disabled meanwhile and the previously active window is active again afterwards.
  // Raises EInvalidOperation SCannotShowModal for a visible or disabled form or one that is
  // modal already.
  TModalResult ShowModal();
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult value) { modalResult_ = value; }
  // Closes the form: a modal one ends its run with mrCancel; otherwise, when CloseQuery allows,
  // OnClose chooses the action (caHide by default): the main form's closing ends the
  // application, the others are hidden, minimised or freed.
  void Close();
  // OnCloseQuery (true when it is not assigned).
  virtual bool CloseQuery();
  // Frees the form once the messages queued now are handled (from its own event handlers).
  void Release();
  // Gives the focus to the control (a control of this form), or remembers it for when the form
  // is active.
  void FocusControl(TWinControl* control);
  // Focuses the first control in tab order.
  void SelectFirst();

  // --- Events ---
  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TNotifyEvent OnPaint;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

 protected:
  virtual void DoCreate();
  virtual void DoDestroy();
  virtual void DoShow();
  virtual void DoHide();
  virtual void DoClose(TCloseAction& action);
  virtual void Activate();
  virtual void Deactivate();
  // Paints the form's own surface (OnPaint); children paint themselves.
  virtual void Paint();

  bool ShowsAsTopLevel() const override { return true; }
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void PaintWindow(HDC dc) override;
  void WndProc(TMessage& message) override;
  void CMShowingChanged(TMessage& message) override;

 private:
  friend class TApplication;
  void ApplyPosition();
  void CloseModal();
  void Activated(bool active);
  // The window this form stays above (an owner form's), 0 for none.
  HWND OwnerWindow();

  TFormBorderStyle borderStyle_ = bsSizeable;
  TBorderIcons borderIcons_{biSystemMenu, biMinimize, biMaximize};
  TPosition position_ = poDesigned;
  TFormStyle formStyle_ = fsNormal;
  TWindowState windowState_ = wsNormal;
  TRect normalBounds_;          // the bounds to return to from maximised or minimised
  TFormState formState_;
  TModalResult modalResult_ = mrNone;
  bool releasing_ = false;      // CM_RELEASE is queued
  bool created_ = false;        // OnCreate ran
  bool destroyed_ = false;      // OnDestroy ran
  HWND modalOwner_ = 0;         // the window active when the modal run began
  TControlCanvas canvas_;
};

class TForm : public TCustomForm {
 public:
  using TCustomForm::TCustomForm;
};

// The form a control lies on (the control itself when it is a form); nullptr when none.
TCustomForm* GetParentForm(TControl* control);
// Runs the form's OnDestroy, then deletes it.
void FreeForm(TCustomForm* form);

// The forms that exist, in the order they were made.
int FormCount();
TCustomForm* Forms(int index);
// The form of the active window (nullptr when that is not a form).
TCustomForm* ActiveForm();

class TApplication : public TComponent {
 public:
  // Installs itself as the program's exception handler; one application exists at a time.
  explicit TApplication(TComponent* owner);
  // Runs OnDestroy of its forms, destroys them and uninstalls its handler.
  ~TApplication() override;

  void Initialize() {}
  // The program's title (the default error box's caption); the program file's name without
  // its extension until set.
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& value) { title_ = value; }
  // The program file's full path (code page 932; os::ProgramPath, which tests may set).
  std::string ExeName() const;

  // Makes a form owned by the application and sets ref to it before its OnCreate runs; the
  // first form made this way is the main form. Other components (a data module) are made and
  // owned the same way.
  template <typename T>
  void CreateForm(T*& ref) {
    T* made = new T(this);
    ref = made;
    if constexpr (std::is_base_of_v<TCustomForm, T>) AddForm(made);
  }
  TCustomForm* MainForm() const { return mainForm_; }
  // Whether Run shows the main form (a form that ends the program while it is made clears it).
  bool ShowMainForm() const { return showMainForm_; }
  void SetShowMainForm(bool value) { showMainForm_ = value; }

  // Shows the main form (unless ShowMainForm is off or Terminate was called already) and
  // handles messages until the application terminates.
  void Run();
  // Ends the message loop: Run returns once the messages queued before are handled.
  void Terminate();
  bool Terminated() const;
  // Handles what is waiting (paints and due timers included) and returns.
  void ProcessMessages();
  // Handles one message; with none waiting it runs OnIdle and then waits for one.
  void HandleMessage();

  // The exception being handled (call inside a catch block): EAbort is ignored, others go to
  // OnException or else the default error box.
  void HandleException(TObject* sender);
  // The default error box: caption the title, stop icon, OK; the text is the message, with a period added when it ends with a
  // single-byte letter or digit (Japanese messages and messages that end in punctuation are
  // shown as they are).
  void ShowException(const std::exception& e);
  // The text the default error box shows for a message.
  static std::string ErrorBoxText(const std::string& message);
  // A message box owned by the active window; the caption defaults to the title. Answers ID*.
  int MessageBox(const std::string& text, const std::string& caption, uint32_t flags = MB_OK);

  // Restores the main form when it is minimised, shows it and brings it to the front; nothing
  // when the main form is not showing (the program is still starting). Answers whether it did.
  bool RestoreMainForm();

  TIdleEvent OnIdle;
  TApplicationExceptionEvent OnException;
  // The main form was restored and raised at another copy's request (RestoreMainForm).
  TNotifyEvent OnRestore;

 private:
  friend class TCustomForm;
  void AddForm(TCustomForm* form);
  void ExceptionHandler(TObject* sender, const std::exception& e);
  void Idle();

  std::string title_;
  TCustomForm* mainForm_ = nullptr;  // owned (as a component)
  bool showMainForm_ = true;
  bool terminateRequested_ = false;
  TExceptionEvent previousHandler_;
};

// The application object; raises EInvalidOperation SNoApplication when none exists.
TApplication& Application();
bool ApplicationExists();
