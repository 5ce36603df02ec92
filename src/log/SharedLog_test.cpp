// The shared log among the users of one workstation: two real accounts of one group, each
// running this system's log in a process of its own, one of them attacking the other through
// the shared folders.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "kit/os/AccountTestSupport.h"
#include "kit/os/ChildProcessTestSupport.h"
#include "kit/os/FileUtils.h"
#include "kit/sys/SysUtils.h"
#include "log/LogTestSupport.h"
#include "log/uLogFile.h"
#include "log/uLogIni.h"

namespace qv {
namespace {

// Named after this process: the tests of this suite run in processes of their own at once.
const std::string kGroup = "qvtlog" + std::to_string(::getpid());
const std::string kVictim = "qvtlogv" + std::to_string(::getpid());
const std::string kAttacker = "qvtloga" + std::to_string(::getpid());
// Far beyond what a log call takes; a call that waits on a FIFO is killed here.
constexpr auto kBound = std::chrono::seconds(10);

class SharedLogTest : public testing::LogFolderTest {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() == 0)
      accounts_ = new kit::os::testing::TestAccounts(kGroup, {kVictim, kAttacker});
  }
  static void TearDownTestSuite() {
    delete accounts_;
    accounts_ = nullptr;
  }

  void SetUp() override {
    LogFolderTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make two accounts that share a group";
    ASSERT_TRUE(accounts_->Ok()) << "cannot make the accounts " << kVictim << ", " << kAttacker;
    // The shared folders as the package makes them: root's, the group's, sticky.
    for (const std::string& folder : {Maker(), LogsFolder()}) {
      std::filesystem::create_directories(folder);
      ASSERT_EQ(::chown(folder.c_str(), 0, accounts_->Gid()), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 03775), 0);
    }
    // The victim's private file, outside the shared folders.
    home_ = Root() + "/victim/";
    std::filesystem::create_directories(home_);
    ASSERT_EQ(::chown(home_.c_str(), Uid(kVictim), 65534), 0);
    ASSERT_EQ(::chmod(home_.c_str(), 0700), 0);
    secret_ = home_ + "secret";
    WriteBytes(secret_, Secret());
    ASSERT_EQ(::chown(secret_.c_str(), Uid(kVictim), 65534), 0);
    ASSERT_EQ(::chmod(secret_.c_str(), 0600), 0);
  }

  static uid_t Uid(const std::string& user) { return kit::os::testing::TestAccounts::Uid(user); }
  // Over the size limit of one KB the settings below give, so every log call rotates.
  static std::string Secret() { return std::string(2000, 's') + "\r\n"; }

  // "Log.Ini" as the administrator leaves it: root's, readable by everyone.
  void AdminSettings(const std::string& global) {
    WriteBytes(IniPath(), TLogIni::HelpText() + "[GLOBAL]\r\n" + global);
    ASSERT_EQ(::chmod(IniPath().c_str(), 0644), 0);
  }

  static kit::test::ChildOutcome As(const std::string& user,
                                    const std::function<std::string()>& piece) {
    return kit::test::RunInChild(piece, user, kBound);
  }

  // The victim's secret is as it was: content, owner and mode.
  void ExpectSecretUntouched(const std::string& context) {
    struct stat st;
    ASSERT_EQ(::lstat(secret_.c_str(), &st), 0) << context;
    EXPECT_TRUE(ReadBytes(secret_) == Secret()) << context << ": the secret changed";
    EXPECT_EQ(st.st_uid, Uid(kVictim)) << context;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << context;
    // No copy of it in the shared folder, a rotation's backup included.
    for (const auto& entry : std::filesystem::directory_iterator(LogsFolder())) {
      if (entry.is_regular_file() && !entry.is_symlink() &&
          !std::filesystem::equivalent(entry.path(), secret_)) {
        EXPECT_EQ(ReadBytes(entry.path()).find(Secret()), std::string::npos)
            << context << ": " << entry.path();
      }
    }
  }

  void EmptyLogsFolder() {
    for (const auto& entry : std::filesystem::directory_iterator(LogsFolder()))
      std::filesystem::remove(entry.path());
  }

  static kit::os::testing::TestAccounts* accounts_;
  std::string home_;
  std::string secret_;
};

kit::os::testing::TestAccounts* SharedLogTest::accounts_ = nullptr;

// The victim's program: three log lines, what became of each.
std::string VictimLogs() {
  std::string report;
  TLogFile log;
  for (int i = 0; i < 3; ++i) {
    const bool written = log.Log(ltError, "línea " + std::to_string(i));
    report += (written ? std::string("written") : "lost: " + log.Writer->LastFailure) + "\n";
  }
  return report;
}

// A member puts a link (or a FIFO, or a second name) where the victim's next log call writes,
// and waits for it and the rotations it makes: nothing of the victim's file changes, nothing
// of it is copied into the shared folder, and the victim's calls fail with the writer's error.
TEST_F(SharedLogTest, AFileInPlaceOfTheLogChangesNothingOfTheVictims) {
  AdminSettings("Archivo_Texto_Tamaño_Maximo=1\r\nArchivo_Texto_Nombre=qvdiag.log\r\n");
  const std::string log = LogsFolder() + "qvdiag.log";
  const std::string made = home_ + "made";
  struct Attack {
    const char* name;
    std::function<void()> plant;
    std::string failure;  // empty: the victim's lines are written
  } attacks[] = {
      {"a link to the victim's secret",
       [&] {
         EXPECT_EQ(
             As(kAttacker, [&] { return std::to_string(::symlink(secret_.c_str(), log.c_str())); })
                 .Output,
             "0");
       },
       "not a regular file: a symbolic link"},
      {"a link to a file the victim would make",
       [&] {
         EXPECT_EQ(
             As(kAttacker, [&] { return std::to_string(::symlink(made.c_str(), log.c_str())); })
                 .Output,
             "0");
       },
       "not a regular file: a symbolic link"},
      {"a FIFO",
       [&] {
         EXPECT_EQ(
             As(kAttacker, [&] { return std::to_string(::mkfifo(log.c_str(), 0666)); }).Output,
             "0");
       },
       "not a regular file: a FIFO"},
      {"a second name of the victim's secret",
       [&] {
         // The kernel refuses the member the link (protected hard links); a file system
         // without that protection allows it, which root stands in for.
         As(kAttacker, [&] { return std::to_string(::link(secret_.c_str(), log.c_str())); });
         if (!std::filesystem::exists(log)) {
           ASSERT_EQ(::link(secret_.c_str(), log.c_str()), 0);
         }
       },
       "not a regular file: it has other links"},
      {"a link in place of the backup of the victim's own log",
       [&] {
         EXPECT_EQ(As(kVictim, [&] { return VictimLogs(); }).ExitStatus, 0);  // the victim's file
         WriteBytes(log, std::string(2000, 'x') + "\r\n");                    // over its limit
         ASSERT_EQ(::chown(log.c_str(), Uid(kVictim), accounts_->Gid()), 0);
         const std::string bak = LogsFolder() + "qvdiag.bak";
         std::filesystem::remove(bak);
         EXPECT_EQ(
             As(kAttacker, [&] { return std::to_string(::symlink(secret_.c_str(), bak.c_str())); })
                 .Output,
             "0");
       },
       ""},
  };
  for (const auto& attack : attacks) {
    EmptyLogsFolder();
    attack.plant();
    const auto victim = As(kVictim, VictimLogs);
    ASSERT_TRUE(victim.Finished) << attack.name << ": the victim's log call blocked";
    EXPECT_EQ(victim.ExitStatus, 0) << attack.name << ": " << victim.Output;
    std::string expected;
    for (int i = 0; i < 3; ++i)
      expected += attack.failure.empty()
                      ? "written\n"
                      : "lost: cannot open " + log + ": " + attack.failure + "\n";
    EXPECT_EQ(victim.Output, expected) << attack.name;
    ExpectSecretUntouched(attack.name);
    EXPECT_FALSE(std::filesystem::exists(made)) << attack.name;
  }
}

// In the sticky folder a member cannot remove another's backup: the rotation rewrites it
// when it is as safe to write as the log file and no more open, and else leaves the log file
// in place (the line is written all the same, the rotation tried again next time).
TEST_F(SharedLogTest, RotationAmongMembersRewritesAnothersBackupOnlyWhenSafe) {
  AdminSettings("Archivo_Texto_Tamaño_Maximo=1\r\nArchivo_Texto_Nombre=qvdiag.log\r\n");
  const std::string log = LogsFolder() + "qvdiag.log";
  const std::string bak = LogsFolder() + "qvdiag.bak";
  for (const mode_t mode : {0664, 0666}) {
    EmptyLogsFolder();
    ASSERT_EQ(As(kAttacker,
                 [&] {
                   WriteBytes(bak, "old");
                   return std::to_string(::chmod(bak.c_str(), mode));
                 })
                  .Output,
              "0");
    const std::string full = std::string(2000, 'x') + "\r\n";
    ASSERT_EQ(As(kVictim,
                 [&] {
                   WriteBytes(log, full);
                   return std::to_string(::chmod(log.c_str(), 0664));
                 })
                  .Output,
              "0");
    const auto victim = As(kVictim, [] {
      TLogFile log;
      return std::string(log.Log(ltError, "rotated") ? "written" : log.Writer->LastFailure);
    });
    ASSERT_TRUE(victim.Finished);
    EXPECT_EQ(victim.Output, "written") << mode;
    struct stat st;
    ASSERT_EQ(::lstat(bak.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, Uid(kAttacker));
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (mode == 0664) {
      EXPECT_TRUE(ReadBytes(bak) == full) << "the backup holds the log file";
      EXPECT_EQ(CrLfLines(ReadBytes(log)).size(), 6u) << "a new file: header and line";
    } else {
      EXPECT_EQ(ReadBytes(bak), "old");
      EXPECT_EQ(ReadBytes(log).substr(0, full.size()), full) << "the line went to the old file";
    }
  }
}

// "Log.Ini" replaced by what never ends or never answers: every program still finishes its
// log calls at once with the built-in settings, and says so once on standard error.
TEST_F(SharedLogTest, ALogIniThatIsNoFileBlocksNothing) {
  const std::string ini = IniPath();
  struct Case {
    const char* name;
    std::function<int()> plant;  // as the attacker; 0 when made
    std::string why;
  } cases[] = {
      {"a FIFO", [&] { return ::mkfifo(ini.c_str(), 0666); }, "not a regular file: a FIFO"},
      {"a link to /dev/zero", [&] { return ::symlink("/dev/zero", ini.c_str()); },
       "not a regular file: a symbolic link"},
      {"a link to the victim's secret", [&] { return ::symlink(secret_.c_str(), ini.c_str()); },
       "not a regular file: a symbolic link"},
      {"a file of two MB",
       [&] {
         WriteBytes(ini, std::string(2 << 20, '\n'));
         return std::filesystem::file_size(ini) == 2u << 20 ? 0 : 1;
       },
       "larger than 1048576 bytes"},
  };
  const std::string written_to =
      LogsFolder() + kit::ChangeFileExt(kit::ExtractFileName(kit::ExecutablePath()), ".log");
  for (const auto& c : cases) {
    std::filesystem::remove(ini);
    std::filesystem::remove(written_to);
    ASSERT_EQ(As(kAttacker, [&] { return std::to_string(c.plant()); }).Output, "0") << c.name;
    const auto victim = As(kVictim, [] {
      TLogFile first, second;
      return std::string(first.Log(ltError, "x") ? "written" : first.Writer->LastFailure) + "\n" +
             (second.Log(ltAudit, "y") ? "written" : second.Writer->LastFailure);
    });
    ASSERT_TRUE(victim.Finished) << c.name << ": the victim's program blocked";
    EXPECT_EQ(victim.ExitStatus, 0) << c.name;
    // The built-in settings: the default file, level 1.
    EXPECT_EQ(victim.Output,
              "written\nfiltered out: ltAudit needs the bit 4 of Archivo_Texto_Nivel=1")
        << c.name;
    EXPECT_NE(ReadBytes(written_to).find(" | #EXCEP | x\r\n"), std::string::npos) << c.name;
    EXPECT_EQ(victim.Stderr,
              ini + ": " + c.why + "; ignored, the log keeps its built-in settings\n")
        << c.name;
    struct stat st;
    ASSERT_EQ(::lstat(ini.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode) && st.st_size < (1 << 20)) << c.name << ": replaced";
  }
  ExpectSecretUntouched("after the settings");
}

// Programs of both users that find no "Log.Ini", or one without the help banner and [GLOBAL],
// all at once: the banner and [GLOBAL] are there once afterwards.
TEST_F(SharedLogTest, ConcurrentFirstWritersAddTheBannerOnce) {
  constexpr int kTrials = 6;
  constexpr int kWriters = 8;
  auto count = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  };
  for (int trial = 0; trial < kTrials; ++trial) {
    for (const bool existing : {false, true}) {
      std::filesystem::remove(IniPath());
      if (existing) {
        // The victim's own file: only its owner may replace it in the sticky folder.
        WriteBytes(IniPath(), "[App]\r\nArchivo_Texto_Nivel=39\r\n");
        ASSERT_EQ(::chown(IniPath().c_str(), Uid(kVictim), accounts_->Gid()), 0);
      }
      int gate[2];
      ASSERT_EQ(::pipe(gate), 0);
      std::vector<std::unique_ptr<kit::test::Child>> writers;
      for (int i = 0; i < kWriters; ++i) {
        const std::string& user = existing || i % 2 == 0 ? kVictim : kAttacker;
        writers.push_back(std::make_unique<kit::test::Child>(
            [&] {
              ::close(gate[1]);
              char c;
              if (::read(gate[0], &c, 1) != 0) return std::string("gate");
              TLogFile defaults;
              TLogIni ini("App", "");
              ini.OnGetDefaultValues = [&](std::string& text) { defaults.GetDefaultValues(text); };
              std::string settings;
              ini.ReadSettings(settings);
              return settings.empty() ? std::string("no settings") : std::string();
            },
            user));
      }
      ::close(gate[0]);
      ::close(gate[1]);  // all start now
      for (auto& writer : writers) {
        const auto outcome = writer->Wait(kBound);
        ASSERT_TRUE(outcome.Finished);
        EXPECT_EQ(outcome.ExitStatus, 0) << outcome.Output;
        EXPECT_EQ(outcome.Output, "");
      }
      const std::vector<std::string> text = CrLfLines(ReadBytes(IniPath()));
      const std::string context = "trial " + std::to_string(trial) + (existing ? ", existing" : "");
      EXPECT_EQ(count(text, "[LogFileHelp]"), 1) << context;
      EXPECT_EQ(count(text, "[GLOBAL]"), 1) << context;
      EXPECT_EQ(count(text, "[App]"), existing ? 1 : 0) << context;
      struct stat st;
      ASSERT_EQ(::stat(IniPath().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0644u) << context;
    }
  }
}

}  // namespace
}  // namespace qv
