#include "controls/PropFilerEx.h"

#include <algorithm>
#include <vector>

#include "controls/DBGridEx.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/Rtti.h"
#include "platform/classlib/StringList.h"
#include "platform/gui/Screen.h"

// ---- The registry ----

namespace {

struct TRegistration {
  TPersistentClassEx Class;
  TInterceptorClassEx Interceptor;
};

// The pairs in registration order; freed at shutdown.
std::vector<TRegistration>& Registrations() {
  // Built on first use, so a unit that registers its pair during static initialisation finds a
  // live list whatever the order of start-up.
  static std::vector<TRegistration> list;
  return list;
}

}  // namespace

void UnregisterClassPropertyInterceptor(const TPersistentClassEx& aClass, const TInterceptorClassEx& interceptorClass) {
  auto& list = Registrations();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const TRegistration& r) {
                              return r.Class.Type == aClass.Type && r.Interceptor.Type == interceptorClass.Type;
                            }),
             list.end());
}

void RegisterClassPropertyInterceptor(const TPersistentClassEx& aClass, const TInterceptorClassEx& interceptorClass) {
  // The interceptors are copied out first, because each unregister call erases from the very
  // vector this loop walks.
  std::vector<TInterceptorClassEx> registered;
  for (const TRegistration& r : Registrations()) {
    if (r.Class.Type == aClass.Type) registered.push_back(r.Interceptor);
  }
  for (const TInterceptorClassEx& i : registered) UnregisterClassPropertyInterceptor(aClass, i);
  // A class registered again goes to the end of the list and loses its earlier place in the lookup
  // order.
  Registrations().push_back({aClass, interceptorClass});
}

std::unique_ptr<TStoragePropertyInterceptor> CreatePropertyInterceptor(TPersistent* object) {
  if (!object) return nullptr;
  RegisterPropFilerExClasses();
  // IsInstance also accepts descendants and the first match wins, so a pair for a base class hides
  // a later pair for a class derived from it.
  for (const TRegistration& r : Registrations()) {
    if (r.Class.IsInstance(object)) return r.Interceptor.Create(object);
  }
  return nullptr;
}

// ---- Forms ----

TFormStoragePropertyInterceptor::TFormStoragePropertyInterceptor(TPersistent* target)
    : TStoragePropertyInterceptor(target) {
  TCustomForm* form = Form();
  if (!form) return;
  // These starting values stay in force for properties the store does not hold, because Readed
  // applies the fields whether or not their setters were called.
  const TRect r = FormRect();
  left_ = r.Left;
  top_ = r.Top;
  width_ = r.Width();
  height_ = r.Height();
  pixelsPerInch_ = form->PixelsPerInch();
  windowState_ = form->WindowState();
  activeControl_ = form->ActiveControl();
}

TRect TFormStoragePropertyInterceptor::FormRect() const {
  TCustomForm* form = Form();
  if (!form) return TRect();
  // A maximised or minimised form answers the rectangle it returns to.
  return form->WindowState() != wsNormal && form->HandleAllocated() ? form->NormalBounds() : form->BoundsRect();
}

int32_t TFormStoragePropertyInterceptor::Left() const { return FormRect().Left; }
int32_t TFormStoragePropertyInterceptor::Top() const { return FormRect().Top; }
int32_t TFormStoragePropertyInterceptor::Width() const { return FormRect().Width(); }
int32_t TFormStoragePropertyInterceptor::Height() const { return FormRect().Height(); }

void TFormStoragePropertyInterceptor::SetLeft(int32_t value) {
  left_ = value;
  positionRead_ = true;
}

void TFormStoragePropertyInterceptor::SetTop(int32_t value) {
  top_ = value;
  positionRead_ = true;
}

// Call it once per restore: the scaled numbers are written back to the fields while pixelsPerInch_
// keeps the stored density, so a second call would scale them again.
void TFormStoragePropertyInterceptor::Readed() {
  TCustomForm* form = Form();
  if (!form) return;
  // A store without a density (or a broken one) is taken as made at the screen's own.
  const int32_t screenPpi = Screen().PixelsPerInch();
  if (pixelsPerInch_ > 0 && pixelsPerInch_ != screenPpi) {
    // A width of 800 stored at 96 becomes 800 * 144 / 96 = 1200 on a screen of 144.
    width_ = MulDiv(width_, screenPpi, pixelsPerInch_);
    height_ = MulDiv(height_, screenPpi, pixelsPerInch_);
    left_ = MulDiv(left_, screenPpi, pixelsPerInch_);
    top_ = MulDiv(top_, screenPpi, pixelsPerInch_);
  }
  // The state goes first because the branch below asks the form for it to choose between the
  // normal rectangle and the actual bounds.
  form->SetWindowState(windowState_);
  form->SetActiveControl(activeControl_);
  if (form->WindowState() != wsNormal) {
    form->SetNormalBounds({left_, top_, left_ + width_, top_ + height_});
  } else {
    form->SetBounds(left_, top_, width_, height_);
  }
  // The centring rule would move the form away from the place just restored.
  const TPosition position = form->Position();
  if ((position == poScreenCenter || position == poDesktopCenter) &&
      !form->ComponentState().Contains(csDesigning) && positionRead_) {
    form->SetPosition(poDesigned);
  }
}

// ---- Grid columns ----

TColumnEx* TColumnExPropertyInterceptor::Column() const { return dynamic_cast<TColumnEx*>(Target()); }

int32_t TColumnExPropertyInterceptor::Width() const {
  TColumnEx* column = Column();
  return column ? column->Width() : 0;
}

void TColumnExPropertyInterceptor::SetWidth(int32_t value) {
  TColumnEx* column = Column();
  if (!column) return;
  TCustomDBGridEx* grid = column->ColumnGrid();
  // Under auto-fit the shown width is a result of the grid's fitting, so the value goes in as its
  // basis and the layout is worked out again.
  if (grid && grid->AutoFitColWidths()) {
    column->baseWidth_ = value;
    grid->GridLayoutChanged();
  } else {
    column->SetWidth(value);
  }
}

TDBGridColumnsEx* TColumnsExPropertyInterceptor::Columns() const { return dynamic_cast<TDBGridColumnsEx*>(Target()); }

std::string TColumnsExPropertyInterceptor::ColumnsIndex() const {
  TDBGridColumnsEx* columns = Columns();
  std::string text;
  if (!columns) return text;
  for (int i = 0; i < columns->Count(); ++i) text += "\"" + columns->Items(i)->FieldName() + "\",";
  if (!text.empty()) text.pop_back();
  return text;
}

void TColumnsExPropertyInterceptor::SetColumnsIndex(const std::string& value) {
  columnsIndex_ = value;
  TDBGridColumnsEx* columns = Columns();
  if (!columns) return;
  TStringList names;
  names.SetCommaText(value);
  columns->BeginUpdate();
  try {
    // With columns A, B, C and the text "C","A", the first pass moves C to 0 (C, A, B) and the
    // second finds A already at 1. Columns the text does not name end up behind the named ones,
    // here B.
    for (int i = 0; i < names.Count(); ++i) {
      for (int j = 0; j < columns->Count(); ++j) {
        TColumnEx* column = columns->Items(j);
        if (AnsiCompareStr(column->FieldName(), names.Strings(i)) == 0) {
          column->SetIndex(i);
          // SetIndex has just reordered the collection this inner loop walks, so the search ends
          // here.
          break;
        }
      }
    }
  } catch (...) {
    // Balances BeginUpdate before the exception travels on; otherwise the collection would stay
    // locked in its update.
    columns->EndUpdate();
    throw;
  }
  columns->EndUpdate();
}

// ---- Start-up ----

namespace {
// The unit's start-up: the form's registration (the lookup makes sure of it too).
[[maybe_unused]] const bool kRegistered = (RegisterPropFilerExClasses(), true);
}  // namespace

void RegisterPropFilerExClasses() {
  static const bool done = [] {
    RegisterClass<TStoragePropertyInterceptor, TPersistent>("TStoragePropertyInterceptor");
    using F = TFormStoragePropertyInterceptor;
    RegisterClass<F, TStoragePropertyInterceptor>("TFormStoragePropertyInterceptor")
        .Reference("ActiveControl", &F::ActiveControl, &F::SetActiveControl)
        .Integer("Height", &F::Height, &F::SetHeight)
        .Integer("Left", &F::Left, &F::SetLeft)
        .Integer("PixelsPerInch", &F::PixelsPerInch, &F::SetPixelsPerInch)
        .Integer("Top", &F::Top, &F::SetTop)
        .Integer("Width", &F::Width, &F::SetWidth)
        .Enum("WindowState", {"wsNormal", "wsMinimized", "wsMaximized"}, &F::WindowState, &F::SetWindowState);
    using C = TColumnExPropertyInterceptor;
    RegisterClass<C, TStoragePropertyInterceptor>("TColumnExPropertyInterceptor").Integer("Width", &C::Width, &C::SetWidth);
    using L = TColumnsExPropertyInterceptor;
    RegisterClass<L, TStoragePropertyInterceptor>("TColumnsExPropertyInterceptor")
        .String("ColumnsIndex", &L::ColumnsIndex, &L::SetColumnsIndex);
    RegisterClassPropertyInterceptor(TPersistentClassEx::Of<TCustomForm>(), TInterceptorClassEx::Of<F>());
    return true;
  }();
  (void)done;
}
