// The message catalogue is a file the platform ships and anyone may replace: whatever it holds,
// the lookup gives a result record and never raises, and that record travels as a variant.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "errors/UTVarResult.h"
#include "errors/uMsgCatalogue.h"
#include "kit/os/Env.h"
#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/TestSupport.h"

namespace {

// A folder of its own where the "program" lives, so the catalogue is found beside it.
struct Machine {
  kit::test::TempDir folder;
  std::shared_ptr<kit::os::FakeEnv> env = std::make_shared<kit::os::FakeEnv>();
  Machine() {
    if (folder.path().empty()) __builtin_trap();
    env->SetExecutablePath(folder.File("programa"));
    kit::os::SetCurrentEnv(env);
  }
};

Machine& Shared() {
  static Machine machine;
  return machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Machine& m = Shared();
  m.folder.Write(qv::kCatalogueFileName, {reinterpret_cast<const char*>(data), size});
  // A code of the general range, one of the platform's and one that falls back to 1000; an
  // empty installation value, so no service is asked when the file is unusable.
  for (int32_t code : {0, 150, 4321}) {
    std::unique_ptr<qv::TVarResult> r =
        qv::CreateCatalogueResult("", "TComp", "Grabar", code, "técnico", "uno~dos~%s");
    if (!r) __builtin_trap();
    std::unique_ptr<qv::TVarResult> back = qv::TVarResult::FromVariant(r->ToVariant());
    if (!back || back->Message != r->Message || back->ErrorCode != r->ErrorCode) __builtin_trap();
  }
  return 0;
}
