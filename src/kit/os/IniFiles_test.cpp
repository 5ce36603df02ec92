#include "kit/os/IniFiles.h"

#include <gtest/gtest.h>

#include "kit/os/Env.h"
#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/TestSupport.h"

namespace kit {
namespace {

using Lines = std::vector<std::string>;

constexpr char kText[] =
    "; comment before any section\r\n"
    "orphan=1\r\n"
    "[ General ]\r\n"
    "  Key = value with blanks  \r\n"
    "key=second\r\n"
    "\r\n"
    "Blank =    \r\n"
    "NoEquals line\r\n"
    "  ;x=commented\r\n"
    "a = b = c\r\n"
    "[x\r\n"
    "Quoted=\" \"\r\n"
    "Number=0x10\r\n"
    "[OTHER]\n"
    "x=1\r"
    "[general]\r\n"
    "late=1\r\n"
    "[]\r\n"
    "e=empty name\r\n";

TEST(MemIniFileTest, ReadingRules) {
  MemIniFile ini = MemIniFile::FromText(kText);
  EXPECT_EQ(ini.ReadSections(), (Lines{"General", "OTHER", "general", ""}));
  EXPECT_EQ(ini.ReadSection("GENERAL"),
            (Lines{"Key", "key", "Blank", "", "a", "", "Quoted", "Number"}));
  EXPECT_EQ(ini.ReadSectionValues("general"),
            (Lines{"Key=value with blanks", "key=second", "Blank=", "NoEquals line", "a=b = c",
                   "[x", "Quoted=\" \"", "Number=0x10"}));

  struct Case {
    std::string section, ident, expected;
  } cases[] = {
      {"general", "KEY", "value with blanks"},  // first key wins, any case
      {"General", "blank", ""},                 // blanks-only value reads as empty
      {"General", "a", "b = c"},                // only the first "=" splits
      {"General", "Quoted", "\" \""},           // quotes stay
      {"General", "missing", "dflt"},
      {"General", "late", "dflt"},  // a repeated section is never reached
      {"other", "X", "1"},
      {"nosuch", "orphan", "dflt"},
      {"", "e", "empty name"},
      {"General", "x", "dflt"},  // commented line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.ident, "dflt"), c.expected)
        << c.section << "/" << c.ident;
  }
  EXPECT_TRUE(ini.SectionExists("OTHER"));
  EXPECT_FALSE(ini.SectionExists("nosuch"));
  EXPECT_TRUE(ini.ValueExists("general", "blank"));
  EXPECT_FALSE(ini.ValueExists("general", "NoEquals line"));
  EXPECT_EQ(ini.ReadSection("nosuch"), Lines{});
}

TEST(MemIniFileTest, IntegersAndBooleans) {
  MemIniFile ini = MemIniFile::FromText("[S]\nn=12\nh=0x10\nd=$1F\nbad=abc\nzero=0\nneg= -3\n");
  EXPECT_EQ(ini.ReadInteger("s", "n", 0), 12);
  EXPECT_EQ(ini.ReadInteger("s", "h", 0), 16);
  EXPECT_EQ(ini.ReadInteger("s", "d", 0), 31);
  EXPECT_EQ(ini.ReadInteger("s", "bad", 7), 7);
  EXPECT_EQ(ini.ReadInteger("s", "neg", 7), -3);
  EXPECT_EQ(ini.ReadInteger("s", "missing", 7), 7);
  EXPECT_FALSE(ini.ReadBool("s", "zero", true));
  EXPECT_TRUE(ini.ReadBool("s", "n", false));
  EXPECT_TRUE(ini.ReadBool("s", "missing", true));
  EXPECT_FALSE(ini.ReadBool("s", "bad", false));
}

TEST(MemIniFileTest, LoadsFiles) {
  test::TempDir dir;
  MemIniFile missing(dir.File("none.ini"));
  EXPECT_EQ(missing.ReadSections(), Lines{});
  // A file in the ANSI code page: ñ is one byte.
  MemIniFile ansi(dir.Write("log.ini", "[GLOBAL]\r\nArchivo_Texto_Tama\xF1o_Maximo=1024\r\n"));
  EXPECT_EQ(ansi.ReadString("global", "Archivo_Texto_Tamaño_Maximo", ""), "1024");
  EXPECT_EQ(ansi.FileName(), dir.File("log.ini"));
}

TEST(MemIniFileTest, UnreadableFileRaisesFOpenError) {
  test::TempDir dir;
  std::string file = dir.Write("locked.ini", "[a]\n");
  auto env = std::make_shared<os::FakeEnv>();
  env->InjectFault(os::FakeEnv::Operation::Read, file, os::IoStatus::PermissionDenied);
  os::ScopedEnv scoped(env);
  try {
    MemIniFile ini(file);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + file + "\". Permission denied");
  }
}

}  // namespace
}  // namespace kit
