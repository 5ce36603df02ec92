/*
 * Checks the stored format, a fixed known hash and the refusal of malformed hexadecimal, through
 * the public functions alone.
 */
#include "platform/PasswordHash.h"

#include <gtest/gtest.h>

#include <regex>

#include "kit/sys/SysUtils.h"

namespace qv {
namespace {

// PBKDF2-HMAC-SHA256 of "password" with the salt "salt" (73616C74), one iteration.
const std::string kKnownHash = "120FB6CFFCF8B32C43E7225256C4F837A86548C92CCC35480805987CB70BE17B";

// The digit counts follow from the byte sizes: 16 salt bytes give 32 digits, 32 hash bytes give
// 64, and RandomHex(8) gives 16.
TEST(PasswordHash, StoresSaltAndHashAsUpperCaseHex) {
  const std::string stored = HashPassword("clave", 1000);
  EXPECT_TRUE(
      std::regex_match(stored, std::regex(R"(pbkdf2-sha256\$1000\$[0-9A-F]{32}\$[0-9A-F]{64})")))
      << stored;
  EXPECT_TRUE(VerifyPassword("clave", stored));
  EXPECT_FALSE(VerifyPassword("Clave", stored));
  EXPECT_TRUE(std::regex_match(RandomHex(8), std::regex("[0-9A-F]{16}")));
}

TEST(PasswordHash, VerifiesAKnownHashInEitherCase) {
  EXPECT_TRUE(VerifyPassword("password", "pbkdf2-sha256$1$73616C74$" + kKnownHash));
  EXPECT_TRUE(VerifyPassword("password", "pbkdf2-sha256$1$73616c74$" + kit::LowerCase(kKnownHash)));
  EXPECT_FALSE(VerifyPassword("passwort", "pbkdf2-sha256$1$73616C74$" + kKnownHash));
}

TEST(PasswordHash, RefusesSaltOrHashThatIsNotHex) {
  // In turn: an odd number of digits, a letter outside A-F, an empty salt and a leading blank.
  for (const std::string salt : {"73616C7", "73616C7G", "", " 73616C74"})
    EXPECT_FALSE(VerifyPassword("password", "pbkdf2-sha256$1$" + salt + "$" + kKnownHash)) << salt;
  EXPECT_FALSE(VerifyPassword("password", "pbkdf2-sha256$1$73616C74$" + kKnownHash.substr(1)));
  // The trailing separator still yields four parts, so this reaches the check for an empty hash,
  // not the one on the part count.
  EXPECT_FALSE(VerifyPassword("password", "pbkdf2-sha256$1$73616C74$"));
}

}  // namespace
}  // namespace qv
