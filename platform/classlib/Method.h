// Method pointers: an event or hook as the class library keeps it, a code address paired with
// the object it runs on. Either half can be replaced on its own, which is how an event is
// re-bound to another object without knowing its handler.
#pragma once

#include <utility>

template <typename Signature>
struct TMethod;

template <typename R, typename... Args>
struct TMethod<R(Args...)> {
  using CodeType = R (*)(void* data, Args...);

  CodeType Code = nullptr;  // the handler; empty when the event is not assigned
  void* Data = nullptr;     // the object the handler runs on

  // Binds a member function: TMethod<void(int)>::Of<&TForm::OnValue>(form).
  template <auto Member, typename Object>
  static TMethod Of(Object* object) {
    return TMethod{[](void* data, Args... args) -> R {
                     return (static_cast<Object*>(data)->*Member)(std::forward<Args>(args)...);
                   },
                   object};
  }

  bool Assigned() const { return Code != nullptr; }
  explicit operator bool() const { return Assigned(); }
  R operator()(Args... args) const { return Code(Data, std::forward<Args>(args)...); }

  friend bool operator==(const TMethod& a, const TMethod& b) { return a.Code == b.Code && a.Data == b.Data; }
};
