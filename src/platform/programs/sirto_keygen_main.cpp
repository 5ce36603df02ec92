// sirto-keygen [--force] CLIENT_FILE SERVER_FILE: makes a new key pair for the session server's
// connection strings. CLIENT_FILE gets the client's half as registry values (the exponent text
// of 99 digits, the modulus text of 101 characters led by its filler digit), readable by the
// platform's group; SERVER_FILE the server's half, readable by its owner only. Neither half is
// ever compiled into a program. An existing file is never replaced unless --force is given.
#include <fcntl.h>
#include <gmpxx.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "connection/uDecodeConnStr.h"
#include "platform/ProgramOptions.h"

namespace {

mpz_class RandomDigits(gmp_randclass& rng, int digits) {
  mpz_class low, span;
  mpz_ui_pow_ui(low.get_mpz_t(), 10, digits - 1);
  span = low * 9;
  return low + rng.get_z_range(span);
}

// A file being written under a temporary name beside its final one. It is created with its
// final mode, so the private key is never readable by others, not even for an instant.
class PendingFile {
 public:
  PendingFile(std::string path, mode_t mode) : path_(std::move(path)) {
    temp_ = path_ + ".tmp-XXXXXX";
    // mkstemp's 0600 is exactly the private mode; a group-readable file widens it by fchmod.
    const int fd = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd < 0) {
      error_ = errno;
      temp_.clear();
      return;
    }
    fd_ = fd;
    if (::fchmod(fd_, mode) != 0) error_ = errno;
  }
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool Write(const std::string& text) {
    for (size_t done = 0; error_ == 0 && done < text.size();) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno != EINTR) error_ = errno;
      if (n > 0) done += static_cast<size_t>(n);
    }
    if (error_ == 0 && ::fsync(fd_) != 0) error_ = errno;
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_ == 0;
  }

  // Puts the file in place: replacing what is there, or (link fails on an existing name)
  // only where nothing is.
  bool Commit(bool replace) {
    if (replace ? ::rename(temp_.c_str(), path_.c_str()) != 0
                : ::link(temp_.c_str(), path_.c_str()) != 0) {
      error_ = errno;
      return false;
    }
    if (replace) temp_.clear();
    return true;
  }

  const std::string& Path() const { return path_; }
  std::string Error() const { return std::strerror(error_); }
  int ErrorNumber() const { return error_; }

 private:
  std::string path_, temp_;
  int fd_ = -1;
  int error_ = 0;
};

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int CannotWrite(const PendingFile& file) {
  std::fprintf(stderr, "sirto-keygen: cannot write %s: %s\n", file.Path().c_str(),
               file.Error().c_str());
  return 1;
}

int Refuse(const std::string& path) {
  std::fprintf(stderr,
               "sirto-keygen: %s already exists; nothing was written (--force replaces the "
               "pair)\n",
               path.c_str());
  return 1;
}

// Both files are written in full before either is put in place; without --force neither
// replaces an existing file, not even one that appeared while the keys were made.
int WriteKeyFiles(const std::string& client_path, const std::string& client,
                  const std::string& server_path, const std::string& server, bool force) {
  PendingFile server_file(server_path, 0600);
  PendingFile client_file(client_path, 0640);
  for (auto [file, text] : {std::pair{&server_file, &server}, std::pair{&client_file, &client}})
    if (!file->Write(*text)) return CannotWrite(*file);
  if (!server_file.Commit(force)) {
    return server_file.ErrorNumber() == EEXIST ? Refuse(server_path) : CannotWrite(server_file);
  }
  if (!client_file.Commit(force)) {
    // The pair belongs together: the server half just made goes again.
    if (!force) ::unlink(server_path.c_str());
    return client_file.ErrorNumber() == EEXIST ? Refuse(client_path) : CannotWrite(client_file);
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
      if (Exists(path)) return Refuse(path);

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
