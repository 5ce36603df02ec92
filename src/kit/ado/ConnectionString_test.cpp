/*
 * Checks connection string parsing, masking, provider recognition and the two ODBC translations,
 * mostly through tables of input and expected output. The strings are handled in memory and no
 * database is opened. The driver name test installs a registry of its own, so its outcome doesn't
 * depend on the machine's settings.
 */
#include "kit/ado/ConnectionString.h"

#include <gtest/gtest.h>

#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/Registry.h"
#include "kit/sys/Exceptions.h"

namespace kit::ado {
namespace {

// Each row isolates one syntax rule: key case and blanks, either quote, doubled quotes, "==" in a
// key, a value starting with "=", empty pairs, and repeated keys.
TEST(ConnectionStringTest, ParsesOleDbSyntax) {
  const struct {
    const char* text;
    const char* key;
    const char* value;
  } cases[] = {
      {"Provider=SQLOLEDB.1;Data Source=srv", "data source", "srv"},
      {"  PROVIDER = SQLite ; data source =  /tmp/a b.db  ", "Data Source", "/tmp/a b.db"},
      {"Password=\"a;b=c\";User ID=sa", "password", "a;b=c"},
      {"Password='it''s';User ID=sa", "Password", "it's"},
      {"Password=\"say \"\"hi\"\"\"", "Password", "say \"hi\""},
      {"a==b=1", "a=b", "1"},
      {"k= =x", "k", "=x"},
      {";;Initial Catalog=Empresa;;", "Initial Catalog", "Empresa"},
      {"X=1;x=2", "X", "2"},
      {"Extended Properties=\"DSN=x;UID=y\"", "Extended Properties", "DSN=x;UID=y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto cs = ConnectionString::Parse(c.text);
    // This must be an ASSERT: the next line dereferences the optional, which is undefined when the
    // key is absent.
    ASSERT_TRUE(cs.Value(c.key).has_value());
    EXPECT_EQ(*cs.Value(c.key), c.value);
    // Writing it back and reading it again gives the same pairs.
    EXPECT_EQ(ConnectionString::Parse(cs.Text()).Items(), cs.Items());
  }
}

// The four texts fail for different reasons: an unclosed quote, text after a closing quote, a pair
// without a key, and a key without "=".
TEST(ConnectionStringTest, RefusesMalformedTextWithoutEchoingIt) {
  for (const char* text : {"Password='secreto", "Password=\"x\"y;", "=valor", "Provider"}) {
    SCOPED_TRACE(text);
    try {
      ConnectionString::Parse(text);
      // Reached only if Parse accepts the text, since a throw jumps straight to the handler.
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message().find("secreto"), std::string::npos);
      // Finding "OLE DB" ties the error to the parser's own message, so the check above can't pass
      // merely because the message is empty.
      EXPECT_NE(e.Message().find("OLE DB"), std::string::npos);
    }
  }
}

TEST(ConnectionStringTest, RedactedHidesSecrets) {
  // "Password" and "pwd" are different keys, so both pairs survive parsing and each must be
  // masked. The lower-case spelling also exercises the case-insensitive match.
  auto cs = ConnectionString::Parse("Provider=SQLOLEDB;User ID=sa;Password=Cl4ve;pwd=otra");
  const std::string text = cs.Redacted();
  EXPECT_EQ(text.find("Cl4ve"), std::string::npos);
  EXPECT_EQ(text.find("otra"), std::string::npos);
  // Guards against masking too much: the user name has to remain readable.
  EXPECT_NE(text.find("User ID=sa"), std::string::npos);
}

// "SQLOLEDBX" marks the limit of prefix matching, and the empty name stands for a string without a
// Provider.
TEST(ConnectionStringTest, ProviderKinds) {
  const std::pair<const char*, ProviderKind> cases[] = {
      {"SQLOLEDB", ProviderKind::SqlServer},
      {"sqloledb.1", ProviderKind::SqlServer},
      {"SQLNCLI11", ProviderKind::SqlServer},
      {"MSOLEDBSQL.19", ProviderKind::SqlServer},
      {"MSDASQL", ProviderKind::Odbc},
      {"MSDASQL.1", ProviderKind::Odbc},
      {"SQLite", ProviderKind::Sqlite},
      {"Microsoft.Jet.OLEDB.4.0", ProviderKind::Unknown},
      {"", ProviderKind::Unknown},
      {"SQLOLEDBX", ProviderKind::Unknown},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(ProviderKindOf(name), kind) << name;
}

// The rows cover a plain server, a port after a comma, a named instance and "(local)". The second
// password passes through two quoting schemes: single quotes protect its ";" in the OLE DB text,
// then the ODBC side braces it and doubles "}".
TEST(ConnectionStringTest, SqlServerStringsBecomeFreeTdsStrings) {
  const struct {
    const char* oledb;
    const char* odbc;
  } cases[] = {
      {"Provider=SQLOLEDB.1;Persist Security Info=True;User ID=sa;Password=x;Initial "
       "Catalog=EMPRESA01;Data Source=SRVSQL",
       "DRIVER=FreeTDS;SERVER=SRVSQL;DATABASE=EMPRESA01;UID=sa;PWD=x;TDS_Version=7.4;"
       "ClientCharset=UTF-8"},
      {"Provider=SQLNCLI11;Data Source=10.0.0.5,1533;Initial Catalog=Sueldos;User ID=rrhh;"
       "Password='p;w}d'",
       "DRIVER=FreeTDS;SERVER=10.0.0.5;PORT=1533;DATABASE=Sueldos;UID=rrhh;PWD={p;w}}d};"
       "TDS_Version=7.4;ClientCharset=UTF-8"},
      {"Provider=MSOLEDBSQL;Data Source=SRV\\SQLEXPRESS;User ID=u;Password=p",
       "DRIVER=FreeTDS;SERVER=SRV\\SQLEXPRESS;UID=u;PWD=p;TDS_Version=7.4;ClientCharset=UTF-8"},
      {"Provider=SQLOLEDB;Data Source=(local);User ID=u;Password=p",
       "DRIVER=FreeTDS;SERVER=localhost;UID=u;PWD=p;TDS_Version=7.4;ClientCharset=UTF-8"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ToFreeTdsOdbc(ConnectionString::Parse(c.oledb), "FreeTDS"), c.odbc) << c.oledb;
}

// Either key alone must cause the refusal, with different words for true: "SSPI" and "yes".
TEST(ConnectionStringTest, IntegratedSecurityIsRefused) {
  for (const char* text : {"Provider=SQLOLEDB;Integrated Security=SSPI;Data Source=x",
                           "Provider=SQLNCLI11;Trusted_Connection=yes;Data Source=x"}) {
    try {
      ToFreeTdsOdbc(ConnectionString::Parse(text), "FreeTDS");
      FAIL() << text;
    } catch (const EDatabaseError& e) {
      EXPECT_NE(e.Message().find("seguridad integrada"), std::string::npos);
    }
  }
}

TEST(ConnectionStringTest, MsdasqlPassesTheOdbcStringOn) {
  // The driver arrives already in braces and must not be braced again, which would give
  // {{SQLite3}}}. Provider disappears, and the user and password keys take their ODBC names.
  EXPECT_EQ(ToMsdasqlOdbc(ConnectionString::Parse(
                "Provider=MSDASQL;DRIVER={SQLite3};Database=/tmp/x.db;User ID=a;Password=b")),
            "DRIVER={SQLite3};Database=/tmp/x.db;UID=a;PWD=b");
  EXPECT_EQ(ToMsdasqlOdbc(ConnectionString::Parse("Provider=MSDASQL.1;Data Source=Nomina")),
            "DSN=Nomina");
}

TEST(ConnectionStringTest, DriverNameIsASetting) {
  auto registry = std::make_shared<os::MemoryRegistry>();
  // Makes the empty registry the current one for this scope, so the first expectation sees the
  // default and the second sees the value written in between.
  os::ScopedRegistry scoped_registry(registry);
  EXPECT_EQ(FreeTdsDriverName(), "FreeTDS");
  registry->WriteString("HKEY_LOCAL_MACHINE", "\\SOFTWARE\\Quvix\\Database", "FreeTDSDriver",
                        "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so");
  EXPECT_EQ(FreeTdsDriverName(), "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so");
}

}  // namespace
}  // namespace kit::ado
