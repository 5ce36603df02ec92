// The server side of the data-block protocol: framing, calls and object indexes from a peer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "connection/uRSetTranf.h"
#include "kit/com/ClassRegistry.h"
#include "kit/com/Dispatch.h"
#include "kit/remote/Interpreter.h"

namespace {

std::shared_ptr<kit::IDispatch> MakeEcho() {
  auto echo = std::make_shared<kit::DispatchObject>("Fuzz.Echo");
  echo->Method("Echo",
               [](std::vector<kit::Variant>& a) { return a.empty() ? kit::Variant() : a[0]; });
  echo->Method("Self", [](auto&) {
    return kit::Variant::FromDispatch(std::make_shared<kit::DispatchObject>());
  });
  echo->Method("Set", [](std::vector<kit::Variant>& a) {
    for (auto& v : a)
      if (v.IsByRef()) v.Deref() = kit::Variant(1);
    return kit::Variant();
  });
  return echo;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    kit::RegisterClass("Fuzz.Echo", "{0BADF00D-0000-4000-8000-00000000F022}", MakeEcho);
    return true;
  }();
  (void)registered;
  // Several frames in a row on one interpreter, as on one connection.
  kit::remote::ServerInterpreter interpreter(qv::RecordsetCodec(),
                                             kit::remote::ExportedClasses({"Fuzz.Echo"}));
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (rest.size() >= kit::remote::kBlockHeaderSize) {
    int32_t signature = 0;
    uint32_t length = 0;
    if (!kit::remote::DecodeHeader(rest, signature, length) ||
        rest.size() - kit::remote::kBlockHeaderSize < length) {
      interpreter.HandleFrame(rest);  // answered with an error, never a crash
      break;
    }
    const size_t frame = kit::remote::kBlockHeaderSize + length;
    const std::string answer = interpreter.HandleFrame(rest.substr(0, frame));
    if (answer.size() < kit::remote::kBlockHeaderSize) __builtin_trap();
    rest.remove_prefix(frame);
  }
  return 0;
}
