// One correction run of the wizard on a demo company of 10,000 employees: the previous-run query,
// the procedure inside a transaction, the audit row on its own connection, the commit.
// Baseline: the procedure's own statements, with the same arguments, the same previous-run query
// and audit insert in one transaction, through the bare SQLite API with the same foreign-key
// enforcement.
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Ratio.h"
#include "app/uAuditoriaInternaProcesos.h"
#include "app/uCapturaCambios.h"
#include "app/ufrmWzCorreccionLiquidacion.h"
#include "kit/os/Registry.h"
#include "kit/sys/SysUtils.h"
#include "kit/ui/DialogService.h"
#include "wizard_support.h"

namespace {

constexpr int kEmployees = 10000;
const int kArgs[] = {57, 101, 102, 103, 104};
const char* const kParams[] = {"@IdDatoFijo", "@IdConceptoBeneficio", "@IdConceptoCompensacion",
                               "@IdConceptoRetGanancias", "@IdConceptoDevGanancias"};

qv::TfrmWzCorreccionLiquidacion* wizard = nullptr;
const std::string capture_key = std::string(qv::kCorreccionKey) + "\\Company.1";
std::string capture_query;  // the demo's, off unless a benchmark turns it on
std::string baseline_db;

void RunWizard(benchmark::State& state) {
  qvbench::AnswerAll yes(kit::ui::mrYes);
  kit::ui::ScopedDialogService use(yes);
  for (auto _ : state) {
    try {
      wizard->ProcesarConceptos();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
}

void BM_WizardCorrection(benchmark::State& state) {
  RunWizard(state);
}
BENCHMARK(BM_WizardCorrection)->Unit(benchmark::kMillisecond);

// The same run with its changes captured (the demo's capture query, before and after the
// procedure, and the session extension on the other tables) and the report written.
void BM_WizardCorrectionCaptured(benchmark::State& state) {
  kit::os::CurrentRegistry().WriteString("HKEY_LOCAL_MACHINE", capture_key, "CaptureQuery",
                                         capture_query);
  RunWizard(state);
  kit::os::CurrentRegistry().WriteString("HKEY_LOCAL_MACHINE", capture_key, "CaptureQuery", "");
}
BENCHMARK(BM_WizardCorrectionCaptured)->Unit(benchmark::kMillisecond);

// The preview: the same correction, captured, rolled back.
void BM_WizardPreview(benchmark::State& state) {
  const qv::TConfiguracionCaptura config = [] {
    kit::os::CurrentRegistry().WriteString("HKEY_LOCAL_MACHINE", capture_key, "CaptureQuery",
                                           capture_query);
    qv::TConfiguracionCaptura c = qv::LeerConfiguracionCaptura(1);
    kit::os::CurrentRegistry().WriteString("HKEY_LOCAL_MACHINE", capture_key, "CaptureQuery", "");
    return c;
  }();
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(
          qv::SimularCorreccion(wizard->DBConn, config, 57,
                                "exec CorreccionConceptosSegunGanancias 57, 101, 102, 103, 104"));
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
}
BENCHMARK(BM_WizardPreview)->Unit(benchmark::kMillisecond);

void RaiseError(sqlite3_context* context, int, sqlite3_value** values) {
  sqlite3_result_error(context, reinterpret_cast<const char*>(sqlite3_value_text(values[0])), -1);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool Run(sqlite3* db, const std::string& sql) {
  const char* tail = sql.c_str();
  while (*tail) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, tail, -1, &st, &tail) != SQLITE_OK) return false;
    if (!st) continue;
    for (int i = 0; i < 5; ++i) {
      const int index = sqlite3_bind_parameter_index(st, kParams[i]);
      if (index > 0) sqlite3_bind_int(st, index, kArgs[i]);
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return false;
  }
  return true;
}

void BM_BareSqlite(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(baseline_db.c_str(), &db);
  // The same integrity rules as the wizard's connection: the schema declares its references and
  // the embedded provider enforces them.
  sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  sqlite3_create_function(db, "RAISERROR", 1, SQLITE_UTF8, nullptr, RaiseError, nullptr, nullptr);
  std::string body;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "select CUERPO from PROCEDIMIENTO_ALMACENADO where NOMBRE = "
                     "'CorreccionConceptosSegunGanancias'",
                     -1, &st, nullptr);
  if (sqlite3_step(st) == SQLITE_ROW)
    body = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  body = ReplaceAll(body, "INSERT LIQUIDACION_DETALLE", "INSERT INTO LIQUIDACION_DETALLE");
  const std::string audit =
      "INSERT INTO AUDITORIA_INTERNA_PROCESO (NOMBRE_PROCESO, FECHA_PROCESO, TERMINAL, USUARIO, "
      "DETALLE_PROCESO) VALUES ('CorreccionLiquidacion', strftime('%Y%m%d %H:%M:%f', 'now', "
      "'localtime'), " +
      kit::QuotedStr(qv::GetTerminalName()) +
      ", 'MENU', 'exec CorreccionConceptosSegunGanancias 57, 101, 102, 103, 104')";
  for (auto _ : state) {
    const bool ok = Run(db,
                        "select * from AUDITORIA_INTERNA_PROCESO where NOMBRE_PROCESO = "
                        "'CorreccionLiquidacion'") &&
                    Run(db, "BEGIN") && Run(db, body) && Run(db, audit) && Run(db, "COMMIT");
    if (!ok) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
  }
  sqlite3_close(db);
}
BENCHMARK(BM_BareSqlite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qvbench::DemoPlatform demo(kEmployees);
  // The baseline works on its own copy, so neither run sees the other's rows or locks.
  baseline_db = demo.Folder() + "/baseline.db";
  std::filesystem::copy_file(demo.DbPath(), baseline_db);
  // The plain run as before; the captured one's reports stay in the benchmark's folder.
  kit::os::Registry& registry = kit::os::CurrentRegistry();
  capture_query =
      registry.ReadString("HKEY_LOCAL_MACHINE", capture_key, "CaptureQuery").value_or("");
  registry.WriteString("HKEY_LOCAL_MACHINE", capture_key, "CaptureQuery", "");
  registry.WriteString("HKEY_LOCAL_MACHINE", qv::kCorreccionKey, "ReportFolder",
                       demo.Folder() + "/informes");
  auto form = std::make_unique<qv::TfrmWzCorreccionLiquidacion>();
  wizard = form.get();
  form->MemDataParametro.Edit();
  const char* fields[] = {"ID_DATO_FIJO", "ID_CONCEPTO_1_BENEFICIO", "ID_CONCEPTO_2_COMPENSACION",
                          "ID_CONCEPTO_RET_GCIAS", "ID_CONCEPTO_DEV_GCIAS"};
  for (int i = 0; i < 5; ++i) form->MemDataParametro.FieldByName(fields[i]).SetAsInteger(kArgs[i]);
  form->MemDataParametro.Post();
  // The first correction adds every line, the ones after it replace them: one run before the
  // benchmarks, so each of them measures a repeat run whichever comes first.
  {
    qvbench::AnswerAll yes(kit::ui::mrYes);
    kit::ui::ScopedDialogService use(yes);
    form->ProcesarConceptos();
  }
  qvbench::RatioReporter reporter;
  qvbench::RunBenchmarks(argc, argv, reporter);
  qvbench::PrintRatio(reporter, "BM_WizardCorrection", "BM_BareSqlite", 1.2);
  // What the capture adds to the run.
  qvbench::PrintRatio(reporter, "BM_WizardCorrectionCaptured", "BM_WizardCorrection", 1.2);
  return 0;
}
