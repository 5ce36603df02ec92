#include "log/uManagedLogFile.h"

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/Exceptions.h"
#include "log/LogTestSupport.h"

namespace qv {
namespace {

class ManagedLogFileTest : public testing::LogFolderTest {
 protected:
  std::string LogPath() const { return LogsFolder() + "app.log"; }
  // A thread that logs as this program would, to "app.log" in the default folder.
  static void AsProgram() { SetLogParam("FileName", "app.log"); }
  void WriteIni(const std::string& global) {
    WriteBytes(IniPath(), "[LogFileHelp]\r\n[GLOBAL]\r\n" + global);
  }
  static std::string Field(const std::string& line, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) start = line.find(" | ", start) + 3;
    return line.substr(start, line.find(" | ", start) - start);
  }
};

TEST_F(ManagedLogFileTest, ParametersAreNameValuePairsOfTheThread) {
  OnFreshThread([] {
    SetLogParam("Path", "/a/");
    SetLogParam("path", "/b/");
    EXPECT_EQ(GetLogParam("PATH"), "/b/");
    SetLogParam("Path", "");
    EXPECT_EQ(GetPath(), "");
    SetTextWriter("A=1\r\nB=2\r\n");
    EXPECT_EQ(GetLogParam("TextWriter"), "A=1;B=2;");
    EXPECT_EQ(GetTextWriter(), "A=1\r\nB=2\r\n");
  });
  OnFreshThread([] { EXPECT_EQ(GetLogParam("TextWriter"), ""); });
}

TEST_F(ManagedLogFileTest, FirstCallCreatesLogIniEvenWhenTheLineIsFiltered) {
  OnFreshThread([&] {
    AsProgram();
    EXPECT_FALSE(TManagedLogFile::Log(ltStart, "TClase.Metodo"));
    EXPECT_TRUE(std::filesystem::exists(IniPath()));
    EXPECT_EQ(GetLogParam("Initialized"), "S");
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    EXPECT_TRUE(TManagedLogFile::Log(ltError, "falla"));
    EXPECT_EQ(TManagedLogFile::LogFilePath(), LogPath());
  });
}

// The level a thread's lines are filtered by follows its settings as they change.
TEST_F(ManagedLogFileTest, AFilteredLineSaysWhyAndTheLevelFollowsTheSettings) {
  OnFreshThread([&] {
    AsProgram();
    EXPECT_FALSE(TManagedLogFile::Log(ltStart, "TClase.Metodo"));
    EXPECT_EQ(TManagedLogFile::LastFailure(),
              "filtered out: ltStart needs the bit 2 of Archivo_Texto_Nivel=1");
    SetTextWriter("Archivo_Texto_Nivel=3\r\n");
    EXPECT_TRUE(TManagedLogFile::Log(ltStart, "TClase.Metodo"));
    EXPECT_EQ(TManagedLogFile::LastFailure(), "");
    SetTextWriter("Archivo_Texto_Nivel=0\r\n");
    EXPECT_FALSE(TManagedLogFile::Log(ltError, "falla"));
    EXPECT_EQ(TManagedLogFile::LastFailure(),
              "filtered out: ltError needs the bit 1 of Archivo_Texto_Nivel=0");
  });
  EXPECT_NE(ReadBytes(LogPath()).find("TClase.Metodo"), std::string::npos);
  EXPECT_EQ(ReadBytes(LogPath()).find("falla"), std::string::npos);
}

TEST_F(ManagedLogFileTest, LogLineNeedsTheAuditBit) {
  for (int level : {1, 3, 4, 39}) {
    WriteIni("Archivo_Texto_Nivel=" + std::to_string(level) + "\r\n");
    OnFreshThread([&] {
      AsProgram();
      EXPECT_EQ(TManagedLogFile::LogLine("progreso"), (level & 4) != 0) << level;
    });
  }
}

// The program's section counts only for keys that [GLOBAL] lacks, and only for a program that
// names its log file; the first line with a key wins.
TEST_F(ManagedLogFileTest, AProgramSectionSuppliesTheKeysGlobalLacks) {
  struct Case {
    const char* name;
    std::string ini;
    bool named;  // the thread names its log file, as qvdiag does
    bool audit_written;
  };
  const std::string global_level = "[GLOBAL]\r\nArchivo_Texto_Nivel=1\r\n";
  const std::string global_without = "[GLOBAL]\r\n;Archivo_Texto_Nivel=1\r\n";
  const std::string program = "[app]\r\nArchivo_Texto_Nivel=39\r\n";
  const std::vector<Case> cases = {
      {"[GLOBAL] holds the key", global_level + program, true, false},
      {"the key removed from [GLOBAL]", global_without + program, true, true},
      {"the section named in other letters", global_without + "[APP]\r\nArchivo_Texto_Nivel=4\r\n",
       true, true},
      {"a program that names no file", global_without + program, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(IniPath(), "[LogFileHelp]\r\n" + c.ini);
    OnFreshThread([&] {
      if (c.named) AsProgram();
      EXPECT_EQ(TManagedLogFile::LogLine("progreso"), c.audit_written);
    });
  }
}

TEST_F(ManagedLogFileTest, AnAuditTrailLineIsWrittenWhateverTheLevel) {
  for (int level : {0, 1, 4}) {
    WriteIni("Archivo_Texto_Nivel=" + std::to_string(level) + "\r\n");
    OnFreshThread([&] {
      AsProgram();
      EXPECT_TRUE(TManagedLogFile::LogAuditTrail("auditado " + std::to_string(level))) << level;
    });
    EXPECT_NE(ReadBytes(LogPath()).find(" | T_AUDI | auditado " + std::to_string(level)),
              std::string::npos)
        << ReadBytes(LogPath());
  }
}

TEST_F(ManagedLogFileTest, OneThreadTagPerThread) {
  auto env = std::make_shared<kit::os::FakeEnv>();
  env->SetNow({2012, 12, 28, 10, 0, 0, 0});  // both threads start within one tag unit
  env->SetExecutablePath("/opt/quvix/app");
  kit::os::SetCurrentEnv(env);
  for (int i = 0; i < 2; ++i) {
    OnFreshThread([&] {
      AsProgram();
      TManagedLogFile::Log(ltError, "uno");
      TManagedLogFile::Log(ltError, "dos");
    });
  }
  auto lines = CrLfLines(ReadBytes(LogPath()));
  ASSERT_EQ(lines.size(), 5u + 4u);
  EXPECT_EQ(Field(lines[5], 1), Field(lines[6], 1));
  EXPECT_EQ(Field(lines[7], 1), Field(lines[8], 1));
  EXPECT_NE(Field(lines[5], 1), Field(lines[7], 1));
  EXPECT_EQ(Field(lines[5], 1), "416666");  // 10:00 is 416666 millionths of the day
}

TEST_F(ManagedLogFileTest, SemicolonInASettingCutsIt) {
  WriteIni("Archivo_Texto_Nivel=1\r\nArchivo_Texto_Identacion=\"a;b\"\r\n");
  OnFreshThread([] {
    AsProgram();
    TManagedLogFile::Log(ltForced, "x");
    EXPECT_EQ(GetTextWriter(), "Archivo_Texto_Nivel=1\r\nArchivo_Texto_Identacion=\"a\r\nb\"\r\n");
  });
}

TEST_F(ManagedLogFileTest, ExceptionLineAndUserColumn) {
  WriteIni("Archivo_Texto_Mostrar_Usuario=1\r\n");
  OnFreshThread([] {
    AsProgram();
    SetLogParam("CurrentUserName", "ana");
    EXPECT_TRUE(TManagedLogFile::LogException(ltError, "Paso", kit::EConvertError("mensaje")));
  });
  auto lines = CrLfLines(ReadBytes(LogPath()));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(Field(lines[5], 1), "ana");
  EXPECT_EQ(lines[5].substr(lines[5].rfind(" | ") + 3), "Paso(Excepción: EConvertError - mensaje)");
}

TEST_F(ManagedLogFileTest, UnreadableSettingsOrLogFileLoseTheLineWithoutRaising) {
  WriteIni("");
  WriteBytes(LogPath(), "");
  const auto readable = std::filesystem::perms::owner_all | std::filesystem::perms::others_read;
  std::filesystem::permissions(LogPath(), readable);
  auto LogOnce = [](bool& initialized) {
    bool written = true;
    std::thread([&] {
      AsProgram();
      written = TManagedLogFile::Log(ltForced, "x");
      initialized = GetLogParam("Initialized") == "S";
    }).join();
    return written;
  };
  // "Log.Ini" cannot be read: the line is lost, and the settings are gathered again next time.
  std::filesystem::permissions(IniPath(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(AsUnprivileged([&] {
    bool initialized = true;
    return !LogOnce(initialized) && !initialized;
  }));
  // A log file without write permission: the line is lost.
  std::filesystem::permissions(IniPath(), readable);
  EXPECT_TRUE(AsUnprivileged([&] {
    bool initialized = false;
    return !LogOnce(initialized) && initialized;
  }));
  EXPECT_EQ(std::filesystem::file_size(LogPath()), 0u);
}

// Two processes appending to one file at the same time lose and mix nothing.
TEST_F(ManagedLogFileTest, TwoProcessesWriteWholeLines) {
  constexpr int kLines = 5000;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      std::thread([&] {
        AsProgram();
        for (int i = 0; i < kLines; ++i)
          failures += !TManagedLogFile::Log(ltError, "proc" + std::to_string(p) + " linea " +
                                                         std::to_string(i) + " " +
                                                         std::string(40, 'a' + p));
      }).join();
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto lines = CrLfLines(ReadBytes(LogPath()));
  ASSERT_EQ(lines.size(), 5u + 2 * kLines);
  static const std::regex whole(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d{3} \| \d+ \| #EXCEP \| proc([01]) linea (\d+) ([ab]){40}$)");
  std::set<std::string> seen;
  for (size_t i = 5; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, whole)) << lines[i];
    seen.insert(m[1].str() + ":" + m[2].str());
  }
  EXPECT_EQ(seen.size(), 2u * kLines);
}

}  // namespace
}  // namespace qv
