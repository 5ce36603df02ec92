// From nothing to the wizard's window on the screen (offscreen): log-on through the platform's
// log-on object, the session server's connection string, the company database, both lookup
// lists, the window shown and painted. Baseline: a bare Qt dialog with the same controls at the
// same places and no data. Beside them, the decoding of the company's connection string alone,
// the part of the start-up that the connection string's key sets, against the same baseline.
#include <stdlib.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "Ratio.h"
#include "app/ufrmWzCorreccionLiquidacion.h"
#include "connection/uDecodeConnStr.h"
#include "kit/ui/MessageLoop.h"
#include "platform/ConnectionStringEncoder.h"
#include "wizard_support.h"

namespace {

qvbench::DemoPlatform* platform = nullptr;

void BM_WizardStartup(benchmark::State& state) {
  for (auto _ : state) {
    qv::TfrmWzCorreccionLiquidacion form;
    form.Show();
    QCoreApplication::processEvents();
    if (form.dblkpConcepto1->ListCount() == 0) state.SkipWithError("no concepts loaded");
    form.Hide();
  }
}
BENCHMARK(BM_WizardStartup)->Unit(benchmark::kMillisecond);

void BM_BareDialog(benchmark::State& state) {
  QFont tahoma("Tahoma");
  tahoma.setPixelSize(11);
  QFont label_font = tahoma;
  label_font.setPixelSize(13);
  QFont title_font = tahoma;
  title_font.setPixelSize(21);
  for (auto _ : state) {
    QDialog dialog;
    dialog.setWindowTitle("Corrección de liquidaciones - Res. 3413/2012");
    dialog.setFont(tahoma);
    dialog.setFixedSize(724, 406);
    auto* panel = new QWidget(&dialog);  // owned by the dialog
    panel->setGeometry(0, 0, 724, 406);
    auto* title = new QLabel(
        "Corrección de conceptos de liquidación, relacionados con la "
        "resolución 3413/2012.",
        panel);  // owned by the panel
    title->setWordWrap(true);
    title->setFont(title_font);
    title->setGeometry(48, 16, 593, 65);
    const char* captions[] = {
        "Dato fijo:", "Concepto 1 a modificar (Beneficio):",
        "Concepto 2 a modificar (Compensación):", "Concepto de Retención de Ganancias:",
        "Concepto de Devolución de Ganancias:"};
    const int label_tops[] = {129, 165, 202, 239, 276};
    const int combo_tops[] = {128, 164, 201, 238, 275};
    for (int i = 0; i < 5; ++i) {
      auto* label = new QLabel(captions[i], panel);  // owned by the panel
      label->setFont(label_font);
      label->move(86, label_tops[i]);
      auto* combo = new QComboBox(panel);  // owned by the panel
      combo->setGeometry(331, combo_tops[i], 289, 21);
    }
    (new QPushButton("Cancelar", panel))->setGeometry(424, 355, 91, 25);
    (new QPushButton("&Aceptar", panel))->setGeometry(529, 355, 91, 25);
    dialog.show();
    QCoreApplication::processEvents();
    dialog.hide();
  }
}
BENCHMARK(BM_BareDialog)->Unit(benchmark::kMillisecond);

void BM_DecodeConnectionString(benchmark::State& state) {
  const std::string plain = "Provider=SQLite;Data Source=" + platform->DbPath();
  const std::string cipher = qv::EncodeConnectionString(
      plain, qv::LoadServerKey(std::string(QV_DEMO_DIR) + "/sirto-server.key"),
      qv::RandomFillerBits());
  for (auto _ : state) {
    if (qv::DecryptConnectionString(qv::HexDecode(cipher)) != plain)
      state.SkipWithError("not decoded");
  }
}
BENCHMARK(BM_DecodeConnectionString)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qvbench::DemoPlatform demo;
  platform = &demo;
  qvbench::RatioReporter reporter;
  qvbench::RunBenchmarks(argc, argv, reporter);
  const double decode = reporter.Time("BM_DecodeConnectionString");
  const double bare = reporter.Time("BM_BareDialog");
  if (decode > 0 && bare > 0)
    std::printf("decoding the connection string alone = %.2f times the bare dialog\n",
                decode / bare);
  return qvbench::GoalsStatus(
      {qvbench::PrintRatio(reporter, "BM_WizardStartup", "BM_BareDialog", 2.0)});
}
