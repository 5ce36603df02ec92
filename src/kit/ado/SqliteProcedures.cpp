// Stored procedures: rows of PROCEDIMIENTO_ALMACENADO (NOMBRE, PARAMETROS, CUERPO) run with
// their arguments bound by name.
#include "kit/ado/SqliteProvider.h"
#include "kit/sys/Exceptions.h"

namespace kit::ado::sqlite {
namespace {

struct Procedure {
  std::vector<std::string> params;
  std::string body;
};

[[noreturn]] void NoProcedure(const std::string& name) {
  RaiseProviderError("No se encontró el procedimiento almacenado '" + name + "'.",
                     DB_E_ERRORSINCOMMAND, kSource);
}

Procedure LoadProcedure(sqlite3* db, const std::string& name) {
  const char* sql =
      "SELECT PARAMETROS, CUERPO FROM PROCEDIMIENTO_ALMACENADO WHERE NOMBRE = ?1 COLLATE NOCASE";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    NoProcedure(name);
  }
  Stmt s(raw);
  sqlite3_bind_text(raw, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  const int rc = sqlite3_step(raw);
  if (rc == SQLITE_DONE) NoProcedure(name);
  if (rc != SQLITE_ROW) Raise(db, rc);
  Procedure proc;
  const char* params = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  const char* body = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
  for (const auto& t : TokenizeSql(params ? params : ""))
    if (t.kind == SqlToken::Word) proc.params.emplace_back(t.text);
  proc.body = AddInsertInto(body ? body : "");
  return proc;
}

void BindByName(sqlite3* db, sqlite3_stmt* s, const Procedure& proc, const ProcedureCall& call) {
  for (int i = 1; i <= sqlite3_bind_parameter_count(s); ++i) {
    const char* name = sqlite3_bind_parameter_name(s, i);
    size_t k = 0;
    while (k < proc.params.size() && !(name && kit::SameText(proc.params[k], name))) ++k;
    if (k == proc.params.size())
      RaiseProviderError(
          "Debe declarar la variable escalar \"" + std::string(name ? name : "?") + "\".",
          DB_E_ERRORSINCOMMAND, kSource);
    Bind(db, s, i, call.args[k]);
  }
}

}  // namespace

ExecResult CallProcedure(sqlite3* db, const ProcedureCall& call) {
  const Procedure proc = LoadProcedure(db, call.name);
  if (call.args.size() > proc.params.size())
    RaiseProviderError("El procedimiento o la función " + call.name +
                           " tiene demasiados argumentos especificados.",
                       DB_E_ERRORSINCOMMAND, kSource);
  if (call.args.size() < proc.params.size())
    RaiseProviderError("El procedimiento o la función '" + call.name + "' espera el parámetro '" +
                           proc.params[call.args.size()] + "', que no se ha proporcionado.",
                       DB_E_ERRORSINCOMMAND, kSource);
  Savepoint guard(db);
  const char* tail = proc.body.c_str();
  const char* end = tail + proc.body.size();
  ExecResult result;
  int64_t changes = 0;
  while (!OnlyBlanks(tail, end)) {
    Stmt s = Prepare(db, tail, end);
    if (!s) continue;
    BindByName(db, s.get(), proc, call);
    RecordsetPtr ignored;
    changes += Step(db, s.get(), ignored);
  }
  guard.Release();
  result.records_affected = changes;
  return result;
}

}  // namespace kit::ado::sqlite
