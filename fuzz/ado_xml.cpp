// Recordsets arrive from files and from the network in ADO's XML format.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/ado/Recordset.h"
#include "kit/sys/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::ado::Recordset rs;
  try {
    rs.OpenFromString(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const kit::Exception&) {
    return 0;
  }
  // What opened must save and open again.
  try {
    kit::ado::Recordset again;
    again.OpenFromString(rs.SaveToString());
    if (again.FieldCount() != rs.FieldCount() || again.RecordCount() != rs.RecordCount())
      __builtin_trap();
  } catch (const kit::Exception&) {
    // A value the schema's type cannot carry (e.g. out of range) may be refused when saved.
  }
  return 0;
}
