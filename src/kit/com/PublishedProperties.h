// Published properties: what the class library's run-time type information tells about a class,
// for the code that reads and writes objects by property name (the object property conversion).
// C++ has no such information, so each class declares its published properties in one block
// beside its definition:
//
//   class TItem : public kit::TObject {
//    public:
//     TItem() { Kind = 16; }                               // the class's own constructor
//     explicit TItem(kit::TRootConstruct r) : TObject(r) {}  // zero values, nothing else
//     int32_t Kind = 0;
//     std::string Text;
//     std::unique_ptr<kit::TList> Items;  // owned: the setter frees the list it replaces
//     TItem* Peer = nullptr;              // a reference: never freed through the property
//   };
//   QV_PUBLISHED(TItem, kit::TObject, QV_PROPERTY(Kind), QV_PROPERTY(Text), QV_PROPERTY(Items),
//                QV_PROPERTY(Peer))
//
// QV_PUBLISHED goes in the class's own namespace. Kinds and type names follow from the member
// types (int32_t Integer, bool Boolean, char Char, double Double, std::string String, Variant,
// pointers and owning pointers to published classes by their class name, IDispatch references);
// QV_PROPERTY_AS names them explicitly and QV_ACCESSORS publishes a getter/setter pair.
// Object references travel as integers (the object's address), as the original's ordinal values.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kit/com/Variant.h"
#include "kit/sys/Classes.h"

namespace kit {

// The class library's type kinds, by ordinal.
enum TTypeKind : uint8_t {
  tkUnknown = 0,
  tkInteger = 1,
  tkChar = 2,
  tkEnumeration = 3,
  tkFloat = 4,
  tkString = 5,
  tkSet = 6,
  tkClass = 7,
  tkMethod = 8,
  tkWChar = 9,
  tkLString = 10,
  tkWString = 11,
  tkVariant = 12,
  tkInterface = 15,
};

// Selects the root constructor: an object with every member at its zero value and none of its
// class's own constructor work done.
struct TRootConstruct {
  explicit TRootConstruct() = default;
};
inline constexpr TRootConstruct RootConstruct{};

// The root of the classes that publish properties.
class TObject {
 public:
  TObject() = default;
  explicit TObject(TRootConstruct) {}
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// The class library's plain list of object references. A list that owns its objects frees them
// with itself; one that does not only refers to them.
class TList : public TObject {
 public:
  TList() = default;
  explicit TList(TRootConstruct r) : TObject(r) {}
  explicit TList(bool owns_objects) : OwnsObjects(owns_objects) {}
  ~TList() override { Clear(); }

  int Count() const { return static_cast<int>(Items.size()); }
  int Add(TObject* item) {
    Items.push_back(item);
    return Count() - 1;
  }
  TObject* operator[](int index) const { return Items.at(static_cast<size_t>(index)); }
  // Frees the objects when the list owns them.
  void Clear();

  std::vector<TObject*> Items;
  bool OwnsObjects = false;
};

// The class library's string list as an object a property can hold.
class TStringList : public TObject, public StringList {
 public:
  TStringList() = default;
  explicit TStringList(TRootConstruct r) : TObject(r) {}
};

struct TClassInfo;

struct TPublishedProperty {
  std::string Name;  // as declared
  TTypeKind Kind = tkUnknown;
  std::string TypeName;  // the property type's name as declared: "Integer", "TList", ...
  // Both raise when the object is not of the property's class. A class-kind setter given the
  // address of an object takes it over when `Adopts` is set, and only refers to it otherwise.
  std::function<Variant(const TObject&)> Get;
  std::function<void(TObject&, const Variant&)> Set;  // empty for a read-only property
  bool Adopts = false;
  // A class-kind member's object itself, for code that must not carry it as a number; empty
  // for the other kinds. SetObject raises as Set does; an adopting property then owns it.
  std::function<TObject*(const TObject&)> GetObject;
  std::function<void(TObject&, TObject*)> SetObject;
};

// A class reference: the published view of one class.
struct TClassInfo {
  std::string ClassName;
  const TClassInfo* Parent = nullptr;
  std::vector<TPublishedProperty> Properties;  // the class's own, in declaration order
  std::function<TObject*()> Create;            // the class's plain constructor
  std::function<TObject*()> NewInstance;       // the root constructor only
  std::function<void(TObject&)> Initialize;    // empty when the class publishes none

  // Inherited properties first, then the class's own.
  std::vector<const TPublishedProperty*> AllProperties() const;
  bool InheritsFrom(const TClassInfo& other) const;
};

const TClassInfo& ObjectClassInfo();
const TClassInfo& ListClassInfo();
const TClassInfo& StringListClassInfo();
// Exact types only, so that a class that forgot its QV_PUBLISHED block does not compile instead
// of passing for its base.
template <std::same_as<TObject> T>
const TClassInfo& QvPublishedClass(const T*) {
  return ObjectClassInfo();
}
template <std::same_as<TList> T>
const TClassInfo& QvPublishedClass(const T*) {
  return ListClassInfo();
}
template <std::same_as<TStringList> T>
const TClassInfo& QvPublishedClass(const T*) {
  return StringListClassInfo();
}

// The published view of T: ClassInfoOf<TList>(), ClassInfoOf<TItem>().
template <typename T>
const TClassInfo& ClassInfoOf() {
  return QvPublishedClass(static_cast<const T*>(nullptr));
}

namespace published {

// An object reference as the integer that stands for it, and back.
inline Variant FromObject(const void* object) {
  return Variant(static_cast<int64_t>(reinterpret_cast<intptr_t>(object)));
}
inline TObject* ToObject(const Variant& value) {
  return reinterpret_cast<TObject*>(static_cast<intptr_t>(value.ToInt64()));
}

template <typename T>
struct PointerTraits {
  static constexpr bool kIsObject = false;
};
template <typename T>
struct PointerTraits<T*> {
  static constexpr bool kIsObject = std::is_base_of_v<TObject, T>;
  static constexpr bool kAdopts = false;
  using Class = T;
};
template <typename T>
struct PointerTraits<std::unique_ptr<T>> {
  static constexpr bool kIsObject = std::is_base_of_v<TObject, T>;
  static constexpr bool kAdopts = true;
  using Class = T;
};

template <typename V>
TTypeKind KindOf() {
  if constexpr (std::is_same_v<V, bool> || std::is_enum_v<V>)
    return tkEnumeration;
  else if constexpr (std::is_same_v<V, char>)
    return tkChar;
  else if constexpr (std::is_same_v<V, int32_t>)
    return tkInteger;
  else if constexpr (std::is_same_v<V, double>)
    return tkFloat;
  else if constexpr (std::is_same_v<V, std::string>)
    return tkLString;
  else if constexpr (std::is_same_v<V, Variant>)
    return tkVariant;
  else if constexpr (std::is_same_v<V, std::shared_ptr<IDispatch>>)
    return tkInterface;
  else if constexpr (PointerTraits<V>::kIsObject)
    return tkClass;
  else
    static_assert(sizeof(V) == 0, "a published member's type must have a type kind");
}

template <typename V>
std::string TypeNameOf() {
  if constexpr (std::is_same_v<V, bool>)
    return "Boolean";
  else if constexpr (std::is_same_v<V, char>)
    return "Char";
  else if constexpr (std::is_same_v<V, int32_t>)
    return "Integer";
  else if constexpr (std::is_same_v<V, double>)
    return "Double";
  else if constexpr (std::is_same_v<V, std::string>)
    return "String";
  else if constexpr (std::is_same_v<V, Variant>)
    return "Variant";
  else if constexpr (std::is_same_v<V, std::shared_ptr<IDispatch>>)
    return "IDispatch";
  else if constexpr (PointerTraits<V>::kIsObject)
    return ClassInfoOf<typename PointerTraits<V>::Class>().ClassName;
  else
    return {};
}

template <typename V>
Variant ToVariant(const V& v) {
  if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, int32_t> ||
                std::is_same_v<V, double> || std::is_same_v<V, std::string> ||
                std::is_same_v<V, Variant>)
    return Variant(v);
  else if constexpr (std::is_enum_v<V>)
    return Variant(static_cast<int32_t>(v));
  else if constexpr (std::is_same_v<V, char>)
    return Variant(std::string(1, v));
  else if constexpr (std::is_same_v<V, std::shared_ptr<IDispatch>>)
    return Variant::FromDispatch(v);
  else if constexpr (std::is_pointer_v<V>)
    return FromObject(v);
  else
    return FromObject(v.get());
}

// Raises EInvalidCast when the object given is not of class T.
template <typename T>
T& Cast(TObject& object) {
  T* typed = dynamic_cast<T*>(&object);
  if (typed == nullptr) throw EInvalidCast("Invalid class typecast");
  return *typed;
}
template <typename T>
const T& Cast(const TObject& object) {
  return Cast<T>(const_cast<TObject&>(object));
}

template <typename V>
void FromVariant(V& target, const Variant& value) {
  if constexpr (std::is_same_v<V, bool>)
    target = value.ToBool();
  else if constexpr (std::is_enum_v<V>)
    target = static_cast<V>(value.ToInt32());
  else if constexpr (std::is_same_v<V, int32_t>)
    target = value.ToInt32();
  else if constexpr (std::is_same_v<V, double>)
    target = value.ToDouble();
  else if constexpr (std::is_same_v<V, std::string>)
    target = value.ToString();
  else if constexpr (std::is_same_v<V, Variant>)
    target = value;
  else if constexpr (std::is_same_v<V, char>) {
    // An empty text leaves the character as it is.
    const std::string text = value.ToString();
    if (!text.empty()) target = text[0];
  } else if constexpr (std::is_same_v<V, std::shared_ptr<IDispatch>>)
    target = value.AsDispatch();
  else {
    using Class = typename PointerTraits<V>::Class;
    TObject* object = ToObject(value);
    Class* typed = object == nullptr ? nullptr : &Cast<Class>(*object);
    if constexpr (std::is_pointer_v<V>)
      target = typed;
    else
      target.reset(typed);
  }
}

template <typename C, typename V>
TPublishedProperty Field(V C::*member, std::string name, TTypeKind kind, std::string type_name) {
  TPublishedProperty p;
  p.Name = std::move(name);
  p.Kind = kind;
  p.TypeName = std::move(type_name);
  p.Get = [member](const TObject& o) { return ToVariant(Cast<C>(o).*member); };
  p.Set = [member](TObject& o, const Variant& v) { FromVariant(Cast<C>(o).*member, v); };
  if constexpr (PointerTraits<V>::kIsObject) {
    p.Adopts = PointerTraits<V>::kAdopts;
    p.GetObject = [member](const TObject& o) -> TObject* {
      if constexpr (std::is_pointer_v<V>)
        return Cast<C>(o).*member;
      else
        return (Cast<C>(o).*member).get();
    };
    p.SetObject = [member](TObject& o, TObject* object) {
      using Class = typename PointerTraits<V>::Class;
      C& owner = Cast<C>(o);
      Class* typed = object == nullptr ? nullptr : &Cast<Class>(*object);
      if constexpr (std::is_pointer_v<V>)
        owner.*member = typed;
      else
        (owner.*member).reset(typed);
    };
  }
  return p;
}

template <typename C, typename V>
TPublishedProperty Field(V C::*member, std::string name) {
  return Field(member, std::move(name), KindOf<V>(), TypeNameOf<V>());
}

// A property read and written through the class's own methods.
template <typename C, typename G, typename S>
TPublishedProperty Accessors(std::string name, TTypeKind kind, std::string type_name, G get,
                             S set) {
  TPublishedProperty p;
  p.Name = std::move(name);
  p.Kind = kind;
  p.TypeName = std::move(type_name);
  p.Get = [get](const TObject& o) { return ToVariant((Cast<C>(o).*get)()); };
  p.Set = [set](TObject& o, const Variant& v) {
    std::remove_cvref_t<decltype((std::declval<C&>().*get)())> value{};
    FromVariant(value, v);
    (Cast<C>(o).*set)(std::move(value));
  };
  return p;
}

template <typename C>
TClassInfo MakeClassInfo(std::string name, const TClassInfo* parent,
                         std::vector<TPublishedProperty> properties) {
  static_assert(std::is_constructible_v<C, TRootConstruct>,
                "a published class needs a root constructor: explicit C(kit::TRootConstruct)");
  TClassInfo info;
  info.ClassName = std::move(name);
  info.Parent = parent;
  info.Properties = std::move(properties);
  if constexpr (std::is_default_constructible_v<C>)
    info.Create = [] { return static_cast<TObject*>(new C()); };
  info.NewInstance = [] { return static_cast<TObject*>(new C(RootConstruct)); };
  if constexpr (requires(C & c) { c.Initialize(); })
    info.Initialize = [](TObject& o) { Cast<C>(o).Initialize(); };
  return info;
}

}  // namespace published
}  // namespace kit

// The published properties of `Class`, derived from `Parent` (a published class or kit::TObject).
#define QV_PUBLISHED(Class, Parent, ...)                                          \
  inline const ::kit::TClassInfo& QvPublishedClass(const Class*) {                \
    using QvSelf [[maybe_unused]] = Class;                                        \
    static const ::kit::TClassInfo info = ::kit::published::MakeClassInfo<Class>( \
        #Class, &::kit::ClassInfoOf<Parent>(),                                    \
        std::vector<::kit::TPublishedProperty>{__VA_ARGS__});                     \
    return info;                                                                  \
  }

// A data member published under its own name, kind and type name from its type.
#define QV_PROPERTY(Member) ::kit::published::Field(&QvSelf::Member, #Member)
// A data member with its kind and type name given: QV_PROPERTY_AS(Message, kit::tkWString,
// "WideString").
#define QV_PROPERTY_AS(Member, Kind, TypeName) \
  ::kit::published::Field(&QvSelf::Member, #Member, Kind, TypeName)
// A property read by `Getter` and written by `Setter`, methods of the class.
#define QV_ACCESSORS(Name, Kind, TypeName, Getter, Setter) \
  ::kit::published::Accessors<QvSelf>(#Name, Kind, TypeName, &QvSelf::Getter, &QvSelf::Setter)
