// Fixtures of the wizard's tests: a fresh copy of the demo company database, a platform
// configuration naming it, the session server registered for local activation with the demo key
// pair, a scripted platform log-on object, a log folder with every line switched on, and a
// scripted dialog service.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/WizardDriverTestSupport.h"
#include "app/uCapturaCambios.h"
#include "app/ufrmWzCorreccionLiquidacion.h"
#include "kit/com/ClassRegistry.h"
#include "kit/com/Dispatch.h"
#include "kit/sys/TestSupport.h"
#include "kit/ui/DialogService.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/Forms.h"
#include "kit/ui/MessageLoop.h"
#include "log/LogTestSupport.h"
#include "log/uManagedLogFile.h"
#include "logon/CommandLine.h"
#include "logon/ILogOn.h"
#include "platform/ServerProcessTestSupport.h"
#include "platform/SessionServer.h"
#include "platform/SessionTestSupport.h"

namespace qv::testing {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads the database file with its own handle, so only committed rows are seen.
inline std::vector<std::vector<std::string>> QueryFile(const std::string& path,
                                                       const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* text = sqlite3_column_text(st, i);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

inline void ExecFile(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// What a probe printed after `prefix`, line by line.
inline std::vector<std::string> LinesAfter(const std::string& out, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

// The demo's registry with the correction's reports kept inside `folder`, for a child process.
inline std::string DemoRegistryReportingInto(const std::string& folder) {
  return ReadText(std::string(QV_DEMO_DIR) + "/registry.ini") +
         "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\Correction]\nReportFolder=" + folder +
         "/informes\n";
}

class WizardTest : public LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    kit::ui::Application().Initialize();
    kit::ui::RegisterDesignFonts();
    kit::ui::ResetTerminated();
    SetLogLevel(39);
    db_path_ = folder_.File("company.db");
    ExecFile(db_path_, ReadText(std::string(QV_DEMO_DIR) + "/company.sql"));
    registry_->LoadText(ReadText(std::string(QV_DEMO_DIR) + "/registry.ini"));
    reports_ = folder_.path() + "/informes";
    registry_->WriteString("HKEY_LOCAL_MACHINE", kCorreccionKey, "ReportFolder", reports_);
    config_path_ = folder_.path() + "/platform.ini";
    std::ofstream(config_path_) << "[Platform]\nInstallationValue=QVX-TEST-0001\n"
                                << "[SessionServer]\nKeyFile=" << QV_DEMO_DIR
                                << "/sirto-server.key\n[Company.1]\nName=Metalúrgica del Plata S.A."
                                << "\nConnectionString=Provider=SQLite;Data Source=" << db_path_
                                << "\n"
                                << TestUserSection();
    registry_->WriteString("HKEY_LOCAL_MACHINE", kPlatformKey, "ConfigFile", config_path_);
    config_ = std::make_shared<const PlatformConfig>(PlatformConfig::Load(config_path_));
    RegisterSirtoSession(config_, LoadServerKey(config_->SessionServer().KeyFile));
    kit::RegisterClass("Scripted.LogOn", CLASS_LogOn, [this] { return platform_; });
    // The scripted log-on logs the process on at the session server it names.
    platform_->on_logon = [p = platform_.get()] {
      LogOnProcessAt(static_cast<TConnectionTypeSx>(p->connection_type), p->session_computer,
                     p->port, p->internet_timeout, p->installation,
                     std::atoi(p->company_number.c_str()));
    };
    TCommandLine::SetParams({"WzCorreccionLiquidacion", "", "", "oneil", "1"});
  }

  void TearDown() override {
    kit::UnregisterClass(CLASS_LogOn);
    kit::UnregisterClass(kSirtoSessionProgID);
    kit::ui::ResetTerminated();
    LogFolderTest::TearDown();
  }

  // "Archivo_Texto_Nivel" of Log.Ini; the logger reads it again on its next line.
  void SetLogLevel(int level) {
    WriteBytes(IniPath(), "[LogFileHelp]\r\n[GLOBAL]\r\nArchivo_Texto_Nivel=" +
                              std::to_string(level) + "\r\n");
    SetLogParam("Initialized", "");
  }

  std::unique_ptr<TfrmWzCorreccionLiquidacion> NewForm() {
    return std::make_unique<TfrmWzCorreccionLiquidacion>();
  }

  // Picks the run and the concepts by their keys, as the user would in the drop-downs.
  static void Choose(kit::ui::TDBLookupComboBox& lookup, int key) {
    if (!ChooseKey(lookup, key)) ADD_FAILURE() << "no key " << key << " in " << lookup.Name();
  }
  static void ChooseAll(TfrmWzCorreccionLiquidacion& f, int run, int c1, int c2, int ret, int dev) {
    Choose(*f.dblkpDatoFijo, run);
    Choose(*f.dblkpConcepto1, c1);
    Choose(*f.dblkpConcepto2, c2);
    Choose(*f.dblkpConceptoRetGanancias, ret);
    Choose(*f.dblkpConceptoDevGanancias, dev);
  }

  std::vector<std::vector<std::string>> Query(const std::string& sql) const {
    return QueryFile(db_path_, sql);
  }
  int Count(const std::string& sql) const { return std::stoi(Query(sql).at(0).at(0)); }
  int CorrectionLines() const {
    return Count("select count(*) from LIQUIDACION_DETALLE where ORIGEN = 'RES3413'");
  }
  int AuditRows() const {
    return Count(
        "select count(*) from AUDITORIA_INTERNA_PROCESO where NOMBRE_PROCESO = "
        "'CorreccionLiquidacion'");
  }
  std::string LogText() { return ReadBytes(TManagedLogFile::LogFilePath()); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& r : dialogs_.Requests()) texts.push_back(r.Text);
    return texts;
  }

  kit::test::TempDir folder_;
  std::string db_path_;
  std::string reports_;  // where the correction's reports go
  std::string config_path_;
  std::shared_ptr<const PlatformConfig> config_;
  std::shared_ptr<ScriptedLogOn> platform_ = std::make_shared<ScriptedLogOn>();
  kit::ui::ScriptedDialogService dialogs_;
  kit::ui::ScopedDialogService use_dialogs_{dialogs_};
};

}  // namespace qv::testing
