#include "log/uLogIni.h"

#include <sys/stat.h>

#include "kit/os/FileUtils.h"
#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "log/LogIniBanner.h"
#include "log/LogTestSupport.h"
#include "log/uLogFile.h"

namespace qv {
namespace {

size_t CharacterCount(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

class LogIniTest : public testing::LogFolderTest {
 protected:
  // Reads the settings as the writer does, with the writer's own default values.
  std::string Read(const std::string& process = "", const std::string& id = "") {
    TLogFile defaults;
    TLogIni ini(process, id);
    ini.OnGetDefaultValues = [&](std::string& text) { defaults.GetDefaultValues(text); };
    EXPECT_EQ(ini.IniFileName, IniPath());
    std::string settings;
    ini.ReadSettings(settings);
    return settings;
  }
  std::vector<std::string> DefaultGlobal() const {
    return {"Debug_Activo=1",
            "Archivo_Texto_Nivel=1",
            "Archivo_Texto_Mostrar_Usuario=0",
            "Archivo_Texto_Tamaño_Maximo=1024",
            "Archivo_Texto_Directorio=" + LogsFolder(),
            "Archivo_Texto_Nombre= ",
            "Archivo_Texto_Identacion=\" \""};
  }
};

TEST_F(LogIniTest, FirstReadingCreatesTheFileWithBannerAndDefaults) {
  std::string settings = Read();
  std::vector<std::string> lines = CrLfLines(ReadBytes(IniPath()));
  ASSERT_EQ(lines.size(), 1u + 98u + 1u + 7u);
  EXPECT_EQ(lines[0], "[LogFileHelp]");
  for (size_t i = 0; i < 98; ++i) {
    EXPECT_EQ(lines[1 + i], kLogIniBanner[i]);
    EXPECT_EQ(CharacterCount(lines[1 + i]), 77u) << lines[1 + i];
  }
  EXPECT_EQ(lines[99], "[GLOBAL]");
  std::vector<std::string> global(lines.begin() + 100, lines.end());
  EXPECT_EQ(global, DefaultGlobal());
  // The settings returned are exactly those seven key lines, "Debug_Activo=1" first, except
  // that the reader trims the blank value of the file name.
  std::vector<std::string> expected = DefaultGlobal();
  expected[5] = "Archivo_Texto_Nombre=";
  EXPECT_EQ(CrLfLines(settings), expected);
}

TEST_F(LogIniTest, FileWithOnlyTheProgramSectionIsCompleted) {
  WriteBytes(IniPath(), "[App]\r\nArchivo_Texto_Nivel=39\r\n");
  EXPECT_EQ(CrLfLines(Read("App")), std::vector<std::string>{"Archivo_Texto_Nivel=39"});
  std::vector<std::string> lines = CrLfLines(ReadBytes(IniPath()));
  ASSERT_EQ(lines.size(), 1u + 98u + 2u + 1u + 7u);
  EXPECT_EQ(lines[0], "[LogFileHelp]");
  EXPECT_EQ(lines[99], "[App]");
  EXPECT_EQ(lines[101], "[GLOBAL]");
  // From the next reading on, [GLOBAL] comes first and wins.
  std::vector<std::string> next = CrLfLines(Read("App"));
  ASSERT_EQ(next.size(), 8u);
  EXPECT_EQ(next[0], "Debug_Activo=1");
  EXPECT_EQ(next[1], "Archivo_Texto_Nivel=1");
  EXPECT_EQ(next[7], "Archivo_Texto_Nivel=39");
}

TEST_F(LogIniTest, SectionsAndPrecedence) {
  WriteBytes(IniPath(),
             "[LogFileHelp]\r\n"
             "; a comment\r\n"
             "  [global]  \r\n"
             "  Archivo_Texto_Nivel  =  3  \r\n"
             "Archivo_Texto_Nombre=   \r\n"
             "Archivo_Texto_Identacion=\"..\"\r\n"
             "archivo_texto_nivel=7\r\n"
             "[App]\r\n"
             "Archivo_Texto_Nivel=39\r\n"
             "Archivo_Texto_Mostrar_Usuario=1\r\n"
             "[App_17]\r\n"
             "Archivo_Texto_Tamaño_Maximo=5\r\n");
  const std::vector<std::string> global = {
      "Archivo_Texto_Nivel=3", "Archivo_Texto_Nombre=", "Archivo_Texto_Identacion=\"..\"",
      "archivo_texto_nivel=3"};  // first line wins
  std::vector<std::string> app = global;
  app.insert(app.end(), {"Archivo_Texto_Nivel=39", "Archivo_Texto_Mostrar_Usuario=1"});
  std::vector<std::string> app17 = app;
  app17.push_back("Archivo_Texto_Tamaño_Maximo=5");
  EXPECT_EQ(CrLfLines(Read()), global);
  EXPECT_EQ(CrLfLines(Read("", "17")), global);  // an id without a program selects nothing
  EXPECT_EQ(CrLfLines(Read("App")), app);
  EXPECT_EQ(CrLfLines(Read("APP", "17")), app17);

  // The writer takes the first line of each key: [GLOBAL] wins over the program's section.
  TPropertyTextWriter properties;
  properties.SetText(Read("App", "17"));
  EXPECT_EQ(properties.Level, 3);
  EXPECT_TRUE(properties.ShowUser);
  EXPECT_EQ(properties.MaxSizeKB, 5);
  EXPECT_EQ(properties.Indent, "..");
}

TEST_F(LogIniTest, FileThatCannotBeCreatedGivesNoSettings) {
  std::filesystem::create_directories(Maker());
  std::filesystem::permissions(Maker(), std::filesystem::perms::owner_all |
                                            std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
  EXPECT_TRUE(AsUnprivileged([&] {
    TLogIni ini("", "");
    std::string settings = "x";
    ini.ReadSettings(settings);
    return settings.empty() && !kit::FileExists(IniPath());
  }));
}

TEST_F(LogIniTest, UnreadableFileRaisesTheFileError) {
  WriteBytes(IniPath(), "[GLOBAL]\r\n");
  std::filesystem::permissions(IniPath(), std::filesystem::perms::owner_read);
  EXPECT_TRUE(AsUnprivileged([&] {
    TLogIni ini("", "");
    std::string settings;
    try {
      ini.ReadSettings(settings);
    } catch (const kit::EFOpenError&) {
      return true;
    }
    return false;
  }));
}

// The sections are added under the file's lock: while another program holds it (it is adding
// them), the file is left to it, and this reading goes on with what the file holds.
TEST_F(LogIniTest, SectionsAreAddedOnlyUnderTheFilesLock) {
  WriteBytes(IniPath(), "[App]\r\nArchivo_Texto_Nivel=39\r\n");
  auto env = std::make_shared<kit::os::FakeEnv>();
  kit::os::ScopedEnv scoped(env);
  env->InjectFault(kit::os::FakeEnv::Operation::Lock, IniPath(), kit::os::IoStatus::LockBusy);
  EXPECT_EQ(CrLfLines(Read("App")), std::vector<std::string>{"Archivo_Texto_Nivel=39"});
  EXPECT_EQ(ReadBytes(IniPath()), "[App]\r\nArchivo_Texto_Nivel=39\r\n");
  env->ClearFaults();
  Read("App");
  EXPECT_EQ(CrLfLines(ReadBytes(IniPath())).size(), 1u + 98u + 2u + 1u + 7u);
}

// Readable by all, writable by its owner alone, whatever the umask; nothing temporary is left
// beside it.
TEST_F(LogIniTest, TheFileIsMadeOnceAndNotForTheGroupToWrite) {
  const mode_t old_umask = ::umask(002);
  Read();
  ::umask(old_umask);
  struct stat st;
  ASSERT_EQ(::stat(IniPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Maker())) ++entries;
  EXPECT_EQ(entries, 2) << "Log.Ini and Logs/, no temporary file";
}

TEST_F(LogIniTest, WithoutMakerFolderTheFileIsInTheCurrentDirectory) {
  WriteBytes(Root() + "/blocker", "x");
  registry_->WriteString("HKEY_LOCAL_MACHINE", testing::kShellFolders, "Common AppData",
                         Root() + "/blocker/");
  TQvPaths::ClearCache();
  EXPECT_EQ(TLogIni("", "").IniFileName, "Log.Ini");
}

}  // namespace
}  // namespace qv
