#include "kit/os/ProgramVersion.h"

#include <gtest/gtest.h>

#include <memory>

#include "kit/os/Env.h"
#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/TestSupport.h"

namespace kit::os {
namespace {

struct EnvRestorer {
  ~EnvRestorer() { SetCurrentEnv(nullptr); }
};

TEST(ProgramVersionTest, NamesTheRunningExecutablesFileVersion) {
  EXPECT_EQ(ProgramVersionLine("qvdiag"), std::string("qvdiag ") + QV_TEST_VERSION_TEXT);

  EnvRestorer restore;
  test::TempDir dir;
  auto env = std::make_shared<FakeEnv>();
  SetCurrentEnv(env);
  for (std::string path :
       {std::string("/bin/true"), dir.Write("text.txt", "QVVERSIONINFO\n"), dir.File("missing")}) {
    env->SetExecutablePath(path);
    EXPECT_EQ(ProgramVersionLine("sirto-keygen"), "sirto-keygen (no version resource)") << path;
  }
}

}  // namespace
}  // namespace kit::os
