// Objects to variant arrays and back, driven by the classes' published properties.
//
// A description (TConvertInfo) names a class, the properties to carry and the column of each.
// Writing puts object r in row r of a two-dimension array (column first); a child description
// carries a property holding a plain list of further objects (kind 2: a nested array in the
// property's cell) or one further object (kind 1: further columns of the same row). Reading
// builds new objects from such an array.
//
// Lifetimes: a description tree belongs to its root, which frees the children. The objects given
// to SetObjects stay the caller's. GetObjects returns a list the caller owns together with every
// object read: the list frees its objects; nested lists and objects go to the properties that
// own them (std::unique_ptr members), and whatever a property only refers to (a raw pointer
// member, such as the objects that rows share through a keyed child) is kept by the returned list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/com/PublishedProperties.h"
#include "kit/com/Variant.h"
#include "kit/sys/Classes.h"

namespace qv {

// What went wrong with a property or a description, in words; nothing when What is empty. The
// operations that answer with a flag (true: failed) give Failed().
struct TConvertFailure {
  std::string What;
  bool Failed() const { return !What.empty(); }
};

class TProperty {
 public:
  std::string Name;  // upper-cased
  uint8_t Kind = kit::tkUnknown;
  std::string TypeName;  // upper-cased: "TLIST", "TSTRINGLIST", "INTEGER", ...
  const kit::TPublishedProperty* PropInfo = nullptr;
};

// The property table of one class, in the order added.
class TPropertyListQv {
 public:
  void AddProp(const std::string& name, uint8_t kind, const kit::TPublishedProperty* entry,
               const std::string& type_name);
  // Case-insensitive; nullptr when the class does not publish the name.
  const TProperty* FindProp(std::string_view name) const;
  int Count() const { return static_cast<int>(items_.size()); }
  const TProperty& operator[](int index) const { return items_.at(static_cast<size_t>(index)); }

 private:
  std::vector<TProperty> items_;
};

// Reads and writes a property of an instance by name. None of these raise; a failure leaves the
// value or the property as it was. GetValue and SetValue return true when they failed.
class TObjectController {
 public:
  explicit TObjectController(const kit::TClassInfo& cls);

  bool GetValue(const kit::TObject* instance, std::string_view name, kit::Variant& value) const {
    return Read(instance, name, value).Failed();
  }
  bool SetValue(kit::TObject* instance, std::string_view name, const kit::Variant& value) const {
    return Write(instance, name, value).Failed();
  }
  // As GetValue and SetValue, saying what failed. A name the class does not publish, or of a
  // kind not carried, is no failure: nothing is read or written.
  TConvertFailure Read(const kit::TObject* instance, std::string_view name,
                       kit::Variant& value) const;
  TConvertFailure Write(kit::TObject* instance, std::string_view name,
                        const kit::Variant& value) const;
  // A class-type property's object itself (nullptr for none). After a successful WriteObject a
  // property that adopts (PropAdopts) owns `object`.
  TConvertFailure ReadObject(const kit::TObject* instance, std::string_view name,
                             kit::TObject*& object) const;
  TConvertFailure WriteObject(kit::TObject* instance, std::string_view name,
                              kit::TObject* object) const;
  // 0 when the class does not publish the name.
  uint8_t PropKind(std::string_view name) const;
  // Upper-cased; empty when unknown.
  std::string PropTypeName(std::string_view name) const;
  // Whether a class-type property takes over the object it is given.
  bool PropAdopts(std::string_view name) const;
  const TPropertyListQv& Properties() const { return props_; }

 private:
  std::vector<const kit::TPublishedProperty*> infos_;
  TPropertyListQv props_;
};

// Holder of a variant array whose elements are variants.
class TVarArray {
 public:
  // Low/high pairs, one per dimension; Empty unless every high is at least its low.
  explicit TVarArray(const std::vector<int32_t>& bounds);
  explicit TVarArray(const kit::Variant& value);
  // Null for an empty list, else an array 0 .. count - 1 of its strings.
  explicit TVarArray(const kit::StringList& list);

  // nullptr unless Value is an array; its elements as text in index order.
  std::unique_ptr<kit::TStringList> ToStringList() const;
  // 0 when Value is no array, has fewer dimensions, or the call fails.
  int32_t HighBound(int dim) const;
  int32_t LowBound(int dim) const;
  // Empty unless Value is an array.
  kit::Variant GetCell(int32_t column, int32_t row) const;
  void PutCell(int32_t column, int32_t row, const kit::Variant& value);

  kit::Variant Value;
};

class TConvertInfo;

// An object read from a row: the caller's (Owned), or one a keyed description keeps and rows
// share (Shared); both empty when the row gives none.
struct TReadObject {
  std::unique_ptr<kit::TObject> Owned;
  kit::TObject* Shared = nullptr;
  kit::TObject* Get() const { return Owned ? Owned.get() : Shared; }
};

class TAbstractConvertInfo {
 public:
  TAbstractConvertInfo(const TAbstractConvertInfo&) = delete;
  TAbstractConvertInfo& operator=(const TAbstractConvertInfo&) = delete;
  virtual ~TAbstractConvertInfo();

  virtual TReadObject ReadObject(int32_t row) = 0;
  // Creates `object` (root constructor, then its Initialize) when it is nil and the value is not
  // Empty; returns true when it failed.
  bool SetProperty(std::unique_ptr<kit::TObject>& object, const std::string& name,
                   const kit::Variant& value) {
    return AssignProperty(object, name, value).Failed();
  }
  // As SetProperty, saying what failed.
  virtual TConvertFailure AssignProperty(std::unique_ptr<kit::TObject>& object,
                                         const std::string& name, const kit::Variant& value);
  virtual kit::Variant GetVariant() = 0;

  // The position of the upper-cased name in Names, or -1.
  int IndexOfName(std::string_view name) const;
  int32_t MaxColumn() const;
  // Data := a holder of a copy of the value.
  void SetData(const kit::Variant& value);

  const kit::TClassInfo* ItemClass = nullptr;
  std::vector<std::string> Names;
  std::vector<std::string> Columns;  // decimal text, one per name
  // nullptr until the first child is added.
  std::unique_ptr<std::vector<std::unique_ptr<TConvertInfo>>> Children;
  std::string PropertyName;
  uint8_t ChildKind = 0;
  std::unique_ptr<TVarArray> Data;
  std::unique_ptr<TObjectController> Controller;
  std::string KeyProperty;

 protected:
  TAbstractConvertInfo(const kit::TClassInfo& cls, const std::vector<std::string>& names,
                       const std::vector<int32_t>& columns, std::string_view key);
  int32_t ColumnOf(size_t name_index) const;
  // `object` := a new item: root constructor, then its Initialize.
  TConvertFailure NewItem(std::unique_ptr<kit::TObject>& object) const;
};

// The list GetObjects returns: it frees the objects in it and those it keeps.
class TConvertedObjects : public kit::TList {
 public:
  TConvertedObjects() : kit::TList(true) {}
  std::vector<std::unique_ptr<kit::TObject>> Kept;
};

class TConvertInfo : public TAbstractConvertInfo {
 public:
  TConvertInfo(const kit::TClassInfo& cls, const std::vector<std::string>& names,
               const std::vector<int32_t>& columns, std::string_view key = {});
  ~TConvertInfo() override;

  // A child of `parent` (this description or one in its tree) carrying the parent's property
  // `property_name`; nullptr on failure, which `why` (when given) then tells. The tree owns the
  // child.
  TConvertInfo* AddChild(const kit::TClassInfo& cls, const std::vector<std::string>& names,
                         const std::vector<int32_t>& columns, const TAbstractConvertInfo* parent,
                         std::string_view property_name, std::string_view key = {},
                         TConvertFailure* why = nullptr);
  // The objects to write; they stay the caller's.
  void SetObjects(const std::vector<kit::TObject*>& objects);
  void SetObjects(const kit::TList& objects) { SetObjects(objects.Items); }

  kit::Variant GetVariant() override;
  TReadObject ReadObject(int32_t row) override;
  // Reads Data; nullptr when a description with children holds no array.
  virtual std::unique_ptr<TConvertedObjects> ReadObjects();
  std::unique_ptr<TConvertedObjects> GetObjects() { return ReadObjects(); }

  // The objects being written; for a keyed child, those already read. nullptr when none.
  std::unique_ptr<std::vector<kit::TObject*>> Objects;

 private:
  TConvertInfo* FindInTree(const TAbstractConvertInfo* wanted);
  void BuildSimple();
  void BuildArray();
  void WriteRow(const kit::TObject* object, int32_t row);
  std::unique_ptr<kit::TObject> ReadRow(int32_t row);
  void ReadChildren(std::unique_ptr<kit::TObject>& object, int32_t row);
  bool Keyed() const { return ChildKind == 1 && !KeyProperty.empty(); }
  // The object a property of `object` holds (nullptr for none or on failure).
  kit::TObject* HeldObject(const kit::TObject* object, const std::string& name) const;
  // Sets the property to an object read by a child; what the property does not take over is
  // kept.
  void HandOver(std::unique_ptr<kit::TObject>& object, const std::string& name, TReadObject value);
  void ForgetKeyedObjects();
  void MoveKept(std::vector<std::unique_ptr<kit::TObject>>& into);

  // Objects read that no property owns; they go to the list GetObjects returns.
  std::vector<std::unique_ptr<kit::TObject>> kept_;
};

}  // namespace qv
