#include "platform/SessionServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "connection/UControlesMix.h"
#include "connection/uDecodeConnStr.h"
#include "kit/com/ClassRegistry.h"
#include "kit/os/Registry.h"
#include "kit/remote/Socket.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TestSupport.h"
#include "platform/ServerProcessTestSupport.h"

namespace qv {
namespace {

using kit::Variant;

constexpr const char* kInstallation = "QVX-TEST-0001";
const std::string kSecretConnection =
    "Provider=SQLOLEDB.1;Password=s3cr3t;User ID=sa;Initial Catalog=Sueldos;Data Source=srv01";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SessionServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = std::make_shared<kit::os::MemoryRegistry>();
    registry_->LoadText(ReadFile(std::string(QV_DEMO_DIR) + "/registry.ini"));
    kit::os::SetCurrentRegistry(registry_);
    config_path_ = folder_.path() + "/platform.ini";
    std::ofstream(config_path_) << "[Platform]\nInstallationValue=" << kInstallation
                                << "\n[SessionServer]\nKeyFile=" << QV_DEMO_DIR
                                << "/sirto-server.key\n[Company.7]\nName=Siete\nConnectionString="
                                << kSecretConnection
                                << "\n[Company.8]\nName=Ocho\nConnectionString=Provider=SQLite;"
                                   "Data Source=ocho.db\n";
    config_ = std::make_shared<const PlatformConfig>(PlatformConfig::Load(config_path_));
    key_ = LoadServerKey(config_->SessionServer().KeyFile);
    RegisterSirtoSession(config_, key_);
  }
  void TearDown() override {
    kit::UnregisterClass(kSirtoSessionProgID);
    kit::os::SetCurrentRegistry(nullptr);
  }

  // One call as the wizard makes it; the decoded answer, and the number as it came back.
  std::string Ask(TComponentConnectionSX& c, const std::string& installation, Variant& company) {
    c.SetServerName(kSirtoSessionProgID);
    c.SetServerGUID(kSirtoSessionClassID);
    c.SetInternetTimeOut(10000);
    c.ConnectWithTimeOut(10000);
    Variant answer = kit::OleInvoke(c.AppServer().AsDispatch(), "GetCompanyConnectionString",
                                    installation, Variant::ByRef(&company));
    c.SetConnected(false);
    return DecryptConnectionString(HexDecode(answer.ToString()));
  }

  kit::test::TempDir folder_;
  std::shared_ptr<kit::os::MemoryRegistry> registry_;
  std::string config_path_;
  std::shared_ptr<const PlatformConfig> config_;
  ServerKey key_;
};

TEST_F(SessionServerTest, ClientKeyTextsHaveTheirShapes) {
  auto e = registry_->ReadString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyExponent);
  auto n = registry_->ReadString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyModulus);
  ASSERT_TRUE(e && n);
  EXPECT_EQ(e->size(), 99u);
  EXPECT_EQ(n->size(), 101u);
  EXPECT_EQ(mpz_class(ModulusOfText(*n)), key_.Modulus);
}

TEST_F(SessionServerTest, ThousandRandomStringsComeBackUnchanged) {
  std::mt19937 rng(20121231);
  auto filler = [&rng] { return (rng() & 1) != 0; };
  const std::string accents[] = {"á", "é", "í", "ó", "ú", "ñ", "Ñ", "ü", "€"};
  for (int i = 0; i < 1000; ++i) {
    std::string plain = "k=";  // a connection string always holds a pair
    const size_t length = rng() % 501;
    while (plain.size() < length) {
      if (i % 3 == 2 && rng() % 4 == 0)
        plain += accents[rng() % 9];
      else
        plain += static_cast<char>(32 + rng() % 95);
    }
    if (plain.size() > 500) plain.resize(length - (length > 0 ? 1 : 0));
    if (i == 0) plain.clear();
    const std::string cipher = RsaEncryptBlocks(plain, key_, filler);
    ASSERT_EQ(DecryptConnectionString(cipher), plain) << i;
    if (plain.empty()) continue;
    // One filler bit flipped (the 7th bit after the first 1), and leading zero bytes.
    std::string flipped = cipher;
    size_t first = 0;
    while (first < cipher.size() * 8 &&
           !((static_cast<unsigned char>(cipher[first / 8]) >> (7 - first % 8)) & 1))
      ++first;
    const size_t filler_bit = first + 6 + 7 * (rng() % 3);
    flipped[filler_bit / 8] =
        static_cast<char>(flipped[filler_bit / 8] ^ (0x80 >> (filler_bit % 8)));
    ASSERT_EQ(DecryptConnectionString(flipped), plain) << i;
    ASSERT_EQ(DecryptConnectionString(std::string(1 + i % 3, '\0') + cipher), plain) << i;
  }
}

TEST_F(SessionServerTest, SameAnswerThroughLocalActivationHttpAndTcp) {
  testing::ServerProcess server(config_path_);
  ASSERT_GT(server.TcpPort(), 0);
  ASSERT_GT(server.HttpPort(), 0);
  struct Case {
    TConnectionTypeSx type;
    std::string computer;
    int port;
  } cases[] = {
      {ctDCOM, "localhost", 0},
      {ctRDS, "127.0.0.1:" + std::to_string(server.HttpPort()), 0},
      {ctSocket, "127.0.0.1", server.TcpPort()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TComponentConnectionSX conn;
    conn.SetConnectionType(c.type);
    conn.SetComputerName(c.computer);
    conn.SetPort(c.port);
    Variant company("07");  // comes back as the number the server used
    EXPECT_EQ(Ask(conn, kInstallation, company), kSecretConnection);
    EXPECT_EQ(company.VarType(), kit::varInteger);
    EXPECT_EQ(company.ToInt32(), 7);

    Variant other(8);
    EXPECT_EQ(Ask(conn, kInstallation, other),
              "Provider=SQLite;Data Source=" + folder_.path() + "/ocho.db");

    Variant seven(7);
    try {
      Ask(conn, "QVX-OTHER", seven);
      FAIL();
    } catch (const kit::EOleException& e) {
      EXPECT_EQ(e.Message(), "Valor de instalación inválido");
    }
    Variant missing(99);
    EXPECT_THROW(Ask(conn, kInstallation, missing), kit::EOleException);
  }
}

TEST_F(SessionServerTest, SirtoServerSurvivesBrokenFramesAndBodies) {
  testing::ServerProcess server(config_path_);
  ASSERT_GT(server.TcpPort(), 0);
  for (const std::string& bytes : {std::string("\xDA\0\0\0\xFF\xFF\xFF\xFF", 8),
                                   std::string("garbage"), std::string(4, '\x02')}) {
    kit::remote::Socket s = kit::remote::ConnectTcp("127.0.0.1", server.TcpPort(), 5000);
    kit::remote::SendAll(s.Fd(), bytes);
    ::shutdown(s.Fd(), SHUT_WR);
    char c;
    EXPECT_FALSE(kit::remote::RecvAll(s.Fd(), &c, 1));
  }
  auto http =
      kit::remote::MakeHttpTransport("127.0.0.1:" + std::to_string(server.HttpPort()), 5000);
  EXPECT_THROW(http->Exchange("not a block"), kit::ESocketError);
  EXPECT_THROW(http->Exchange(std::string(kit::remote::kMaxBlockSize + 100, 'x')),
               kit::ESocketError);

  TComponentConnectionSX conn;
  conn.SetConnectionType(ctSocket);
  conn.SetComputerName("127.0.0.1");
  conn.SetPort(server.TcpPort());
  Variant company(7);
  EXPECT_EQ(Ask(conn, kInstallation, company), kSecretConnection);
}

// sirto-server's diagnostic log: start and stop, each call's enter and exit, failed calls and
// refused peers, from many connection threads at once, and never a connection string.
TEST_F(SessionServerTest, SirtoServerLogsCallsFailuresAndRefusals) {
  const std::string appdata = folder_.path() + "/appdata";
  std::filesystem::create_directories(appdata + "/Quvix");
  std::ofstream(appdata + "/Quvix/Log.Ini") << "[GLOBAL]\nArchivo_Texto_Nivel=39\n";
  std::ofstream(folder_.path() + "/registry.ini")
      << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User "
         "Shell Folders]\nCommon AppData="
      << appdata << "\n";
  testing::ServerProcess server(config_path_,
                                {"QUVIX_REGISTRY=" + folder_.path() + "/registry.ini"});
  ASSERT_GT(server.TcpPort(), 0);

  constexpr int kThreads = 4, kCalls = 3;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        TComponentConnectionSX conn;
        conn.SetConnectionType(ctSocket);
        conn.SetComputerName("127.0.0.1");
        conn.SetPort(server.TcpPort());
        Variant company(7);
        if (Ask(conn, kInstallation, company) == kSecretConnection) ++answered;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, kThreads * kCalls);
  {
    TComponentConnectionSX conn;
    conn.SetConnectionType(ctRDS);
    conn.SetComputerName("127.0.0.1:" + std::to_string(server.HttpPort()));
    Variant missing(99);
    EXPECT_THROW(Ask(conn, kInstallation, missing), kit::EOleException);
  }
  {
    kit::remote::Socket s = kit::remote::ConnectTcp("127.0.0.1", server.TcpPort(), 5000);
    kit::remote::SendAll(s.Fd(), "garbage!");
    ::shutdown(s.Fd(), SHUT_WR);
    char c;
    EXPECT_FALSE(kit::remote::RecvAll(s.Fd(), &c, 1));
  }
  EXPECT_THROW(
      kit::remote::MakeHttpTransport("127.0.0.1:" + std::to_string(server.HttpPort()), 5000)
          ->Exchange("not a block"),
      kit::ESocketError);
  EXPECT_EQ(server.Stop(), 0);

  const std::string log = ReadFile(appdata + "/Quvix/Logs/sirto-server.log");
  auto count = [&log](const std::string& pattern) {
    const std::regex re(pattern);
    return std::distance(std::sregex_iterator(log.begin(), log.end(), re), std::sregex_iterator());
  };
  const std::string call = "TSirtoSession\\.GetCompanyConnectionString";
  EXPECT_EQ(count("\\| INICIO \\| +" + call + "\r?\n"), kThreads * kCalls + 1) << log;
  EXPECT_EQ(count("\\| SALIDA \\| +" + call + "\r?\n"), kThreads * kCalls + 1) << log;
  EXPECT_EQ(count("\\| #EXCEP \\| +" + call + ".*La empresa 99 no existe"), 1) << log;
  EXPECT_EQ(count("sirto-server started: tcp 127\\.0\\.0\\.1:" + std::to_string(server.TcpPort()) +
                  ", http 127\\.0\\.0\\.1:" + std::to_string(server.HttpPort())),
            1)
      << log;
  EXPECT_EQ(
      count(
          "\\| #EXCEP \\| +sirto-server tcp: refused 127\\.0\\.0\\.1:[0-9]+: Invalid data packet"),
      1)
      << log;
  EXPECT_EQ(count("\\| #EXCEP \\| +sirto-server http: refused 127\\.0\\.0\\.1:[0-9]+: bad HTTP "
                  "request \\(status 400"),
            1)
      << log;
  EXPECT_EQ(count("sirto-server stopped"), 1) << log;
  // Every line whole, whichever thread wrote it: one date, thread and tag each, and no other
  // line run into its text.
  const std::regex whole(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \| \d+ \| [^|]+ \| [^|]*\r?)");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(log.find("Sueldos"), std::string::npos);
}

}  // namespace
}  // namespace qv
