// qvdiag explain: the lines scripts read, for a SQL Server error as the provider raises it, a
// class the catalogue knows, and the silent classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/ado/Recordset.h"
#include "kit/sys/TestSupport.h"
#include "platform/ServerProcessTestSupport.h"

namespace {

using kit::Variant;
using kit::ado::FieldDef;

FieldDef Column(const char* name, kit::ado::DataTypeEnum type, int32_t size) {
  FieldDef f;
  f.Name = name;
  f.Type = type;
  f.DefinedSize = size;
  f.Attributes = kit::ado::adFldUpdatable | kit::ado::adFldIsNullable | kit::ado::adFldMayBeNull;
  return f;
}

// A catalogue with the general message, SQL Server's duplicate key and EInvalidOp's message.
std::string WriteCatalogue(const kit::test::TempDir& dir) {
  kit::ado::Recordset rs(
      {Column("ErrorCode", kit::ado::adInteger, 4), Column("Title", kit::ado::adVarWChar, 255),
       Column("Message", kit::ado::adVarWChar, 2000), Column("HelpName", kit::ado::adVarWChar, 255),
       Column("HelpContext", kit::ado::adInteger, 4), Column("Buttons", kit::ado::adInteger, 4),
       Column("ErrorType", kit::ado::adInteger, 4), Column("Evento", kit::ado::adVarWChar, 1)});
  rs.AppendRow({Variant(0), Variant("General"), Variant("Error no catalogado"), Variant::Null(),
                Variant::Null(), Variant(0), Variant(16), Variant("T")});
  rs.AppendRow({Variant(150), Variant("Clave duplicada"), Variant("Ya existe:\n%s"),
                Variant::Null(), Variant::Null(), Variant(0), Variant(48), Variant("L")});
  rs.AppendRow({Variant(176), Variant(""), Variant("Operación inválida"), Variant::Null(),
                Variant::Null(), Variant(1), Variant(16), Variant("")});
  const std::string path = dir.File("catalogo.qvs");
  rs.SaveToFile(path, kit::ado::adPersistADTG);
  return path;
}

std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

qv::testing::ProgramResult Explain(std::vector<std::string> words) {
  words.insert(words.begin(), {QV_QVDIAG, "explain"});
  return qv::testing::RunProgram(words);
}

TEST(ExplainCommandTest, PrintsTheRecordTheDriverMakes) {
  kit::test::TempDir dir;
  const std::string catalogue = WriteCatalogue(dir);
  const std::string dup = "Cannot insert duplicate key row in object 'dbo.T'.";
  const auto r = Explain({"EOleException", dup, "--code", "0x80040E2F", "--source",
                          "Microsoft OLE DB Provider for SQL Server", "--catalogue", catalogue});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string message = "Ya existe:\\n" + dup + " - Código de error: 150";
  const std::string log = "Terminal: " + Pad("", 10) + " - Usuario: " + Pad("", 15) +
                          " - Empresa: " + Pad("", 20) + " - Componente: " + Pad("", 30) +
                          " - Método: " + Pad("", 35) +
                          "  - Título: " + Pad("Clave duplicada", 25) + " - Mensaje: " + message +
                          " - Más información: " + Pad(dup, 60);
  EXPECT_EQ(r.out, "code: 150\ntitle: Clave duplicada\nmessage: " + message +
                       "\ntype: 48\nbuttons: 0\nevent: L\nlog: " + log + "\n");

  const auto op =
      Explain({"EInvalidOp", "Invalid floating point operation", "--catalogue", catalogue});
  ASSERT_EQ(op.status, 0) << op.err;
  EXPECT_EQ(op.out,
            "code: 176\ntitle: Atención\nmessage: Operación inválida\ntype: 16\nbuttons: 1\n"
            "event: \nlog: \n");
  const auto silent = Explain({"EAbort", "x"});
  EXPECT_EQ(silent.out, "code: 0\ntitle: \nmessage: \ntype: \nbuttons: \nevent: \nlog: \n");
}

TEST(ExplainCommandTest, RefusesABadCodeOrCatalogue) {
  EXPECT_EQ(Explain({"EOleException", "x", "--code", "0x8004ZZ"}).status, 2);
  EXPECT_EQ(Explain({"EOleException"}).status, 2);
  const auto missing = Explain({"EConvertError", "x", "--catalogue", "/no/existe.qvs"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("/no/existe.qvs"), std::string::npos) << missing.err;
}

}  // namespace
