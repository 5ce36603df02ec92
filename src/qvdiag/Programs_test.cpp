// The command-line convention of our programs, checked by running them as a script would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kit/remote/SocketTestSupport.h"
#include "kit/sys/TestSupport.h"
#include "platform/ServerProcessTestSupport.h"
#include "platform/SessionTestSupport.h"

namespace {

using qv::testing::RunProgram;

struct Case {
  std::vector<std::string> args;  // the program's path first
  int status;
  std::string out_has, err_has;  // each stream holds its text; an empty one must stay empty
};

TEST(ProgramsTest, HelpVersionAndUsageErrorsFollowTheConvention) {
  const std::string version = QV_VERSION_TEXT;
  const Case cases[] = {
      {{QV_QVDIAG, "--help"}, 0, "Usage: qvdiag", ""},
      {{QV_QVDIAG, "-h"}, 0, "query", ""},
      {{QV_QVDIAG, "--version"}, 0, "qvdiag " + version + "\n", ""},
      {{QV_QVDIAG}, 2, "connstr", ""},  // no command: the list of commands
      {{QV_QVDIAG, "foo"}, 2, "", "qvdiag: unknown command 'foo'"},
      {{QV_QVDIAG, "--bogus"}, 2, "", "not expected: --bogus"},
      {{QV_QVDIAG, "scan", "--help"}, 0, "Usage: qvdiag scan", ""},
      {{QV_QVDIAG, "help", "scan"}, 0, "Usage: qvdiag scan", ""},
      {{QV_QVDIAG, "help", "nada"}, 2, "", "unknown command 'nada'"},
      {{QV_QVDIAG, "scan", "--", "-x"}, 0, "tkIdentifier \"x\"", ""},
      {{QV_QVDIAG, "scan", "a", "-x"},
       2,
       "",
       "qvdiag scan: The following argument was not expected: -x"},
      {{QV_QVDIAG, "log"}, 2, "", "LEVEL is required"},
      {{QV_QVDIAG, "connstr", "uno"}, 2, "", "COMPANY"},
      {{QV_QVDIAG, "connstr", "1", "--transport", "dcomm"}, 2, "", "unknown transport 'dcomm'"},
      {{QV_QVDIAG, "query", "Provider=SQLite"}, 2, "", "SQL is required"},
      {{QV_QVDIAG, "query", "Provider=SQLite", " \t\n"}, 2, "", "SQL: no statement to run"},
      {{QV_QVDIAG, "query", "Provider=SQLite", "-- nada\n;"}, 2, "", "SQL: no statement to run"},
      {{QV_QVDIAG, "query", "--timeout", "0", "Provider=SQLite", "select 1"}, 2, "", "--timeout"},
      {{QV_SIRTO_SERVER, "--help"}, 0, "--http-port", ""},
      {{QV_SIRTO_SERVER, "--version"}, 0, "sirto-server " + version + "\n", ""},
      {{QV_SIRTO_SERVER, "--bogus"},
       2,
       "",
       "sirto-server: The following argument was not expected: --bogus"},
      {{QV_SIRTO_SERVER, "--port", "x"}, 2, "", "--port"},
      {{QV_SIRTO_KEYGEN, "-h"}, 0, "CLIENT_FILE", ""},
      {{QV_SIRTO_KEYGEN, "--version"}, 0, "sirto-keygen " + version + "\n", ""},
      {{QV_SIRTO_KEYGEN}, 2, "", "CLIENT_FILE is required"},
      {{QV_SIRTO_KEYGEN, "a", "b", "c"}, 2, "", "not expected: c"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const auto result = RunProgram(c.args);
    EXPECT_EQ(result.status, c.status);
    if (c.out_has.empty())
      EXPECT_EQ(result.out, "");
    else
      EXPECT_NE(result.out.find(c.out_has), std::string::npos) << result.out;
    if (c.err_has.empty())
      EXPECT_EQ(result.err, "");
    else
      EXPECT_NE(result.err.find(c.err_has), std::string::npos) << result.err;
  }
}

const char kShellFolders[] =
    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A platform file in `dir` with one company and `session` settings added to [SessionServer],
// and the environment that makes the programs read it.
std::vector<std::string> PlatformEnv(kit::test::TempDir& dir, const std::string& session = "") {
  const std::string config =
      dir.Write("platform.ini",
                std::string("[Platform]\nInstallationValue=QVX-TEST-0001\n[SessionServer]\n") +
                    session + "KeyFile=" + QV_DEMO_DIR +
                    "/sirto-server.key\n[Company.1]\nConnectionString="
                    "Provider=SQLite;Data Source=/tmp/x.db;Password=s3cr3t\n" +
                    qv::testing::TestUserSection());
  std::string registry = ReadFile(std::string(QV_DEMO_DIR) + "/registry.ini");
  registry.replace(registry.find("ConfigFile=client.ini"), 21, "ConfigFile=" + config);
  // The programs' diagnostic logs stay in the test's folder.
  registry +=
      std::string("[HKEY_LOCAL_MACHINE") + kShellFolders + "]\nCommon AppData=" + dir.path() + "\n";
  return {"QUVIX_REGISTRY=" + dir.Write("registry.ini", registry)};
}

// Every name of every transport reaches the session server, and hands out the same answer.
TEST(ProgramsTest, ConnStrTakesTheNewAndTheOldTransportNames) {
  kit::test::TempDir dir;
  const std::vector<std::string> env = PlatformEnv(dir);
  qv::testing::ServerProcess server(dir.File("platform.ini"), env);
  ASSERT_GT(server.TcpPort(), 0);
  const std::string tcp = std::to_string(server.TcpPort());
  const std::string http = std::to_string(server.HttpPort());
  const std::vector<std::pair<std::string, std::string>> names = {
      {"local", ""}, {"dcom", ""}, {"0", ""},       {"http", http},
      {"RDS", http}, {"1", http},  {"socket", tcp}, {"2", tcp}};
  for (const auto& [name, port] : names) {
    SCOPED_TRACE(name);
    std::vector<std::string> args = {QV_QVDIAG, "connstr", "1",        "--transport",
                                     name,      "--host",  "127.0.0.1"};
    if (!port.empty()) args.insert(args.end(), {"--port", port});
    // Without a log-on the server refuses, and says why.
    const auto refused = RunProgram(args, env);
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.err.find(qv::kNoPlatformSession), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    // Logged on first, the password on standard input as qvdiag logon takes it.
    std::string command = "printf 'prueba\\n' | \"$0\" connstr --user PRUEBA";
    for (size_t i = 2; i < args.size(); ++i) command += " '" + args[i] + "'";
    const auto result = RunProgram({"/bin/sh", "-c", command, QV_QVDIAG}, env);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("company: 1\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Data Source=/tmp/x.db"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("s3cr3t"), std::string::npos);
  }
}

// A socket server that never answers, or never accepts, ends connstr within InternetTimeOut.
TEST(ProgramsTest, ConnStrGivesUpOnASilentSocketServerAfterItsTimeOut) {
  kit::test::TempDir dir;
  const std::vector<std::string> env = PlatformEnv(dir, "InternetTimeOut=1000\n");
  const struct {
    bool full_backlog;
    std::string error;
  } cases[] = {
      {false, "ESocketError: Time-out esperando la respuesta del servidor de sockets 127.0.0.1:"},
      {true,
       "Verfique que el servicio se encuentre funcionando en el servidor 127.0.0.1. "
       "(Time-out conectando con 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    kit::remote::test::SilentServer silent(c.full_backlog);
    const auto start = std::chrono::steady_clock::now();
    const auto result = RunProgram({QV_QVDIAG, "connstr", "1", "--transport", "socket", "--host",
                                    "127.0.0.1", "--port", std::to_string(silent.Port())},
                                   env);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.error + std::to_string(silent.Port()) + " (1000 ms)."),
              std::string::npos)
        << result.err;
  }
}

// version opens nothing but a regular file: a FIFO would wait for a writer for ever.
TEST(ProgramsTest, VersionRefusesWhatIsNoRegularFile) {
  kit::test::TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer for a reader that should not come: one that does is not left hanging.
  std::thread writer([&fifo] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "not a regular file"},
      {dir.path(), "not a regular file"},
      {dir.File("nada"), "No such file or directory"},
  };
  for (const auto& [file, reason] : cases) {
    const auto result = RunProgram({QV_QVDIAG, "version", file});
    EXPECT_EQ(result.status, 1) << file;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "qvdiag version: " + file + ": " + reason + "\n");
  }
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // frees the writer
  writer.join();
  ::close(reader);
  const auto own = RunProgram({QV_QVDIAG, "version", QV_QVDIAG});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_NE(own.out.find("File Version:   " QV_VERSION_TEXT), std::string::npos) << own.out;
}

// The environment of a program whose common application data folder is `dir`.
std::vector<std::string> AppDataIn(kit::test::TempDir& dir) {
  return {"QUVIX_REGISTRY=" +
          dir.Write("registry.ini", std::string("[HKEY_LOCAL_MACHINE") + kShellFolders +
                                        "]\nCommon AppData=" + dir.path() + "\n")};
}

// qvdiag log tells a filtered line from one the system refused, and says where it goes.
TEST(ProgramsTest, LogSaysWhyALineWasNotWritten) {
  kit::test::TempDir dir;
  const std::vector<std::string> env = AppDataIn(dir);
  std::filesystem::create_directories(dir.path() + "/Quvix");
  dir.Write("Quvix/Log.Ini", "[LogFileHelp]\r\n[GLOBAL]\r\nArchivo_Texto_Nivel=1\r\n");
  const std::string path = dir.path() + "/Quvix/Logs/qvdiag.log";
  struct {
    const char* level;
    int status;
    std::string out;
  } cases[] = {
      {"ltError", 0, "written: " + path + "\n"},
      {"ltStart", 1,
       "not written (filtered out: ltStart needs the bit 2 of Archivo_Texto_Nivel=1): " + path +
           "\n"},
  };
  for (const auto& c : cases) {
    const auto result = RunProgram({QV_QVDIAG, "log", c.level, "prueba"}, env);
    EXPECT_EQ(result.status, c.status) << c.level;
    EXPECT_EQ(result.out, c.out);
  }
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);  // a folder where the file should be
  const auto refused = RunProgram({QV_QVDIAG, "log", "ltError", "prueba"}, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "not written (cannot open " + path + ": Is a directory): " + path + "\n");
}

// The README's way to give qvdiag a level of its own, followed on a fresh Log.Ini: a [qvdiag]
// section changes nothing while [GLOBAL] holds the key, and takes over once the key is taken out.
TEST(ProgramsTest, LogLevelOfOneProgramAsTheReadmeSetsIt) {
  kit::test::TempDir dir;
  const std::vector<std::string> env = AppDataIn(dir);
  const std::string ini = dir.path() + "/Quvix/Log.Ini";
  ASSERT_EQ(RunProgram({QV_QVDIAG, "log", "ltError", "crea Log.Ini"}, env).status, 0);
  auto read = [&] {
    std::ifstream in(ini, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string fresh = read();
  ASSERT_NE(fresh.find("\r\nArchivo_Texto_Nivel=1\r\n"), std::string::npos);
  std::ofstream(ini, std::ios::binary | std::ios::app) << "[qvdiag]\r\nArchivo_Texto_Nivel=39\r\n";
  EXPECT_EQ(RunProgram({QV_QVDIAG, "log", "ltTech", "detalle"}, env).status, 1);

  std::string edited = read();
  const std::string key = "\r\nArchivo_Texto_Nivel=1\r\n";
  edited.replace(edited.find(key), key.size(), "\r\n;Archivo_Texto_Nivel=1\r\n");
  std::ofstream(ini, std::ios::binary | std::ios::trunc) << edited;
  const auto tech = RunProgram({QV_QVDIAG, "log", "ltTech", "detalle"}, env);
  EXPECT_EQ(tech.status, 0) << tech.out;
  EXPECT_EQ(tech.out.rfind("written: ", 0), 0u) << tech.out;
}

}  // namespace
