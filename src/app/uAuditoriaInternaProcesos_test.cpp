#include "app/uAuditoriaInternaProcesos.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/AppTestSupport.h"
#include "kit/os/Env.h"
#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/Exceptions.h"

namespace qv {
namespace {

TEST(AuditoriaInsert, TextAsTheDatabaseReceivesIt) {
  EXPECT_EQ(TActualizarDatosAuditoriaInternaProcesos::SentenciaInsert(
                "CorreccionLiquidacion", "PC01{RDP-Tcp#5}", "O'Neil",
                "exec CorreccionConceptosSegunGanancias 57, 101, 102, 103, 104"),
            " INSERT AUDITORIA_INTERNA_PROCESO (NOMBRE_PROCESO, FECHA_PROCESO, TERMINAL, USUARIO, "
            "DETALLE_PROCESO)  VALUES ('CorreccionLiquidacion', GetDate(), 'PC01{RDP-Tcp#5}', "
            "'O''Neil', 'exec CorreccionConceptosSegunGanancias 57, 101, 102, 103, 104' )");
  EXPECT_EQ(TActualizarDatosAuditoriaInternaProcesos::SentenciaInsert("", "", "''", ""),
            " INSERT AUDITORIA_INTERNA_PROCESO (NOMBRE_PROCESO, FECHA_PROCESO, TERMINAL, USUARIO, "
            "DETALLE_PROCESO)  VALUES ('', GetDate(), '', '''''', '' )");
}

struct TerminalCase {
  const char* session;         // SESSIONNAME, nullptr: unset
  const char* winstation;      // WINSTATIONNAME, nullptr: unset
  const char* ssh_connection;  // SSH_CONNECTION, nullptr: unset
  const char* expected;
};

class TerminalName : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalName, ComputerAndSession) {
  const TerminalCase& c = GetParam();
  auto env = std::make_shared<kit::os::FakeEnv>();
  env->SetComputerName("PC01");
  if (c.session) env->SetVariable("SESSIONNAME", c.session);
  if (c.winstation) env->SetVariable("WINSTATIONNAME", c.winstation);
  if (c.ssh_connection) env->SetVariable("SSH_CONNECTION", c.ssh_connection);
  kit::os::ScopedEnv scoped(env);
  EXPECT_EQ(GetTerminalName(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalName,
    ::testing::Values(
        TerminalCase{"Console", nullptr, nullptr, "PC01"},
        TerminalCase{"console", nullptr, nullptr, "PC01"},
        TerminalCase{"CONSOLE", "RDP-Tcp#9", nullptr, "PC01"},
        TerminalCase{nullptr, nullptr, nullptr, "PC01"}, TerminalCase{"", nullptr, nullptr, "PC01"},
        TerminalCase{"RDP-Tcp#5", nullptr, nullptr, "PC01{RDP-Tcp#5}"},
        TerminalCase{nullptr, "RDP-Tcp#7", nullptr, "PC01{RDP-Tcp#7}"},
        TerminalCase{nullptr, nullptr, "10.0.0.5 51000 10.0.0.1 22", "PC01{SSH-10.0.0.5}"},
        TerminalCase{"RDP-Tcp#5", nullptr, "10.0.0.5 51000 10.0.0.1 22", "PC01{RDP-Tcp#5}"}));

class AuditoriaDb : public testing::WizardTest {};

TEST_F(AuditoriaDb, InsertsOneRowWithTheServerTimeAndTheTextsUnchanged) {
  TActualizarDatosAuditoriaInternaProcesos::InsertarDatosAuditoria(
      "Provider=SQLite;Data Source=" + db_path_, "CorreccionLiquidacion", "PC01{RDP-Tcp#5}",
      "O'Neil", "detalle con 'comillas'");
  const auto rows = Query(
      "select NOMBRE_PROCESO, FECHA_PROCESO, TERMINAL, USUARIO, DETALLE_PROCESO from "
      "AUDITORIA_INTERNA_PROCESO where NOMBRE_PROCESO = 'CorreccionLiquidacion'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "PC01{RDP-Tcp#5}");
  EXPECT_EQ(rows[0][3], "O'Neil");
  EXPECT_EQ(rows[0][4], "detalle con 'comillas'");
  // SQL Server's unseparated date-time form.
  EXPECT_TRUE(std::regex_match(rows[0][1], std::regex("[0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2}.*")))
      << rows[0][1];
}

TEST_F(AuditoriaDb, FailuresCarryTheCauseInsideTheirOwnMessage) {
  try {
    TActualizarDatosAuditoriaInternaProcesos::InsertarDatosAuditoria(
        "Provider=SQLite;Data Source=" + folder_.path() + "/no/such/folder/x.db", "P", "T", "U",
        "D");
    FAIL();
  } catch (const kit::Exception& e) {
    EXPECT_TRUE(e.Message().starts_with(
        "TActualizarDatosAuditoriaProcesos.InsertarDatosAuditoria - No se pudo conectar a la "
        "base ("))
        << e.Message();
    EXPECT_TRUE(e.Message().ends_with(")"));
  }
  testing::ExecFile(db_path_,
                    "CREATE TRIGGER no_audit BEFORE INSERT ON AUDITORIA_INTERNA_PROCESO "
                    "BEGIN SELECT RAISE(ABORT, 'auditoría cerrada'); END;");
  try {
    TActualizarDatosAuditoriaInternaProcesos::InsertarDatosAuditoria(
        "Provider=SQLite;Data Source=" + db_path_, "P", "T", "U", "D");
    FAIL();
  } catch (const kit::Exception& e) {
    EXPECT_TRUE(
        e.Message().starts_with("TActualizarDatosAuditoriaProcesos.InsertarDatosAuditoria - INSERT "
                                "AUDITORIA_INTERNA_PROCESO("))
        << e.Message();
    EXPECT_NE(e.Message().find("auditoría cerrada"), std::string::npos) << e.Message();
  }
}

}  // namespace
}  // namespace qv
