#include "connection/uRSetTranf.h"

#include "connection/RecordsetDispatch.h"
#include "kit/com/ClassRegistry.h"
#include "kit/com/Dispatch.h"
#include "kit/sys/NoDestructor.h"

namespace qv {

std::string RecordsetToString(const std::shared_ptr<kit::IDispatch>& recordset) {
  if (!recordset) return std::string(kit::remote::kNilMarker);
  if (auto rs = QueryRecordset(recordset)) return rs->Recordset().SaveToString();
  // Any other recordset object saves itself late-bound.
  return kit::OleInvoke(recordset, "Save").ToString();
}

std::shared_ptr<kit::IDispatch> StringToRecordset(const std::string& text) {
  if (text.empty() || text == kit::remote::kNilMarker) return nullptr;
  RegisterRecordsetClass();
  auto recordset = kit::CreateOleObject(kRecordsetProgID);
  kit::OleInvoke(recordset, "Open", text);
  return recordset;
}

const kit::remote::DispatchCodec& RecordsetCodec() {
  static kit::NoDestructor<kit::remote::DispatchCodec> codec(kit::remote::DispatchCodec{
      [](const std::shared_ptr<kit::IDispatch>& d) { return !d || QueryRecordset(d) != nullptr; },
      RecordsetToString, StringToRecordset});
  return *codec;
}

}  // namespace qv
