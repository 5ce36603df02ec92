#include "errors/uMsgCatalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "errors/uMsgCatalogueFile.h"
#include "host/SysInfoChannel.h"
#include "kit/os/Env.h"
#include "kit/os/Registry.h"
#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/TestSupport.h"
#include "platform/ServerProcessTestSupport.h"

namespace qv {
namespace {

using kit::os::ServiceState;

constexpr const char* kKey = "3B7E1C90A4D25F68E0C1B7A93D4F2E16";

TCatalogueRow Row(int32_t code, std::string message) {
  TCatalogueRow r;
  r.ErrorCode = code;
  r.Title = "";
  r.Message = std::move(message);
  r.ErrorType = 16;
  r.Evento = "T";
  return r;
}

void SaveCatalogue(const std::string& folder, const std::vector<TCatalogueRow>& rows) {
  std::filesystem::create_directories(folder);
  CatalogueRecordset(rows)->SaveToFile(folder + "/" + kCatalogueFileName);
}

// The lookup on a machine whose program lives in <folder>/bin, with the system information
// service running as a child process that knows a server installation SRV-1 (<folder>/server),
// one without a folder (SRV-EMPTY) and a client installation CLI-1 (<folder>/client). The service
// logs every call it answers; its log, read once it has stopped, counts them.
class CatalogueLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& f = folder_.path();
    std::ofstream(f + "/platform.ini")
        << "[SysInfo.Server.SRV-1]\nServerSystemDir=" << f << "/server\nTypeSystem=1\n"
        << "[SysInfo.Server.SRV-EMPTY]\nTypeSystem=1\n"
        << "[SysInfo.Client.CLI-1]\nSystemDir=" << f << "/client\n";
    env_->SetServiceState(kSysInfoServiceName, ServiceState::Running);
    env_->SetExecutablePath(f + "/bin/WzCorreccionLiquidacion");
  }

  void StartService() {
    const std::string& f = folder_.path();
    std::filesystem::remove_all(f + "/appdata");
    service_ = std::make_unique<testing::ServerProcess>(
        std::vector<std::string>{QV_SYSINFO_SERVICE, "--config", f + "/platform.ini", "--port", "0",
                                 "--pid-file", ""},
        testing::LoggingInto(f, 2,
                             std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\SysInfoService]\n"
                                         "ChannelKey=") +
                                 kKey + "\n"));
    int port = 0;
    ASSERT_EQ(std::sscanf(service_->FirstLine().c_str(), "qv-sysinfo-service port %d", &port), 1);
    auto registry = std::make_shared<kit::os::MemoryRegistry>();
    registry->WriteString("HKEY_LOCAL_MACHINE", kSysInfoKey, "Port", std::to_string(port));
    registry->WriteString("HKEY_LOCAL_MACHINE", kSysInfoKey, "ChannelKey", kKey);
    registry_.reset();
    registry_ = std::make_unique<kit::os::ScopedRegistry>(registry);
  }

  // The calls of `operation` the service answered; stops it.
  int Calls(const std::string& operation) {
    service_->Stop();
    std::ifstream in(folder_.path() + "/appdata/Quvix/Logs/qv-sysinfo-service.log");
    int calls = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find("INICIO") != std::string::npos &&
          line.find(std::string(kSysInfoServiceName) + "." + operation) != std::string::npos)
        ++calls;
    return calls;
  }

  // Only the given folders under the test's folder hold a catalogue, whose one message names
  // the folder.
  void CataloguesIn(const std::vector<std::string>& folders) {
    for (const char* sub : {"bin", "server", "client"})
      std::filesystem::remove_all(folder_.File(sub));
    for (const std::string& sub : folders) SaveCatalogue(folder_.File(sub), {Row(0, sub)});
  }

  kit::test::TempDir folder_;
  std::shared_ptr<kit::os::FakeEnv> env_ = std::make_shared<kit::os::FakeEnv>();
  kit::os::ScopedEnv scoped_env_{env_};
  std::unique_ptr<kit::os::ScopedRegistry> registry_;
  std::unique_ptr<testing::ServerProcess> service_;
};

TEST_F(CatalogueLookupTest, ModuleFolderIsTheProgramsFolder) {
  EXPECT_EQ(ModuleFolder(), folder_.path() + "/bin/");
  env_->SetExecutablePath("");
  EXPECT_EQ(ModuleFolder(), "./");
}

TEST(CatalogueLookup, ModuleFolderOfThisProgram) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(ModuleFolder(), self.parent_path().string() + "/");
}

// The lookup given a machine looks for and reads the catalogue there, whatever machine is current.
TEST(CatalogueLookup, FindsAndReadsThroughTheMachineGiven) {
  kit::os::FakeEnv machine(kit::os::FakeEnv::Files::InMemory);
  machine.SetExecutablePath("/opt/q/bin/WzCorreccionLiquidacion");
  machine.MakeFolder("/opt/q/bin");
  EXPECT_EQ(ModuleFolder(machine), "/opt/q/bin/");
  EXPECT_EQ(CreateCatalogueResult("", "C", "M", 5, "técnico", "", machine)->Message,
            "El archivo de mensajes ./mirel_msg.qvs no existe. #13#10 Mensaje original: Código "
            "(5) - técnico.");
  CatalogueRecordset({Row(5, "en la máquina")})
      ->SaveToFile(std::string("/opt/q/bin/") + kCatalogueFileName, kit::ado::adPersistADTG,
                   machine);
  EXPECT_EQ(CreateCatalogueResult("", "C", "M", 5, "técnico", "", machine)->Message,
            "en la máquina");
}

TEST_F(CatalogueLookupTest, BesideTheProgramElseInTheInstallationsFolder) {
  // The tests run where no catalogue is, so "./" finds none.
  ASSERT_FALSE(std::filesystem::exists(std::string("./") + kCatalogueFileName));
  const std::string missing =
      "El archivo de mensajes ./mirel_msg.qvs no existe. #13#10 Mensaje original: Código (5) - "
      "técnico.";
  struct Case {
    const char* name;
    const char* installation;
    std::vector<std::string> catalogues;
    std::string message;  // the folder whose catalogue answered, or the missing-file text
    int server_calls, client_calls;
  };
  const std::vector<Case> cases = {
      {"beside the program: the service is never asked",
       "SRV-1",
       {"bin", "server", "client"},
       "bin",
       0,
       0},
      {"the server installation's folder", "SRV-1", {"server", "client"}, "server", 1, 0},
      {"the client installation's when no server has the value",
       "CLI-1",
       {"server", "client"},
       "client",
       1,
       1},
      {"a server without a folder: the client is asked",
       "SRV-EMPTY",
       {"server", "client"},
       missing,
       1,
       1},
      {"no installation known: the current folder",
       "QVX-9999",
       {"server", "client"},
       missing,
       1,
       1},
      {"an empty value designates no installation", "", {"server", "client"}, missing, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CataloguesIn(c.catalogues);
    StartService();
    auto r = CreateCatalogueResult(c.installation, "TComp", "Grabar", 5, "técnico", "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Message, c.message);
    EXPECT_EQ(r->Component, "TComp");
    EXPECT_EQ(r->Method, "Grabar");
    EXPECT_EQ(r->NativeMessage, "técnico");
    if (c.message == missing) {
      EXPECT_EQ(r->ErrorCode, 1000);
      EXPECT_EQ(r->ErrorType, 16);
      EXPECT_EQ(r->Title, "");
      EXPECT_EQ(r->EventType, 'T');
      EXPECT_EQ(r->Buttons, 0);
      EXPECT_EQ(r->HelpName, "");
      EXPECT_EQ(r->HelpContext, 0);
    } else {
      EXPECT_EQ(r->ErrorCode, 5);
    }
    EXPECT_EQ(Calls("GetServer"), c.server_calls);
    EXPECT_EQ(Calls("GetClient"), c.client_calls);
  }
}

TEST_F(CatalogueLookupTest, AnUnusableCatalogueGivesTheRecordOfTheFailedCreation) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  };
  const std::vector<Case> cases = {
      {"two rows for the code",
       [](const std::string& path) {
         CatalogueRecordset({Row(0, "a"), Row(4, "b"), Row(4, "c")})->SaveToFile(path);
       }},
      {"not a recordset", [](const std::string& path) { std::ofstream(path) << "mensajes"; }},
  };
  std::filesystem::create_directories(folder_.File("bin"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(folder_.File("bin") + "/" + kCatalogueFileName);
    auto r = CreateCatalogueResult("SRV-1", "TComp", "Grabar", 4, "técnico", "x");
    EXPECT_EQ(r->Message,
              "No fue posible invocar al método de generación de la excepción. #13#10 Mensaje "
              "original: Código (4) - técnico.");
    EXPECT_EQ(r->NativeMessage, "Fallo la creacion de la Excepcion");
    EXPECT_EQ(r->ErrorCode, 1000);
    EXPECT_EQ(r->ErrorType, 16);
    EXPECT_EQ(r->Title, "");
    EXPECT_EQ(r->EventType, 'T');
    EXPECT_EQ(r->Component, "TComp");
    EXPECT_EQ(r->Method, "Grabar");
  }
}

TEST_F(CatalogueLookupTest, VariantFormOfTheLookup) {
  SaveCatalogue(folder_.File("bin"), {Row(0, "general"), Row(150, "Clave repetida: %s")});
  kit::Variant v;
  CatalogueResultVariant("", "TComp", "Grabar", 150, "técnico", "CLIENTE", v);
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v.ArrayHighBound(1), 12);
  EXPECT_EQ(v.GetElement({5, 0}).ToString(), "Clave repetida: CLIENTE");
  EXPECT_EQ(v.GetElement({4, 0}).ToString(), "Atención");
  EXPECT_EQ(v.GetElement({3, 0}).ToInt32(), 150);
  EXPECT_EQ(v.GetElement({6, 0}).ToString(), "técnico");
}

// The demo catalogue: every code the exception driver can choose, and placeholders that take the
// one parameter text it passes.
TEST(DemoCatalogue, HoldsTheGeneralMessagesAndEveryCodeTheDriverChooses) {
  std::ifstream in(QV_CATALOGUE_TSV, std::ios::binary);
  ASSERT_TRUE(in) << QV_CATALOGUE_TSV;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<TCatalogueRow> rows = ParseCatalogueText(text);
  std::set<int32_t> codes;
  for (const TCatalogueRow& r : rows) {
    SCOPED_TRACE(r.ErrorCode);
    EXPECT_TRUE(codes.insert(r.ErrorCode).second) << "two rows";
    ASSERT_TRUE(r.Message);
    EXPECT_FALSE(r.Message->empty());
    ASSERT_TRUE(r.ErrorType);
    EXPECT_TRUE(*r.ErrorType == 16 || *r.ErrorType == 32 || *r.ErrorType == 48 ||
                *r.ErrorType == 64 || *r.ErrorType == 80);
    // One parameter text fills a placeholder; none leaves a message without one as it is.
    std::string with = *r.Message;
    FormatMessageParams(with, "PARAM");
    EXPECT_EQ(with.find("%"), std::string::npos) << with;
    if (r.Message->find("%s") == std::string::npos) {
      EXPECT_EQ(with, *r.Message);
    }
  }
  std::set<int32_t> wanted = {0, 1000, 1200, 1270, 1547, 2055};
  for (int32_t c = 1; c <= 176; ++c) wanted.insert(c);
  EXPECT_EQ(codes, wanted);
  // The text form is read back as written.
  EXPECT_EQ(ParseCatalogueText(CatalogueText(rows)).size(), rows.size());
  EXPECT_EQ(CatalogueText(ParseCatalogueText(CatalogueText(rows))), CatalogueText(rows));
}

TEST(CatalogueText, CellsNullsAndEscapes) {
  const std::string text =
      "# comentario\n"
      "ErrorCode\tTitle\tMessage\tHelpName\tHelpContext\tButtons\tErrorType\tEvento\n"
      "\n"
      "7\t\\N\tuno\\tdos\\nfin \\\\ %s\t\\N\t\\N\t4\t48\tL\r\n";
  const std::vector<TCatalogueRow> rows = ParseCatalogueText(text);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ErrorCode, 7);
  EXPECT_FALSE(rows[0].Title);
  EXPECT_EQ(*rows[0].Message, "uno\tdos\nfin \\ %s");
  EXPECT_FALSE(rows[0].HelpContext);
  EXPECT_EQ(*rows[0].Buttons, 4);
  EXPECT_EQ(*rows[0].Evento, "L");
  // Through both file formats and back.
  for (auto format : {kit::ado::adPersistADTG, kit::ado::adPersistXML}) {
    std::stringstream stream;
    CatalogueRecordset(rows)->Save(stream, format);
    kit::ado::Recordset rs;
    rs.Open(stream);
    EXPECT_EQ(CatalogueText(CatalogueRows(rs)), CatalogueText(rows));
  }
  for (const char* bad : {"7\tx\n", "ErrorCode\tTitle\n",
                          "ErrorCode\tTitle\tMessage\tHelpName\tHelpContext\tButtons\tErrorType\t"
                          "Evento\nsiete\t\t\t\t\t\t\t\n",
                          "ErrorCode\tTitle\tMessage\tHelpName\tHelpContext\tButtons\tErrorType\t"
                          "Evento\n1\t\t\\q\t\t\t\t\t\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseCatalogueText(bad), kit::Exception);
  }
}

}  // namespace
}  // namespace qv
