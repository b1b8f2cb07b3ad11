// The class library's controls: TControl (a rectangle in a parent, with visibility, enabled
// state, font and colour that may follow the parent's, mouse handling, hints, cursor, drag),
// TWinControl (a control with its own window: children, focus, keyboard, tab order, window
// styles and re-creation, alignment), TGraphicControl and TCustomControl (the two that paint
// themselves on a canvas), and the control canvas.
//
// Messages reach a control through its WindowProc (replaceable by another object's method; by
// default the virtual WndProc), which does the general routing (mouse to the graphic child
// under it, hints, double clicks for controls that do not want them) and calls Dispatch. Dispatch
// calls the per-message handler (WMKeyDown, CMFontChanged, ...): each is virtual, a descendant
// overrides it and calls the inherited handler, and the base handlers end in DefaultHandler,
// which hands the message to the window core's default procedure. Messages without a handler
// of their own go straight to DefaultHandler; a descendant that defines a private message
// overrides Dispatch (or WndProc), handles its number and passes the others on.
//
// Controls belong to the screen thread. Right-to-left reading is not supported (BiDiMode is
// kept but never mirrors anything), nor is design-time behaviour beyond the csDesigning flag.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/classlib/Classes.h"
#include "platform/classlib/Method.h"
#include "platform/classlib/Sets.h"
#include "platform/gui/Cursors.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/Messages.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/gui/WindowCore.h"

class TWinControl;
class TControl;
class TBasicAction;
class TActionLink;
struct THintInfo;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;
enum TVerticalAlignment { taAlignTop, taAlignBottom, taVerticalCenter };
enum TBiDiMode { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };
// Border styles of controls (bsNone, bsSingle) and of forms (all of them).
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderStyle = TFormBorderStyle;
enum TDragMode { dmManual, dmAutomatic };
enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };

enum TControlStyleFlag {
  csAcceptsControls,
  csCaptureMouse,      // a press captures the mouse until the release
  csDesignInteractive,
  csClickEvents,       // a press and release inside makes a click
  csFramed,
  csSetCaption,        // the name becomes the caption at design time
  csOpaque,            // paints its whole area (the parent need not paint under it)
  csDoubleClicks,      // receives double clicks (else they arrive as presses)
  csFixedWidth,
  csFixedHeight,
  csNoDesignVisible,
  csReplicatable,      // can be painted as a copy for another control
  csNoStdEvents,       // no OnMouseDown/Move/Up
  csDisplayDragImage,
  csReflector,
  csActionClient,
  csMenuEvents,
};
using TControlStyle = TSet<TControlStyleFlag>;

enum TControlStateFlag {
  csLButtonDown,
  csClicked,
  csPalette,
  csReadingState,
  csAlignmentNeeded,
  csFocusing,
  csCreating,
  csPaintCopy,         // painted as a copy for another control
  csCustomPaint,
  csDestroyingHandle,
  csDocking,
};
using TControlState = TSet<TControlStateFlag>;

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y)>;
using TMouseWheelEvent = std::function<void(TObject* Sender, TShiftState Shift, int32_t WheelDelta, TPoint MousePos, bool& Handled)>;
using TMouseWheelUpDownEvent = std::function<void(TObject* Sender, TShiftState Shift, TPoint MousePos, bool& Handled)>;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
// Key is one byte of code page 932 (a double-byte character comes as two presses).
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;
using TContextPopupEvent = std::function<void(TObject* Sender, TPoint MousePos, bool& Handled)>;
using TDragOverEvent = std::function<void(TObject* Sender, TObject* Source, int32_t X, int32_t Y, TDragState State, bool& Accept)>;
using TDragDropEvent = std::function<void(TObject* Sender, TObject* Source, int32_t X, int32_t Y)>;
using TStartDragEvent = std::function<void(TObject* Sender)>;
using TEndDragEvent = std::function<void(TObject* Sender, TObject* Target, int32_t X, int32_t Y)>;

// A window method: a control's WindowProc.
using TWndMethodRef = TMethod<void(TMessage&)>;

// What a control's PopupMenu must offer (the popup menu class implements it).
class IPopupMenu {
 public:
  virtual bool AutoPopup() const = 0;
  virtual void SetPopupComponent(TComponent* component) = 0;
  // Shows the menu at a screen point.
  virtual void Popup(int32_t x, int32_t y) = 0;

 protected:
  ~IPopupMenu() = default;
};

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  // --- Messages ---
  // Where Perform and the window send messages; by default the control's WndProc. Another
  // object may put its own method here (keeping the old one to call on).
  TWndMethodRef WindowProc;
  // The method WindowProc holds while nobody replaced it.
  TWndMethodRef DefaultWindowProc() { return TWndMethodRef::Of<&TControl::WndProc>(this); }
  bool WindowProcReplaced() { return !(WindowProc == DefaultWindowProc()); }
  // Sends a message through WindowProc at once; answers its Result. Exceptions pass through.
  intptr_t Perform(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
  virtual void WndProc(TMessage& message);
  virtual void Dispatch(TMessage& message);
  virtual void DefaultHandler(TMessage& message);

  // --- Tree ---
  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);
  // The top-level windowed control this one lies in (itself for a parentless TWinControl).
  TWinControl* TopLevelControl();
  bool HasParent() const override { return true; }
  TComponent* GetParentComponent() const override;
  void SetParentComponent(TComponent* parent) override;

  // --- Geometry ---
  int32_t Left() const { return left_; }
  int32_t Top() const { return top_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  void SetLeft(int32_t v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int32_t v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int32_t v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int32_t v) { SetBounds(left_, top_, width_, v); }
  TRect BoundsRect() const { return Bounds(left_, top_, width_, height_); }
  void SetBoundsRect(const TRect& r) { SetBounds(r.Left, r.Top, r.Width(), r.Height()); }
  // Moves and sizes the control (parent client coordinates; screen for top-level controls).
  virtual void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
  TRect ClientRect() { return GetClientRect(); }
  int32_t ClientWidth() { return GetClientRect().Width(); }
  int32_t ClientHeight() { return GetClientRect().Height(); }
  void SetClientWidth(int32_t v) { SetClientSize(v, ClientHeight()); }
  void SetClientHeight(int32_t v) { SetClientSize(ClientWidth(), v); }
  TPoint ClientOrigin() { return GetClientOrigin(); }
  TPoint ClientToScreen(TPoint p);
  TPoint ScreenToClient(TPoint p);
  TAlign Align() const { return align_; }
  void SetAlign(TAlign value);
  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors value);

  // --- State ---
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool value);
  TColor Color() const { return color_; }
  void SetColor(TColor value);
  bool ParentColor() const { return parentColor_; }
  void SetParentColor(bool value);
  TFont& Font() { return font_; }
  void SetFont(const TFont& font) { font_.Assign(&font); }
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool value);
  // The text (caption) of the control.
  std::string Text() const { return GetText(); }
  void SetText(const std::string& value);
  std::string Caption() const { return GetText(); }
  void SetCaption(const std::string& value) { SetText(value); }
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& value) { hint_ = value; }
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool value);
  bool ParentShowHint() const { return parentShowHint_; }
  void SetParentShowHint(bool value);
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor value);
  TDragMode DragMode() const { return dragMode_; }
  void SetDragMode(TDragMode value) { dragMode_ = value; }
  TCursor DragCursor() const { return dragCursor_; }
  void SetDragCursor(TCursor value) { dragCursor_ = value; }
  // A component implementing IPopupMenu (nullptr: none); watched for removal.
  TComponent* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TComponent* menu);
  // Kept and passed on to children; nothing is ever mirrored.
  TBiDiMode BiDiMode() const { return biDiMode_; }
  void SetBiDiMode(TBiDiMode value);
  bool ParentBiDiMode() const { return parentBiDiMode_; }
  void SetParentBiDiMode(bool value);
  bool UseRightToLeftAlignment() const { return false; }
  bool UseRightToLeftReading() const { return false; }
  bool UseRightToLeftScrollBar() const { return false; }
  bool IsRightToLeft() const { return false; }

  TControlStyle ControlStyle() const { return controlStyle_; }
  void SetControlStyle(TControlStyle value) { controlStyle_ = value; }
  TControlState ControlState() const { return controlState_; }
  void SetControlState(TControlState value) { controlState_ = value; }

  // The control holds the mouse capture (for a graphic control: through its parent's window).
  bool MouseCapture();
  void SetMouseCapture(bool value);

  // --- Painting ---
  virtual void Invalidate();
  // Paints what is invalid now.
  virtual void Update();
  void Repaint();
  void Refresh() { Repaint(); }
  void BringToFront();
  void SendToBack();

  // --- Drag ---
  // Starts dragging at once, or once the mouse has moved threshold pixels (-1: the system's
  // drag distance) with the button held.
  void BeginDrag(bool immediate, int32_t threshold = -1);
  // Ends the drag (a drop does nothing here; OnEndDrag reports no target).
  void EndDrag(bool drop);
  bool Dragging() const;
  // The drag machinery calls these: the drag started; a dragged source is over this control
  // (accept says whether it would take it; the base accepts when OnDragDrop is set, then asks
  // OnDragOver).
  virtual void DoStartDrag();
  virtual void DragOver(TObject* source, int32_t x, int32_t y, TDragState state, bool& accept);

  // --- Actions ---
  TBasicAction* Action() const;
  void SetAction(TBasicAction* action);
  // The control carries out or updates an action aimed at it; true when it did.
  virtual bool ExecuteAction(TBasicAction* action);
  virtual bool UpdateAction(TBasicAction* action);

  // --- Events ---
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnResize;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;
  TMouseWheelUpDownEvent OnMouseWheelDown;
  TMouseWheelUpDownEvent OnMouseWheelUp;
  TContextPopupEvent OnContextPopup;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TStartDragEvent OnStartDrag;
  TEndDragEvent OnEndDrag;

  // Whether the control is inside the parent chain of another one (a control contains itself).
  bool ContainsControl(const TControl* control) const;

 protected:
  friend class TWinControl;
  friend class TControlActionLink;

  // --- The dynamic methods descendants override ---
  virtual void Click();
  virtual void DblClick();
  virtual void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
  virtual void MouseMove(TShiftState shift, int32_t x, int32_t y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
  // OnMouseWheel, then DoMouseWheelDown (delta < 0) or DoMouseWheelUp; true when handled.
  virtual bool DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos);
  virtual bool DoMouseWheelDown(TShiftState shift, TPoint mousePos);
  virtual bool DoMouseWheelUp(TShiftState shift, TPoint mousePos);
  virtual void DoContextPopup(TPoint mousePos, bool& handled);
  virtual void Resize();
  virtual void Changed();
  virtual void FontChanged();
  virtual std::string GetText() const { return text_; }
  virtual void SetTextValue(const std::string& value);
  virtual TRect GetClientRect();
  virtual TPoint GetClientOrigin();
  virtual void SetClientSize(int32_t width, int32_t height);
  virtual bool CanResize(int32_t& /*width*/, int32_t& /*height*/) { return true; }
  virtual void VisibleChanging() {}
  virtual void DoEndDrag(TObject* target, int32_t x, int32_t y);
  virtual void ActionChange(TObject* sender, bool checkDefaults);
  // The window that shows this control (its own, or the parent's for a graphic control).
  virtual HWND WindowHandle();
  // A graphic control's paint (TGraphicControl overrides).
  virtual void PaintControl(HDC /*dc*/) {}
  void Notification(TComponent* component, TOperation operation) override;
  void Loaded() override;
  void RequestAlign();
  void SendCancelMode(TControl* sender);
  // Receives the control's bounds from its window (no window move).
  void UpdateBoundsFields(const TRect& r);

  // --- Message handlers ---
  virtual void WMLButtonDown(TWMMouse& message);
  virtual void WMLButtonUp(TWMMouse& message);
  virtual void WMLButtonDblClk(TWMMouse& message);
  virtual void WMRButtonDown(TWMMouse& message);
  virtual void WMRButtonUp(TWMMouse& message);
  virtual void WMRButtonDblClk(TWMMouse& message);
  virtual void WMMButtonDown(TWMMouse& message);
  virtual void WMMButtonUp(TWMMouse& message);
  virtual void WMMButtonDblClk(TWMMouse& message);
  virtual void WMMouseMove(TWMMouse& message);
  virtual void WMCancelMode(TMessage& message);
  virtual void WMContextMenu(TMessage& message);
  virtual void CMEnabledChanged(TMessage& message);
  virtual void CMVisibleChanged(TMessage& message);
  virtual void CMFontChanged(TMessage& message);
  virtual void CMColorChanged(TMessage& message);
  virtual void CMParentFontChanged(TMessage& message);
  virtual void CMParentColorChanged(TMessage& message);
  virtual void CMParentShowHintChanged(TMessage& message);
  virtual void CMParentBiDiModeChanged(TMessage& message);
  virtual void CMSysColorChange(TMessage& message);
  virtual void CMHintShow(TCMHintShow& message);
  virtual void CMHintShowPause(TCMHintShowPause& message);
  virtual void CMMouseEnter(TMessage& message);
  virtual void CMMouseLeave(TMessage& message);
  virtual void CMMouseWheel(TCMMouseWheel& message);
  virtual void CMTextChanged(TMessage& message);
  virtual void CMHitTest(TCMHitTest& message);
  virtual void CMDesignHitTest(TCMHitTest& message);
  virtual void CMCursorChanged(TMessage& message);
  virtual void CMParentChanged(TMessage& message);

 private:
  void DoMouseDown(TWMMouse& message, TMouseButton button, TShiftState shift);
  void DoMouseUp(TWMMouse& message, TMouseButton button);
  void BeginAutoDrag();

  TWinControl* parent_ = nullptr;  // not owned; the parent lists this control
  int32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TAlign align_ = alNone;
  TAnchors anchors_{akLeft, akTop};
  bool visible_ = true;
  bool enabled_ = true;
  TColor color_ = clWindow;
  bool parentColor_ = false;
  TFont font_;
  bool parentFont_ = true;
  std::string text_;
  std::string hint_;
  bool showHint_ = false;
  bool parentShowHint_ = true;
  TCursor cursor_ = crDefault;
  TDragMode dragMode_ = dmManual;
  TCursor dragCursor_ = crDrag;
  TComponent* popupMenu_ = nullptr;  // not owned
  TBiDiMode biDiMode_ = bdLeftToRight;
  bool parentBiDiMode_ = true;
  TControlStyle controlStyle_{csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
  TControlState controlState_;
  TActionLink* actionLink_ = nullptr;  // owned
  bool settingFont_ = false;           // a parent's font is being taken (keeps ParentFont)
};

class TWinControl : public TControl, private IWindowProc {
 public:
  explicit TWinControl(TComponent* owner);
  // A control that lives in a window that is not a control (an owner window); no parent control.
  static TWinControl* CreateParented(HWND parentWindow);
  ~TWinControl() override;

  // --- Window ---
  // The window, made on first use (raises EInvalidOperation "Control '%s' has no parent window"
  // for a child control without a parent).
  HWND Handle();
  bool HandleAllocated() const { return handle_ != 0; }
  void HandleNeeded() { Handle(); }
  // Destroys the window (and its children's) and makes it again with the current styles when
  // the control is showing; the focus stays.
  void RecreateWnd();
  // A window that is not a control, used as parent window of a parentless control.
  HWND ParentWindow() const { return parentWindow_; }
  void SetParentWindow(HWND window);
  // Visible and all parents visible (for a top-level control: visible).
  bool Showing() const { return showing_; }

  // --- Children ---
  int ControlCount() const { return static_cast<int>(controls_.size()); }
  // Children, bottom of the z-order first.
  TControl* Controls(int index) const;
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  // The child (optionally also windowed ones) that is visible and enabled at a client point.
  TControl* ControlAtPos(TPoint p, bool allowDisabled, bool allowWinControls = false);
  // Sends a message to every child.
  void Broadcast(TMessage& message);
  void NotifyControls(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
  // Lays the aligned and anchored children out again.
  void Realign();
  void DisableAlign() { ++alignDisabled_; }
  void EnableAlign();

  // --- Focus and keyboard ---
  bool Focused();
  // Visible and enabled, and so are all parents.
  virtual bool CanFocus();
  // Raises EInvalidOperation "Cannot focus a disabled or invisible window" when it cannot.
  virtual void SetFocus();
  int TabOrder() const;
  void SetTabOrder(int value);
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool value);
  // The tab order of windowed children.
  std::vector<TWinControl*> TabList() const;
  // The next (or previous) child in tab order after current, wrapping; checkTabStop skips those
  // without TabStop; only controls that can take the focus.
  TWinControl* FindNextControl(TWinControl* current, bool goForward, bool checkTabStop, bool checkParent);
  void SelectNext(TWinControl* current, bool goForward, bool checkTabStop);
  // A top-level control's focused child (nullptr when none).
  TWinControl* ActiveControl() const { return activeControl_; }
  void SetActiveControl(TWinControl* control);
  // Called by a child that gets the focus: sends CM_EXIT to the controls that lose it and
  // CM_ENTER to those that gain it. Answers false to refuse.
  virtual bool SetFocusedControl(TWinControl* control);
  // Forms set it: keys reach the top-level control first.
  bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool value) { keyPreview_ = value; }

  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool value);
  bool ParentCtl3D() const { return parentCtl3D_; }
  void SetParentCtl3D(bool value);
  TImeMode ImeMode() const { return imeMode_; }
  void SetImeMode(TImeMode value);
  const std::string& ImeName() const { return imeName_; }
  void SetImeName(const std::string& value);
  // Asks the screen for the control's input-method mode (when it has the focus).
  void SetIme();
  TBrush& Brush() { return brush_; }

  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
  void Invalidate() override;
  void Update() override;
  // Scrolls the client area's pixels and the child controls.
  void ScrollBy(int32_t deltaX, int32_t deltaY);
  // Paints the control into another context (its own and its children's painting).
  void PaintTo(HDC dc, int32_t x, int32_t y);

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;
  TKeyPressEvent OnKeyPress;
  TKeyEvent OnKeyUp;

  void WndProc(TMessage& message) override;
  void Dispatch(TMessage& message) override;
  void DefaultHandler(TMessage& message) override;

 protected:
  virtual void CreateParams(TCreateParams& params);
  virtual void CreateWnd();
  virtual void DestroyWnd();
  virtual void CreateHandle();
  virtual void DestroyHandle();
  // The window was made; children's windows are made when they show.
  virtual void CreateWindowHandle(const TCreateParams& params);
  // Paints the window: the control's own painting (TCustomControl), then graphic children.
  virtual void PaintWindow(HDC dc);
  void PaintHandler(TMessage& message);
  void PaintControls(HDC dc, TControl* first);
  virtual void AlignControls(TControl* control, TRect& rect);
  virtual void AdjustClientRect(TRect& /*rect*/) {}
  void UpdateShowing();
  void UpdateControlState();
  // A parentless control that shows as a top-level window when Visible (forms answer true; other
  // parentless controls, such as drop-down windows, show their window themselves).
  virtual bool ShowsAsTopLevel() const { return false; }
  // Takes the focus away from this control and its children (to the top-level control).
  void RemoveFocus(bool removing);
  // Reads the bounds back from the window.
  void UpdateBounds();
  TRect GetClientRect() override;
  TPoint GetClientOrigin() override;
  void SetClientSize(int32_t width, int32_t height) override;
  HWND WindowHandle() override { return Handle(); }
  void SetTextValue(const std::string& value) override;
  void Notification(TComponent* component, TOperation operation) override;

  // --- Keyboard: the dynamic methods ---
  virtual void KeyDown(uint16_t& key, TShiftState shift);
  virtual void KeyPress(char& key);
  virtual void KeyUp(uint16_t& key, TShiftState shift);
  // The message steps: preview by the top-level control, then the method; true when the key is
  // handled (discarded).
  virtual bool DoKeyDown(TWMKey& message);
  virtual bool DoKeyPress(TWMKey& message);
  virtual bool DoKeyUp(TWMKey& message);
  virtual void DoEnter();
  virtual void DoExit();

  // --- Message handlers ---
  virtual void WMPaint(TMessage& message);
  virtual void WMEraseBkgnd(TMessage& message);
  virtual void WMNCPaint(TMessage& message);
  virtual void WMNCCalcSize(TMessage& message);
  virtual void WMNCHitTest(TWMNCHitTest& message);
  virtual void WMSetFocus(TWMSetFocus& message);
  virtual void WMKillFocus(TWMKillFocus& message);
  virtual void WMKeyDown(TWMKey& message);
  virtual void WMKeyUp(TWMKey& message);
  virtual void WMChar(TWMKey& message);
  virtual void WMSysKeyDown(TWMKey& message);
  virtual void WMSysKeyUp(TWMKey& message);
  virtual void WMSysChar(TWMKey& message);
  virtual void WMGetDlgCode(TWMGetDlgCode& message);
  virtual void WMSize(TWMSize& message);
  virtual void WMMove(TMessage& message);
  virtual void WMWindowPosChanged(TMessage& message);
  virtual void WMSetCursor(TWMSetCursor& message);
  virtual void WMCommand(TWMCommand& message);
  virtual void WMHScroll(TWMScroll& message);
  virtual void WMVScroll(TWMScroll& message);
  virtual void WMTimer(TWMTimer& message);
  virtual void WMMouseWheel(TWMMouseWheel& message);
  virtual void WMCut(TMessage& message);
  virtual void WMCopy(TMessage& message);
  virtual void WMPaste(TMessage& message);
  virtual void WMClear(TMessage& message);
  virtual void WMUndo(TMessage& message);
  virtual void WMImeStartComposition(TMessage& message);
  virtual void WMCaptureChanged(TMessage& message);
  virtual void WMDestroy(TMessage& message);
  virtual void WMNCDestroy(TMessage& message);
  virtual void CMEnter(TMessage& message);
  virtual void CMExit(TMessage& message);
  virtual void CMFocusChanged(TCMFocusChanged& message);
  virtual void CMDialogKey(TWMKey& message);
  virtual void CMDialogChar(TWMKey& message);
  virtual void CMWantSpecialKey(TWMKey& message);
  virtual void CMChildKey(TMessage& message);
  virtual void CMCancelMode(TCMCancelMode& message);
  virtual void CMShowingChanged(TMessage& message);
  virtual void CMRecreateWnd(TMessage& message);
  virtual void CMCtl3DChanged(TMessage& message);
  virtual void CMParentCtl3DChanged(TMessage& message);
  virtual void CMBorderChanged(TMessage& message);
  virtual void CMInvalidate(TMessage& message);
  virtual void CMControlListChange(TMessage& message);
  virtual void CNKeyDown(TWMKey& message);
  virtual void CNKeyUp(TWMKey& message);
  virtual void CNChar(TWMKey& message);
  virtual void CNSysKeyDown(TWMKey& message);
  virtual void CNSysChar(TWMKey& message);
  virtual void CNCommand(TWMCommand& message);
  virtual void CNHScroll(TWMScroll& message);
  virtual void CNVScroll(TWMScroll& message);
  void CMColorChanged(TMessage& message) override;
  void CMFontChanged(TMessage& message) override;
  void CMEnabledChanged(TMessage& message) override;
  void CMVisibleChanged(TMessage& message) override;
  void CMSysColorChange(TMessage& message) override;
  void CMParentBiDiModeChanged(TMessage& message) override;
  void CMMouseWheel(TCMMouseWheel& message) override;

  // Passes a notice that a child caused (WM_COMMAND, WM_HSCROLL, ...) back to that child as
  // CN_*; true when there was such a child.
  bool DoControlMsg(HWND child, TMessage& message);

 private:
  friend class TControl;
  void WindowMessage(HWND window, TMessage& message) override;
  // Routes a mouse message of this window to the graphic child under it (or holding the
  // capture); true when one took it.
  bool IsControlMouseMsg(TMessage& message);
  void UpdateMouseControl(TMessage& message);
  void FixupTabList();
  void ApplyAnchors(const TSize& oldClient, const TSize& newClient);

  HWND handle_ = 0;
  HWND parentWindow_ = 0;
  std::vector<TControl*> controls_;  // children, bottom of the z-order first; not owned
  std::vector<TWinControl*> tabList_;  // windowed children in tab order
  bool showing_ = false;
  bool tabStop_ = false;
  bool ctl3D_ = true;
  bool parentCtl3D_ = true;
  bool keyPreview_ = false;
  TImeMode imeMode_ = imDontCare;
  std::string imeName_;
  TBrush brush_;
  int alignDisabled_ = 0;
  bool aligning_ = false;
  TSize alignedClient_;                // the client size the anchored children were laid out for
  TWinControl* activeControl_ = nullptr;  // the focused descendant (top-level controls)
  bool creatingHandle_ = false;
};

// A canvas on a control: on its window (and, for a graphic control, within its bounds on the
// parent's window), made whenever drawing needs it outside a paint pass.
class TControlCanvas : public TCanvas {
 public:
  TControlCanvas() = default;
  ~TControlCanvas() override;
  TControl* Control() const { return control_; }
  void SetControl(TControl* control);
  // Releases a context it made itself.
  void FreeHandle();

 protected:
  void CreateHandle() override;

 private:
  TControl* control_ = nullptr;
  HDC own_ = nullptr;      // a context from GetDC, released by FreeHandle
  HWND ownWindow_ = 0;
};

// A control without a window that paints itself on its parent's window.
class TGraphicControl : public TControl {
 public:
  explicit TGraphicControl(TComponent* owner);
  ~TGraphicControl() override;
  TCanvas& Canvas() { return canvas_; }

 protected:
  virtual void Paint() {}
  void PaintControl(HDC dc) override;
  void Dispatch(TMessage& message) override;
  virtual void WMPaint(TMessage& message);

 private:
  TControlCanvas canvas_;
};

// A windowed control that paints itself.
class TCustomControl : public TWinControl {
 public:
  explicit TCustomControl(TComponent* owner);
  ~TCustomControl() override;
  TCanvas& Canvas() { return canvas_; }

 protected:
  virtual void Paint() {}
  void PaintWindow(HDC dc) override;

 private:
  TControlCanvas canvas_;
};

// The control whose window this is (nullptr when the window is not a control's).
TWinControl* FindControl(HWND window);
// The control (graphic ones included) under a screen point.
TControl* FindDragTarget(TPoint screen, bool allowDisabled);
// The control holding the mouse capture (a graphic control captures through its parent).
TControl* GetCaptureControl();
void SetCaptureControl(TControl* control);
// The control the mouse is over (CM_MOUSEENTER / CM_MOUSELEAVE follow it).
TControl* MouseControl();
// The control being dragged (nullptr when none).
TControl* DragControl();
