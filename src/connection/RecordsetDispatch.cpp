/*
 * Exposes a recordset through calls by method name, over a single recordset_ member. Both
 * constructors fill the method table through AddMethods, whose lambdas work directly on that
 * member, so late-bound callers and the C++ Recordset() accessor share the same rows and cursor.
 * Field access by name or index goes through FieldOf. RegisterRecordsetClass makes the class
 * creatable by ProgID, and QueryRecordset leads back from a dispatch pointer to the concrete
 * object.
 */
#include "connection/RecordsetDispatch.h"

#include <mutex>

#include "kit/com/ClassRegistry.h"

namespace qv {

using kit::Variant;

RecordsetDispatch::RecordsetDispatch() : kit::DispatchObject(kRecordsetProgID) {
  AddMethods();
}

RecordsetDispatch::RecordsetDispatch(kit::ado::Recordset recordset)
    : kit::DispatchObject(kRecordsetProgID), recordset_(std::move(recordset)) {
  AddMethods();
}

// Only the two string types select by name, so the string "1" looks for a field called 1, while
// the integer 1 takes the field at index 1. Deref comes first so that a by-reference variant is
// judged by the value it points to.
kit::ado::Field RecordsetDispatch::FieldOf(const Variant& name_or_index) {
  const kit::TVarType t = name_or_index.Deref().VarType();
  if (t == kit::varOleStr || t == kit::varString)
    return recordset_.FieldByName(name_or_index.ToString());
  return recordset_.Fields(name_or_index.ToInt32());
}

void RecordsetDispatch::AddMethods() {
  // The lambdas keep a reference to this instance's recordset_, not a copy: a recordset assigned
  // later through Recordset() is seen by them too.
  auto& rs = recordset_;
  Method("RecordCount", [&rs](auto&) { return Variant(rs.RecordCount()); });
  Method("FieldCount", [&rs](auto&) { return Variant(rs.FieldCount()); });
  Method("EOF", [&rs](auto&) { return Variant(rs.Eof()); });
  Method("BOF", [&rs](auto&) { return Variant(rs.Bof()); });
  Method("State", [&rs](auto&) { return Variant(rs.Active() ? 1 : 0); });
  // The comma runs the move for its effect and then yields an empty Variant as the call's result.
  Method("MoveFirst", [&rs](auto&) { return rs.MoveFirst(), Variant(); });
  Method("MoveLast", [&rs](auto&) { return rs.MoveLast(), Variant(); });
  Method("MoveNext", [&rs](auto&) { return rs.MoveNext(), Variant(); });
  Method("MovePrevious", [&rs](auto&) { return rs.MovePrevious(), Variant(); });
  Method("Close", [&rs](auto&) { return rs.Close(), Variant(); });
  // Collect(field) reads and Collect(field, value) writes the current row's value.
  Method("Collect", [this](std::vector<Variant>& args) {
    kit::CheckArgCount(args, 1, 2);
    auto field = FieldOf(args[0]);
    if (args.size() == 2) {
      field.SetValue(args[1].Deref());
      return Variant();
    }
    return field.Value();
  });
  Method("FieldName", [this](std::vector<Variant>& args) {
    kit::CheckArgCount(args, 1, 1);
    return Variant(FieldOf(args[0]).Name());
  });
  // Save() gives the persisted text; Open(text) reads one.
  Method("Save", [&rs](auto&) { return Variant(rs.SaveToString()); });
  Method("Open", [&rs](std::vector<Variant>& args) {
    kit::CheckArgCount(args, 1, 1);
    rs.OpenFromString(args[0].ToString());
    return Variant();
  });
}

std::shared_ptr<RecordsetDispatch> QueryRecordset(const std::shared_ptr<kit::IDispatch>& object) {
  // The result shares ownership with the argument; a null pointer or a proxy for a remote object
  // gives nullptr.
  return std::dynamic_pointer_cast<RecordsetDispatch>(object);
}

void RegisterRecordsetClass() {
  static std::once_flag once;
  // If the registration throws, call_once leaves the flag unset and the next call tries again.
  std::call_once(once, [] {
    kit::RegisterClass(kRecordsetProgID, kRecordsetClassID,
                       [] { return std::make_shared<RecordsetDispatch>(); });
  });
}

}  // namespace qv
