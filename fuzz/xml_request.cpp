// The data requests of GetData and GetDataPageXML arrive as XML text from the caller.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/sys/Exceptions.h"
#include "logon/UXMLManager2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qv::TXMLGetDataPage request;
  try {
    request.LoadXML(text);
  } catch (const kit::Exception&) {
    // A request that is not well-formed is refused with the parser's message.
    if (!request.LogicalComponentName().empty()) __builtin_trap();
    return 0;
  }
  std::string name = request.LogicalComponentName();
  request.CompressResult("S");
  // What is written back must read back to the same component.
  qv::TXMLGetData again;
  again.LoadXML(request.XML());
  if (again.LogicalComponentName() != name) __builtin_trap();
  return 0;
}
