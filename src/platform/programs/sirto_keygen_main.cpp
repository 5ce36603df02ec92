// sirto-keygen [--force] [--bits N] [--weak] CLIENT_FILE SERVER_FILE: makes a new key pair for
// the session server's connection strings, of 3072 bits unless --bits says otherwise (fewer than
// 2048 only with --weak, for tests). CLIENT_FILE gets the client's half as registry values (the
// exponent text of 99 digits, the modulus text led by its filler digit), readable by the
// platform's group; SERVER_FILE the server's half, readable by its owner only. Neither half is
// ever compiled into a program. An existing file is never replaced unless --force is given.
#include <gmpxx.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "connection/uDecodeConnStr.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "platform/ConnectionStringEncoder.h"
#include "platform/ProgramOptions.h"

namespace {

// Uniform enough below `bound`: 64 bits more than it needs, from the system's generator.
mpz_class RandomBelow(const mpz_class& bound) {
  std::string bytes((mpz_sizeinbase(bound.get_mpz_t(), 2) + 64 + 7) / 8, '\0');
  if (!kit::os::CurrentEnv().RandomBytes(bytes.data(), bytes.size()).Ok())
    throw std::runtime_error("no random bytes");
  mpz_class value;
  mpz_import(value.get_mpz_t(), bytes.size(), 1, 1, 0, 0, bytes.data());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return value % bound;
}

mpz_class RandomDigits(int digits) {
  mpz_class low;
  mpz_ui_pow_ui(low.get_mpz_t(), 10, digits - 1);
  return low + RandomBelow(low * 9);
}

// A prime of exactly `bits` bits with its top two set, so two of them make a modulus of the sum
// of their lengths.
mpz_class RandomPrime(int bits) {
  BIGNUM* prime = BN_new();
  char* text = nullptr;
  if (prime && BN_generate_prime_ex(prime, bits, 0, nullptr, nullptr, nullptr) == 1)
    text = BN_bn2dec(prime);
  BN_clear_free(prime);
  if (!text) throw std::runtime_error("no prime");
  mpz_class value(text, 10);
  OPENSSL_clear_free(text, std::char_traits<char>::length(text));
  return value;
}

struct KeyPair {
  mpz_class n, p, q, e, d;
};

KeyPair MakeKeyPair(int bits) {
  KeyPair k;
  mpz_class lambda, distance;
  // Factors this close would let Fermat's method find them.
  mpz_ui_pow_ui(distance.get_mpz_t(), 2, static_cast<unsigned long>(bits / 2 - 100));
  // 99 digits, or fewer below the modulus of a small test key.
  const int e_digits = std::min(99, (bits - 1) * 30103 / 100000);
  for (;;) {
    k.p = RandomPrime(bits / 2);
    k.q = RandomPrime(bits - bits / 2);
    k.n = k.p * k.q;
    if (mpz_sizeinbase(k.n.get_mpz_t(), 2) != static_cast<size_t>(bits) ||
        abs(k.p - k.q) <= distance)
      continue;
    mpz_lcm(lambda.get_mpz_t(), mpz_class(k.p - 1).get_mpz_t(), mpz_class(k.q - 1).get_mpz_t());
    k.e = RandomDigits(e_digits);
    if (mpz_invert(k.d.get_mpz_t(), k.e.get_mpz_t(), lambda.get_mpz_t()) != 0) return k;
  }
}

int CannotWrite(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "sirto-keygen: cannot write %s: %s\n", path.c_str(), why.c_str());
  return 1;
}

int Refuse(const std::string& path) {
  std::fprintf(stderr,
               "sirto-keygen: %s already exists; nothing was written (--force replaces the "
               "pair)\n",
               path.c_str());
  return 1;
}

// Both files are written in full under temporary names, each created with its final mode (the
// private key is never readable by others, not even for an instant), before either is put in
// place; without --force neither replaces an existing file, not even one that appeared while
// the keys were made.
int WriteKeyFiles(const std::string& client_path, const std::string& client,
                  const std::string& server_path, const std::string& server, bool force) {
  kit::os::Env& env = kit::os::CurrentEnv();
  const std::string suffix = ".tmp-" + std::to_string(env.ProcessId());
  const std::string server_temp = server_path + suffix;
  const std::string client_temp = client_path + suffix;
  auto clean_up = [&] {
    env.DeleteFile(server_temp);
    env.DeleteFile(client_temp);
  };
  const struct {
    const std::string& path;
    const std::string& temp;
    const std::string& text;
    unsigned mode;
  } files[] = {{server_path, server_temp, server, 0600}, {client_path, client_temp, client, 0640}};
  for (const auto& file : files) {
    const kit::os::IoResult written = env.WriteFileAtomic(file.temp, file.text, file.mode);
    if (!written.Ok()) {
      clean_up();
      return CannotWrite(file.path, written.Text);
    }
  }
  for (const auto& file : files) {
    const kit::os::IoResult placed = env.RenameFile(file.temp, file.path, force);
    if (placed.Ok()) continue;
    // The pair belongs together: a server half just made goes again.
    if (!force && &file.path == &client_path) env.DeleteFile(server_path);
    clean_up();
    return placed.Status == kit::os::IoStatus::AlreadyExists ? Refuse(file.path)
                                                             : CannotWrite(file.path, placed.Text);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Makes a new key pair for the session server's connection strings.", "sirto-keygen");
  qv::AddVersionFlag(app);
  std::string client_path, server_path;
  bool force = false, weak = false;
  int bits = static_cast<int>(qv::kDefaultKeyBits);
  app.add_flag("--force", force, "replace existing key files");
  app.add_option("--bits", bits, "the modulus's length in bits (default 3072)")
      ->type_name("N")
      ->check(CLI::Range(256, 16384));
  app.add_flag("--weak", weak,
               "allow fewer than 2048 bits (for tests only: such a key can be broken)");
  app.add_option("CLIENT_FILE", client_path, "the client's half, as registry values (mode 0640)")
      ->required();
  app.add_option("SERVER_FILE", server_path, "the server's half (mode 0600)")->required();
  if (auto status = qv::ParseCommandLine(app, argc, argv)) return *status;
  if (bits < static_cast<int>(qv::kMinimumKeyBits) && !weak) {
    std::fprintf(stderr,
                 "sirto-keygen: a key of %d bits can be broken; at least %d are needed (--weak "
                 "makes one for tests only)\n",
                 bits, static_cast<int>(qv::kMinimumKeyBits));
    return 2;
  }
  if (!force)
    for (const std::string& path : {client_path, server_path})
      if (kit::os::CurrentEnv().Stamp(path).Known()) return Refuse(path);

  KeyPair k;
  std::string modulus_text;
  try {
    k = MakeKeyPair(bits);
    // The modulus starts at filler + 2.
    const int filler = static_cast<int>(RandomBelow(4).get_si());
    modulus_text = std::to_string(filler);
    for (int i = 0; i < filler; ++i)
      modulus_text += static_cast<char>('0' + RandomBelow(10).get_si());
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "sirto-keygen: cannot make the key: %s\n", e.what());
    return 1;
  }
  modulus_text += k.n.get_str(10);

  const std::string client = std::string("[HKEY_LOCAL_MACHINE") + qv::kClientKeyKey + "]\n" +
                             qv::kClientKeyExponent + "=" + k.e.get_str(10) + "\n" +
                             qv::kClientKeyModulus + "=" + modulus_text + "\n";
  const std::string server = "[Key]\nExponent=" + k.d.get_str(10) + "\nModulus=" + k.n.get_str(10) +
                             "\nP=" + k.p.get_str(10) + "\nQ=" + k.q.get_str(10) + "\n";
  return WriteKeyFiles(client_path, client, server_path, server, force);
}
