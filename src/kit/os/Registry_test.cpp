#include "kit/os/Registry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kit/os/Env.h"
#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/TestSupport.h"

namespace kit::os {
namespace {

constexpr char kShellFolders[] =
    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

TEST(RegistryTest, BuiltInDefaults) {
  MemoryRegistry reg;
  EXPECT_EQ(reg.ReadString("HKEY_LOCAL_MACHINE", kShellFolders, "Common AppData"),
            "%HOME%/.local/share");
  // Any spelling of root, key and value name; the leading backslash is optional.
  EXPECT_EQ(reg.ReadString("hklm",
                           "software\\microsoft\\windows\\currentversion\\explorer\\user shell "
                           "folders\\",
                           "COMMON APPDATA"),
            "%HOME%/.local/share");
  EXPECT_TRUE(reg.KeyExists("HKLM", kShellFolders));
  EXPECT_TRUE(reg.KeyExists("HKLM", "\\SOFTWARE\\Microsoft"));  // a parent exists
  EXPECT_FALSE(reg.KeyExists("HKLM", "\\SOFTWARE\\Micro"));
  EXPECT_FALSE(reg.KeyExists("HKEY_CURRENT_USER", kShellFolders));
  EXPECT_FALSE(reg.ReadString("HKLM", kShellFolders, "Personal").has_value());
  EXPECT_FALSE(reg.KeyExists("HKEY_NOWHERE", kShellFolders));

  MemoryRegistry empty(false);
  EXPECT_FALSE(empty.KeyExists("HKLM", kShellFolders));
  empty.WriteString("HKEY_NOWHERE", "x", "y", "z");  // an unknown root takes nothing
  EXPECT_FALSE(empty.ReadString("HKEY_NOWHERE", "x", "y").has_value());
  empty.WriteString("HKCU", "Software\\Quvix", "Path", "/opt");
  EXPECT_EQ(empty.ReadString("HKEY_CURRENT_USER", "\\SOFTWARE\\QUVIX", "path"), "/opt");
  EXPECT_EQ(CanonicalKey("hkcu", "\\a\\b\\"), "HKEY_CURRENT_USER\\a\\b");
}

class RegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_shared<FakeEnv>();
    SetCurrentEnv(env_);
  }
  void TearDown() override {
    SetCurrentRegistry(nullptr);
    SetCurrentEnv(nullptr);
  }

  test::TempDir dir_;
  std::shared_ptr<FakeEnv> env_;
};

TEST_F(RegistryFileTest, ReadsSectionsAsKeyPaths) {
  std::string file = dir_.Write("registry.ini",
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion"
                                "\\Explorer\\User Shell Folders]\r\n"
                                "Common AppData=/srv/data\r\n"
                                "[HKCU\\Software\\Quvix]\r\n"
                                " Path = /opt/x \r\n"
                                "path=second\r\n"
                                "@=default\r\n"
                                "; Skipped=1\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Empty]\r\n"
                                "[NOTAROOT\\x]\r\n"
                                "y=1\r\n");
  IniFileRegistry reg(file);
  EXPECT_EQ(reg.ReadString("HKLM", kShellFolders, "Common AppData"), "/srv/data");
  EXPECT_EQ(reg.ReadString("HKCU", "Software\\Quvix", "PATH"), "/opt/x");
  EXPECT_EQ(reg.ReadString("HKCU", "Software\\Quvix", ""), "default");
  EXPECT_FALSE(reg.ReadString("HKCU", "Software\\Quvix", "Skipped").has_value());
  EXPECT_TRUE(reg.KeyExists("HKLM", "SOFTWARE\\Empty"));
  EXPECT_FALSE(reg.KeyExists("NOTAROOT", "x"));
}

TEST_F(RegistryFileTest, FileFromEnvironmentAndMissingFile) {
  EXPECT_EQ(IniFileRegistry::DefaultFileName(), "/etc/quvix/registry.ini");
  IniFileRegistry missing(dir_.File("none.ini"));
  EXPECT_EQ(missing.ReadString("HKLM", kShellFolders, "Common AppData"), "%HOME%/.local/share");

  std::string file = dir_.Write("r.ini", "[HKLM\\SOFTWARE\\Quvix]\nInstall=/opt/quvix\n");
  env_->SetVariable("QUVIX_REGISTRY", file);
  EXPECT_EQ(IniFileRegistry::DefaultFileName(), file);
  SetCurrentRegistry(nullptr);  // the default registry reads the file named now
  EXPECT_EQ(CurrentRegistry().ReadString("HKLM", "SOFTWARE\\Quvix", "Install"), "/opt/quvix");
  EXPECT_TRUE(CurrentRegistry().KeyExists("HKLM", kShellFolders));

  auto memory = std::make_shared<MemoryRegistry>(false);
  SetCurrentRegistry(memory);
  EXPECT_EQ(&CurrentRegistry(), memory.get());
  EXPECT_FALSE(CurrentRegistry().KeyExists("HKLM", kShellFolders));
}

// A registry read through a machine of its own, not the current one: the file it names, the
// file's text as either encoding, and a file it may not read.
TEST(RegistryTest, ReadsThroughTheEnvironmentItIsGiven) {
  FakeEnv machine(FakeEnv::Files::InMemory);
  machine.SetVariable("QUVIX_REGISTRY", "/etc/q/registry.ini");
  machine.SetFile("/etc/q/registry.ini", "[HKCU\\Software\\Quvix]\nPath=/se\xF1or\n");
  IniFileRegistry reg(machine);
  EXPECT_EQ(reg.FileName(), "/etc/q/registry.ini");
  EXPECT_EQ(reg.ReadString("HKCU", "Software\\Quvix", "Path"), "/se\xC3\xB1or");
  EXPECT_EQ(reg.ReadError(), "");
  EXPECT_NE(CurrentEnv().GetVariable("QUVIX_REGISTRY"), "/etc/q/registry.ini");

  machine.InjectFault(FakeEnv::Operation::Read, "/etc/q/", IoStatus::PermissionDenied);
  IniFileRegistry refused("/etc/q/registry.ini", machine);
  EXPECT_EQ(refused.ReadError(), IoResult::Of(IoStatus::PermissionDenied).Text);
  EXPECT_FALSE(refused.KeyExists("HKCU", "Software\\Quvix"));
  EXPECT_EQ(refused.ReadString("HKLM", kShellFolders, "Common AppData"), "%HOME%/.local/share");
}

TEST(RegistryTest, ConcurrentReadersAndWriters) {
  MemoryRegistry reg(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&reg, t] {
      for (int i = 0; i < 200; ++i) {
        std::string name = std::to_string(t) + "_" + std::to_string(i);
        reg.WriteString("HKCU", "Software\\Load", name, name);
        EXPECT_EQ(reg.ReadString("HKCU", "Software\\Load", name), name);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(reg.ReadString("HKCU", "Software\\Load", "3_199"), "3_199");
}

}  // namespace
}  // namespace kit::os
