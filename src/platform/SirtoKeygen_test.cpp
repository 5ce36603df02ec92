// sirto-keygen as an administrator runs it: the server's half private to its owner, the client's
// half readable by the group, and an existing pair never replaced without --force.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "kit/sys/TestSupport.h"
#include "platform/ServerProcessTestSupport.h"

namespace qv {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(SirtoKeygenTest, WritesPrivateFilesAndReplacesThemOnlyWhenForced) {
  kit::test::TempDir dir;
  const std::string client = dir.File("client.ini"), server = dir.File("server.key");
  // A generous umask must not widen the modes, nor a strict one narrow the client's.
  const mode_t old_umask = ::umask(0);
  auto made = testing::RunProgram({QV_SIRTO_KEYGEN, client, server});
  ::umask(077);
  auto again = testing::RunProgram({QV_SIRTO_KEYGEN, "--force", client, server});
  ::umask(old_umask);
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ModeOf(server), 0600u);
  EXPECT_EQ(ModeOf(client), 0640u);
  const std::string pair = dir.Read(client) + dir.Read(server);
  EXPECT_NE(dir.Read(server).find("\nModulus="), std::string::npos);
  EXPECT_NE(dir.Read(client).find("SessionKeyModulus="), std::string::npos);

  // Refused while either file exists; nothing of the pair changes, and no stray file is left.
  const std::string lone = dir.File("lone.ini");
  dir.Write("lone.ini", "keep me");
  struct Case {
    std::string client, server, named;
  } cases[] = {{client, server, client},
               {dir.File("new.ini"), server, server},
               {lone, dir.File("new.key"), lone}};
  for (const auto& c : cases) {
    auto refused = testing::RunProgram({QV_SIRTO_KEYGEN, c.client, c.server});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(c.named + " already exists"), std::string::npos) << refused.err;
  }
  EXPECT_EQ(dir.Read(client) + dir.Read(server), pair);
  EXPECT_EQ(dir.Read(lone), "keep me");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"client.ini", "lone.ini", "server.key"}));

  auto forced = testing::RunProgram({QV_SIRTO_KEYGEN, "--force", client, server});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(dir.Read(client) + dir.Read(server), pair);
  EXPECT_EQ(ModeOf(server), 0600u);
  EXPECT_EQ(ModeOf(client), 0640u);
}

}  // namespace
}  // namespace qv
