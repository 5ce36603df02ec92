// A recordset as a late-bound object, the place of ADO's recordset interface: what travels by
// value between the ends of a connection. The class "ADODB.Recordset" creates an empty one.
#pragma once

#include <memory>
#include <string>

#include "kit/ado/Recordset.h"
#include "kit/com/Dispatch.h"

namespace qv {

inline constexpr const char* kRecordsetProgID = "ADODB.Recordset";
inline constexpr const char* kRecordsetClassID = "{00000535-0000-0010-8000-00AA006D2EA4}";
// The interface that tells a recordset from other dispatch values.
inline constexpr const char* kRecordsetIID = "{00000555-0000-0010-8000-00AA006D2EA4}";

class RecordsetDispatch : public kit::DispatchObject {
 public:
  RecordsetDispatch();
  explicit RecordsetDispatch(kit::ado::Recordset recordset);

  kit::ado::Recordset& Recordset() { return recordset_; }
  const kit::ado::Recordset& Recordset() const { return recordset_; }

 private:
  void AddMethods();
  kit::ado::Field FieldOf(const kit::Variant& name_or_index);

  kit::ado::Recordset recordset_;
};

// The recordset of a dispatch value; nullptr when it is not one (QueryInterface for kRecordsetIID).
std::shared_ptr<RecordsetDispatch> QueryRecordset(const std::shared_ptr<kit::IDispatch>& object);

// Registers "ADODB.Recordset" in the class registry (once).
void RegisterRecordsetClass();

}  // namespace qv
