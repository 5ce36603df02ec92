// Recordsets arrive from files and from the platform in ADO's binary format.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "kit/ado/RecordsetAdtg.h"
#include "kit/sys/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::ado::Recordset rs;
  try {
    kit::ado::OpenAdtg(rs, std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const kit::Exception&) {
    return 0;
  }
  // Rows are read when first asked for: what opened must read without an error (one escaping
  // here stops the run).
  for (const kit::ado::Row& row : rs.Rows()) (void)row;
  // What opened must save and open again with as many fields and rows.
  std::ostringstream out;
  try {
    kit::ado::SaveAdtg(rs, out);
  } catch (const kit::Exception&) {
    return 0;  // a value the field cannot carry (a text longer than its size) is refused
  }
  kit::ado::Recordset again;
  kit::ado::OpenAdtg(again, out.str());
  if (again.FieldCount() != rs.FieldCount() || again.Rows().size() != rs.Rows().size())
    __builtin_trap();
  return 0;
}
