// The variant stream reader takes whatever a peer sends, recordset payloads included.
#include <cstddef>
#include <cstdint>
#include <string>

#include "connection/uRSetTranf.h"
#include "kit/com/Dispatch.h"
#include "kit/remote/VariantStream.h"
#include "kit/sys/Exceptions.h"

namespace {

class Links : public kit::remote::ObjectLinks {
 public:
  int32_t StoreObject(std::shared_ptr<kit::IDispatch>) override { return 1; }
  std::shared_ptr<kit::IDispatch> RemoteObject(int32_t) override {
    return std::make_shared<kit::DispatchObject>();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Links links;
  try {
    kit::remote::VariantReader in(bytes, qv::RecordsetCodec(), &links);
    while (!in.AtEnd()) {
      const kit::Variant v = in.ReadVariant();
      // What was read must write again and read back to the same length.
      std::string out;
      kit::remote::VariantWriter(out, qv::RecordsetCodec(), &links).WriteVariant(v);
      kit::remote::VariantReader again(out, qv::RecordsetCodec(), &links);
      again.ReadVariant();
      if (!again.AtEnd()) __builtin_trap();
    }
  } catch (const kit::Exception&) {
    // Refusing what it cannot read is the reader's job.
  }
  return 0;
}
