// The framework's result-and-error record: one message for the user (type, title, text,
// buttons, help) with where it arose, the code that chose it from the message catalogue, the
// technical message under it, and a stack of detail errors, each of which may point at a row of
// the record's error recordset.
//
// The record travels between processes as the variant array the object conversion makes of its
// published properties (13 columns by one row; the detail errors a nested 10 by n array in
// column 11), and can take over the errors of another record.
//
// Ownership: the record owns its StackErrors list and the items in it (a list it is given is
// taken over, items included), and holds its error recordsets by reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kit/ado/Recordset.h"
#include "kit/com/PublishedProperties.h"
#include "kit/com/Variant.h"

namespace qv {

// What every failure of CreateFromCatalogue becomes.
inline constexpr const char* kFalloCreacionExcepcion = "Fallo la creacion de la Excepcion";

class TErrorItem : public kit::TObject {
 public:
  TErrorItem() { ErrorType = 16; }
  explicit TErrorItem(kit::TRootConstruct r) : TObject(r) {}

  kit::Variant DetailBookMark;
  int32_t ErrorCode = 0;
  int32_t ErrorType = 0;
  std::string FieldName;
  int32_t HelpContext = 0;
  std::string HelpName;
  // The bookmark of the item's row in the owning record's error recordset.
  kit::Variant MasterBookMark;
  std::string Message;
  std::string NativeMessage;
  std::string FieldInMaster;
};
QV_PUBLISHED(TErrorItem, kit::TObject, QV_PROPERTY(DetailBookMark), QV_PROPERTY(ErrorCode),
             QV_PROPERTY(ErrorType), QV_PROPERTY(FieldName), QV_PROPERTY(HelpContext),
             QV_PROPERTY(HelpName), QV_PROPERTY(MasterBookMark), QV_PROPERTY(Message),
             QV_PROPERTY(NativeMessage), QV_PROPERTY(FieldInMaster))

class TVarResult : public kit::TObject {
 public:
  // A record with the defaults of Initialize.
  TVarResult() { Initialize(); }
  explicit TVarResult(kit::TRootConstruct r) : TObject(r) {}
  // Every property in order; the list (nullptr for none) is taken over with its items.
  TVarResult(int32_t ErrorType, std::string Component, std::string Method, int32_t ErrorCode,
             std::string Title, std::string Message, std::string NativeMessage,
             std::string HelpName, int32_t HelpContext, int32_t Buttons, char EventType,
             std::unique_ptr<kit::TList> StackErrors);
  ~TVarResult() override;

  // The message of ErrorCode in the catalogue file (a recordset saved in either of ADO's
  // formats, read through Env), its placeholders filled from the "~"-separated Params. Raises
  // Exception(kFalloCreacionExcepcion) whatever goes wrong.
  static std::unique_ptr<TVarResult> CreateFromCatalogue(
      const std::string& CatalogueFile, const std::string& Component, const std::string& Method,
      int32_t ErrorCode, const std::string& NativeMessage, const std::string& Params,
      std::unique_ptr<kit::TList> StackErrors, kit::os::Env& Env = kit::os::CurrentEnv());

  // Published: the defaults (used when the object conversion creates records).
  void Initialize();

  // A new record from the variant form; nullptr for an Empty value. An empty Title is derived
  // from ErrorType.
  static std::unique_ptr<TVarResult> FromVariant(const kit::Variant& Value);
  // The variant form: 13 x 1, element (5, 0) the message.
  void ToVariant(kit::Variant& Value) const;
  kit::Variant ToVariant() const;

  // AddResult of the record FromVariant(Value) makes (nothing for an Empty value).
  void AddFromVariant(const kit::Variant& Value, const kit::ado::RecordsetPtr& Recordset = nullptr);
  // Takes over the errors of `Other` (nothing when it is nullptr): its error row, from
  // Recordset or else from Other's ErrRecordset, joins this record's error recordset, and its
  // detail errors (or one item made from Other itself) join the stack, pointing at that row.
  // Recordset operations raise with the provider's message.
  void AddResult(const TVarResult* Other, const kit::ado::RecordsetPtr& Recordset = nullptr);
  // Frees every item and leaves the list empty.
  void ClearStackErrors();

  // Published properties, in the order of the variant form.
  int32_t ErrorType = 0;
  std::string Component;
  std::string Method;
  int32_t ErrorCode = 0;
  std::string Title;
  std::string Message;
  std::string NativeMessage;
  std::string HelpName;
  int32_t HelpContext = 0;
  int32_t Buttons = 0;
  char EventType = 0;
  std::unique_ptr<kit::TList> StackErrors;  // of TErrorItem; owns them
  kit::Variant ErrRecordset;

  // Holds the error rows of sources whose key column is an identity column.
  kit::ado::RecordsetPtr AutoIncErrRecordset;

 private:
  // Copies the source's current row into the error recordsets; the bookmark of the copy.
  kit::Variant CopyErrorRow(const kit::ado::RecordsetPtr& source);
};
QV_PUBLISHED(TVarResult, kit::TObject, QV_PROPERTY(ErrorType), QV_PROPERTY(Component),
             QV_PROPERTY(Method), QV_PROPERTY(ErrorCode), QV_PROPERTY(Title), QV_PROPERTY(Message),
             QV_PROPERTY(NativeMessage), QV_PROPERTY(HelpName), QV_PROPERTY(HelpContext),
             QV_PROPERTY(Buttons), QV_PROPERTY(EventType), QV_PROPERTY(StackErrors),
             QV_PROPERTY(ErrRecordset))

// The more severe kind wins (16 before 32, 48, 64); 80 replaces everything but 16.
int32_t CombineErrorType(int32_t Current, int32_t New);

// Formats Message with the "~"-separated pieces of Params as its string arguments (none for an
// empty text); leaves it unchanged with more than 12 pieces or when it cannot be formatted.
// Never raises.
void FormatMessageParams(std::string& Message, const std::string& Params);

// The title a record without one takes from its ErrorType: "Atención" for 16, 32 and 80,
// "Consulta" for 48, "Información" for 64, empty for any other.
std::string TitleForErrorType(int32_t ErrorType);
// The code of the general message that stands for a code the catalogue lacks: 1000 for the
// codes above 999, else 0.
int32_t GeneralMessageCode(int32_t Code);

}  // namespace qv
