// The preview of the correction, the capture of its changes and the report of a committed run.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "app/AppTestSupport.h"
#include "app/uAuditoriaInternaProcesos.h"
#include "app/uReporteCorreccion.h"
#include "app/ufrmVistaPrevia.h"
#include "kit/ado/Connection.h"
#include "kit/sys/TextFile.h"
#include "kit/ui/MessageBoxes.h"
#include "kit/ui/Snapshot.h"

namespace qv {
namespace {

using kit::ui::mrNo;
using kit::ui::mrOk;
using kit::ui::mrYes;

// Looked for as a part of the box's text, so the correction may put other words around it.
const char kCuatroDistintos[] = "Los cuatro conceptos deben ser distintos.";

// The digest comes back as its raw bytes, not as hex, which is enough to compare two states of a
// file for equality.
std::string Sha256(const std::string& path) {
  const std::string bytes = testing::ReadText(path);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // The length is passed because a digest may contain zero bytes, at which a string built from the
  // pointer alone would stop.
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// The demo's settlement lines of run 57 by employee and concept, read with a handle of the test's
// own: what the database holds, to compare with what the wizard captured.
std::map<std::pair<std::string, std::string>, std::string> Lineas(const std::string& db) {
  // The key joins the concept's number and description as the preview's concept column does, such
  // as "9101 Devolución impuesto a las ganancias", so that both sides can be compared as text. Two
  // lines of one employee and concept would share an entry, and the later one would win.
  std::map<std::pair<std::string, std::string>, std::string> lines;
  for (const auto& row : testing::QueryFile(
           db,
           "select e.LEGAJO, c.NRO_CONCEPTO || ' ' || c.DESC_CONCEPTO, printf('%.2f', d.IMPORTE) "
           "from LIQUIDACION_DETALLE d join EMPLEADO e on e.ID_EMPLEADO = d.ID_EMPLEADO join "
           "CONCEPTO c on c.ID_CONCEPTO = d.ID_CONCEPTO where d.ID_DATO_FIJO = 57"))
    lines[{row[0], row[1]}] = row[2];
  return lines;
}

// `text` alone on an audit line of the log.
bool HasLogLine(const std::string& log, const std::string& text) {
  // The separator before the text is part of the match: a line whose message merely ends in the
  // same words, after others, does not count.
  for (const std::string& line : kit::SplitLines(log))
    if (line.find("| T_AUDI | ") != std::string::npos && line.ends_with("| " + text)) return true;
  return false;
}

// One line of RFC 4180 CSV.
std::vector<std::string> CsvCells(const std::string& line) {
  // Starting from one empty cell, a line with n separating commas gives n + 1 cells, and a
  // trailing comma leaves an empty last cell.
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // A doubled quote inside a quoted cell stands for one quote, so "a""b" reads as a"b. This must
    // be tested before the single quote below, which would take the pair as a close and a reopen
    // and lose the character.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      cells.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

// Brings an amount to the form SumarImportes gives, "20" to "20.00", so that it compares with the
// two decimals that Lineas reads. An empty text stays empty: it marks the side on which the row
// does not exist, which must not be confused with an amount of zero.
std::string Importe(const std::string& text) {
  return text.empty() ? "" : SumarImportes({text});
}

class Preview : public testing::WizardTest {
 protected:
  // Presses "Vista previa"; the window's changes, when it opened.
  std::optional<TCambios> PressPreview(TfrmWzCorreccionLiquidacion& form,
                                       const std::string& png = "") {
    // Stays empty when the press leads to some other dialog, such as an error box, so callers can
    // tell a preview from a refusal.
    std::optional<TCambios> shown;
    // The responder is called for a dialog while it is up, the one moment at which the window can
    // be read and its picture saved.
    dialogs_.SetResponder([&](const kit::ui::DialogRequest& r) {
      if (auto* window = dynamic_cast<TfrmVistaPrevia*>(r.Form)) {
        // Kept as the test's own value, since the window may be gone once the click returns.
        shown = window->Cambios();
        if (!png.empty()) {
          EXPECT_TRUE(kit::ui::SaveSnapshotPng(*window, std::string(QV_SNAPSHOT_DIR) + "/" + png));
        }
      }
      return mrOk;
    });
    form.btnVistaPrevia->Click();
    // The responder refers to locals of this method, so it must not outlive the call.
    dialogs_.SetResponder(nullptr);
    return shown;
  }
  // Answers Yes to whatever the run shows, the closing messages included; what was said is checked
  // afterwards through the recorded texts.
  void Run(TfrmWzCorreccionLiquidacion& form) {
    dialogs_.SetResponder([](const kit::ui::DialogRequest&) { return mrYes; });
    form.Button2->Click();
    dialogs_.SetResponder(nullptr);
  }
  std::vector<std::string> Reports() const {
    std::vector<std::string> files;
    std::error_code ec;
    // With the error code passed, a folder that does not exist gives an empty list instead of an
    // exception; tests that expect no report rely on this.
    for (const auto& e : std::filesystem::directory_iterator(reports_, ec))
      files.push_back(e.path().string());
    // Directory order is unspecified. Sorted, the two files of one report come as .csv and then
    // .html, which the tests index as 0 and 1.
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_F(Preview, TheButtonSitsBesideTheOthersWhichKeepTheirPlaces) {
  auto form = NewForm();
  form->Show();
  EXPECT_TRUE(form->btnVistaPrevia->isVisible());
  EXPECT_EQ(form->btnVistaPrevia->Caption(), "Vista previa");
  // The three buttons are evenly spaced: 319 + 91 = 410 leaves 14 pixels before 424, and 424 + 91
  // = 515 leaves 14 before 529.
  EXPECT_EQ(form->btnVistaPrevia->BoundsRect(), QRect(319, 355, 91, 25));
  EXPECT_EQ(form->Button1->BoundsRect(), QRect(424, 355, 91, 25));
  EXPECT_EQ(form->Button2->BoundsRect(), QRect(529, 355, 91, 25));
  EXPECT_EQ(form->ClientWidth(), 724);
  EXPECT_EQ(form->ClientHeight(), 406);
  ChooseAll(*form, 57, 101, 102, 103, 104);
  EXPECT_TRUE(
      kit::ui::SaveSnapshotPng(*form, std::string(QV_SNAPSHOT_DIR) + "/wizard-preview-button.png"));
}

TEST_F(Preview, WithoutACaptureQueryTheWizardIsAsBeforeAndWritesNoReport) {
  // Set before the form is made, so that the form finds this setting from the start.
  registry_->WriteString("HKEY_LOCAL_MACHINE", std::string(kCorreccionKey) + "\\Company.1",
                         "CaptureQuery", "");
  auto form = NewForm();
  form->Show();
  EXPECT_FALSE(form->btnVistaPrevia->isVisible());
  ChooseAll(*form, 57, 101, 102, 103, 104);
  Run(*form);
  EXPECT_EQ(Texts().back(), "El proceso terminó exitosamente.");
  EXPECT_EQ(AuditRows(), 1);
  EXPECT_TRUE(Reports().empty());
  // Without a capture the log must claim neither that nothing changed nor that the capture failed;
  // the latter is what a broken query leaves there.
  EXPECT_EQ(LogText().find(kSinCambiosReporte), std::string::npos);
  EXPECT_EQ(LogText().find("captura de cambios"), std::string::npos);
}

// What the preview shows is what the run then does, row by row; the preview itself leaves the
// file as it was, without an audit row; the run's report lists each changed row once.
TEST_F(Preview, ShowsExactlyWhatTheRunThenChangesAndSavesNothing) {
  auto form = NewForm();
  form->Show();
  ChooseAll(*form, 57, 101, 102, 103, 104);
  const auto before = Lineas(db_path_);
  // Comparing the file's bytes asks more than comparing its rows: even a write that was later
  // undone in place would have to restore the file exactly.
  const std::string checksum = Sha256(db_path_);
  const auto preview = PressPreview(*form, "preview.png");
  ASSERT_TRUE(preview);
  EXPECT_EQ(Sha256(db_path_), checksum);
  EXPECT_EQ(AuditRows(), 0);
  // A transaction left open by the preview would take in the work of the run that follows on the
  // same connection.
  EXPECT_FALSE(form->DBConn.InTransaction());
  EXPECT_FALSE(kit::ui::Terminated());
  ASSERT_EQ(dialogs_.Requests().size(), 1u);
  EXPECT_EQ(dialogs_.Requests()[0].Kind, "TfrmVistaPrevia");
  EXPECT_EQ(dialogs_.Requests()[0].Text, "15 filas agregadas, 0 modificadas, 0 eliminadas.");
  // The procedure also marks the run as corrected: another table, counted apart.
  ASSERT_TRUE(preview->OtrasTablasContadas);
  ASSERT_EQ(preview->OtrasTablas.size(), 1u);
  EXPECT_EQ(preview->OtrasTablas[0].Table, "DATO_FIJO");
  EXPECT_EQ(preview->OtrasTablas[0].Updated, 1);

  dialogs_.Clear();
  Run(*form);
  ASSERT_EQ(Texts().back(), "El proceso terminó exitosamente.");
  const auto after = Lineas(db_path_);
  // The database's own differences, by key, against the preview's rows.
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> changed;
  // First the keys that are new or carry another amount, then, in the next loop, those that are
  // gone. An empty text stands for the missing side, as in Importe.
  for (const auto& [key, amount] : after)
    if (!before.count(key) || before.at(key) != amount)
      changed[key] = {before.count(key) ? before.at(key) : "", amount};
  for (const auto& [key, amount] : before)
    if (!after.count(key)) changed[key] = {amount, ""};
  // Guards the comparisons below, which two empty maps would also pass.
  ASSERT_FALSE(changed.empty());
  // Positions in a captured row, whose columns are those of the report's heading after "Cambio":
  // LEGAJO is 0, CONCEPTO 2 and IMPORTE 5.
  const int legajo = 0, concepto = 2, importe = 5;
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> previewed;
  for (const TFilaCambio& row : preview->Filas) {
    // An added row has no values before and a removed one none after, so the key is read from
    // whichever side is filled.
    const auto& any = row.Despues.empty() ? row.Antes : row.Despues;
    // emplace reports false for a key already there, so a row shown twice fails here instead of
    // vanishing in the map.
    EXPECT_TRUE(
        previewed
            .emplace(std::make_pair(any[legajo], any[concepto]),
                     std::make_pair(row.Antes.empty() ? "" : Importe(row.Antes[importe]),
                                    row.Despues.empty() ? "" : Importe(row.Despues[importe])))
            .second);
  }
  EXPECT_EQ(previewed, changed);

  // The report: every changed row once, with its amounts; its paths in the log.
  const auto files = Reports();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].ends_with(".csv"));
  EXPECT_TRUE(files[1].ends_with(".html"));
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  // The mask keeps the permission bits: the owner may read and write the file, and nobody else may
  // open it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string log = LogText();
  for (const auto& f : files) EXPECT_TRUE(HasLogLine(log, f)) << log;
  const auto csv = kit::SplitLines(testing::ReadText(files[0]));
  EXPECT_EQ(csv[0],
            "Cambio,LEGAJO,EMPLEADO,CONCEPTO,ORIGEN,CANTIDAD,IMPORTE antes,IMPORTE después,Otros "
            "cambios");
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> reported;
  // Row 0 is the heading, checked above.
  for (size_t i = 1; i < csv.size(); ++i) {
    if (csv[i].empty()) continue;
    std::vector<std::string> cells = CsvCells(csv[i]);
    ASSERT_EQ(cells.size(), 9u) << csv[i];
    // Cells sit one place to the right of the preview's columns because "Cambio" comes first: 0
    // becomes 1, 2 becomes 3, and the amount at 5 splits into 6 before and 7 after.
    EXPECT_TRUE(reported
                    .emplace(std::make_pair(cells[1], cells[3]),
                             std::make_pair(Importe(cells[6]), Importe(cells[7])))
                    .second)
        << csv[i];
  }
  EXPECT_EQ(reported, changed);
  const std::string html = testing::ReadText(files[1]);
  // The apostrophe of the user's name must arrive escaped, as &#39;, so the plain spelling would
  // not be found.
  for (const char* part :
       {"Metalúrgica del Plata S.A.", "57 (Haberes diciembre 2012", "O&#39;Neil",
        "15 filas agregadas", "DATO_FIJO", "9101 Devolución impuesto a las ganancias"})
    EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html.substr(0, 1600);
  EXPECT_NE(html.find(GetTerminalName()), std::string::npos);
}

// Run again, the correction replaces its lines with the same ones: it says so, in the preview,
// the report and the log.
TEST_F(Preview, ARunThatChangesNothingSaysSo) {
  {
    // The first run has a form of its own, destroyed at the end of the block, so the second starts
    // from a new form on data already corrected.
    auto form = NewForm();
    ChooseAll(*form, 57, 101, 102, 103, 104);
    Run(*form);
  }
  // Clears the ended state that a finished run may leave behind in the process, before the next
  // wizard starts.
  kit::ui::ResetTerminated();
  // Removes the first run's files, so that the two counted below can only be the second's.
  std::filesystem::remove_all(reports_);
  auto form = NewForm();
  ChooseAll(*form, 57, 101, 102, 103, 104);
  const auto preview = PressPreview(*form);
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->SinCambios());
  EXPECT_EQ(dialogs_.Requests().back().Text, kSinCambiosVistaPrevia);
  Run(*form);
  EXPECT_EQ(Texts().back(), "El proceso terminó exitosamente.");
  const auto files = Reports();
  // A run without changes still writes both files; they carry the sentence that says so.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(testing::ReadText(files[0]).find(kSinCambiosReporte), std::string::npos);
  EXPECT_NE(testing::ReadText(files[1]).find(kSinCambiosReporte), std::string::npos);
  EXPECT_TRUE(HasLogLine(LogText(), kSinCambiosReporte));
}

TEST_F(Preview, AFailingCorrectionShowsItsMessageAndChangesNothing) {
  auto form = NewForm();
  form->Show();
  // Concept 101 is given twice, which the form accepts and the correction itself refuses with the
  // message looked for below.
  ChooseAll(*form, 57, 101, 101, 103, 104);
  const std::string checksum = Sha256(db_path_);
  EXPECT_FALSE(PressPreview(*form));
  ASSERT_EQ(dialogs_.Requests().size(), 1u);
  EXPECT_NE(dialogs_.Requests()[0].Text.find(kCuatroDistintos), std::string::npos)
      << dialogs_.Requests()[0].Text;
  EXPECT_EQ(dialogs_.Requests()[0].Flags, kit::ui::MB_ICONSTOP);
  EXPECT_EQ(Sha256(db_path_), checksum);
  EXPECT_FALSE(form->DBConn.InTransaction());
  EXPECT_EQ(AuditRows(), 0);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Preview, AMissingChoiceStopsThePreviewAsItStopsTheRun) {
  auto form = NewForm();
  // The run is chosen but none of the four concepts, and the one text expected shows that the
  // press got no further than this check.
  Choose(*form->dblkpDatoFijo, 57);
  EXPECT_FALSE(PressPreview(*form));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Por favor, complete todos los parámetros."}));
}

// A capture query that fails does not stop the correction: the run commits as before, the
// failure is logged, and no report is written.
TEST_F(Preview, ABrokenCaptureQueryLeavesTheRunAsItWas) {
  // The query takes its one parameter like a working one and fails because its table does not
  // exist.
  registry_->WriteString("HKEY_LOCAL_MACHINE", std::string(kCorreccionKey) + "\\Company.1",
                         "CaptureQuery", "select * from NO_SUCH_TABLE where X = ?");
  auto form = NewForm();
  ChooseAll(*form, 57, 101, 102, 103, 104);
  Run(*form);
  EXPECT_EQ(Texts().back(), "El proceso terminó exitosamente.");
  EXPECT_GT(CorrectionLines(), 0);
  EXPECT_EQ(AuditRows(), 1);
  EXPECT_TRUE(Reports().empty());
  EXPECT_NE(LogText().find("captura de cambios: "), std::string::npos);
  // The failure is logged under the capture's own heading; the log must not read as if the
  // correction's SQL had failed.
  EXPECT_EQ(LogText().find("Error ejecutando SQL"), std::string::npos);
}

// --- The capture on its own ---------------------------------------------------------------

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.File("c.db");
    testing::ExecFile(
        path_,
        "CREATE TABLE L (ID INTEGER PRIMARY KEY, RUN INT, EMP INT, CON TEXT, AMT "
        "DECIMAL(19, 2), NOTE TEXT); CREATE TABLE OTHER (ID INTEGER PRIMARY KEY, V INT);"
        "INSERT INTO L (RUN, EMP, CON, AMT, NOTE) VALUES (1, 9, 'a', 10, 'x'), "
        "(1, 10, 'a', 20, 'x'), (1, 10, 'b', 5.25, 'x'), (2, 9, 'a', 99, 'x');"
        "INSERT INTO OTHER VALUES (1, 1);");
    // NOTE is neither key nor amount, so it stands for the columns whose changes are told in
    // words. The amount is at position 3 of each captured row.
    config_.Consulta = "select EMP, CON, NOTE, AMT from L where RUN = ?";
    config_.Claves = {"EMP", "CON"};
    config_.Importe = "AMT";
    config_.Concepto = "CON";
    // Lower case on purpose of the comparison: the table was created as L, and its changes must
    // still not be counted among the other tables.
    config_.Tablas = {"l"};
    db_.Open("Provider=SQLite;Data Source=" + path_);
  }
  // Simulates run 1 with the settings as they stand at the call, so a test may alter config_
  // first. The work is rolled back, so successive calls in a test start from the same data.
  TCambios Simulate(const std::string& sql) { return SimularCorreccion(db_, config_, 1, sql); }
  kit::test::TempDir folder_;
  std::string path_;
  TConfiguracionCaptura config_;
  // Declared after the folder and therefore destroyed before it, so the connection is closed while
  // its file's folder still exists.
  kit::ado::Connection db_;
};

TEST_F(Capture, ComparesByKeyAndCountsOtherTablesApart) {
  const TCambios c = Simulate(
      "UPDATE L SET AMT = AMT + 1 WHERE EMP = 10 AND CON = 'a';"
      "UPDATE L SET NOTE = 'y' WHERE EMP = 10 AND CON = 'b';"
      "DELETE FROM L WHERE EMP = 9; INSERT INTO L (RUN, EMP, CON, AMT) VALUES (1, 11, 'a', 7);"
      "INSERT INTO L (RUN, EMP, CON, AMT) VALUES (2, 12, 'a', 1);"  // another run: not seen
      "UPDATE OTHER SET V = 2; INSERT INTO OTHER VALUES (2, 2)");
  // Employee 9 removed, 10/a and 10/b modified, 11 added. The numbers order as numbers: as text,
  // "10" would come before "9".
  ASSERT_EQ(c.Filas.size(), 4u);
  // In key order, employee 9 before 10.
  EXPECT_EQ(c.Filas[0].Tipo, tcEliminada);
  EXPECT_EQ(c.Filas[0].Antes, (std::vector<std::string>{"9", "a", "x", "10"}));
  EXPECT_EQ(c.Filas[1].Tipo, tcModificada);
  EXPECT_EQ(c.Filas[1].Despues[3], "21");
  EXPECT_EQ(c.Filas[2].Tipo, tcModificada);
  // The amount of this row is unchanged, so the last cell of its table row is what tells why it is
  // listed.
  EXPECT_EQ(TablaCambios(c).Filas[2].back(), "NOTE: x → y");
  EXPECT_EQ(c.Filas[3].Tipo, tcAgregada);
  EXPECT_EQ(ResumenCambios(c, ""), "1 fila agregada, 2 modificadas, 1 eliminada.");
  const auto totals = c.Totales();
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0].Concepto, "a");
  EXPECT_EQ(totals[0].Antes, "30.00");    // 10 + 20
  EXPECT_EQ(totals[0].Despues, "28.00");  // 21 + 7
  EXPECT_EQ(totals[1].Antes, "5.25");
  ASSERT_EQ(c.OtrasTablas.size(), 1u);
  EXPECT_EQ(c.OtrasTablas[0].Table, "OTHER");
  // The update ran before the insert, so it touched the one existing row, and the new row counts
  // as inserted only.
  EXPECT_EQ(c.OtrasTablas[0].Inserted, 1);
  EXPECT_EQ(c.OtrasTablas[0].Updated, 1);
  // Rolled back.
  EXPECT_EQ(testing::QueryFile(path_, "select count(*), total(AMT) from L")[0],
            (std::vector<std::string>{"4", "134.25"}));
}

TEST_F(Capture, RowsSharingAKeyAreToldApartAndAnUnchangedRewriteIsNoChange) {
  // Now two rows of run 1 share the key 9/a, with amounts 10 and 3.
  testing::ExecFile(path_, "INSERT INTO L (RUN, EMP, CON, AMT) VALUES (1, 9, 'a', 3)");
  // The rewritten rows get new IDs, but ID is not in the capture query, so they compare equal.
  // Setting V to itself in OTHER touches a row without altering it and is not counted either.
  const TCambios same = Simulate(
      "DELETE FROM L WHERE RUN = 1; INSERT INTO L (RUN, EMP, CON, AMT, NOTE) VALUES (1, 9, 'a', "
      "10, 'x'), (1, 9, 'a', 3, NULL), (1, 10, 'a', 20, 'x'), (1, 10, 'b', 5.25, 'x');"
      "UPDATE OTHER SET V = V");
  EXPECT_TRUE(same.SinCambios()) << TablaCambios(same).Filas.size();
  // The row of 10 must pair with itself, leaving the row of 3 as removed; pairing by key alone
  // could report a change from one to the other.
  const TCambios one = Simulate("DELETE FROM L WHERE AMT = 3");
  ASSERT_EQ(one.Filas.size(), 1u);
  EXPECT_EQ(one.Filas[0].Antes[3], "3");
}

// What is compared is the text a row shows: a value or a key stored another way that reads the
// same is no change.
TEST_F(Capture, AValueStoredAnotherWayThatReadsTheSameIsNoChange) {
  // The columns have no declared type, so SQLite keeps the number 5 and the text '5' as different
  // values. In a DECIMAL column the text would be turned back into a number and the case would not
  // arise.
  testing::ExecFile(path_,
                    "CREATE TABLE U (RUN, K, V); INSERT INTO U VALUES (1, 1, 5), (1, 2, 'x')");
  config_.Consulta = "select K, V from U where RUN = ?";
  config_.Claves = {"K"};
  config_.Importe = "V";
  config_.Concepto = "K";
  config_.Tablas = {"U"};
  EXPECT_TRUE(
      Simulate("UPDATE U SET V = '5' WHERE K = 1; UPDATE U SET K = '2' WHERE K = 2").SinCambios());
  // '5.0' is the same quantity as 5 but reads differently, so it is a change.
  const TCambios c = Simulate("UPDATE U SET V = '5.0' WHERE K = 1");
  ASSERT_EQ(c.Filas.size(), 1u);
  EXPECT_EQ(c.Filas[0].Antes, (std::vector<std::string>{"1", "5"}));
  EXPECT_EQ(c.Filas[0].Despues, (std::vector<std::string>{"1", "5.0"}));
}

TEST_F(Capture, TheRunIsBoundNeverWrittenIntoTheQuery) {
  // The quoted question mark is a literal, not a second parameter; just the first one receives the
  // run.
  config_.Consulta = "select EMP, CON, NOTE, AMT from L where RUN = ? and NOTE <> '?'";
  EXPECT_EQ(Simulate("DELETE FROM L WHERE EMP = 9").Filas.size(), 1u);
  // A key that is not among the query's columns is an error even when the correction changes
  // nothing.
  config_.Claves = {"NOPE"};
  EXPECT_THROW(Simulate("select 1"), kit::Exception);
}

TEST(CaptureSettings, ReadPerCompanyAndAQueryWithoutKeysIsRefused) {
  auto registry = std::make_shared<kit::os::MemoryRegistry>(false);
  // Replaces the registry for the whole process, hence the reset at the end of the test.
  kit::os::SetCurrentRegistry(registry);
  const std::string key = std::string(kCorreccionKey) + "\\Company.3";
  EXPECT_FALSE(LeerConfiguracionCaptura(3).Configurada());
  // A query is now set but no key to match its rows by, so reading the settings throws instead of
  // returning them half filled.
  registry->WriteString("HKLM", key, "CaptureQuery", "select 1 as K where ? = ?");
  EXPECT_THROW(LeerConfiguracionCaptura(3), kit::Exception);
  registry->WriteString("HKLM", key, "CaptureKey", " A , B ");
  const TConfiguracionCaptura c = LeerConfiguracionCaptura(3);
  // The blanks around each name are dropped.
  EXPECT_EQ(c.Claves, (std::vector<std::string>{"A", "B"}));
  // No concept or amount column was set: the concept falls back to a key, here the last of the
  // two, and the amount to IMPORTE.
  EXPECT_EQ(c.Concepto, "B");
  EXPECT_EQ(c.Importe, "IMPORTE");
  // The settings written for company 3 do not reach company 1.
  EXPECT_FALSE(LeerConfiguracionCaptura(1).Configurada());
  kit::os::SetCurrentRegistry(nullptr);
}

TEST(Amounts, SumExactlyInEitherSeparator) {
  struct Case {
    std::vector<std::string> in;
    const char* sum;
  };
  // Sums show at least two decimals and up to four, and take a comma or a point. 0.1 + 0.2 must
  // give exactly 0.30, which calls for decimal arithmetic, and a text that is no amount adds
  // nothing: "abc" and "2" give 2.00.
  const Case cases[] = {{{}, "0.00"},
                        {{"0.1", "0.2"}, "0.30"},
                        {{"-1310.40", "1310.4"}, "0.00"},
                        {{"1,5", "-0.25"}, "1.25"},
                        {{"12.3456"}, "12.3456"},
                        {{"abc", "2"}, "2.00"},
                        {{"-0.5"}, "-0.50"},
                        // The edge of the currency type, and sums beyond it.
                        {{"922337203685477.5807"}, "922337203685477.5807"},
                        {{"922337203685477.5807", "922337203685477.5807"}, "1844674407370955.1614"},
                        {{"-922337203685477.5807", "-1"}, "-922337203685478.5807"},
                        {{"922337203685477.5808", "1"}, "1.00"},
                        {{"1e30", "3"}, "3.00"}};
  // The largest amount is 2^63 - 1 ten-thousandths. Two of them sum to 1844674407370955.1614, so
  // the total needs more than 64 bits. A single amount one ten-thousandth larger is out of range
  // and skipped like "abc", so with "1" it gives 1.00.
  for (const Case& c : cases) EXPECT_EQ(SumarImportes(c.in), c.sum);
}

// --- The report files -----------------------------------------------------------------------

TEST(Report, NeverWritesThroughALinkOrOverAFileAndEscapesWhatItQuotes) {
  kit::test::TempDir folder;
  TCambios c;
  // K serves as both key and concept; the positions set below index this list.
  c.Columnas = {"K", "NOMBRE", "IMPORTE"};
  c.ColumnasClave = {0};
  c.ColumnaImporte = 2;
  c.ColumnaConcepto = 0;
  // A name that a spreadsheet would take for a formula, beside a negative amount that must stay a
  // number.
  c.Filas.push_back({tcAgregada, {}, {"1", "=HYPERLINK(\"x\")", "-5"}});
  c.Filas.push_back({tcEliminada, {"2", "<b>O'Neil</b>, \"Jr\"", "3"}, {}});
  TDatosReporte datos;
  datos.Empresa = "<script>";
  const std::string target = folder.File("target");
  std::ofstream(target) << "kept";
  ASSERT_EQ(::symlink(target.c_str(), folder.File("r.csv").c_str()), 0);
  const auto paths = EscribirReporte(c, datos, folder.File("sub"), "r");
  EXPECT_EQ(paths, (std::vector<std::string>{folder.File("sub/r.csv"), folder.File("sub/r.html")}));
  // The names from the first call are taken, so the report moves on to a suffix, starting at -2.
  const auto again = EscribirReporte(c, datos, folder.File("sub"), "r");
  EXPECT_EQ(again[0], folder.File("sub/r-2.csv"));
  // A link occupies the next name. It counts as taken, so the report goes to -4 and the file
  // behind the link keeps its text.
  ASSERT_EQ(::symlink(target.c_str(), folder.File("sub/r-3.csv").c_str()), 0);
  EXPECT_EQ(EscribirReporte(c, datos, folder.File("sub"), "r")[0], folder.File("sub/r-4.csv"));
  EXPECT_EQ(testing::ReadText(target), "kept");
  const std::string csv = testing::ReadText(paths[0]);
  // The apostrophe in front makes a spreadsheet read the name as text, and the quotes inside are
  // doubled. The amount -5.00 gets no apostrophe, and the empty cell before it is the missing
  // earlier amount.
  EXPECT_NE(csv.find("agregada,1,\"'=HYPERLINK(\"\"x\"\")\",,-5.00,\r\n"), std::string::npos)
      << csv;
  EXPECT_NE(csv.find("eliminada,2,\"<b>O'Neil</b>, \"\"Jr\"\"\",3.00,,\r\n"), std::string::npos)
      << csv;
  const std::string html = testing::ReadText(paths[1]);
  // The company's name is itself a tag here, so finding it unescaped anywhere in the page is a
  // failure.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;O&#39;Neil&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(html.find("1 fila agregada, 0 modificadas, 1 eliminada."), std::string::npos);
}

}  // namespace
}  // namespace qv
