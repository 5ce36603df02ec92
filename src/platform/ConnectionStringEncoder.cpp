#include "platform/ConnectionStringEncoder.h"

#include <mutex>
#include <random>
#include <unordered_map>

#include "connection/uDecodeConnStr.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/FileUtils.h"
#include "kit/os/IniFiles.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

// m^d mod n, through the factors when there are any.
void PowerMod(mpz_class& c, const mpz_class& m, const ServerKey& key) {
  if (key.P == 0) {
    mpz_powm(c.get_mpz_t(), m.get_mpz_t(), key.Exponent.get_mpz_t(), key.Modulus.get_mpz_t());
    return;
  }
  mpz_class mp, mq, h;
  mpz_powm(mp.get_mpz_t(), m.get_mpz_t(), key.DP.get_mpz_t(), key.P.get_mpz_t());
  mpz_powm(mq.get_mpz_t(), m.get_mpz_t(), key.DQ.get_mpz_t(), key.Q.get_mpz_t());
  h = (key.QInv * (mp - mq)) % key.P;
  if (h < 0) h += key.P;
  c = mq + h * key.Q;
}

// The cipher bits of `plain`, before the filler: the marker, then the text, cut into blocks of
// k - 1 bits from the end, each raised into k bits.
std::string CipherBits(std::string_view plain, const ServerKey& key) {
  const size_t k = KeyBits(key);
  std::string bits = "111";
  bits.reserve(3 + plain.size() * 8);
  for (unsigned char b : plain)
    for (int i = 7; i >= 0; --i) bits += ((b >> i) & 1) ? '1' : '0';
  PadToMultiple(bits, k - 1);

  std::string cipher;
  mpz_class m, c;
  for (size_t at = 0; at < bits.size(); at += k - 1) {
    m.set_str(bits.substr(at, k - 1), 2);
    PowerMod(c, m, key);
    std::string block = c.get_str(2);
    block.insert(0, k - block.size(), '0');
    cipher += block;
  }
  // The reader counts filler positions from the first 1 bit.
  cipher.erase(0, cipher.find('1'));
  return cipher;
}

}  // namespace

class CipherMemo {
 public:
  std::string Bits(std::string_view plain, const ServerKey& key) {
    {
      std::lock_guard lock(mutex_);
      auto found = bits_.find(std::string(plain));
      if (found != bits_.end()) return found->second;
    }
    std::string bits = CipherBits(plain, key);
    std::lock_guard lock(mutex_);
    // A platform file has a handful of companies; anything beyond is not worth keeping.
    if (bits_.size() >= kMaxTexts) bits_.clear();
    bits_.emplace(std::string(plain), bits);
    return bits;
  }

 private:
  static constexpr size_t kMaxTexts = 256;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> bits_;
};

size_t KeyBits(const ServerKey& key) {
  return mpz_sizeinbase(key.Modulus.get_mpz_t(), 2);
}

ServerKey LoadServerKey(const std::string& path, bool allow_weak) {
  if (path.empty() || !kit::FileExists(path))
    throw kit::EFOpenError(
        kit::Format("No se encuentra la clave del servidor de sesión: %s", path));
  kit::MemIniFile ini(path);
  const std::string e = kit::Trim(ini.ReadString("Key", "Exponent", ""));
  const std::string n = kit::Trim(ini.ReadString("Key", "Modulus", ""));
  ServerKey key;
  if (key.Exponent.set_str(e, 10) != 0 || key.Modulus.set_str(n, 10) != 0 || key.Modulus < 16)
    throw kit::EConvertError(kit::Format("Clave del servidor de sesión inválida en %s", path));
  if (!allow_weak && KeyBits(key) < kMinimumKeyBits)
    throw EWeakServerKey(
        kit::Format("La clave del servidor de sesión %s tiene %d bits; se necesitan al menos %d",
                    path, static_cast<int>(KeyBits(key)), static_cast<int>(kMinimumKeyBits)));
  const std::string p = kit::Trim(ini.ReadString("Key", "P", ""));
  const std::string q = kit::Trim(ini.ReadString("Key", "Q", ""));
  // Factors that do not multiply to the modulus are ignored rather than trusted.
  key.Memo = std::make_shared<CipherMemo>();
  if (key.P.set_str(p, 10) != 0 || key.Q.set_str(q, 10) != 0 || key.P < 3 || key.Q < 3 ||
      key.P * key.Q != key.Modulus ||
      mpz_invert(key.QInv.get_mpz_t(), key.Q.get_mpz_t(), key.P.get_mpz_t()) == 0) {
    key.P = key.Q = 0;
    return key;
  }
  key.DP = key.Exponent % (key.P - 1);
  key.DQ = key.Exponent % (key.Q - 1);
  return key;
}

FillerBits RandomFillerBits() {
  // The bits only pad the blocks: a generator seeded once from the system's random bytes.
  std::mt19937::result_type seed = 0;
  if (!kit::os::CurrentEnv().RandomBytes(&seed, sizeof seed).Ok())
    throw kit::Exception("No random numbers for the filler bits");
  auto engine = std::make_shared<std::mt19937>(seed);
  return [engine] { return ((*engine)() & 1) != 0; };
}

std::string RsaEncryptBlocks(std::string_view plain, const ServerKey& key,
                             const FillerBits& filler) {
  const std::string cipher = key.Memo ? key.Memo->Bits(plain, key) : CipherBits(plain, key);
  std::string stuffed;
  stuffed.reserve(cipher.size() + cipher.size() / 6 + 8);
  for (char bit : cipher) {
    if ((stuffed.size() + 1) % 7 == 0) stuffed += filler() ? '1' : '0';
    stuffed += bit;
  }
  return PackBits(std::move(stuffed));
}

std::string EncodeConnectionString(std::string_view plain, const ServerKey& key,
                                   const FillerBits& filler) {
  return HexEncode(RsaEncryptBlocks(plain, key, filler));
}

}  // namespace qv
