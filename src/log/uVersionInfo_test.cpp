#include "log/uVersionInfo.h"

#include <cstdlib>

#include "kit/os/FileUtils.h"
#include "kit/os/VersionResource.h"
#include "kit/sys/SysUtils.h"
#include "log/LogTestSupport.h"

namespace qv {
namespace {

class VersionInfoTest : public testing::LogFolderTest {};

TEST_F(VersionInfoTest, OwnExecutableCarriesTheBuildVersion) {
  TVersionInfo info(kit::ExecutablePath());
  ASSERT_TRUE(info.Valid());
  EXPECT_EQ(info.TranslationText(), "2C0A04E4");
  EXPECT_EQ(info.FileVersion(), QV_TEST_PROJECT_VERSION);
  EXPECT_EQ(info.StringValue("FileVersion"), QV_TEST_PROJECT_VERSION);
}

TEST_F(VersionInfoTest, FixedNumbersAloneGiveTheDottedText) {
  std::string blob = kit::os::VersionResource::BuildBlob(std::make_pair(0x00010002u, 0x00030004u),
                                                         {{0x2C0A, 0x04E4}}, {});
  WriteBytes(Root() + "/blob", blob);
  std::string exe = Root() + "/tool";
  std::string command = "objcopy --add-section .qv_version=" + Root() +
                        "/blob --set-section-flags .qv_version=readonly,noload /bin/true " + exe;
  ASSERT_EQ(std::system(command.c_str()), 0);
  TVersionInfo info(exe);
  ASSERT_TRUE(info.Valid());
  EXPECT_EQ(info.StringValue("FileVersion"), "");
  EXPECT_EQ(info.FileVersion(), "1.2.3.4");
}

TEST_F(VersionInfoTest, FileWithoutVersionInformation) {
  WriteBytes(Root() + "/plain.txt", "not an executable");
  for (std::string file : {Root() + "/plain.txt", Root() + "/missing", std::string("/bin/true")}) {
    TVersionInfo info(file);
    EXPECT_FALSE(info.Valid()) << file;
    EXPECT_EQ(info.FileVersion(), "") << file;
    EXPECT_EQ(info.TranslationText(), "") << file;
  }
}

TEST(WindowsVersion, NamesFromVersionNumbers) {
  using P = TWindowsPlatform;
  struct Case {
    P platform;
    int major, minor;
    const char* service;
    const char* name;
  } cases[] = {
      {P::Win9x, 4, 0, " B ", "Win95OSR2"}, {P::Win9x, 4, 0, "", "Win95"},
      {P::Win9x, 4, 10, "A", "Win98SE"},    {P::Win9x, 4, 10, "", "Win98"},
      {P::Win9x, 4, 90, "", "WinME"},       {P::NT, 3, 1, "", "WinNT31"},
      {P::NT, 3, 5, "", "WinNT35"},         {P::NT, 3, 51, "", "WinNT351"},
      {P::NT, 4, 0, "", "WinNT4"},          {P::NT, 5, 0, "", "Win2000"},
      {P::NT, 5, 1, "", "WinXP"},           {P::NT, 5, 2, "", "Win2003"},
      {P::NT, 6, 3, "", "WinVista"},        {P::NT, 10, 0, "", "Unknown"},
      {P::Other, 5, 1, "", "Unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WindowsVersionName(WindowsVersionOf(c.platform, c.major, c.minor, c.service)), c.name)
        << c.major << "." << c.minor;
}

}  // namespace
}  // namespace qv
