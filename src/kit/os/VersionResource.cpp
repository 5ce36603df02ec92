#include "kit/os/VersionResource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <functional>

#include "kit/os/FileDescriptor.h"
#include "kit/sys/SysUtils.h"

namespace kit::os {

namespace {

constexpr char kSectionName[] = ".qv_version";
constexpr char kMagic[] = "QVVERSIONINFO";
constexpr uint32_t kShtNobits = 8;
// Bounds on what a hostile file can make us read.
constexpr uint64_t kMaxTableBytes = 64ull * 65536;
constexpr uint64_t kMaxNamesBytes = 16ull << 20;
constexpr uint64_t kMaxBlobBytes = 1ull << 20;

// Reads `size` bytes at `offset`; nullopt past the end of the file.
using ReadAt = std::function<std::optional<std::string>(uint64_t offset, uint64_t size)>;

struct Fields {
  bool little_endian;
  uint64_t Get(std::string_view bytes, size_t offset, size_t width) const {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
      auto b = static_cast<unsigned char>(bytes[offset + (little_endian ? width - 1 - i : i)]);
      v = (v << 8) | b;
    }
    return v;
  }
};

struct SectionHeader {
  uint32_t name;
  uint32_t type;
  uint64_t offset;
  uint64_t size;
  uint32_t link;
};

std::optional<std::string> FindSectionWith(const ReadAt& read) {
  auto ident = read(0, 16);
  if (!ident || ident->compare(0, 4,
                               "\x7F"
                               "ELF") != 0)
    return std::nullopt;
  const int cls = (*ident)[4];
  const int data = (*ident)[5];
  if ((cls != 1 && cls != 2) || (data != 1 && data != 2)) return std::nullopt;
  const bool is64 = cls == 2;
  const Fields f{data == 1};
  auto header = read(0, is64 ? 64 : 52);
  if (!header) return std::nullopt;
  const uint64_t shoff = is64 ? f.Get(*header, 0x28, 8) : f.Get(*header, 0x20, 4);
  const uint64_t shentsize = f.Get(*header, is64 ? 0x3A : 0x2E, 2);
  uint64_t shnum = f.Get(*header, is64 ? 0x3C : 0x30, 2);
  uint64_t shstrndx = f.Get(*header, is64 ? 0x3E : 0x32, 2);
  const uint64_t min_entry = is64 ? 64 : 40;
  if (shoff == 0 || shentsize < min_entry) return std::nullopt;

  auto section = [&](uint64_t index) -> std::optional<SectionHeader> {
    auto e = read(shoff + index * shentsize, min_entry);
    if (!e) return std::nullopt;
    if (is64) {
      return SectionHeader{static_cast<uint32_t>(f.Get(*e, 0, 4)),
                           static_cast<uint32_t>(f.Get(*e, 4, 4)), f.Get(*e, 24, 8),
                           f.Get(*e, 32, 8), static_cast<uint32_t>(f.Get(*e, 40, 4))};
    }
    return SectionHeader{static_cast<uint32_t>(f.Get(*e, 0, 4)),
                         static_cast<uint32_t>(f.Get(*e, 4, 4)), f.Get(*e, 16, 4), f.Get(*e, 20, 4),
                         static_cast<uint32_t>(f.Get(*e, 24, 4))};
  };
  // Many sections: the real count and name-table index live in section 0.
  if (shnum == 0 || shstrndx == 0xFFFF) {
    auto first = section(0);
    if (!first) return std::nullopt;
    if (shnum == 0) shnum = first->size;
    if (shstrndx == 0xFFFF) shstrndx = first->link;
  }
  if (shnum == 0 || shnum * shentsize > kMaxTableBytes || shstrndx >= shnum) return std::nullopt;
  auto names_header = section(shstrndx);
  if (!names_header || names_header->type == kShtNobits || names_header->size > kMaxNamesBytes) {
    return std::nullopt;
  }
  auto names = read(names_header->offset, names_header->size);
  if (!names) return std::nullopt;
  const std::string_view wanted(kSectionName, sizeof kSectionName);  // with its NUL
  for (uint64_t i = 0; i < shnum; ++i) {
    auto s = section(i);
    if (!s) return std::nullopt;
    if (s->name >= names->size() || names->compare(s->name, wanted.size(), wanted) != 0) continue;
    if (s->type == kShtNobits || s->size > kMaxBlobBytes) return std::nullopt;
    return read(s->offset, s->size);
  }
  return std::nullopt;
}

std::optional<uint32_t> ParseNumber(std::string_view raw, int base) {
  const std::string text = Trim(raw);
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, v, base);
  if (error != std::errc() || stop != end || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::optional<std::pair<uint32_t, uint32_t>> Pair(const std::optional<uint32_t>& ms,
                                                  const std::optional<uint32_t>& ls) {
  if (!ms || !ls) return std::nullopt;
  return std::make_pair(*ms, *ls);
}

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

}  // namespace

std::optional<std::string> VersionResource::FindSection(std::string_view image) {
  return FindSectionWith([image](uint64_t offset, uint64_t size) -> std::optional<std::string> {
    if (offset > image.size() || size > image.size() - offset) return std::nullopt;
    return std::string(image.substr(offset, size));
  });
}

std::optional<std::string> VersionResource::Restamp(std::string_view image, uint16_t major,
                                                    uint16_t minor, uint16_t release,
                                                    uint16_t build) {
  uint64_t at = 0;  // the last place read is the section's
  auto blob = FindSectionWith([&](uint64_t offset, uint64_t size) -> std::optional<std::string> {
    if (offset > image.size() || size > image.size() - offset) return std::nullopt;
    at = offset;
    return std::string(image.substr(offset, size));
  });
  if (!blob || !Parse(*blob)) return std::nullopt;
  const uint32_t ms = (uint32_t{major} << 16) | minor, ls = (uint32_t{release} << 16) | build;
  const std::string text = std::to_string(major) + "." + std::to_string(minor) + "." +
                           std::to_string(release) + "." + std::to_string(build);
  std::string stamped;
  const std::string_view old(blob->data(), std::min(blob->size(), blob->find('\0')));
  // The four numbers, each written over its line or, when the blob lacks it, added.
  std::vector<std::pair<std::string, uint32_t>> numbers = {{"FileVersionMS", ms},
                                                           {"FileVersionLS", ls},
                                                           {"ProductVersionMS", ms},
                                                           {"ProductVersionLS", ls}};
  std::vector<bool> written(numbers.size(), false);
  size_t start = 0;
  while (start < old.size()) {
    size_t end = old.find('\n', start);
    if (end == std::string_view::npos) end = old.size();
    std::string line(old.substr(start, end - start));
    start = end + 1;
    const std::string name = UpperCase(line.substr(0, line.find('=')));
    size_t number = 0;
    while (number < numbers.size() && UpperCase(numbers[number].first) != name) ++number;
    if (number < numbers.size() && line.find('=') != std::string::npos) {
      line = numbers[number].first + "=" + std::to_string(numbers[number].second);
      written[number] = true;
    } else if (name.starts_with("\\STRINGFILEINFO\\") &&
               (name.ends_with("\\FILEVERSION") || name.ends_with("\\PRODUCTVERSION"))) {
      line = line.substr(0, line.find('=')) + "=" + text;
    }
    stamped += line + "\n";
  }
  for (size_t i = 0; i < numbers.size(); ++i)
    if (!written[i]) stamped += numbers[i].first + "=" + std::to_string(numbers[i].second) + "\n";
  if (stamped.size() >= blob->size()) return std::nullopt;  // keeps a NUL at its end
  stamped.resize(blob->size(), '\0');
  std::string result(image);
  result.replace(at, stamped.size(), stamped);
  // A damaged image whose section overlaps its own tables would not read back: refused.
  const auto check = FindSection(result);
  const auto info = check ? Parse(*check) : std::nullopt;
  if (!info || info->FixedFileVersion() != std::make_pair(ms, ls)) return std::nullopt;
  return result;
}

std::optional<VersionResource> VersionResource::ReadFromFile(const std::string& path) {
  // Only a regular file can hold one: without O_NONBLOCK a FIFO would wait here for a writer,
  // and the opened descriptor's type is the one that counts, whatever the path became meanwhile.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto blob = FindSectionWith([&fd](uint64_t offset, uint64_t size) -> std::optional<std::string> {
    std::string bytes(size, '\0');
    uint64_t done = 0;
    while (done < size) {
      ssize_t n =
          ::pread(fd.get(), bytes.data() + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      done += static_cast<uint64_t>(n);
    }
    return bytes;
  });
  if (!blob) return std::nullopt;
  return Parse(*blob);
}

std::optional<VersionResource> VersionResource::Parse(std::string_view blob) {
  blob = blob.substr(0, blob.find('\0'));
  size_t start = 0;
  bool first = true;
  std::optional<uint32_t> file_ms, file_ls, product_ms, product_ls;
  VersionResource result;
  while (start <= blob.size()) {
    size_t end = blob.find('\n', start);
    if (end == std::string_view::npos) end = blob.size();
    std::string_view line = blob.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kMagic) return std::nullopt;
      first = false;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = UpperCase(line.substr(0, eq));
    std::string_view value = line.substr(eq + 1);
    if (name == "FILEVERSIONMS") {
      file_ms = ParseNumber(value, 10);
    } else if (name == "FILEVERSIONLS") {
      file_ls = ParseNumber(value, 10);
    } else if (name == "PRODUCTVERSIONMS") {
      product_ms = ParseNumber(value, 10);
    } else if (name == "PRODUCTVERSIONLS") {
      product_ls = ParseNumber(value, 10);
    } else if (name == "TRANSLATION") {
      for (const std::string& word : SplitWords(value)) {
        if (auto t = ParseNumber(word, 16); t && word.size() == 8) {
          result.translations_.push_back(
              {static_cast<uint16_t>(*t >> 16), static_cast<uint16_t>(*t & 0xFFFF)});
        }
      }
    } else if (name.starts_with("\\")) {
      result.strings_.emplace(name, std::string(value));  // the first line of a path wins
    }
  }
  if (first) return std::nullopt;
  result.file_version_ = Pair(file_ms, file_ls);
  result.product_version_ = Pair(product_ms, product_ls);
  return result;
}

std::vector<std::string> VersionResource::SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string VersionResource::BuildBlob(
    std::optional<std::pair<uint32_t, uint32_t>> file_version,
    const std::vector<Translation>& translations,
    const std::vector<std::pair<std::string, std::string>>& strings) {
  std::string blob = std::string(kMagic) + "\n";
  if (file_version) {
    blob +=
        Format("FileVersionMS=%u\nFileVersionLS=%u\n", file_version->first, file_version->second);
    blob += Format("ProductVersionMS=%u\nProductVersionLS=%u\n", file_version->first,
                   file_version->second);
  }
  std::string block = "040904E4";
  if (!translations.empty()) {
    blob += "Translation=";
    for (size_t i = 0; i < translations.size(); ++i) {
      uint32_t t = (uint32_t{translations[i].language} << 16) | translations[i].code_page;
      blob += (i > 0 ? " " : "") + IntToHex(t, 8);
    }
    blob += "\n";
    block = IntToHex((uint32_t{translations[0].language} << 16) | translations[0].code_page, 8);
  }
  for (const auto& [key, text] : strings) {
    std::string path = key.starts_with("\\") ? key : "\\StringFileInfo\\" + block + "\\" + key;
    blob += OneLine(path) + "=" + OneLine(text) + "\n";
  }
  return blob;
}

std::optional<std::string> VersionResource::Query(const std::string& path) const {
  std::string key = UpperCase(path);
  if (!key.starts_with("\\")) key.insert(0, "\\");
  auto it = strings_.find(key);
  if (it == strings_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::pair<uint32_t, uint32_t>> VersionResource::FixedFileVersion() const {
  return file_version_;
}

std::optional<std::pair<uint32_t, uint32_t>> VersionResource::FixedProductVersion() const {
  return product_version_;
}

std::optional<std::pair<uint16_t, uint16_t>> VersionResource::FirstTranslation() const {
  if (translations_.empty()) return std::nullopt;
  return std::make_pair(translations_[0].language, translations_[0].code_page);
}

}  // namespace kit::os
