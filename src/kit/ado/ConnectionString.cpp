/*
 * Reads OLE DB connection strings into a list of key and value pairs, and writes that list back as
 * OLE DB text or as an ODBC string. Parse alternates between reading a key and reading a value,
 * both moving one shared position forward, and stores pairs through SetValue, which keeps one
 * entry per key in order of first appearance. Look-ups and both ODBC translations work on that
 * list. Text adds the quoting that Parse removes, so a parsed string survives being written and
 * read again.
 */
#include "kit/ado/ConnectionString.h"

#include <algorithm>
#include <cctype>

#include "kit/os/Registry.h"
#include "kit/sys/Ascii.h"
#include "kit/sys/Exceptions.h"

namespace kit::ado {
namespace {

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool StartsWithKey(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameKey(text.substr(0, prefix.size()), prefix);
}

[[noreturn]] void Malformed(size_t position) {
  // Positions are counted from one in the message, which gives the place but not the text, since
  // the text may contain a password.
  throw EDatabaseError("La cadena de conexión no respeta el formato OLE DB (posición " +
                       std::to_string(position + 1) + ").");
}

// Reads a key up to its "=", undoubling "==". `i` ends after the "=".
std::string ReadKey(std::string_view text, size_t& i) {
  std::string key;
  while (i < text.size()) {
    if (text[i] == '=') {
      // A doubled "=" belongs to the key, so "a==b=1" gives the key "a=b". It also means a value
      // can't begin with "=" directly after the separator: "k= =x" needs the blank.
      if (i + 1 < text.size() && text[i + 1] == '=') {
        key += '=';
        i += 2;
        continue;
      }
      ++i;
      return std::string(TrimView(key));
    }
    // The ";" is left unread; Parse steps over it after seeing the empty key.
    if (text[i] == ';') break;
    key += text[i++];
  }
  // Text without an "=" is an error unless it is all blanks, so "Provider" alone is refused while
  // a trailing "; " is accepted.
  if (!TrimView(key).empty()) Malformed(i);
  return {};  // an empty pair such as ";;"
}

// Reads a value up to the ";" that ends it. `i` ends after the ";" (or at the end).
std::string ReadValue(std::string_view text, size_t& i) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  // A quote counts as a delimiter only as the first character after the blanks. Inside quotes
  // blanks are kept, while an unquoted value is trimmed.
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
    const char quote = text[i++];
    std::string value;
    for (;;) {
      if (i >= text.size()) Malformed(i);
      if (text[i] == quote) {
        if (i + 1 < text.size() && text[i + 1] == quote) {
          value += quote;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      value += text[i++];
    }
    while (i < text.size() && IsBlank(text[i])) ++i;
    // Only blanks may stand between the closing quote and the ";", so "x"y is refused instead of
    // being cut or joined.
    if (i < text.size() && text[i] != ';') Malformed(i);
    if (i < text.size()) ++i;
    return value;
  }
  // With no ";" left, find returns npos and min turns it into the end of the text.
  const size_t end = std::min(text.find(';', i), text.size());
  std::string value(TrimView(text.substr(i, end - i)));
  i = end < text.size() ? end + 1 : end;
  return value;
}

bool NeedsQuotes(std::string_view value) {
  // An empty value can be written bare, as "k=" reads back as empty.
  if (value.empty()) return false;
  // A leading "=" would read back as part of an escaped "==" in the key.
  if (IsBlank(value.front()) || IsBlank(value.back()) || value.front() == '=') return true;
  return value.find_first_of(";\"'") != std::string_view::npos;
}

std::string Quote(std::string_view value) {
  if (!NeedsQuotes(value)) return std::string(value);
  // Double quotes are preferred; a value that contains one gets single quotes, and only the chosen
  // quote is doubled. With both kinds, it's "x" becomes 'it''s "x"'.
  const char quote = value.find('"') == std::string_view::npos ? '"' : '\'';
  std::string out(1, quote);
  for (char c : value) {
    out += c;
    if (c == quote) out += c;
  }
  out += quote;
  return out;
}

std::string QuoteKey(std::string_view key) {
  std::string out;
  for (char c : key) {
    out += c;
    if (c == '=') out += '=';
  }
  return out;
}

std::string OdbcValue(std::string_view value);

bool IsTrueText(std::string_view value) {
  value = TrimView(value);
  return SameKey(value, "true") || SameKey(value, "yes") || SameKey(value, "sspi");
}

// A value already braced the ODBC way ("{SQLite3}") is passed on as written.
std::string OdbcValue(std::string_view value) {
  // The size test comes first because front() and back() need a non-empty view.
  if (value.size() >= 2 && value.front() == '{' && value.back() == '}') return std::string(value);
  return OdbcQuote(value);
}

}  // namespace

ConnectionString ConnectionString::Parse(std::string_view text) {
  ConnectionString cs;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    std::string key = ReadKey(text, i);
    if (key.empty()) {
      // An empty key has two causes, told apart by the last character read: after "=" a name is
      // lacking, as in "=value"; otherwise the pair was blank and is skipped.
      if (i > start && text[i - 1] == '=') Malformed(start);  // "=value" has no key
      if (i < text.size() && text[i] == ';') ++i;
      continue;
    }
    cs.SetValue(key, ReadValue(text, i));
  }
  return cs;
}

std::optional<std::string> ConnectionString::Value(std::string_view key) const {
  for (const auto& [k, v] : items_)
    if (SameKey(k, key)) return v;
  return std::nullopt;
}

std::string ConnectionString::ValueOr(std::string_view key, std::string_view fallback) const {
  auto v = Value(key);
  return v ? *v : std::string(fallback);
}

void ConnectionString::SetValue(std::string_view key, std::string value) {
  // Replacing in place keeps the first spelling and position: "X=1;x=2" leaves the single pair
  // X=2. Parse relies on this for the rule that the last repeated key wins.
  for (auto& [k, v] : items_) {
    if (SameKey(k, key)) {
      v = std::move(value);
      return;
    }
  }
  items_.emplace_back(std::string(key), std::move(value));
}

void ConnectionString::Remove(std::string_view key) {
  std::erase_if(items_, [&](const auto& item) { return SameKey(item.first, key); });
}

ProviderKind ConnectionString::Kind() const {
  return ProviderKindOf(Provider());
}

std::string ConnectionString::Text() const {
  std::string out;
  for (const auto& [k, v] : items_) {
    if (!out.empty()) out += ';';
    out += QuoteKey(k) + '=' + Quote(v);
  }
  return out;
}

std::string ConnectionString::Redacted() const {
  ConnectionString copy = *this;
  // The masking is done on a copy, so the real values stay usable in this object, and the fixed
  // mask doesn't reveal a secret's length.
  for (auto& [k, v] : copy.items_)
    if (IsSecretKey(k)) v = "****";
  return copy.Text();
}

ProviderKind ProviderKindOf(std::string_view provider) {
  provider = TrimView(provider);
  // The dot in "SQLOLEDB." admits versions such as "SQLOLEDB.1" but not "SQLOLEDBX". The other two
  // are open prefixes because their version may follow directly, as in "SQLNCLI11".
  if (SameKey(provider, "SQLOLEDB") || StartsWithKey(provider, "SQLOLEDB.") ||
      StartsWithKey(provider, "SQLNCLI") || StartsWithKey(provider, "MSOLEDBSQL"))
    return ProviderKind::SqlServer;
  if (SameKey(provider, "MSDASQL") || StartsWithKey(provider, "MSDASQL."))
    return ProviderKind::Odbc;
  if (SameKey(provider, "SQLite")) return ProviderKind::Sqlite;
  return ProviderKind::Unknown;
}

bool IsSecretKey(std::string_view key) {
  key = TrimView(key);
  return SameKey(key, "Password") || SameKey(key, "PWD") || SameKey(key, "Pwd") ||
         SameKey(key, "Jet OLEDB:Database Password") || SameKey(key, "Encryption Key") ||
         SameKey(key, "Key");
}

std::string OdbcQuote(std::string_view value) {
  // An empty value is not plain and becomes "{}". Inside braces only "}" is doubled: p;w}d is
  // written {p;w}}d}.
  const bool plain = !value.empty() && value.find_first_of(";{}=") == std::string_view::npos &&
                     !IsBlank(value.front()) && !IsBlank(value.back());
  if (plain) return std::string(value);
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

std::string ToFreeTdsOdbc(const ConnectionString& cs, std::string_view driver) {
  if (auto integrated = cs.Value("Integrated Security"); integrated && IsTrueText(*integrated))
    throw EDatabaseError(
        "La seguridad integrada de Windows no está disponible en este sistema: indique "
        "\"User ID\" y \"Password\" en la cadena de conexión.");
  if (auto trusted = cs.Value("Trusted_Connection"); trusted && IsTrueText(*trusted))
    throw EDatabaseError(
        "La seguridad integrada de Windows no está disponible en este sistema: indique "
        "\"User ID\" y \"Password\" en la cadena de conexión.");
  // "Data Source" takes precedence over "Server" whenever it is present, even if its value is
  // empty.
  std::string server(TrimView(cs.Value("Data Source").value_or(cs.ValueOr("Server", ""))));
  std::string port;
  if (const size_t comma = server.rfind(','); comma != std::string::npos) {
    port = std::string(TrimView(std::string_view(server).substr(comma + 1)));
    server = std::string(TrimView(std::string_view(server).substr(0, comma)));
  }
  // The prefix goes before the local names are compared, so "tcp:." also becomes "localhost".
  if (StartsWithKey(server, "tcp:")) server.erase(0, 4);
  if (server == "." || SameKey(server, "(local)")) server = "localhost";
  std::string out = "DRIVER=" + OdbcQuote(driver) + ";SERVER=" + OdbcQuote(server);
  if (!port.empty()) out += ";PORT=" + OdbcQuote(port);
  // The OLE DB name is looked up before its alternative, here and for the user and password; an
  // empty result leaves the attribute out.
  if (auto db = cs.Value("Initial Catalog").value_or(cs.ValueOr("Database", "")); !db.empty())
    out += ";DATABASE=" + OdbcQuote(db);
  if (auto uid = cs.Value("User ID").value_or(cs.ValueOr("UID", "")); !uid.empty())
    out += ";UID=" + OdbcQuote(uid);
  if (auto pwd = cs.Value("Password").value_or(cs.ValueOr("PWD", "")); !pwd.empty())
    out += ";PWD=" + OdbcQuote(pwd);
  if (auto app = cs.Value("Application Name"); app && !app->empty())
    out += ";APP=" + OdbcQuote(*app);
  out += ";TDS_Version=7.4;ClientCharset=UTF-8";
  return out;
}

std::string ToMsdasqlOdbc(const ConnectionString& cs) {
  std::string out;
  for (const auto& [k, v] : cs.Items()) {
    if (SameKey(k, "Provider")) continue;
    if (!out.empty()) out += ';';
    // OLE DB's "Data Source" names the ODBC DSN; "Extended Properties" is an ODBC string itself.
    if (SameKey(k, "Extended Properties")) {
      // Written without braces, because they would turn its own ";" and "=" into part of a single
      // value.
      out += v;
    } else if (SameKey(k, "Data Source")) {
      out += "DSN=" + OdbcValue(v);
    } else if (SameKey(k, "User ID")) {
      out += "UID=" + OdbcValue(v);
    } else if (SameKey(k, "Password")) {
      out += "PWD=" + OdbcValue(v);
    } else {
      out += k + "=" + OdbcValue(v);
    }
  }
  return out;
}

std::string FreeTdsDriverName() {
  auto name = os::CurrentRegistry().ReadString("HKEY_LOCAL_MACHINE", "\\SOFTWARE\\Quvix\\Database",
                                               "FreeTDSDriver");
  // A blank setting counts as unset, so the default name applies to it as well.
  return name && !TrimView(*name).empty() ? std::string(TrimView(*name)) : "FreeTDS";
}

}  // namespace kit::ado
