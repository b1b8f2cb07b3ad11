/*
 * Manages top-level forms and the application object: their creation, showing, modal runs, closing
 * and freeing, and the message loop that drives them. A registry shared by the whole process lists
 * the live forms and gives each a serial number. Release posts that number to a hidden window,
 * which frees the form later, when the loop delivers the message. AfterConstruction raises
 * OnCreate once, before the first OnShow, and FreeForm runs BeforeDestruction ahead of the delete
 * so that OnDestroy is raised while the form is still whole. Errors from these life-cycle events
 * go to the application's exception handler, so the step in progress can finish.
 */
#include "platform/gui/Forms.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "platform/gui/GuiErrors.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/Screen.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/WindowPaint.h"
#include "platform/os/ProgramPath.h"
#include "platform/text/Cp932.h"

namespace {

// The forms that exist, in the order they were made, and the serial number of each, so that a
// queued release names a form without holding a pointer that may have gone stale.
struct TFormRegistry {
  std::vector<TCustomForm*> Forms;
  // The two maps mirror each other: Release looks up a form's number and the releaser window looks
  // up the form again. The constructor and destructor of the form must change both together.
  std::unordered_map<uint64_t, TCustomForm*> BySerial;
  std::unordered_map<const TCustomForm*, uint64_t> SerialOf;
  // Numbers are only counted up and not reused, so a late message cannot hit a new form that
  // happens to have a freed form's address.
  uint64_t NextSerial = 1;
  HWND Releaser = 0;  // message-only window that frees released forms
};

// Built on first use, so it is ready however early the first form is made.
TFormRegistry& Registry() {
  static TFormRegistry registry;
  return registry;
}

// Returns the pointer by reference so that the application's constructor and destructor can set
// and clear it; it is null while there is no application.
TApplication*& TheApplication() {
  static TApplication* application = nullptr;
  return application;
}

void ReleaserProc(TMessage& message) {
  if (message.Msg != CM_RELEASE) return;
  auto& byId = Registry().BySerial;
  auto it = byId.find(static_cast<uint64_t>(message.LParam));
  // A form freed in the meantime is no longer in the map, and its message is dropped.
  if (it != byId.end()) FreeForm(it->second);
}

HWND ReleaserWindow() {
  HWND& w = Registry().Releaser;
  // Made when first needed, and again if the earlier window has been destroyed.
  if (!w || !IsWindow(w)) w = AllocateHWnd(ReleaserProc);
  return w;
}

// The other windows a modal run disables, to be enabled again when it ends.
std::vector<HWND> DisableOtherWindows(HWND keep) {
  std::vector<HWND> disabled;
  for (HWND h : GetTopLevelWindows()) {
    // Windows that are already disabled are left out of the list. In a modal run inside another
    // one, the inner run therefore does not enable windows that the outer run disabled.
    if (h == keep || !IsWindowVisible(h) || !IsWindowEnabled(h)) continue;
    EnableWindow(h, false);
    disabled.push_back(h);
  }
  return disabled;
}

void EnableWindows(const std::vector<HWND>& windows) {
  for (HWND h : windows) {
    // A window in the list may have been destroyed during the run.
    if (IsWindow(h)) EnableWindow(h, true);
  }
}

// On a 1920 by 1080 area at the origin, a 320 by 240 form lands at 800, 420. The sums use 64 bits
// so that extreme coordinates cannot overflow before ClampCoord brings them into range.
TRect CentredIn(const TRect& area, int32_t width, int32_t height) {
  int64_t x = area.Left + (int64_t{area.Width()} - width) / 2;
  int64_t y = area.Top + (int64_t{area.Height()} - height) / 2;
  // A form larger than the area keeps its top-left corner on it.
  x = std::max<int64_t>(x, area.Left);
  y = std::max<int64_t>(y, area.Top);
  return Bounds(ClampCoord(x), ClampCoord(y), width, height);
}

// The program file's name without its extension (code page 932), the title of a program
// that sets none.
std::string ProgramName() {
  char buffer[4096];
  // The call does not end the text with a null, so the returned length is what bounds the string.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "Application";
  std::string path(buffer, static_cast<size_t>(n));
  std::string name = path.substr(path.rfind('/') + 1);
  // Only the last extension goes, so "a.b.c" becomes "a.b". A name whose only dot comes first,
  // such as ".tool", stays whole.
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  std::optional<std::string> cp = mbcs::Utf8ToCp932(name);
  // A name that cannot be written in the code page gets the general title instead.
  return cp && !cp->empty() ? *cp : std::string("Application");
}

bool IsAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// --- TCustomForm ---

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) {
  formState_ = TFormState{fsCreating};
  SetControlStyle(ControlStyle() + TControlStyle{csAcceptsControls});
  SetColor(clBtnFace);
  // Forms start hidden, and ShowModal depends on it, since it refuses a form that is already
  // visible.
  SetVisible(false);
  SetBounds(0, 0, 320, 240);
  canvas_.SetControl(this);
  TFormRegistry& reg = Registry();
  reg.Forms.push_back(this);
  // From here on the form can be released by number; the destructor takes the entries out again.
  const uint64_t serial = reg.NextSerial++;
  reg.BySerial[serial] = this;
  reg.SerialOf[this] = serial;
}

TCustomForm::~TCustomForm() {
  Destroying();
  TFormRegistry& reg = Registry();
  reg.Forms.erase(std::remove(reg.Forms.begin(), reg.Forms.end(), this), reg.Forms.end());
  if (auto it = reg.SerialOf.find(this); it != reg.SerialOf.end()) {
    // Once the number is gone, a release message still in the queue finds nothing to free.
    reg.BySerial.erase(it->second);
    reg.SerialOf.erase(it);
  }
  // Keeps the application from holding a pointer to a dead main form.
  if (TApplication* app = TheApplication(); app && app->mainForm_ == this) app->mainForm_ = nullptr;
  canvas_.SetControl(nullptr);
}

void TCustomForm::AfterConstruction() {
  if (created_) return;
  // Set before the event: if OnCreate shows the form, CMShowingChanged calls this method again,
  // and that second call must do nothing.
  created_ = true;
  try {
    DoCreate();
  } catch (...) {
    // The form exists whatever its OnCreate did; the error is shown and the program goes on.
    ApplicationHandleException(this);
  }
  formState_ = formState_ - TFormState{fsCreating} + TFormState{fsCreated};
}

// Called by FreeForm and by the application's destructor; the flag makes sure that OnDestroy is
// raised only once when both happen.
void TCustomForm::BeforeDestruction() {
  if (destroyed_) return;
  destroyed_ = true;
  try {
    DoDestroy();
  } catch (...) {
    ApplicationHandleException(this);
  }
}

void TCustomForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

void TCustomForm::DoDestroy() {
  if (OnDestroy) OnDestroy(this);
}

void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TCustomForm::DoHide() {
  if (OnHide) OnHide(this);
}

// The action is passed by reference, so the handler can replace the caller's default, and the
// caller acts on what comes back.
void TCustomForm::DoClose(TCloseAction& action) {
  if (OnClose) OnClose(this, action);
}

void TCustomForm::Activate() {
  if (OnActivate) OnActivate(this);
}

void TCustomForm::Deactivate() {
  if (OnDeactivate) OnDeactivate(this);
}

void TCustomForm::Paint() {
  if (OnPaint) OnPaint(this);
}

// --- Appearance ---

void TCustomForm::SetBorderStyle(TFormBorderStyle value) {
  if (borderStyle_ == value) return;
  borderStyle_ = value;
  RecreateWnd();
}

void TCustomForm::SetBorderIcons(TBorderIcons value) {
  if (borderIcons_ == value) return;
  borderIcons_ = value;
  RecreateWnd();
}

void TCustomForm::SetFormStyle(TFormStyle value) {
  if (formStyle_ == value) return;
  formStyle_ = value;
  if (HandleAllocated()) {
    // Staying on top is a matter of window order, so it can change without making the window
    // again. CreateParams sets the same choice for windows made later.
    SetWindowPos(Handle(), value == fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

void TCustomForm::SetWindowState(TWindowState value) {
  if (windowState_ == value) return;
  const TWindowState old = windowState_;
  // Bounds are saved only when leaving the normal state. Going from maximized to minimized
  // therefore keeps the place to return to and does not replace it with the maximized size.
  if (old == wsNormal) normalBounds_ = BoundsRect();
  windowState_ = value;
  if (value == wsMaximized) {
    SetBoundsRect(MonitorFromRect(normalBounds_).WorkArea);
  } else if (old == wsMaximized) {
    SetBoundsRect(normalBounds_);
  }
  // A form that is not showing only records the state; CMShowingChanged picks the matching show
  // command later.
  if (!HandleAllocated() || !Showing()) return;
  switch (value) {
    case wsMinimized: ShowWindow(Handle(), SW_MINIMIZE); break;
    case wsMaximized: ShowWindow(Handle(), SW_SHOWMAXIMIZED); break;
    case wsNormal: ShowWindow(Handle(), SW_RESTORE); break;
  }
}

TRect TCustomForm::NormalBounds() const { return windowState_ == wsNormal ? BoundsRect() : normalBounds_; }

void TCustomForm::SetNormalBounds(const TRect& r) {
  if (windowState_ == wsNormal) {
    SetBoundsRect(r);
  } else {
    // While the form is minimized or maximized, only the place it will return to changes.
    normalBounds_ = r;
  }
}

int32_t TCustomForm::PixelsPerInch() const { return Screen().PixelsPerInch(); }

bool TCustomForm::Active() const {
  const HWND active = GetActiveWindow();
  return active != 0 && FindControl(active) == this;
}

void TCustomForm::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  // Replaces the styles the base class chose, so a form's frame comes from its own border, icon
  // and style settings alone.
  params.Style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  params.ExStyle = 0;
  params.WndParent = OwnerWindow();
  params.ClassStyle = CS_DBLCLKS;
  const bool sysMenu = borderIcons_.Contains(biSystemMenu);
  switch (borderStyle_) {
    case bsNone: params.Style |= WS_POPUP; break;
    case bsSingle:
    case bsToolWindow: params.Style |= WS_CAPTION | WS_BORDER; break;
    case bsSizeable:
    case bsSizeToolWin: params.Style |= WS_CAPTION | WS_THICKFRAME; break;
    case bsDialog:
      params.Style |= WS_POPUP | WS_CAPTION;
      params.ExStyle |= WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
      break;
  }
  // The minimize and maximize boxes depend on the system menu: without biSystemMenu neither
  // appears, whatever the other icons say.
  if (borderStyle_ != bsNone && sysMenu) {
    params.Style |= WS_SYSMENU;
    // Dialogs and tool windows carry no minimise or maximise box.
    if (borderStyle_ == bsSingle || borderStyle_ == bsSizeable) {
      if (borderIcons_.Contains(biMinimize)) params.Style |= WS_MINIMIZEBOX;
      if (borderIcons_.Contains(biMaximize)) params.Style |= WS_MAXIMIZEBOX;
    }
  }
  if (borderStyle_ == bsToolWindow || borderStyle_ == bsSizeToolWin) params.ExStyle |= WS_EX_TOOLWINDOW;
  if (formStyle_ == fsStayOnTop) params.ExStyle |= WS_EX_TOPMOST;
  if (!Enabled()) params.Style |= WS_DISABLED;
}

void TCustomForm::CreateWnd() {
  TWinControl::CreateWnd();
  // With no normal bounds saved yet, the current ones become the place to return to.
  if (windowState_ == wsMaximized && normalBounds_.IsEmpty()) normalBounds_ = BoundsRect();
}

// ShowModal is what sets modalOwner_, so outside a modal run the form has no owner window. An
// owner that has been destroyed counts as none.
HWND TCustomForm::OwnerWindow() {
  // A form stays above the main form, which itself stays with nothing.
  if (modalOwner_ && IsWindow(modalOwner_)) return modalOwner_;
  return 0;
}

void TCustomForm::PaintWindow(HDC dc) {
  // The canvas first gives up any handle it got for itself, then borrows dc for this paint. It is
  // detached on both ways out, because the handle belongs to the caller and must not be used
  // afterwards.
  canvas_.FreeHandle();
  canvas_.SetHandle(dc);
  try {
    Paint();
  } catch (...) {
    canvas_.SetHandle(nullptr);
    throw;
  }
  canvas_.SetHandle(nullptr);
}

// Runs at each showing, so a form with a centring position is centred again every time it appears,
// while other positions leave its bounds alone. Centring on the owner falls back to the main form,
// and that falls back to the primary monitor.
void TCustomForm::ApplyPosition() {
  const int32_t w = Width(), h = Height();
  TRect target;
  switch (position_) {
    case poScreenCenter: target = CentredIn(PrimaryMonitor().Bounds, w, h); break;
    case poDesktopCenter: target = CentredIn(Screen().DesktopRect(), w, h); break;
    case poMainFormCenter:
    case poOwnerFormCenter: {
      TCustomForm* around = nullptr;
      if (position_ == poOwnerFormCenter) around = dynamic_cast<TCustomForm*>(Owner());
      if (!around && ApplicationExists()) around = Application().MainForm();
      // The form cannot be centred on itself, and a hidden form gives no useful place.
      if (around == this || !around || !around->Visible()) {
        target = CentredIn(PrimaryMonitor().Bounds, w, h);
      } else {
        target = CentredIn(around->BoundsRect(), w, h);
      }
      break;
    }
    default: return;
  }
  SetBounds(target.Left, target.Top, w, h);
}

// --- Showing ---

void TCustomForm::Show() {
  // For a hidden form this does most of the work, as the change of visibility leads to
  // CMShowingChanged.
  SetVisible(true);
  if (!HandleAllocated() || !IsWindowVisible(Handle())) return;
  // Showing a form that shows already brings it forward and makes it the active one.
  BringWindowToTop(Handle());
  // A window disabled by a modal run comes forward but must not take the activation.
  if (IsWindowEnabled(Handle()) && GetActiveWindow() != Handle()) SetActiveWindow(Handle());
}

void TCustomForm::Hide() { SetVisible(false); }

void TCustomForm::CMShowingChanged(TMessage&) {
  if (!HandleAllocated()) return;
  const HWND h = Handle();
  if (Showing()) {
    AfterConstruction();  // a form made with new and shown at once
    try {
      DoShow();
    } catch (...) {
      ApplicationHandleException(this);
    }
    if (!Showing() || !IsWindow(h)) return;  // OnShow hid or freed it
    // Done after OnShow, so a size set there is used for the centring, and before ShowWindow, so
    // the form does not jump after it appears.
    ApplyPosition();
    switch (windowState_) {
      case wsMinimized: ShowWindow(h, SW_SHOWMINIMIZED); break;
      case wsMaximized: ShowWindow(h, SW_SHOWMAXIMIZED); break;
      case wsNormal: ShowWindow(h, SW_SHOWNORMAL); break;
    }
  } else {
    try {
      DoHide();
    } catch (...) {
      ApplicationHandleException(this);
    }
    // OnHide has already run, so its handler still saw the window on the screen.
    if (IsWindow(h)) ShowWindow(h, SW_HIDE);
  }
}

TModalResult TCustomForm::ShowModal() {
  // The form must be hidden, enabled and not in a modal run already; each of these would leave a
  // run that could not start or end properly.
  if (Visible() || !Enabled() || formState_.Contains(fsModal)) throw EInvalidOperation(SCannotShowModal);
  // A control that holds the mouse, as during a drag, is told to stop, because its window is about
  // to be disabled.
  if (const HWND capture = GetCapture()) SendMessage(capture, WM_CANCELMODE, 0, 0);
  ReleaseCapture();
  const HWND previousActive = GetActiveWindow();
  const TCursor savedCursor = Screen().Cursor();
  Screen().SetCursor(crDefault);
  formState_ = formState_ + TFormState{fsModal};
  // Set before Handle() is first used below, so a window made there gets this owner through
  // CreateParams. A window that exists already is given it directly.
  modalOwner_ = previousActive;
  if (HandleAllocated()) SetWindowLong(Handle(), GWL_HWNDPARENT, static_cast<intptr_t>(previousActive));
  std::vector<HWND> disabled;
  TModalResult result = mrCancel;
  try {
    disabled = DisableOtherWindows(Handle());
    // Clears the answer of an earlier run, which would end this one at once. It comes before Show,
    // so a result set in OnShow still counts.
    modalResult_ = mrNone;
    Show();
    while (true) {
      if (!Visible()) {
        // Hidden by its own code: the run cannot go on with nothing to answer it.
        if (modalResult_ == mrNone) modalResult_ = mrCancel;
        break;
      }
      TApplication* app = TheApplication();
      try {
        if (app) {
          app->HandleMessage();
        } else {
          HandleMessage();
        }
      } catch (...) {
        // An error in a message handler is reported and the run goes on.
        ApplicationHandleException(this);
      }
      // The program is ending, so the run gives up without asking CloseQuery, and the outer loop
      // can end as well.
      if (::Terminated()) {
        modalResult_ = mrCancel;
        break;
      }
      // A result is only a request to close: CloseModal may set it back to mrNone, and then the
      // loop goes on.
      if (modalResult_ != mrNone) {
        CloseModal();
        if (modalResult_ != mrNone) break;
      }
    }
    // Taken before the form is hidden, since an OnHide handler could still change modalResult_.
    result = modalResult_;
  } catch (...) {
    // Without this the other windows would stay disabled after the error has passed through.
    EnableWindows(disabled);
    formState_ = formState_ - TFormState{fsModal};
    modalOwner_ = 0;
    Screen().SetCursor(savedCursor);
    throw;
  }
  // The others come back before this one goes, so that one of them takes the activation.
  EnableWindows(disabled);
  SetVisible(false);
  formState_ = formState_ - TFormState{fsModal};
  modalOwner_ = 0;
  Screen().SetCursor(savedCursor);
  if (previousActive && IsWindow(previousActive) && IsWindowVisible(previousActive)) SetActiveWindow(previousActive);
  return result;
}

// Decides whether a modal run may end. A refusal from CloseQuery, or caNone from OnClose, clears
// the result and keeps the run going. Any other action lets it end, and ShowModal then hides the
// form itself; caFree also queues the form for freeing.
void TCustomForm::CloseModal() {
  try {
    TCloseAction action = caNone;
    if (CloseQuery()) {
      action = caHide;
      DoClose(action);
    }
    if (action == caNone) {
      modalResult_ = mrNone;
    } else if (action == caFree) {
      Release();
    }
  } catch (...) {
    // A close that failed halfway counts as refused, so the form stays open.
    modalResult_ = mrNone;
    ApplicationHandleException(this);
  }
}

bool TCustomForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TCustomForm::Close() {
  // In a modal run only the result is set. The loop in ShowModal then calls CloseModal, so
  // CloseQuery and OnClose are asked there and not twice.
  if (formState_.Contains(fsModal)) {
    modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  DoClose(action);
  if (action == caNone) return;
  // Closing the main form ends the program, whichever action other than caNone was chosen.
  if (ApplicationExists() && Application().MainForm() == this) {
    Application().Terminate();
    return;
  }
  switch (action) {
    case caHide: Hide(); break;
    case caMinimize: SetWindowState(wsMinimized); break;
    default: Release(); break;
  }
}

void TCustomForm::Release() {
  if (releasing_) return;
  // Later calls return early, so only one message is posted for a form. Posting instead of
  // deleting lets a form release itself from one of its own event handlers, which can still return
  // into it.
  releasing_ = true;
  auto it = Registry().SerialOf.find(this);
  if (it != Registry().SerialOf.end()) PostMessage(ReleaserWindow(), CM_RELEASE, 0, static_cast<intptr_t>(it->second));
}

void TCustomForm::FocusControl(TWinControl* control) {
  // A control outside this form is ignored.
  if (!control || !ContainsControl(control)) return;
  SetActiveControl(control);
}

void TCustomForm::SelectFirst() {
  if (TWinControl* first = FindNextControl(nullptr, true, true, false)) first->SetFocus();
}

void TCustomForm::Activated(bool active) {
  if (!active) {
    formState_ = formState_ - TFormState{fsActivated};
    Deactivate();
    return;
  }
  // The flag changes before the event, so a handler that reads FormState sees the new value.
  formState_ = formState_ + TFormState{fsActivated};
  Activate();
  if (!HandleAllocated() || GetActiveWindow() != Handle()) return;  // OnActivate moved on
  // The focus goes back to the control that had it, else to the first one in tab order.
  TWinControl* target = ActiveControl();
  // A remembered control that cannot take the focus now gives way to the first one in tab order.
  if (target && !target->CanFocus()) target = nullptr;
  if (!target) target = FindNextControl(nullptr, true, true, false);
  // With no control to focus, the form's own window takes the focus, unless something inside it
  // has it already.
  if (target) {
    ::SetFocus(target->Handle());
  } else if (!IsAncestorOrSelf(Handle(), GetFocus())) {
    ::SetFocus(Handle());
  }
}

// Messages that change the form's state go through its own methods, so windowState_, the saved
// bounds and the close events stay in step with the window. The rest goes to the base class.
void TCustomForm::WndProc(TMessage& message) {
  switch (message.Msg) {
    case WM_ACTIVATE:
      // Not the default handling, which would focus the form itself and forget its control.
      Activated(LoWord(message.WParam) != WA_INACTIVE);
      return;
    case WM_CLOSE:
      Close();
      return;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command for itself, so they are masked off before
      // comparing: 0xF023 is still SC_MINIMIZE, 0xF020.
      if ((message.WParam & 0xFFF0) == SC_MINIMIZE) {
        SetWindowState(wsMinimized);
        return;
      }
      if ((message.WParam & 0xFFF0) == SC_MAXIMIZE) {
        SetWindowState(wsMaximized);
        return;
      }
      if ((message.WParam & 0xFFF0) == SC_RESTORE) {
        // SetWindowState does nothing when wsNormal is already recorded, so a window that is an
        // icon all the same is restored directly first.
        if (HandleAllocated() && IsIconic(Handle())) ShowWindow(Handle(), SW_RESTORE);
        SetWindowState(wsNormal);
        return;
      }
      break;
    default: break;
  }
  TWinControl::WndProc(message);
}

// --- Free functions ---

TCustomForm* GetParentForm(TControl* control) {
  if (!control) return nullptr;
  // Gives null when the topmost control is not a form.
  return dynamic_cast<TCustomForm*>(control->TopLevelControl());
}

// The way to destroy a form outside the application's own shutdown: the destructor raises no
// OnDestroy, so a plain delete would skip the event.
void FreeForm(TCustomForm* form) {
  if (!form) return;
  form->BeforeDestruction();
  delete form;
}

int FormCount() { return static_cast<int>(Registry().Forms.size()); }

TCustomForm* Forms(int index) {
  const auto& forms = Registry().Forms;
  // An index out of range gives null. Indexes move down when an earlier form is freed, so they
  // should not be kept.
  if (index < 0 || index >= static_cast<int>(forms.size())) return nullptr;
  return forms[static_cast<size_t>(index)];
}

TCustomForm* ActiveForm() { return dynamic_cast<TCustomForm*>(FindControl(GetActiveWindow())); }

// --- TApplication ---

TApplication::TApplication(TComponent* owner) : TComponent(owner) {
  if (TheApplication()) throw EInvalidOperation("An application object exists already");
  TheApplication() = this;
  title_ = ProgramName();
  // The earlier handler is kept so that the destructor can put it back.
  previousHandler_ = SetApplicationExceptionHandler(TExceptionEvent::Of<&TApplication::ExceptionHandler>(this));
}

TApplication::~TApplication() {
  Destroying();
  // Forms hear OnDestroy while every form still exists, the main form last.
  std::vector<TCustomForm*> forms;
  // Gathers the owned forms from the newest to the oldest. All of them get OnDestroy before
  // DestroyComponents deletes any, so a handler can still reach the other forms.
  for (int i = ComponentCount() - 1; i >= 0; --i) {
    if (auto* f = dynamic_cast<TCustomForm*>(Components(i)); f && f != mainForm_) forms.push_back(f);
  }
  if (mainForm_) forms.push_back(mainForm_);
  for (TCustomForm* f : forms) f->BeforeDestruction();
  DestroyComponents();
  SetApplicationExceptionHandler(previousHandler_);
  // Cleared last, because the destructors of the forms above use it to reset mainForm_.
  TheApplication() = nullptr;
}

void TApplication::AddForm(TCustomForm* form) {
  // The first form added becomes the main form, and is recorded before OnCreate runs so that the
  // handler can already find it.
  if (!mainForm_) mainForm_ = form;
  form->AfterConstruction();
}

std::string TApplication::ExeName() const { return os::ProgramPath(); }

void TApplication::Run() {
  if (!mainForm_) return;
  // If OnCreate asked to terminate, the main form is not shown even for a moment.
  if (showMainForm_ && !terminateRequested_ && !::Terminated()) mainForm_->Show();
  while (!::Terminated()) {
    try {
      HandleMessage();
    } catch (...) {
      HandleException(this);
    }
  }
}

void TApplication::Terminate() {
  // The quit message only waits in the queue, so this flag records the request at once for Run to
  // test.
  terminateRequested_ = true;
  PostQuitMessage(0);
}

bool TApplication::Terminated() const { return ::Terminated(); }

void TApplication::ProcessMessages() { ::ProcessMessages(); }

void TApplication::HandleMessage() {
  // One step of the loop: handles one message, or does idle work when there is none.
  if (!ProcessMessage()) Idle();
}

// Sleeps until the next message unless OnIdle sets done to false, which brings it another call on
// the next pass of the loop.
void TApplication::Idle() {
  bool done = true;
  if (OnIdle) {
    try {
      OnIdle(this, done);
    } catch (...) {
      HandleException(this);
    }
  }
  // OnIdle may have posted messages, so the queue is checked before waiting.
  if (done && QueuedMessageCount() == 0) WaitMessage();
}

void TApplication::HandleException(TObject* sender) { ApplicationHandleException(sender ? sender : this); }

void TApplication::ExceptionHandler(TObject* sender, const std::exception& e) {
  // A handler set by the program replaces the message box.
  if (OnException) {
    OnException(sender, e);
    return;
  }
  ShowException(e);
}

// Adds a full stop after a final ASCII letter or digit: "File not found" becomes "File not
// found.", while "Failed!" stays as it is. The second byte of a double-byte character can have the
// value of an ASCII letter, so the last character is found first and must be a single byte.
std::string TApplication::ErrorBoxText(const std::string& message) {
  std::string text = message;
  if (!text.empty()) {
    // The last character, stepping over double-byte ones, decides.
    const size_t last = mbcs::CharStartAt(text, text.size() - 1);
    if (text.size() - last == 1 && IsAsciiAlnum(static_cast<unsigned char>(text[last]))) text += '.';
  }
  return text;
}

void TApplication::ShowException(const std::exception& e) {
  MessageBox(ErrorBoxText(e.what()), title_, MB_OK | MB_ICONSTOP);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  // An empty caption stands for the application's title.
  return ScreenDevice().MessageBox(GetActiveWindow(), text, caption.empty() ? title_ : caption, flags);
}

// Brings the main form back to the front. Returns false, without raising OnRestore, when there is
// no main form or it is hidden or has no window.
bool TApplication::RestoreMainForm() {
  TCustomForm* form = mainForm_;
  if (!form || !form->Visible() || !form->HandleAllocated()) return false;
  const HWND h = form->Handle();
  // Sent as a system command so that WndProc also updates windowState_, which a bare ShowWindow
  // would leave at minimized.
  if (form->WindowState() == wsMinimized || IsIconic(h)) SendMessage(h, WM_SYSCOMMAND, SC_RESTORE, -1);
  if (!IsWindowVisible(h)) ShowWindow(h, SW_RESTORE);
  // A modal run in progress keeps the keyboard; the main form only comes forward with it.
  HWND target = h;
  if (TCustomForm* active = ActiveForm(); active && active->FormState().Contains(fsModal)) target = active->Handle();
  SetForegroundWindow(target);
  if (OnRestore) OnRestore(this);
  return true;
}

TApplication& Application() {
  // Code that may run without an application tests ApplicationExists first, as ApplyPosition and
  // Close do.
  if (!TheApplication()) throw EInvalidOperation(SNoApplication);
  return *TheApplication();
}

bool ApplicationExists() { return TheApplication() != nullptr; }
