#include "connection/uRSetTranf.h"

#include "connection/RecordsetDispatch.h"
#include "kit/com/ClassRegistry.h"
#include "kit/com/Dispatch.h"
#include "kit/sys/NoDestructor.h"

namespace qv {

namespace {
// A recordset object with its table of methods, as the class registry makes it.
constexpr size_t kRecordsetObjectCost = 4096;
}  // namespace

std::string RecordsetToString(const std::shared_ptr<kit::IDispatch>& recordset) {
  if (!recordset) return std::string(kit::remote::kNilMarker);
  // ADO's binary format, as the socket protocol carries a recordset.
  if (auto rs = QueryRecordset(recordset))
    return rs->Recordset().SaveToString(kit::ado::adPersistADTG);
  // Any other recordset object saves itself late-bound.
  return kit::OleInvoke(recordset, "Save").ToString();
}

std::shared_ptr<kit::IDispatch> StringToRecordset(std::string_view text,
                                                  kit::DecodeBudget& budget) {
  if (text.empty() || text == kit::remote::kNilMarker) return nullptr;
  RegisterRecordsetClass();
  // The object and its methods, before a byte of the text is read.
  budget.Charge(kRecordsetObjectCost);
  auto recordset = kit::CreateOleObject(kRecordsetProgID);
  if (auto rs = QueryRecordset(recordset)) {
    rs->Recordset().OpenFromString(text, budget);
    return recordset;
  }
  // Any other recordset object opens itself late-bound, from a copy of the text.
  budget.ChargeAllocation(text.size());
  kit::OleInvoke(recordset, "Open", std::string(text));
  return recordset;
}

std::shared_ptr<kit::IDispatch> StringToRecordset(const std::string& text) {
  kit::DecodeBudget budget = kit::DecodeBudget::For(text.size());
  return StringToRecordset(std::string_view(text), budget);
}

const kit::remote::DispatchCodec& RecordsetCodec() {
  static kit::NoDestructor<kit::remote::DispatchCodec> codec(kit::remote::DispatchCodec{
      [](const std::shared_ptr<kit::IDispatch>& d) { return !d || QueryRecordset(d) != nullptr; },
      RecordsetToString,
      [](std::string_view text, kit::DecodeBudget& budget) {
        return StringToRecordset(text, budget);
      }});
  return *codec;
}

}  // namespace qv
