#include "logon/uQvVersionUtils.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/TestSupport.h"

namespace qv {
namespace {

TEST(TQvVersionFormat, GroupsOfThreeAndTheLastGroupRepeated) {
  struct Case {
    const char* version;
    int groups;
    const char* normalised;
  };
  const Case cases[] = {
      {"5.2.1.140", 4, "005.002.001.140"},
      {"5.2", 4, "005.002.002.002"},
      {"10.1234.0.7", 4, "010.234.000.007"},
      {"", 4, "000.000.000.000"},
      {"1.1000", 4, "001.000.000.000"},
      {"1.0", 4, "001.000.000.000"},
      {"1.2.0.15", 2, "001.002"},
      {"7", 1, "007"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TQvVersionUtils::NormalizeVersion(c.version, c.groups), c.normalised) << c.version;

  try {
    TQvVersionFormat::FormatVersion("1.2", tdCentenaTercerGrupo);
    ADD_FAILURE() << "level 4 accepted";
  } catch (const kit::Exception& e) {
    EXPECT_EQ(e.Message(), "Función incompatible con Level = tdCentenaTercerGrupo");
  }
  for (int count : {0, 5, -1}) {
    try {
      TQvVersionUtils::NtoDeep(count);
      ADD_FAILURE() << count;
    } catch (const kit::Exception& e) {
      EXPECT_EQ(e.Message(),
                "Error en NtoDeep, valor recibido incorrecto (" + std::to_string(count) + ")");
    }
  }
}

TEST(TQvVersionFormat, NormalisedVersionsOrderAsTexts) {
  auto n = [](const char* v) { return TQvVersionUtils::NormalizeVersion(v, 4); };
  EXPECT_FALSE(n("1.2.0.15") < n("1.2.0.9"));  // no update
  EXPECT_TRUE(n("1.2.0.9") < n("1.10.0.0"));   // an update is considered
}

TEST(GetFileVersionText, NumbersOfTheVersionResourceOrWhyNot) {
  EXPECT_EQ(GetFileVersionText(kit::os::CurrentEnv().ExecutablePath()), QV_VERSION_TEXT);
  kit::test::TempDir folder;
  std::ofstream(folder.path() + "/plain") << "no version here";
  EXPECT_EQ(GetFileVersionText(folder.path() + "/plain"), "");
  EXPECT_EQ(GetFileVersionText(folder.path() + "/missing"), "File not found");
}

}  // namespace
}  // namespace qv
