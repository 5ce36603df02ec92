// sirto-keygen [--force] CLIENT_FILE SERVER_FILE: makes a new key pair for the session server's
// connection strings. CLIENT_FILE gets the client's half as registry values (the exponent text
// of 99 digits, the modulus text of 101 characters led by its filler digit), readable by the
// platform's group; SERVER_FILE the server's half, readable by its owner only. Neither half is
// ever compiled into a program. An existing file is never replaced unless --force is given.
#include <gmpxx.h>

#include <cstdio>
#include <random>
#include <string>

#include "connection/uDecodeConnStr.h"
#include "kit/os/Env.h"
#include "platform/ProgramOptions.h"

namespace {

mpz_class RandomDigits(gmp_randclass& rng, int digits) {
  mpz_class low, span;
  mpz_ui_pow_ui(low.get_mpz_t(), 10, digits - 1);
  span = low * 9;
  return low + rng.get_z_range(span);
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
  bool force = false;
  app.add_flag("--force", force, "replace existing key files");
  app.add_option("CLIENT_FILE", client_path, "the client's half, as registry values (mode 0640)")
      ->required();
  app.add_option("SERVER_FILE", server_path, "the server's half (mode 0600)")->required();
  if (auto status = qv::ParseCommandLine(app, argc, argv)) return *status;
  if (!force)
    for (const std::string& path : {client_path, server_path})
      if (kit::os::CurrentEnv().Stamp(path).Known()) return Refuse(path);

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
  return WriteKeyFiles(client_path, client, server_path, server, force);
}
