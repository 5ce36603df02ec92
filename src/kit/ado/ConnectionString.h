// Connection strings in OLE DB syntax and their translation for the providers we have.
//
// Syntax: "key=value" pairs separated by ";". Keys compare without regard to case and surrounding
// blanks; "==" inside a key stands for "=". A value may be quoted with " or ', a doubled quote
// standing for itself, so it can hold ";" and "=". The last of repeated keys wins.
//
// Providers: "SQLOLEDB", "SQLOLEDB.1", "SQLNCLI*" and "MSOLEDBSQL*" reach SQL Server through the
// FreeTDS ODBC driver; "MSDASQL" is any ODBC data source, given by the rest of the string;
// "SQLite" is the embedded database whose file is "Data Source".
//
// The ODBC driver used for SQL Server is read from the registry stand-in, value "FreeTDSDriver"
// of HKEY_LOCAL_MACHINE\SOFTWARE\Quvix\Database (a name from odbcinst.ini or a library path);
// "FreeTDS" when it is not set.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit::ado {

enum class ProviderKind { Unknown, SqlServer, Odbc, Sqlite };

class ConnectionString {
 public:
  ConnectionString() = default;
  // Raises EDatabaseError for text that does not follow the syntax (an unclosed quote, text
  // after a closing quote, a pair without "=" or without a key). Never echoes the text.
  static ConnectionString Parse(std::string_view text);

  // Case-insensitive look-up.
  std::optional<std::string> Value(std::string_view key) const;
  std::string ValueOr(std::string_view key, std::string_view fallback) const;
  void SetValue(std::string_view key, std::string value);
  void Remove(std::string_view key);

  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }
  std::string Provider() const { return ValueOr("Provider", ""); }
  ProviderKind Kind() const;

  // The string written back in OLE DB syntax, quoting values where needed.
  std::string Text() const;
  // Text() with every secret ("Password", "PWD", ...) replaced by "****": safe for logs.
  std::string Redacted() const;

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

ProviderKind ProviderKindOf(std::string_view provider);
// True for the keys whose values are secrets.
bool IsSecretKey(std::string_view key);

// An ODBC attribute value, braced when it holds a character ODBC would misread ("}" doubled).
std::string OdbcQuote(std::string_view value);

// The FreeTDS ODBC connection string for a SQL Server OLE DB string: "Data Source" ->
// SERVER (and PORT for "host,port"; an instance "host\instance" stays in SERVER),
// "Initial Catalog" -> DATABASE, "User ID"/"Password" -> UID/PWD, TDS_Version 7.4, UTF-8 client
// character set. "Integrated Security" is refused with EDatabaseError.
std::string ToFreeTdsOdbc(const ConnectionString& cs, std::string_view driver);
// The ODBC connection string of an "MSDASQL" string: every pair but Provider, as given.
std::string ToMsdasqlOdbc(const ConnectionString& cs);
// The driver setting described above.
std::string FreeTdsDriverName();

}  // namespace kit::ado
