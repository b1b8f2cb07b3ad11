// Property storage interceptors: a registry that maps a component class to an interceptor
// class. A property store that saves or restores an object may ask the registry for an
// interceptor and stream the interceptor's published properties (platform/classlib/Rtti.h) in
// place of the object's own: the interceptor reads live values from the object and, after
// restoring (Readed), applies them in a controlled way.
//
//   class                            interceptor                       published properties
//   TCustomForm                      TFormStoragePropertyInterceptor   ActiveControl, Height, Left,
//                                                                      PixelsPerInch, Top, Width,
//                                                                      WindowState
//   TColumnEx (grid unit)            TColumnExPropertyInterceptor      Width
//   TDBGridColumnsEx (grid unit)     TColumnsExPropertyInterceptor     ColumnsIndex
//
// The form's registration is made by this unit, the two grid ones by the grid unit, both at
// start-up. The program keeps its own settings in its own way; no store of its uses these.
// Registration and lookups belong to the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeindex>

#include "platform/classlib/Classes.h"
#include "platform/gui/Forms.h"

class TColumnEx;
class TDBGridColumnsEx;

// The base of the interceptors: the object it stands for.
class TStoragePropertyInterceptor : public TPersistent {
 public:
  explicit TStoragePropertyInterceptor(TPersistent* target) : target_(target) {}
  TPersistent* Target() const { return target_; }
  // Whether the store should use this interceptor.
  virtual bool NeedIntercept() const { return true; }
  // The stored values were assigned; the base does nothing.
  virtual void Readed() {}
  // The target, so that references stored by name are found among its components.
  TPersistent* GetOwner() const override { return target_; }

 private:
  TPersistent* target_;  // not owned
};

// A class as the registry keys it: its type, and the test of whether an object is one.
struct TPersistentClassEx {
  std::type_index Type = typeid(void);
  std::function<bool(const TObject*)> IsInstance;

  template <typename T>
  static TPersistentClassEx Of() {
    return {typeid(T), [](const TObject* o) { return dynamic_cast<const T*>(o) != nullptr; }};
  }
};

// An interceptor class: its type and how one is made for a target.
struct TInterceptorClassEx {
  std::type_index Type = typeid(void);
  std::function<std::unique_ptr<TStoragePropertyInterceptor>(TPersistent* target)> Create;

  template <typename I>
  static TInterceptorClassEx Of() {
    return {typeid(I), [](TPersistent* target) { return std::make_unique<I>(target); }};
  }
};

// Removes every registration of the class, then adds the pair.
void RegisterClassPropertyInterceptor(const TPersistentClassEx& aClass, const TInterceptorClassEx& interceptorClass);
// Removes every pair of the class with that interceptor class.
void UnregisterClassPropertyInterceptor(const TPersistentClassEx& aClass, const TInterceptorClassEx& interceptorClass);
// The interceptor made for an object: by the first registered class it is an instance of;
// nullptr when none is registered for it.
std::unique_ptr<TStoragePropertyInterceptor> CreatePropertyInterceptor(TPersistent* object);

// A form's placement, scaled from the pixel density it was stored at.
class TFormStoragePropertyInterceptor : public TStoragePropertyInterceptor {
 public:
  // Takes the form's normal-position rectangle, pixel density, state and active control.
  explicit TFormStoragePropertyInterceptor(TPersistent* target);

  TWinControl* ActiveControl() const { return activeControl_; }
  void SetActiveControl(TWinControl* value) { activeControl_ = value; }
  // The form's normal-position rectangle, read live (0 for a target that is not a form).
  int32_t Left() const;
  int32_t Top() const;
  int32_t Width() const;
  int32_t Height() const;
  // Left and Top note that a position was read.
  void SetLeft(int32_t value);
  void SetTop(int32_t value);
  void SetWidth(int32_t value) { width_ = value; }
  void SetHeight(int32_t value) { height_ = value; }
  int32_t PixelsPerInch() const { return pixelsPerInch_; }
  void SetPixelsPerInch(int32_t value) { pixelsPerInch_ = value; }
  TWindowState WindowState() const { return windowState_; }
  void SetWindowState(TWindowState value) { windowState_ = value; }

  // Scales the rectangle to the screen's density, sets the state and the active control,
  // then the normal rectangle (or the bounds); a centred form whose position was read stays
  // where it was stored.
  void Readed() override;

 private:
  TCustomForm* Form() const { return dynamic_cast<TCustomForm*>(Target()); }
  TRect FormRect() const;

  TWinControl* activeControl_ = nullptr;  // a control of the form; not owned
  int32_t width_ = 0;
  int32_t left_ = 0;
  int32_t pixelsPerInch_ = 0;
  bool positionRead_ = false;             // Left or Top was assigned
  int32_t top_ = 0;
  int32_t height_ = 0;
  TWindowState windowState_ = wsNormal;
};

// A grid column's width.
class TColumnExPropertyInterceptor : public TStoragePropertyInterceptor {
 public:
  explicit TColumnExPropertyInterceptor(TPersistent* target) : TStoragePropertyInterceptor(target) {}
  int32_t Width() const;
  // With the grid's AutoFitColWidths the value becomes the column's width before fitting.
  void SetWidth(int32_t value);

 private:
  TColumnEx* Column() const;
};

// The order of a grid's columns, by field name.
class TColumnsExPropertyInterceptor : public TStoragePropertyInterceptor {
 public:
  explicit TColumnsExPropertyInterceptor(TPersistent* target) : TStoragePropertyInterceptor(target) {}
  // "\"A\",\"B\"": each column's field name quoted, in order.
  std::string ColumnsIndex() const;
  // Moves each named column to its place in the list; names no column has are skipped.
  void SetColumnsIndex(const std::string& value);

 private:
  TDBGridColumnsEx* Columns() const;
  std::string columnsIndex_;  // the text last written
};

// The published properties of the interceptors (for the stores, through Rtti.h), and the
// form's registration; run once by the unit's start-up, safe to call again.
void RegisterPropFilerExClasses();
