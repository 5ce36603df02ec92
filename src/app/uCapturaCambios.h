// What a correction changes, seen from inside its transaction: the rows of a query the
// workstation's settings give per company (the settlement lines of the chosen run, keyed by
// employee and concept), read before the procedure and again after it and compared by key;
// on the embedded database also the rows of other tables, counted by SQLite's session
// extension, so a procedure that reaches beyond those rows is told apart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/ado/TableChanges.h"

namespace kit::ado {
class Connection;
}

namespace qv {

// The workstation's settings of the correction (registry stand-in, HKEY_LOCAL_MACHINE):
// "ReportFolder" here, the capture of each company under "Company.N".
inline constexpr const char* kCorreccionKey = "\\SOFTWARE\\Quvix\\Correction";

struct TConfiguracionCaptura {
  std::string Consulta;             // CaptureQuery: one "?", the run
  std::vector<std::string> Claves;  // CaptureKey: the columns that key a row
  std::string Importe = "IMPORTE";  // CaptureAmount: the amount, totalled by concept
  std::string Concepto;             // CaptureConcept: what totals group by (the last key)
  std::vector<std::string> Tablas;  // CaptureTable: the tables the query shows
  bool Configurada() const { return !Consulta.empty(); }
};

// The capture settings of company `NroEmpresa`; not configured without a CaptureQuery.
// Raises when a query is given without its key columns.
TConfiguracionCaptura LeerConfiguracionCaptura(int NroEmpresa);

enum TTipoCambio { tcAgregada, tcModificada, tcEliminada };

struct TFilaCambio {
  TTipoCambio Tipo = tcModificada;
  std::vector<std::string> Antes, Despues;  // every column of the query; empty where absent
};

struct TTotalConcepto {
  std::string Concepto;
  std::string Antes, Despues;  // sums of the amount, as decimal text
};

struct TCambios {
  std::vector<std::string> Columnas;  // the query's columns
  std::vector<int> ColumnasClave;
  int ColumnaImporte = -1;  // -1 when the query has no such column
  int ColumnaConcepto = -1;
  std::vector<TFilaCambio> Filas;                  // in key order
  bool OtrasTablasContadas = false;                // the session extension counted the other tables
  std::vector<kit::ado::TableChange> OtrasTablas;  // only tables with a change

  int Cantidad(TTipoCambio tipo) const;
  std::vector<TTotalConcepto> Totales() const;  // concepts with a changed row, in key order
  bool SinCambios() const { return Filas.empty() && OtrasTablas.empty(); }
};

// The sum of decimal texts ("1234.5", "-0,25"), exact to four decimals, written with at least
// two; a text that is no number, or none of the currency type's range, counts 0.
std::string SumarImportes(const std::vector<std::string>& importes);
// One amount written as SumarImportes writes its sums; a text that is no number as it is.
std::string TextoDeImporte(const std::string& importe);

// Runs inside the caller's transaction and changes nothing: both reads are queries with the
// run bound as their parameter.
class TCapturaCambios {
 public:
  TCapturaCambios(kit::ado::Connection& connection, TConfiguracionCaptura config, int IdDatoFijo);
  ~TCapturaCambios();

  // Before the procedure: the rows, and counting starts on the other tables.
  void Antes();
  // After it: the rows again, compared with the first read.
  TCambios Despues();

 private:
  struct Lectura;
  Lectura Leer() const;

  kit::ado::Connection& connection_;
  TConfiguracionCaptura config_;
  int run_;
  std::unique_ptr<Lectura> antes_;
  std::unique_ptr<kit::ado::TableChangeCounter> contador_;
};

// Runs `comando` (the procedure's call) inside a transaction of `connection` that is always
// rolled back, and gives what it would have changed. The procedure's error is raised after the
// rollback.
TCambios SimularCorreccion(kit::ado::Connection& connection, const TConfiguracionCaptura& config,
                           int IdDatoFijo, const std::string& comando);

}  // namespace qv
