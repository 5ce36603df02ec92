// sirto-keygen as an administrator runs it: keys of 3072 bits unless told otherwise, none under
// 2048 but for tests, the server's half private to its owner, the client's half readable by the
// group, and an existing pair never replaced without --force.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "connection/uDecodeConnStr.h"
#include "kit/os/Registry.h"
#include "kit/sys/TestSupport.h"
#include "platform/ConnectionStringEncoder.h"
#include "platform/ServerProcessTestSupport.h"

namespace qv {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(SirtoKeygenTest, MakesThreeThousandSeventyTwoBitsAndNoneUnder2048ButForTests) {
  struct Case {
    std::vector<std::string> options;
    int status;
    size_t bits;  // of the pair made
  } cases[] = {
      {{}, 0, 3072},
      {{"--bits", "2048"}, 0, 2048},
      {{"--bits", "2047"}, 2, 0},
      {{"--bits", "1024"}, 2, 0},
      {{"--bits", "1024", "--weak"}, 0, 1024},
  };
  const std::string plain = "Provider=SQLOLEDB.1;Password=s3cr3t;User ID=sa;Data Source=srv01";
  for (const auto& c : cases) {
    kit::test::TempDir dir;
    const std::string client = dir.File("client.ini"), server = dir.File("server.key");
    std::vector<std::string> words = {QV_SIRTO_KEYGEN};
    words.insert(words.end(), c.options.begin(), c.options.end());
    words.insert(words.end(), {client, server});
    const auto made = testing::RunProgram(words);
    SCOPED_TRACE(words.size());
    ASSERT_EQ(made.status, c.status) << made.err;
    if (c.status != 0) {
      EXPECT_NE(made.err.find("a key of " + c.options[1] + " bits can be broken; at least 2048"),
                std::string::npos)
          << made.err;
      EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
      continue;
    }
    const ServerKey key = LoadServerKey(server, /*allow_weak=*/true);
    EXPECT_EQ(KeyBits(key), c.bits);
    EXPECT_NE(key.P, 0);  // the factors came along and multiply to the modulus

    kit::os::MemoryRegistry registry(false);
    registry.LoadText(dir.Read(client));
    const std::string e =
        registry.ReadString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyExponent).value_or("");
    const std::string n = ModulusOfText(
        registry.ReadString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyModulus).value_or(""));
    EXPECT_EQ(e.size(), 99u);
    ASSERT_EQ(mpz_class(n), key.Modulus);
    // The two halves undo each other.
    bool framed = false;
    EXPECT_EQ(RsaDecryptBlocks(RsaEncryptBlocks(plain, key, RandomFillerBits()), mpz_class(e),
                               mpz_class(n), &framed),
              plain);
    EXPECT_TRUE(framed);
  }
}

TEST(SirtoKeygenTest, WritesPrivateFilesAndReplacesThemOnlyWhenForced) {
  kit::test::TempDir dir;
  const std::string client = dir.File("client.ini"), server = dir.File("server.key");
  // A generous umask must not widen the modes, nor a strict one narrow the client's.
  const mode_t old_umask = ::umask(0);
  // The smallest size it makes unasked keeps this quick.
  auto made = testing::RunProgram({QV_SIRTO_KEYGEN, "--bits", "2048", client, server});
  ::umask(077);
  auto again = testing::RunProgram({QV_SIRTO_KEYGEN, "--bits", "2048", "--force", client, server});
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

  auto forced = testing::RunProgram({QV_SIRTO_KEYGEN, "--bits", "2048", "--force", client, server});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(dir.Read(client) + dir.Read(server), pair);
  EXPECT_EQ(ModeOf(server), 0600u);
  EXPECT_EQ(ModeOf(client), 0640u);
}

}  // namespace
}  // namespace qv
