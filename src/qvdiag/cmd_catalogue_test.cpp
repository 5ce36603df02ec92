// qvdiag catalogue: lists the demo catalogue that lies beside the program, shows one message as
// the lookup gives it, and says why a catalogue cannot give one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/ado/Recordset.h"
#include "kit/sys/TestSupport.h"
#include "platform/ServerProcessTestSupport.h"

namespace {

const std::string kBeside =
    (std::filesystem::path(QV_QVDIAG).parent_path() / "mirel_msg.qvs").string();

qv::testing::ProgramResult Catalogue(std::vector<std::string> words) {
  words.insert(words.begin(), {QV_QVDIAG, "catalogue"});
  return qv::testing::RunProgram(words);
}

TEST(CatalogueCommandTest, ListsOneLinePerMessage) {
  const auto r = Catalogue({kBeside});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("ErrorCode\tTitle\tMessage\tHelpName\tHelpContext\tButtons\tErrorType\t"
                        "Evento\n",
                        0),
            0u);
  int lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 1 + 182);  // 0, 1 to 176, 1000, 1200, 1270, 1547 and 2055
  EXPECT_NE(r.out.find("\n150\t\tYa existe un registro con la misma clave. %s\tmirel.hlp\t150\t0\t"
                       "48\tL\n"),
            std::string::npos);
}

TEST(CatalogueCommandTest, ShowsTheMessageOfACode) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{kBeside, "150", "--params", "Cannot insert duplicate key row - Código de error: 150"},
       "code: 150\nrow: 150\ntitle: Consulta\nmessage: Ya existe un registro con la misma clave. "
       "Cannot insert duplicate key row - Código de error: 150\ntype: 48\nbuttons: 0\nhelp file: "
       "mirel.hlp\nhelp topic: 150\nevent: L\n"},
      {{kBeside, "4321"},
       "code: 4321\nrow: 1000 (general message)\ntitle: Plataforma Mirel\nmessage: Se produjo un "
       "error en la plataforma. Si se repite, informe al soporte técnico el mensaje técnico que "
       "acompaña a este aviso.\ntype: 16\nbuttons: 0\nhelp file: \nhelp topic: 0\nevent: T\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1]);
    const auto r = Catalogue(c.words);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(CatalogueCommandTest, SaysWhyACatalogueGivesNoMessage) {
  kit::test::TempDir dir;
  kit::ado::FieldDef code;
  code.Name = "ErrorCode";
  code.Type = kit::ado::adInteger;
  std::vector<kit::ado::FieldDef> fields = {code};
  for (const char* name : {"Title", "Message", "HelpName", "Evento"}) {
    kit::ado::FieldDef f;
    f.Name = name;
    f.Type = kit::ado::adVarWChar;
    f.DefinedSize = 50;
    fields.push_back(f);
  }
  for (const char* name : {"HelpContext", "Buttons", "ErrorType"}) {
    code.Name = name;
    fields.push_back(code);
  }
  kit::ado::Recordset rs(fields);
  for (int c : {0, 4, 4})
    rs.AppendRow({kit::Variant(c), kit::Variant(""), kit::Variant("m"), kit::Variant(""),
                  kit::Variant("T"), kit::Variant(0), kit::Variant(0), kit::Variant(16)});
  const std::string two_rows = dir.File("dos.xml");
  rs.SaveToFile(two_rows, kit::ado::adPersistXML);

  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{two_rows, "4"},
       "qvdiag catalogue: Fallo la creacion de la Excepcion (2 rows for code 4)\n"},
      {{dir.File("no.qvs")},
       "qvdiag catalogue: " + dir.File("no.qvs") + ": No se puede abrir el archivo " +
           dir.File("no.qvs") + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    const auto r = Catalogue(c.words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // The code's own row answers even where the file holds two of another code.
  const auto r = Catalogue({two_rows, "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("row: 0 (general message)\n"), std::string::npos) << r.out;
}

}  // namespace
