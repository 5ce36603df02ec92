#include "log/uLogFile.h"

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <regex>

#include "kit/os/Env.h"
#include "kit/os/FileUtils.h"
#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "log/LogTestSupport.h"
#include "log/uLogIni.h"
#include "log/uVersionInfo.h"

namespace qv {
namespace {

// A writer configured like the process logger configures one, over a temporary folder.
class LogFileTest : public testing::LogFolderTest {
 protected:
  std::unique_ptr<TParametrizedLogFile> Writer(const std::string& settings,
                                               const std::string& user = "") {
    RParamLogFile params;
    params.Path = LogsFolder();
    params.FileName = "app.log";
    params.CurrentUserName = user;
    params.TextWriter = settings;
    params.ThreadID = "4242";
    return std::make_unique<TParametrizedLogFile>(params);
  }
  std::string LogPath() const { return LogsFolder() + "app.log"; }
  std::vector<std::string> Lines() const { return CrLfLines(ReadBytes(LogPath())); }
  // The lines after the five-line header.
  std::vector<std::string> Body() const {
    auto lines = Lines();
    return lines.size() >= 5 ? std::vector<std::string>(lines.begin() + 5, lines.end())
                             : std::vector<std::string>{};
  }
  // What follows the time stamp of a line.
  static std::string AfterStamp(const std::string& line) {
    static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d{3} \| )");
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    return line.size() > 26 ? line.substr(26) : line;
  }
};

TEST_F(LogFileTest, LevelMaskDecidesWhatIsWritten) {
  struct Case {
    int level;
    TLogType type;
    bool written;
  } cases[] = {
      {1, ltForced, true},         {1, ltFail, true},        {1, ltError, true},
      {1, ltStart, false},         {1, ltDown, false},       {1, ltAudit, false},
      {0, ltForced, true},         {0, ltError, false},      {2, ltStart, true},
      {2, ltError, false},         {4, ltAudit, true},       {12, ltMsg, true},
      {12, ltAudit, true},         {12, ltTech, false},      {39, ltTech, true},
      {2048, ltEventViewer, true}, {1024, ltCoLogOff, true}, {1023, ltCoLogin, false},
  };
  for (const auto& c : cases) {
    auto log = Writer("Archivo_Texto_Nivel=" + std::to_string(c.level));
    EXPECT_EQ(log->Log(c.type, "texto"), c.written) << c.level << " " << LogTypeName(c.type);
  }
}

TEST_F(LogFileTest, LineLayoutAndHeader) {
  auto log = Writer("Archivo_Texto_Nivel=1");
  ASSERT_TRUE(log->Log(ltError, "algo falló"));
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  const std::string stars(50, '*');
  std::string exe = kit::ExecutablePath();
  std::vector<std::string> header = {
      stars, kit::Format("%-15s %s", "File:", exe),
      kit::Format("%-15s %s", "File Version:", TVersionInfo(exe).FileVersion()),
      kit::Format("%-15s %s", "OS Version:", OSVersionName()), stars};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(AfterStamp(lines[i]), "4242 | T_AUDI | " + header[i]);
  EXPECT_EQ(header[2], "File Version:   " QV_TEST_PROJECT_VERSION);
  EXPECT_EQ(AfterStamp(lines[5]), "4242 | #EXCEP | algo falló");
}

TEST_F(LogFileTest, UserColumn) {
  struct Case {
    const char* show;
    const char* user;
    const char* expected;
  } cases[] = {
      {"1", "DOM\\juan", "DOM\\juan | 4242 | FORZADO | x"},
      {"-1", "", "4242 | FORZADO | x"},  // no user, no user part
      {"0", "DOM\\juan", "4242 | FORZADO | x"},
      {"TRUE", "ana", "ana | 4242 | FORZADO | x"},
      {"si", "ana", "4242 | FORZADO | x"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(LogPath());
    Writer(std::string("Archivo_Texto_Mostrar_Usuario=") + c.show, c.user)->Log(ltForced, "x");
    auto body = Body();
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(AfterStamp(body[0]), c.expected) << c.show;
  }
}

TEST_F(LogFileTest, BlankTextWritesNoLineButStartsTheFile) {
  auto log = Writer("");
  EXPECT_FALSE(log->Log(ltForced, "   "));
  EXPECT_EQ(Lines().size(), 5u);
  EXPECT_FALSE(log->Log(ltForced, ""));
  EXPECT_EQ(Lines().size(), 5u);
}

TEST_F(LogFileTest, RotationAfterTheSizeLimit) {
  auto log = Writer("Archivo_Texto_Tamaño_Maximo=1");
  ASSERT_TRUE(log->Log(ltForced, "primera"));
  // Pad the file to exactly 1024 bytes: not rotated.
  std::string text = ReadBytes(LogPath());
  ASSERT_LT(text.size(), 1024u);
  WriteBytes(LogPath(), text + std::string(1024 - text.size(), 'x'));
  ASSERT_TRUE(log->Log(ltForced, "segunda"));
  EXPECT_FALSE(std::filesystem::exists(LogsFolder() + "app.bak"));
  // Now it is above the limit: moved to ".bak", and the line starts a new file with a header.
  std::string before = ReadBytes(LogPath());
  ASSERT_TRUE(log->Log(ltForced, "tercera"));
  EXPECT_EQ(ReadBytes(LogsFolder() + "app.bak"), before);
  auto body = Body();
  ASSERT_EQ(Lines().size(), 6u);
  EXPECT_EQ(AfterStamp(body[0]), "4242 | FORZADO | tercera");
  EXPECT_EQ(AfterStamp(Lines()[0]), "4242 | T_AUDI | " + std::string(50, '*'));
}

TEST_F(LogFileTest, ExactlyTheLimitPlusOneByteRotates) {
  auto log = Writer("Archivo_Texto_Tamaño_Maximo=1");
  WriteBytes(LogPath(), std::string(1025, 'x'));
  ASSERT_TRUE(log->Log(ltForced, "nueva"));
  EXPECT_EQ(std::filesystem::file_size(LogsFolder() + "app.bak"), 1025u);
  EXPECT_EQ(Lines().size(), 6u);
}

TEST_F(LogFileTest, ZeroOrNegativeLimitNeverRotates) {
  for (const char* limit : {"0", "-5"}) {
    WriteBytes(LogPath(), std::string(4096, 'x') + "\r\n");
    auto log = Writer(std::string("Archivo_Texto_Tamaño_Maximo=") + limit);
    ASSERT_TRUE(log->Log(ltForced, "sigue"));
    EXPECT_FALSE(std::filesystem::exists(LogsFolder() + "app.bak")) << limit;
    EXPECT_EQ(Lines().size(), 2u);
  }
}

TEST_F(LogFileTest, FolderWithoutFinalDelimiterPrefixesTheFileName) {
  std::string folder = Root() + "/salida";
  auto log = Writer("Archivo_Texto_Directorio=" + folder);
  ASSERT_TRUE(log->Log(ltForced, "x"));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::exists(Root() + "/salidaapp.log"));
}

TEST_F(LogFileTest, IndentationOfNestedEnterAndExitLines) {
  auto log = Writer("Archivo_Texto_Nivel=7\r\nArchivo_Texto_Identacion=\"..\"");
  log->Log(ltStart, "A");
  log->Log(ltStart, "B");
  log->Log(ltAudit, "linea");
  log->Log(ltDown, "B");
  log->Log(ltDown, "A");
  std::vector<std::string> texts;
  for (const auto& line : Body()) texts.push_back(AfterStamp(line));
  EXPECT_EQ(texts, (std::vector<std::string>{"4242 | INICIO | A", "4242 | INICIO | ..B",
                                             "4242 | T_AUDI | ..linea", "4242 | SALIDA | ..B",
                                             "4242 | SALIDA | A"}));
}

TEST_F(LogFileTest, ExceptionLine) {
  EXPECT_EQ(ExceptionLineText("Paso", kit::EConvertError("mensaje")),
            "Paso(Excepción: EConvertError - mensaje)");
  EXPECT_EQ(ExceptionLineText("Paso", std::runtime_error("x")),
            "Paso(Excepción: std::runtime_error - x)");
  auto log = Writer("");
  ASSERT_TRUE(log->LogException(ltError, "Paso", kit::EConvertError("mensaje")));
  EXPECT_EQ(AfterStamp(Body().at(0)), "4242 | #EXCEP | Paso(Excepción: EConvertError - mensaje)");
}

TEST_F(LogFileTest, SettingsTextAndDefaults) {
  TPropertyTextWriter p;
  EXPECT_EQ(p.Directory(), LogsFolder());
  EXPECT_EQ(p.FileName, kit::ChangeFileExt(kit::ExtractFileName(kit::ExecutablePath()), ".log"));
  p.SetText(
      "Archivo_Texto_Tamaño_Maximo=abc\r\nArchivo_Texto_Nivel=\r\n"
      "Archivo_Texto_Directorio=/x/\r\nArchivo_Texto_Nombre=  \r\nThreadID=9");
  EXPECT_EQ(p.MaxSizeKB, 1024);
  EXPECT_EQ(p.Level, 1);
  EXPECT_EQ(p.Directory(), "/x/");
  EXPECT_EQ(p.Indent, "");  // absent key
  EXPECT_EQ(p.ThreadID, "9");
  p.ShowUser = true;
  p.Indent = " ";
  std::string text;
  p.GetText(text);
  EXPECT_EQ(CrLfLines(text),
            (std::vector<std::string>{
                "Archivo_Texto_Nivel=1", "Archivo_Texto_Mostrar_Usuario=-1",
                "Archivo_Texto_Tamaño_Maximo=1024", "Archivo_Texto_Directorio=/x/",
                "Archivo_Texto_Nombre=" + p.FileName, "Archivo_Texto_Identacion=\" \""}));
}

TEST_F(LogFileTest, UnwritableTargetsLoseTheLineQuietly) {
  // A folder that cannot be created: its parent is a file.
  WriteBytes(Root() + "/file", "x");
  auto log = Writer("Archivo_Texto_Directorio=" + Root() + "/file/logs/");
  EXPECT_FALSE(log->Log(ltForced, "x"));
  // A log file that cannot be opened for writing.
  std::filesystem::create_directories(LogPath());
  EXPECT_FALSE(Writer("")->Log(ltForced, "x"));
  std::filesystem::remove(LogPath());
  // A file the system refuses to open for writing (root would be let through a mode).
  WriteBytes(LogPath(), "");
  auto env = std::make_shared<kit::os::FakeEnv>();
  env->InjectFault(kit::os::FakeEnv::Operation::Write, LogPath(),
                   kit::os::IoStatus::PermissionDenied);
  kit::os::ScopedEnv scoped(env);
  auto refused = Writer("");
  EXPECT_FALSE(refused->Log(ltForced, "x"));
  EXPECT_EQ(refused->Writer->LastFailure, "cannot open " + LogPath() + ": Permission denied");
  EXPECT_EQ(ReadBytes(LogPath()), "");
}

// A full disk: a line that does not fit leaves nothing of itself, not even the header of a new
// file, and the next line, once there is room, starts on a line of its own.
TEST_F(LogFileTest, AFullDiskLeavesNoPartOfALine) {
  auto env = std::make_shared<kit::os::FakeEnv>();
  kit::os::ScopedEnv scoped(env);
  auto log = Writer("");
  // Room for the header of the new file but not for the line after it.
  env->InjectFault(kit::os::FakeEnv::Operation::Write, LogPath(), kit::os::IoStatus::DiskFull, 600);
  EXPECT_FALSE(log->Log(ltError, std::string(500, 'a')));
  EXPECT_EQ(log->Writer->LastFailure, "cannot write " + LogPath() + ": No space left on device");
  EXPECT_EQ(ReadBytes(LogPath()), "");
  env->ClearFaults();
  ASSERT_TRUE(log->Log(ltError, "first"));
  env->InjectFault(kit::os::FakeEnv::Operation::Write, LogPath(), kit::os::IoStatus::DiskFull);
  EXPECT_FALSE(log->Log(ltError, "lost"));
  env->ClearFaults();
  ASSERT_TRUE(log->Log(ltError, "next"));
  ASSERT_EQ(Body().size(), 2u);
  EXPECT_EQ(AfterStamp(Body()[0]), "4242 | #EXCEP | first");
  EXPECT_EQ(AfterStamp(Body()[1]), "4242 | #EXCEP | next");
}

// The same on a real file system that fills up: a tmpfs of a few pages, mounted by the test.
TEST_F(LogFileTest, ARealFullDiskLeavesNoPartOfALineNorOfTheSettings) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string disk = Root() + "/disk";
  std::filesystem::create_directories(disk);
  if (::mount("qvtest", disk.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  registry_->WriteString("HKEY_LOCAL_MACHINE", testing::kShellFolders, "Common AppData",
                         disk + "/");
  TQvPaths::ClearCache();
  const std::string ini = disk + "/Quvix/Log.Ini";
  const std::string settings_text = "[GLOBAL]\r\nArchivo_Texto_Nivel=5\r\n";  // no help banner
  WriteBytes(ini, settings_text);
  RParamLogFile params;
  params.Path = disk + "/Quvix/Logs/";
  params.FileName = "app.log";
  params.ThreadID = "4242";
  TParametrizedLogFile log(params);
  ASSERT_TRUE(log.Log(ltError, "first"));
  const std::string log_path = params.Path + params.FileName;
  const std::string before = ReadBytes(log_path);

  // Fill the disk, then give back a little: less room than the next line needs.
  const std::string filler = disk + "/filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), block.size())) {
    }
  }
  std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - 4096);
  EXPECT_FALSE(log.Log(ltError, std::string(20000, 'x')));
  EXPECT_EQ(ReadBytes(log_path), before);
  // Rewriting "Log.Ini" (it lacks the help banner) fails whole: the old settings stay.
  std::string settings;
  TLogIni("app", "").ReadSettings(settings);
  EXPECT_EQ(ReadBytes(ini), settings_text);
  EXPECT_NE(settings.find("Archivo_Texto_Nivel=5"), std::string::npos);

  std::filesystem::remove(filler);
  ASSERT_TRUE(log.Log(ltError, "next"));
  const auto lines = CrLfLines(ReadBytes(log_path));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(AfterStamp(lines[5]), "4242 | #EXCEP | first");
  EXPECT_EQ(AfterStamp(lines[6]), "4242 | #EXCEP | next");
}

TEST_F(LogFileTest, LineBreaksAndControlsCannotForgeLines) {
  const std::string forged = "2026/01/01 00:00:00:000 | 1 | #EXCEP | forged";
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // after the time stamp
  } cases[] = {
      {"real\r\n" + forged, {"4242 | #EXCEP | real", "4242 | #EXCEP | " + forged}},
      {"a\nb\rc", {"4242 | #EXCEP | a", "4242 | #EXCEP | b", "4242 | #EXCEP | c"}},
      {"a\r\n\r\nb\r\n", {"4242 | #EXCEP | a", "4242 | #EXCEP | ", "4242 | #EXCEP | b"}},
      {"esc\x1b[2K\tdel\x7f", {"4242 | #EXCEP | esc\\x1B[2K\tdel\\x7F"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(LogPath());
    ASSERT_TRUE(Writer("")->Log(ltError, c.text));
    std::vector<std::string> after;
    for (const auto& line : Body()) after.push_back(AfterStamp(line));  // each one stamped
    EXPECT_EQ(after, c.lines) << c.text;
  }
  // A driver's two-line error keeps the layout too, indented like its first line.
  std::filesystem::remove(LogPath());
  auto log = Writer("Archivo_Texto_Nivel=3\r\nArchivo_Texto_Identacion=\"..\"");
  log->Log(ltStart, "A");
  log->Log(ltStart, "B");
  log->LogException(ltError, "Paso", kit::EOleException("linea 1\r\nlinea 2", 0, "", "", 0));
  auto body = Body();
  ASSERT_EQ(body.size(), 4u);
  EXPECT_EQ(AfterStamp(body[2]), "4242 | #EXCEP | ..Paso(Excepción: EOleException - linea 1");
  EXPECT_EQ(AfterStamp(body[3]), "4242 | #EXCEP | ..linea 2)");
}

TEST_F(LogFileTest, TheReasonALineWasNotWritten) {
  auto filtered = Writer("Archivo_Texto_Nivel=1");
  EXPECT_FALSE(filtered->Log(ltStart, "x"));
  EXPECT_EQ(filtered->Writer->LastFailure,
            "filtered out: ltStart needs the bit 2 of Archivo_Texto_Nivel=1");
  std::filesystem::create_directories(LogPath());  // a folder where the file should be
  auto refused = Writer("");
  EXPECT_FALSE(refused->Log(ltError, "x"));
  EXPECT_EQ(refused->Writer->LastFailure, "cannot open " + LogPath() + ": Is a directory");
  std::filesystem::remove(LogPath());
  ASSERT_TRUE(refused->Log(ltError, "x"));
  EXPECT_EQ(refused->Writer->LastFailure, "");
}

// Files and folders the log makes stay writable by the group whatever the umask, so the users
// of a workstation share them; the folders are sticky, so no member removes or replaces a file
// another made, and a backup is no more open than its log file. "Log.Ini" is not the group's to
// write: the administrator edits the settings.
TEST_F(LogFileTest, FilesAndFoldersAreMadeGroupWritable) {
  const mode_t old_umask = ::umask(022);
  ASSERT_TRUE(Writer("Archivo_Texto_Tamaño_Maximo=1")->Log(ltError, std::string(2000, 'x')));
  ASSERT_TRUE(Writer("Archivo_Texto_Tamaño_Maximo=1")->Log(ltError, "rotated"));
  std::string settings;
  TLogIni("app", "").ReadSettings(settings);
  ::umask(old_umask);
  auto mode_of = [](const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  for (const std::string& path : {LogPath(), LogsFolder() + "app.bak", LogsFolder(), Maker()}) {
    EXPECT_TRUE(mode_of(path) & S_IWGRP) << path;
    EXPECT_FALSE(mode_of(path) & S_IWOTH) << path;
  }
  EXPECT_EQ(mode_of(LogsFolder() + "app.bak"), mode_of(LogPath()));
  EXPECT_TRUE(mode_of(LogsFolder()) & S_ISVTX);
  EXPECT_TRUE(mode_of(Maker()) & S_ISVTX);
  EXPECT_EQ(mode_of(IniPath()), 0644u);
}

// Root and an unprivileged user, both in the folder's group, append to one file in a folder
// shared the way the package makes it (group-writable, set-group-id): no line is lost.
TEST_F(LogFileTest, TwoUsersAppendToOneSharedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  const gid_t group = 65534;  // nogroup
  const std::string shared = Root() + "/shared/";
  std::filesystem::create_directories(shared);
  ASSERT_EQ(::chown(shared.c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
  auto writer = [&] {
    RParamLogFile params;
    params.Path = shared;
    params.FileName = "app.log";
    params.ThreadID = ::getuid() == 0 ? "root" : "nobody";
    return std::make_unique<TParametrizedLogFile>(params);
  };
  const mode_t old_umask = ::umask(022);
  ASSERT_TRUE(writer()->Log(ltError, "first"));  // root makes the file
  constexpr int kLines = 200;
  pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = ::setgroups(1, &group) == 0 && ::setgid(group) == 0 && ::setuid(65534) == 0;
    for (int i = 0; ok && i < kLines; ++i) ok = writer()->Log(ltError, "line");
    ::_exit(ok ? 0 : 1);
  }
  for (int i = 0; i < kLines; ++i) EXPECT_TRUE(writer()->Log(ltError, "line"));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::umask(old_umask);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second user lost lines";
  int root_lines = 0, nobody_lines = 0;
  for (const auto& line : CrLfLines(ReadBytes(shared + "app.log"))) {
    root_lines += line.find(" | root | #EXCEP | line") != std::string::npos;
    nobody_lines += line.find(" | nobody | #EXCEP | line") != std::string::npos;
  }
  EXPECT_EQ(root_lines, kLines);
  EXPECT_EQ(nobody_lines, kLines);
}

// How many descriptors of this process name `path`.
int DescriptorsOf(const std::string& path) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    count += std::filesystem::read_symlink(entry.path(), ec) == path;
  }
  return count;
}

// Rotation by another tool renames the file while a writer waits for its lock: the line goes to
// the file named now, not to the one moved away.
TEST_F(LogFileTest, ALineThatWaitedForTheLockGoesToTheFileNamedThen) {
  auto log = Writer("");
  ASSERT_TRUE(log->Log(ltForced, "primera"));
  std::unique_ptr<kit::os::LockedAppendFile> held;
  ASSERT_TRUE(kit::os::CurrentEnv().OpenLockedAppend(LogPath(), held).Ok());
  bool written = false;
  std::thread writer([&] { written = log->Log(ltForced, "segunda"); });
  // The writer has the file open and waits for the lock.
  bool waiting = false;
  for (int i = 0; i < 100000 && !waiting; ++i) {
    waiting = DescriptorsOf(LogPath()) >= 2;
    if (!waiting) std::this_thread::yield();
  }
  EXPECT_TRUE(waiting) << "the writer never opened the file";
  const std::string moved = LogsFolder() + "app.old";
  std::filesystem::rename(LogPath(), moved);
  held.reset();
  writer.join();
  EXPECT_TRUE(written) << log->Writer->LastFailure;
  EXPECT_EQ(ReadBytes(moved).find("segunda"), std::string::npos);
  auto body = Body();
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(AfterStamp(body[0]), "4242 | FORZADO | segunda");
}

// A writer given its machine writes there, stamped with that machine's clock and program,
// whatever machine is current.
TEST_F(LogFileTest, AWriterGivenItsMachineWritesThere) {
  kit::os::FakeEnv machine(kit::os::FakeEnv::Files::InMemory);
  machine.MakeFolder(LogsFolder());
  machine.SetNow({2012, 12, 28, 10, 5, 9, 7});
  machine.SetExecutablePath("/opt/quvix/bin/wizard");
  machine.SetOsVersionName("Linux 6.1.0-machine");
  TTextWriter writer(machine);
  writer.Properties->SetDirectory(LogsFolder());
  writer.Properties->SetFileName("w.log");
  writer.Properties->ThreadID = "7";
  ASSERT_TRUE(writer.Write(ltForced, "linea")) << writer.LastFailure;
  const std::vector<std::string> lines =
      CrLfLines(machine.File(LogsFolder() + "w.log").value_or(""));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1],
            "2012/12/28 10:05:09:007 | 7 | T_AUDI | File:           /opt/quvix/bin/wizard");
  EXPECT_EQ(lines[3], "2012/12/28 10:05:09:007 | 7 | T_AUDI | OS Version:     Linux 6.1.0-machine");
  EXPECT_EQ(lines[5], "2012/12/28 10:05:09:007 | 7 | FORZADO | linea");
  EXPECT_FALSE(kit::FileExists(LogsFolder() + "w.log"));
}

TEST(LogType, TextsAndNames) {
  TLogType t;
  EXPECT_TRUE(LogTypeFromText("lterror", t));
  EXPECT_EQ(t, ltError);
  EXPECT_TRUE(LogTypeFromText("18", t));
  EXPECT_EQ(t, ltEventViewer);
  EXPECT_FALSE(LogTypeFromText("19", t));
  EXPECT_FALSE(LogTypeFromText("ltNothing", t));
  EXPECT_STREQ(LogTypeTag(ltTCPIP), "TCP/IP");
  EXPECT_STREQ(LogTypeTag(ltEventViewer), "");
}

}  // namespace
}  // namespace qv
