// The ODBC provider's error path. A failed call's diagnostic records become one EOleException;
// when the server is SQL Server, it is the exception SQL Server's own OLE DB provider raised for
// that failure (its source, the server's message, the OLE DB error code of the failure's class),
// which is what the framework's exception driver classifies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kit::ado {

// One record of SQLGetDiagRec.
struct OdbcDiagRecord {
  std::string SqlState;
  int32_t NativeError = 0;
  std::string Message;
};

inline constexpr char kSqlServerOleDbSource[] = "Microsoft OLE DB Provider for SQL Server";

// The OLE DB error code for a SQL Server failure, by its native error number, else by the class
// of its SQLSTATE.
int32_t SqlServerErrorCode(std::string_view sql_state, int32_t native_error);
// The server's own text: the driver manager's and driver's "[...]" prefixes taken off.
std::string SqlServerMessage(std::string_view text);
// What in `sql` would end, start or leave a read-only session's transaction, which is always
// rolled back: COMMIT, ROLLBACK, SAVEPOINT, BEGIN/START/SAVE/END TRAN[SACTION], a bare END or
// ABORT, switching transactions back to automatic (IMPLICIT_TRANSACTIONS, AUTOCOMMIT,
// READ WRITE), or dynamic SQL ("EXEC (...)", sp_executesql), whose text no check reads. Strings,
// quoted names and comments are not read as SQL. The words as written; empty when none.
std::string TransactionControl(std::string_view sql);
// Raises the provider's EOleException for the records of a failed call. `sql_server`: the
// session speaks to SQL Server.
[[noreturn]] void RaiseOdbcError(const std::vector<OdbcDiagRecord>& records,
                                 const std::string& provider, bool sql_server);

}  // namespace kit::ado
