/*
 * Keeps the process-wide registry of class records and reads, writes and tests the published
 * properties they describe. The registry is built on first use with the base classes already in
 * it, and later registrations go through AddClassTo. A caller gets a class record from an object,
 * type or name, picks a TPropInfo by walking the Parent chain, and passes it with the instance to
 * the value functions. These switch on Kind and call the accessor stored in the record.
 * SetPropText parses numbers itself and then hands over to SetPropValue, so type checks and name
 * lookups sit in one place.
 */
#include "platform/classlib/Rtti.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/ClasslibMessages.h"
#include "platform/classlib/Collections.h"
#include "platform/classlib/NumberText.h"
#include "platform/classlib/Streams.h"

namespace {

// The registry. Records are never removed, so pointers to them stay valid.
struct Registry {
  // Guards the list and the two maps. Properties vectors are filled by the registration calls and
  // read by the property lookups without it, so a class must be completely registered before other
  // threads use its properties.
  std::recursive_mutex Lock;
  // Held by pointer so that growth of the vector moves the pointers and not the records, whose
  // addresses are kept in Parent, ByType and InstanceCache.
  std::vector<std::unique_ptr<TClassInfo>> Classes;
  std::unordered_map<std::type_index, TClassInfo*> ByType;
  // The most derived registered class of each dynamic type seen (nullptr: none); cleared
  // whenever a class is added.
  std::unordered_map<std::type_index, const TClassInfo*> InstanceCache;
};

// Takes the registry as a parameter because RegisterBuiltins calls it while the static in
// TheRegistry is still being initialised; going through TheRegistry there would re-enter that
// initialisation. Parent and name are checked before anything is changed, so a refused
// registration leaves the registry as it was.
TClassInfo& AddClassTo(Registry& r, std::string name, const std::type_info& type, const std::type_info* parent,
                       std::function<bool(const TObject*)> isInstance,
                       std::function<TComponent*(TComponent*)> create) {
  std::lock_guard<std::recursive_mutex> guard(r.Lock);
  const TClassInfo* parentInfo = nullptr;
  if (parent != nullptr) {
    auto it = r.ByType.find(std::type_index(*parent));
    // An unregistered parent has no class name yet, so the message carries the compiler's own name
    // for the type.
    if (it == r.ByType.end()) throw EClassNotFound(FormatText(SClassNotFound, {parent->name()}));
    parentInfo = it->second;
  }
  for (const auto& c : r.Classes) {
    // A type may be registered again under its own name, but two types may not differ by letter
    // case alone, since GetClass ignores case and would find just the first.
    if (c->Type != std::type_index(type) && AnsiSameText(c->ClassName, name)) {
      throw EFilerError(FormatText(SClassNameTaken, {name}));
    }
  }
  TClassInfo* info = nullptr;
  if (auto it = r.ByType.find(std::type_index(type)); it != r.ByType.end()) {
    info = it->second;
  } else {
    r.Classes.push_back(std::make_unique<TClassInfo>());
    info = r.Classes.back().get();
    r.ByType.emplace(std::type_index(type), info);
  }
  info->ClassName = std::move(name);
  info->Parent = parentInfo;
  info->Type = std::type_index(type);
  info->IsInstance = std::move(isInstance);
  info->CreateComponent = std::move(create);
  // The record itself is reused, so class pointers held elsewhere stay good. Pointers to its old
  // TPropInfo entries do not survive this call and must be fetched again.
  info->Properties.clear();
  // The new class may be a closer match for a type already cached, or the first match for one
  // cached as nullptr.
  r.InstanceCache.clear();
  return *info;
}

void RegisterBuiltins(Registry& r) {
  // Naming a type as its own parent marks a root, which gets a null Parent. The template arguments
  // cannot be deduced from the name, hence the explicit operator() calls below. Parents must come
  // before their descendants here too.
  auto add = [&r]<typename T, typename Parent>(std::string name) {
    std::function<TComponent*(TComponent*)> create;
    if constexpr (std::is_same_v<T, TComponent>) create = [](TComponent* owner) { return new TComponent(owner); };
    TClassInfo& info = AddClassTo(r, std::move(name), typeid(T), std::is_same_v<T, Parent> ? nullptr : &typeid(Parent),
                                  [](const TObject* o) { return dynamic_cast<const T*>(o) != nullptr; },
                                  std::move(create));
    return TClassRegistration<T>(info);
  };
  add.operator()<TPersistent, TPersistent>("TPersistent");
  add.operator()<TComponent, TPersistent>("TComponent")
      .Int64("Tag", &TComponent::Tag, &TComponent::Tag)
      .Default(int64_t{0});
  add.operator()<TCollectionItem, TPersistent>("TCollectionItem");
  add.operator()<TCollection, TPersistent>("TCollection");
  add.operator()<TOwnedCollection, TCollection>("TOwnedCollection");
}

Registry& TheRegistry() {
  static Registry* registry = [] {
    auto* r = new Registry;  // lives to the end of the process: records are handed out
    RegisterBuiltins(*r);
    return r;
  }();
  return *registry;
}

[[noreturn]] void InvalidValue() { throw EConvertError(SInvalidPropertyValue); }

// Counts the class itself: nullptr gives 0, TPersistent 1, TCollection 2 and TOwnedCollection 3.
int Depth(const TClassInfo* info) {
  int depth = 0;
  for (; info != nullptr; info = info->Parent) ++depth;
  return depth;
}

// The reference's component name, "" for none.
std::string ReferenceName(const TObject* object) {
  const auto* component = dynamic_cast<const TComponent*>(object);
  return component == nullptr ? std::string() : component->Name();
}

// A component named `name` where a reference of `instance` may point: the components of
// its owner (or, for a component without one, its own), the owner itself, the instance.
TComponent* FindReference(const TPersistent* instance, std::string_view name) {
  // An object that is not a component, such as a collection, leads through GetOwner to the
  // component that holds it. The first component met decides the result; the search does not go on
  // to owners further up.
  for (const TPersistent* p = instance; p != nullptr; p = p->GetOwner()) {
    const auto* c = dynamic_cast<const TComponent*>(p);
    if (c == nullptr) continue;
    const TComponent* root = c->Owner() != nullptr ? c->Owner() : c;
    if (AnsiSameText(root->Name(), name)) return const_cast<TComponent*>(root);
    if (TComponent* found = root->FindComponent(name)) return found;
    return nullptr;
  }
  return nullptr;
}

TFormatSettings PointSettings() {
  TFormatSettings fs = JapaneseFormatSettings();
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  return fs;
}

// 15 digits keep simple values short: 0.1 stays "0.1", where 17 digits would give
// 0.10000000000000001. The sum 0.1 + 0.2 reads back as a different double from 15 or 16 digits and
// needs 17, which are enough for any finite double.
std::string FloatText(double value) {
  // NaN is unequal even to itself, so the read-back test below could not succeed for it.
  if (std::isnan(value) || std::isinf(value)) return FloatToStr(value);
  static const TFormatSettings fs = PointSettings();
  // Shortest text that reads back to the same double.
  for (int precision = 15; precision <= 17; ++precision) {
    std::string text = FloatToStrF(value, ffGeneral, precision, 0, fs);
    double back = 0;
    if (TryStrToFloat(text, back, fs) && back == value) return text;
  }
  return FloatToStrF(value, ffGeneral, 17, 0, fs);
}

}  // namespace

namespace rtti_detail {

TClassInfo& AddClass(std::string name, const std::type_info& type, const std::type_info* parent,
                     std::function<bool(const TObject*)> isInstance,
                     std::function<TComponent*(TComponent*)> create) {
  return AddClassTo(TheRegistry(), std::move(name), type, parent, std::move(isInstance), std::move(create));
}

}  // namespace rtti_detail

// Compares records by address, which works because a type has one record. A class inherits from
// itself, and nullptr as other gives false.
bool TClassInfo::InheritsFrom(const TClassInfo* other) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->Parent) {
    if (c == other) return true;
  }
  return false;
}

const TClassInfo* GetClass(std::string_view className) {
  Registry& r = TheRegistry();
  std::lock_guard<std::recursive_mutex> guard(r.Lock);
  for (const auto& c : r.Classes) {
    if (AnsiSameText(c->ClassName, className)) return c.get();
  }
  return nullptr;
}

const TClassInfo* FindClass(std::string_view className) {
  const TClassInfo* info = GetClass(className);
  if (info == nullptr) throw EClassNotFound(FormatText(SClassNotFound, {className}));
  return info;
}

// Matches the exact type only; an unregistered descendant gives nullptr here, while ClassInfoOf
// finds its nearest registered ancestor.
const TClassInfo* ClassInfoOfType(const std::type_info& type) {
  Registry& r = TheRegistry();
  std::lock_guard<std::recursive_mutex> guard(r.Lock);
  auto it = r.ByType.find(std::type_index(type));
  return it == r.ByType.end() ? nullptr : it->second;
}

const TClassInfo* ClassInfoOf(const TObject* object) {
  if (object == nullptr) return nullptr;
  Registry& r = TheRegistry();
  std::lock_guard<std::recursive_mutex> guard(r.Lock);
  const std::type_index type(typeid(*object));
  if (auto it = r.ByType.find(type); it != r.ByType.end()) return it->second;
  // A cached nullptr is an answer as well, and saves scanning again for a type with no registered
  // ancestor.
  if (auto it = r.InstanceCache.find(type); it != r.InstanceCache.end()) return it->second;
  const TClassInfo* best = nullptr;
  int bestDepth = 0;
  for (const auto& c : r.Classes) {
    if (!c->IsInstance(object)) continue;
    const int depth = Depth(c.get());
    // An unregistered descendant of TOwnedCollection passes the instance test of TPersistent,
    // TCollection and TOwnedCollection; depth 3 wins over 2 and 1, whatever the order of
    // registration.
    if (depth > bestDepth) {
      best = c.get();
      bestDepth = depth;
    }
  }
  r.InstanceCache.emplace(type, best);
  return best;
}

// The chain is collected from the class upwards and then walked backwards to put ancestors first.
// With A and B in the parent and B and C in the class, the result is A, the class's B, C. The
// pointers lead into the Properties vectors, so they last until one of those classes is registered
// again. A null class gives an empty list.
std::vector<const TPropInfo*> GetPropList(const TClassInfo* info) {
  std::vector<const TClassInfo*> chain;
  for (const TClassInfo* c = info; c != nullptr; c = c->Parent) chain.push_back(c);
  std::vector<const TPropInfo*> list;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const TPropInfo& p : (*it)->Properties) {
      bool replaced = false;
      for (const TPropInfo*& existing : list) {
        if (AnsiSameText(existing->Name, p.Name)) {
          existing = &p;
          replaced = true;
          break;
        }
      }
      if (!replaced) list.push_back(&p);
    }
  }
  return list;
}

std::vector<const TPropInfo*> GetPropList(const TObject* object) { return GetPropList(ClassInfoOf(object)); }

// Starts at the class itself, so a redeclared property is found before the ancestor's.
const TPropInfo* GetPropInfo(const TClassInfo* info, std::string_view name) {
  for (const TClassInfo* c = info; c != nullptr; c = c->Parent) {
    for (const TPropInfo& p : c->Properties) {
      if (AnsiSameText(p.Name, name)) return &p;
    }
  }
  return nullptr;
}

const TPropInfo* GetPropInfo(const TObject* object, std::string_view name) {
  return GetPropInfo(ClassInfoOf(object), name);
}

bool IsStoredProp(const TPersistent* instance, const TPropInfo& prop) {
  // The Stored rule can only veto: when it answers true, the comparison with the default still
  // decides.
  if (prop.Stored && !prop.Stored(*instance)) return false;
  switch (prop.Kind) {
    case tkBoolean:
      return !prop.Default || prop.Default->AsBoolean() != (prop.GetOrd(*instance) != 0);
    case tkInteger: case tkInt64: case tkEnumeration: case tkSet:
      // The default of an enumeration or set is compared as a number, so it is registered as an
      // ordinal or as bits: elements 0 and 2 of a set make 5.
      return !prop.Default || prop.Default->AsInt64() != prop.GetOrd(*instance);
    case tkFloat:
      return prop.GetFloat(*instance) != (prop.Default ? prop.Default->AsFloat() : 0.0);
    case tkString:
      return prop.GetStr(*instance) != (prop.Default ? prop.Default->AsString() : std::string());
    case tkVariant: {
      const Variant value = prop.GetVar(*instance);
      const Variant def = prop.Default ? *prop.Default : Variant();
      // The type is part of the value: an integer 0 against a floating-point default of 0 is
      // stored, so that the type is not lost.
      if (value.VType() != def.VType()) return true;
      if (value.IsArray()) return true;
      try {
        return !(value == def);
      } catch (const EVariantError&) {
        // Values that cannot be compared count as different, so they are written rather than
        // dropped.
        return true;
      }
    }
    case tkClass:
      return prop.GetObj(*instance) != nullptr;
    case tkReference:
      return prop.GetObj(*instance) != nullptr;
    default:
      return false;
  }
}

std::string GetEnumName(const TPropInfo& prop, int64_t value) {
  if (value < 0 || static_cast<uint64_t>(value) >= prop.Names.size()) return {};
  return prop.Names[static_cast<size_t>(value)];
}

int64_t GetEnumValue(const TPropInfo& prop, std::string_view name) {
  for (size_t i = 0; i < prop.Names.size(); ++i) {
    if (AnsiSameText(prop.Names[i], name)) return static_cast<int64_t>(i);
  }
  return -1;
}

std::string SetToString(const TPropInfo& prop, uint64_t bits, bool brackets) {
  std::string out;
  // Bits without a name are left out of the text. The limit of 64 keeps the shift below the width
  // of the type.
  for (size_t i = 0; i < prop.Names.size() && i < 64; ++i) {
    if ((bits >> i) & 1) {
      if (!out.empty()) out += ',';
      out += prop.Names[i];
    }
  }
  return brackets ? "[" + out + "]" : out;
}

uint64_t StringToSet(const TPropInfo& prop, std::string_view text) {
  std::string s = Trim(text);
  if (!s.empty() && s.front() == '[') {
    // Also rejects a lone "[", which guarantees at least two characters for the substr below.
    if (s.back() != ']') InvalidValue();
    s = Trim(std::string_view(s).substr(1, s.size() - 2));
  }
  uint64_t bits = 0;
  size_t start = 0;
  // For "a,c" with names a, b, c the rounds add bits 1 and 4, giving 5; start then becomes 4, past
  // the length 3, and the loop ends. With "a," start equals the length, so the empty name after
  // the comma is looked up too and not ignored. Empty text or "[]" gives the empty set, and a
  // repeated name changes nothing.
  while (start <= s.size() && !s.empty()) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    const std::string name = Trim(std::string_view(s).substr(start, comma - start));
    const int64_t value = GetEnumValue(prop, name);
    if (value < 0 || value >= 64) InvalidValue();
    bits |= uint64_t{1} << value;
    start = comma + 1;
  }
  return bits;
}

Variant GetPropValue(const TPersistent* instance, const TPropInfo& prop) {
  switch (prop.Kind) {
    case tkInteger: return Variant(static_cast<int>(prop.GetOrd(*instance)));
    case tkInt64: return Variant(prop.GetOrd(*instance));
    case tkBoolean: return Variant(prop.GetOrd(*instance) != 0);
    case tkEnumeration: return Variant(GetEnumName(prop, prop.GetOrd(*instance)));
    case tkSet: return Variant(SetToString(prop, static_cast<uint64_t>(prop.GetOrd(*instance))));
    case tkFloat: return Variant(prop.GetFloat(*instance));
    case tkString: return Variant(prop.GetStr(*instance));
    case tkVariant: return prop.GetVar(*instance);
    case tkReference: {
      const TObject* object = prop.GetObj(*instance);
      // Null means no reference, while a component without a name gives "". SetPropValue clears
      // the reference for either.
      return object == nullptr ? Null() : Variant(ReferenceName(object));
    }
    default: InvalidValue();
  }
}

void SetPropValue(TPersistent* instance, const TPropInfo& prop, const Variant& value) {
  if (!prop.IsWritable()) throw EConvertError(SPropertyReadOnly);
  // Failed Variant conversions leave as the same EConvertError as other unfit values; exceptions
  // of other kinds from a setter pass through unchanged.
  try {
    switch (prop.Kind) {
      case tkInteger:
        prop.SetOrd(*instance, VarAsType(value, varInteger).AsInt64());
        return;
      case tkInt64:
        prop.SetOrd(*instance, value.AsInt64());
        return;
      case tkBoolean:
        prop.SetOrd(*instance, value.AsBoolean() ? 1 : 0);
        return;
      case tkEnumeration: {
        // Text is always taken as a name, so "2" does not select ordinal 2 unless a value is
        // called that. An unknown name gives -1 and fails the range test below.
        int64_t ordinal = VarIsStr(value) ? GetEnumValue(prop, value.AsString()) : value.AsInt64();
        if (ordinal < 0 || static_cast<uint64_t>(ordinal) >= prop.Names.size()) InvalidValue();
        prop.SetOrd(*instance, ordinal);
        return;
      }
      case tkSet: {
        uint64_t bits = VarIsStr(value) ? StringToSet(prop, value.AsString()) : static_cast<uint64_t>(value.AsInt64());
        // Three names allow bits up to 7, so 8 is refused. 64 names need their own case because a
        // shift by 64 is undefined.
        const uint64_t allowed = prop.Names.size() >= 64 ? ~uint64_t{0} : (uint64_t{1} << prop.Names.size()) - 1;
        if ((bits & ~allowed) != 0) InvalidValue();
        prop.SetOrd(*instance, static_cast<int64_t>(bits));
        return;
      }
      case tkFloat:
        prop.SetFloat(*instance, value.AsFloat());
        return;
      case tkString:
        prop.SetStr(*instance, VarToStr(value));
        return;
      case tkVariant:
        prop.SetVar(*instance, value);
        return;
      case tkReference: {
        if (VarIsNullOrEmpty(value) || VarToStr(value).empty()) {
          prop.SetObj(*instance, nullptr);
          return;
        }
        TComponent* target = FindReference(instance, VarToStr(value));
        // An unknown name raises and keeps the present reference; only Null, Empty or "" clears
        // it.
        if (target == nullptr) InvalidValue();
        prop.SetObj(*instance, target);
        return;
      }
      default:
        InvalidValue();
    }
  } catch (const EVariantError&) {
    InvalidValue();
  }
}

std::string GetPropText(const TPersistent* instance, const TPropInfo& prop) {
  switch (prop.Kind) {
    // Bypasses the Variant so that the text has a '.' and reads back to the same double.
    case tkFloat: return FloatText(prop.GetFloat(*instance));
    case tkVariant: return VarToStr(prop.GetVar(*instance));
    case tkReference: return ReferenceName(prop.GetObj(*instance));
    default: return VarToStr(GetPropValue(instance, prop));
  }
}

void SetPropText(TPersistent* instance, const TPropInfo& prop, std::string_view text) {
  switch (prop.Kind) {
    case tkInteger: case tkInt64: {
      int64_t value = 0;
      if (!TryStrToInt64(text, value)) InvalidValue();
      // Passed on as 64 bits; for tkInteger, SetPropValue does the conversion to 32 bits.
      SetPropValue(instance, prop, Variant(value));
      return;
    }
    case tkFloat: {
      // The same separators as FloatText writes, so stored text does not depend on the format
      // settings in force.
      static const TFormatSettings fs = PointSettings();
      double value = 0;
      if (!TryStrToFloat(text, value, fs)) InvalidValue();
      SetPropValue(instance, prop, Variant(value));
      return;
    }
    default:
      // Names, Booleans and references are resolved from the text by SetPropValue; a tkVariant
      // property receives the text itself, whatever type it held before.
      SetPropValue(instance, prop, Variant(text));
  }
}
