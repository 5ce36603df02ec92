#include "connection/uDecodeConnStr.h"

#include "kit/os/Registry.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/Hex.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TextFile.h"

namespace qv {

namespace {

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

void StripLeadingZeros(std::string& bits) {
  bits.erase(0, bits.find_first_not_of('0') == std::string::npos ? bits.size()
                                                                 : bits.find_first_not_of('0'));
}

// Text a connection string can be: UTF-8 without control characters, with at least one pair.
// Noise from a wrong key fails this on its first few bytes.
bool LooksLikeConnectionString(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return text.find('=') != std::string_view::npos && kit::IsValidUtf8(text);
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  return kit::HexEncode(bytes);
}

std::string HexDecode(std::string_view text) {
  return kit::HexDecodeLenient(text);
}

std::string RsaDecryptBlocks(std::string_view input, const mpz_class& e, const mpz_class& n,
                             bool* framed) {
  if (framed) *framed = false;
  // Below 2 there is no block width to cut by.
  if (n < 2 || e < 0) return {};
  const size_t k = mpz_sizeinbase(n.get_mpz_t(), 2);
  std::string bits;
  bits.reserve(input.size() * 8);
  for (unsigned char b : input)
    for (int i = 7; i >= 0; --i) bits += ((b >> i) & 1) ? '1' : '0';
  StripLeadingZeros(bits);
  std::string unstuffed;
  unstuffed.reserve(bits.size());
  for (size_t i = 0; i < bits.size(); ++i)
    if ((i + 1) % 7 != 0) unstuffed += bits[i];
  StripLeadingZeros(unstuffed);
  PadToMultiple(unstuffed, k);

  std::string plain;
  mpz_class v, r;
  bool blocks_fit = true;
  for (size_t at = 0; at < unstuffed.size(); at += k) {
    v.set_str(unstuffed.substr(at, k), 2);
    mpz_powm(r.get_mpz_t(), v.get_mpz_t(), e.get_mpz_t(), n.get_mpz_t());
    std::string block = r.get_str(2);
    // The server's blocks carry k - 1 bits; a wider one came from another key.
    blocks_fit = blocks_fit && block.size() <= k - 1;
    PadToMultiple(block, k - 1);
    plain += block;
  }

  // The start marker: the first "111" after the leading bits.
  const size_t marker = plain.find("111");
  if (framed)
    *framed = blocks_fit && marker != std::string::npos && plain.find('1') == marker &&
              (plain.size() - marker - 3) % 8 == 0;
  const size_t drop =
      marker != std::string::npos ? marker : (plain.size() > 3 ? plain.size() - 3 : 0);
  plain.erase(0, std::min(plain.size(), drop + 3));
  if (plain.size() < 8) return {};
  return PackBits(std::move(plain));
}

void PadToMultiple(std::string& bits, size_t unit) {
  const size_t rest = bits.size() % unit;
  if (rest) bits.insert(0, unit - rest, '0');
}

std::string PackBits(std::string bits) {
  PadToMultiple(bits, 8);
  std::string bytes(bits.size() / 8, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char byte = 0;
    for (size_t j = 0; j < 8; ++j)
      byte = static_cast<unsigned char>(byte << 1 | (bits[8 * i + j] == '1'));
    bytes[i] = static_cast<char>(byte);
  }
  return bytes;
}

std::string ModulusOfText(const std::string& modulus_text) {
  if (modulus_text.empty() || modulus_text[0] < '0' || modulus_text[0] > '9') return {};
  const size_t start = static_cast<size_t>(modulus_text[0] - '0') + 1;
  return start < modulus_text.size() ? modulus_text.substr(start) : std::string();
}

std::string DecryptConnectionString(std::string_view input) {
  auto& registry = kit::os::CurrentRegistry();
  const std::string e_text = kit::Trim(
      registry.ReadString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyExponent).value_or(""));
  const std::string n_text = ModulusOfText(kit::Trim(
      registry.ReadString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyModulus).value_or("")));
  // Without the deployment's key nothing sensible can come out: say so instead of decoding noise.
  if (!AllDigits(e_text) || !AllDigits(n_text))
    throw kit::Exception(kit::Format(
        "Falta la clave de conexión del cliente: los valores %s y %s de HKEY_LOCAL_MACHINE%s",
        kClientKeyExponent, kClientKeyModulus, kClientKeyKey));
  bool framed = false;
  std::string text = RsaDecryptBlocks(input, mpz_class(e_text, 10), mpz_class(n_text, 10), &framed);
  // Never echoes what came out: with the right key it would be the connection string.
  if (!input.empty() && (!framed || (!text.empty() && !LooksLikeConnectionString(text))))
    throw kit::Exception(kit::Format(
        "No fue posible decodificar la cadena de conexión con la clave configurada (%s/%s de "
        "HKEY_LOCAL_MACHINE%s).",
        kClientKeyExponent, kClientKeyModulus, kClientKeyKey));
  return text;
}

}  // namespace qv
