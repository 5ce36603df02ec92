#include "platform/SessionServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "connection/UControlesMix.h"
#include "connection/uDecodeConnStr.h"
#include "kit/ado/Recordset.h"
#include "kit/com/ClassRegistry.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/Registry.h"
#include "kit/remote/Connections.h"
#include "kit/remote/Socket.h"
#include "kit/remote/TlsTestSupport.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TestSupport.h"
#include "platform/ServerProcessTestSupport.h"
#include "platform/SessionTestSupport.h"

namespace qv {
namespace {

using kit::Variant;
using Clock = std::chrono::steady_clock;
using kit::remote::Socket;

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
    scoped_registry_ = std::make_unique<kit::os::ScopedRegistry>(registry_);
    config_path_ = folder_.path() + "/platform.ini";
    std::ofstream(config_path_) << "[Platform]\nInstallationValue=" << kInstallation
                                << "\n[SessionServer]\nKeyFile=" << QV_DEMO_DIR
                                << "/sirto-server.key\n[Company.7]\nName=Siete\nConnectionString="
                                << kSecretConnection
                                << "\n[Company.8]\nName=Ocho\nConnectionString=Provider=SQLite;"
                                   "Data Source=ocho.db\n"
                                << testing::TestUserSection();
    config_ = std::make_shared<const PlatformConfig>(PlatformConfig::Load(config_path_));
    key_ = LoadServerKey(config_->SessionServer().KeyFile);
    RegisterSirtoSession(config_, key_);
  }
  void TearDown() override { kit::UnregisterClass(kSirtoSessionProgID); }

  // One call as the wizard makes it; the decoded answer, and the number as it came back.
  std::string Ask(TComponentConnectionSX& c, const std::string& installation, Variant& company) {
    c.SetServerName(kSirtoSessionProgID);
    c.SetServerGUID(kSirtoSessionClassID);
    c.SetInternetTimeOut(10000);
    c.ConnectWithTimeOut(10000);
    // Logged on to the company asked for, when it exists, as the wizard's log-on does first.
    testing::LogOnSession(c.AppServer().AsDispatch(), kInstallation, company.ToInt32());
    Variant answer = kit::OleInvoke(c.AppServer().AsDispatch(), "GetCompanyConnectionString",
                                    installation, Variant::ByRef(&company));
    c.SetConnected(false);
    return DecryptConnectionString(HexDecode(answer.ToString()));
  }

  // A copy of the test's platform file with more [SessionServer] settings.
  std::string ConfigWith(const std::string& settings) {
    std::string text = ReadFile(config_path_);
    text.insert(text.find("[SessionServer]\n") + 16, settings);
    const std::string path = folder_.path() + "/limits.ini";
    std::ofstream(path) << text;
    return path;
  }
  // The environment of a sirto-server that logs into the test's folder (see ServerLog()).
  std::vector<std::string> LogHere() { return testing::LoggingInto(folder_.path(), 1); }
  std::string ServerLog() {
    return ReadFile(folder_.path() + "/appdata/Quvix/Logs/sirto-server.log");
  }
  // The wizard's call over a transport; false when it failed or answered something else.
  bool Answered(TConnectionTypeSx type, int port) {
    TComponentConnectionSX conn;
    conn.SetConnectionType(type);
    conn.SetComputerName(type == ctRDS ? "127.0.0.1:" + std::to_string(port) : "127.0.0.1");
    conn.SetPort(type == ctRDS ? 0 : port);
    Variant company(7);
    try {
      return Ask(conn, kInstallation, company) == kSecretConnection;
    } catch (const std::exception&) {
      return false;
    }
  }

  kit::test::TempDir folder_;
  std::shared_ptr<kit::os::MemoryRegistry> registry_;
  std::unique_ptr<kit::os::ScopedRegistry> scoped_registry_;
  std::string config_path_;
  std::shared_ptr<const PlatformConfig> config_;
  ServerKey key_;
};

TEST_F(SessionServerTest, ClientKeyTextsHaveTheirShapes) {
  auto e = registry_->ReadString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyExponent);
  auto n = registry_->ReadString("HKEY_LOCAL_MACHINE", kClientKeyKey, kClientKeyModulus);
  ASSERT_TRUE(e && n);
  EXPECT_EQ(e->size(), 99u);
  EXPECT_EQ(KeyBits(key_), 3072u);
  const size_t filler = static_cast<size_t>((*n)[0] - '0');
  EXPECT_EQ(n->size(), 1 + filler + key_.Modulus.get_str(10).size());
  EXPECT_EQ(mpz_class(ModulusOfText(*n)), key_.Modulus);
}

// A pair from sirto-keygen, made once per size for the whole test program: CLIENT_FILE and
// SERVER_FILE in a folder of their own.
struct MadeKey {
  std::string client, server;
};
const MadeKey& KeyOfBits(int bits) {
  static kit::test::TempDir folder;
  static std::map<int, MadeKey> made;
  auto [it, added] = made.emplace(bits, MadeKey{folder.File(std::to_string(bits) + ".ini"),
                                                folder.File(std::to_string(bits) + ".key")});
  if (added) {
    std::vector<std::string> words = {QV_SIRTO_KEYGEN, "--bits", std::to_string(bits)};
    if (bits < static_cast<int>(kMinimumKeyBits)) words.emplace_back("--weak");
    words.insert(words.end(), {it->second.client, it->second.server});
    const auto result = testing::RunProgram(words);
    EXPECT_EQ(result.status, 0) << result.err;
  }
  return it->second;
}

// Today's sizes through the real sirto-server and the wizard's decoder, over both transports:
// the client's half as sirto-keygen wrote it, the server's from the platform file.
TEST_F(SessionServerTest, KeysOfTodaysSizesCarryTheConnectionStringThroughSirtoServer) {
  for (int bits : {3072, 4096}) {
    SCOPED_TRACE(bits);
    const MadeKey& key = KeyOfBits(bits);
    std::string config = ReadFile(config_path_);
    config = std::regex_replace(config, std::regex("KeyFile=[^\n]*"), "KeyFile=" + key.server);
    const std::string path = folder_.path() + "/" + std::to_string(bits) + ".ini";
    std::ofstream(path) << config;
    registry_->LoadText(ReadFile(key.client));
    EXPECT_EQ(KeyBits(LoadServerKey(key.server)), static_cast<size_t>(bits));

    testing::ServerProcess server(path);
    ASSERT_GT(server.TcpPort(), 0) << server.FirstLine();
    EXPECT_TRUE(Answered(ctSocket, server.TcpPort()));
    EXPECT_TRUE(Answered(ctRDS, server.HttpPort()));
    // The demo's client half does not fit the new server half.
    registry_->LoadText(ReadFile(std::string(QV_DEMO_DIR) + "/registry.ini"));
    EXPECT_FALSE(Answered(ctSocket, server.TcpPort()));
  }
}

// A key of the old size ends sirto-server at start, naming the file and its size, unless --weak.
TEST_F(SessionServerTest, SirtoServerRefusesAWeakKeyUnlessToldItIsATest) {
  for (int bits : {1024, 2047}) {
    SCOPED_TRACE(bits);
    const MadeKey& key = KeyOfBits(bits);
    std::string config = ReadFile(config_path_);
    config = std::regex_replace(config, std::regex("KeyFile=[^\n]*"), "KeyFile=" + key.server);
    const std::string path = folder_.path() + "/weak.ini";
    std::ofstream(path) << config;
    const std::vector<std::string> words = {QV_SIRTO_SERVER, "--config", path, "--port", "0",
                                            "--http-port",   "0"};
    const auto refused = testing::RunProgram(words, LogHere());
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("La clave del servidor de sesión " + key.server + " tiene " +
                               std::to_string(bits) + " bits; se necesitan al menos 2048"),
              std::string::npos)
        << refused.err;
    EXPECT_THROW(LoadServerKey(key.server), EWeakServerKey);

    std::vector<std::string> weak = words;
    weak.emplace_back("--weak");
    testing::ServerProcess server(weak, LogHere());
    int tcp = 0, http = 0;
    ASSERT_EQ(std::sscanf(server.FirstLine().c_str(), "sirto-server tcp %d http %d", &tcp, &http),
              2)
        << server.FirstLine();
    registry_->LoadText(ReadFile(key.client));
    EXPECT_TRUE(Answered(ctSocket, tcp));
  }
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

// The blocks raised once serve every later call: the same bytes as raised afresh for the same
// filler bits, and fresh filler bits on every call.
TEST_F(SessionServerTest, ATextRaisedOnceEncodesAsIfRaisedAfresh) {
  ServerKey afresh = key_;
  afresh.Memo = nullptr;
  for (const std::string& plain : {kSecretConnection, std::string(900, 'x') + "=1"}) {
    std::string first;
    for (int call = 0; call < 3; ++call) {
      std::mt19937 a(call), b(call);
      const std::string memo = RsaEncryptBlocks(plain, key_, [&a] { return (a() & 1) != 0; });
      EXPECT_EQ(memo, RsaEncryptBlocks(plain, afresh, [&b] { return (b() & 1) != 0; }));
      EXPECT_EQ(DecryptConnectionString(memo), plain);
      if (call == 0)
        first = memo;
      else
        EXPECT_NE(memo, first);
    }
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
  testing::ServerProcess server(config_path_, testing::LoggingInto(folder_.path(), 39));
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

  const std::string log = ServerLog();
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
  EXPECT_EQ(count("\\| #EXCEP \\| +sirto-server tcp: refused 127\\.0\\.0\\.1:[0-9]+ \\(uid "
                  "[0-9]+\\): Invalid data packet"),
            1)
      << log;
  EXPECT_EQ(count("\\| #EXCEP \\| +sirto-server http: refused 127\\.0\\.0\\.1:[0-9]+ \\(uid "
                  "[0-9]+\\): bad HTTP "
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

// What hostile clients do to sirto-server: hold connections, trickle, send the largest frames,
// use up descriptors.

constexpr auto kBound = std::chrono::seconds(20);

// A sanitized build measures the sanitizers as much as the server: their shadow memory and
// quarantine of freed blocks, and the pipe through which their checks probe memory (which fails,
// and so reports a fault, when the process is out of descriptors).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

template <typename Condition>
bool Eventually(Condition condition) {
  return kit::test::Eventually(condition, kBound);
}

// True once the server closed the connection (nothing was sent or all was read).
bool Closed(int fd, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return false;
  char buffer[4096];
  return ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0;
}

// A line of /proc/PID/status in kB ("VmHWM", "VmRSS").
long StatusKb(pid_t pid, const std::string& name) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

// User and system time of the process, in clock ticks.
long CpuTicks(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

std::string Frame(int32_t action, const std::vector<Variant>& values) {
  std::string data;
  kit::remote::VariantWriter out(data, kit::remote::DispatchCodec::NilOnly(), nullptr);
  for (const Variant& v : values) out.WriteVariant(v);
  return kit::remote::EncodeBlock({kit::remote::CallSig | action, data});
}

// The session server's object on a raw connection; its index.
int32_t CreateSession(int fd) {
  kit::remote::SendAll(fd, Frame(kit::remote::asCreateObject, {Variant(kSirtoSessionProgID)}));
  const auto answer = kit::remote::DecodeBlock(kit::remote::ReadFrame(fd));
  kit::remote::VariantReader in(answer.Data, kit::remote::DispatchCodec::NilOnly(), nullptr);
  return in.ReadVariant().ToInt32();
}

// A call of exactly `size` bytes: GetCompanyConnectionString with an installation value that
// fills it.
std::string CallOfSize(int32_t index, size_t size) {
  auto call = [index](size_t text) {
    std::string data;
    kit::remote::VariantWriter out(data, kit::remote::DispatchCodec::NilOnly(), nullptr);
    out.WriteVariant(Variant(index));
    out.WriteVariant(Variant("GetCompanyConnectionString"));
    out.WriteInteger(2);
    out.WriteInteger(0);
    out.WriteVariant(Variant(std::string(text, 'Q')));
    out.WriteInteger(0);
    out.WriteVariant(Variant(7));
    return kit::remote::EncodeBlock({kit::remote::CallSig | kit::remote::asInvoke, data});
  };
  return call(size - call(0).size());
}

TEST_F(SessionServerTest, SirtoServerAnswersAmongHostileClientsCutsTricklersAndStopsAtOnce) {
  testing::ServerProcess server(ConfigWith("ReadDeadlineSeconds=2\n"), LogHere());
  ASSERT_GT(server.TcpPort(), 0);
  std::vector<Socket> idle, slow;
  for (int i = 0; i < 64; ++i)
    idle.push_back(kit::remote::ConnectTcp("127.0.0.1", server.TcpPort(), 5000));
  // Each has begun a request and sends nothing more.
  for (int i = 0; i < 8; ++i) {
    slow.push_back(kit::remote::ConnectTcp("127.0.0.1", server.HttpPort(), 5000));
    kit::remote::SendAll(slow.back().Fd(), "P");
  }
  for (const auto& [type, port] :
       {std::pair{ctSocket, server.TcpPort()}, std::pair{ctRDS, server.HttpPort()}}) {
    SCOPED_TRACE(static_cast<int>(type));
    const auto start = Clock::now();
    EXPECT_TRUE(Answered(type, port));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  }

  // A frame sent a byte every 100 ms is cut at the read deadline.
  Socket trickler = kit::remote::ConnectTcp("127.0.0.1", server.TcpPort(), 5000);
  const std::string frame = Frame(kit::remote::asCreateObject, {Variant(kSirtoSessionProgID)});
  size_t sent = 0;
  EXPECT_TRUE(Eventually([&] {
    if (sent < frame.size()) ::send(trickler.Fd(), &frame[sent++], 1, MSG_NOSIGNAL);
    return Closed(trickler.Fd(), 100);
  }));
  EXPECT_LT(sent, frame.size());

  // Whatever the clients are doing, SIGTERM ends the server at once.
  kit::remote::SendAll(trickler.Fd(), "");
  Socket midframe = kit::remote::ConnectTcp("127.0.0.1", server.TcpPort(), 5000);
  kit::remote::SendAll(midframe.Fd(), "\xDA");
  const auto start = Clock::now();
  ::kill(server.Pid(), SIGTERM);
  int status = -1;
  const bool ended =
      Eventually([&] { return ::waitpid(server.Pid(), &status, WNOHANG) == server.Pid(); });
  const auto stopped = Clock::now() - start;
  std::printf("stopped %lld ms after SIGTERM\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(stopped).count()));
  EXPECT_LT(stopped, std::chrono::seconds(1));
  if (!ended) {
    ::kill(server.Pid(), SIGKILL);
    ::waitpid(server.Pid(), &status, 0);
  }
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string log = ServerLog();
  EXPECT_NE(log.find("sirto-server tcp: refused 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find(": read deadline passed (2000 ms)"), std::string::npos) << log;
  // The idle ones that never began a call made way for the good clients.
  EXPECT_NE(log.find(", stalled longest before its first call ("), std::string::npos) << log;
  EXPECT_NE(log.find(" ms), to admit 127.0.0.1:"), std::string::npos) << log;
}

TEST_F(SessionServerTest, SirtoServerHoldsMaximalFramesWithinThreeTimesTheirSize) {
  // The sanitizers keep shadow memory and quarantined blocks in the same process, so its peak
  // would measure them, not the server.
  if (kSanitized) GTEST_SKIP() << "the peak would include the sanitizers' shadow memory";
  // All its clients are one account's.
  testing::ServerProcess server(ConfigWith("MaxConnectionsPerPeer=64\n"), LogHere());
  ASSERT_GT(server.TcpPort(), 0);
  constexpr size_t kMaxFrame = 1 << 20;  // the default
  constexpr long kMaxFrameKb = kMaxFrame / 1024;
  constexpr int kClients = 64;

  // One byte over: refused on its header, so its body never reaches the server's memory.
  const long before = StatusKb(server.Pid(), "VmHWM");
  {
    Socket s = kit::remote::ConnectTcp("127.0.0.1", server.TcpPort(), 5000);
    const std::string over = CallOfSize(1, kMaxFrame + 1);
    ::send(s.Fd(), over.data(), over.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(Eventually([&] { return Closed(s.Fd(), 100); }));
  }
  EXPECT_LT(StatusKb(server.Pid(), "VmHWM") - before, 256);

  std::vector<Socket> clients;
  std::vector<std::string> calls;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(kit::remote::ConnectTcp("127.0.0.1", server.TcpPort(), 5000));
    calls.push_back(CallOfSize(CreateSession(clients.back().Fd()), kMaxFrame));
  }
  // All but the last byte of every frame, until the server holds them all at once.
  const long base = StatusKb(server.Pid(), "VmRSS");
  for (int i = 0; i < kClients; ++i)
    kit::remote::SendAll(clients[i].Fd(), std::string_view(calls[i]).substr(0, kMaxFrame - 1));
  EXPECT_TRUE(Eventually(
      [&] { return StatusKb(server.Pid(), "VmRSS") - base >= kClients * kMaxFrameKb * 15 / 16; }));
  for (int i = 0; i < kClients; ++i)
    kit::remote::SendAll(clients[i].Fd(), std::string_view(calls[i]).substr(kMaxFrame - 1));
  for (auto& c : clients) {
    const auto answer = kit::remote::DecodeBlock(kit::remote::ReadFrame(c.Fd()));
    EXPECT_EQ(answer.Signature, kit::remote::ResultSig | kit::remote::asError);
  }
  const long peak = StatusKb(server.Pid(), "VmHWM");
  std::printf("peak RSS %ld kB for %d frames of %ld kB\n", peak, kClients, kMaxFrameKb);
  EXPECT_LT(peak, 3 * kClients * kMaxFrameKb);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(ServerLog().find("Data block too large (1048569 bytes, at most 1048568)"),
            std::string::npos);
}

// GetCompanyConnectionString(installation, recordset) whose recordset `payload` fills the
// frame up to `size` bytes less what `payload` needs; `payload(rows)` gives the saved bytes.
template <typename Payload>
std::string RecordsetCall(int32_t index, const std::string& installation, size_t size,
                          Payload payload) {
  auto call = [&](size_t rows) {
    const std::string bytes = payload(rows);
    std::string data;
    kit::remote::VariantWriter out(data, kit::remote::DispatchCodec::NilOnly(), nullptr);
    out.WriteVariant(Variant(index));
    out.WriteVariant(Variant("GetCompanyConnectionString"));
    out.WriteInteger(2);
    out.WriteInteger(0);
    out.WriteVariant(Variant(installation));
    out.WriteInteger(0);
    out.WriteInteger(kit::varDispatch);
    out.WriteInteger(static_cast<int32_t>(bytes.size()));
    out.WriteBytes(bytes);
    return kit::remote::EncodeBlock({kit::remote::CallSig | kit::remote::asInvoke, data});
  };
  // As many rows as fit: the frame's size grows with them.
  size_t low = 1, high = 1;
  while (call(high).size() <= size) high *= 2;
  while (high - low > 1) {
    const size_t mid = (low + high) / 2;
    (call(mid).size() <= size ? low : high) = mid;
  }
  return call(low);
}

// Rows of many columns all Null: a few bytes each on the wire, thousands of bytes each once read
// (what cost 170 times its frame before decoding had a budget). Made of the bytes of one row,
// repeated.
std::string NullRows(size_t rows, kit::ado::PersistFormatEnum format) {
  std::vector<kit::ado::FieldDef> fields(format == kit::ado::adPersistXML ? 100 : 1000);
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].Name = "c" + std::to_string(i);
    fields[i].Type = kit::ado::adInteger;
    fields[i].DefinedSize = 4;
    fields[i].Attributes = kit::ado::adFldIsNullable | kit::ado::adFldMayBeNull;
  }
  auto saved = [&](size_t n) {
    kit::ado::Recordset rs(fields);
    for (size_t r = 0; r < n; ++r)
      rs.AppendRow(std::vector<Variant>(fields.size(), Variant::Null()));
    std::ostringstream out;
    rs.Save(out, format);
    return out.str();
  };
  if (format == kit::ado::adPersistXML) {
    std::string xml = saved(1);
    const size_t row = xml.find("<z:row />");
    std::string many;
    for (size_t r = 0; r < rows; ++r) many += "<z:row/>";
    return xml.replace(row, 9, many);
  }
  // The tablegram ends in one byte after its rows.
  const std::string one = saved(1), two = saved(2);
  const size_t size = two.size() - one.size();
  const std::string row = two.substr(two.size() - 1 - size, size);
  std::string bytes = one.substr(0, one.size() - 1);
  for (size_t r = 1; r < rows; ++r) bytes += row;
  return bytes + one.back();
}

// Rows of one long text: they cost less once read than on the wire.
std::string TextRows(size_t rows) {
  kit::ado::FieldDef text;
  text.Name = "Texto";
  text.Type = kit::ado::adLongVarWChar;
  text.DefinedSize = 1 << 20;
  kit::ado::Recordset rs({text});
  for (size_t r = 0; r < rows; ++r) rs.AppendRow({Variant(std::string(2000, 'a' + r % 26))});
  std::ostringstream out;
  rs.Save(out, kit::ado::adPersistADTG);
  return out.str();
}

TEST_F(SessionServerTest, SirtoServerDecodesMaximalRecordsetFramesWithinFourTimesTheirSize) {
  if (kSanitized) GTEST_SKIP() << "the peak would include the sanitizers' shadow memory";
  // Every client is this test's own account: one peer, allowed all of them.
  testing::ServerProcess server(ConfigWith("MaxConnectionsPerPeer=64\n"), LogHere());
  ASSERT_GT(server.TcpPort(), 0);
  constexpr size_t kMaxFrame = 1 << 20;  // the default
  constexpr long kMaxFrameKb = kMaxFrame / 1024;
  constexpr int kClients = 64;

  // Every kind of frame is made once; the clients send copies, each with its own object.
  const std::string adtg_bomb = RecordsetCall(1, kInstallation, kMaxFrame, [](size_t rows) {
    return NullRows(rows, kit::ado::adPersistADTG);
  });
  const std::string xml_bomb = RecordsetCall(1, kInstallation, kMaxFrame, [](size_t rows) {
    return NullRows(rows, kit::ado::adPersistXML);
  });
  const std::string texts = RecordsetCall(1, kInstallation, kMaxFrame, TextRows);
  for (const std::string* f : {&adtg_bomb, &xml_bomb, &texts})
    ASSERT_GT(f->size(), kMaxFrame * 99 / 100);

  // One bomb alone: refused before it costs what it would.
  std::vector<Socket> clients;
  clients.push_back(kit::remote::ConnectTcp("127.0.0.1", server.TcpPort(), 5000));
  ASSERT_EQ(CreateSession(clients.back().Fd()), 1);
  const long alone = StatusKb(server.Pid(), "VmHWM");
  kit::remote::SendAll(clients.back().Fd(), adtg_bomb);
  auto answer = kit::remote::DecodeBlock(kit::remote::ReadFrame(clients.back().Fd()));
  EXPECT_EQ(answer.Signature, kit::remote::ResultSig | kit::remote::asError);
  EXPECT_NE(answer.Data.find("Decoding needs more memory than its budget allows"),
            std::string::npos);
  std::printf("one recordset bomb of %zu kB: peak grew %ld kB\n", adtg_bomb.size() / 1024,
              StatusKb(server.Pid(), "VmHWM") - alone);
  EXPECT_LT(StatusKb(server.Pid(), "VmHWM") - alone, 4 * kMaxFrameKb);

  std::vector<std::string> calls;
  for (int i = 0; i < kClients; ++i) {
    if (i > 0) {
      clients.push_back(kit::remote::ConnectTcp("127.0.0.1", server.TcpPort(), 5000));
      ASSERT_EQ(CreateSession(clients.back().Fd()), 1);
    }
    calls.push_back(i % 3 == 0 ? adtg_bomb : i % 3 == 1 ? xml_bomb : texts);
  }
  // All but the last byte of every frame, until the server holds them all at once; then the
  // last bytes, so the decoding of all runs together.
  const long base = StatusKb(server.Pid(), "VmHWM");
  const long rss = StatusKb(server.Pid(), "VmRSS");
  for (int i = 0; i < kClients; ++i)
    kit::remote::SendAll(clients[i].Fd(),
                         std::string_view(calls[i]).substr(0, calls[i].size() - 1));
  EXPECT_TRUE(Eventually(
      [&] { return StatusKb(server.Pid(), "VmRSS") - rss >= kClients * kMaxFrameKb * 15 / 16; }));
  for (int i = 0; i < kClients; ++i)
    kit::remote::SendAll(clients[i].Fd(), std::string_view(calls[i]).substr(calls[i].size() - 1));
  int refused = 0;
  for (int i = 0; i < kClients; ++i) {
    answer = kit::remote::DecodeBlock(kit::remote::ReadFrame(clients[i].Fd()));
    EXPECT_EQ(answer.Signature, kit::remote::ResultSig | kit::remote::asError);
    const bool over = answer.Data.find("Decoding needs more memory") != std::string::npos;
    refused += over;
    // The text rows fit their budget: read, and refused only by the method, for a recordset
    // where it wants a company number.
    EXPECT_EQ(over, i % 3 != 2) << i;
  }
  const long peak = StatusKb(server.Pid(), "VmHWM");
  std::printf("peak %ld kB over %ld kB for %d recordset frames of %ld kB (%d over budget)\n",
              peak - base, base, kClients, kMaxFrameKb, refused);
  EXPECT_LT(peak - base, 4 * kClients * kMaxFrameKb);
  EXPECT_EQ(server.Stop(), 0);
  const std::string log = ServerLog();
  EXPECT_NE(log.find("sirto-server tcp: refused 127.0.0.1:"), std::string::npos);
  EXPECT_NE(log.find(": call of " + std::to_string(adtg_bomb.size()) +
                     " bytes refused: Decoding needs more memory than its budget allows"),
            std::string::npos)
      << log.substr(0, 4000);
}

TEST_F(SessionServerTest, SirtoServerRefusesACallOnItsInstallationValueBeforeReadingItsArguments) {
  testing::ServerProcess server(config_path_, LogHere());
  ASSERT_GT(server.TcpPort(), 0);
  Socket s = kit::remote::ConnectTcp("127.0.0.1", server.TcpPort(), 5000);
  const int32_t index = CreateSession(s.Fd());
  // Bytes no recordset reader takes: read, they would be refused for what they are.
  const std::string garbage =
      RecordsetCall(index, "QVX-OTRA", 4096, [](size_t n) { return std::string(n, '\xEE'); });
  const std::string bomb = RecordsetCall(index, "QVX-OTRA", 1 << 20, [](size_t rows) {
    return NullRows(rows, kit::ado::adPersistADTG);
  });
  for (const std::string* call : {&garbage, &bomb}) {
    kit::remote::SendAll(s.Fd(), *call);
    const auto answer = kit::remote::DecodeBlock(kit::remote::ReadFrame(s.Fd()));
    ASSERT_EQ(answer.Signature, kit::remote::ResultSig | kit::remote::asError);
    kit::remote::VariantReader in(answer.Data, kit::remote::DispatchCodec::NilOnly(), nullptr);
    EXPECT_EQ(in.ReadVariant().ToString(), "Valor de instalación inválido");
  }
  // A method the object does not have, and a call of three arguments: refused as the call
  // would be.
  auto refusal = [&](const std::string& method, int count) {
    std::string data;
    kit::remote::VariantWriter out(data, kit::remote::DispatchCodec::NilOnly(), nullptr);
    out.WriteVariant(Variant(index));
    out.WriteVariant(Variant(method));
    out.WriteInteger(count);
    for (int i = 0; i < count; ++i) {
      out.WriteInteger(0);
      out.WriteVariant(Variant(kInstallation));
    }
    kit::remote::SendAll(
        s.Fd(), kit::remote::EncodeBlock({kit::remote::CallSig | kit::remote::asInvoke, data}));
    const auto answer = kit::remote::DecodeBlock(kit::remote::ReadFrame(s.Fd()));
    kit::remote::VariantReader in(answer.Data, kit::remote::DispatchCodec::NilOnly(), nullptr);
    return in.ReadVariant().ToString();
  };
  EXPECT_EQ(refusal("Shutdown", 1), "Unknown name.");
  EXPECT_EQ(refusal("GetCompanyConnectionString", 3), "Invalid number of parameters.");
  EXPECT_EQ(server.Stop(), 0);
  const std::string log = ServerLog();
  EXPECT_NE(log.find("call GetCompanyConnectionString refused before its arguments were read: "
                     "Valor de instalación inválido"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("El origen no es un recordset"), std::string::npos) << log;
}

TEST_F(SessionServerTest, SirtoServerOutOfDescriptorsRefusesWithoutSpinningAndRecovers) {
  // Without descriptors the sanitizers' runtime cannot check memory (it probes through a pipe)
  // and reports a false "invalid vptr" on the first virtual call, which ends the server.
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  // One account's clients, more than its descriptors: the descriptors run out first.
  testing::ServerProcess server(ConfigWith("MaxConnectionsPerPeer=128\n"), LogHere());
  ASSERT_GT(server.TcpPort(), 0);
  const rlimit few{64, 64};
  ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  std::vector<Socket> clients;
  for (int i = 0; i < 96; ++i) {
    try {
      clients.push_back(kit::remote::ConnectTcp("127.0.0.1", server.TcpPort(), 2000));
    } catch (const kit::ESocketError&) {
      // Not even queued: as good as refused.
    }
  }
  // Waiting peers are refused one by one, each closed cleanly.
  EXPECT_TRUE(Eventually([&] {
    for (auto& c : clients)
      if (Closed(c.Fd(), 0)) return true;
    return false;
  }));
  // The measure's own interval, not a wait for anything.
  const long ticks = CpuTicks(server.Pid());
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long used = CpuTicks(server.Pid()) - ticks;
  std::printf("%ld CPU ticks of %ld in %.2f s while refusing\n", used, ::sysconf(_SC_CLK_TCK),
              seconds);
  EXPECT_LT(used, 0.05 * seconds * ::sysconf(_SC_CLK_TCK));

  clients.clear();
  EXPECT_TRUE(Eventually([&] { return Answered(ctSocket, server.TcpPort()); }));
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(ServerLog().find(": out of file descriptors"), std::string::npos);
}

// An address of this computer that is not loopback, else 0.0.0.0 (every address, not loopback
// either). Only given to a server that must refuse to listen on it.
std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  std::string found = "0.0.0.0";
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) &&
        !kit::remote::IsLoopbackAddress(text)) {
      found = text;
      break;
    }
  }
  ::freeifaddrs(list);
  return found;
}

TEST_F(SessionServerTest, SirtoServerServesBothTransportsInsideTls) {
  kit::remote::test::TestCertificates certificates;
  const auto pair = certificates.Localhost();
  testing::ServerProcess server(
      ConfigWith("Certificate=" + pair.Certificate + "\nCertificateKey=" + pair.Key + "\n"));
  ASSERT_GT(server.TcpPort(), 0) << server.FirstLine();
  // In the clear the workstation gets no answer.
  EXPECT_FALSE(Answered(ctSocket, server.TcpPort()));
  EXPECT_FALSE(Answered(ctRDS, server.HttpPort()));
  registry_->WriteString("HKEY_LOCAL_MACHINE", kClientSettingsKey, "Tls", "1");
  registry_->WriteString("HKEY_LOCAL_MACHINE", kClientSettingsKey, "TrustAnchor",
                         certificates.CaFile());
  EXPECT_TRUE(Answered(ctSocket, server.TcpPort()));
  EXPECT_TRUE(Answered(ctRDS, server.HttpPort()));
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(SessionServerTest, SirtoServerRefusesToStartOnSettingsItMustNotServe) {
  kit::remote::test::TestCertificates certificates;
  const auto pair = certificates.Localhost();
  const std::string address = NonLoopbackAddress();
  const std::string readable = folder_.path() + "/readable.key";
  std::filesystem::copy_file(pair.Key, readable);
  ::chmod(readable.c_str(), 0644);
  struct Case {
    const char* name;
    std::string settings;
    std::vector<std::string> options;
    std::string reason;
  } cases[] = {
      {"in the clear off loopback",
       "",
       {"--bind", address},
       "sirto-server: no escucha sin TLS en " + address + ", que no es una dirección de loopback"},
      {"a key others may read",
       "Certificate=" + pair.Certificate + "\nCertificateKey=" + readable + "\n",
       {},
       "sirto-server: La clave del certificado " + readable +
           " puede ser leída por otros (modo 0644)"},
      {"a certificate without its key",
       "Certificate=" + pair.Certificate + "\n",
       {},
       "falta CertificateKey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bounded: a server that wrongly starts is ended (status 124) instead of serving on.
    std::vector<std::string> args = {
        "/usr/bin/timeout", "20", QV_SIRTO_SERVER, "--config", ConfigWith(c.settings),
        "--port",           "0",  "--http-port",   "0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = testing::RunProgram(args, LogHere());
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace qv
