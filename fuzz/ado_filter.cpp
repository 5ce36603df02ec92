// Filter criteria come from callers' texts: the parser must refuse what it cannot read with
// ADO's argument error only, and what it accepts must select the same rows every time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/ado/Recordset.h"
#include "kit/sys/DateUtils.h"
#include "kit/sys/Exceptions.h"

namespace {

kit::ado::Recordset& Sample() {
  using namespace kit::ado;
  static Recordset rs = [] {
    Recordset r;
    r.Fields().Append("ID", adInteger);
    r.Fields().Append("NAME", adVarWChar, 30, adFldIsNullable);
    r.Fields().Append("AMOUNT", adNumeric, 19, adFldIsNullable);
    r.Fields().Append("WHEN", adDBTimeStamp, 0, adFldIsNullable);
    r.Fields().Append("ACTIVE", adBoolean);
    r.Fields().Append("FULL NAME", adVarChar, 30, adFldIsNullable);
    r.Open();
    r.AppendRow({kit::Variant(1), kit::Variant("Smith"),
                 kit::Variant::FromDecimal(kit::Decimal::Parse("10.5")),
                 kit::Variant::FromDate(kit::EncodeDateTime(2012, 12, 31, 3, 0, 0, 0)),
                 kit::Variant(true), kit::Variant("Smith 1")});
    r.AppendRow({kit::Variant(2), kit::Variant::Null(), kit::Variant::Null(), kit::Variant::Null(),
                 kit::Variant(false), kit::Variant::Null()});
    return r;
  }();
  return rs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::ado::Recordset& rs = Sample();
  const std::string text(reinterpret_cast<const char*>(data), size);
  int32_t count = -1;
  try {
    rs.SetFilter(kit::Variant(text));
    count = rs.RecordCount();
  } catch (const kit::EOleException& e) {
    if (e.ErrorCode() != kit::ado::adErrInvalidArgument) __builtin_trap();
  }
  if (count >= 0) {
    rs.SetFilter(kit::Variant(kit::ado::adFilterNone));
    rs.SetFilter(kit::Variant(text));
    if (rs.RecordCount() != count) __builtin_trap();
  }
  rs.SetFilter(kit::Variant(kit::ado::adFilterNone));
  return 0;
}
