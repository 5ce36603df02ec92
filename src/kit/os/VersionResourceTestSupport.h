// Tests: minimal ELF images with sections of one's choosing, e.g. a version resource.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kit::os::testing {

// A minimal ELF image: null section, the given sections, then ".shstrtab".
struct ElfImage {
  bool is64 = true;
  bool little = true;
  std::vector<std::pair<std::string, std::string>> sections;
  uint32_t blob_type = 1;  // PROGBITS

  void Put(std::string& out, size_t at, uint64_t v, size_t width) const {
    for (size_t i = 0; i < width; ++i) {
      size_t shift = little ? i : width - 1 - i;
      out[at + i] = static_cast<char>((v >> (8 * shift)) & 0xFF);
    }
  }

  std::string Build() const {
    const size_t ehsize = is64 ? 64 : 52, shentsize = is64 ? 64 : 40;
    std::string out(ehsize, '\0');
    out.replace(0, 4,
                "\x7F"
                "ELF");
    out[4] = is64 ? 2 : 1;
    out[5] = little ? 1 : 2;
    out[6] = 1;
    std::string names(1, '\0');
    std::vector<std::pair<uint64_t, uint64_t>> places;  // offset, size
    std::vector<uint32_t> name_offsets;
    for (const auto& [name, data] : sections) {
      name_offsets.push_back(static_cast<uint32_t>(names.size()));
      names += name + '\0';
      places.emplace_back(out.size(), data.size());
      out += data;
    }
    name_offsets.push_back(static_cast<uint32_t>(names.size()));
    names += std::string(".shstrtab") + '\0';
    places.emplace_back(out.size(), names.size());
    out += names;
    const uint64_t shoff = out.size();
    const size_t shnum = sections.size() + 2;
    out.append(shnum * shentsize, '\0');
    for (size_t i = 1; i < shnum; ++i) {
      size_t at = shoff + i * shentsize;
      uint32_t type = i == shnum - 1 ? 3 : blob_type;
      Put(out, at, name_offsets[i - 1], 4);
      Put(out, at + 4, type, 4);
      Put(out, at + (is64 ? 24 : 16), places[i - 1].first, is64 ? 8 : 4);
      Put(out, at + (is64 ? 32 : 20), places[i - 1].second, is64 ? 8 : 4);
    }
    Put(out, is64 ? 0x28 : 0x20, shoff, is64 ? 8 : 4);
    Put(out, is64 ? 0x3A : 0x2E, shentsize, 2);
    Put(out, is64 ? 0x3C : 0x30, shnum, 2);
    Put(out, is64 ? 0x3E : 0x32, shnum - 1, 2);
    return out;
  }
};

}  // namespace kit::os::testing
