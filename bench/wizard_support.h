// The local platform of the wizard's benchmarks, in a temporary folder: a copy of the demo
// company database (optionally with more employees), the demo platform configuration pointing at
// it, the registry stand-in in memory, the log-on object and the session server registered for
// local activation, and the demo user MENU on the command line, logged on by single sign-on.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "kit/os/Registry.h"
#include "kit/ui/DialogService.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/Forms.h"
#include "logon/CommandLine.h"
#include "platform/LogOnObject.h"
#include "platform/SessionServer.h"

namespace qvbench {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void Exec(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", error ? error : "sqlite error");
    std::exit(1);
  }
  sqlite3_close(db);
}

// Employees 9 to `employees`, each with a December 2012 salary, contributions and, above
// 11000, the income tax withheld that the correction gives back.
inline std::string ScaleSql(int employees) {
  const std::string n =
      "WITH RECURSIVE n(i) AS (SELECT 9 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(employees) + ") ";
  return "BEGIN;" + n +
         "INSERT INTO EMPLEADO SELECT i, 100 + i, 'Empleado ' || i, '20-' || (20000000 + i) || "
         "'-1', '20100101', NULL, 9000 + (i % 50) * 200 FROM n;"
         "INSERT INTO LIQUIDACION_DETALLE (ID_DATO_FIJO, ID_EMPLEADO, ID_CONCEPTO, CANTIDAD, "
         "IMPORTE) SELECT 57, e.ID_EMPLEADO, c.ID_CONCEPTO, 30, CASE c.ID_CONCEPTO WHEN 1 THEN "
         "e.SUELDO_BASICO ELSE -round(e.SUELDO_BASICO * 0.11, 2) END FROM EMPLEADO e CROSS JOIN "
         "CONCEPTO c WHERE e.ID_EMPLEADO > 8 AND c.ID_CONCEPTO IN (1, 24);"
         "INSERT INTO LIQUIDACION_DETALLE (ID_DATO_FIJO, ID_EMPLEADO, ID_CONCEPTO, CANTIDAD, "
         "IMPORTE) SELECT 57, ID_EMPLEADO, 103, 1, -round(SUELDO_BASICO * 0.07, 2) FROM EMPLEADO "
         "WHERE ID_EMPLEADO > 8 AND SUELDO_BASICO > 11000;"
         "COMMIT;";
}

class DemoPlatform {
 public:
  // `employees` 0 keeps the demo's eight.
  explicit DemoPlatform(int employees = 0) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data()) ? pattern : std::string(".");
    db_path_ = folder_ + "/company.db";
    Exec(db_path_, ReadText(std::string(QV_DEMO_DIR) + "/company.sql"));
    if (employees > 8) Exec(db_path_, ScaleSql(employees));
    std::string ini = ReadText(std::string(QV_DEMO_DIR) + "/platform.ini");
    ini = std::regex_replace(ini, std::regex("ConnectionString=Provider=SQLite;[^\r\n]*"),
                             "ConnectionString=Provider=SQLite;Data Source=" + db_path_);
    ini = std::regex_replace(ini, std::regex("KeyFile=[^\r\n]*"),
                             "KeyFile=" + std::string(QV_DEMO_DIR) + "/sirto-server.key");
    ini = std::regex_replace(ini, std::regex("ConnectionType=[^\r\n]*"), "ConnectionType=0");
    std::ofstream(folder_ + "/platform.ini") << ini;
    auto registry = std::make_shared<kit::os::MemoryRegistry>();
    registry->LoadText(ReadText(std::string(QV_DEMO_DIR) + "/registry.ini"));
    registry->WriteString("HKEY_LOCAL_MACHINE", qv::kPlatformKey, "ConfigFile",
                          folder_ + "/platform.ini");
    registry->WriteString(
        "HKEY_LOCAL_MACHINE",
        "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
        "Common AppData", folder_ + "/");
    kit::os::SetCurrentRegistry(registry);
    qv::RegisterLogOnObject();
    auto config = std::make_shared<const qv::PlatformConfig>(qv::PlatformConfig::LoadCurrent());
    qv::RegisterSirtoSession(config, qv::LoadServerKey(config->SessionServer().KeyFile));
    LeaveToken();
    qv::TCommandLine::SetParams({"WzCorreccionLiquidacion", "", "", "MENU", "1"});
    kit::ui::Application().Initialize();
    kit::ui::RegisterDesignFonts();
  }
  ~DemoPlatform() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  const std::string& DbPath() const { return db_path_; }
  const std::string& Folder() const { return folder_; }

 private:
  // MENU starts from the platform's menu by single sign-on: a password log-on (the demo's, see
  // README) leaves the token in a runtime folder of the benchmark's own, as once a day on a
  // desktop, so every start measured presents it.
  void LeaveToken() {
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    qv::TLogOnObject logon(qv::PlatformConfig::LoadCurrent());
    std::string text;
    bool success = false;
    logon.LogOn("", 1, "MENU", "Menu.2012", "1", "bench", 0, 0, 0, text, success);
    if (!success) std::fprintf(stderr, "the demo user MENU could not log on: %s\n", text.c_str());
    logon.LogOff();
  }

  std::string folder_;
  std::string db_path_;
};

// Answers every question with `result` (Yes to the confirmation and the repeat warning, which
// also closes the success message).
class AnswerAll : public kit::ui::DialogService {
 public:
  explicit AnswerAll(int result) : result_(result) {}
  int ShowModal(kit::ui::TForm&, const kit::ui::DialogRequest&) override { return result_; }
  int MessageBox(const kit::ui::DialogRequest&) override { return result_; }

 private:
  int result_;
};

}  // namespace qvbench
