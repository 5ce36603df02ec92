// The changes of a correction as a person reads them: one table for the preview window, the
// report files and qvdiag, and the report written after a committed run (CSV for a spreadsheet,
// an HTML page to open and print) in the folder the workstation's settings name.
#pragma once

#include <string>
#include <vector>

#include "app/uCapturaCambios.h"

namespace qv {

// What nothing changed reads like, before and after the fact.
inline constexpr const char* kSinCambiosVistaPrevia = "La corrección no cambiaría ninguna fila.";
inline constexpr const char* kSinCambiosReporte = "La corrección no cambió ninguna fila.";

struct TTablaTexto {
  std::vector<std::string> Encabezados;
  std::vector<std::vector<std::string>> Filas;
};

// One row per changed row: "Cambio" (agregada, modificada, eliminada), the query's columns but
// the amount (as they are after, or before for a removed row), the amount before and after, and
// the other columns that changed ("CANTIDAD: 30 → 1").
TTablaTexto TablaCambios(const TCambios& cambios);
// Per concept: the sums of the amount before and after.
TTablaTexto TablaTotales(const TCambios& cambios);
// "N filas agregadas, N modificadas, N eliminadas." or, with nothing changed, `sin_cambios`.
std::string ResumenCambios(const TCambios& cambios, const char* sin_cambios);
// The other tables' changes, one line each; a line saying they were not counted where the
// database cannot count them.
std::vector<std::string> LineasOtrasTablas(const TCambios& cambios);

struct TDatosReporte {
  std::string Empresa;                 // "1 - Metalúrgica del Plata S.A."
  std::string DatoFijo;                // the run as chosen
  std::vector<std::string> Conceptos;  // the four concepts, in the procedure's order
  std::string Usuario, Terminal;
  std::string Fecha;    // "dd/mm/yyyy hh:mm:ss"
  std::string Comando;  // the procedure call
};

std::string ReporteCsv(const TCambios& cambios);
std::string ReporteHtml(const TCambios& cambios, const TDatosReporte& datos);
// ReportFolder of the correction's settings, else the user's documents folder.
std::string CarpetaReportes();
// Writes the CSV and the HTML page into `carpeta` (made when missing) under a name of their own
// (company, run, time; never over a file that is there) readable by the user alone; gives their
// paths. Raises with the reason when one cannot be written.
std::vector<std::string> EscribirReporte(const TCambios& cambios, const TDatosReporte& datos,
                                         const std::string& carpeta, const std::string& nombre);

}  // namespace qv
