#include "kit/os/Env.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>

namespace kit::os {
namespace {

TEST(EnvTest, NetBiosName) {
  const std::pair<std::string, std::string> cases[] = {
      {"myhost.example.com", "MYHOST"},
      {"averyveryverylonghostname", "AVERYVERYVERYLO"},
      {"pc-01", "PC-01"},
      {"", ""},
  };
  for (const auto& [host, name] : cases) EXPECT_EQ(NetBiosName(host), name);
}

TEST(EnvTest, PosixEnvAsksTheSystem) {
  PosixEnv env;
  ASSERT_NE(std::getenv("PATH"), nullptr);
  EXPECT_EQ(env.GetVariable("PATH"), std::string(std::getenv("PATH")));
  EXPECT_FALSE(env.GetVariable("QV_SURELY_NOT_SET_42").has_value());

  std::string computer = env.ComputerName();
  EXPECT_FALSE(computer.empty());
  EXPECT_LE(computer.size(), 15u);
  EXPECT_EQ(computer.find('.'), std::string::npos);
  for (char c : computer) EXPECT_FALSE(c >= 'a' && c <= 'z');

  struct utsname info;
  ASSERT_EQ(::uname(&info), 0);
  EXPECT_EQ(env.OsVersionName(), std::string("Linux ") + info.release);
  EXPECT_TRUE(env.ExecutablePath().ends_with("/kit_os_test"));
  EXPECT_FALSE(env.UserName().empty());

  LocalTime now = env.Now();
  EXPECT_GE(now.year, 2020);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_TRUE(now.day >= 1 && now.day <= 31);
  EXPECT_TRUE(now.millisecond >= 0 && now.millisecond < 1000);
}

TEST(EnvTest, FakeEnvIsProcessWideWhenInstalled) {
  auto fake = std::make_shared<FakeEnv>();
  fake->SetVariable("ProgramData", "/data");
  fake->SetComputerName("PC01");
  fake->SetUserName("ana");
  fake->SetNow({2012, 12, 31, 23, 59, 58, 999});
  fake->SetExecutablePath("/opt/app/Wizard");
  fake->SetOsVersionName("Linux 9.9");
  SetCurrentEnv(fake);
  EXPECT_EQ(GetEnvironmentVariable("ProgramData"), "/data");
  EXPECT_EQ(GetEnvironmentVariable("PATH"), "");
  EXPECT_EQ(CurrentEnv().ComputerName(), "PC01");
  EXPECT_EQ(CurrentEnv().UserName(), "ana");
  EXPECT_EQ(CurrentEnv().Now().millisecond, 999);
  EXPECT_EQ(CurrentEnv().ExecutablePath(), "/opt/app/Wizard");
  EXPECT_EQ(CurrentEnv().OsVersionName(), "Linux 9.9");
  fake->UnsetVariable("ProgramData");
  EXPECT_FALSE(CurrentEnv().GetVariable("ProgramData").has_value());

  SetCurrentEnv(nullptr);
  EXPECT_EQ(GetEnvironmentVariable("PATH"), std::getenv("PATH"));
}

}  // namespace
}  // namespace kit::os
