#include "errors/UTVarResult.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "data/UTConvertInfo.h"
#include "data/uQvDB.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

using kit::Variant;
using kit::ado::RecordsetPtr;

// The variant form holds every published property of a class, in the order published.
std::vector<std::string> PublishedNames(const kit::TClassInfo& cls) {
  std::vector<std::string> names;
  for (const kit::TPublishedProperty* p : cls.AllProperties()) names.push_back(p->Name);
  return names;
}

std::vector<int32_t> Columns(size_t count) {
  std::vector<int32_t> columns(count);
  std::iota(columns.begin(), columns.end(), 0);
  return columns;
}

// Copies into `to` each published property of its class that `from`'s class publishes under the
// same name, so an item made from another item or from a record follows their published lists.
// Both classes publish values only (no object references).
template <typename From, typename To>
void CopySharedProperties(const From& from, To& to) {
  const std::vector<const kit::TPublishedProperty*> source =
      kit::ClassInfoOf<From>().AllProperties();
  for (const kit::TPublishedProperty* p : kit::ClassInfoOf<To>().AllProperties()) {
    auto it = std::find_if(source.begin(), source.end(),
                           [&](const kit::TPublishedProperty* q) { return q->Name == p->Name; });
    if (it != source.end() && p->Set) p->Set(to, (*it)->Get(from));
  }
}

// The description of the variant form, the same for writing and reading.
std::unique_ptr<TConvertInfo> ResultDescription() {
  static const std::vector<std::string> kResultNames =
      PublishedNames(kit::ClassInfoOf<TVarResult>());
  static const std::vector<std::string> kItemNames = PublishedNames(kit::ClassInfoOf<TErrorItem>());
  auto info = std::make_unique<TConvertInfo>(kit::ClassInfoOf<TVarResult>(), kResultNames,
                                             Columns(kResultNames.size()));
  TConvertFailure why;
  if (!info->AddChild(kit::ClassInfoOf<TErrorItem>(), kItemNames, Columns(kItemNames.size()),
                      info.get(), "StackErrors", {}, &why))
    throw kit::Exception("TVarResult: the description of StackErrors could not be made: " +
                         why.What);
  return info;
}

std::string CodeFilter(int32_t code) {
  return "ErrorCode ='" + kit::IntToStr(code) + "'";
}

std::unique_ptr<TVarResult> ReadCatalogue(const std::string& file, const std::string& component,
                                          const std::string& method, int32_t code,
                                          const std::string& native_message,
                                          const std::string& params,
                                          std::unique_ptr<kit::TList>& stack_errors,
                                          kit::os::Env& env) {
  kit::ado::Recordset rs;
  rs.OpenFromFile(file, env);
  rs.SetFilter(Variant(CodeFilter(code)));
  // A code the catalogue lacks takes the general message of its range.
  if (rs.RecordCount() == 0) rs.SetFilter(Variant(CodeFilter(GeneralMessageCode(code))));
  if (rs.RecordCount() > 1)
    throw kit::Exception("Error mas de un mensaje corresponde al mismo codigo");
  if (rs.RecordCount() < 1) throw kit::Exception("Error en tabla de mensajes");
  rs.MoveFirst();

  std::string title = rs.FieldByName("Title").AsString();
  std::string message = rs.FieldByName("Message").AsString();
  const std::string help_name = rs.FieldByName("HelpName").AsString();
  const int32_t help_context = rs.FieldByName("HelpContext").AsInteger();
  const int32_t buttons = rs.FieldByName("Buttons").AsInteger();
  const kit::ado::Field type_field = rs.FieldByName("ErrorType");
  const int32_t error_type = type_field.AsInteger();
  const std::string event = rs.FieldByName("Evento").AsString();
  const char event_type = event.empty() ? '\0' : event[0];
  if (!type_field.IsNull() && title.empty()) title = TitleForErrorType(error_type);

  FormatMessageParams(message, params);
  return std::make_unique<TVarResult>(error_type, component, method, code, std::move(title),
                                      std::move(message), native_message, help_name, help_context,
                                      buttons, event_type, std::move(stack_errors));
}

}  // namespace

int32_t GeneralMessageCode(int32_t Code) {
  return Code > 999 ? 1000 : 0;
}

std::string TitleForErrorType(int32_t ErrorType) {
  switch (ErrorType) {
    case 16:
    case 32:
    case 80:
      return "Atención";
    case 48:
      return "Consulta";
    case 64:
      return "Información";
    default:
      return {};
  }
}

int32_t CombineErrorType(int32_t Current, int32_t New) {
  if (New == 80) return Current != 16 ? New : Current;
  return New < Current ? New : Current;
}

void FormatMessageParams(std::string& Message, const std::string& Params) {
  try {
    FormatMessageArgs(Message, Params);
  } catch (...) {
    // Never raises: a message that cannot be formatted is shown as it is.
  }
}

TVarResult::TVarResult(int32_t ErrorType, std::string Component, std::string Method,
                       int32_t ErrorCode, std::string Title, std::string Message,
                       std::string NativeMessage, std::string HelpName, int32_t HelpContext,
                       int32_t Buttons, char EventType, std::unique_ptr<kit::TList> StackErrors)
    : ErrorType(ErrorType),
      Component(std::move(Component)),
      Method(std::move(Method)),
      ErrorCode(ErrorCode),
      Title(std::move(Title)),
      Message(std::move(Message)),
      NativeMessage(std::move(NativeMessage)),
      HelpName(std::move(HelpName)),
      HelpContext(HelpContext),
      Buttons(Buttons),
      EventType(EventType),
      StackErrors(std::move(StackErrors)) {
  // The list is the record's now, and so are its items.
  if (this->StackErrors) this->StackErrors->OwnsObjects = true;
}

TVarResult::~TVarResult() = default;

std::unique_ptr<TVarResult> TVarResult::CreateFromCatalogue(
    const std::string& CatalogueFile, const std::string& Component, const std::string& Method,
    int32_t ErrorCode, const std::string& NativeMessage, const std::string& Params,
    std::unique_ptr<kit::TList> StackErrors, kit::os::Env& Env) {
  try {
    return ReadCatalogue(CatalogueFile, Component, Method, ErrorCode, NativeMessage, Params,
                         StackErrors, Env);
  } catch (const std::exception&) {
    throw kit::Exception(kFalloCreacionExcepcion);
  }
}

void TVarResult::Initialize() {
  ErrorType = 0;
  Component.clear();
  Method.clear();
  ErrorCode = 0;
  Title.clear();
  Message.clear();
  NativeMessage.clear();
  HelpName.clear();
  HelpContext = 0;
  Buttons = 0;
  EventType = ' ';
  StackErrors.reset();
  ErrRecordset = Variant();
}

std::unique_ptr<TVarResult> TVarResult::FromVariant(const kit::Variant& Value) {
  if (Value.IsEmpty()) return nullptr;
  auto info = ResultDescription();
  info->SetData(Value);
  std::unique_ptr<TConvertedObjects> objects = info->GetObjects();
  if (!objects || objects->Count() == 0) return nullptr;
  auto* record = dynamic_cast<TVarResult*>((*objects)[0]);
  if (record == nullptr) return nullptr;
  objects->Items[0] = nullptr;  // the caller's now; the list frees the rest
  std::unique_ptr<TVarResult> result(record);
  if (result->StackErrors) result->StackErrors->OwnsObjects = true;
  if (result->Title.empty()) result->Title = TitleForErrorType(result->ErrorType);
  return result;
}

void TVarResult::ToVariant(kit::Variant& Value) const {
  auto info = ResultDescription();
  // The description only reads the record.
  info->SetObjects(std::vector<kit::TObject*>{const_cast<TVarResult*>(this)});
  Value = info->GetVariant();
}

kit::Variant TVarResult::ToVariant() const {
  Variant value;
  ToVariant(value);
  return value;
}

void TVarResult::AddFromVariant(const kit::Variant& Value,
                                const kit::ado::RecordsetPtr& Recordset) {
  std::unique_ptr<TVarResult> other = FromVariant(Value);
  AddResult(other.get(), Recordset);
}

kit::Variant TVarResult::CopyErrorRow(const kit::ado::RecordsetPtr& source) {
  RecordsetPtr destination = VariantToRecordset(ErrRecordset);
  if (!destination) {
    destination = EmptyClone(source);
    ErrRecordset = Variant::FromUnknown(destination);
  }
  const bool auto_increment = HasAutoIncrement(source);
  if (auto_increment && !AutoIncErrRecordset) AutoIncErrRecordset = EmptyClone(source);
  if (!auto_increment) {
    CopyRecord(source, destination);
    return destination->Bookmark();
  }
  ErrRecordset = Variant::FromUnknown(KeepMatchingRecords(source, destination));
  CopyRecord(source, AutoIncErrRecordset);
  return AutoIncErrRecordset->Bookmark();
}

void TVarResult::AddResult(const TVarResult* Other, const kit::ado::RecordsetPtr& Recordset) {
  if (Other == nullptr) return;
  if (!StackErrors) StackErrors = std::make_unique<kit::TList>(true);

  Variant bookmark;
  const RecordsetPtr source = Recordset ? Recordset : VariantToRecordset(Other->ErrRecordset);
  if (source) {
    // A deleted current row is copied as it was and deleted again afterwards. It is restored
    // before anything else reads the source: the empty clones move a cursor that stands on a
    // deleted row to the next one.
    const bool restored = (source->Status() & kit::ado::adRecDeleted) != 0;
    if (restored) source->CancelBatch(kit::ado::adAffectCurrent);
    try {
      bookmark = CopyErrorRow(source);
    } catch (...) {
      if (restored) source->Delete(kit::ado::adAffectCurrent);
      throw;
    }
    if (restored) source->Delete(kit::ado::adAffectCurrent);
  }

  if (Other->StackErrors && Other->StackErrors->Count() > 0) {
    for (kit::TObject* object : Other->StackErrors->Items) {
      const auto* from = dynamic_cast<const TErrorItem*>(object);
      if (from == nullptr) continue;
      auto item = std::make_unique<TErrorItem>();
      CopySharedProperties(*from, *item);
      item->MasterBookMark = bookmark;
      // The items of the same error row take the more severe kind.
      for (kit::TObject* mine : StackErrors->Items) {
        auto* existing = dynamic_cast<TErrorItem*>(mine);
        if (existing && VariantsEqual(existing->MasterBookMark, bookmark) &&
            existing->ErrorType > item->ErrorType)
          existing->ErrorType = item->ErrorType;
      }
      ErrorType = CombineErrorType(ErrorType, item->ErrorType);
      StackErrors->Add(item.release());
    }
  } else {
    auto item = std::make_unique<TErrorItem>();
    CopySharedProperties(*Other, *item);
    item->MasterBookMark = bookmark;
    ErrorType = item->ErrorType;
    StackErrors->Add(item.release());
  }
}

void TVarResult::ClearStackErrors() {
  if (StackErrors) StackErrors->Clear();
}

}  // namespace qv
