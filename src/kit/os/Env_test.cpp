#include "kit/os/Env.h"
#include "kit/os/testing/FakeEnv.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "kit/os/ChildProcessTestSupport.h"
#include "kit/os/PosixEnvTestSupport.h"
#include "kit/os/Registry.h"
#include "kit/sys/TestSupport.h"

namespace kit::os {
namespace {

TEST(EnvTest, NetBiosName) {
  const std::pair<std::string, std::string> cases[] = {
      {"myhost.example.com", "MYHOST"},
      {"averyveryverylonghostname", "AVERYVERYVERYLO"},
      {"pc-01", "PC-01"},
      {"", ""},
  };
  for (const auto& [host, name] : cases) EXPECT_EQ(NetBiosName(host), name);
}

TEST(EnvTest, PosixEnvAsksTheSystem) {
  Env& env = *Env::Default();
  ASSERT_NE(std::getenv("PATH"), nullptr);
  EXPECT_EQ(env.GetVariable("PATH"), std::string(std::getenv("PATH")));
  EXPECT_FALSE(env.GetVariable("QV_SURELY_NOT_SET_42").has_value());

  std::string computer = env.ComputerName();
  EXPECT_FALSE(computer.empty());
  EXPECT_LE(computer.size(), 15u);
  EXPECT_EQ(computer.find('.'), std::string::npos);
  for (char c : computer) EXPECT_FALSE(c >= 'a' && c <= 'z');

  struct utsname info;
  ASSERT_EQ(::uname(&info), 0);
  EXPECT_EQ(env.OsVersionName(), std::string("Linux ") + info.release);
  EXPECT_TRUE(env.ExecutablePath().ends_with("/kit_os_test"));
  EXPECT_FALSE(env.UserName().empty());

  LocalTime now = env.Now();
  EXPECT_GE(now.year, 2020);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_TRUE(now.day >= 1 && now.day <= 31);
  EXPECT_TRUE(now.millisecond >= 0 && now.millisecond < 1000);
}

TEST(EnvTest, FakeEnvIsProcessWideWhenInstalled) {
  auto fake = std::make_shared<FakeEnv>();
  fake->SetVariable("ProgramData", "/data");
  fake->SetComputerName("PC01");
  fake->SetUserName("ana");
  fake->SetNow({2012, 12, 31, 23, 59, 58, 999});
  fake->SetExecutablePath("/opt/app/Wizard");
  fake->SetOsVersionName("Linux 9.9");
  SetCurrentEnv(fake);
  EXPECT_EQ(GetEnvironmentVariable("ProgramData"), "/data");
  EXPECT_EQ(GetEnvironmentVariable("PATH"), "");
  EXPECT_EQ(CurrentEnv().ComputerName(), "PC01");
  EXPECT_EQ(CurrentEnv().UserName(), "ana");
  EXPECT_EQ(CurrentEnv().Now().millisecond, 999);
  EXPECT_EQ(CurrentEnv().ExecutablePath(), "/opt/app/Wizard");
  EXPECT_EQ(CurrentEnv().OsVersionName(), "Linux 9.9");
  fake->UnsetVariable("ProgramData");
  EXPECT_FALSE(CurrentEnv().GetVariable("ProgramData").has_value());

  SetCurrentEnv(nullptr);
  EXPECT_EQ(GetEnvironmentVariable("PATH"), std::getenv("PATH"));
}

TEST(EnvTest, ScopedGuardsRestoreWhatWasInstalled) {
  auto outer = std::make_shared<FakeEnv>();
  auto registry = std::make_shared<MemoryRegistry>(false);
  {
    ScopedEnv env(outer);
    ScopedRegistry reg(registry);
    {
      ScopedEnv inner(std::make_shared<FakeEnv>());
      ScopedRegistry inner_reg(std::make_shared<MemoryRegistry>(false));
      EXPECT_NE(&CurrentEnv(), outer.get());
      EXPECT_NE(&CurrentRegistry(), registry.get());
    }
    EXPECT_EQ(&CurrentEnv(), outer.get());
    // Replacing the environment leaves the registry alone: they are set apart.
    EXPECT_EQ(&CurrentRegistry(), registry.get());
  }
  EXPECT_EQ(&CurrentEnv(), Env::Default());
  EXPECT_NE(&CurrentRegistry(), registry.get());
}

TEST(EnvTest, ScopedGuardsReleaseWhatTheyInstalled) {
  std::weak_ptr<Env> env;
  std::weak_ptr<Registry> registry;
  {
    auto fake = std::make_shared<FakeEnv>();
    auto memory = std::make_shared<MemoryRegistry>(false);
    env = fake;
    registry = memory;
    ScopedEnv scoped_env(std::move(fake));
    ScopedRegistry scoped_registry(std::move(memory));
    EXPECT_FALSE(env.expired());
    EXPECT_FALSE(registry.expired());
  }
  EXPECT_TRUE(env.expired());
  EXPECT_TRUE(registry.expired());
  EXPECT_EQ(&CurrentEnv(), Env::Default());
}

// The in-memory files and their faults, as the callers of Env see them.
TEST(FakeEnvTest, MemoryFilesAndFaults) {
  FakeEnv env(FakeEnv::Files::InMemory);
  EXPECT_EQ(env.WriteFileAtomic("/etc/x.ini", "a").Status, IoStatus::NotFound);  // no folder
  ASSERT_TRUE(env.ForceDirectories("/etc/quvix/").Ok());
  EXPECT_TRUE(env.DirectoryExists("/etc"));
  ASSERT_TRUE(env.WriteFileAtomic("/etc/quvix/Log.Ini", "[GLOBAL]\r\n").Ok());
  const FileStamp before = env.Stamp("/etc/quvix/Log.Ini");
  EXPECT_TRUE(before.Known());
  EXPECT_EQ(before.Size, 10);

  // A full disk refuses a rewrite whole: the old content stays.
  env.InjectFault(FakeEnv::Operation::Write, "/etc/quvix/", IoStatus::DiskFull);
  const IoResult full = env.WriteFileAtomic("/etc/quvix/Log.Ini", "cut");
  EXPECT_EQ(full.Status, IoStatus::DiskFull);
  EXPECT_EQ(full.Text, "No space left on device");
  EXPECT_EQ(env.File("/etc/quvix/Log.Ini"), "[GLOBAL]\r\n");
  env.ClearFaults();
  ASSERT_TRUE(env.WriteFileAtomic("/etc/quvix/Log.Ini", "new").Ok());
  EXPECT_NE(env.Stamp("/etc/quvix/Log.Ini"), before);

  env.InjectFault(FakeEnv::Operation::Read, "/etc/quvix/Log.Ini", IoStatus::PermissionDenied);
  std::string text;
  EXPECT_EQ(env.ReadFile("/etc/quvix/Log.Ini", text).Status, IoStatus::PermissionDenied);
  EXPECT_TRUE(env.FileExists("/etc/quvix/Log.Ini"));
  env.ClearFaults();
  ASSERT_TRUE(env.ReadFile("/etc/quvix/Log.Ini", text).Ok());
  EXPECT_EQ(text, "new");

  EXPECT_EQ(env.RenameFile("/etc/quvix/Log.Ini", "/etc/quvix/Log.Ini").Status,
            IoStatus::AlreadyExists);
  ASSERT_TRUE(env.RenameFile("/etc/quvix/Log.Ini", "/etc/quvix/Old.Ini").Ok());
  EXPECT_FALSE(env.FileExists("/etc/quvix/Log.Ini"));
  EXPECT_TRUE(env.DeleteFile("/etc/quvix/Old.Ini").Ok());
  EXPECT_EQ(env.DeleteFile("/etc/quvix/Old.Ini").Status, IoStatus::NotFound);
}

TEST(FakeEnvTest, LockedAppendHoldsTheLockAndMeetsAFullDisk) {
  FakeEnv env(FakeEnv::Files::InMemory);
  env.MakeFolder("/logs");
  std::unique_ptr<LockedAppendFile> file;
  ASSERT_TRUE(env.OpenLockedAppend("/logs/a.log", file).Ok());
  std::unique_ptr<LockedAppendFile> second;
  EXPECT_EQ(env.OpenLockedAppend("/logs/a.log", second).Status, IoStatus::LockBusy);
  ASSERT_TRUE(file->Append("one\r\n").Ok());
  // Room for 4 more bytes: the next text does not fit and leaves nothing.
  env.InjectFault(FakeEnv::Operation::Write, "/logs/", IoStatus::DiskFull, 4);
  EXPECT_EQ(file->Append("second\r\n").Status, IoStatus::DiskFull);
  EXPECT_TRUE(file->Append("3\r\n").Ok());
  EXPECT_EQ(env.File("/logs/a.log"), "one\r\n3\r\n");
  EXPECT_EQ(file->Size(), 8);
  file.reset();
  EXPECT_TRUE(env.OpenLockedAppend("/logs/a.log", second).Ok());
  env.InjectFault(FakeEnv::Operation::Lock, "/logs/b.log", IoStatus::LockBusy);
  EXPECT_EQ(env.OpenLockedAppend("/logs/b.log", file).Status, IoStatus::LockBusy);
}

// Coarse seconds count the seconds between two wall-clock readings, across days, months, years
// and leap days.
TEST(FakeEnvTest, CoarseSecondsCountAcrossTheCalendar) {
  const struct {
    LocalTime from, to;
    int64_t seconds;
  } cases[] = {
      {{2026, 12, 15, 10, 0, 0, 0}, {2026, 12, 15, 10, 1, 1, 999}, 61},
      {{2026, 12, 31, 23, 59, 30, 0}, {2027, 1, 1, 0, 0, 30, 0}, 60},
      {{2028, 2, 28, 12, 0, 0, 0}, {2028, 3, 1, 12, 0, 0, 0}, 2 * 86400},
      {{2027, 2, 28, 12, 0, 0, 0}, {2027, 3, 1, 12, 0, 0, 0}, 86400},
      {{1970, 1, 1, 0, 0, 0, 0}, {2000, 1, 1, 0, 0, 0, 0}, 946684800},
  };
  FakeEnv env;
  for (const auto& c : cases) {
    env.SetNow(c.from);
    const int64_t from = env.CoarseSeconds();
    env.SetNow(c.to);
    EXPECT_EQ(env.CoarseSeconds() - from, c.seconds) << c.to.year << "-" << c.to.month;
  }
  Env& real = *Env::Default();
  const int64_t a = real.CoarseSeconds();
  EXPECT_LE(real.CoarseSeconds() - a, 1);
}

// A test's machine tells the time of its base until the test sets a clock, so the time-outs of
// what it runs for real still come; a set clock moves only when told. Sleeps never wait.
TEST(FakeEnvTest, ClocksAreTheBasesUntilSet) {
  using std::chrono::seconds;
  FakeEnv base;
  base.SetMonotonic(seconds(5));
  base.SetNow({2020, 6, 1, 8, 0, 0, 0});
  FakeEnv env(FakeEnv::Files::InMemory, &base);

  EXPECT_EQ(env.Monotonic(), seconds(5));
  base.Advance(seconds(1));
  EXPECT_EQ(env.Monotonic(), seconds(6));
  env.Sleep(seconds(2));  // skipped over, the base's clock untouched
  EXPECT_EQ(env.Monotonic(), seconds(8));
  EXPECT_EQ(base.Monotonic(), seconds(6));
  env.Advance(seconds(1));  // set from here on
  base.Advance(seconds(10));
  EXPECT_EQ(env.Monotonic(), seconds(9));
  env.Sleep(seconds(3));
  EXPECT_EQ(env.Monotonic(), seconds(12));
  EXPECT_EQ(env.Slept(), seconds(5));

  EXPECT_EQ(env.Now().year, 2020);
  EXPECT_EQ(env.CoarseSeconds(), base.CoarseSeconds());
  base.SetNow({2021, 6, 1, 8, 0, 0, 0});
  EXPECT_EQ(env.Now().year, 2021);
  env.SetNow({2013, 1, 15, 10, 30, 0, 0});
  EXPECT_EQ(env.Now().year, 2013);
  EXPECT_EQ(base.Now().year, 2021);
  EXPECT_LT(env.CoarseSeconds(), base.CoarseSeconds());

  // Over the real machine, time passes between readings.
  FakeEnv real_based;
  const auto first = real_based.Monotonic();
  Env::Default()->Sleep(std::chrono::milliseconds(1));
  EXPECT_GE(real_based.Monotonic() - first, std::chrono::milliseconds(1));
}

TEST(FakeEnvTest, ClockTableServicesAndLaunches) {
  FakeEnv env;
  env.SetMonotonic(std::chrono::hours(1));
  const auto start = env.Monotonic();
  env.Sleep(std::chrono::seconds(2));
  env.Advance(std::chrono::seconds(58));
  EXPECT_EQ(env.Monotonic() - start, std::chrono::seconds(60));

  ProcessInfo shell;
  shell.Pid = 900;
  shell.ImageName = "Xorg";
  shell.OwnerName = "ana";
  env.SetProcesses({shell});
  ASSERT_EQ(env.Processes().size(), 1u);
  EXPECT_EQ(env.Processes()[0].ImageName, "Xorg");

  env.SetServiceState("QvSysInfoService", ServiceState::Running);
  EXPECT_EQ(env.QueryService("QvSysInfoService"), ServiceState::Running);
  EXPECT_EQ(env.QueryService("other"), ServiceState::CannotEvaluate);

  LaunchRequest request{"/usr/bin/updater", {"-a", "b c"}, "/tmp", std::string("secret"), {}};
  EXPECT_GT(env.Launch(request).Pid, 0);
  EXPECT_EQ(env.Launched(), std::vector<std::string>{"/usr/bin/updater -a b c"});

  env.DebuggerOutput("lost");
  env.SetDebuggerAttached(true);
  env.DebuggerOutput("loop");
  EXPECT_EQ(env.DebuggerText(), "loop\n");

  env.SetArguments({"prog", "(secret)"});
  EXPECT_TRUE(env.WipeArgument(1));
  EXPECT_FALSE(env.WipeArgument(2));
  EXPECT_EQ(env.Arguments()[1], std::string(8, '\0'));
}

// ---- PosixEnv ----

TEST(PosixEnvTest, AtomicWriteReplacesWholeAndKeepsTheMode) {
  kit::test::TempDir dir;
  Env& env = *Env::Default();
  const std::string path = dir.File("Log.Ini");
  ASSERT_TRUE(env.WriteFileAtomic(path, "old", 0640u).Ok());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_TRUE(env.WriteFileAtomic(path, "new content").Ok());
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replacement keeps the old file's permissions
  std::string text;
  ASSERT_TRUE(env.ReadFile(path, text).Ok());
  EXPECT_EQ(text, "new content");
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(env.WriteFileAtomic(dir.File("none/x"), "x").Status, IoStatus::NotFound);
  EXPECT_EQ(env.ReadFile(dir.File("none"), text).Status, IoStatus::NotFound);
}

// A write the file system stops short (here the file size limit, as a full disk would) is taken
// back: the file ends where the text began, and the next text starts there.
TEST(PosixEnvTest, ShortAppendIsCutBack) {
  kit::test::TempDir dir;
  const std::string path = dir.File("a.log");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {64, 64};
    Env& env = *Env::Default();
    std::unique_ptr<LockedAppendFile> file;
    bool ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0 && env.OpenLockedAppend(path, file).Ok() &&
              file->Append("first line\r\n").Ok() &&
              file->Append(std::string(100, 'x') + "\r\n").Status == IoStatus::DiskFull &&
              file->Size() == 12 && file->Append("next\r\n").Ok();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(kit::test::TempDir::Read(path), "first line\r\nnext\r\n");
}

TEST(PosixEnvTest, LockIsExclusiveAndMoveAsideEmptiesTheFile) {
  kit::test::TempDir dir;
  Env& env = *Env::Default();
  const std::string path = dir.File("b.log");
  std::unique_ptr<LockedAppendFile> held, other;
  ASSERT_TRUE(env.OpenLockedAppend(path, held).Ok());
  EXPECT_EQ(env.OpenLockedAppend(path, other).Status, IoStatus::LockBusy);
  ASSERT_TRUE(held->Append("abc").Ok());
  ASSERT_TRUE(held->MoveAside(dir.File("b.bak")).Ok());
  EXPECT_EQ(held->Size(), 0);
  EXPECT_EQ(kit::test::TempDir::Read(dir.File("b.bak")), "abc");
  EXPECT_EQ(kit::test::TempDir::Read(path), "");
  held.reset();
  EXPECT_TRUE(env.OpenLockedAppend(path, other).Ok());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// What stands where a plain file is expected, made as an attacker makes it.
enum class Planted { Plain, LinkToFile, LinkToDevice, DanglingLink, Fifo, Folder, HardLink };

void Plant(Planted kind, const std::string& path, const std::string& target) {
  namespace fs = std::filesystem;
  switch (kind) {
    case Planted::Plain:
      WriteBytes(path, "plain");
      break;
    case Planted::LinkToFile:
    case Planted::DanglingLink:
      fs::create_symlink(target, path);
      break;
    case Planted::LinkToDevice:
      fs::create_symlink("/dev/zero", path);
      break;
    case Planted::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
      break;
    case Planted::Folder:
      fs::create_directory(path);
      break;
    case Planted::HardLink:
      fs::create_hard_link(target, path);
      break;
  }
}

struct PlantedCase {
  Planted kind;
  IoStatus status;
  std::string text;  // the content read when Ok
};

std::string Expected(const PlantedCase& c) {
  return std::to_string(static_cast<int>(c.status)) + "|" + c.text;
}

// What `op` comes to, run in a child of its own: an open that waited on a FIFO is killed at
// the bound instead of hanging the test.
std::string OutcomeInChild(const std::function<IoResult(std::string& content)>& op) {
  const auto outcome = kit::test::RunInChild(
      [&] {
        std::string content;
        const IoResult r = op(content);
        return std::to_string(static_cast<int>(r.Status)) + "|" + (r.Ok() ? content : r.Text);
      },
      "", std::chrono::seconds(10));
  return outcome.Finished ? outcome.Output : "blocked";
}

TEST(PosixEnvTest, ReadRegularFileReadsOnlyAPlainFileWithinItsLimit) {
  const PlantedCase cases[] = {
      {Planted::Plain, IoStatus::Ok, "plain"},
      {Planted::LinkToFile, IoStatus::NotRegular, "not a regular file: a symbolic link"},
      {Planted::LinkToDevice, IoStatus::NotRegular, "not a regular file: a symbolic link"},
      {Planted::DanglingLink, IoStatus::NotRegular, "not a regular file: a symbolic link"},
      {Planted::Fifo, IoStatus::NotRegular, "not a regular file: a FIFO"},
      {Planted::Folder, IoStatus::NotRegular, "not a regular file: a folder"},
  };
  for (const auto& c : cases) {
    kit::test::TempDir dir;
    const std::string path = dir.File("Log.Ini");
    WriteBytes(dir.File("target"), "target");
    Plant(c.kind, path, dir.File(c.kind == Planted::DanglingLink ? "none" : "target"));
    for (bool locked : {false, true}) {
      EXPECT_EQ(OutcomeInChild([&](std::string& content) {
                  std::unique_ptr<FileLock> lock;
                  return Env::Default()->ReadRegularFile(path, content, 64,
                                                         locked ? &lock : nullptr);
                }),
                Expected(c))
          << static_cast<int>(c.kind) << (locked ? " locked" : "");
    }
  }
  kit::test::TempDir dir;
  Env& env = *Env::Default();
  std::string content;
  WriteBytes(dir.File("big"), std::string(65, 'x'));
  const IoResult big = env.ReadRegularFile(dir.File("big"), content, 64);
  EXPECT_EQ(big.Status, IoStatus::NotRegular);
  EXPECT_EQ(big.Text, "larger than 64 bytes");
  EXPECT_EQ(env.ReadRegularFile(dir.File("none"), content, 64).Status, IoStatus::NotFound);
  EXPECT_EQ(env.ReadRegularFile("/dev/null", content, 64).Text, "not a regular file: a device");
  // The lock is exclusive while held.
  std::unique_ptr<FileLock> held, other;
  ASSERT_TRUE(env.ReadRegularFile(dir.File("big"), content, 65, &held).Ok());
  EXPECT_EQ(env.ReadRegularFile(dir.File("big"), content, 65, &other).Status, IoStatus::LockBusy);
  held.reset();
  EXPECT_TRUE(env.ReadRegularFile(dir.File("big"), content, 65, &other).Ok());
}

// A link, FIFO or second name in place of a log file is refused on its descriptor: nothing is
// written through it, nothing is made at a link's target, and nothing waits.
TEST(PosixEnvTest, LockedAppendOpensOnlyAPlainFileOfOneName) {
  const PlantedCase cases[] = {
      {Planted::Plain, IoStatus::Ok, ""},
      {Planted::LinkToFile, IoStatus::NotRegular, "not a regular file: a symbolic link"},
      {Planted::LinkToDevice, IoStatus::NotRegular, "not a regular file: a symbolic link"},
      {Planted::DanglingLink, IoStatus::NotRegular, "not a regular file: a symbolic link"},
      {Planted::Fifo, IoStatus::NotRegular, "not a regular file: a FIFO"},
      {Planted::HardLink, IoStatus::NotRegular, "not a regular file: it has other links"},
  };
  for (const auto& c : cases) {
    kit::test::TempDir dir;
    const std::string path = dir.File("a.log");
    const std::string target = dir.File(c.kind == Planted::DanglingLink ? "made" : "secret");
    if (c.kind != Planted::DanglingLink) WriteBytes(target, "secret");
    Plant(c.kind, path, target);
    EXPECT_EQ(OutcomeInChild([&](std::string&) {
                std::unique_ptr<LockedAppendFile> file;
                const IoResult r = Env::Default()->OpenLockedAppend(path, file);
                if (r.Ok()) file->Append("line");
                return r;
              }),
              Expected(c))
        << static_cast<int>(c.kind);
    if (c.kind == Planted::DanglingLink)
      EXPECT_FALSE(std::filesystem::exists(target));
    else
      EXPECT_EQ(kit::test::TempDir::Read(target), "secret") << static_cast<int>(c.kind);
  }
}

TEST(PosixEnvTest, ALogFileOfAnotherUserIsWrittenOnlyWhenOpenToItsGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  kit::test::TempDir dir;
  const std::string path = dir.File("a.log");
  Env& env = *Env::Default();
  for (const mode_t mode : {0644, 0664}) {
    WriteBytes(path, "");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    std::unique_ptr<LockedAppendFile> file;
    const IoResult r = env.OpenLockedAppend(path, file);
    if (mode == 0644) {
      EXPECT_EQ(r.Status, IoStatus::PermissionDenied);
      EXPECT_EQ(r.Text, "owned by another user");
    } else {
      EXPECT_TRUE(r.Ok()) << r.Text;
    }
  }
}

// Rotation copies only the file the writer locked, while its path still names it, into a
// backup made anew (a link there is removed, never followed) with the log file's permissions.
TEST(PosixEnvTest, MoveAsideCopiesOnlyTheFileItOpened) {
  kit::test::TempDir dir;
  Env& env = *Env::Default();
  const std::string path = dir.File("a.log"), backup = dir.File("a.bak");
  WriteBytes(dir.File("secret"), "secret");
  std::filesystem::create_symlink(dir.File("secret"), backup);
  std::unique_ptr<LockedAppendFile> file;
  ASSERT_TRUE(env.OpenLockedAppend(path, file).Ok());
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(file->Append("lines").Ok());
  ASSERT_TRUE(file->MoveAside(backup).Ok());
  EXPECT_EQ(kit::test::TempDir::Read(dir.File("secret")), "secret");
  EXPECT_EQ(kit::test::TempDir::Read(backup), "lines");
  struct stat st;
  ASSERT_EQ(::lstat(backup.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // The path names another file now: nothing is moved.
  ASSERT_TRUE(file->Append("more").Ok());
  WriteBytes(dir.File("other"), "other");
  std::filesystem::rename(dir.File("other"), path);
  const IoResult moved = file->MoveAside(backup);
  EXPECT_FALSE(moved.Ok());
  EXPECT_EQ(moved.Text, path + " is no longer this file");
  EXPECT_EQ(kit::test::TempDir::Read(backup), "lines");
  EXPECT_EQ(file->Size(), 4);
}

TEST(FakeEnvTest, ReadRegularFileKeepsItsLimitInMemory) {
  FakeEnv env(FakeEnv::Files::InMemory);
  env.SetFile("/q/Log.Ini", "12345");
  std::string content;
  std::unique_ptr<FileLock> lock;
  ASSERT_TRUE(env.ReadRegularFile("/q/Log.Ini", content, 5, &lock).Ok());
  EXPECT_EQ(content, "12345");
  EXPECT_NE(lock, nullptr);
  EXPECT_EQ(env.ReadRegularFile("/q/Log.Ini", content, 4).Text, "larger than 4 bytes");
  EXPECT_EQ(env.ReadRegularFile("/q", content, 4).Status, IoStatus::NotRegular);
  EXPECT_EQ(env.ReadRegularFile("/q/none", content, 4).Status, IoStatus::NotFound);
  env.InjectFault(FakeEnv::Operation::Lock, "/q/", IoStatus::LockBusy);
  EXPECT_TRUE(env.ReadRegularFile("/q/Log.Ini", content, 5).Ok());
  EXPECT_EQ(env.ReadRegularFile("/q/Log.Ini", content, 5, &lock).Status, IoStatus::LockBusy);
}

TEST(PosixEnvTest, ProcFileReaders) {
  // The command name may hold spaces and parentheses; fields count after its last ")".
  std::string stat = "77 (a (b) c) S 1 77 77 0 -1 4194560";
  for (int field = 10; field <= 49; ++field) stat += " " + std::to_string(field * 1000);
  uintptr_t start = 0, end = 0;
  ASSERT_TRUE(posix::ArgumentAreaOf(stat, start, end));
  EXPECT_EQ(start, 48000u);
  EXPECT_EQ(end, 49000u);
  EXPECT_FALSE(posix::ArgumentAreaOf("77 (x) S 1 2 3", start, end));

  const std::string status = "Name:\tbash\nTracerPid:\t412\nUid:\t1000\t1000\t1000\t1000\n";
  EXPECT_EQ(posix::StatusField(status, "TracerPid"), "412");
  EXPECT_EQ(posix::StatusField(status, "Name"), "bash");
  EXPECT_EQ(posix::StatusField(status, "Gid"), "");

  const std::pair<const char*, int64_t> cgroups[] = {
      {"0::/user.slice/user-1000.slice/session-3.scope\n", 3},
      {"0::/user.slice/user-1000.slice/session-c12.scope\n", 12},
      {"0::/system.slice/cron.service\n", -1},
      {"", -1},
  };
  for (const auto& [text, session] : cgroups) EXPECT_EQ(posix::SessionOfCgroup(text), session);

  const std::pair<const char*, ServiceState> shows[] = {
      {"LoadState=loaded\nActiveState=active\nSubState=running\n", ServiceState::Running},
      {"LoadState=loaded\nActiveState=activating\nSubState=start\n", ServiceState::StartPending},
      {"LoadState=loaded\nActiveState=deactivating\n", ServiceState::StopPending},
      {"LoadState=loaded\nActiveState=failed\n", ServiceState::Stopped},
      {"LoadState=not-found\nActiveState=inactive\n", ServiceState::NotInstalled},
      {"", ServiceState::CannotEvaluate},
  };
  for (const auto& [text, state] : shows)
    EXPECT_EQ(posix::ServiceStateOfSystemd(text), state) << text;
}

TEST(PosixEnvTest, AServiceStartedByHandIsFoundByItsPidFile) {
  kit::test::TempDir dir;
  ASSERT_EQ(::setenv(kRunDirVariable, dir.path().c_str(), 1), 0);
  Env& env = *Env::Default();
  EXPECT_EQ(env.ServicePidFile("QvTestService"), dir.File("QvTestService.pid"));
  EXPECT_NE(env.QueryService("QvTestService"), ServiceState::Running);
  dir.Write("QvTestService.pid", std::to_string(::getpid()) + "\n");
  EXPECT_EQ(env.QueryService("QvTestService"), ServiceState::Running);
  dir.Write("QvTestService.pid", "2147483000\n");  // no such process
  EXPECT_NE(env.QueryService("QvTestService"), ServiceState::Running);
  ::unsetenv(kRunDirVariable);
  EXPECT_EQ(env.ServicePidFile("QvTestService"), "/run/quvix/QvTestService.pid");
}

TEST(PosixEnvTest, ProcessTableHoldsThisProcess) {
  Env& env = *Env::Default();
  const auto table = env.Processes();
  auto self = std::find_if(table.begin(), table.end(),
                           [](const ProcessInfo& p) { return p.Pid == ::getpid(); });
  ASSERT_NE(self, table.end());
  EXPECT_EQ(self->ImageName, "kit_os_test");
  EXPECT_EQ(self->ImagePath, env.ExecutablePath());
  EXPECT_EQ(self->OwnerUid, ::getuid());
  EXPECT_TRUE(self->OwnerKnown);
  EXPECT_EQ(self->OwnerName, env.UserName());
  EXPECT_EQ(self->SessionId, env.CurrentUser().SessionId);
  EXPECT_EQ(self->ParentPid, ::getppid());
  EXPECT_EQ(env.Arguments().at(0), self->CommandLine.substr(0, self->CommandLine.find(' ')));
  EXPECT_FALSE(env.DebuggerAttached());
}

// The launched program gets its arguments untouched by any shell, its working folder, the
// input on its standard input and the environment entries of the request over ours.
TEST(PosixEnvTest, LaunchWithoutAShell) {
  kit::test::TempDir dir;
  Env& env = *Env::Default();
  LaunchRequest request;
  request.Program = "sh";
  request.Arguments = {
      "-c",
      "pwd > out; cat > in; printf '%s|%s|%s' \"$QV_MARK\" \"$HOME\" \"$PATH\" > env; "
      "printf '%s' \"$1\" > arg",
      "sh", "$HOME; x"};
  request.Environment = {"QV_MARK=a b", "HOME=/elsewhere"};
  request.WorkingFolder = dir.path();
  request.Input = "the secret";
  const LaunchResult launched = env.Launch(request);
  ASSERT_TRUE(launched.Result.Ok()) << launched.Result.Text;
  EXPECT_GT(launched.Pid, 0);
  // The program runs on its own: poll for its files with a bound.
  const auto deadline = env.Monotonic() + std::chrono::seconds(10);
  while (kit::test::TempDir::Read(dir.File("arg")).empty() && env.Monotonic() < deadline)
    env.Sleep(std::chrono::milliseconds(5));
  EXPECT_EQ(kit::test::TempDir::Read(dir.File("out")), dir.path() + "\n");
  EXPECT_EQ(kit::test::TempDir::Read(dir.File("in")), "the secret");
  EXPECT_EQ(kit::test::TempDir::Read(dir.File("arg")), "$HOME; x");
  EXPECT_EQ(kit::test::TempDir::Read(dir.File("env")),
            "a b|/elsewhere|" + env.GetVariable("PATH").value_or(""));
  EXPECT_EQ(env.Launch({"/nonexistent/program", {}, "", std::nullopt, {}}).Result.Status,
            IoStatus::NotFound);
}

}  // namespace
}  // namespace kit::os
