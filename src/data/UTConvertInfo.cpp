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

// The object an integer cell or property value stands for; nil for anything else.
kit::TObject* ObjectOf(const kit::Variant& value) {
  if (value.IsEmpty() || value.IsNull() || value.IsArray()) return nullptr;
  return kit::published::ToObject(value);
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

bool TObjectController::GetValue(const kit::TObject* instance, std::string_view name,
                                 kit::Variant& value) const {
  try {
    const TProperty* p = props_.FindProp(name);
    if (p == nullptr || !Handled(p->Kind)) return false;
    if (instance == nullptr) throw kit::EInvalidOperation("No object");
    value = p->PropInfo->Get(*instance);
    // An enumeration travels as its ordinal, Boolean included (1 and 0, not a Boolean variant):
    // the peer reads the cell into whatever enumeration its own class declares.
    if (p->Kind == kit::tkEnumeration && value.VarType() == kit::varBoolean)
      value = kit::Variant(int32_t{value.ToBool() ? 1 : 0});
    return false;
  } catch (...) {
    return true;
  }
}

bool TObjectController::SetValue(kit::TObject* instance, std::string_view name,
                                 const kit::Variant& value) const {
  try {
    const TProperty* p = props_.FindProp(name);
    // Wide characters are not set, as the class library's string-property setter does not.
    if (p == nullptr || !Handled(p->Kind) || p->Kind == kit::tkWChar) return false;
    if (instance == nullptr) throw kit::EInvalidOperation("No object");
    if (!p->PropInfo->Set) throw kit::EInvalidOperation("Property " + p->Name + " is read-only");
    p->PropInfo->Set(*instance, value);
    return false;
  } catch (...) {
    return true;
  }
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

bool TAbstractConvertInfo::SetProperty(kit::TObject*& object, const std::string& name,
                                       const kit::Variant& value) {
  if (value.IsEmpty()) return false;
  try {
    if (object == nullptr) {
      object = ItemClass->NewInstance();
      if (ItemClass->Initialize) ItemClass->Initialize(*object);
    }
    kit::Variant v = value;
    std::unique_ptr<kit::TStringList> list;
    if (Controller->PropTypeName(name) == kTStringList) {
      if (!v.IsArray()) return false;
      list = TVarArray(v).ToStringList();
      v = kit::published::FromObject(list.get());
    }
    if (v.IsNull()) return false;
    const bool failed = Controller->SetValue(object, name, v);
    // A string-list property that owns its list took it; one that copies left it to us.
    if (list && !failed && Controller->PropAdopts(name)) list.release();
    return failed;
  } catch (...) {
    return true;
  }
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
                                     TAbstractConvertInfo* parent, std::string_view property_name,
                                     std::string_view key) {
  try {
    auto child = std::make_unique<TConvertInfo>(cls, names, columns, key);
    child->PropertyName = kit::UpperCase(property_name);
    TConvertInfo* owner = FindInTree(parent);
    if (owner == nullptr) throw kit::EInvalidArgument("The parent is not in this description");
    if (owner->Controller->PropKind(child->PropertyName) == kit::tkClass)
      child->ChildKind = owner->Controller->PropTypeName(child->PropertyName) == kTList ? 2 : 1;
    // Rows share a keyed child's objects, so a property that frees its object cannot hold them.
    if (child->Keyed() && owner->Controller->PropAdopts(child->PropertyName)) return nullptr;
    if (!owner->Children)
      owner->Children = std::make_unique<std::vector<std::unique_ptr<TConvertInfo>>>();
    owner->Children->push_back(std::move(child));
    return owner->Children->back().get();
  } catch (...) {
    return nullptr;
  }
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
      kit::Variant ref;
      Controller->GetValue(object, Names[i], ref);
      const auto* list = dynamic_cast<const kit::TStringList*>(ObjectOf(ref));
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
      for (const kit::TObject* object : *Objects) {
        kit::Variant ref;
        Controller->GetValue(object, child->PropertyName, ref);
        held.push_back(ObjectOf(ref));
      }
      child->SetObjects(held);
      Data->Value = child->GetVariant();
    } else if (child->ChildKind == 2) {
      const int at = IndexOfName(child->PropertyName);
      if (at < 0) continue;  // no column to write into
      const int32_t c = ColumnOf(static_cast<size_t>(at));
      for (size_t r = 0; r < Objects->size(); ++r) {
        kit::Variant ref;
        Controller->GetValue((*Objects)[r], child->PropertyName, ref);
        const auto* list = dynamic_cast<const kit::TList*>(ObjectOf(ref));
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

kit::TObject* TConvertInfo::ReadRow(int32_t row) {
  kit::TObject* object = nullptr;
  try {
    for (size_t i = 0; i < Names.size(); ++i) {
      if (Controller->PropKind(Names[i]) == kit::tkClass &&
          Controller->PropTypeName(Names[i]) != kTStringList)
        continue;
      SetProperty(object, Names[i], Data->GetCell(ColumnOf(i), row));
    }
  } catch (...) {
    delete object;  // a cell outside the array
    throw;
  }
  return object;
}

void TConvertInfo::HandOver(kit::TObject*& object, const std::string& name, kit::TObject* value,
                            bool owned_elsewhere) {
  const bool failed = SetProperty(object, name, kit::published::FromObject(value));
  if (value == nullptr || owned_elsewhere) return;
  if (failed || !Controller->PropAdopts(name)) kept_.emplace_back(value);
}

kit::TObject* TConvertInfo::ReadObject(int32_t row) {
  if (!Data) SetData({});
  if (Keyed() && !Objects) Objects = std::make_unique<std::vector<kit::TObject*>>();
  kit::TObject* object = ReadRow(row);
  if (Keyed() && object != nullptr) {
    kit::Variant key;
    Controller->GetValue(object, KeyProperty, key);
    for (kit::TObject* known : *Objects) {
      kit::Variant known_key;
      Controller->GetValue(known, KeyProperty, known_key);
      if (SameValue(key, known_key)) {
        delete object;
        return known;
      }
    }
  }
  if (Children) {
    try {
      ReadChildren(object, row);
    } catch (...) {
      delete object;
      throw;
    }
  }
  if (Keyed() && object != nullptr) {
    Objects->push_back(object);
    kept_.emplace_back(object);
  }
  return object;
}

void TConvertInfo::ReadChildren(kit::TObject*& object, int32_t row) {
  for (const auto& child : *Children) {
    if (child->ChildKind == 1) {
      child->SetData(Data->Value);
      HandOver(object, child->PropertyName, child->ReadObject(row), child->Keyed());
    } else if (child->ChildKind == 2) {
      const int at = IndexOfName(child->PropertyName);
      if (at < 0) continue;
      child->SetData(Data->GetCell(ColumnOf(static_cast<size_t>(at)), row));
      std::unique_ptr<kit::TList> list;
      if (!child->Data->Value.IsEmpty()) {
        list = std::make_unique<kit::TList>(true);
        for (int32_t r = child->Data->LowBound(2); r <= child->Data->HighBound(2); ++r)
          if (kit::TObject* item = child->ReadObject(r)) list->Add(item);
      }
      HandOver(object, child->PropertyName, list.release(), false);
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
    for (int32_t r = Data->LowBound(2); r <= Data->HighBound(2); ++r) result->Add(ReadRow(r));
  } else {
    if (Data->Value.IsEmpty()) return nullptr;
    for (int32_t r = Data->LowBound(2); r <= Data->HighBound(2); ++r)
      if (kit::TObject* object = ReadObject(r)) result->Add(object);
  }
  MoveKept(result->Kept);
  return result;
}

}  // namespace qv
