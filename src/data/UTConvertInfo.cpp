#include "data/UTConvertInfo.h"

#include <algorithm>
#include <utility>

#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

constexpr std::string_view kTList = "TLIST";
constexpr std::string_view kTStringList = "TSTRINGLIST";

bool Handled(uint8_t kind) {
  switch (kind) {
    case kit::tkInteger:
    case kit::tkChar:
    case kit::tkEnumeration:
    case kit::tkFloat:
    case kit::tkString:
    case kit::tkClass:
    case kit::tkWChar:
    case kit::tkLString:
    case kit::tkWString:
    case kit::tkVariant:
    case kit::tkInterface:
      return true;
    default:
      return false;
  }
}

TConvertFailure Failure(std::string what) {
  return TConvertFailure{std::move(what)};
}

TConvertFailure Failure(std::string_view name, const std::exception& e) {
  return Failure("property " + std::string(name) + ": " + e.what());
}

bool SameValue(const kit::Variant& a, const kit::Variant& b) {
  try {
    return a == b;
  } catch (const kit::Exception&) {
    return false;
  }
}

}  // namespace

// ---- TPropertyListQv ------------------------------------------------------------------------

void TPropertyListQv::AddProp(const std::string& name, uint8_t kind,
                              const kit::TPublishedProperty* entry, const std::string& type_name) {
  items_.push_back(TProperty{name, kind, type_name, entry});
}

const TProperty* TPropertyListQv::FindProp(std::string_view name) const {
  for (const TProperty& p : items_)
    if (kit::SameText(p.Name, name)) return &p;
  return nullptr;
}

// ---- TObjectController ----------------------------------------------------------------------

TObjectController::TObjectController(const kit::TClassInfo& cls) : infos_(cls.AllProperties()) {
  for (const kit::TPublishedProperty* p : infos_)
    props_.AddProp(kit::UpperCase(p->Name), p->Kind, p, kit::UpperCase(p->TypeName));
}

TConvertFailure TObjectController::Read(const kit::TObject* instance, std::string_view name,
                                        kit::Variant& value) const {
  const TProperty* p = props_.FindProp(name);
  if (p == nullptr || !Handled(p->Kind)) return {};
  if (instance == nullptr) return Failure("property " + p->Name + ": no object");
  try {
    value = p->PropInfo->Get(*instance);
  } catch (const std::exception& e) {
    return Failure(p->Name, e);
  }
  // An enumeration travels as its ordinal, Boolean included (1 and 0, not a Boolean variant):
  // the peer reads the cell into whatever enumeration its own class declares.
  if (p->Kind == kit::tkEnumeration && value.VarType() == kit::varBoolean)
    value = kit::Variant(int32_t{value.ToBool() ? 1 : 0});
  return {};
}

TConvertFailure TObjectController::Write(kit::TObject* instance, std::string_view name,
                                         const kit::Variant& value) const {
  const TProperty* p = props_.FindProp(name);
  // Wide characters are not set, as the class library's string-property setter does not.
  if (p == nullptr || !Handled(p->Kind) || p->Kind == kit::tkWChar) return {};
  if (instance == nullptr) return Failure("property " + p->Name + ": no object");
  if (!p->PropInfo->Set) return Failure("property " + p->Name + " is read-only");
  try {
    p->PropInfo->Set(*instance, value);
  } catch (const std::exception& e) {
    return Failure(p->Name, e);
  }
  return {};
}

TConvertFailure TObjectController::ReadObject(const kit::TObject* instance, std::string_view name,
                                              kit::TObject*& object) const {
  object = nullptr;
  const TProperty* p = props_.FindProp(name);
  if (p == nullptr || !p->PropInfo->GetObject)
    return Failure("property " + std::string(name) + " holds no object");
  if (instance == nullptr) return Failure("property " + p->Name + ": no object");
  try {
    object = p->PropInfo->GetObject(*instance);
  } catch (const std::exception& e) {
    return Failure(p->Name, e);
  }
  return {};
}

TConvertFailure TObjectController::WriteObject(kit::TObject* instance, std::string_view name,
                                               kit::TObject* object) const {
  const TProperty* p = props_.FindProp(name);
  if (p == nullptr || !p->PropInfo->SetObject)
    return Failure("property " + std::string(name) + " holds no object");
  if (instance == nullptr) return Failure("property " + p->Name + ": no object");
  try {
    p->PropInfo->SetObject(*instance, object);
  } catch (const std::exception& e) {
    return Failure(p->Name, e);
  }
  return {};
}

uint8_t TObjectController::PropKind(std::string_view name) const {
  const TProperty* p = props_.FindProp(name);
  return p == nullptr ? 0 : p->Kind;
}

std::string TObjectController::PropTypeName(std::string_view name) const {
  const TProperty* p = props_.FindProp(name);
  return p == nullptr ? std::string() : p->TypeName;
}

bool TObjectController::PropAdopts(std::string_view name) const {
  const TProperty* p = props_.FindProp(name);
  return p != nullptr && p->PropInfo->Adopts;
}

// ---- TVarArray ------------------------------------------------------------------------------

TVarArray::TVarArray(const std::vector<int32_t>& bounds) {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (size_t i = 0; i + 1 < bounds.size(); i += 2) {
    if (bounds[i + 1] < bounds[i]) return;  // stays Empty
    pairs.emplace_back(bounds[i], bounds[i + 1]);
  }
  if (!pairs.empty()) Value = kit::Variant::CreateArray(pairs, kit::varVariant);
}

TVarArray::TVarArray(const kit::Variant& value) : Value(value) {}

TVarArray::TVarArray(const kit::StringList& list) {
  if (list.Count() == 0) {
    Value = kit::Variant::Null();
    return;
  }
  Value = kit::Variant::CreateArray({{0, list.Count() - 1}}, kit::varVariant);
  for (int i = 0; i < list.Count(); ++i) Value.PutElement({i}, kit::Variant(list[i]));
}

std::unique_ptr<kit::TStringList> TVarArray::ToStringList() const {
  if (!Value.IsArray()) return nullptr;
  auto list = std::make_unique<kit::TStringList>();
  for (int32_t i = Value.ArrayLowBound(1); i <= Value.ArrayHighBound(1); ++i)
    list->Add(kit::VarToStr(Value.GetElement({i})));
  return list;
}

int32_t TVarArray::HighBound(int dim) const {
  try {
    if (!Value.IsArray() || Value.ArrayDimCount() < dim) return 0;
    return Value.ArrayHighBound(dim);
  } catch (const kit::Exception&) {
    return 0;
  }
}

int32_t TVarArray::LowBound(int dim) const {
  try {
    if (!Value.IsArray() || Value.ArrayDimCount() < dim) return 0;
    return Value.ArrayLowBound(dim);
  } catch (const kit::Exception&) {
    return 0;
  }
}

kit::Variant TVarArray::GetCell(int32_t column, int32_t row) const {
  if (!Value.IsArray()) return {};
  return Value.GetElement({column, row});
}

void TVarArray::PutCell(int32_t column, int32_t row, const kit::Variant& value) {
  Value.PutElement({column, row}, value);
}

// ---- TAbstractConvertInfo -------------------------------------------------------------------

TAbstractConvertInfo::TAbstractConvertInfo(const kit::TClassInfo& cls,
                                           const std::vector<std::string>& names,
                                           const std::vector<int32_t>& columns,
                                           std::string_view key)
    : ItemClass(&cls), Controller(std::make_unique<TObjectController>(cls)) {
  Names.resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].find(' ') != std::string::npos) break;  // it and the rest stay empty
    Names[i] = kit::UpperCase(names[i]);
  }
  for (int32_t c : columns) Columns.push_back(kit::IntToStr(c));
  const std::string upper_key = kit::UpperCase(key);
  if (std::find(Names.begin(), Names.end(), upper_key) != Names.end() && !upper_key.empty())
    KeyProperty = upper_key;
}

TAbstractConvertInfo::~TAbstractConvertInfo() {
  if (Children) {
    while (!Children->empty()) Children->pop_back();  // last first
  }
}

int TAbstractConvertInfo::IndexOfName(std::string_view name) const {
  const std::string upper = kit::UpperCase(name);
  for (size_t i = 0; i < Names.size(); ++i)
    if (Names[i] == upper) return static_cast<int>(i);
  return -1;
}

int32_t TAbstractConvertInfo::ColumnOf(size_t name_index) const {
  if (name_index >= Columns.size()) throw kit::ERangeError("No column for " + Names[name_index]);
  return kit::StrToInt(Columns[name_index]);
}

int32_t TAbstractConvertInfo::MaxColumn() const {
  int32_t result = 0;
  for (const std::string& c : Columns) result = std::max(result, kit::StrToInt(c));
  if (Children)
    for (const auto& child : *Children)
      if (child->ChildKind == 1) result = std::max(result, child->MaxColumn());
  return result;
}

void TAbstractConvertInfo::SetData(const kit::Variant& value) {
  Data = std::make_unique<TVarArray>(value);
}

TConvertFailure TAbstractConvertInfo::NewItem(std::unique_ptr<kit::TObject>& object) const {
  try {
    object.reset(ItemClass->NewInstance());
    if (ItemClass->Initialize) ItemClass->Initialize(*object);
  } catch (const std::exception& e) {
    return Failure("a new " + ItemClass->ClassName + ": " + e.what());
  }
  return {};
}

TConvertFailure TAbstractConvertInfo::AssignProperty(std::unique_ptr<kit::TObject>& object,
                                                     const std::string& name,
                                                     const kit::Variant& value) {
  if (value.IsEmpty()) return {};
  if (!object) {
    if (TConvertFailure failed = NewItem(object); failed.Failed()) return failed;
  }
  if (Controller->PropTypeName(name) != kTStringList) {
    if (value.IsNull()) return {};
    return Controller->Write(object.get(), name, value);
  }
  if (!value.IsArray()) return {};
  std::unique_ptr<kit::TStringList> list;
  try {
    list = TVarArray(value).ToStringList();
  } catch (const std::exception& e) {
    return Failure(name, e);
  }
  const TConvertFailure failed = Controller->WriteObject(object.get(), name, list.get());
  // A string-list property that owns its list took it; one that copies left it to us.
  if (!failed.Failed() && Controller->PropAdopts(name)) (void)list.release();
  return failed;
}

// ---- TConvertInfo ---------------------------------------------------------------------------

TConvertInfo::TConvertInfo(const kit::TClassInfo& cls, const std::vector<std::string>& names,
                           const std::vector<int32_t>& columns, std::string_view key)
    : TAbstractConvertInfo(cls, names, columns, key) {}

TConvertInfo::~TConvertInfo() = default;

TConvertInfo* TConvertInfo::FindInTree(const TAbstractConvertInfo* wanted) {
  if (wanted == this) return this;
  if (Children)
    for (const auto& child : *Children)
      if (TConvertInfo* found = child->FindInTree(wanted)) return found;
  return nullptr;
}

TConvertInfo* TConvertInfo::AddChild(const kit::TClassInfo& cls,
                                     const std::vector<std::string>& names,
                                     const std::vector<int32_t>& columns,
                                     const TAbstractConvertInfo* parent,
                                     std::string_view property_name, std::string_view key,
                                     TConvertFailure* why) {
  auto fail = [&](std::string what) -> TConvertInfo* {
    if (why) *why = Failure(std::move(what));
    return nullptr;
  };
  TConvertInfo* owner = FindInTree(parent);
  if (owner == nullptr) return fail("the parent is not in this description");
  auto child = std::make_unique<TConvertInfo>(cls, names, columns, key);
  child->PropertyName = kit::UpperCase(property_name);
  if (owner->Controller->PropKind(child->PropertyName) == kit::tkClass)
    child->ChildKind = owner->Controller->PropTypeName(child->PropertyName) == kTList ? 2 : 1;
  // Rows share a keyed child's objects, so a property that frees its object cannot hold them.
  if (child->Keyed() && owner->Controller->PropAdopts(child->PropertyName))
    return fail("property " + child->PropertyName + " frees its object, which rows share");
  if (!owner->Children)
    owner->Children = std::make_unique<std::vector<std::unique_ptr<TConvertInfo>>>();
  owner->Children->push_back(std::move(child));
  return owner->Children->back().get();
}

void TConvertInfo::SetObjects(const std::vector<kit::TObject*>& objects) {
  Objects = std::make_unique<std::vector<kit::TObject*>>(objects);
}

kit::Variant TConvertInfo::GetVariant() {
  if (!Objects) return {};
  if (Children)
    BuildArray();
  else
    BuildSimple();
  kit::Variant result = Data->Value;
  Data.reset();
  return result;
}

void TConvertInfo::BuildSimple() {
  if (!Data) {
    const auto names = static_cast<int32_t>(Names.size());
    const auto count = static_cast<int32_t>(Objects->size());
    Data = std::make_unique<TVarArray>(
        std::vector<int32_t>{0, names - 1, 0, count == 0 ? 0 : count - 1});
  }
  for (size_t r = 0; r < Objects->size(); ++r) WriteRow((*Objects)[r], static_cast<int32_t>(r));
}

void TConvertInfo::WriteRow(const kit::TObject* object, int32_t row) {
  for (size_t i = 0; i < Names.size(); ++i) {
    const int32_t c = ColumnOf(i);
    if (Controller->PropKind(Names[i]) == kit::tkClass) {
      if (Controller->PropTypeName(Names[i]) != kTStringList) continue;
      const auto* list = dynamic_cast<const kit::TStringList*>(HeldObject(object, Names[i]));
      Data->PutCell(c, row, list ? TVarArray(*list).Value : kit::Variant::Null());
      continue;
    }
    kit::Variant value;
    if (object != nullptr) Controller->GetValue(object, Names[i], value);
    Data->PutCell(c, row, value);
  }
}

void TConvertInfo::BuildArray() {
  if (!Data) {
    const auto count = static_cast<int32_t>(Objects->size());
    Data = std::make_unique<TVarArray>(std::vector<int32_t>{0, MaxColumn(), 0, count - 1});
  }
  BuildSimple();
  for (const auto& child : *Children) {
    if (child->ChildKind == 1) {
      child->SetData(Data->Value);
      std::vector<kit::TObject*> held;
      for (const kit::TObject* object : *Objects)
        held.push_back(HeldObject(object, child->PropertyName));
      child->SetObjects(held);
      Data->Value = child->GetVariant();
    } else if (child->ChildKind == 2) {
      const int at = IndexOfName(child->PropertyName);
      if (at < 0) continue;  // no column to write into
      const int32_t c = ColumnOf(static_cast<size_t>(at));
      for (size_t r = 0; r < Objects->size(); ++r) {
        const auto* list =
            dynamic_cast<const kit::TList*>(HeldObject((*Objects)[r], child->PropertyName));
        kit::Variant cell;
        if (list != nullptr) {
          child->SetObjects(*list);
          cell = child->GetVariant();
        }
        Data->PutCell(c, static_cast<int32_t>(r), cell);
      }
    }
  }
}

kit::TObject* TConvertInfo::HeldObject(const kit::TObject* object, const std::string& name) const {
  kit::TObject* held = nullptr;
  Controller->ReadObject(object, name, held);
  return held;
}

std::unique_ptr<kit::TObject> TConvertInfo::ReadRow(int32_t row) {
  std::unique_ptr<kit::TObject> object;
  for (size_t i = 0; i < Names.size(); ++i) {
    if (Controller->PropKind(Names[i]) == kit::tkClass &&
        Controller->PropTypeName(Names[i]) != kTStringList)
      continue;
    // A cell outside the array raises; a value the property refuses leaves it as it was.
    AssignProperty(object, Names[i], Data->GetCell(ColumnOf(i), row));
  }
  return object;
}

void TConvertInfo::HandOver(std::unique_ptr<kit::TObject>& object, const std::string& name,
                            TReadObject value) {
  // The row has an object once a child gives its property a value, none included.
  bool failed = !object && NewItem(object).Failed();
  if (object) failed = Controller->WriteObject(object.get(), name, value.Get()).Failed();
  if (!value.Owned) return;
  if (!failed && Controller->PropAdopts(name))
    (void)value.Owned.release();  // the property owns it now
  else
    kept_.push_back(std::move(value.Owned));
}

TReadObject TConvertInfo::ReadObject(int32_t row) {
  if (!Data) SetData({});
  if (Keyed() && !Objects) Objects = std::make_unique<std::vector<kit::TObject*>>();
  std::unique_ptr<kit::TObject> object = ReadRow(row);
  if (Keyed() && object) {
    kit::Variant key;
    Controller->GetValue(object.get(), KeyProperty, key);
    for (kit::TObject* known : *Objects) {
      kit::Variant known_key;
      Controller->GetValue(known, KeyProperty, known_key);
      if (SameValue(key, known_key)) return TReadObject{nullptr, known};
    }
  }
  if (Children) ReadChildren(object, row);
  if (Keyed() && object) {
    Objects->push_back(object.get());
    kept_.push_back(std::move(object));
    return TReadObject{nullptr, Objects->back()};
  }
  return TReadObject{std::move(object), nullptr};
}

void TConvertInfo::ReadChildren(std::unique_ptr<kit::TObject>& object, int32_t row) {
  for (const auto& child : *Children) {
    if (child->ChildKind == 1) {
      child->SetData(Data->Value);
      HandOver(object, child->PropertyName, child->ReadObject(row));
    } else if (child->ChildKind == 2) {
      const int at = IndexOfName(child->PropertyName);
      if (at < 0) continue;
      child->SetData(Data->GetCell(ColumnOf(static_cast<size_t>(at)), row));
      std::unique_ptr<kit::TList> list;
      if (!child->Data->Value.IsEmpty()) {
        list = std::make_unique<kit::TList>(true);
        for (int32_t r = child->Data->LowBound(2); r <= child->Data->HighBound(2); ++r) {
          TReadObject item = child->ReadObject(r);
          if (item.Get()) list->Add(item.Owned ? item.Owned.release() : item.Shared);
        }
      }
      HandOver(object, child->PropertyName, TReadObject{std::move(list), nullptr});
    }
  }
}

void TConvertInfo::MoveKept(std::vector<std::unique_ptr<kit::TObject>>& into) {
  for (auto& object : kept_) into.push_back(std::move(object));
  kept_.clear();
  if (Children)
    for (const auto& child : *Children) child->MoveKept(into);
}

void TConvertInfo::ForgetKeyedObjects() {
  if (Keyed()) Objects.reset();
  if (Children)
    for (const auto& child : *Children) child->ForgetKeyedObjects();
}

std::unique_ptr<TConvertedObjects> TConvertInfo::ReadObjects() {
  if (!Data) SetData({});
  // Rows share only objects of this read, never the objects a write was given.
  ForgetKeyedObjects();
  auto result = std::make_unique<TConvertedObjects>();
  // A keyed description keeps what it reads itself; the list only refers to it.
  result->OwnsObjects = !Keyed();
  if (!Children) {
    for (int32_t r = Data->LowBound(2); r <= Data->HighBound(2); ++r)
      result->Add(ReadRow(r).release());
  } else {
    if (Data->Value.IsEmpty()) return nullptr;
    for (int32_t r = Data->LowBound(2); r <= Data->HighBound(2); ++r)
      if (TReadObject object = ReadObject(r); object.Get())
        result->Add(object.Owned ? object.Owned.release() : object.Shared);
  }
  MoveKept(result->Kept);
  return result;
}

}  // namespace qv
