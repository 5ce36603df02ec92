// Two corrections started together on one company, each in a process of its own
// (qv-correction-probe), on one database file. The test holds the file's write lock until both
// have passed the previous-run check and found nothing, so every trial is the race itself: both
// were told of no earlier run, and only the check inside the transaction stands between them
// and a second run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/AppTestSupport.h"

namespace qv {
namespace {

const char kConfirma[] =
    "Se procesarán los conceptos en la empresa Metalúrgica del Plata S.A..\\r\\n¿Confirma?";
const char kYaEjecutado[] =
    "Este proceso ya fue ejecutado anteriormente en esta empresa. \\r\\n¿Desea volver a "
    "ejecutarlo?";
const char kExito[] = "El proceso terminó exitosamente.";
const char kPassedTheCheck[] = "TfrmWzCorreccionLiquidacion.ProcesarConceptos CommandText: ";

struct Child {
  std::string user;
  std::string folder;  // its log goes below
  testing::ProgramResult result;
  bool Saw(const std::string& line) const {
    return result.out.find(line + "\n") != std::string::npos;
  }
};

// Everything the process has logged so far.
std::string LogsOf(const Child& child) {
  std::string text;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(child.folder + "/appdata/Quvix/Logs", ec))
    text += testing::ReadText(entry.path().string());
  return text;
}

class TwoCorrections : public testing::WizardTest {
 protected:
  // One trial: both processes start, and the lock goes once both have passed the first check.
  // False when one of them did not get there in time.
  bool RunTogether(std::vector<Child>& children, const char* repeat) {
    sqlite3* holder = nullptr;
    EXPECT_EQ(sqlite3_open(db_path_.c_str(), &holder), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<std::thread> threads;
    for (Child& child : children) {
      threads.emplace_back([this, &child, repeat] {
        // The demo's registry for the client's half of the connection string's key.
        std::vector<std::string> env = testing::LoggingInto(
            child.folder, 39, testing::DemoRegistryReportingInto(child.folder));
        env.push_back("QT_QPA_PLATFORM=offscreen");
        child.result =
            testing::RunProgram({QV_CORRECTION_PROBE, config_path_, child.user, repeat}, env);
      });
    }
    bool passed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!passed && std::chrono::steady_clock::now() < deadline) {
      passed = true;
      for (const Child& child : children)
        passed = passed && LogsOf(child).find(kPassedTheCheck) != std::string::npos;
      if (!passed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    for (std::thread& t : threads) t.join();
    return passed;
  }

  std::map<std::string, int> AuditRowsByUser() const {
    std::map<std::string, int> rows;
    for (const auto& row :
         Query("select USUARIO, count(*) from AUDITORIA_INTERNA_PROCESO where NOMBRE_PROCESO = "
               "'CorreccionLiquidacion' group by USUARIO"))
      rows[row.at(0)] = std::stoi(row.at(1));
    return rows;
  }
};

// Exactly one runs unless the second user confirms the repeat warning, and no confirmation
// ever leaves two audit rows.
TEST_F(TwoCorrections, StartedTogetherRunOnceUnlessTheSecondUserConfirmsTheRepeat) {
  constexpr int kTrials = 30;
  const auto start = std::chrono::steady_clock::now();
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    testing::ExecFile(db_path_,
                      "DELETE FROM AUDITORIA_INTERNA_PROCESO WHERE NOMBRE_PROCESO = "
                      "'CorreccionLiquidacion'; DELETE FROM LIQUIDACION_DETALLE WHERE ORIGEN = "
                      "'RES3413';");
    const bool again = trial % 2 == 1;  // the answer to the repeat warning
    const std::string trial_folder = folder_.path() + "/trial" + std::to_string(trial);
    std::vector<Child> children = {{"usuario1", trial_folder + "/1", {}},
                                   {"usuario2", trial_folder + "/2", {}}};
    ASSERT_TRUE(RunTogether(children, again ? "si" : "no"))
        << children[0].result.out << children[0].result.err << children[1].result.out
        << children[1].result.err;

    int ran = 0, warned = 0, ran_unwarned = 0;
    for (const Child& child : children) {
      EXPECT_EQ(child.result.status, 0) << child.result.out << child.result.err;
      EXPECT_TRUE(child.result.out.starts_with(std::string(kConfirma) + "\n")) << child.result.out;
      ran += child.Saw(kExito);
      warned += child.Saw(kYaEjecutado);
      ran_unwarned += child.Saw(kExito) && !child.Saw(kYaEjecutado);
      // One confirmation, one run at most: a user's rows are the runs the user saw succeed.
      EXPECT_EQ(AuditRowsByUser()[child.user], child.Saw(kExito) ? 1 : 0) << child.result.out;
    }
    EXPECT_EQ(ran_unwarned, 1);
    EXPECT_EQ(warned, 1);
    EXPECT_EQ(ran, again ? 2 : 1);
    EXPECT_EQ(AuditRows(), ran);
    EXPECT_GT(CorrectionLines(), 0);
    if (HasFailure()) break;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::cout << kTrials << " trials in " << elapsed.count() << " ms\n";
}

}  // namespace
}  // namespace qv
