/*
 * Lays out, in one constructor, a read-only dialog from changes that were already computed. The
 * texts come from the report functions, so the window words a change as the report does, and
 * NuevaGrilla turns each text table into a grid. The grid of changes is built first because its
 * measured width sets the width of the form and of the totals grid and the place of the button.
 * The summary is kept after construction because ModalRequest hands it out too.
 */
#include "app/ufrmVistaPrevia.h"

#include <algorithm>

#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>

#include "app/uReporteCorreccion.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

kit::ui::TFont Tahoma(int pixel_height) {
  kit::ui::TFont font;
  font.Name = "Tahoma";
  font.PixelHeight = pixel_height;
  return font;
}

// The grid belongs to `parent`, which deletes it. A row shorter than the headers leaves its last
// cells without an item; a row must not be longer, as setItem takes only columns that exist.
QTableWidget* NuevaGrilla(QWidget* parent, const TTablaTexto& tabla, const QRect& lugar) {
  auto* grid = new QTableWidget(static_cast<int>(tabla.Filas.size()),
                                static_cast<int>(tabla.Encabezados.size()), parent);
  QStringList headers;
  for (const std::string& h : tabla.Encabezados) headers << QString::fromStdString(h);
  grid->setHorizontalHeaderLabels(headers);
  for (int r = 0; r < static_cast<int>(tabla.Filas.size()); ++r) {
    for (int c = 0; c < static_cast<int>(tabla.Filas[r].size()); ++c) {
      auto* item = new QTableWidgetItem(QString::fromStdString(tabla.Filas[r][c]));
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      grid->setItem(r, c, item);
    }
  }
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->verticalHeader()->setVisible(false);
  grid->verticalHeader()->setDefaultSectionSize(18);
  // Measures the cells, so it has to come after they are filled; the constructor then reads the
  // resulting header length.
  grid->resizeColumnsToContents();
  grid->setGeometry(lugar);
  return grid;
}

// The grids' width: at least the form's first width, at most what a 1024-pixel screen shows.
constexpr int kAnchoMinimo = 736;
// With a 12-pixel margin on each side, 976 makes a client width of 1000.
constexpr int kAnchoMaximo = 976;

}  // namespace

TfrmVistaPrevia::TfrmVistaPrevia(kit::ui::TForm* owner, const TCambios& cambios,
                                 const std::string& titulo)
    : kit::ui::TForm(owner),
      cambios_(cambios),
      resumen_(ResumenCambios(cambios, kSinCambiosVistaPrevia)) {
  SetName("frmVistaPrevia");
  BeginLoading();
  SetCaption("Vista previa de la corrección");
  SetBorderStyle(kit::ui::bsDialog);
  SetPosition(kit::ui::poOwnerFormCenter);
  SetFont(Tahoma(11));
  SetClientHeight(520);

  lblTitulo = new kit::ui::TLabel(this);  // owned by the form
  lblTitulo->SetName("lblTitulo");
  lblTitulo->SetCaption(titulo);
  lblTitulo->SetFont(Tahoma(13));
  lblTitulo->SetLeft(12);
  lblTitulo->SetTop(10);
  lblResumen = new kit::ui::TLabel(this);  // owned by the form
  lblResumen->SetName("lblResumen");
  lblResumen->SetCaption(resumen_ + " Nada se guardó.");
  lblResumen->SetFont(Tahoma(13));
  lblResumen->SetLeft(12);
  lblResumen->SetTop(32);

  // This width is provisional: the columns can be measured only once the grid is filled.
  gridCambios = NuevaGrilla(this, TablaCambios(cambios), QRect(12, 56, kAnchoMinimo, 270));
  gridCambios->setObjectName("gridCambios");
  // Wide enough for every column of the changes, the amounts after them last, up to what a
  // small screen shows; past that the grid scrolls.
  const int ancho =
      std::clamp(gridCambios->horizontalHeader()->length() +
                     gridCambios->verticalScrollBar()->sizeHint().width() +
                     2 * gridCambios->frameWidth(),
                 kAnchoMinimo, kAnchoMaximo);
  SetClientWidth(ancho + 24);
  gridCambios->setGeometry(QRect(12, 56, ancho, 270));
  gridTotales = NuevaGrilla(this, TablaTotales(cambios), QRect(12, 336, ancho, 120));
  gridTotales->setObjectName("gridTotales");

  std::string otras;
  for (const std::string& linea : LineasOtrasTablas(cambios))
    otras += (otras.empty() ? "" : "\n") + linea;
  lblOtrasTablas = new kit::ui::TLabel(this);  // owned by the form
  lblOtrasTablas->SetName("lblOtrasTablas");
  lblOtrasTablas->SetCaption(otras);
  lblOtrasTablas->SetLeft(12);
  lblOtrasTablas->SetTop(464);

  btnCerrar = new kit::ui::TButton(this);  // owned by the form
  btnCerrar->SetName("btnCerrar");
  btnCerrar->SetCaption("Cerrar");
  // Ends flush with the grids: with `ancho` 736 the left edge is 657 and the right edge 748, which
  // is 12 + 736.
  btnCerrar->SetBounds(ancho + 12 - 91, 487, 91, 25);
  btnCerrar->SetModalResult(kit::ui::mrOk);
  btnCerrar->SetDefault(true);
  btnCerrar->SetCancel(true);
  EndLoading();
}

// Passes on the counts alone, without the "Nada se guardó." that the label adds.
kit::ui::DialogRequest TfrmVistaPrevia::ModalRequest() const {
  kit::ui::DialogRequest request = kit::ui::TForm::ModalRequest();
  request.Text = resumen_;
  return request;
}

}  // namespace qv
