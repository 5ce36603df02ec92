/*
 * Turns the changes found by a capture into text: tables of plain cells, a summary, and a CSV and
 * an HTML report. TablaCambios and TablaTotales build unescaped cells, and escaping is left to
 * each output format, so the same table serves both. EscribirReporte renders both reports, then
 * stores them as a pair of new files with one stem, in the folder its caller passes;
 * CarpetaReportes gives the configured one.
 */
#include "app/uReporteCorreccion.h"

#include <set>

#include "kit/os/CurrentEnv.h"
#include "kit/os/NewFile.h"
#include "kit/os/Registry.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TextFile.h"

namespace qv {

namespace {

// Indexed by TTipoCambio, so the order must follow that enum.
const char* const kTipos[] = {"agregada", "modificada", "eliminada"};

std::string Plural(int n, const char* una, const char* varias) {
  return std::to_string(n) + " " + (n == 1 ? una : varias);
}

// A spreadsheet runs a cell that begins like a formula; a number keeps its sign.
bool PareceFormula(const std::string& text) {
  // Only a text that begins like a formula is examined further. "-12.5" is read to its end as a
  // number and stays as it is; in "-1+2" the reading stops after -1, so it counts as a formula.
  if (text.empty() || std::string("=+-@\t\r").find(text[0]) == std::string::npos) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end != text.c_str() + text.size();
}

std::string CampoCsv(const std::string& text) {
  // The apostrophe goes in before the quoting, so that it ends up inside the quotes: =A1,"x"
  // becomes "'=A1,""x""".
  std::string value = PareceFormula(text) ? "'" + text : text;
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

void LineaCsv(std::string& out, const std::vector<std::string>& campos) {
  for (size_t i = 0; i < campos.size(); ++i) out += (i ? "," : "") + CampoCsv(campos[i]);
  out += "\r\n";
}

std::string Html(const std::string& text) {
  std::string out;
  // Works byte by byte; the bytes of a multi-byte UTF-8 letter match none of the cases and pass
  // through unchanged.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void TablaHtml(std::string& out, const TTablaTexto& tabla) {
  out += "<table>\n<tr>";
  for (const std::string& h : tabla.Encabezados) out += "<th>" + Html(h) + "</th>";
  out += "</tr>\n";
  for (const auto& fila : tabla.Filas) {
    out += "<tr>";
    for (const std::string& c : fila) out += "<td>" + Html(c) + "</td>";
    out += "</tr>\n";
  }
  out += "</table>\n";
}

// XDG_DOCUMENTS_DIR of the environment or of user-dirs.dirs, else ~/Documents.
std::string CarpetaDocumentos() {
  const std::string home = kit::os::GetEnvironmentVariable("HOME");
  std::string dir = kit::os::GetEnvironmentVariable("XDG_DOCUMENTS_DIR");
  if (dir.empty()) {
    std::string config = kit::os::GetEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.empty()) config = home + "/.config";
    std::string text;
    // A file that can't be read is no error; the default folder is used.
    if (kit::os::CurrentEnv().ReadFile(config + "/user-dirs.dirs", text).Ok()) {
      for (const std::string& raw : kit::SplitLines(text)) {
        const std::string line = kit::Trim(raw);
        if (!line.starts_with("XDG_DOCUMENTS_DIR=")) continue;
        // 18 is the length of "XDG_DOCUMENTS_DIR=".
        std::string value = line.substr(18);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
          value = value.substr(1, value.size() - 2);
        // Only a leading $HOME is expanded: "$HOME/Docs" becomes the home folder followed by
        // /Docs.
        if (value.starts_with("$HOME")) value = home + value.substr(5);
        // Relative paths are ignored. The loop goes on after a match, so the last valid line wins.
        if (value.starts_with("/")) dir = value;
      }
    }
  }
  return dir.empty() ? home + "/Documents" : dir;
}

}  // namespace

TTablaTexto TablaCambios(const TCambios& cambios) {
  TTablaTexto tabla;
  // The amount leaves its place among the columns and reappears as a before and after pair near
  // the end. Columns EMPLEADO, CONCEPTO, IMPORTE give the headings Cambio, EMPLEADO, CONCEPTO,
  // IMPORTE antes, IMPORTE después, Otros cambios. Rows must add their cells in this same order,
  // and both leave the pair out when there is no amount column.
  const int importe = cambios.ColumnaImporte;
  tabla.Encabezados.push_back("Cambio");
  for (int i = 0; i < static_cast<int>(cambios.Columnas.size()); ++i)
    if (i != importe) tabla.Encabezados.push_back(cambios.Columnas[i]);
  if (importe >= 0) {
    tabla.Encabezados.push_back(cambios.Columnas[importe] + " antes");
    tabla.Encabezados.push_back(cambios.Columnas[importe] + " después");
  }
  tabla.Encabezados.push_back("Otros cambios");
  const std::set<int> claves(cambios.ColumnasClave.begin(), cambios.ColumnasClave.end());
  for (const TFilaCambio& fila : cambios.Filas) {
    // The row as it stands after the change, or as it was if it was deleted.
    const auto& vista = fila.Despues.empty() ? fila.Antes : fila.Despues;
    std::vector<std::string> texto{kTipos[fila.Tipo]};
    for (int i = 0; i < static_cast<int>(vista.size()); ++i)
      if (i != importe) texto.push_back(vista[i]);
    if (importe >= 0) {
      // An absent side gives an empty cell, not 0.00, so an added row differs visibly from one
      // that held zero.
      texto.push_back(fila.Antes.empty() ? "" : TextoDeImporte(fila.Antes[importe]));
      texto.push_back(fila.Despues.empty() ? "" : TextoDeImporte(fila.Despues[importe]));
    }
    std::string otros;
    // Only a modified row has both sides, so only here can Antes and Despues be indexed together.
    if (fila.Tipo == tcModificada) {
      for (int i = 0; i < static_cast<int>(vista.size()); ++i) {
        // The amount has its own columns and the key is what paired the two sides, so neither is
        // listed again.
        if (i == importe || claves.count(i) || fila.Antes[i] == fila.Despues[i]) continue;
        otros += (otros.empty() ? "" : "; ") + cambios.Columnas[i] + ": " + fila.Antes[i] + " → " +
                 fila.Despues[i];
      }
    }
    texto.push_back(otros);
    tabla.Filas.push_back(std::move(texto));
  }
  return tabla;
}

TTablaTexto TablaTotales(const TCambios& cambios) {
  TTablaTexto tabla;
  // A table without headings or rows when the query lacks the concept or the amount column.
  if (cambios.ColumnaConcepto < 0 || cambios.ColumnaImporte < 0) return tabla;
  const std::string& importe = cambios.Columnas[cambios.ColumnaImporte];
  tabla.Encabezados = {cambios.Columnas[cambios.ColumnaConcepto], "Total " + importe + " antes",
                       "Total " + importe + " después"};
  for (const TTotalConcepto& t : cambios.Totales())
    tabla.Filas.push_back({t.Concepto, t.Antes, t.Despues});
  return tabla;
}

std::string ResumenCambios(const TCambios& cambios, const char* sin_cambios) {
  // SinCambios also looks at the other tables. If only those changed, the counts are written, all
  // zero, instead of the text for no changes. One added and two modified rows give "1 fila
  // agregada, 2 modificadas, 0 eliminadas."
  if (cambios.SinCambios()) return sin_cambios;
  return Plural(cambios.Cantidad(tcAgregada), "fila agregada", "filas agregadas") + ", " +
         Plural(cambios.Cantidad(tcModificada), "modificada", "modificadas") + ", " +
         Plural(cambios.Cantidad(tcEliminada), "eliminada", "eliminadas") + ".";
}

std::vector<std::string> LineasOtrasTablas(const TCambios& cambios) {
  std::vector<std::string> lineas;
  // Says that nothing was counted, so that silence about other tables can be read as none changed:
  // when they were counted, an empty list means just that.
  if (!cambios.OtrasTablasContadas) {
    lineas.push_back("Los cambios en otras tablas no se cuentan en esta base de datos.");
    return lineas;
  }
  for (const kit::ado::TableChange& t : cambios.OtrasTablas) {
    lineas.push_back("Otra tabla, " + t.Table + ": " +
                     Plural(static_cast<int>(t.Inserted), "fila agregada", "filas agregadas") +
                     ", " + Plural(static_cast<int>(t.Updated), "modificada", "modificadas") +
                     ", " + Plural(static_cast<int>(t.Deleted), "eliminada", "eliminadas") + ".");
  }
  return lineas;
}

std::string ReporteCsv(const TCambios& cambios) {
  std::string out;
  const TTablaTexto tabla = TablaCambios(cambios);
  LineaCsv(out, tabla.Encabezados);
  for (const auto& fila : tabla.Filas) LineaCsv(out, fila);
  // Writes the note as a row of one cell under the headings, so an empty report still says why.
  if (cambios.SinCambios()) LineaCsv(out, {kSinCambiosReporte});
  return out;
}

std::string ReporteHtml(const TCambios& cambios, const TDatosReporte& datos) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Corrección de liquidaciones - Res. 3413/2012</title>\n<style>\n"
      "body { font-family: sans-serif; font-size: 11pt; }\n"
      "table { border-collapse: collapse; margin: 0.5em 0 1em; }\n"
      "th, td { border: 1px solid #888; padding: 2px 6px; }\n"
      "th { background: #eee; }\ndt { font-weight: bold; float: left; width: 8em; }\n"
      "dd { margin-left: 8em; }\n</style>\n</head>\n<body>\n"
      "<h1>Corrección de liquidaciones - Res. 3413/2012</h1>\n<dl>\n";
  const std::pair<const char*, std::string> datos_de[] = {
      {"Empresa", datos.Empresa},   {"Dato fijo", datos.DatoFijo}, {"Usuario", datos.Usuario},
      {"Terminal", datos.Terminal}, {"Fecha", datos.Fecha},        {"Comando", datos.Comando}};
  // The run's data is free text, so each value is escaped before it enters the page.
  for (const auto& [nombre, valor] : datos_de)
    out += "<dt>" + Html(nombre) + "</dt><dd>" + Html(valor) + "</dd>\n";
  const char* const kConceptos[] = {"Beneficio", "Compensación", "Retención de Ganancias",
                                    "Devolución de Ganancias"};
  // Conceptos are matched to their labels by position. Values beyond the fourth have no label and
  // are left out, and a shorter list writes fewer lines.
  for (size_t i = 0; i < datos.Conceptos.size() && i < 4; ++i)
    out += "<dt>" + Html(kConceptos[i]) + "</dt><dd>" + Html(datos.Conceptos[i]) + "</dd>\n";
  out +=
      "</dl>\n<p><strong>" + Html(ResumenCambios(cambios, kSinCambiosReporte)) + "</strong></p>\n";
  for (const std::string& linea : LineasOtrasTablas(cambios)) out += "<p>" + Html(linea) + "</p>\n";
  // Totals come from changed rows only, so without any both tables are left out and the summary
  // above stands alone.
  if (!cambios.Filas.empty()) {
    out += "<h2>Totales por concepto</h2>\n";
    TablaHtml(out, TablaTotales(cambios));
    out += "<h2>Filas cambiadas</h2>\n";
    TablaHtml(out, TablaCambios(cambios));
  }
  return out + "</body>\n</html>\n";
}

std::string CarpetaReportes() {
  const std::string carpeta =
      kit::Trim(kit::os::CurrentRegistry()
                    .ReadString("HKEY_LOCAL_MACHINE", kCorreccionKey, "ReportFolder")
                    .value_or(""));
  // A setting that is missing or blank falls back to the user's documents folder.
  return carpeta.empty() ? CarpetaDocumentos() : carpeta;
}

std::vector<std::string> EscribirReporte(const TCambios& cambios, const TDatosReporte& datos,
                                         const std::string& carpeta, const std::string& nombre) {
  kit::os::Env& env = kit::os::CurrentEnv();
  if (const kit::os::IoResult made = env.ForceDirectories(carpeta); !made.Ok())
    throw kit::Exception("No se pudo crear la carpeta de reportes " + carpeta + ": " + made.Text);
  const std::string base = kit::IncludeTrailingPathDelimiter(carpeta) + nombre;
  // Both texts are complete before the first file is created, so an error in building them leaves
  // nothing on disk.
  const std::string csv = ReporteCsv(cambios), html = ReporteHtml(cambios, datos);
  // Tries the plain name, then "-2" up to "-99". A taken name moves on to the next one instead of
  // overwriting an earlier report; any other failure ends the search at once.
  for (int n = 1; n < 100; ++n) {
    const std::string stem = n == 1 ? base : base + "-" + std::to_string(n);
    kit::os::IoResult r = kit::os::CreateNewFile(stem + ".csv", csv);
    if (r.Status == kit::os::IoStatus::AlreadyExists) continue;
    if (!r.Ok()) throw kit::Exception("No se pudo escribir el reporte " + stem + ".csv: " + r.Text);
    r = kit::os::CreateNewFile(stem + ".html", html);
    if (r.Ok()) return {stem + ".csv", stem + ".html"};
    // The CSV just written is removed whatever stopped the HTML, so no half pair stays behind. If
    // the HTML name was merely taken, the next number is tried for both files.
    env.DeleteFile(stem + ".csv");
    if (r.Status != kit::os::IoStatus::AlreadyExists)
      throw kit::Exception("No se pudo escribir el reporte " + stem + ".html: " + r.Text);
  }
  throw kit::Exception("No se pudo escribir el reporte " + base +
                       ": ya existen 99 con ese nombre.");
}

}  // namespace qv
