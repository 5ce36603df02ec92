#include "logon/uLogonWrapper.h"

#include "logon/LogonTestSupport.h"
#include "logon/UXMLManager2.h"

namespace qv {
namespace {

using testing::FakeLogOn;
using testing::ScopedClass;

const char kNominaGUID[] = "{0A1B2C3D-0000-4000-8000-000000000001}";
const char kCoordGUID[] = "{0A1B2C3D-0000-4000-8000-000000000002}";
const char kReadPrefix[] = "Se produjo una excepción durante la obtención de datos (";
const char kWritePrefix[] = "Se produjo una excepción durante la grabación de datos (";

// A data-component server: records each call as "Method arg|arg|..." and answers "resultado",
// writing 9 into by-reference numbers and "datos" into the other by-reference arguments; raises
// `failure` when it is set.
class FakeServer : public kit::DispatchObject {
 public:
  explicit FakeServer(const std::string& name) : kit::DispatchObject(name) {
    for (const char* method : {"GetData", "GetDataPageXML", "GetDataPage", "Apply", "Execute"}) {
      Method(method, [this, method](std::vector<kit::Variant>& args) {
        std::string call = method;
        for (size_t i = 0; i < args.size(); ++i) {
          call += (i ? "|" : " ") + args[i].Deref().ToString();
          if (!args[i].IsByRef()) continue;
          bool number = args[i].Deref().VarType() == kit::varInteger;
          args[i].Deref() = number ? kit::Variant(9) : kit::Variant("datos");
        }
        calls.push_back(call);
        if (!failure.empty()) throw kit::Exception(failure);
        return kit::Variant("resultado");
      });
    }
  }
  std::vector<std::string> calls;
  std::string failure;
};

// A cached component: counts its refreshes.
class FakeCached : public kit::DispatchObject {
 public:
  FakeCached() {
    Method("Refresh", [this](std::vector<kit::Variant>&) {
      ++refreshes;
      return kit::Variant();
    });
  }
  int refreshes = 0;
};

class LogOnWrapperTest : public testing::LogonTest {
 protected:
  void SetUp() override {
    LogonTest::SetUp();
    platform_->guids = {{"NOMINA|0", kNominaGUID},
                        {"NOMINA|1", kNominaGUID},
                        {"NOMINA|3", kNominaGUID},
                        {"APPLYCOORDINATOR|1", kCoordGUID}};
    platform_->prog_ids = {{kNominaGUID, "Fake.Nomina"}, {kCoordGUID, "Fake.Coordinador"}};
  }

  std::string Message(const std::function<void()>& call) {
    try {
      call();
    } catch (const kit::EOleException& e) {
      return e.Message();
    }
    ADD_FAILURE() << "no exception";
    return {};
  }

  std::shared_ptr<FakeLogOn> platform_ = std::make_shared<FakeLogOn>();
  ScopedClass registered_{"Fake.LogOn", CLASS_LogOn, platform_};
  std::shared_ptr<FakeServer> nomina_ = std::make_shared<FakeServer>("Fake.Nomina");
  std::shared_ptr<FakeServer> coordinator_ = std::make_shared<FakeServer>("Fake.Coordinador");
  ScopedClass nomina_class_{"Fake.Nomina", kNominaGUID, nomina_};
  ScopedClass coordinator_class_{"Fake.Coordinador", kCoordGUID, coordinator_};
  TLogOnWrapper wrapper_;
};

TEST(ServerComponentName, CutsAtBackslashAndForPagesAtPercent) {
  EXPECT_EQ(ServerComponentName("NOMINA\\DETALLE", false), "NOMINA");
  EXPECT_EQ(ServerComponentName("NOMINA%2", false), "NOMINA%2");
  EXPECT_EQ(ServerComponentName("NOMINA%2\\X", true), "NOMINA");
  EXPECT_EQ(ServerComponentName("NOM\\INA%2", true), "NOM");
  EXPECT_EQ(ServerComponentName("", true), "");
}

TEST_F(LogOnWrapperTest, GetDataChoosesTheServerByThePartBeforeTheBackslash) {
  const std::string request = "<GetData LogicalComponentName=\"NOMINA\\DETALLE\"/>";
  kit::Variant owner;
  EXPECT_EQ(wrapper_.GetData(request, owner).ToString(), "resultado");
  EXPECT_EQ(owner.ToString(), "datos");
  ASSERT_EQ(nomina_->calls.size(), 1u);
  EXPECT_EQ(nomina_->calls[0], "GetData CLAVE-1|" + request + "|");
  EXPECT_EQ(LinesTagged("INICIO").size(), 1u);
  EXPECT_EQ(LinesTagged("SALIDA").size(), 1u);
  EXPECT_NE(LinesTagged("SALIDA")[0].find("TLogOnWrapper.GetData"), std::string::npos);
}

TEST_F(LogOnWrapperTest, GetDataPageXMLCutsAtThePercentSign) {
  std::string request = "<GetData LogicalComponentName=\"NOMINA%PAGINA\"/>";
  kit::Variant owner;
  EXPECT_EQ(wrapper_.GetDataPageXML(request, owner).ToString(), "resultado");
  ASSERT_EQ(nomina_->calls.size(), 1u);
  EXPECT_EQ(nomina_->calls[0].rfind("GetDataPageXML CLAVE-1|<GetData LogicalComponentName=", 0),
            0u);
  EXPECT_EQ(request, "datos");  // the request is in/out
}

TEST_F(LogOnWrapperTest, GetDataPageExSendsTheWholeNameAndTheFiveArguments) {
  kit::Variant owner("x");
  int count = 5;
  wrapper_.GetDataPageEx("NOMINA\\LIQ", owner, count, 50, kit::Variant("p1"), kit::Variant(2));
  ASSERT_EQ(nomina_->calls.size(), 1u);
  EXPECT_EQ(nomina_->calls[0], "GetDataPage CLAVE-1|NOMINA\\LIQ|x|5|50|p1|2");
  EXPECT_EQ(count, 9);
}

TEST_F(LogOnWrapperTest, ApplyWithAFlagGoesToTheCoordinatorWithoutProcessMetaInfo) {
  platform_->process = nullptr;
  int errors = 0;
  EXPECT_EQ(wrapper_.Apply("NOMINA\\X", kit::Variant("delta"), 1, errors).ToString(), "resultado");
  ASSERT_EQ(coordinator_->calls.size(), 1u);
  EXPECT_EQ(coordinator_->calls[0], "Apply CLAVE-1|NOMINA\\X|delta|1|0");
  EXPECT_EQ(errors, 9);
  EXPECT_TRUE(nomina_->calls.empty());
  EXPECT_NE(LinesTagged("INICIO")[0].find("TLogOnWrapper.Apply LCN: NOMINA\\X"), std::string::npos);
}

TEST_F(LogOnWrapperTest, ApplyWithoutFlagUsesTheMasterAndChecksAfterSaving) {
  platform_->guids["NOMINA|2"] = kNominaGUID;
  platform_->process->master = std::make_shared<testing::FakeComponent>("NOMINA");
  auto cached = std::make_shared<FakeCached>();
  platform_->process->cache->cached["NOMINA"] = kit::Variant::FromDispatch(cached);
  int errors = 0;
  wrapper_.Apply("LIQUIDACION", kit::Variant("delta"), 0, errors);
  ASSERT_EQ(nomina_->calls.size(), 1u);
  EXPECT_EQ(nomina_->calls[0].rfind("Apply CLAVE-1|LIQUIDACION|delta|0|", 0), 0u);
  EXPECT_EQ(cached->refreshes, 1);
  EXPECT_EQ(platform_->process->cache->calls,
            (std::vector<std::string>{"Find NOMINA", "Invalidate NOMINA", "NotifyChanges"}));
}

TEST_F(LogOnWrapperTest, ApplyWithoutProcessMetaInfoOrMasterIsWrapped) {
  int errors = 0;
  platform_->process->master = nullptr;
  EXPECT_EQ(
      Message([&] { wrapper_.Apply("LIQ", kit::Variant(), 0, errors); }),
      kWritePrefix + std::string("Se produjo una excepción durante la grabación de datos - El "
                                 "ProcessMetaInfo.MasterLogicalComponent no está asignado. Es "
                                 "probable que en las opciones de menú el campo "
                                 "IdNombreCompLogico sea igual a NULL.)"));
  platform_->process = nullptr;
  EXPECT_EQ(Message([&] { wrapper_.Apply("LIQ", kit::Variant(), 0, errors); }),
            kWritePrefix + std::string("Se produjo una excepción durante la grabación de datos "
                                       "- El ProcessMetaInfo no está asignado.)"));
  EXPECT_EQ(LinesTagged("#EXCEP").size(), 2u);
  EXPECT_TRUE(LinesTagged("SALIDA").empty());
}

TEST_F(LogOnWrapperTest, ExecuteWithoutCheckServerOnlyNotifies) {
  kit::Variant owner;
  wrapper_.Execute("NOMINA", kit::Variant("parametros"), owner);
  EXPECT_EQ(nomina_->calls.at(0), "Execute CLAVE-1|NOMINA|parametros|");
  EXPECT_EQ(platform_->process->cache->calls, (std::vector<std::string>{"NotifyChanges"}));
  auto enter = LinesTagged("INICIO"), exit = LinesTagged("SALIDA");
  ASSERT_EQ(exit.size(), 1u);
  EXPECT_NE(enter.at(0).find("TLogOnWrapper.Execute LCN:NOMINA"), std::string::npos);
  EXPECT_NE(exit[0].find("TLogOnWrapper.Execute LCN:NOMINA"), std::string::npos);
}

TEST_F(LogOnWrapperTest, SessionKeyIsReadOnce) {
  kit::Variant owner;
  wrapper_.Execute("NOMINA", kit::Variant(), owner);
  platform_->company->key = "CLAVE-2";
  wrapper_.Execute("NOMINA", kit::Variant(), owner);
  EXPECT_EQ(platform_->company_calls, 1);
  EXPECT_EQ(nomina_->calls.at(1).rfind("Execute CLAVE-1|", 0), 0u);
}

TEST_F(LogOnWrapperTest, ServerFailuresCarryThePrefixAndOneErrorLine) {
  nomina_->failure = "sin datos";
  kit::Variant owner;
  EXPECT_EQ(Message([&] { wrapper_.GetData("<GetData LogicalComponentName=\"NOMINA\"/>", owner); }),
            kReadPrefix + std::string("sin datos)"));
  auto errors = LinesTagged("#EXCEP");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("TLogOnWrapper.GetData(Excepción: "), std::string::npos);
  EXPECT_TRUE(LinesTagged("SALIDA").empty());
  EXPECT_EQ(Message([&] { wrapper_.Execute("NOMINA", kit::Variant(), owner); }),
            kWritePrefix + std::string("sin datos)"));
}

TEST_F(LogOnWrapperTest, UnknownComponentHasNoServer) {
  kit::Variant owner;
  int count = 0;
  EXPECT_EQ(Message([&] {
              wrapper_.GetDataPageEx("OTRO\\X", owner, count, 1, kit::Variant(), kit::Variant());
            }),
            kReadPrefix + std::string("ServerGUID no encontrado para el componente: OTRO)"));
}

TEST_F(LogOnWrapperTest, MalformedRequestKeepsTheParserMessage) {
  const std::string request = "<GetData LogicalComponentName=\"NOMINA\"";
  std::string parser_message;
  try {
    TXMLGetData().LoadXML(request);
  } catch (const EDOMParseError& e) {
    parser_message = e.Message();
  }
  ASSERT_FALSE(parser_message.empty());
  kit::Variant owner;
  EXPECT_EQ(Message([&] { wrapper_.GetData(request, owner); }), parser_message);
  std::string page = request;
  EXPECT_EQ(Message([&] { wrapper_.GetDataPageXML(page, owner); }), parser_message);
  EXPECT_TRUE(LinesTagged("#EXCEP").empty());
  EXPECT_TRUE(nomina_->calls.empty());
}

TEST_F(LogOnWrapperTest, PassThroughsCarryArgumentsAndErrorsUnchanged) {
  std::string text;
  bool success = false;
  wrapper_.LogOn("INST", 1, "ADMIN", "clave", "7", "wizard", 0, 2, 3, text, success);
  EXPECT_TRUE(success);
  EXPECT_EQ(platform_->args.password, "clave");
  EXPECT_EQ(platform_->args.process, 3);
  EXPECT_EQ(wrapper_.ComponentServerName(kNominaGUID), "Fake.Nomina");
  EXPECT_EQ(wrapper_.Server2ComputerName(), "SERVIDOR2");
  EXPECT_EQ(wrapper_.Company()->CompanyName(), "Empresa de prueba");
  platform_->raises = {"caído"};
  EXPECT_EQ(Message([&] {
              wrapper_.LogOn("INST", 1, "ADMIN", "clave", "7", "w", 0, 2, 3, text, success);
            }),
            "caído");
  platform_->status_raises = true;
  EXPECT_EQ(Message([&] { wrapper_.LogOnStatus(); }), "Catastrophic failure");
}

TEST_F(LogOnWrapperTest, ReleaseLogsTheInnerObjectOff) {
  auto wrapper = std::make_unique<TLogOnWrapper>();
  int before = platform_->logoff_calls;
  wrapper.reset();
  EXPECT_EQ(platform_->logoff_calls, before + 1);
}

}  // namespace
}  // namespace qv
