#include "app/ufrmWzCorreccionLiquidacion.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <set>

#include "app/AppTestSupport.h"
#include "app/uAuditoriaInternaProcesos.h"
#include "kit/remote/SocketTestSupport.h"
#include "kit/ui/MessageBoxes.h"
#include "kit/ui/Snapshot.h"
#include "platform/LogOnObject.h"

namespace qv {
namespace {

using kit::ui::mrCancel;
using kit::ui::mrNo;
using kit::ui::mrOk;
using kit::ui::mrYes;

const char kConfirma[] =
    "Se procesarán los conceptos en la empresa Metalúrgica del Plata S.A..\r\n¿Confirma?";
const char kYaEjecutado[] =
    "Este proceso ya fue ejecutado anteriormente en esta empresa. \r\n¿Desea volver a ejecutarlo?";
const char kComando[] = "exec CorreccionConceptosSegunGanancias 57, 101, 102, 103, 104";

class Wizard : public testing::WizardTest {
 protected:
  // The run 57 with the concepts 101 to 104, confirmed: it must succeed with one audit row.
  void ExpectASuccessfulRun(TfrmWzCorreccionLiquidacion& form) {
    ASSERT_TRUE(dialogs_.Requests().empty()) << dialogs_.Requests()[0].Text;
    ChooseAll(form, 57, 101, 102, 103, 104);
    dialogs_.Answer(mrYes);
    dialogs_.Answer(mrOk);
    form.Button2->Click();
    EXPECT_EQ(Texts().back(), "El proceso terminó exitosamente.");
    EXPECT_GT(CorrectionLines(), 0);
    EXPECT_EQ(AuditRows(), 1);
    EXPECT_EQ(kit::ui::ExitCode(), esDone);
  }
};

// --- The window ------------------------------------------------------------------------------

TEST_F(Wizard, WindowLayoutListsAndCaption) {
  auto form = NewForm();
  ASSERT_TRUE(dialogs_.Requests().empty()) << dialogs_.Requests()[0].Text;
  EXPECT_EQ(form->Caption(), "Corrección de liquidaciones - Res. 3413/2012");
  form->Show();
  EXPECT_EQ(form->Caption(),
            "Corrección de liquidaciones - Res. 3413/2012 - Empresa: Metalúrgica del Plata S.A.");
  EXPECT_EQ(form->ClientWidth(), 724);
  EXPECT_EQ(form->ClientHeight(), 406);
  EXPECT_EQ(form->BorderStyle(), kit::ui::bsDialog);
  EXPECT_EQ(form->Position(), kit::ui::poScreenCenter);
  EXPECT_EQ(form->Font().Name, "Tahoma");
  EXPECT_EQ(form->Font().PixelHeight, 11);
  EXPECT_EQ(form->Panel1->BoundsRect(), QRect(0, 0, 724, 406));
  EXPECT_EQ(form->Panel1->Color(), kit::ui::clWindow);

  struct Place {
    kit::ui::TControl* control;
    QRect bounds;
  };
  const Place places[] = {
      {form->Label1, {48, 16, 593, 65}},
      {form->dblkpDatoFijo, {331, 128, 289, form->dblkpDatoFijo->Height()}},
      {form->dblkpConcepto1, {331, 164, 289, form->dblkpConcepto1->Height()}},
      {form->dblkpConcepto2, {331, 201, 289, form->dblkpConcepto2->Height()}},
      {form->dblkpConceptoRetGanancias, {331, 238, 289, form->dblkpConceptoRetGanancias->Height()}},
      {form->dblkpConceptoDevGanancias, {331, 275, 289, form->dblkpConceptoDevGanancias->Height()}},
      {form->Button1, {424, 355, 91, 25}},
      {form->Button2, {529, 355, 91, 25}},
  };
  for (const Place& p : places) EXPECT_EQ(p.control->BoundsRect(), p.bounds) << p.control->Name();
  EXPECT_EQ(form->Label1->Caption(),
            "Corrección de conceptos de liquidación, relacionados con la resolución 3413/2012.");
  EXPECT_TRUE(form->Label1->WordWrap());
  EXPECT_EQ(form->Label1->Font().PixelHeight, 21);
  const std::pair<kit::ui::TLabel*, const char*> labels[] = {
      {form->Label2, "Dato fijo:"},
      {form->Label3, "Concepto 1 a modificar (Beneficio):"},
      {form->Label4, "Concepto 2 a modificar (Compensación):"},
      {form->Label5, "Concepto de Retención de Ganancias:"},
      {form->Label6, "Concepto de Devolución de Ganancias:"}};
  const int tops[] = {129, 165, 202, 239, 276};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(labels[i].first->Caption(), labels[i].second);
    EXPECT_EQ(labels[i].first->Left(), 86);
    EXPECT_EQ(labels[i].first->Top(), tops[i]);
    EXPECT_EQ(labels[i].first->Font().Name, "Tahoma");
    EXPECT_EQ(labels[i].first->Font().PixelHeight, 13);
  }
  EXPECT_EQ(form->Button1->Caption(), "Cancelar");
  EXPECT_EQ(form->Button2->Caption(), "&Aceptar");
  for (kit::ui::TButton* b : {form->Button1, form->Button2}) {
    EXPECT_EQ(b->Anchors(), kit::ui::akRight | kit::ui::akBottom);
  }

  // Only the runs of December 2012, newest period first, with payment, type and period.
  kit::ui::TDBLookupComboBox& runs = *form->dblkpDatoFijo;
  EXPECT_EQ(runs.ListCaptions(), (std::vector<std::string>{"Descripción", "Tipo", "Período"}));
  ASSERT_EQ(runs.ListCount(), 4);
  std::set<int> keys;
  for (int r = 0; r < runs.ListCount(); ++r) {
    keys.insert(runs.ListKey(r).ToInt32());
    EXPECT_EQ(runs.ListRow(r)[2], "01/12/2012");
  }
  EXPECT_EQ(keys, (std::set<int>{57, 58, 59, 60}));
  Choose(runs, 58);
  EXPECT_EQ(runs.ListRow(runs.currentIndex()),
            (std::vector<std::string>{"SAC segundo semestre 2012", "SAC segundo semestre",
                                      "01/12/2012"}));
  // Every concept, in concept-number order, with number and description.
  const int concepts = Count("select count(*) from CONCEPTO");
  for (kit::ui::TDBLookupComboBox* lookup :
       {form->dblkpConcepto1, form->dblkpConcepto2, form->dblkpConceptoRetGanancias,
        form->dblkpConceptoDevGanancias}) {
    EXPECT_EQ(lookup->ListCaptions(), (std::vector<std::string>{"Nro. concepto", "Descripción"}));
    ASSERT_EQ(lookup->ListCount(), concepts);
    EXPECT_EQ(lookup->ListRow(0), (std::vector<std::string>{"1", "Sueldo básico"}));
    int previous = -1;
    for (int r = 0; r < lookup->ListCount(); ++r) {
      const int number = std::stoi(lookup->ListRow(r)[0]);
      EXPECT_LT(previous, number);
      previous = number;
    }
  }

  ChooseAll(*form, 57, 101, 102, 103, 104);
  EXPECT_TRUE(kit::ui::SaveSnapshotPng(*form, std::string(QV_SNAPSHOT_DIR) + "/wizard.png"));

  // The buttons keep their distance to the right and bottom edges.
  form->SetClientWidth(824);
  form->SetClientHeight(456);
  EXPECT_EQ(form->Button2->BoundsRect(), QRect(629, 405, 91, 25));
  EXPECT_EQ(form->dblkpDatoFijo->Left(), 331);
}

TEST_F(Wizard, ShowingAgainAppendsTheCompanyAgain) {
  auto form = NewForm();
  form->Show();
  form->Hide();
  form->Show();
  EXPECT_EQ(form->Caption(),
            "Corrección de liquidaciones - Res. 3413/2012 - Empresa: Metalúrgica del Plata S.A. - "
            "Empresa: Metalúrgica del Plata S.A.");
}

TEST_F(Wizard, ADatabaseWithoutDecemberRunsOffersAnEmptyListAndCancelCloses) {
  testing::ExecFile(db_path_,
                    "UPDATE DATO_FIJO SET PER_LIQUIDACION = '20121101' WHERE PER_LIQUIDACION = "
                    "'20121201'");
  auto form = NewForm();
  form->Show();
  EXPECT_EQ(form->dblkpDatoFijo->ListCount(), 0);
  EXPECT_GT(form->dblkpConcepto1->ListCount(), 0);
  form->Button1->Click();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(dialogs_.Requests().empty());
}

TEST_F(Wizard, EachChoiceIsInTheParameterRecordAtOnce) {
  auto form = NewForm();
  Choose(*form->dblkpConcepto2, 102);
  EXPECT_EQ(form->MemDataParametro.State(), kit::ui::dsBrowse);
  EXPECT_EQ(form->MemDataParametro.RecordCount(), 1);
  EXPECT_EQ(form->MemDataParametro.FieldByName("ID_CONCEPTO_2_COMPENSACION").AsInteger(), 102);
  EXPECT_TRUE(form->MemDataParametro.FieldByName("ID_DATO_FIJO").IsNull());
}

// --- The correction run ------------------------------------------------------------------------

TEST_F(Wizard, AMissingChoiceStopsBeforeAnything) {
  auto form = NewForm();
  ChooseAll(*form, 57, 101, 102, 103, 104);
  form->MemDataParametro.Edit();
  form->MemDataParametro.FieldByName("ID_CONCEPTO_RET_GCIAS").Clear();
  form->MemDataParametro.Post();
  form->Button2->Click();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Por favor, complete todos los parámetros."}));
  EXPECT_EQ(dialogs_.Requests()[0].Flags, kit::ui::MB_ICONSTOP);
  EXPECT_THROW(form->ProcesarConceptos(), kit::Exception);  // it checks too
  EXPECT_EQ(CorrectionLines(), 0);
  EXPECT_EQ(AuditRows(), 0);
  EXPECT_FALSE(kit::ui::Terminated());
}

TEST_F(Wizard, NoToTheConfirmationKeepsTheChoices) {
  auto form = NewForm();
  ChooseAll(*form, 57, 101, 102, 103, 104);
  dialogs_.Answer(mrNo);
  form->Button2->Click();
  EXPECT_EQ(Texts(), (std::vector<std::string>{kConfirma}));
  EXPECT_EQ(dialogs_.Requests()[0].Flags, kit::ui::MB_YESNOCANCEL | kit::ui::MB_ICONWARNING);
  EXPECT_FALSE(kit::ui::Terminated());
  EXPECT_EQ(form->MemDataParametro.FieldByName("ID_CONCEPTO_DEV_GCIAS").AsInteger(), 104);
  EXPECT_EQ(form->dblkpDatoFijo->EditValue().ToInt32(), 57);
  EXPECT_EQ(CorrectionLines(), 0);
}

TEST_F(Wizard, CancelToTheConfirmationEndsTheProgram) {
  auto form = NewForm();
  form->Show();
  ChooseAll(*form, 57, 101, 102, 103, 104);
  dialogs_.Answer(mrCancel);
  form->Button2->Click();
  EXPECT_TRUE(kit::ui::Terminated());
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(CorrectionLines(), 0);
  EXPECT_EQ(AuditRows(), 0);
}

TEST_F(Wizard, AnEarlierRunIsWarnedOfAndNoEndsTheProgram) {
  testing::ExecFile(
      db_path_,
      "INSERT INTO AUDITORIA_INTERNA_PROCESO (NOMBRE_PROCESO, FECHA_PROCESO, TERMINAL, "
      "USUARIO, DETALLE_PROCESO) VALUES ('CorreccionLiquidacion', '20130110 09:00:00.000', "
      "'RRHH-PC02', 'mfernandez', 'exec ...')");
  auto form = NewForm();
  ChooseAll(*form, 57, 101, 102, 103, 104);
  dialogs_.Answer(mrYes);
  dialogs_.Answer(mrNo);
  form->Button2->Click();
  EXPECT_EQ(Texts(), (std::vector<std::string>{kConfirma, kYaEjecutado}));
  EXPECT_EQ(dialogs_.Requests()[1].Flags, kit::ui::MB_YESNO | kit::ui::MB_ICONWARNING);
  EXPECT_TRUE(kit::ui::Terminated());
  EXPECT_EQ(CorrectionLines(), 0);
  EXPECT_EQ(AuditRows(), 1);
  EXPECT_EQ(LogText().find("ProcesarConceptos CommandText"), std::string::npos);
}

TEST_F(Wizard, YesRunsTheCorrectionCommitsItAndLeavesOneAuditRow) {
  testing::ExecFile(db_path_,
                    "INSERT INTO AUDITORIA_INTERNA_PROCESO (NOMBRE_PROCESO, FECHA_PROCESO) VALUES "
                    "('CorreccionLiquidacion', '20130110 09:00:00.000')");
  auto form = NewForm();
  form->Show();
  ChooseAll(*form, 57, 101, 102, 103, 104);
  const std::string before = Query("select strftime('%Y%m%d %H:%M:%S', 'now', 'localtime')")[0][0];
  dialogs_.Answer(mrYes);  // confirm
  dialogs_.Answer(mrYes);  // run again
  dialogs_.Answer(mrOk);   // success
  form->Button2->Click();
  const std::string after = Query("select strftime('%Y%m%d %H:%M:%S', 'now', 'localtime')")[0][0];
  EXPECT_EQ(Texts(), (std::vector<std::string>{kConfirma, kYaEjecutado,
                                               "El proceso terminó exitosamente."}));
  EXPECT_TRUE(kit::ui::Terminated());
  EXPECT_FALSE(form->isVisible());
  // Committed: another handle sees the corrected lines and the audit row.
  EXPECT_GT(CorrectionLines(), 0);
  EXPECT_EQ(Query("select OBSERVACIONES from DATO_FIJO where ID_DATO_FIJO = 57")[0][0],
            "Corregido según Res. 3413/2012");
  const auto rows = Query(
      "select FECHA_PROCESO, TERMINAL, USUARIO, DETALLE_PROCESO from AUDITORIA_INTERNA_PROCESO "
      "where NOMBRE_PROCESO = 'CorreccionLiquidacion' order by ID_AUDITORIA_INTERNA_PROCESO");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_GE(rows[1][0].substr(0, 17), before);
  EXPECT_LE(rows[1][0].substr(0, 17), after);
  EXPECT_EQ(rows[1][1], GetTerminalName());
  EXPECT_EQ(rows[1][2], "O'Neil");
  EXPECT_EQ(rows[1][3], kComando);
  EXPECT_NE(LogText().find("TfrmWzCorreccionLiquidacion.ProcesarConceptos CommandText: " +
                           std::string(kComando)),
            std::string::npos);
}

TEST_F(Wizard, ThePreviousRunQueryAndSqlServersProcessLock) {
  EXPECT_EQ(TfrmWzCorreccionLiquidacion::SentenciaEjecucionPrevia(),
            "select * from AUDITORIA_INTERNA_PROCESO where NOMBRE_PROCESO = "
            "'CorreccionLiquidacion'");
  EXPECT_EQ(TfrmWzCorreccionLiquidacion::SentenciaBloqueoProceso(30),
            "declare @resultado int; exec @resultado = sp_getapplock @Resource = "
            "'CorreccionLiquidacion', @LockMode = 'Exclusive', @LockOwner = 'Transaction', "
            "@LockTimeout = 30000; if @resultado < 0 raiserror('El proceso se está ejecutando en "
            "otro puesto.', 16, 1)");
}

struct RecheckCase {
  const char* name;
  int again;  // the answer to the second warning
  std::vector<std::string> texts;
  int audit_rows;
};

class WizardRecheck : public Wizard, public ::testing::WithParamInterface<RecheckCase> {};

// Another workstation runs the correction while the repeat warning is open: the check inside the
// transaction finds that run, rolls back before anything changed, and warns again.
TEST_P(WizardRecheck, ARunCommittedMeanwhileIsWarnedOfAgain) {
  const RecheckCase& c = GetParam();
  const char kEarlierRun[] =
      "INSERT INTO AUDITORIA_INTERNA_PROCESO (NOMBRE_PROCESO, FECHA_PROCESO, USUARIO) VALUES "
      "('CorreccionLiquidacion', '20130110 09:00:00.000', 'mfernandez')";
  testing::ExecFile(db_path_, kEarlierRun);
  const char kState[] =
      "select (select count(*) || '/' || total(IMPORTE) from LIQUIDACION_DETALLE), "
      "(select group_concat(coalesce(OBSERVACIONES, '-')) from DATO_FIJO)";
  const auto before = Query(kState);
  auto form = NewForm();
  form->Show();
  ChooseAll(*form, 57, 101, 102, 103, 104);
  int warnings = 0;
  dialogs_.SetResponder([&](const kit::ui::DialogRequest& r) {
    if (r.Text != kYaEjecutado) return r.Text == kConfirma ? mrYes : mrOk;
    if (++warnings > 1) return c.again;
    testing::ExecFile(db_path_, kEarlierRun);  // the other workstation's run
    return mrYes;
  });
  form->Button2->Click();
  EXPECT_EQ(Texts(), c.texts);
  EXPECT_EQ(AuditRows(), c.audit_rows);
  EXPECT_FALSE(form->DBConn.InTransaction());
  EXPECT_TRUE(kit::ui::Terminated());
  EXPECT_EQ(LogText().find("Error ejecutando SQL"), std::string::npos);
  if (c.again == mrYes) {
    EXPECT_GT(CorrectionLines(), 0);
  } else {
    EXPECT_EQ(Query(kState), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WizardRecheck,
    ::testing::Values(
        RecheckCase{"NoEndsWithNothingChanged", mrNo, {kConfirma, kYaEjecutado, kYaEjecutado}, 2},
        RecheckCase{"YesRunsItOnce",
                    mrYes,
                    {kConfirma, kYaEjecutado, kYaEjecutado, "El proceso terminó exitosamente."},
                    3}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  const char* setup_sql;  // run on the database before the form opens
  int concept_2;          // the compensation concept chosen
  const char* message;    // part of what the user sees and the log holds
};

class WizardFailure : public Wizard, public ::testing::WithParamInterface<FailureCase> {};

// Nothing of the correction and no audit row remain; the wizard stays open with its choices.
TEST_P(WizardFailure, RollsBackShowsTheMessageAndStaysOpen) {
  const FailureCase& c = GetParam();
  if (*c.setup_sql) testing::ExecFile(db_path_, c.setup_sql);
  const auto lines_before = Query("select count(*), sum(IMPORTE) from LIQUIDACION_DETALLE");
  auto form = NewForm();
  form->Show();
  ChooseAll(*form, 57, 101, c.concept_2, 103, 104);
  dialogs_.Answer(mrYes);
  form->Button2->Click();
  ASSERT_EQ(dialogs_.Requests().size(), 2u);
  const kit::ui::DialogRequest& error = dialogs_.Requests()[1];
  EXPECT_NE(error.Text.find(c.message), std::string::npos) << error.Text;
  EXPECT_EQ(error.Flags, kit::ui::MB_ICONSTOP);
  EXPECT_NE(LogText().find("Error ejecutando SQL: "), std::string::npos);
  EXPECT_NE(LogText().find(c.message), std::string::npos);
  EXPECT_EQ(Query("select count(*), sum(IMPORTE) from LIQUIDACION_DETALLE"), lines_before);
  EXPECT_EQ(AuditRows(), 0);
  EXPECT_FALSE(kit::ui::Terminated());
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->DBConn.InTransaction());
  EXPECT_EQ(form->MemDataParametro.FieldByName("ID_CONCEPTO_2_COMPENSACION").AsInteger(),
            c.concept_2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WizardFailure,
    ::testing::Values(
        FailureCase{"Procedure", "", 101, "Los cuatro conceptos deben ser distintos."},
        FailureCase{"AuditRow",
                    "CREATE TRIGGER no_audit BEFORE INSERT ON AUDITORIA_INTERNA_PROCESO BEGIN "
                    "SELECT RAISE(ABORT, 'auditoría cerrada'); END;",
                    102, "INSERT AUDITORIA_INTERNA_PROCESO(auditoría cerrada"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Start-up ----------------------------------------------------------------------------------

TEST_F(Wizard, ARefusedLogOnShowsItsMessageAndNoWindow) {
  platform_->success = false;
  platform_->status = 14;
  auto form = NewForm();
  EXPECT_TRUE(kit::ui::Terminated());
  ASSERT_EQ(dialogs_.Requests().size(), 1u);
  EXPECT_EQ(dialogs_.Requests()[0].Text, "No posee acceso al proceso.");
  EXPECT_EQ(kit::ui::RunApplication(*form), esLogOnRefused);
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->DBConn.Connected());
}

TEST_F(Wizard, ACompanyNumberWithLettersShowsTheConversionErrorAndTheWindowOpens) {
  platform_->company_number = "12a";
  auto form = NewForm();
  ASSERT_EQ(dialogs_.Requests().size(), 1u);
  EXPECT_NE(dialogs_.Requests()[0].Text.find("'12a'"), std::string::npos)
      << dialogs_.Requests()[0].Text;
  EXPECT_FALSE(kit::ui::Terminated());
  form->Show();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->qConceptos.Active());
  EXPECT_EQ(LogText().find("GetCompanyConnectionString"), std::string::npos);
}

int ClosedPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);  // nobody listens there now
  return ntohs(a.sin_port);
}

TEST_F(Wizard, AnUnreachableSessionServerShowsItsErrorAndTheWindowOpens) {
  platform_->connection_type = ctSocket;
  platform_->session_computer = "127.0.0.1";
  platform_->port = ClosedPort();
  auto form = NewForm();
  ASSERT_EQ(dialogs_.Requests().size(), 1u);
  EXPECT_NE(dialogs_.Requests()[0].Text.find("127.0.0.1 : Sirto_ServerManager.SirtoSession"),
            std::string::npos)
      << dialogs_.Requests()[0].Text;
  form->Show();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->dblkpConcepto1->ListCount(), 0);
  const std::string log = LogText();
  EXPECT_NE(log.find("INICIO | TfrmWzCorreccionLiquidacion.GetCompanyConnectionString"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("INICIO | TfrmWzCorreccionLiquidacion.InitSirtoSession"), std::string::npos);
  EXPECT_EQ(log.find("SALIDA | TfrmWzCorreccionLiquidacion"), std::string::npos);
  // The failure itself is in the log, and the program will end saying start-up failed.
  EXPECT_NE(log.find("#EXCEP | TfrmWzCorreccionLiquidacion.FormCreate(Excepción: "),
            std::string::npos)
      << log;
  EXPECT_EQ(kit::ui::ExitCode(), esStartUpFailed);
}

// A session server that accepts and never answers costs the start-up the session's time-out.
TEST_F(Wizard, ASilentSessionServerTimesOutShowsItsErrorAndTheWindowOpens) {
  kit::remote::test::SilentServer silent;
  platform_->connection_type = ctSocket;
  platform_->session_computer = "127.0.0.1";
  platform_->port = silent.Port();
  platform_->internet_timeout = 1000;
  const auto start = std::chrono::steady_clock::now();
  auto form = NewForm();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(dialogs_.Requests().size(), 1u);
  const std::string& text = dialogs_.Requests()[0].Text;
  EXPECT_NE(text.find("Time-out esperando la respuesta del servidor de sockets"), std::string::npos)
      << text;
  EXPECT_NE(text.find("(1000 ms). - 127.0.0.1 : Sirto_ServerManager.SirtoSession"),
            std::string::npos)
      << text;
  form->Show();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->dblkpConcepto1->ListCount(), 0);
  EXPECT_EQ(kit::ui::ExitCode(), esStartUpFailed);
}

TEST_F(Wizard, ExitStatusTellsARefusalFromAMissingPlatform) {
  platform_->success = false;
  platform_->status = 2;  // quiet: nothing on screen, but not a success either
  NewForm();
  EXPECT_TRUE(dialogs_.Requests().empty());
  EXPECT_EQ(kit::ui::ExitCode(), esLogOnRefused);

  kit::ui::ResetTerminated();
  kit::UnregisterClass(CLASS_LogOn);
  RegisterLogOnObject();  // the platform's own object, which finds no platform file now
  registry_->WriteString("HKEY_LOCAL_MACHINE", kPlatformKey, "ConfigFile", "");
  NewForm();
  ASSERT_EQ(dialogs_.Requests().size(), 1u);
  EXPECT_NE(dialogs_.Requests()[0].Text.find("falta el valor ConfigFile"), std::string::npos);
  EXPECT_TRUE(kit::ui::Terminated());
  EXPECT_EQ(kit::ui::ExitCode(), esConfiguration);
}

TEST_F(Wizard, EnterAndExitLinesFollowTheLogLevel) {
  NewForm();
  const std::string log = LogText();
  for (const char* op : {"GetCompanyConnectionString", "InitSirtoSession"}) {
    for (const char* tag : {"INICIO", "SALIDA"}) {
      EXPECT_NE(log.find(std::string(tag) + " | TfrmWzCorreccionLiquidacion." + op),
                std::string::npos)
          << tag << " " << op;
    }
  }
  SetLogLevel(1);
  const size_t size = LogText().size();
  NewForm();
  EXPECT_EQ(LogText().size(), size);
}

// --- The socket transport ----------------------------------------------------------------------

TEST_F(Wizard, TheSameRunThroughSirtoServerOnLoopback) {
  kit::UnregisterClass(kSirtoSessionProgID);  // no local activation: only the socket serves
  testing::ServerProcess server(config_path_);
  ASSERT_GT(server.TcpPort(), 0);
  platform_->connection_type = ctSocket;
  platform_->session_computer = "127.0.0.1";
  platform_->port = server.TcpPort();
  ExpectASuccessfulRun(*NewForm());
  EXPECT_EQ(Texts(), (std::vector<std::string>{kConfirma, "El proceso terminó exitosamente."}));
}

// The platform's own log-on object hands out the session server of the workstation's client
// settings: over HTTP, the web server's address with the port sirto-server listens on.
TEST_F(Wizard, TheSameRunThroughSirtoServerOverHttp) {
  constexpr const char* kMenuPassword = "clave-menu";
  kit::UnregisterClass(kSirtoSessionProgID);  // no local activation: only HTTP serves
  std::ofstream(config_path_, std::ios::app)
      << "[User.MENU]\nSingleSignOn=1\nProcesses=*\nPassword=" << HashPassword(kMenuPassword, 1000)
      << "\n";
  testing::ServerProcess server(config_path_);
  ASSERT_GT(server.HttpPort(), 0);
  std::string demo = testing::ReadText(std::string(QV_DEMO_DIR) + "/client.ini");
  auto set = [&demo](const std::string& key, const std::string& value) {
    const size_t at = demo.find("\n" + key + "=") + 1;
    demo.replace(at, demo.find('\n', at) - at, key + "=" + value);
  };
  set("InstallationValue", "QVX-TEST-0001");  // the server's own
  set("ConnectionType", "1");
  set("HttpPort", std::to_string(server.HttpPort()));
  const std::string wizard_config = folder_.path() + "/client-http.ini";
  std::ofstream(wizard_config) << demo;
  registry_->WriteString("HKEY_LOCAL_MACHINE", kPlatformKey, "ConfigFile", wizard_config);
  kit::UnregisterClass(CLASS_LogOn);
  RegisterLogOnObject();
  // Single sign-on presents the token a password log-on of this desktop user left.
  ::setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
  {
    auto logon = std::dynamic_pointer_cast<ILogOn>(kit::CreateComObject(CLASS_LogOn));
    std::string text;
    bool success = false;
    logon->LogOn("", 0, "MENU", kMenuPassword, "1", "wizard", 0, 0, 0, text, success);
    ASSERT_TRUE(success) << text;
  }
  TCommandLine::SetParams({"WzCorreccionLiquidacion", "", "", "MENU", "1"});
  ExpectASuccessfulRun(*NewForm());
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace qv
