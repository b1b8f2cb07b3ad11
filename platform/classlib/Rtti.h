// The run-time type registry: class names (for streaming and messages), component factories
// (so that a stream can create the components it names) and the published properties of each
// class with their getters, setters, defaults and stored rules. Component streaming and the
// property stores read and write objects through it.
//
// Classes are registered in code, once, at start-up or on first use:
//
//   RegisterClass<TColumnTitle, TPersistent>("TColumnTitle")
//       .Integer("ImageIndex", &TColumnTitle::ImageIndex, &TColumnTitle::SetImageIndex).Default(-1)
//       .String("Caption", &TColumnTitle::Caption, &TColumnTitle::SetCaption)
//       .Enum("Alignment", {"taLeftJustify", "taRightJustify", "taCenter"},
//             &TColumnTitle::Alignment, &TColumnTitle::SetAlignment)
//       .Object("Font", &TColumnTitle::Font);
//
// A getter is a const member function, a data member or a callable taking `const T&`; its
// result type is the property's value type. A setter is a member function, a data member or a
// callable taking `T&` and the value; a property without one is read-only. Registering a class
// again replaces its properties. The parent class must be registered first (TPersistent,
// TComponent, TCollection and TCollectionItem always are).
//
// Registration is meant for start-up; lookups may come from any thread (the registry locks).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/classlib/Classes.h"
#include "platform/classlib/Sets.h"
#include "platform/classlib/Variants.h"

enum TTypeKind {
  tkUnknown,
  tkInteger,      // 32-bit signed
  tkInt64,
  tkFloat,        // double
  tkString,       // code page 932 text
  tkBoolean,
  tkEnumeration,  // value 0..n-1 with a name each
  tkSet,          // TSet of an enumeration with a name per element
  tkVariant,
  tkClass,        // an object the instance owns (a TPersistent, TCollection or TStrings), streamed in place
  tkReference,    // a component the instance refers to, streamed by name
};

struct TPropInfo {
  std::string Name;
  TTypeKind Kind = tkUnknown;
  std::vector<std::string> Names;  // tkEnumeration: the name of each value; tkSet: of each element

  // The accessors of the property's kind are set; the setter is empty for a read-only property.
  std::function<int64_t(const TPersistent&)> GetOrd;  // integers, Boolean (0/1), enumeration, set bits
  std::function<void(TPersistent&, int64_t)> SetOrd;
  std::function<double(const TPersistent&)> GetFloat;
  std::function<void(TPersistent&, double)> SetFloat;
  std::function<std::string(const TPersistent&)> GetStr;
  std::function<void(TPersistent&, const std::string&)> SetStr;
  std::function<Variant(const TPersistent&)> GetVar;
  std::function<void(TPersistent&, const Variant&)> SetVar;
  std::function<TObject*(const TPersistent&)> GetObj;  // tkClass, tkReference
  std::function<void(TPersistent&, TObject*)> SetObj;  // tkReference; refuses an object of the wrong class

  // A value equal to the default is not written. Without one, ordinals, objects and
  // references are always written and texts, floats and variants unless "", 0 or Empty.
  std::optional<Variant> Default;
  std::function<bool(const TPersistent&)> Stored;  // empty: stored

  bool IsWritable() const { return SetOrd || SetFloat || SetStr || SetVar || SetObj; }
};

struct TClassInfo {
  std::string ClassName;
  const TClassInfo* Parent = nullptr;  // nullptr for TPersistent
  std::type_index Type = typeid(void);
  std::function<bool(const TObject*)> IsInstance;              // dynamic_cast test
  std::function<TComponent*(TComponent* owner)> CreateComponent;  // components that can be created by name
  std::vector<TPropInfo> Properties;  // this class's own published properties, in order

  bool InheritsFrom(const TClassInfo* other) const;
};

namespace rtti_detail {

// Adds or finds the class's record and clears its properties.
TClassInfo& AddClass(std::string name, const std::type_info& type, const std::type_info* parent,
                     std::function<bool(const TObject*)> isInstance,
                     std::function<TComponent*(TComponent*)> create);

template <typename V>
struct IsTSet : std::false_type {};
template <typename E>
struct IsTSet<TSet<E>> : std::true_type {};

template <typename V>
int64_t ToOrd(const V& value) {
  if constexpr (IsTSet<V>::value) {
    return static_cast<int64_t>(value.Bits());
  } else {
    return static_cast<int64_t>(value);
  }
}

template <typename V>
V FromOrd(int64_t value) {
  if constexpr (IsTSet<V>::value) {
    return V::FromBits(static_cast<uint64_t>(value));
  } else if constexpr (std::is_same_v<V, bool>) {
    return value != 0;
  } else {
    return static_cast<V>(value);
  }
}

template <typename T, typename G>
using ValueOf = std::remove_cvref_t<std::invoke_result_t<G, const T&>>;

template <typename T, typename G>
auto MakeGetter(G get) {
  return [get](const TPersistent& p) -> ValueOf<T, G> { return std::invoke(get, static_cast<const T&>(p)); };
}

template <typename T, typename V, typename S>
std::function<void(TPersistent&, V)> MakeSetter(S set) {
  if constexpr (std::is_null_pointer_v<S>) {
    return nullptr;
  } else if constexpr (std::is_member_object_pointer_v<S>) {
    return [set](TPersistent& p, V v) { static_cast<T&>(p).*set = std::move(v); };
  } else {
    return [set](TPersistent& p, V v) { std::invoke(set, static_cast<T&>(p), std::move(v)); };
  }
}

}  // namespace rtti_detail

template <typename T>
class TClassRegistration {
 public:
  explicit TClassRegistration(TClassInfo& info) : info_(&info) {}
  const TClassInfo* Info() const { return info_; }

  template <typename G, typename S = std::nullptr_t>
  TClassRegistration& Integer(std::string name, G get, S set = nullptr) {
    return Ordinal(std::move(name), tkInteger, {}, get, set);
  }
  template <typename G, typename S = std::nullptr_t>
  TClassRegistration& Int64(std::string name, G get, S set = nullptr) {
    return Ordinal(std::move(name), tkInt64, {}, get, set);
  }
  template <typename G, typename S = std::nullptr_t>
  TClassRegistration& Boolean(std::string name, G get, S set = nullptr) {
    return Ordinal(std::move(name), tkBoolean, {}, get, set);
  }
  // Value i is called names[i].
  template <typename G, typename S = std::nullptr_t>
  TClassRegistration& Enum(std::string name, std::vector<std::string> names, G get, S set = nullptr) {
    return Ordinal(std::move(name), tkEnumeration, std::move(names), get, set);
  }
  // Element i is called names[i]; the getter answers a TSet.
  template <typename G, typename S = std::nullptr_t>
  TClassRegistration& Set(std::string name, std::vector<std::string> names, G get, S set = nullptr) {
    return Ordinal(std::move(name), tkSet, std::move(names), get, set);
  }

  template <typename G, typename S = std::nullptr_t>
  TClassRegistration& Float(std::string name, G get, S set = nullptr) {
    using V = rtti_detail::ValueOf<T, G>;
    TPropInfo& p = Add(std::move(name), tkFloat);
    auto g = rtti_detail::MakeGetter<T>(get);
    p.GetFloat = [g](const TPersistent& o) { return static_cast<double>(g(o)); };
    if (auto s = rtti_detail::MakeSetter<T, V>(set)) {
      p.SetFloat = [s](TPersistent& o, double v) { s(o, static_cast<V>(v)); };
    }
    return *this;
  }

  template <typename G, typename S = std::nullptr_t>
  TClassRegistration& String(std::string name, G get, S set = nullptr) {
    TPropInfo& p = Add(std::move(name), tkString);
    auto g = rtti_detail::MakeGetter<T>(get);
    p.GetStr = [g](const TPersistent& o) { return std::string(g(o)); };
    if (auto s = rtti_detail::MakeSetter<T, std::string>(set)) {
      p.SetStr = [s](TPersistent& o, const std::string& v) { s(o, v); };
    }
    return *this;
  }

  template <typename G, typename S = std::nullptr_t>
  TClassRegistration& Var(std::string name, G get, S set = nullptr) {
    TPropInfo& p = Add(std::move(name), tkVariant);
    auto g = rtti_detail::MakeGetter<T>(get);
    p.GetVar = [g](const TPersistent& o) { return ::Variant(g(o)); };
    if (auto s = rtti_detail::MakeSetter<T, ::Variant>(set)) {
      p.SetVar = [s](TPersistent& o, const ::Variant& v) { s(o, v); };
    }
    return *this;
  }

  // An object the instance owns; the getter answers a pointer or a reference to it.
  template <typename G>
  TClassRegistration& Object(std::string name, G get) {
    TPropInfo& p = Add(std::move(name), tkClass);
    p.GetObj = ObjectGetter(get);
    return *this;
  }

  // A component the instance refers to; the getter answers a pointer to it (nullptr: none).
  template <typename G, typename S = std::nullptr_t>
  TClassRegistration& Reference(std::string name, G get, S set = nullptr) {
    using Ptr = rtti_detail::ValueOf<T, G>;
    static_assert(std::is_pointer_v<Ptr>, "a reference getter answers a pointer");
    using Target = std::remove_cv_t<std::remove_pointer_t<Ptr>>;
    TPropInfo& p = Add(std::move(name), tkReference);
    p.GetObj = ObjectGetter(get);
    if (auto s = rtti_detail::MakeSetter<T, Target*>(set)) {
      p.SetObj = [s](TPersistent& o, TObject* v) {
        auto* target = dynamic_cast<Target*>(v);
        if (v != nullptr && target == nullptr) {
          throw EConvertError("The object is not of the property's class");
        }
        s(o, target);
      };
    }
    return *this;
  }

  // Modifiers of the property added last.
  TClassRegistration& Default(::Variant value) {
    Last().Default = std::move(value);
    return *this;
  }
  TClassRegistration& Stored(std::function<bool(const T&)> predicate) {
    Last().Stored = [predicate](const TPersistent& o) { return predicate(static_cast<const T&>(o)); };
    return *this;
  }

 private:
  template <typename G, typename S>
  TClassRegistration& Ordinal(std::string name, TTypeKind kind, std::vector<std::string> names, G get, S set) {
    using V = rtti_detail::ValueOf<T, G>;
    TPropInfo& p = Add(std::move(name), kind);
    p.Names = std::move(names);
    auto g = rtti_detail::MakeGetter<T>(get);
    p.GetOrd = [g](const TPersistent& o) { return rtti_detail::ToOrd<V>(g(o)); };
    if (auto s = rtti_detail::MakeSetter<T, V>(set)) {
      p.SetOrd = [s](TPersistent& o, int64_t v) { s(o, rtti_detail::FromOrd<V>(v)); };
    }
    return *this;
  }

  template <typename G>
  static std::function<TObject*(const TPersistent&)> ObjectGetter(G get) {
    return [get](const TPersistent& o) -> TObject* {
      decltype(auto) r = std::invoke(get, static_cast<const T&>(o));
      if constexpr (std::is_pointer_v<std::remove_cvref_t<decltype(r)>>) {
        return const_cast<TObject*>(static_cast<const TObject*>(r));
      } else {
        return const_cast<TObject*>(static_cast<const TObject*>(&r));
      }
    };
  }

  TPropInfo& Add(std::string name, TTypeKind kind) {
    info_->Properties.push_back(TPropInfo{});
    TPropInfo& p = info_->Properties.back();
    p.Name = std::move(name);
    p.Kind = kind;
    return p;
  }
  TPropInfo& Last() { return info_->Properties.back(); }

  TClassInfo* info_;  // the registry's record; lives as long as the process
};

// Registers T under className as a descendant of Parent. A component class with a public
// constructor taking the owner can then be created by name.
template <typename T, typename Parent>
TClassRegistration<T> RegisterClass(std::string className) {
  static_assert(std::is_base_of_v<TPersistent, T>, "only persistent classes are registered");
  std::function<TComponent*(TComponent*)> create;
  if constexpr (std::is_base_of_v<TComponent, T> && std::is_constructible_v<T, TComponent*> &&
                !std::is_abstract_v<T>) {
    create = [](TComponent* owner) -> TComponent* { return new T(owner); };
  }
  TClassInfo& info = rtti_detail::AddClass(
      std::move(className), typeid(T), std::is_same_v<T, Parent> ? nullptr : &typeid(Parent),
      [](const TObject* o) { return dynamic_cast<const T*>(o) != nullptr; }, std::move(create));
  return TClassRegistration<T>(info);
}

// The class registered under a name (ignoring letter case); nullptr when none.
const TClassInfo* GetClass(std::string_view className);
// The same; raises EClassNotFound "Class %s not found".
const TClassInfo* FindClass(std::string_view className);
// The registered record of a C++ type; nullptr when it is not registered.
const TClassInfo* ClassInfoOfType(const std::type_info& type);
// The most derived registered class that the object is an instance of.
const TClassInfo* ClassInfoOf(const TObject* object);

// Every published property of the class, the ancestors' first; a redeclared name keeps its
// place and takes the descendant's record.
std::vector<const TPropInfo*> GetPropList(const TClassInfo* info);
std::vector<const TPropInfo*> GetPropList(const TObject* object);
// A published property by name, ignoring letter case; nullptr when there is none.
const TPropInfo* GetPropInfo(const TClassInfo* info, std::string_view name);
const TPropInfo* GetPropInfo(const TObject* object, std::string_view name);

// Whether a writer stores the property's current value (Stored rule and default).
bool IsStoredProp(const TPersistent* instance, const TPropInfo& prop);

// Enumeration and set names: the name of a value ("" when out of range), the value of a name
// (-1 when unknown, ignoring case), a set as "a,b" and back (EConvertError "Invalid property
// value" for an unknown element name; brackets and blanks around names are allowed).
std::string GetEnumName(const TPropInfo& prop, int64_t value);
int64_t GetEnumValue(const TPropInfo& prop, std::string_view name);
std::string SetToString(const TPropInfo& prop, uint64_t bits, bool brackets = false);
uint64_t StringToSet(const TPropInfo& prop, std::string_view text);

// A property's value as a variant: integers, floats, Booleans and texts as themselves, an
// enumeration or a set by its name text, a variant as it is, a reference by the component's
// name (Null when none); objects are not values (EConvertError).
Variant GetPropValue(const TPersistent* instance, const TPropInfo& prop);
// Stores a value converted to the property's kind; the conversions of Variant apply, and
// enumerations and sets also accept their names. A reference is looked up by name among the
// components of the instance's owner (or its own, or itself). Raises EConvertError "Invalid
// property value" for a value that does not fit, a read-only property or an object.
void SetPropValue(TPersistent* instance, const TPropInfo& prop, const Variant& value);

// A property's value as text for a property store: decimal integers, floats with a '.' and
// up to 17 significant digits, "True"/"False", enumeration and set names, variants by
// VarToStr, references by component name. SetPropText reads the same forms.
std::string GetPropText(const TPersistent* instance, const TPropInfo& prop);
void SetPropText(TPersistent* instance, const TPropInfo& prop, std::string_view text);
