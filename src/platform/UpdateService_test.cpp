/*
 * Exercises the update service over real unix sockets, first inside the test process and then as
 * separate programs run under different accounts. The UpdateServiceTest fixture runs Serve on a
 * thread of its own over a temporary installation. A case writes the configuration with Settings
 * before it speaks to the socket, because the service loads it anew for each request, and
 * afterwards compares the files on disk. The last test starts the service and the update
 * administrator as processes and follows a user outside the group and then a member through the
 * same update.
 */
#include "platform/UpdateService.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "kit/os/AccountTestSupport.h"
#include "kit/os/VersionResource.h"
#include "kit/os/VersionResourceTestSupport.h"
#include "kit/sys/TestSupport.h"
#include "platform/ServerProcessTestSupport.h"

namespace qv {
namespace {

std::string Build(uint32_t ms, const std::string& code) {
  kit::os::testing::ElfImage elf;
  elf.sections = {
      {".text", code},
      {".qv_version", kit::os::VersionResource::BuildBlob(std::make_pair(ms, 0u), {}, {}) + '\0'}};
  return elf.Build();
}

// The service in this process, on a socket of the test's folder, owning the installation
// "client"; each case's client settings are written before it asks.
class UpdateServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"client", "other", "dist/1.1.0.0"})
      std::filesystem::create_directories(dir_.File(sub));
    installed_ = dir_.Write("client/wizard", old_build_);
    dir_.Write("dist/1.1.0.0/wizard", new_build_);
    UpdateServiceSettings settings;
    settings.InstallationRoot = dir_.File("client");
    // The test process is its own peer, so its own group is the one let in.
    settings.Group = ::getgid();
    // Bounds how long the serving thread can wait for an outcome, and with it how long the join in
    // TearDown can take if a case ends early.
    settings.OutcomeWait = std::chrono::milliseconds(5000);
    // The configuration is loaded inside the callback, not here: client.ini does not exist yet
    // during SetUp, and a case may rewrite it between requests.
    service_ = std::make_unique<TUpdateService>(
        [this] { return PlatformConfig::Load(dir_.File("client.ini")); }, settings,
        [this](const std::string& line) { log_ += line + "\n"; },
        [this](const std::string& line) { log_ += "ERROR " + line + "\n"; });
    ASSERT_TRUE(
        kit::remote::LocalListener::Listen(dir_.File("update.sock"), 0660, -1, listener_).Ok());
    // Connections are served one after another, and each is released before the next Accept. The
    // loop ends when Accept returns nothing.
    thread_ = std::thread([this] {
      while (auto c = listener_->Accept()) service_->Serve(*c);
    });
  }
  void TearDown() override {
    // Must come before the join: the thread is normally blocked in Accept, and joining it without
    // the interrupt would wait forever.
    listener_->Interrupt();
    thread_.join();
  }
  void Settings(const std::string& hash, const std::string& system_dir) {
    dir_.Write("client.ini",
               "[Versions]\nwizard=1.1.0.0\n[Distribution]\nFolder=dist\n"
               "[Distribution.wizard]\n1.1.0.0=" +
                   hash + "\n[SysInfo.Client.QVX-1]\nSystemDir=" + system_dir + "\n");
  }
  // Asks as the update administrator does; the refusal's message, empty when it installed.
  std::string Ask(kit::os::PinnedFile& installed, UpdateServiceClient& client) {
    UpdateRequest request;
    request.ExeName = "wizard";
    request.Installation = "QVX-1";
    try {
      // An empty VerifiedBuild is enough, because the client ignores it and the service does its
      // own verification.
      installed = client.Install(request, VerifiedBuild());
      return "";
    } catch (const EUpdateRefused& e) {
      return e.Message();
    }
  }
  std::string Installed() const { return kit::test::TempDir::Read(installed_); }

  kit::test::TempDir dir_;
  const std::string old_build_ = Build(0x00010000, "old code");
  const std::string new_build_ = Build(0x00010001, "new code");
  std::string installed_, log_;
  std::unique_ptr<TUpdateService> service_;
  std::unique_ptr<kit::remote::LocalListener> listener_;
  std::thread thread_;
};

// Runs the whole exchange twice, once with a start reported as good and once as failed. The state
// before the outcome is the same in both; only the last checks differ.
TEST_F(UpdateServiceTest, InstallsTheVerifiedBuildAndDropsOrRestoresTheBackupAsThePeerSays) {
  Settings(Sha256Hex(new_build_), dir_.File("client"));
  for (const bool started : {true, false}) {
    // The first round ends with the new build in place, so the old one is put back or the second
    // round would back up the wrong program.
    dir_.Write("client/wizard", old_build_);
    auto client = MakeUpdateServiceClient(dir_.File("update.sock"));
    kit::os::PinnedFile installed;
    ASSERT_EQ(Ask(installed, *client), "") << log_;
    // The descriptor handed over is the new program, open read-only.
    EXPECT_EQ(installed.Bytes(), new_build_);
    EXPECT_EQ(Installed(), new_build_);
    // Between the installation and the outcome both programs must exist, or there would be nothing
    // to restore.
    EXPECT_EQ(kit::test::TempDir::Read(installed_ + ".anterior"), old_build_);
    struct stat st;
    ASSERT_EQ(::stat(installed_.c_str(), &st), 0);
    // The mask keeps the permission bits and the setuid, setgid and sticky bits, so the check also
    // fails if one of those three is set.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Returns once the service has answered, and the service deals with the backup before it
    // answers, so the files can be checked at once without waiting.
    const std::string answer = client->Outcome(started, started ? "1234" : "no pudo iniciarse");
    EXPECT_FALSE(std::filesystem::exists(installed_ + ".anterior")) << answer;
    // The backup is gone in both rounds, so the content of the program is what tells dropping from
    // restoring.
    EXPECT_EQ(Installed(), started ? new_build_ : old_build_) << answer;
    EXPECT_NE(answer.find(started ? "quitó" : "restauró"), std::string::npos) << answer;
  }
}

// Each case breaks one thing and leaves the rest valid, so the expected text shows which check
// refused it.
TEST_F(UpdateServiceTest, RefusesWhatDoesNotMatchAndChangesNothing) {
  std::filesystem::create_symlink(dir_.File("other"), dir_.File("client/linked"));
  const struct Case {
    const char* name;
    std::string hash;
    std::string system_dir;
    std::string dist_build;  // what the distribution holds
    std::string refusal;
  } cases[] = {
      {"wrong hash", Sha256Hex(new_build_ + "x"), dir_.File("client"), new_build_,
       "no es la publicada"},
      {"wrong version", Sha256Hex(old_build_), dir_.File("client"), old_build_,
       "no lleva la versión 1.1.0.0"},
      {"outside the installation", Sha256Hex(new_build_), dir_.File("other"), new_build_,
       "no está dentro de la instalación"},
      {"climbing out", Sha256Hex(new_build_), dir_.File("client/../other"), new_build_,
       "no está dentro de la instalación"},
      {"through a link", Sha256Hex(new_build_), dir_.File("client/linked"), new_build_,
       "a symbolic link"},
  };
  // Puts a program of the same name where the folder cases point, so a write that escaped the
  // installation would show as changed content.
  dir_.Write("other/wizard", old_build_);
  for (const Case& c : cases) {
    Settings(c.hash, c.system_dir);
    dir_.Write("dist/1.1.0.0/wizard", c.dist_build);
    auto client = MakeUpdateServiceClient(dir_.File("update.sock"));
    kit::os::PinnedFile installed;
    const std::string refusal = Ask(installed, *client);
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.name << ": " << refusal;
    // This prefix is added by the client only for an ERROR answer, which proves that the service
    // refused and not that the connection failed.
    EXPECT_NE(refusal.find("El servicio de actualización rechazó el pedido"), std::string::npos)
        << c.name;
    EXPECT_EQ(Installed(), old_build_) << c.name;
    EXPECT_EQ(kit::test::TempDir::Read(dir_.File("other/wizard")), old_build_) << c.name;
    // A backup left behind would mean that the replacement had begun.
    EXPECT_FALSE(std::filesystem::exists(installed_ + ".anterior")) << c.name;
  }
}

// A link in the program's place is left as it is, and what it points at untouched.
TEST_F(UpdateServiceTest, RefusesALinkInPlaceOfTheProgram) {
  // Hash, version and folder are all valid here, so the request gets as far as the replacement and
  // the link is the only reason to refuse.
  Settings(Sha256Hex(new_build_), dir_.File("client"));
  const std::string target = dir_.Write("other/victim", "not a program");
  std::filesystem::remove(installed_);
  std::filesystem::create_symlink(target, installed_);
  auto client = MakeUpdateServiceClient(dir_.File("update.sock"));
  kit::os::PinnedFile installed;
  const std::string refusal = Ask(installed, *client);
  EXPECT_NE(refusal.find("not a regular file: a symbolic link"), std::string::npos) << refusal;
  // Checks both ends: the link was not replaced by a regular file, and nothing was written through
  // it.
  EXPECT_TRUE(std::filesystem::is_symlink(installed_));
  EXPECT_EQ(kit::test::TempDir::Read(target), "not a program");
  EXPECT_FALSE(std::filesystem::exists(installed_ + ".anterior"));
}

TEST_F(UpdateServiceTest, APeerThatSaysNothingOrNonsenseIsLetGo) {
  Settings(Sha256Hex(new_build_), dir_.File("client"));
  std::unique_ptr<kit::remote::LocalConnection> c;
  ASSERT_TRUE(kit::remote::LocalConnection::Connect(dir_.File("update.sock"), c).Ok());
  // Sent over a bare connection because the client cannot produce such a message. It splits into
  // two fields instead of three, so it is refused before any name in it is used.
  ASSERT_TRUE(c->Send("BORRAR\t/etc/passwd", std::chrono::seconds(1)).Ok());
  std::string answer;
  ASSERT_TRUE(c->Receive(answer, 4096, std::chrono::seconds(5)).Ok());
  EXPECT_EQ(answer, "ERROR\tPedido no válido");
  EXPECT_EQ(Installed(), old_build_);
}

}  // namespace
}  // namespace qv

// ---- the programs, as the users of a workstation run them ---------------------------------------

namespace qv {
namespace {

// qv-update-service as root, owning a client installation of root's; the update administrator
// started as a member of the platform's group and as a user outside it.
TEST(UpdateServiceAccounts, OnlyMembersOfThePlatformsGroupAreHeard) {
  // Skipped, not failed, where the test accounts cannot be set up.
  kit::os::testing::TestAccounts members("qvtupd", {"qvtupdin"});
  if (!members.Ok()) GTEST_SKIP() << members.Why();
  kit::os::testing::TestAccounts others("qvtupdx", {"qvtupdout"});
  ASSERT_TRUE(others.Ok()) << others.Why();
  kit::test::TempDir dir;
  // The other accounts must be able to pass through the temporary folder to reach the socket, the
  // configuration and the program.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  for (const char* sub : {"client", "dist/1.1.0.0", "run", "appdata"})
    std::filesystem::create_directories(dir.File(sub));
  ASSERT_EQ(::chmod(dir.File("appdata").c_str(), 01777), 0);
  // Both builds are the same working program with different version stamps, so the updated one can
  // really be started and can report its version.
  const std::string probe = kit::test::TempDir::Read(QV_UPDATE_PROBE);
  const std::string old_build = kit::os::VersionResource::Restamp(probe, 1, 0, 0, 0).value_or("");
  const std::string new_build = kit::os::VersionResource::Restamp(probe, 1, 1, 0, 0).value_or("");
  // A failed restamp gives an empty string; stopping here keeps it from being published as a
  // build.
  ASSERT_FALSE(new_build.empty());
  const std::string installed = dir.Write("client/probe", old_build);
  ASSERT_EQ(::chmod(installed.c_str(), 0755), 0);
  dir.Write("dist/1.1.0.0/probe", new_build);
  const std::string config =
      dir.Write("client.ini",
                "[Versions]\nprobe=1.1.0.0\n[Distribution]\nFolder=dist\n"
                "[Distribution.probe]\n1.1.0.0=" +
                    Sha256Hex(new_build) +
                    "\n[SysInfo.Client.QVX-1]\nSystemDir=" + dir.File("client") + "\n");
  // The administrator is given no configuration on its command line; it finds client.ini through
  // this registry file, while the service gets the path as an argument.
  const std::string registry = dir.Write(
      "registry.ini",
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\Platform]\nConfigFile=" + config +
          "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
          "User Shell Folders]\nCommon AppData=" +
          dir.File("appdata") + "/\n");
  const std::string report = dir.File("run/report");
  // The started program runs as an ordinary user and has to create its report here.
  ASSERT_EQ(::chmod(dir.File("run").c_str(), 0777), 0);
  const std::vector<std::string> env = {"QUVIX_REGISTRY=" + registry,
                                        "QUVIX_RUN_DIR=" + dir.File("run"),
                                        "QV_PROBE_REPORT=" + report, "PATH=/usr/bin:/bin"};
  testing::ServerProcess service({QV_UPDATE_SERVICE, "--config", config, "--group", "qvtupd",
                                  "--installation", dir.File("client")},
                                 env);
  // Waiting for this line also orders the test: the socket is announced before anyone connects or
  // changes its mode.
  ASSERT_EQ(service.FirstLine(),
            "qv-update-service socket " + dir.File("run/QvUpdateService.sock") + "\n");

  // The update administrator as `user` in the group `gid`; its status and standard error.
  auto administrator = [&](const std::string& user, gid_t gid) {
    // The parent closes its copy of the write end after the spawn, otherwise the read loop would
    // never see the end of the stream. Reading comes before waiting for the exit, since a child
    // blocked on a full pipe would never finish.
    int err[2];
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const pid_t pid =
        kit::os::testing::SpawnAs(kit::os::testing::TestAccounts::Uid(user), gid,
                                  {QV_UPDATE_ADMINISTRATOR, "EjecutableCliente", "probe", "", "",
                                   "PROBE", "1", "Instalacion=QVX-1"},
                                  env, -1, -1, err[1]);
    ::close(err[1]);
    std::string errors;
    char buffer[4096];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) errors.append(buffer, n);
    ::close(err[0]);
    return std::make_pair(kit::os::testing::WaitExit(pid), errors);
  };

  // Outside the group: the socket itself is closed to them.
  auto [status, errors] = administrator("qvtupdout", others.Gid());
  EXPECT_EQ(status, 1) << errors;
  EXPECT_NE(errors.find("No se pudo contactar al servicio de actualización"), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("Permission denied"), std::string::npos) << errors;
  // A socket opened to everyone by mistake: the service still knows them by the kernel's word.
  ASSERT_EQ(::chmod(dir.File("run/QvUpdateService.sock").c_str(), 0666), 0);
  // Now the connection succeeds, so the refusal must come from the membership check in Serve, and
  // its text reaches the administrator's standard error.
  std::tie(status, errors) = administrator("qvtupdout", others.Gid());
  EXPECT_EQ(status, 1) << errors;
  EXPECT_NE(errors.find("no es miembro del grupo qvtupd"), std::string::npos) << errors;
  EXPECT_EQ(kit::test::TempDir::Read(installed), old_build);

  // A member of the group is updated and started again.
  std::tie(status, errors) = administrator("qvtupdin", members.Gid());
  EXPECT_EQ(status, 0) << errors;
  // Needs no waiting: the service replaces the file before it answers, and the administrator exits
  // after that answer.
  EXPECT_EQ(kit::test::TempDir::Read(installed), new_build);
  EXPECT_TRUE(kit::test::Eventually(
      [&] { return kit::test::TempDir::Read(report).starts_with("1.1.0.0 "); },
      std::chrono::seconds(30)))
      << kit::test::TempDir::Read(report);
  // The backup disappears only after a start was reported to the service, so this shows that the
  // outcome made the full trip between the two processes.
  EXPECT_TRUE(kit::test::Eventually(
      [&] { return !std::filesystem::exists(installed + ".anterior"); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace qv
