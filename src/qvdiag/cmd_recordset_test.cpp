// qvdiag recordset: the same recordset prints the same from either format, and converts from
// one into the other and back without change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kit/ado/Recordset.h"
#include "kit/sys/TestSupport.h"
#include "platform/ServerProcessTestSupport.h"

namespace {

const std::string kDemo = std::string(QV_DEMO_DIR) + "/recordsets/mensajes";

qv::testing::ProgramResult Recordset(std::vector<std::string> words) {
  words.insert(words.begin(), {QV_QVDIAG, "recordset"});
  return qv::testing::RunProgram(words);
}

// What follows the first line, which names the file and its format.
std::string Body(const std::string& out) {
  return out.substr(out.find('\n') + 1);
}

TEST(RecordsetCommandTest, PrintsEitherFormatTheSame) {
  const auto binary = Recordset({kDemo + ".adtg"});
  const auto xml = Recordset({kDemo + ".xml"});
  ASSERT_EQ(binary.status, 0) << binary.err;
  ASSERT_EQ(xml.status, 0) << xml.err;
  EXPECT_EQ(binary.out.substr(0, binary.out.find('\n')),
            kDemo + ".adtg: ADO recordset, binary format (ADTG)");
  EXPECT_EQ(xml.out.substr(0, xml.out.find('\n')), kDemo + ".xml: ADO recordset, XML format");
  EXPECT_EQ(Body(binary.out), Body(xml.out));
  // What the file holds: a changed row with its original, a deleted one, a chapter's rows.
  for (const char* line :
       {"  row 3 modified\n",
        "    \"TEXTO\" = \"Servidor no disponible.\" (was \"Servidor no disponible\")\n",
        "  row 5 deleted\n", "        row 2 new\n", "          \"DETALLE\" = Null\n",
        "  6 \"DETALLES\": adChapter"})
    EXPECT_NE(binary.out.find(line), std::string::npos) << line;
}

TEST(RecordsetCommandTest, ConvertsToTheOtherFormatAndBack) {
  kit::test::TempDir dir;
  const std::string xml = dir.File("m.xml"), back = dir.File("m.adtg");
  ASSERT_EQ(Recordset({kDemo + ".adtg", "--save", xml, "--format", "xml"}).status, 0);
  ASSERT_EQ(Recordset({xml, "--save", back, "--format", "adtg"}).status, 0);
  const auto original = Recordset({kDemo + ".adtg"});
  const auto via_xml = Recordset({xml});
  const auto again = Recordset({back});
  EXPECT_EQ(via_xml.out.substr(0, via_xml.out.find('\n')), xml + ": ADO recordset, XML format");
  EXPECT_EQ(Body(via_xml.out), Body(original.out));
  EXPECT_EQ(Body(again.out), Body(original.out));
}

TEST(RecordsetCommandTest, RefusesWhatIsNoRecordset) {
  kit::test::TempDir dir;
  const auto missing = Recordset({dir.File("none")});
  EXPECT_EQ(missing.status, 1);
  const auto garbage = Recordset({dir.Write("g", std::string("\x01\x07TG!\x00\x00\x00", 8))});
  EXPECT_EQ(garbage.status, 1);
  EXPECT_NE(garbage.err.find("formato binario de ADO"), std::string::npos) << garbage.err;
}

// Both commands that read a recordset file take only a regular one of a bounded size, and at
// once: a FIFO nobody writes, a device that never ends, a link to one, or a file too large.
TEST(RecordsetCommandTest, ReadsOnlyRegularFilesOfABoundedSize) {
  kit::test::TempDir dir;
  const std::string fifo = dir.File("fifo"), link = dir.File("zero"), large = dir.File("large");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", link);
  dir.Write("large", "");
  ASSERT_EQ(::truncate(large.c_str(), kit::ado::Recordset::kMaxFileSize + 1), 0);
  struct Case {
    std::string file, reason;
  };
  const Case cases[] = {{fifo, "not a regular file"},
                        {"/dev/zero", "not a regular file"},
                        {link, "not a regular file"},
                        {dir.path(), "not a regular file"},
                        {large, "larger than 67108864 bytes"}};
  for (const char* command : {"recordset", "catalogue"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.file);
      const auto r = qv::testing::RunProgram({QV_QVDIAG, command, c.file});
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
  }
}

// Rows of a thousand Null columns: a few bytes each in the file, kilobytes each once read.
TEST(RecordsetCommandTest, RefusesAFileThatWouldCostMoreThanItsBudget) {
  std::vector<kit::ado::FieldDef> fields(1000);
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].Name = "c" + std::to_string(i);
    fields[i].Type = kit::ado::adInteger;
    fields[i].Attributes = kit::ado::adFldIsNullable | kit::ado::adFldMayBeNull;
  }
  kit::ado::Recordset rs(fields);
  for (int r = 0; r < 2000; ++r)
    rs.AppendRow(std::vector<kit::Variant>(1000, kit::Variant::Null()));
  std::ostringstream bytes;
  rs.Save(bytes, kit::ado::adPersistADTG);
  kit::test::TempDir dir;
  const std::string file = dir.Write("nulls.adtg", bytes.str());
  for (const char* command : {"recordset", "catalogue"}) {
    SCOPED_TRACE(command);
    const auto r = qv::testing::RunProgram({QV_QVDIAG, command, file});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Decoding needs more memory than its budget allows"), std::string::npos)
        << r.err;
  }
}

}  // namespace
