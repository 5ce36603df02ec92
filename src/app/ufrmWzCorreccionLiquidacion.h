// The correction wizard: one dialog window in which the user picks a December 2012 payroll run
// and four concepts, and runs the correction procedure on them in one transaction with an audit
// row. Creating the form logs on to the platform and opens the company database; showing it puts
// the company's name in the caption.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/uADODataSet.h"
#include "app/uCapturaCambios.h"
#include "connection/UControlesMix.h"
#include "kit/ado/Command.h"
#include "kit/ado/Connection.h"
#include "kit/ui/DB.h"
#include "kit/ui/ExtCtrls.h"
#include "kit/ui/Forms.h"
#include "kit/ui/LookupComboBox.h"
#include "kit/ui/MemData.h"
#include "kit/ui/StdCtrls.h"

namespace qv {

class TLogueo;

// How the wizard ends, for whatever started it: 0 done or cancelled by the user, else why not.
enum TWizardExitStatus {
  esDone = 0,
  esLogOnRefused = 3,   // the platform refused the log-on (also when it asked for no message)
  esConfiguration = 4,  // the platform's log-on object could not be created here
  esStartUpFailed = 5,  // the session server, the company database or its lists failed
  esUpdating = 6,       // handed over to the platform's update administrator (log-on status 10)
};

// The process name of the audit rows of this wizard.
inline constexpr const char* kNombreProceso = "CorreccionLiquidacion";

class TfrmWzCorreccionLiquidacion : public kit::ui::TForm {
 public:
  // Runs FormCreate unless `create` is false (tests that set the form up themselves).
  explicit TfrmWzCorreccionLiquidacion(bool create = true);
  ~TfrmWzCorreccionLiquidacion() override;

  const char* ClassName() const override { return "TfrmWzCorreccionLiquidacion"; }

  // Data components.
  kit::ado::Connection DBConn;
  TADOQuery qConceptos{"qConceptos", &DBConn};
  kit::ui::TDataSource dsConceptos{&qConceptos};
  TADOQuery qDatoFijo{"qDatoFijo", &DBConn};
  kit::ui::TDataSource dsDatoFijo{&qDatoFijo};
  kit::ui::TdxMemData MemDataParametro{"MemDataParametro"};
  kit::ui::TDataSource dsParametro{&MemDataParametro};
  kit::ado::Command ADOCommandProceso{&DBConn};
  kit::ado::Command ADOCommandValidacion{&DBConn};
  TComponentConnectionSX ccnSirtoSession;

  // Controls, owned by the form.
  kit::ui::TPanel* Panel1;
  kit::ui::TLabel* Label1;
  kit::ui::TLabel* Label2;
  kit::ui::TLabel* Label3;
  kit::ui::TLabel* Label4;
  kit::ui::TLabel* Label5;
  kit::ui::TLabel* Label6;
  kit::ui::TDBLookupComboBox* dblkpDatoFijo;
  kit::ui::TDBLookupComboBox* dblkpConcepto1;
  kit::ui::TDBLookupComboBox* dblkpConcepto2;
  kit::ui::TDBLookupComboBox* dblkpConceptoRetGanancias;
  kit::ui::TDBLookupComboBox* dblkpConceptoDevGanancias;
  kit::ui::TButton* Button1;
  kit::ui::TButton* Button2;
  // Shown when the workstation's settings give the company a capture query.
  kit::ui::TButton* btnVistaPrevia;

  // Session start-up.
  void FormCreate();
  void FormShow();
  // False when the log-on failed and the program ends.
  bool Loguear();
  void ConectarBase();
  std::string GetCompanyConnectionString(int NroEmpresa);
  void InitSirtoSession();

  // The correction run.
  void Button1Click();
  void Button2Click();
  void ValidarParametros();
  void ValidarEjecucionPrevia();
  void ProcesarConceptos();
  // "Vista previa": the correction in a transaction that is always rolled back, and a window
  // with what it would change. No audit row; nothing is saved.
  void btnVistaPreviaClick();
  void VistaPrevia();
  // The previous-run query.
  static std::string SentenciaEjecucionPrevia();
  // SQL Server's lock on the process, held until the transaction ends, waited for at most
  // `segundos`.
  static std::string SentenciaBloqueoProceso(int segundos);

  TLogueo* Logueo() const { return FLogueo.get(); }
  int NroEmpresa() const { return FNroEmpresa; }

 private:
  void CreateComponents();
  void CreateControls();
  void DeclareFields();
  kit::ui::TButton* NewButton(int left, const std::string& name, const std::string& caption,
                              std::function<void()> click);
  kit::ui::TLabel* NewLabel(int left, int top, const std::string& caption);
  kit::ui::TDBLookupComboBox* NewLookup(int top, const std::string& field, bool dato_fijo);
  // Closes the form and ends the message loop.
  void EndProgram();
  // The repeat warning: any answer but Yes ends the program and stops the run.
  void ConfirmarRepeticion();
  // Runs the correction in one transaction, unless the audit table, locked before anything
  // else, shows a run the user has not been told of: then rolls back and gives false.
  bool EjecutarEnTransaccion(const std::string& texto);
  // The rows as they are before the procedure (null without a capture query, or when it
  // failed), and their changes after it.
  std::unique_ptr<TCapturaCambios> IniciarCaptura();
  std::optional<TCambios> TerminarCaptura(std::unique_ptr<TCapturaCambios>& captura);
  // The procedure's call for the chosen run and concepts.
  std::string ComandoCorreccion() const;
  // The chosen value of lookup `index` (0 the run, 1 to 4 the concepts) with what it shows.
  std::string Eleccion(int index) const;
  // The report of a committed run: its files' paths (or that nothing changed) in the log; a
  // failure is logged and changes nothing of the run.
  void Reportar(const TCambios& cambios, const std::string& terminal, const std::string& usuario,
                const std::string& texto);

  std::unique_ptr<TLogueo> FLogueo;
  int FNroEmpresa = 0;
  // The previous runs as the user last saw them (none, or those the repeat warning was about),
  // one text per audit row.
  std::multiset<std::string> FEjecucionesVistas;
};

}  // namespace qv
