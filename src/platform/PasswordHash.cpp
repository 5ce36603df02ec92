#include "platform/PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <optional>
#include <string_view>
#include <vector>

#include "kit/os/CurrentEnv.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/Hex.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

const char kScheme[] = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr int kMaxIterations = 10000000;  // bounds the work a damaged entry can ask for

std::string ToHex(const std::vector<unsigned char>& bytes) {
  return kit::HexEncode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool FromHex(const std::string& text, std::vector<unsigned char>& bytes) {
  const std::optional<std::string> decoded = kit::HexDecode(text);
  if (!decoded) return false;
  bytes.assign(decoded->begin(), decoded->end());
  return true;
}

std::vector<unsigned char> RandomBytes(size_t count) {
  std::vector<unsigned char> bytes(count);
  if (!kit::os::CurrentEnv().RandomBytes(bytes.data(), count).Ok()) {
    throw kit::Exception("No se pudieron obtener datos aleatorios");
  }
  return bytes;
}

std::vector<unsigned char> Derive(const std::string& password,
                                  const std::vector<unsigned char>& salt, int iterations,
                                  size_t length) {
  std::vector<unsigned char> out(length);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(length), out.data()) != 1) {
    throw kit::Exception("No se pudo calcular la clave derivada");
  }
  return out;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t pos; (pos = text.find(separator, start)) != std::string::npos; start = pos + 1) {
    parts.push_back(text.substr(start, pos - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

std::string HashPassword(const std::string& Password, int Iterations) {
  std::vector<unsigned char> salt = RandomBytes(kSaltBytes);
  std::vector<unsigned char> hash = Derive(Password, salt, Iterations, kHashBytes);
  return std::string(kScheme) + "$" + std::to_string(Iterations) + "$" + ToHex(salt) + "$" +
         ToHex(hash);
}

bool VerifyPassword(const std::string& Password, const std::string& Stored) {
  std::vector<std::string> parts = Split(Stored, '$');
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  int iterations = 0;
  if (!kit::TryStrToInt(parts[1], iterations) || iterations < 1 || iterations > kMaxIterations) {
    return false;
  }
  std::vector<unsigned char> salt, expected;
  if (!FromHex(parts[2], salt) || !FromHex(parts[3], expected) || salt.empty() ||
      expected.empty()) {
    return false;
  }
  std::vector<unsigned char> actual = Derive(Password, salt, iterations, expected.size());
  return CRYPTO_memcmp(actual.data(), expected.data(), expected.size()) == 0;
}

std::string RandomHex(size_t Bytes) {
  return ToHex(RandomBytes(Bytes));
}

}  // namespace qv
