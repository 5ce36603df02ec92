#include "connection/uDecodeConnStr.h"

#include <gtest/gtest.h>

#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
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
// 0001110 and 1000001, sent as 00001110 01000001. Framed: as the session server frames them.
TEST(PackBits, EightBitsABytePaddedInFront) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"1", std::string("\x01")},
      {"01000001", "A"},
      {"101000001", std::string("\x01\x41")},
      {"1111111100000000", std::string("\xFF\x00", 2)},
  };
  for (const auto& [bits, bytes] : cases) EXPECT_EQ(PackBits(bits), bytes) << bits;
}

TEST(RsaDecryptBlocks, UndoesFillerBitsMarkerAndPadding) {
  const mpz_class e = 1, n = 255;
  struct Case {
    const char* name;
    std::string bits;
    std::string plain;
    bool framed;
  } cases[] = {
      {"stuffed, filler 0",
       "111001"
       "0"
       "000001",
       "A", true},
      {"filler 1 changes nothing",
       "111001"
       "1"
       "000001",
       "A", true},
      {"leading zero bytes change nothing",
       std::string(24, '0') + "111001"
                              "0"
                              "000001",
       "A", true},
      {"no marker gives nothing", "1", "", false},
      {"empty", "", "", false},
      // Blocks 29 and 129, framed but for 129 taking eight bits where the server sends seven.
      {"a block wider than k - 1 bits",
       "111011"
       "0"
       "000000"
       "0"
       "1",
       "@\x81", false},
  };
  for (const auto& c : cases) {
    bool framed = !c.framed;
    EXPECT_EQ(RsaDecryptBlocks(Bytes(c.bits), e, n, &framed), c.plain) << c.name;
    EXPECT_EQ(framed, c.framed) << c.name;
  }
  EXPECT_EQ(RsaDecryptBlocks("", e, n), "");
  EXPECT_EQ(RsaDecryptBlocks("\x05", e, 1), "");  // no block width: nothing, and no crash
}

// The bits of a text after the start marker.
std::string Marked(std::string_view text) {
  std::string bits = "111";
  for (unsigned char b : text)
    for (int i = 7; i >= 0; --i) bits += ((b >> i) & 1) ? '1' : '0';
  return bits;
}

// The cipher of plain bits as the session server makes it: blocks of k - 1 bits raised to the
// server's exponent, each sent as k bits, filler 0 at every 7th position.
std::string Cipher(std::string plain, const mpz_class& exponent, const mpz_class& n) {
  const size_t k = mpz_sizeinbase(n.get_mpz_t(), 2);
  plain.insert(0, (k - 1 - plain.size() % (k - 1)) % (k - 1), '0');
  std::string cipher;
  mpz_class m, c;
  for (size_t i = 0; i < plain.size(); i += k - 1) {
    m.set_str(plain.substr(i, k - 1), 2);
    mpz_powm(c.get_mpz_t(), m.get_mpz_t(), exponent.get_mpz_t(), n.get_mpz_t());
    const std::string block = c.get_str(2);
    cipher += std::string(k - block.size(), '0') + block;
  }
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
  EXPECT_EQ(RsaDecryptBlocks(Cipher("111" + abcd, 1, 255), 1, 255), "ABCD");
  for (int zeros = 1; zeros <= 9; ++zeros)
    EXPECT_EQ(RsaDecryptBlocks(Cipher(std::string(zeros, '0') + "111" + abcd, 1, 255), 1, 255),
              "ABCD")
        << zeros;
}

// Noise is told apart by its framing; the server's own answers are always framed.
TEST(RsaDecryptBlocks, FramedOnlyAsTheServerFramesThem) {
  const struct {
    const char* name;
    std::string plain_bits;
    bool framed;
  } cases[] = {
      {"marker and whole bytes", Marked("AB"), true},
      {"zeros before the marker", "0000000000" + Marked("A"), true},
      {"a 1 before the marker", "10" + Marked("A"), false},
      {"seven bits after the marker",
       "111"
       "1000001",
       false},
      {"nine bits after the marker",
       "111"
       "101000001",
       false},
  };
  for (const auto& c : cases) {
    bool framed = !c.framed;
    RsaDecryptBlocks(Cipher(c.plain_bits, 1, 255), 1, 255, &framed);
    EXPECT_EQ(framed, c.framed) << c.name;
  }
}

TEST(DecryptConnectionString, ReadsTheClientKeyFromTheRegistry) {
  auto registry = std::make_shared<kit::os::MemoryRegistry>();
  kit::os::ScopedRegistry scoped_registry(registry);
  EXPECT_THROW(DecryptConnectionString("00"), kit::Exception);
  // Exponent 1 of 99 digits is not possible, but the modulus text's filler is: "2" + "77" + n.
  registry->WriteString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyExponent,
                        std::string(98, '0') + "1");
  registry->WriteString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyModulus, "277255");
  EXPECT_EQ(ModulusOfText("277255"), "255");
  EXPECT_EQ(DecryptConnectionString(Cipher(Marked("a=b"), 1, 255)), "a=b");
}

const char kWrongKey[] =
    "No fue posible decodificar la cadena de conexión con la clave configurada "
    "(SessionKeyExponent/SessionKeyModulus de HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\Platform).";

// What DecryptConnectionString raised, or "" when it gave `expected`.
std::string Refusal(std::string_view answer, const std::string& expected) {
  try {
    const std::string text = DecryptConnectionString(answer);
    return text == expected ? "" : "decoded other text";
  } catch (const kit::Exception& e) {
    return e.Message();
  }
}

// Well-framed bits that are no connection string are refused as well.
TEST(DecryptConnectionString, OnlyTextWithPairsComesOut) {
  auto registry = std::make_shared<kit::os::MemoryRegistry>();
  kit::os::ScopedRegistry scoped_registry(registry);
  registry->WriteString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyExponent, "1");
  registry->WriteString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyModulus, "0255");
  const struct {
    std::string text;
    bool refused;
  } cases[] = {
      {"a=b", false},     {"x=\tñ€", false},        {"", false},       {"ab", true},
      {"a=\x01;b", true}, {"a=b\n", true},          {"a\x7F=b", true}, {"a=\xC3", true},
      {"a=\xFF;b", true}, {"a=\xED\xA0\x80", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Refusal(Cipher(Marked(c.text), 1, 255), c.text), c.refused ? kWrongKey : "")
        << c.text;
  EXPECT_EQ(Refusal("", ""), "");  // no answer, nothing to decode
}

// A key pair as sirto-keygen makes them, from two primes of about 50 digits.
struct KeyPair {
  mpz_class server_exponent, client_exponent, modulus;
};

KeyPair MakeKeyPair(const char* p_from, const char* q_from) {
  mpz_class p, q, d;
  mpz_nextprime(p.get_mpz_t(), mpz_class(p_from).get_mpz_t());
  mpz_nextprime(q.get_mpz_t(), mpz_class(q_from).get_mpz_t());
  const mpz_class e = 65537, phi = (p - 1) * (q - 1);
  mpz_invert(d.get_mpz_t(), e.get_mpz_t(), phi.get_mpz_t());
  return {e, d, p * q};
}

void UseClientKey(kit::os::MemoryRegistry& registry, const KeyPair& key) {
  registry.WriteString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyExponent,
                       key.client_exponent.get_str());
  registry.WriteString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyModulus,
                       "0" + key.modulus.get_str());
}

// The client's half of another pair turns the server's answer into noise: the user is told the
// configured key does not fit, never shown what came out.
TEST(DecryptConnectionString, AnotherKeyPairIsToldApartFromTheServers) {
  const KeyPair server = MakeKeyPair("31415926535897932384626433832795028841971693993751",
                                     "27182818284590452353602874713526624977572470936999");
  const KeyPair other = MakeKeyPair("16180339887498948482045868343656381177203091798057",
                                    "14142135623730950488016887242096980785696718753769");
  const std::string texts[] = {
      "Provider=SQLite;Data Source=/var/lib/quvix/empresa1.db",
      "Provider=SQLOLEDB.1;Data Source=srv\\inst,1433;Initial Catalog=Metalúrgica;User ID=sa;"
      "Password=\"ñ€;x\"",
      "a=b",
      std::string(400, 'x') + "=\t1",
  };
  auto registry = std::make_shared<kit::os::MemoryRegistry>();
  kit::os::ScopedRegistry scoped_registry(registry);
  for (const std::string& text : texts) {
    const std::string answer = Cipher(Marked(text), server.server_exponent, server.modulus);
    UseClientKey(*registry, server);
    EXPECT_EQ(Refusal(answer, text), "");
    UseClientKey(*registry, other);
    EXPECT_EQ(Refusal(answer, text), kWrongKey);
  }
}

}  // namespace
}  // namespace qv
