// The preview of a correction: what it would change, per employee and concept, the totals per
// concept and the counts, in a window of its own shown modally over the wizard.
#pragma once

#include <string>

#include "app/uCapturaCambios.h"
#include "kit/ui/Forms.h"
#include "kit/ui/StdCtrls.h"

class QTableWidget;

namespace qv {

class TfrmVistaPrevia : public kit::ui::TForm {
 public:
  // `titulo`: what was previewed (company and run), above the counts.
  TfrmVistaPrevia(kit::ui::TForm* owner, const TCambios& cambios, const std::string& titulo);

  const char* ClassName() const override { return "TfrmVistaPrevia"; }
  kit::ui::DialogRequest ModalRequest() const override;

  kit::ui::TLabel* lblTitulo;
  kit::ui::TLabel* lblResumen;  // the counts, or that nothing would change
  kit::ui::TLabel* lblOtrasTablas;
  QTableWidget* gridCambios;
  QTableWidget* gridTotales;
  kit::ui::TButton* btnCerrar;

  const TCambios& Cambios() const { return cambios_; }

 private:
  TCambios cambios_;
  std::string resumen_;
};

}  // namespace qv
