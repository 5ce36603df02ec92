#include "kit/os/VersionResource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kit/os/FileUtils.h"
#include "kit/os/VersionResourceTestSupport.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TestSupport.h"

namespace kit::os {
namespace {

using testing::ElfImage;

const std::string kFileVersionPath = "\\StringFileInfo\\2C0A04E4\\FileVersion";

std::string SampleBlob() {
  return VersionResource::BuildBlob(std::make_pair(0x00010002u, 0x00030004u), {{0x2C0A, 0x04E4}},
                                    {{"CompanyName", "Quvix"}, {"FileVersion", "1.2.3.4-beta"}});
}

TEST(VersionResourceTest, ParsesTheBlob) {
  auto info = VersionResource::Parse(SampleBlob());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->FixedFileVersion(), std::make_pair(0x00010002u, 0x00030004u));
  EXPECT_EQ(info->FirstTranslation(), std::make_pair(uint16_t{0x2C0A}, uint16_t{0x04E4}));
  EXPECT_EQ(info->Query(kFileVersionPath), "1.2.3.4-beta");
  EXPECT_EQ(info->Query("\\stringfileinfo\\2c0a04e4\\companyname"), "Quvix");
  EXPECT_FALSE(info->Query("\\StringFileInfo\\040904E4\\FileVersion").has_value());

  EXPECT_FALSE(VersionResource::Parse("").has_value());
  EXPECT_FALSE(VersionResource::Parse("VERSION\nFileVersionMS=1\n").has_value());
  auto bare = VersionResource::Parse(
      "QVVERSIONINFO\r\nFileVersionMS=65536\r\nTranslation=zz 0409 "
      "040904B0,0C0A04E4\r\n");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->FixedFileVersion().has_value());  // needs both words
  ASSERT_EQ(bare->Translations().size(), 2u);
  EXPECT_EQ(bare->FirstTranslation(), std::make_pair(uint16_t{0x0409}, uint16_t{0x04B0}));
  // A text cannot break the blob's lines.
  auto odd = VersionResource::Parse(VersionResource::BuildBlob({}, {}, {{"Comments", "a\nb"}}));
  EXPECT_EQ(odd->Query("\\StringFileInfo\\040904E4\\Comments"), "a b");
}

TEST(VersionResourceTest, FindsTheSectionInElfImages) {
  const std::string blob = SampleBlob();
  for (bool is64 : {true, false}) {
    for (bool little : {true, false}) {
      ElfImage elf{is64, little, {{".text", "code"}, {".qv_version", blob + '\0'}}};
      std::string image = elf.Build();
      EXPECT_EQ(VersionResource::FindSection(image), blob + '\0') << is64 << little;
      elf.sections = {{".qv_versionX", blob}, {".text", "code"}};
      EXPECT_FALSE(VersionResource::FindSection(elf.Build()).has_value());
    }
  }
  ElfImage nobits{true, true, {{".qv_version", blob}}, 8};
  EXPECT_FALSE(VersionResource::FindSection(nobits.Build()).has_value());
  EXPECT_FALSE(VersionResource::FindSection("MZ not an ELF file").has_value());
}

TEST(VersionResourceTest, RestampsTheVersionInPlaceWhereThereIsRoom) {
  std::string blob = SampleBlob() + "\\StringFileInfo\\2C0A04E4\\ProductVersion=1.2.3.4\n";
  ElfImage elf{true, true, {{".text", "code"}, {".qv_version", blob + std::string(64, '\0')}}};
  const std::string image = elf.Build();
  auto stamped = VersionResource::Restamp(image, 1, 10, 0, 7);
  ASSERT_TRUE(stamped.has_value());
  EXPECT_EQ(stamped->size(), image.size());
  auto info = VersionResource::Parse(*VersionResource::FindSection(*stamped));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->FixedFileVersion(), std::make_pair(0x0001000Au, 0x00000007u));
  EXPECT_EQ(info->FixedProductVersion(), std::make_pair(0x0001000Au, 0x00000007u));
  EXPECT_EQ(info->Query(kFileVersionPath), "1.10.0.7");
  EXPECT_EQ(info->Query("\\StringFileInfo\\2C0A04E4\\ProductVersion"), "1.10.0.7");
  EXPECT_EQ(info->Query("\\StringFileInfo\\2C0A04E4\\CompanyName"), "Quvix");
  EXPECT_EQ(stamped->substr(0, 64 + 4), image.substr(0, 64 + 4));  // header and .text as they were

  // A blob that lacks a number's line gets it.
  elf.sections = {{".qv_version", "QVVERSIONINFO\nFileVersionLS;7\n" + std::string(128, '\0')}};
  stamped = VersionResource::Restamp(elf.Build(), 2, 0, 0, 1);
  ASSERT_TRUE(stamped.has_value());
  EXPECT_EQ(VersionResource::Parse(*VersionResource::FindSection(*stamped))->FixedFileVersion(),
            std::make_pair(0x00020000u, 0x00000001u));

  // No room left, no section, not ELF: nothing.
  elf.sections = {{".qv_version", blob + '\0'}};
  EXPECT_FALSE(VersionResource::Restamp(elf.Build(), 10, 10, 10, 10).has_value());
  elf.sections = {{".text", "code"}};
  EXPECT_FALSE(VersionResource::Restamp(elf.Build(), 1, 0, 0, 0).has_value());
  EXPECT_FALSE(VersionResource::Restamp("MZ not an ELF file", 1, 0, 0, 0).has_value());
}

TEST(VersionResourceTest, DamagedImagesGiveNothing) {
  ElfImage elf{true, true, {{".qv_version", SampleBlob()}}};
  const std::string image = elf.Build();
  for (size_t n = 0; n < image.size(); ++n) {
    EXPECT_FALSE(VersionResource::FindSection(image.substr(0, n)).has_value()) << n;
  }
  struct Damage {
    size_t at, width;
    uint64_t value;
  } cases[] = {
      {0x28, 8, UINT64_MAX - 10},  // section table past the end
      {0x28, 8, 0},                // no section table
      {0x3A, 2, 8},                // entries too small
      {0x3E, 2, 200},              // name table index out of range
      {0x3C, 2, 0},                // extended count, read from a null section 0
      {0x3E, 2, 0xFFFF},           // extended name index, from a null section 0
  };
  for (const auto& d : cases) {
    std::string bad = image;
    elf.Put(bad, d.at, d.value, d.width);
    EXPECT_FALSE(VersionResource::FindSection(bad).has_value()) << d.at;
  }
  // A section whose size or name offset points outside the file.
  const uint64_t shoff = image.size() - 3 * 64;
  std::string huge = image;
  elf.Put(huge, shoff + 64 + 32, UINT64_MAX, 8);
  EXPECT_FALSE(VersionResource::FindSection(huge).has_value());
  std::string far_name = image;
  elf.Put(far_name, shoff + 64, 0xFFFFFFF0u, 4);
  EXPECT_FALSE(VersionResource::FindSection(far_name).has_value());
}

TEST(VersionResourceTest, ReadsOurOwnExecutable) {
  auto info = VersionResource::ReadFromFile(kit::ExecutablePath());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->FixedFileVersion(),
            std::make_pair(uint32_t{QV_TEST_VERSION_MS}, uint32_t{QV_TEST_VERSION_LS}));
  EXPECT_EQ(info->FirstTranslation(), std::make_pair(uint16_t{0x2C0A}, uint16_t{0x04E4}));
  EXPECT_EQ(info->Query(kFileVersionPath), QV_TEST_VERSION_TEXT);
}

TEST(VersionResourceTest, ReadsASectionAddedToAnotherProgram) {
  test::TempDir dir;
  EXPECT_FALSE(VersionResource::ReadFromFile("/bin/true").has_value());
  EXPECT_FALSE(VersionResource::ReadFromFile(dir.File("none")).has_value());
  EXPECT_FALSE(VersionResource::ReadFromFile(dir.Write("text.txt", "QVVERSIONINFO\n")).has_value());
  EXPECT_FALSE(VersionResource::ReadFromFile(dir.path()).has_value());
  if (std::system("command -v objcopy >/dev/null 2>&1") != 0) GTEST_SKIP() << "no objcopy";

  // No "FileVersion" text, but the fixed numbers 1, 2, 3 and 4.
  std::string blob = dir.Write(
      "blob.txt", VersionResource::BuildBlob(std::make_pair(0x00010002u, 0x00030004u),
                                             {{0x2C0A, 0x04E4}}, {{"CompanyName", "Quvix"}}));
  std::string program = dir.File("true");
  std::filesystem::copy_file("/bin/true", program);
  std::string command = "objcopy --add-section .qv_version='" + blob +
                        "' --set-section-flags .qv_version=readonly,noload '" + program + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto info = VersionResource::ReadFromFile(program);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->FixedFileVersion(), std::make_pair(0x00010002u, 0x00030004u));
  EXPECT_FALSE(info->Query(kFileVersionPath).has_value());
  EXPECT_EQ(info->Query("\\StringFileInfo\\2C0A04E4\\CompanyName"), "Quvix");
}

}  // namespace
}  // namespace kit::os
