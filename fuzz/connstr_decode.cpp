// The session server's answer is outside input: hexadecimal text decoded with the client's key.
#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "connection/uDecodeConnStr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Keys of several widths, down to the degenerate ones; the first byte picks one.
  static const mpz_class moduli[] = {
      mpz_class(2), mpz_class(3), mpz_class(255),
      mpz_class("170141183460469231731687303715884105727"),  // 2^127 - 1
      mpz_class("11388905046307037875198247248898516646812653088325511178004332652966930324789853"
                "645389402722412403")};
  const mpz_class& n = moduli[data[0] % 5];
  const mpz_class e = (data[0] & 0x80) ? mpz_class(65537) : mpz_class(3);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string bytes = qv::HexDecode(text);
  if (bytes.size() != text.size() / 2) __builtin_trap();
  bool framed = false;
  const std::string plain = qv::RsaDecryptBlocks(bytes, e, n, &framed);
  // Telling noise apart must not change what is decoded.
  if (qv::RsaDecryptBlocks(bytes, e, n) != plain) __builtin_trap();
  // Never more plain bits than the input's blocks can give: at most 2 (k - 1) bits each, when a
  // result needs all k bits and is padded to the next multiple of k - 1.
  const size_t k = mpz_sizeinbase(n.get_mpz_t(), 2);
  if (plain.size() * 8 > (bytes.size() * 8 / k + 1) * 2 * k) __builtin_trap();
  return 0;
}
