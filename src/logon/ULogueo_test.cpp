#include "logon/ULogueo.h"

#include "logon/CommandLine.h"
#include "logon/LogonTestSupport.h"

namespace qv {
namespace {

using testing::FakeLogOn;
using testing::ScopedClass;

const char kAnomaly[] = "Se detectó una anomalía en la conexión con el Servidor. \r\n(";

class LogueoTest : public testing::LogonTest {
 protected:
  void SetUp() override {
    LogonTest::SetUp();
    TCommandLine::SetParams({"/opt/quvix/wizard", "x", "", "ADMIN", "7", "", "(clave)"});
  }
  void TearDown() override {
    TAbstractLogueo::SetClientVersionCheck(nullptr);
    LogonTest::TearDown();
  }

  // A clean log and no questions asked, for the next case of a table.
  void Restart() {
    std::filesystem::remove(TManagedLogFile::LogFilePath());
    dialogs_.Clear();
  }
  // Activates with errors shown, over the scripted platform object.
  bool Activate(TLogueo& logueo, bool show_errors = true) {
    return logueo.ActivateLogon(0, 0, show_errors);
  }
  void ExpectOneErrorMessage(const std::string& text) {
    ASSERT_EQ(dialogs_.Requests().size(), 1u);
    EXPECT_EQ(dialogs_.Requests()[0].Kind, "TfrmDialogo");  // the framework's own dialog
    EXPECT_EQ(dialogs_.Requests()[0].Caption, "Error");
    EXPECT_EQ(dialogs_.Requests()[0].Flags, 0x10u);
    EXPECT_EQ(dialogs_.Requests()[0].Text, text);
    // One error entry, whose own line breaks start stamped lines of their own.
    std::string logged;
    for (const std::string& line : LinesTagged("#EXCEP"))
      logged += (logged.empty() ? "" : "\r\n") + line.substr(line.find(" | #EXCEP | ") + 12);
    EXPECT_EQ(logged, text);
  }

  std::shared_ptr<FakeLogOn> platform_ = std::make_shared<FakeLogOn>();
  ScopedClass registered_{"Fake.LogOn", CLASS_LogOn, platform_};
};

TEST(LogueoPassword, SixthParameterBetweenParenthesesIsThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"(abc)", "abc"}, {"()", ""},       {"(a)b)", "SIN_CLV"}, {"abc", "SIN_CLV"},
      {"", "SIN_CLV"},  {"(", "SIN_CLV"}, {"(abc", "SIN_CLV"},  {"((x))", "SIN_CLV"},
      {"(a b)", "a b"}, {"((x)", "(x"},
  };
  for (auto [param, password] : cases) {
    EXPECT_EQ(TAbstractLogueo::PasswordFromParam(param), password) << param;
  }
}

TEST_F(LogueoTest, PassesTheCommandLineValuesToThePlatform) {
  TCommandLine::SetParams({"/opt/quvix/wizard", "x", "n", "ADMIN", "7", "", "()"});
  TLogueo logueo("/opt/quvix/wizard", "wizard", nullptr);
  ASSERT_TRUE(logueo.ActivateLogon(3, 12, true));
  EXPECT_EQ(platform_->args.flag, 1);
  EXPECT_EQ(platform_->args.user, "ADMIN");
  EXPECT_EQ(platform_->args.password, "");
  EXPECT_EQ(platform_->args.company, "7");
  EXPECT_EQ(platform_->args.title, "wizard");
  EXPECT_EQ(platform_->args.activation, 3);
  EXPECT_EQ(platform_->args.process, 12);
  EXPECT_EQ(logueo.Activation(), 3);
  EXPECT_TRUE(logueo.LogOnObject());
  EXPECT_TRUE(dialogs_.Requests().empty());
  EXPECT_TRUE(LinesTagged("#EXCEP").empty());
  EXPECT_EQ(LinesTagged("INICIO").size(), 1u);
  EXPECT_EQ(LinesTagged("SALIDA").size(), 1u);
  EXPECT_EQ(LogText().find("()"), std::string::npos);
}

TEST_F(LogueoTest, FlagIsOneOnlyForTheLetterN) {
  const std::pair<const char*, int> cases[] = {{"N", 1}, {"n", 1}, {"S", 0}, {"", 0}, {"NN", 0}};
  for (auto [param, flag] : cases) {
    TCommandLine::SetParams({"/opt/quvix/wizard", "x", param, "ADMIN", "7", "", "(clave)"});
    TLogueo logueo("/opt/quvix/wizard", "wizard", nullptr);
    ASSERT_TRUE(Activate(logueo));
    EXPECT_EQ(platform_->args.flag, flag) << param;
    EXPECT_EQ(platform_->args.password, "clave");
  }
}

TEST_F(LogueoTest, MinusOneClearsActivationAndProcess) {
  TLogueo logueo("/opt/quvix/wizard", "wizard", nullptr);
  ASSERT_TRUE(logueo.ActivateLogon(-1, 12, true));
  EXPECT_EQ(platform_->args.activation, 0);
  EXPECT_EQ(platform_->args.process, 0);
  TLogueo second("/opt/quvix/wizard", "wizard", nullptr);
  ASSERT_TRUE(second.ActivateLogon(5, -1, true));
  EXPECT_EQ(platform_->args.activation, 0);
  EXPECT_EQ(platform_->args.process, 0);
}

TEST_F(LogueoTest, TwoRaisesThenSuccessLogsOn) {
  platform_->raises = {"uno", "dos"};
  TLogueo logueo("/opt/quvix/wizard", "wizard", nullptr);
  EXPECT_TRUE(Activate(logueo));
  EXPECT_EQ(platform_->logon_calls, 3);
  EXPECT_TRUE(logueo.LogOnObject());
  EXPECT_TRUE(dialogs_.Requests().empty());
  EXPECT_TRUE(LinesTagged("#EXCEP").empty());
}

TEST_F(LogueoTest, ThreeRaisesGiveTheAnomalyTextWithTheLastMessage) {
  platform_->raises = {"uno", "dos", "tres", "cuatro"};
  TLogueo logueo("/opt/quvix/wizard", "wizard", nullptr);
  EXPECT_FALSE(Activate(logueo));
  EXPECT_EQ(platform_->logon_calls, 3);
  EXPECT_FALSE(logueo.LogOnObject());
  EXPECT_EQ(logueo.LastError(), kAnomaly + std::string("tres)"));
  ExpectOneErrorMessage(logueo.LastError());
}

TEST_F(LogueoTest, RefusalShowsThePlatformTextElseTheStatusText) {
  struct Case {
    int status;
    const char* platform_text;
    const char* shown;
  } cases[] = {
      {14, "", "No posee acceso al proceso."},
      {1, "", "Servidor no disponible."},
      {8, "", "La conexión con el servidor está interrumpida."},
      {5, "", "Servidor no disponible (5)"},
      {0, "", "Servidor no disponible (0)"},
      {4, "Usuario o contraseña incorrectos.", "Usuario o contraseña incorrectos."},
  };
  for (const Case& c : cases) {
    Restart();
    platform_->success = false;
    platform_->status = c.status;
    platform_->platform_text = c.platform_text;
    TLogueo logueo("/opt/quvix/wizard", "wizard", nullptr);
    EXPECT_FALSE(Activate(logueo));
    EXPECT_EQ(logueo.LogOnStatus(), c.status);
    EXPECT_FALSE(logueo.LogOnObject());
    EXPECT_EQ(logueo.LastError(), c.shown);
    ExpectOneErrorMessage(c.shown);
  }
}

TEST_F(LogueoTest, QuietStatusesShowNothing) {
  for (int status : {2, 10, 12}) {
    Restart();
    platform_->success = false;
    platform_->status = status;
    TLogueo logueo("/opt/quvix/wizard", "wizard", nullptr);
    EXPECT_FALSE(Activate(logueo)) << status;
    EXPECT_TRUE(dialogs_.Requests().empty()) << status;
    EXPECT_EQ(logueo.LastError(), "") << status;
    // Status 12 has no text of its own: "Servidor no disponible (12)" is still logged.
    EXPECT_EQ(LinesTagged("#EXCEP").size(), 1u) << status;
  }
}

TEST_F(LogueoTest, ErrorsNotShownStillLogged) {
  platform_->success = false;
  platform_->status = 14;
  TLogueo logueo("/opt/quvix/wizard", "wizard", nullptr);
  EXPECT_FALSE(Activate(logueo, false));
  EXPECT_TRUE(dialogs_.Requests().empty());
  EXPECT_EQ(logueo.LastError(), "No posee acceso al proceso.");
  EXPECT_EQ(LinesTagged("#EXCEP").size(), 1u);
}

TEST_F(LogueoTest, StatusThatRaisesCountsAsUpdate) {
  platform_->status_raises = true;
  TLogueo logueo("/opt/quvix/wizard", "wizard", nullptr);
  EXPECT_FALSE(Activate(logueo));
  EXPECT_EQ(logueo.LogOnStatus(), 10);
  EXPECT_FALSE(logueo.LogOnObject());
  EXPECT_TRUE(dialogs_.Requests().empty());
}

TEST_F(LogueoTest, MissingPlatformObjectIsAFailureToCreate) {
  kit::UnregisterClass(CLASS_LogOn);
  TLogueo logueo("/opt/quvix/wizard", "wizard", nullptr);
  EXPECT_FALSE(Activate(logueo));
  EXPECT_EQ(logueo.LastError().rfind(
                "Se detectó una falla durante el acceso al sistema. \r\nNo fue posible crear "
                "instancia de logueo (",
                0),
            0u)
      << logueo.LastError();
  ExpectOneErrorMessage(logueo.LastError());
}

TEST_F(LogueoTest, VersionCheckRunsAfterSuccessAndMayEndTheRun) {
  int checks = 0;
  TAbstractLogueo::SetClientVersionCheck([&](TAbstractLogueo& logueo, bool& result) {
    ++checks;
    logueo.SetLogOnStatus(10);
    result = false;
  });
  TLogueo logueo("/opt/quvix/wizard", "wizard", nullptr);
  EXPECT_FALSE(Activate(logueo));
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(dialogs_.Requests().empty());
  platform_->success = false;
  platform_->status = 14;
  dialogs_.Clear();
  EXPECT_FALSE(Activate(logueo));
  EXPECT_EQ(checks, 1);
}

TEST_F(LogueoTest, SessionSettingsAndLogOffOnDestruction) {
  {
    TLogueo logueo("/opt/quvix/wizard", "wizard", nullptr);
    ASSERT_TRUE(Activate(logueo));
    EXPECT_EQ(logueo.SessionComputerName(), "SESION");
    EXPECT_EQ(logueo.SessionPort(), 211);
    EXPECT_EQ(logueo.Server2ConnectionType(), 1);
    EXPECT_EQ(logueo.Server3InternetTimeOut(), 30);
    EXPECT_EQ(logueo.Server3Port(), 213);
    EXPECT_NE(logueo.RefreshConnectionMessage(), 0u);
    EXPECT_EQ(platform_->logoff_calls, 0);
  }
  EXPECT_GE(platform_->logoff_calls, 1);
}

}  // namespace
}  // namespace qv
