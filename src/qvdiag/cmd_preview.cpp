// qvdiag preview --user USER COMPANY RUN C1 C2 C3 C4 [--csv]: logs on as the wizard does, runs
// the correction of run RUN with the four concepts inside a transaction that is always rolled
// back, and prints what it would change: one line per changed row and the totals per concept,
// or with --csv the report's CSV. Status 0 when the preview ran, 1 when the correction (or the
// log-on) failed, with its message.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "app/uCapturaCambios.h"
#include "app/uConexionEmpresa.h"
#include "app/uReporteCorreccion.h"
#include "kit/ado/Connection.h"
#include "kit/com/ClassRegistry.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "logon/ULogueo.h"
#include "platform/PlatformConfig.h"
#include "platform/SessionServer.h"
#include "qvdiag/Commands.h"
#include "qvdiag/LogonPassword.h"

namespace {

struct Args {
  std::string user, company;
  int run = 0;
  int concepts[4] = {};
  bool csv = false;
  qvdiag::LogonOptions logon;
};

void PrintText(const qv::TCambios& cambios) {
  const qv::TTablaTexto rows = qv::TablaCambios(cambios);
  for (const auto& row : rows.Filas) {
    std::string line = row[0];
    for (size_t i = 1; i < row.size(); ++i) {
      if (row[i].empty()) continue;
      line += " " + rows.Encabezados[i] + "=" + row[i];
    }
    std::printf("%s\n", line.c_str());
  }
  const qv::TTablaTexto totals = qv::TablaTotales(cambios);
  for (const auto& row : totals.Filas)
    std::printf("total %s: %s -> %s\n", row[0].c_str(), row[1].c_str(), row[2].c_str());
  std::printf("%s\n", qv::ResumenCambios(cambios, qv::kSinCambiosVistaPrevia).c_str());
  for (const std::string& line : qv::LineasOtrasTablas(cambios)) std::printf("%s\n", line.c_str());
}

int RunPreview(const Args& args) {
  bool logged_on = false;
  const std::unique_ptr<qv::TLogueo> logueo =
      qvdiag::LogOnAsTheWizard(args.logon, args.user, args.company, logged_on);
  if (!logged_on) {
    const int status = logueo->LogOnStatus();
    const std::string text = qv::TAbstractLogueo::StatusText(status);
    std::fprintf(stderr, "qvdiag preview: log-on refused (status %d): %s\n", status,
                 logueo->LastError().empty() ? text.c_str() : logueo->LastError().c_str());
    return 1;
  }
  try {
    qv::ILogOn& session = *logueo->LogOnObject();
    const int company = kit::StrToInt(session.Company()->CompanyNumber());
    const qv::TConfiguracionCaptura config = qv::LeerConfiguracionCaptura(company);
    if (!config.Configurada())
      throw kit::Exception("La vista previa no está configurada para esta empresa.");
    // Local activation finds the platform's session server in this process, as the wizard's
    // installation registers it.
    if (session.SessionConnectionType() == qv::ctDCOM &&
        !kit::IsClassRegistered(qv::kSirtoSessionProgID)) {
      auto platform = std::make_shared<const qv::PlatformConfig>(qv::PlatformConfig::LoadCurrent());
      qv::RegisterSirtoSession(platform, qv::LoadServerKey(platform->SessionServer().KeyFile));
    }
    qv::TComponentConnectionSX server;
    server.SetServerName(qv::kSirtoSessionProgID);
    server.SetServerGUID(qv::kSirtoSessionClassID);
    qv::ConectarSesion(server, session);
    kit::ado::Connection db(qv::PedirConnectionString(server, session, company));
    server.SetConnected(false);
    db.Open();
    const std::string command =
        kit::Format("exec CorreccionConceptosSegunGanancias %d, %d, %d, %d, %d", args.run,
                    args.concepts[0], args.concepts[1], args.concepts[2], args.concepts[3]);
    const qv::TCambios cambios = qv::SimularCorreccion(db, config, args.run, command);
    if (args.csv)
      std::fputs(qv::ReporteCsv(cambios).c_str(), stdout);
    else
      PrintText(cambios);
    return 0;
  } catch (const kit::Exception& e) {
    std::fprintf(stderr, "qvdiag preview: %s\n", e.Message().c_str());
    return 1;
  }
}

qvdiag::Runner Define(CLI::App& command) {
  auto args = std::make_shared<Args>();
  command.add_option("--user", args->user, "the platform user")->required();
  command.add_option("COMPANY", args->company, "the company number")->required();
  command.add_option("RUN", args->run, "the payroll run (ID_DATO_FIJO)")->required();
  const char* const names[] = {"C1", "C2", "C3", "C4"};
  const char* const helps[] = {"the benefit concept", "the compensation concept",
                               "the income-tax withholding concept",
                               "the income-tax refund concept"};
  for (int i = 0; i < 4; ++i) command.add_option(names[i], args->concepts[i], helps[i])->required();
  command.add_flag("--csv", args->csv, "print the changes as CSV");
  qvdiag::AddLogonOptions(command, args->logon);
  command.footer(qvdiag::kPasswordHelp);
  return [args] { return RunPreview(*args); };
}

const qvdiag::Registrar registrar({"preview",
                                   "show what the correction would change, saving nothing",
                                   Define});

}  // namespace
