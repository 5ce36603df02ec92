// The version resource of an executable: a text blob in the ELF section ".qv_version", which the
// build puts in every executable of ours (cmake/version_resource.cpp.in).
//
// Blob: the line "QVVERSIONINFO", then "name=value" lines: FileVersionMS, FileVersionLS,
// ProductVersionMS, ProductVersionLS (decimal), Translation (8 hex digits, language then code
// page, several separated by blanks), and the texts as "\StringFileInfo\<8 hex>\<Key>=<text>".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit::os {

class VersionResource {
 public:
  struct Translation {
    uint16_t language;
    uint16_t code_page;
  };

  // The section of any file; nullopt for a file that is not ELF, lacks the section or is damaged.
  static std::optional<VersionResource> ReadFromFile(const std::string& path);
  // The section out of the bytes of an ELF image.
  static std::optional<std::string> FindSection(std::string_view image);
  static std::optional<VersionResource> Parse(std::string_view blob);
  // The image with its version stamped anew in place: the fixed file and product versions and
  // the FileVersion and ProductVersion texts of `version` ("1.1.0.0"), the rest of the section
  // as it was. nullopt when the image has no section, or the new text does not fit in it (the
  // build leaves room).
  static std::optional<std::string> Restamp(std::string_view image, uint16_t major, uint16_t minor,
                                            uint16_t release, uint16_t build);
  static std::string BuildBlob(std::optional<std::pair<uint32_t, uint32_t>> file_version,
                               const std::vector<Translation>& translations,
                               const std::vector<std::pair<std::string, std::string>>& strings);

  // "\\StringFileInfo\\<8 hex digits>\\<Key>"; the hex digits and key compare without case.
  std::optional<std::string> Query(const std::string& path) const;
  std::optional<std::pair<uint32_t, uint32_t>> FixedFileVersion() const;
  std::optional<std::pair<uint32_t, uint32_t>> FixedProductVersion() const;
  std::optional<std::pair<uint16_t, uint16_t>> FirstTranslation() const;
  const std::vector<Translation>& Translations() const { return translations_; }

 private:
  static std::vector<std::string> SplitWords(std::string_view text);

  std::optional<std::pair<uint32_t, uint32_t>> file_version_;
  std::optional<std::pair<uint32_t, uint32_t>> product_version_;
  std::vector<Translation> translations_;
  // Upper-case query path -> text.
  std::map<std::string, std::string> strings_;
};

}  // namespace kit::os
