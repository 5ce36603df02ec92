// Recordsets packed into text and back, as the socket transport carries them: the recordset's
// persisted form, or the nil marker for no recordset.
#pragma once

#include <memory>
#include <string>

#include "kit/com/Variant.h"
#include "kit/remote/VariantStream.h"

namespace qv {

// Nil gives "NIL_Mirel_Recordset:"; a recordset its saved bytes.
std::string RecordsetToString(const std::shared_ptr<kit::IDispatch>& recordset);
// The marker and "" give nil; otherwise a new "ADODB.Recordset" opened from the text, within
// `budget` (see kit::ado::Recordset::OpenFromString), or a budget in proportion to the text.
std::shared_ptr<kit::IDispatch> StringToRecordset(std::string_view text, kit::DecodeBudget& budget);
std::shared_ptr<kit::IDispatch> StringToRecordset(const std::string& text);

// The dispatch codec of the variant stream: recordsets and nil travel by value.
const kit::remote::DispatchCodec& RecordsetCodec();

}  // namespace qv
