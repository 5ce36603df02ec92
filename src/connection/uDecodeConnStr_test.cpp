#include "connection/uDecodeConnStr.h"

#include <gtest/gtest.h>

#include "kit/os/Registry.h"
#include "kit/sys/Exceptions.h"

namespace qv {
namespace {

// Bytes from a text of 0/1 digits (padded in front to whole bytes).
std::string Bytes(std::string bits) {
  bits.insert(0, (8 - bits.size() % 8) % 8, '0');
  std::string out;
  for (size_t i = 0; i < bits.size(); i += 8)
    out += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
  return out;
}

TEST(HexDecode, PairsOfDigitsInEitherCase) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"41", "A"},
      {"", ""},
      {"4", ""},
      {"ZZ", std::string(1, '\0')},
      {"414", "A"},
      {"6a6B", "jk"},
      {"4G41", std::string("\0A", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(HexDecode(c.text), c.bytes) << c.text;
  EXPECT_EQ(HexEncode(std::string("\x00\xAB\x7F", 3)), "00AB7F");
  EXPECT_EQ(HexDecode(HexEncode("año")), "año");
}

// With e = 1 and n = 255 (k = 8) a block of value below 128 comes out as its own 7 bits, so the
// cipher bits can be written by hand. "A" is the plain bits 000 111 01000001 in two blocks,
// 0001110 and 1000001, sent as 00001110 01000001.
TEST(RsaDecryptBlocks, UndoesFillerBitsMarkerAndPadding) {
  const mpz_class e = 1, n = 255;
  struct Case {
    const char* name;
    std::string bits;
    std::string plain;
  } cases[] = {
      {"stuffed, filler 0",
       "111001"
       "0"
       "000001",
       "A"},
      {"filler 1 changes nothing",
       "111001"
       "1"
       "000001",
       "A"},
      {"leading zero bytes change nothing",
       std::string(24, '0') + "111001"
                              "0"
                              "000001",
       "A"},
      {"no marker gives nothing", "1", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RsaDecryptBlocks(Bytes(c.bits), e, n), c.plain) << c.name;
  EXPECT_EQ(RsaDecryptBlocks("", e, n), "");
  EXPECT_EQ(RsaDecryptBlocks("\x05", e, 1), "");  // no block width: nothing, and no crash
}

// The cipher of plain bits under e = 1, n = 255: blocks of 7 bits sent as 8, filler 0.
std::string IdentityCipher(std::string plain) {
  plain.insert(0, (7 - plain.size() % 7) % 7, '0');
  std::string cipher;
  for (size_t i = 0; i < plain.size(); i += 7) cipher += "0" + plain.substr(i, 7);
  cipher.erase(0, cipher.find('1'));
  std::string stuffed;
  for (char bit : cipher) {
    if ((stuffed.size() + 1) % 7 == 0) stuffed += '0';
    stuffed += bit;
  }
  return Bytes(stuffed);
}

TEST(RsaDecryptBlocks, ZeroBitsBeforeTheMarkerChangeNothing) {
  const std::string abcd = "01000001010000100100001101000100";  // 35 bits with the marker
  EXPECT_EQ(RsaDecryptBlocks(IdentityCipher("111" + abcd), 1, 255), "ABCD");
  for (int zeros = 1; zeros <= 9; ++zeros)
    EXPECT_EQ(RsaDecryptBlocks(IdentityCipher(std::string(zeros, '0') + "111" + abcd), 1, 255),
              "ABCD")
        << zeros;
}

TEST(DecryptConnectionString, ReadsTheClientKeyFromTheRegistry) {
  auto registry = std::make_shared<kit::os::MemoryRegistry>();
  kit::os::SetCurrentRegistry(registry);
  EXPECT_THROW(DecryptConnectionString("00"), kit::Exception);
  // Exponent 1 of 99 digits is not possible, but the modulus text's filler is: "2" + "77" + n.
  registry->WriteString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyExponent,
                        std::string(98, '0') + "1");
  registry->WriteString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyModulus, "277255");
  EXPECT_EQ(ModulusOfText("277255"), "255");
  EXPECT_EQ(DecryptConnectionString(Bytes("1110010000001")), "A");
  kit::os::SetCurrentRegistry(nullptr);
}

}  // namespace
}  // namespace qv
