// sirto-keygen CLIENT_FILE SERVER_FILE: makes a new key pair for the session server's
// connection strings. CLIENT_FILE gets the client's half as registry values (the exponent text
// of 99 digits, the modulus text of 101 characters led by its filler digit); SERVER_FILE the
// server's half. Neither half is ever compiled into a program.
#include <gmpxx.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "connection/uDecodeConnStr.h"

namespace {

mpz_class RandomDigits(gmp_randclass& rng, int digits) {
  mpz_class low, span;
  mpz_ui_pow_ui(low.get_mpz_t(), 10, digits - 1);
  span = low * 9;
  return low + rng.get_z_range(span);
}

bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sirto-keygen CLIENT_FILE SERVER_FILE\n");
    return 2;
  }
  std::random_device device;
  gmp_randclass rng(gmp_randinit_default);
  mpz_class seed = 0;
  for (int i = 0; i < 8; ++i) seed = (seed << 32) + device();
  rng.seed(seed);

  const int filler = static_cast<int>(device() % 4);  // the modulus starts at filler + 2
  const int digits = 100 - filler;
  mpz_class n, p, q, e, d, lambda;
  for (;;) {
    mpz_nextprime(p.get_mpz_t(), RandomDigits(rng, digits / 2).get_mpz_t());
    mpz_nextprime(q.get_mpz_t(), RandomDigits(rng, digits - digits / 2).get_mpz_t());
    n = p * q;
    if (p == q || static_cast<int>(n.get_str(10).size()) != digits) continue;
    mpz_lcm(lambda.get_mpz_t(), mpz_class(p - 1).get_mpz_t(), mpz_class(q - 1).get_mpz_t());
    e = RandomDigits(rng, 99);
    if (mpz_invert(d.get_mpz_t(), e.get_mpz_t(), lambda.get_mpz_t()) != 0) break;
  }
  std::string modulus_text = std::to_string(filler);
  for (int i = 0; i < filler; ++i) modulus_text += static_cast<char>('0' + device() % 10);
  modulus_text += n.get_str(10);

  const std::string client = std::string("[HKEY_LOCAL_MACHINE") + qv::kClientKeyKey + "]\n" +
                             qv::kClientKeyExponent + "=" + e.get_str(10) + "\n" +
                             qv::kClientKeyModulus + "=" + modulus_text + "\n";
  const std::string server = "[Key]\nExponent=" + d.get_str(10) + "\nModulus=" + n.get_str(10) +
                             "\nP=" + p.get_str(10) + "\nQ=" + q.get_str(10) + "\n";
  if (!Write(argv[1], client) || !Write(argv[2], server)) {
    std::fprintf(stderr, "sirto-keygen: cannot write the key files\n");
    return 1;
  }
  return 0;
}
