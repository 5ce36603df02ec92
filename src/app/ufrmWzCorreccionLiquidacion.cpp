#include "app/ufrmWzCorreccionLiquidacion.h"

#include <algorithm>
#include <vector>

#include "app/uAuditoriaInternaProcesos.h"
#include "app/uConexionEmpresa.h"
#include "app/uReporteCorreccion.h"
#include "app/ufrmVistaPrevia.h"
#include "connection/uDecodeConnStr.h"
#include "kit/ado/ConnectionString.h"
#include "kit/com/Dispatch.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/FileUtils.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "kit/ui/MessageBoxes.h"
#include "kit/ui/MessageLoop.h"
#include "log/uManagedLogFile.h"
#include "logon/ULogueo.h"

namespace qv {

namespace {

using kit::ui::TDBLookupComboBox;
using kit::ui::TLabel;

const char kCaption[] = "Corrección de liquidaciones - Res. 3413/2012";
const char kGetCompanyConnectionString[] = "TfrmWzCorreccionLiquidacion.GetCompanyConnectionString";
const char kInitSirtoSession[] = "TfrmWzCorreccionLiquidacion.InitSirtoSession";
const char kFormCreate[] = "TfrmWzCorreccionLiquidacion.FormCreate";
const char kCaptura[] = "TfrmWzCorreccionLiquidacion.ProcesarConceptos - captura de cambios: ";

const char kSqlDatoFijo[] =
    "select DATO_FIJO.*, TIPO_LIQUIDACION.DESC_TIPO_LIQUIDACION from DATO_FIJO \r\n"
    "join TIPO_LIQUIDACION on DATO_FIJO.TIPO_LIQUIDACION = TIPO_LIQUIDACION.TIPO_LIQUIDACION\r\n"
    "where dato_fijo.PER_LIQUIDACION = '20121201'\r\n"
    "order by per_liquidacion desc";
const char kSqlConceptos[] = "select * from concepto order by nro_concepto";

// The parameter fields in the order they are checked and passed to the procedure.
const char* const kParametros[] = {"ID_DATO_FIJO", "ID_CONCEPTO_1_BENEFICIO",
                                   "ID_CONCEPTO_2_COMPENSACION", "ID_CONCEPTO_RET_GCIAS",
                                   "ID_CONCEPTO_DEV_GCIAS"};

struct FieldSpec {
  const char* Name;
  kit::ui::TFieldType Type;
  int Size;
  const char* Label;
  int Width;
};

const FieldSpec kCamposDatoFijo[] = {
    {"ID_DATO_FIJO", kit::ui::ftInteger, 0, nullptr, 0},
    {"TIPO_LIQUIDACION", kit::ui::ftSmallint, 0, nullptr, 0},
    {"PER_LIQUIDACION", kit::ui::ftDateTime, 0, "Período", 25},
    {"FECHA_LIQUIDACION", kit::ui::ftDateTime, 0, nullptr, 0},
    {"DESFE_LIQUIDACION", kit::ui::ftDateTime, 0, nullptr, 0},
    {"HASFE_LIQUIDACION", kit::ui::ftDateTime, 0, nullptr, 0},
    {"FECHA_PAGO", kit::ui::ftDateTime, 0, nullptr, 0},
    {"DESC_PAGO", kit::ui::ftString, 40, "Descripción", 60},
    {"FECHA_ULTIMO_DEPOSITO", kit::ui::ftDateTime, 0, nullptr, 0},
    {"PER_ULTIMO_DEPOSITO", kit::ui::ftDateTime, 0, "Período", 0},
    {"ID_BANCO", kit::ui::ftInteger, 0, nullptr, 0},
    {"ESTADO_DATO_FIJO", kit::ui::ftString, 20, nullptr, 0},
    {"AFECTA_SIJP", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"HABILITA_PAGO", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"PER_GANANCIAS", kit::ui::ftString, 30, nullptr, 0},
    {"ID_MODELO_ASIENTO_SU", kit::ui::ftInteger, 0, nullptr, 0},
    {"FECHA_CONTABLE", kit::ui::ftDateTime, 0, nullptr, 0},
    {"OBSERVACIONES", kit::ui::ftString, 1000, nullptr, 0},
    {"TIPO_PAGO_PREVIRED", kit::ui::ftString, 2, nullptr, 0},
    {"FILLER", kit::ui::ftString, 1000, nullptr, 0},
    {"DESC_TIPO_LIQUIDACION", kit::ui::ftString, 40, "Tipo", 0},
};

const FieldSpec kCamposConcepto[] = {
    {"ID_CONCEPTO", kit::ui::ftInteger, 0, nullptr, 0},
    {"ID_FORMULA", kit::ui::ftInteger, 0, nullptr, 0},
    {"ID_CONCEPTO_INE", kit::ui::ftInteger, 0, nullptr, 0},
    {"TIPO_CONCEPTO", kit::ui::ftSmallint, 0, nullptr, 0},
    {"NRO_CONCEPTO", kit::ui::ftInteger, 0, "Nro. concepto", 0},
    {"DESC_CONCEPTO", kit::ui::ftString, 40, "Descripción", 0},
    {"IMP_CONCEPTO", kit::ui::ftBCD, 19, nullptr, 0},
    {"PORC_CONCEPTO", kit::ui::ftBCD, 19, nullptr, 0},
    {"APLICABLE_A_TODOS", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AFECTA_PAGO", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AFECTA_SIJP", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AFECTA_SIJP_DTO788", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AFECTA_RI", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AFECTA_RI1", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AFECTA_RI2", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AFECTA_RI3", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AFECTA_RI4", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AFECTA_RI5", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AFECTA_RI6", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AFECTA_RI7", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AFECTA_GANANCIAS", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AFECTA_MEJOR_SUELDO", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AFECTA_HABITUAL_SUELDO", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AJUSTE", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"AFECTA_RI8", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"ANTICIPO_HABER", kit::ui::ftFixedChar, 1, nullptr, 0},
    {"CLASIFICACION_SIJP", kit::ui::ftFixedChar, 2, nullptr, 0},
    {"TIPO_SIJP", kit::ui::ftFixedChar, 2, nullptr, 0},
    {"TIPO_GANANCIAS", kit::ui::ftString, 15, nullptr, 0},
    {"OBSERVACIONES", kit::ui::ftString, 1000, nullptr, 0},
    {"FILLER", kit::ui::ftString, 1000, nullptr, 0},
};

template <size_t N>
void Declare(kit::ui::TDataSet& data_set, const FieldSpec (&specs)[N]) {
  for (const FieldSpec& spec : specs) {
    kit::ui::TField& field = data_set.AddField(spec.Name, spec.Type, spec.Size);
    if (spec.Label) field.SetDisplayLabel(spec.Label);
    if (spec.Width) field.SetDisplayWidth(spec.Width);
  }
}

kit::ui::TFont Tahoma(int pixel_height) {
  kit::ui::TFont font;
  font.Name = "Tahoma";
  font.PixelHeight = pixel_height;
  return font;
}

// One text per audit row, so a later query tells a run committed meanwhile from those seen.
std::multiset<std::string> Ejecuciones(const kit::ado::RecordsetPtr& rows) {
  std::multiset<std::string> runs;
  if (!rows) return runs;
  for (rows->MoveFirst(); !rows->Eof(); rows->MoveNext()) {
    std::string run;
    for (int i = 0; i < rows->FieldCount(); ++i) run += rows->Fields(i).AsString() + '\x1f';
    runs.insert(std::move(run));
  }
  return runs;
}

// The controller lives until the process ends: the wizard never logs off.
void KeepForLifeOfProcess(std::unique_ptr<TLogueo> logueo) {
  static auto* kept = new std::vector<std::unique_ptr<TLogueo>>();
  if (logueo) kept->push_back(std::move(logueo));
}

}  // namespace

TfrmWzCorreccionLiquidacion::TfrmWzCorreccionLiquidacion(bool create) {
  SetName("frmWzCorreccionLiquidacion");
  CreateComponents();
  // Built as the form file is read: labels size themselves once, when all is in place.
  BeginLoading();
  CreateControls();
  EndLoading();
  if (create) {
    // A start-up error is logged and shown, and the window still opens with what was loaded;
    // the program then ends with esStartUpFailed.
    try {
      FormCreate();
    } catch (const std::exception& e) {
      TManagedLogFile::LogException(ltError, kFormCreate, e);
      kit::ui::SetExitCode(esStartUpFailed);
      kit::ui::HandleException(e);
    }
  }
}

TfrmWzCorreccionLiquidacion::~TfrmWzCorreccionLiquidacion() {
  KeepForLifeOfProcess(std::move(FLogueo));
}

void TfrmWzCorreccionLiquidacion::CreateComponents() {
  DBConn.SetConnectionString("Provider=SQLOLEDB.1;Persist Security Info=False");
  qConceptos.SetCursorType(kit::ado::adOpenStatic);
  qConceptos.SetSQL(kSqlConceptos);
  qDatoFijo.SetCursorType(kit::ado::adOpenStatic);
  qDatoFijo.SetSQL(kSqlDatoFijo);
  DeclareFields();
  ccnSirtoSession.SetConnectionType(ctDCOM);
  ccnSirtoSession.SetInternetTimeOut(0);
  ccnSirtoSession.SetPort(0);
  ccnSirtoSession.SetServerName("Sirto_ServerManager.SirtoSession");
  ccnSirtoSession.SetServerGUID("{EADB0C4A-DAA8-4D7D-99D9-DE8339F6AF5B}");
}

void TfrmWzCorreccionLiquidacion::DeclareFields() {
  Declare(qDatoFijo, kCamposDatoFijo);
  Declare(qConceptos, kCamposConcepto);
  for (const char* name : kParametros) MemDataParametro.AddField(name, kit::ui::ftInteger);
}

void TfrmWzCorreccionLiquidacion::CreateControls() {
  SetCaption(kCaption);
  SetBorderStyle(kit::ui::bsDialog);
  SetPosition(kit::ui::poScreenCenter);
  SetFont(Tahoma(11));
  SetClientWidth(724);
  SetClientHeight(406);
  OnShow = kit::ui::Guarded([this] { FormShow(); });

  Panel1 = new kit::ui::TPanel(this);  // owned by the form
  Panel1->SetName("Panel1");
  Panel1->SetColor(kit::ui::clWindow);
  Panel1->SetAlign(kit::ui::alClient);

  Label1 = NewLabel(48, 16,
                    "Corrección de conceptos de liquidación, relacionados con la resolución "
                    "3413/2012.");
  Label1->SetName("Label1");
  Label1->SetAutoSize(false);
  Label1->SetWordWrap(true);
  Label1->SetFont(Tahoma(21));
  Label1->SetBounds(48, 16, 593, 65);
  Label2 = NewLabel(86, 129, "Dato fijo:");
  Label3 = NewLabel(86, 165, "Concepto 1 a modificar (Beneficio):");
  Label4 = NewLabel(86, 202, "Concepto 2 a modificar (Compensación):");
  Label5 = NewLabel(86, 239, "Concepto de Retención de Ganancias:");
  Label6 = NewLabel(86, 276, "Concepto de Devolución de Ganancias:");
  TLabel* labels[] = {Label2, Label3, Label4, Label5, Label6};
  for (int i = 0; i < 5; ++i) {
    labels[i]->SetName("Label" + std::to_string(i + 2));
    labels[i]->SetFont(Tahoma(13));
  }

  dblkpDatoFijo = NewLookup(128, "ID_DATO_FIJO", true);
  dblkpDatoFijo->SetName("dblkpDatoFijo");
  dblkpConcepto1 = NewLookup(164, "ID_CONCEPTO_1_BENEFICIO", false);
  dblkpConcepto1->SetName("dblkpConcepto1");
  dblkpConcepto2 = NewLookup(201, "ID_CONCEPTO_2_COMPENSACION", false);
  dblkpConcepto2->SetName("dblkpConcepto2");
  dblkpConceptoRetGanancias = NewLookup(238, "ID_CONCEPTO_RET_GCIAS", false);
  dblkpConceptoRetGanancias->SetName("dblkpConceptoRetGanancias");
  dblkpConceptoDevGanancias = NewLookup(275, "ID_CONCEPTO_DEV_GCIAS", false);
  dblkpConceptoDevGanancias->SetName("dblkpConceptoDevGanancias");

  Button1 = NewButton(424, "Button1", "Cancelar", [this] { Button1Click(); });
  Button2 = NewButton(529, "Button2", "&Aceptar", [this] { Button2Click(); });
  // Beside the two, which keep their places.
  btnVistaPrevia =
      NewButton(319, "btnVistaPrevia", "Vista previa", [this] { btnVistaPreviaClick(); });
  btnVistaPrevia->setVisible(false);
}

// A button of the form's bottom row.
kit::ui::TButton* TfrmWzCorreccionLiquidacion::NewButton(int left, const std::string& name,
                                                         const std::string& caption,
                                                         std::function<void()> click) {
  auto* button = new kit::ui::TButton(Panel1);  // owned by the panel
  button->SetName(name);
  button->SetCaption(caption);
  button->SetBounds(left, 355, 91, 25);
  button->SetAnchors(kit::ui::akRight | kit::ui::akBottom);
  button->OnClick = kit::ui::Guarded(std::move(click));
  return button;
}

TLabel* TfrmWzCorreccionLiquidacion::NewLabel(int left, int top, const std::string& caption) {
  auto* label = new TLabel(Panel1);  // owned by the panel
  label->SetCaption(caption);
  label->SetLeft(left);
  label->SetTop(top);
  return label;
}

TDBLookupComboBox* TfrmWzCorreccionLiquidacion::NewLookup(int top, const std::string& field,
                                                          bool dato_fijo) {
  auto* lookup = new TDBLookupComboBox(Panel1);  // owned by the panel
  lookup->SetBounds(331, top, 289, lookup->Height());
  lookup->SetDataSource(&dsParametro);
  lookup->SetDataField(field);
  lookup->SetImmediatePost(true);
  if (dato_fijo) {
    lookup->SetListSource(&dsDatoFijo);
    lookup->SetKeyFieldNames("ID_DATO_FIJO");
    lookup->SetListColumns({"DESC_PAGO", "DESC_TIPO_LIQUIDACION", "PER_LIQUIDACION"});
  } else {
    lookup->SetListSource(&dsConceptos);
    lookup->SetKeyFieldNames("ID_CONCEPTO");
    lookup->SetListColumns({"NRO_CONCEPTO", "DESC_CONCEPTO"});
  }
  return lookup;
}

// --- Session start-up -------------------------------------------------------------------------

void TfrmWzCorreccionLiquidacion::FormCreate() {
  if (!Loguear()) return;
  ConectarBase();
}

bool TfrmWzCorreccionLiquidacion::Loguear() {
  kit::ui::TApplication& app = kit::ui::Application();
  FLogueo = std::make_unique<TLogueo>(kit::ExecutablePath(), app.Title(), app.Handle());
  if (!FLogueo->ActivateLogon(0, 0, true)) {
    // The controller has told the user why; the window is not shown.
    kit::ui::Terminate(FLogueo->CreationFailed()      ? esConfiguration
                       : FLogueo->LogOnStatus() == 10 ? esUpdating
                                                      : esLogOnRefused);
    return false;
  }
  FNroEmpresa = kit::StrToInt(FLogueo->LogOnObject()->Company()->CompanyNumber());
  return true;
}

void TfrmWzCorreccionLiquidacion::ConectarBase() {
  DBConn.Close();
  DBConn.SetConnectionString(GetCompanyConnectionString(FNroEmpresa));
  MemDataParametro.Open();
  qConceptos.Open();
  qDatoFijo.Open();
  qDatoFijo.First();
  // Settings that cannot be read still show the button, which then says what is wrong.
  bool preview = true;
  try {
    preview = LeerConfiguracionCaptura(FNroEmpresa).Configurada();
  } catch (const kit::Exception&) {
  }
  btnVistaPrevia->setVisible(preview);
}

std::string TfrmWzCorreccionLiquidacion::GetCompanyConnectionString(int NroEmpresa) {
  TManagedLogFile::Log(ltStart, kGetCompanyConnectionString);
  InitSirtoSession();
  std::string result = PedirConnectionString(ccnSirtoSession, *FLogueo->LogOnObject(), NroEmpresa);
  ccnSirtoSession.SetConnected(false);
  TManagedLogFile::Log(ltDown, kGetCompanyConnectionString);
  return result;
}

void TfrmWzCorreccionLiquidacion::InitSirtoSession() {
  TManagedLogFile::Log(ltStart, kInitSirtoSession);
  ConectarSesion(ccnSirtoSession, *FLogueo->LogOnObject());
  TManagedLogFile::Log(ltDown, kInitSirtoSession);
}

void TfrmWzCorreccionLiquidacion::FormShow() {
  SetCaption(Caption() + " - Empresa: " + FLogueo->LogOnObject()->Company()->CompanyName());
}

// --- The correction run -----------------------------------------------------------------------

void TfrmWzCorreccionLiquidacion::Button1Click() {
  Close();
}

void TfrmWzCorreccionLiquidacion::Button2Click() {
  ValidarParametros();
  const std::string empresa = FLogueo->LogOnObject()->Company()->CompanyName();
  switch (kit::ui::MessageDlg(
      kit::Format("Se procesarán los conceptos en la empresa %s.\r\n¿Confirma?", empresa),
      kit::ui::mtWarning, {kit::ui::mbYes, kit::ui::mbNo, kit::ui::mbCancel})) {
    case kit::ui::mrYes:
      ProcesarConceptos();
      break;
    case kit::ui::mrNo:
      break;
    default:
      EndProgram();
  }
}

void TfrmWzCorreccionLiquidacion::ValidarParametros() {
  for (const char* name : kParametros) {
    if (MemDataParametro.FieldByName(name).IsNull()) {
      throw kit::Exception("Por favor, complete todos los parámetros.");
    }
  }
}

std::string TfrmWzCorreccionLiquidacion::SentenciaEjecucionPrevia() {
  return "select * from AUDITORIA_INTERNA_PROCESO where NOMBRE_PROCESO = " +
         kit::QuotedStr(kNombreProceso);
}

std::string TfrmWzCorreccionLiquidacion::SentenciaBloqueoProceso(int segundos) {
  // An application lock owned by the transaction, not a lock on the audit table: the audit row
  // goes in on a connection of its own, which a table lock held here would keep waiting.
  return "declare @resultado int; exec @resultado = sp_getapplock @Resource = " +
         kit::QuotedStr(kNombreProceso) +
         ", @LockMode = 'Exclusive', @LockOwner = 'Transaction', @LockTimeout = " +
         std::to_string(std::max(segundos, 0) * 1000) +
         "; if @resultado < 0 raiserror('El proceso se está ejecutando en otro puesto.', 16, 1)";
}

void TfrmWzCorreccionLiquidacion::ValidarEjecucionPrevia() {
  ADOCommandValidacion.SetCommandText(SentenciaEjecucionPrevia());
  FEjecucionesVistas = Ejecuciones(ADOCommandValidacion.Execute());
  if (!FEjecucionesVistas.empty()) ConfirmarRepeticion();
}

void TfrmWzCorreccionLiquidacion::ConfirmarRepeticion() {
  if (kit::ui::MessageDlg(
          "Este proceso ya fue ejecutado anteriormente en esta empresa. \r\n¿Desea volver a "
          "ejecutarlo?",
          kit::ui::mtWarning, {kit::ui::mbYes, kit::ui::mbNo}) != kit::ui::mrYes) {
    EndProgram();
    throw kit::EAbort("Operation aborted");  // silently stops the run
  }
}

void TfrmWzCorreccionLiquidacion::ProcesarConceptos() {
  ValidarParametros();
  ValidarEjecucionPrevia();
  const std::string texto = ComandoCorreccion();
  ADOCommandProceso.SetCommandText(texto);
  TManagedLogFile::LogLine("TfrmWzCorreccionLiquidacion.ProcesarConceptos CommandText: " +
                           ADOCommandProceso.CommandText());
  // Another workstation may have run the correction since the check: the user is asked again,
  // with no lock held while the question is open.
  while (!EjecutarEnTransaccion(texto)) ConfirmarRepeticion();
}

std::string TfrmWzCorreccionLiquidacion::ComandoCorreccion() const {
  int valores[5];
  for (int i = 0; i < 5; ++i) valores[i] = MemDataParametro.FieldByName(kParametros[i]).AsInteger();
  return kit::Format("exec CorreccionConceptosSegunGanancias %d, %d, %d, %d, %d", valores[0],
                     valores[1], valores[2], valores[3], valores[4]);
}

bool TfrmWzCorreccionLiquidacion::EjecutarEnTransaccion(const std::string& texto) {
  // Two corrections of one company run one after the other: the embedded database takes its
  // write lock at BEGIN, SQL Server the process's lock first thing in the transaction.
  const bool sql_server =
      kit::ado::ProviderKindOf(DBConn.ProviderName()) == kit::ado::ProviderKind::SqlServer;
  DBConn.BeginTrans();
  try {
    if (sql_server) DBConn.Execute(SentenciaBloqueoProceso(DBConn.CommandTimeout()));
    ADOCommandValidacion.SetCommandText(SentenciaEjecucionPrevia());
    std::multiset<std::string> ejecuciones = Ejecuciones(ADOCommandValidacion.Execute());
    if (!std::includes(FEjecucionesVistas.begin(), FEjecucionesVistas.end(), ejecuciones.begin(),
                       ejecuciones.end())) {
      DBConn.RollbackTrans();
      FEjecucionesVistas = std::move(ejecuciones);
      return false;
    }
    std::unique_ptr<TCapturaCambios> captura = IniciarCaptura();
    ADOCommandProceso.Execute();
    std::optional<TCambios> cambios = TerminarCaptura(captura);
    const std::string terminal = GetTerminalName();
    const std::string usuario = FLogueo->LogOnObject()->User()->UserName();
    TActualizarDatosAuditoriaInternaProcesos::InsertarDatosAuditoria(
        DBConn.ConnectionString(), kNombreProceso, terminal, usuario, texto);
    DBConn.CommitTrans();
    if (cambios) Reportar(*cambios, terminal, usuario, texto);
    kit::ui::ShowMessage("El proceso terminó exitosamente.");
    kit::ui::SetExitCode(esDone);
    EndProgram();
    return true;
  } catch (const std::exception& e) {
    const auto* error = dynamic_cast<const kit::Exception*>(&e);
    TManagedLogFile::Log(
        ltError, "Error ejecutando SQL: " + (error ? error->Message() : std::string(e.what())));
    if (DBConn.InTransaction()) DBConn.RollbackTrans();
    throw;
  }
}

// The capture only looks: a failure of its own is logged and the run goes on without a report.
std::unique_ptr<TCapturaCambios> TfrmWzCorreccionLiquidacion::IniciarCaptura() {
  try {
    TConfiguracionCaptura config = LeerConfiguracionCaptura(FNroEmpresa);
    if (!config.Configurada()) return nullptr;
    auto captura = std::make_unique<TCapturaCambios>(
        DBConn, std::move(config), MemDataParametro.FieldByName(kParametros[0]).AsInteger());
    captura->Antes();
    return captura;
  } catch (const kit::Exception& e) {
    TManagedLogFile::Log(ltError, std::string(kCaptura) + e.Message());
    return nullptr;
  }
}

std::optional<TCambios> TfrmWzCorreccionLiquidacion::TerminarCaptura(
    std::unique_ptr<TCapturaCambios>& captura) {
  if (!captura) return std::nullopt;
  try {
    TCambios cambios = captura->Despues();
    captura.reset();
    return cambios;
  } catch (const kit::Exception& e) {
    TManagedLogFile::Log(ltError, std::string(kCaptura) + e.Message());
    captura.reset();
    return std::nullopt;
  }
}

std::string TfrmWzCorreccionLiquidacion::Eleccion(int index) const {
  const TDBLookupComboBox* lookups[] = {dblkpDatoFijo, dblkpConcepto1, dblkpConcepto2,
                                        dblkpConceptoRetGanancias, dblkpConceptoDevGanancias};
  const int id = MemDataParametro.FieldByName(kParametros[index]).AsInteger();
  std::string text = std::to_string(id);
  const TDBLookupComboBox& lookup = *lookups[index];
  for (int row = 0; row < lookup.ListCount(); ++row) {
    if (lookup.ListKey(row).ToInt32() != id) continue;
    std::string shown;
    for (const std::string& cell : lookup.ListRow(row))
      shown += (shown.empty() ? "" : " - ") + cell;
    return text + " (" + shown + ")";
  }
  return text;
}

void TfrmWzCorreccionLiquidacion::Reportar(const TCambios& cambios, const std::string& terminal,
                                           const std::string& usuario, const std::string& texto) {
  try {
    const kit::os::LocalTime t = kit::os::CurrentEnv().Now();
    const std::shared_ptr<ICompany> empresa = FLogueo->LogOnObject()->Company();
    TDatosReporte datos;
    datos.Empresa = empresa->CompanyNumber() + " - " + empresa->CompanyName();
    datos.DatoFijo = Eleccion(0);
    for (int i = 1; i < 5; ++i) datos.Conceptos.push_back(Eleccion(i));
    datos.Usuario = usuario;
    datos.Terminal = terminal;
    datos.Fecha = kit::Format("%.2d/%.2d/%.4d %.2d:%.2d:%.2d", t.day, t.month, t.year, t.hour,
                              t.minute, t.second);
    datos.Comando = texto;
    const std::string nombre =
        kit::Format("CorreccionLiquidacion-Empresa%d-DatoFijo%d-%.4d%.2d%.2d-%.2d%.2d%.2d",
                    FNroEmpresa, MemDataParametro.FieldByName(kParametros[0]).AsInteger(), t.year,
                    t.month, t.day, t.hour, t.minute, t.second);
    for (const std::string& path : EscribirReporte(cambios, datos, CarpetaReportes(), nombre))
      TManagedLogFile::LogLine(path);
    if (cambios.SinCambios()) TManagedLogFile::LogLine(kSinCambiosReporte);
  } catch (const kit::Exception& e) {
    TManagedLogFile::Log(ltError,
                         "No se pudo escribir el reporte de la corrección: " + e.Message());
  }
}

void TfrmWzCorreccionLiquidacion::btnVistaPreviaClick() {
  VistaPrevia();
}

void TfrmWzCorreccionLiquidacion::VistaPrevia() {
  ValidarParametros();
  const TConfiguracionCaptura config = LeerConfiguracionCaptura(FNroEmpresa);
  if (!config.Configurada())
    throw kit::Exception("La vista previa no está configurada para esta empresa.");
  const TCambios cambios =
      SimularCorreccion(DBConn, config, MemDataParametro.FieldByName(kParametros[0]).AsInteger(),
                        ComandoCorreccion());
  TfrmVistaPrevia ventana(this, cambios,
                          "Empresa: " + FLogueo->LogOnObject()->Company()->CompanyName() +
                              " - Dato fijo: " + Eleccion(0));
  ventana.ShowModal();
}

void TfrmWzCorreccionLiquidacion::EndProgram() {
  Close();
  kit::ui::Terminate(kit::ui::ExitCode());
}

}  // namespace qv
