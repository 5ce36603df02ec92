#include "log/uQvPaths.h"

#include <unistd.h>

#include "kit/os/testing/FakeEnv.h"
#include "log/LogTestSupport.h"

namespace qv {
namespace {

class QvPathsTest : public testing::LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    env_ = std::make_shared<kit::os::FakeEnv>();
    kit::os::SetCurrentEnv(env_);
  }
  void Register(const std::string& value) {
    registry_->WriteString("HKEY_LOCAL_MACHINE", testing::kShellFolders, "Common AppData", value);
    TQvPaths::ClearCache();
  }
  std::shared_ptr<kit::os::FakeEnv> env_;
};

TEST_F(QvPathsTest, MakerDataFolderExpandsTheRegisteredVariableAndCreatesTheFolder) {
  env_->SetVariable("ProgramData", Root() + "/ProgramData");
  Register("%ProgramData%");
  std::string logs = TQvPaths::MakerDataFolder("Logs");
  EXPECT_EQ(logs, Root() + "/ProgramData/Quvix/Logs/");
  EXPECT_TRUE(std::filesystem::is_directory(logs));
  EXPECT_EQ(TQvPaths::MakerDataFolder(""), Root() + "/ProgramData/Quvix/");
}

TEST_F(QvPathsTest, ExpandFirstVariable) {
  env_->SetVariable("NAME", "value");
  env_->SetVariable("OTHER", "zz");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"no variables", "no variables"},
      {"/data/%NAME%/x", "/data/value/x"},  // a token that does not start the text
      {"%NAME%-%name%", "value-value"},     // every occurrence, without regard to case
      {"%NAME%/%OTHER%", "value/%OTHER%"},  // further tokens stay as they are
      {"%UNSET%/x", "/x"},                  // an unset variable expands to nothing
      {"50% only", "50% only"},             // a single sign is no token
  };
  for (const auto& c : cases) EXPECT_EQ(TQvPaths::ExpandFirstVariable(c.in), c.out) << c.in;
}

TEST_F(QvPathsTest, SanitizeFolderReplacesForbiddenCharacters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"/a/b", "/a/b/"},
      {"/a/b/", "/a/b/"},
      {"/a/x?y|z", "/a/x-y-z/"},
      {"/a/<b>*\"c\"", "/a/-b---c-/"},
      {"C:\\Datos\\Logs", "C:-Datos-Logs/"},
  };
  for (const auto& c : cases) {
    std::string path = c.in;
    TQvPaths::SanitizeFolder(path);
    EXPECT_EQ(path, c.out) << c.in;
  }
}

TEST_F(QvPathsTest, SubFolderWithForbiddenCharactersIsCreatedWithDashes) {
  std::string folder = TQvPaths::MakerDataFolder("a?b|c");
  EXPECT_EQ(folder, Maker() + "a-b-c/");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(QvPathsTest, FolderThatCannotBeCreatedGivesEmptyText) {
  WriteBytes(Root() + "/file", "x");
  Register(Root() + "/file/");
  EXPECT_EQ(TQvPaths::MakerDataFolder("Logs"), "");
}

TEST_F(QvPathsTest, UnregisteredFolderMakesQuvixInTheCurrentDirectory) {
  registry_ = std::make_shared<kit::os::MemoryRegistry>(false);
  kit::os::SetCurrentRegistry(registry_);
  TQvPaths::ClearCache();
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(root_);
  std::string folder = TQvPaths::MakerDataFolder("");
  std::filesystem::current_path(old);
  EXPECT_EQ(folder, "Quvix/");
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "Quvix"));
}

}  // namespace
}  // namespace qv
